// Raw sensor frames of real fingerprint windows, through the sensor
// stand-in's pixel model, for the preprocessor's tests and the evaluation.
#ifndef FPM_TEST_RAW_FRAMES_H
#define FPM_TEST_RAW_FRAMES_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "finger_windows.h"
#include "fp_matcher.h"
#include "sensor_image.h"
#include "sensor_sim/pixel_model.h"

namespace fpm_test {

// pellorfp's sensors: chip type 1 (parameter sets 4 and 8, 128 x 60) and
// chip type 8 (set 5, 108 x 88).
struct RawSensor {
    int32_t paramSet;
    int32_t chipType;
    cv::Size window;
};
const RawSensor kRawSensors[] = {{4, 1, fptest::kWindowType1}, {8, 1, fptest::kWindowType1}, {5, 8, fptest::kWindowType8}};
// pellorapp's sensor, chip type 63 (118 x 68), whose parameters the older
// version fixes (no set to select).
const RawSensor kRawSensorType63 = {-1, 63, fptest::kWindowType63};

// A sensor with its base pattern: frames of windows, and the 16-bit records
// the library takes.
class RawFrames {
public:
    explicit RawFrames(const RawSensor& sensor, sensor_sim::PixelModel model = {})
        : sensor_(sensor), model_(model),
          base_(sensor_sim::BaseFrame(model_, sensor.window.height, sensor.window.width)) {}

    int32_t Rows() const { return sensor_.window.height; }
    int32_t Cols() const { return sensor_.window.width; }
    const std::vector<uint16_t>& Base() const { return base_; }
    const sensor_sim::PixelModel& Model() const { return model_; }

    // A base frame read with no finger (fresh noise).
    std::vector<uint16_t> NoFinger(uint64_t seed) const { return sensor_sim::NoFingerFrame(model_, base_, seed); }
    std::vector<uint16_t> Of(const cv::Mat& window, uint64_t seed) const {
        CV_Assert(window.type() == CV_8UC1 && window.isContinuous() && window.size() == sensor_.window);
        return sensor_sim::RawFrame(model_, base_, window.data, Rows(), Cols(), seed);
    }

    // The base-frame record of `frame`.
    BaseFrameRecord Record(std::vector<uint16_t>& frame) const {
        BaseFrameRecord r{};
        r.uwTemperature = 25;
        r.height = static_cast<uint16_t>(Rows());
        r.width = static_cast<uint16_t>(Cols());
        r.puwData = frame.data();
        return r;
    }
    // A 16-bit SensorImage over `bytes` (little-endian pixels).
    SensorImage Raw(std::vector<uint8_t>& bytes) const {
        return MakeSensorImage(bytes.data(), bytes.size(), Rows(), Cols(), 16);
    }
    // An 8-bit SensorImage over `pixels` (sized rows x cols).
    SensorImage Image(std::vector<uint8_t>& pixels) const {
        return MakeSensorImage(pixels.data(), pixels.size(), Rows(), Cols(), 8);
    }

private:
    RawSensor sensor_;
    sensor_sim::PixelModel model_;
    std::vector<uint16_t> base_;
};

}  // namespace fpm_test

#endif
