// Builds the layout assertions of the library's pointer-free records into
// every target's build of the library.
#include "zt_log_layout.h"
#include "zt_records.h"
