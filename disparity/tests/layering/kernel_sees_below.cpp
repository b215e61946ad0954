// A kernel source may include its own layer's headers, the image library's
// exported and shared ones and the internal helpers.
#include "band_dispatch.h"
#include "fan_out.h"
#include "mcv_parallel.h"
#include "saturate_int.h"

int32_t LayeringProbe() { return SaturateToInt32(1.5); }
