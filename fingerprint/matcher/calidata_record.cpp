// The older version's calibration record: what pellorapp keeps in its
// calibration file. Layout, little-endian:
//   0       CRC-32/JAMCRC of the kr bytes      4       of the b bytes
//   8       kr, 68 x 118 16-bit values         16,056  b, the same
//   32,104  frame number                       32,108  version text, 32 bytes zero-padded
// A record loads only when it carries this library's version text and both
// checksums match its arrays; a refused record changes nothing.
#include <algorithm>
#include <cstring>

#include "calidata_common.h"
#include "cpl.h"
#include "fp_crc.h"
#include "library_state.h"
#include "variant.h"

namespace fpm {
namespace {

// The record holds the fixed sensor's pixels.
constexpr int32_t kRecordPixels = 68 * 118;
static_assert(FP_CALIB_RECORD_B - FP_CALIB_RECORD_KR == 2 * kRecordPixels, "kr fills its field");
static_assert(FP_CALIB_RECORD_FRAME_NUMBER - FP_CALIB_RECORD_B == 2 * kRecordPixels, "b fills its field");
static_assert(FP_CALIB_RECORD_LEN == FP_CALIB_RECORD_VERSION + FP_CALIB_RECORD_VERSION_BYTES,
              "the version text ends the record");
static_assert(FP_CALIB_RECORD_KR_CRC == kFormKrCrc && FP_CALIB_RECORD_B_CRC == kFormBCrc && FP_CALIB_RECORD_KR == kFormKr,
              "the record's head is the shared one");
constexpr CalibForm kForm = {FP_CALIB_RECORD_B, FP_CALIB_RECORD_FRAME_NUMBER};

// This library's version as the record stores it.
void VersionField(uint8_t out[FP_CALIB_RECORD_VERSION_BYTES]) {
    std::memset(out, 0, FP_CALIB_RECORD_VERSION_BYTES);
    const char* text = ThisVariant().versionText;
    std::memcpy(out, text, std::min<size_t>(std::strlen(text), FP_CALIB_RECORD_VERSION_BYTES));
}

}  // namespace
}  // namespace fpm

extern "C" uint32_t preprocessor_calib_record_size(void) { return FP_CALIB_RECORD_LEN; }

extern "C" int32_t preprocessor_get_calib_record(uint8_t* record, uint32_t length) {
    using namespace fpm;
    if (record == nullptr || length < FP_CALIB_RECORD_LEN) return FP_MATCHER_BAD_PARAM;
    WriteCalibForm(record, kForm, State().calib, kRecordPixels);
    VersionField(record + FP_CALIB_RECORD_VERSION);
    FPM_LOGD("preprocessor version: %s", ThisVariant().versionText);
    return FP_MATCHER_OK;
}

extern "C" int32_t preprocessor_check_load_calib_record(const uint8_t* record, uint32_t length) {
    using namespace fpm;
    if (record == nullptr || length < FP_CALIB_RECORD_LEN) {
        FPM_LOGE("preprocessor: params error");
        return FP_MATCHER_BAD_PARAM;
    }
    uint8_t current[FP_CALIB_RECORD_VERSION_BYTES];
    VersionField(current);
    const uint8_t* saved = record + FP_CALIB_RECORD_VERSION;
    // The saved text need not end inside its field (and this version's log
    // refuses a "%." precision).
    char savedText[FP_CALIB_RECORD_VERSION_BYTES + 1] = {};
    std::memcpy(savedText, saved, FP_CALIB_RECORD_VERSION_BYTES);
    FPM_LOGD("preprocess version, current:%s, save:%s", ThisVariant().versionText, savedText);
    if (std::memcmp(current, saved, FP_CALIB_RECORD_VERSION_BYTES) != 0) {
        FPM_LOGE("preprocess version check fail");
        return FP_MATCHER_FAILED;
    }
    return LoadCalibForm(record, kForm, kRecordPixels, "preprocessor: cali data crc error");
}

extern "C" int32_t preprocessor_load_calib_record_init(void) {
    fpm::ResetCalibration(&fpm::State().calib, fpm::kRecordPixels);
    FPM_LOGD("preprocessor: load calidata with init value");
    return FP_MATCHER_OK;
}

extern "C" int32_t preprocessor_set_use_base_in_file(int32_t flag) {
    fpm::State().useBaseInFile = flag;
    return FP_MATCHER_OK;
}
