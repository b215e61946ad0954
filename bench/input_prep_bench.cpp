// The right-angle turns of a call's work images (two luma planes, the
// reference chroma and the BGR guide image at the aloe pair's work size), in
// bands on an engine of 4 workers (the handle's first) or on the calling
// thread alone: Arg(0) the angle, Arg(1) 1 for the engine.
#include <benchmark/benchmark.h>

#include <cstdint>

#include <opencv2/core.hpp>

#include "input_prep.h"
#include "mcv_parallel.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 554;

cv::Mat Random(int32_t rows, int32_t cols, int32_t type) {
    cv::Mat m(rows, cols, type);
    cv::randu(m, 0, 256);
    return m;
}

void BM_RotateInputs(benchmark::State& state) {
    const int32_t angle = static_cast<int32_t>(state.range(0));
    TaskEngine* engine = state.range(1) != 0 ? mcvParallelInit(nullptr, 4) : nullptr;
    const cv::Mat left = Random(kHeight, kWidth, CV_8UC1), right = Random(kHeight, kWidth, CV_8UC1);
    const cv::Mat chroma = Random(kHeight / 2, kWidth / 2, CV_8UC2), guide = Random(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        cv::Mat l = left, r = right, c = chroma, g = guide;
        benchmark::DoNotOptimize(RotateInputs(engine, &l, &c, &r, &g, angle));
    }
    if (engine != nullptr) mcvParallelUninit(engine);
}

BENCHMARK(BM_RotateInputs)->ArgsProduct({{90, 180}, {0, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
