// The preprocessor on any raw frame. Input: a set byte (parameter set, modulo
// 10), a flag byte, then pixel bytes, repeated to fill the sensor's frame.
// Flag bit 0: the input is also the base frame that calibrates (else the
// sensor stand-in's no-finger frame does); bit 1: the frame is the model's
// frame of the input taken as an 8-bit finger image.
// Oracle: calibration and preprocessing give only their codes, quality and
// coverage stay in 0 to 100, exactly rows x cols image bytes are written; the
// sensor check of the frame against the base counts at most the inner
// pixels; nothing is left on the heap.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "library_state.h"
#include "params.h"
#include "preprocess.h"
#include "qsee/qsee_test.h"
#include "sensor_image.h"
#include "sensor_sim/pixel_model.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsFrameCode(int32_t code) {
    return code == FP_MATCHER_OK || code == fpm::kRawRangeRefused || code == fpm::kFrameRefused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    using namespace fpm;
    ResetLibraryState();
    Check(preprocessor_select_sensor(data[0] % 10) == FP_MATCHER_OK);
    const int32_t rows = State().params.sensorRow;
    const int32_t cols = State().params.sensorCol;
    const size_t n = static_cast<size_t>(rows * cols);
    const uint8_t* given = data + 2;
    const size_t givenSize = size - 2;
    std::vector<uint8_t> bytes(2 * n);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = given[i % givenSize];
    const sensor_sim::PixelModel model;
    const std::vector<uint16_t> base = sensor_sim::BaseFrame(model, rows, cols);
    if ((data[1] & 2) != 0) {
        std::vector<uint8_t> finger(n);
        for (size_t i = 0; i < n; ++i) finger[i] = given[i % givenSize];
        bytes = sensor_sim::FrameBytes(sensor_sim::RawFrame(model, base, finger.data(), rows, cols, 1));
    }

    std::vector<uint16_t> baseFrame = sensor_sim::NoFingerFrame(model, base, 2);
    if ((data[1] & 1) != 0) {
        for (size_t i = 0; i < n; ++i) baseFrame[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    BaseFrameRecord record{};
    record.height = static_cast<uint16_t>(rows);
    record.width = static_cast<uint16_t>(cols);
    record.puwData = baseFrame.data();
    const int32_t init = preprocessor_init(&record);
    Check(init == FP_MATCHER_OK || init == FP_MATCHER_FAILED || init == kRawRangeRefused);
    Check((init == FP_MATCHER_OK) == State().calibrated);
    Check(qsee_test::Heap().live_blocks == 0);
    if (init != FP_MATCHER_OK) return 0;

    std::vector<uint8_t> pixels(n + 16, 0xEE);  // 16 guard bytes past the image
    const SensorImage raw = fpm_test::MakeSensorImage(bytes.data(), bytes.size(), rows, cols, 16);
    SensorImage image = fpm_test::MakeSensorImage(pixels.data(), n, rows, cols, 8);
    ImageResult result{-1, -1};
    const int32_t code = preprocessor(&raw, &image, &result);
    Check(IsFrameCode(code));
    Check(result.quality >= 0 && result.quality <= 100 && result.coverage >= 0 && result.coverage <= 100);
    if (code != FP_MATCHER_OK) Check(result.quality == 0 && result.coverage == 0);
    for (size_t i = n; i < pixels.size(); ++i) Check(pixels[i] == 0xEE);
    Check(qsee_test::Heap().live_blocks == 0);
    Check(State().calib.imageSelection == 0 || State().calib.imageSelection == 1);

    // The same frame against the base frame: the broken level counts inner pixels only.
    std::vector<uint8_t> baseBytes = sensor_sim::FrameBytes(baseFrame);
    const SensorImage lastBase = fpm_test::MakeSensorImage(baseBytes.data(), baseBytes.size(), rows, cols, 16);
    int32_t level = -1;
    Check(pz_sensorCheck(&raw, &lastBase, &level) == FP_MATCHER_OK);
    const int32_t margin = UsesVariantA(State().params.chipType) ? 2 : 1;
    Check(level >= 0 && level <= (rows - 2 * margin) * (cols - 2 * margin));
    Check(qsee_test::Heap().live_blocks == 0);
    preprocessor_exit();
    return 0;
}
