/*
 * Moves the matching library's preprocessor calibration record between the preprocessor and the
 * calibration file, each time through a heap block whose size the library reports. A successful
 * load is remembered in g_loaded, so later loads return at once and pa_use_base_in_file is
 * allowed; pa_calibration_reset clears it so the next load reads the file again.
 */
#include "pa_calibration.h"

#include "fp_matcher.h"
#include "pa_log.h"
#include "pa_storage.h"
#include "ta_util.h"

namespace {

// Whether the preprocessor holds the file's calibration.
bool g_loaded = false;

// The record in a block of its own, released on every path.
struct RecordBuffer {
    uint32_t size = preprocessor_calib_record_size();
    uint8_t* bytes = static_cast<uint8_t*>(pz_malloc(size));
    ~RecordBuffer() { pz_free(bytes); }
};

}  // namespace

extern "C" {

int32_t pa_save_calibration(void) {
    RecordBuffer record;
    if (record.bytes == nullptr) {
        PA_ERROR("PZ_TA: malloc calidata buffer failed");
        return -1;
    }
    if (preprocessor_get_calib_record(record.bytes, record.size) != FP_MATCHER_OK) {
        PA_ERROR("PZ_TA: get calidata failed");
        return -1;
    }
    if (pa_write_calibration(record.bytes, static_cast<int32_t>(record.size)) != 0) {
        PA_ERROR("PZ_TA: write calidata to file failed");
        return -1;
    }
    return 0;
}

int32_t pa_load_calibration(void) {
    if (g_loaded) return 0;
    RecordBuffer record;
    // The checks short-circuit in order: a failed allocation skips the read, and a failed read
    // skips the preprocessor's check.
    if (record.bytes != nullptr && pa_read_calibration(record.bytes, static_cast<int32_t>(record.size)) == 0 &&
        preprocessor_check_load_calib_record(record.bytes, record.size) == FP_MATCHER_OK) {
        g_loaded = true;
        return 0;
    }
    PA_ERROR("PZ_TA:read calidata from file failed");
    preprocessor_load_calib_record_init();
    return -1;
}

int32_t pa_use_base_in_file(void) {
    if (!g_loaded) return -1;
    preprocessor_set_use_base_in_file(1);
    PA_INFO("PZ_TA: use base in file");
    return 0;
}

void pa_calibration_reset(void) { g_loaded = false; }

}  // extern "C"
