// The fingerprint preprocessor on a raw frame of a real window (the sensor
// stand-in's pixel model), beside an OpenCV peer that normalises the same
// signal between cross-shaped envelopes: cv::dilate and cv::erode with an
// 11 x 11 cross, cv::GaussianBlur, the stretch in floats. The library also
// checks the frame, segments and rates it, which the peer does not.
//
// Argument: the parameter set (4: chip type 1, 128 x 60; 5: chip type 8, 108 x 88).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "finger_windows.h"
#include "fp_matcher.h"
#include "sensor_sim/pixel_model.h"

namespace {

struct Frames {
    int rows;
    int cols;
    std::vector<uint16_t> base;
    std::vector<uint16_t> noFinger;
    std::vector<uint16_t> finger;
};

Frames MakeFrames(int64_t set) {
    const cv::Size size = set == 5 ? fptest::kWindowType8 : fptest::kWindowType1;
    fptest::WindowSpec spec;
    spec.size = size;
    const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(103, 1), spec);
    const sensor_sim::PixelModel model;
    Frames f{size.height, size.width, sensor_sim::BaseFrame(model, size.height, size.width), {}, {}};
    f.noFinger = sensor_sim::NoFingerFrame(model, f.base, 1);
    f.finger = sensor_sim::RawFrame(model, f.base, w.pixels.data, f.rows, f.cols, 2);
    return f;
}

void BM_Preprocess(benchmark::State& state) {
    Frames f = MakeFrames(state.range(0));
    preprocessor_select_sensor(static_cast<int32_t>(state.range(0)));
    BaseFrameRecord record{};
    record.height = static_cast<uint16_t>(f.rows);
    record.width = static_cast<uint16_t>(f.cols);
    record.puwData = f.noFinger.data();
    if (preprocessor_init(&record) != 0) state.SkipWithError("calibration failed");
    uint32_t size = preprocess_get_calidata_len();
    std::vector<uint8_t> calibration(size);
    preprocess_save_calidata(calibration.data(), &size);
    std::vector<uint8_t> raw = sensor_sim::FrameBytes(f.finger);
    std::vector<uint8_t> pixels(static_cast<size_t>(f.rows * f.cols));
    SensorImage in{};
    in.buffer = raw.data();
    in.width = static_cast<int16_t>(f.cols);
    in.height = static_cast<int16_t>(f.rows);
    in.bits_per_pixels = 16;
    in.channels = 1;
    in.capacity = static_cast<uint32_t>(raw.size());
    in.frame_count = 1;
    SensorImage out = in;
    out.buffer = pixels.data();
    out.bits_per_pixels = 8;
    out.capacity = static_cast<uint32_t>(pixels.size());
    ImageResult result{};
    for (auto _ : state) {
        // Each frame from the same calibration (the automatic refinement moves b).
        preprocess_load_calidata(calibration.data(), size);
        benchmark::DoNotOptimize(preprocessor(&in, &out, &result));
    }
    preprocessor_exit();
}

void BM_PreprocessOpenCvPeer(benchmark::State& state) {
    Frames f = MakeFrames(state.range(0));
    const cv::Mat base(f.rows, f.cols, CV_16UC1, f.noFinger.data());
    const cv::Mat raw(f.rows, f.cols, CV_16UC1, f.finger.data());
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(11, 11));
    cv::Mat b;
    base.convertTo(b, CV_32F, 1.0, 4095.0);
    cv::Mat signal, raw32, high, low, span, image;
    for (auto _ : state) {
        raw.convertTo(raw32, CV_32F);
        cv::subtract(b, raw32, signal);
        cv::dilate(signal, high, cross);
        cv::erode(signal, low, cross);
        cv::GaussianBlur(high, high, cv::Size(5, 5), 0);
        cv::GaussianBlur(low, low, cv::Size(5, 5), 0);
        cv::subtract(high, low, span);
        cv::max(span, 1.0, span);
        cv::subtract(signal, low, signal);
        cv::divide(signal, span, signal, 255.0);
        signal.convertTo(image, CV_8U, -1.0, 255.0);
        benchmark::DoNotOptimize(image.data);
    }
}

BENCHMARK(BM_Preprocess)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreprocessOpenCvPeer)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
