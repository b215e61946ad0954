// A source of the shared base may include its own headers, the CRCs, the
// secure-world calls and the internal helpers.
#include "fp_crc.h"
#include "le_bytes.h"
#include "qsee/qsee_files.h"
#include "sec_seal.h"
#include "ta_util.h"

uint32_t LayeringProbe(const uint8_t* p) { return le::Get32(p); }
