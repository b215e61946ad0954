// The calibration's export form (CaliData) and its reset. Layout, little-endian:
//   0       CRC-32/JAMCRC of the kr bytes      4       of the b bytes
//   8       kr, rows x cols 16-bit values      39,208  b, the same
//   78,408  frame number                       78,412  32 bytes never written
// A record loads only when both checksums match its arrays; a refused record
// changes nothing. None of these calls touches the calibrated flag.
#include <cstring>

#include "calidata_common.h"
#include "cpl.h"
#include "fp_crc.h"
#include "library_state.h"
#include "params.h"

namespace fpm {
namespace {

constexpr CalibForm kForm = {FP_CALIDATA_B, FP_CALIDATA_FRAME_NUMBER};
static_assert(FP_CALIDATA_KR_CRC == kFormKrCrc && FP_CALIDATA_B_CRC == kFormBCrc && FP_CALIDATA_KR == kFormKr,
              "the export form's head is the shared one");

// The selected sensor's pixel count, 0 before one is selected.
int32_t SensorPixels() {
    const ChipInfo chip = DecodeChipInfo(flagChipInfo());
    return State().paramsInitialised ? chip.rows * chip.cols : 0;
}

}  // namespace
}  // namespace fpm

static_assert(FP_CALIDATA_B - FP_CALIDATA_KR == 2 * FP_MATCHER_MAX_PIXELS, "each array has room for every pixel");
static_assert(FP_CALIDATA_FRAME_NUMBER - FP_CALIDATA_B == 2 * FP_MATCHER_MAX_PIXELS, "b has room for every pixel");
static_assert(FP_CALIDATA_LEN == FP_CALIDATA_FRAME_NUMBER + 4 + 32, "32 spare bytes end the record");

extern "C" uint32_t preprocess_get_calidata_len(void) { return FP_CALIDATA_LEN; }

extern "C" int32_t preprocess_save_calidata(uint8_t* record, uint32_t* size) {
    using namespace fpm;
    if (record == nullptr || size == nullptr || *size < FP_CALIDATA_LEN) return FP_MATCHER_BAD_PARAM;
    const int32_t n = SensorPixels();
    // Before a sensor is selected there is nothing to export.
    if (n == 0) return FP_MATCHER_FAILED;
    WriteCalibForm(record, kForm, State().calib, n);
    *size = FP_CALIDATA_LEN;
    return FP_MATCHER_OK;
}

extern "C" int32_t preprocess_load_calidata(const uint8_t* record, uint32_t size) {
    using namespace fpm;
    if (record == nullptr || size < FP_CALIDATA_LEN) return FP_MATCHER_BAD_PARAM;
    const int32_t n = SensorPixels();
    if (n == 0) return FP_MATCHER_FAILED;
    return LoadCalibForm(record, kForm, n, "preprocessor: calidata error and load calidata with init value");
}

extern "C" int32_t preprocess_load_calidata_init(void) {
    using namespace fpm;
    const int32_t n = SensorPixels();
    if (n == 0) return FP_MATCHER_FAILED;
    ResetCalibration(&State().calib, n);
    const ChipInfo chip = DecodeChipInfo(flagChipInfo());
    FPM_LOGD("preprocessor: load calidata with init value");
    FPM_LOGD("preprocessor: gPPPSensorRow %d, gPPPSensorCol %d", static_cast<int>(chip.rows),
             static_cast<int>(chip.cols));
    return FP_MATCHER_OK;
}
