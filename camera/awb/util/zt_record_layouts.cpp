// Builds the layout assertions of the library's pointer-free records into
// every target's build of the library.
#include "zt_log_layout.h"
#include "zt_records.h"

#include <cstddef>
#include <cstdint>

#include "ztawb_algo.h"

// The host's records: the same bytes on every target.
static_assert(sizeof(ZtAwbStats) == 62216 && offsetof(ZtAwbStats, columns) == 62208, "ZtAwbStats");
static_assert(sizeof(ZtAwbCalibRecord) == 56 && sizeof(ZtAwbAecRecord) == 60 && sizeof(ZtAwbGains) == 52,
              "host records");
static_assert(sizeof(ZtAwbFaceRecord) == 144 && sizeof(ZtAwbCropRecord) == 40, "face and crop records");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZtAwbResult) == 60 && offsetof(ZtAwbResult, log_size) == 56, "ZtAwbResult on the 32-bit target");
#endif
