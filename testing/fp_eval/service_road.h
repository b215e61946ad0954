// The service's road for a real window: a raw frame from the sensor
// stand-in's pixel model, the preprocessor calibrated once from a base frame
// (every frame starting again from the calibration saved then), and the 8-bit
// image with its quality and coverage, ready for enrolment or identification.
#ifndef FPM_TEST_SERVICE_ROAD_H
#define FPM_TEST_SERVICE_ROAD_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "fp_matcher.h"
#include "raw_frames.h"
#include "sensor_sim/pixel_model.h"

namespace fpm_test {

class ServiceRoad {
public:
    explicit ServiceRoad(const RawSensor& sensor) : sensor_(sensor), frames_(sensor) {}

    // Selects the sensor's parameter set (the older version's are fixed),
    // calibrates from a base frame and saves the calibration: 0, or the code
    // of the call that failed.
    int32_t Start() {
#if !FPM_OLDER_VERSION
        const int32_t selected = preprocessor_select_sensor(sensor_.paramSet);
        if (selected != FP_MATCHER_OK) return selected;
#endif
        std::vector<uint16_t> base = frames_.NoFinger(1);
        const BaseFrameRecord record = frames_.Record(base);
        const int32_t rc = preprocessor_init(&record);
        if (rc != FP_MATCHER_OK) return rc;
#if FPM_OLDER_VERSION
        calibration_.assign(preprocessor_calib_record_size(), 0);
        return preprocessor_get_calib_record(calibration_.data(), static_cast<uint32_t>(calibration_.size()));
#else
        uint32_t size = preprocess_get_calidata_len();
        calibration_.assign(size, 0);
        return preprocess_save_calidata(calibration_.data(), &size);
#endif
    }

    // The image of `window` (its frame's noise from `seed`) in *pixels, its
    // record in *image: 0, or the code of the call that failed.
    int32_t Image(const cv::Mat& window, uint64_t seed, std::vector<uint8_t>* pixels, SensorImage* image) {
#if FPM_OLDER_VERSION
        const int32_t rc =
            preprocessor_check_load_calib_record(calibration_.data(), static_cast<uint32_t>(calibration_.size()));
#else
        const int32_t rc = preprocess_load_calidata(calibration_.data(), static_cast<uint32_t>(calibration_.size()));
#endif
        if (rc != FP_MATCHER_OK) return rc;
        std::vector<uint8_t> raw = sensor_sim::FrameBytes(frames_.Of(window, seed));
        SensorImage in = frames_.Raw(raw);
        pixels->assign(static_cast<size_t>(frames_.Rows() * frames_.Cols()), 0);
        *image = frames_.Image(*pixels);
        ImageResult result{};
        return preprocessor(&in, image, &result);
    }

    const RawSensor& Sensor() const { return sensor_; }

private:
    RawSensor sensor_;
    RawFrames frames_;
    std::vector<uint8_t> calibration_;
};

}  // namespace fpm_test

#endif
