// The multi-threaded colour conversion (4 workers, 16 bands) against the
// single call and against cv::cvtColor with 4 threads, NV21 to 24-bit BGR at
// 1920x1080 and 4032x3024. The processor hot-plug files are not opened here
// (no sysfs root is set), so the machine's processors stay as they are.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "mcv_color.h"

namespace {

struct Images {
    cv::Mat nv21, bgr;
    OSIM_OFFSCREEN src{}, dst{};
    Images(int32_t w, int32_t h) : nv21(h + h / 2, w, CV_8UC1), bgr(h, w, CV_8UC3) {
        cv::randu(nv21, 0, 256);
        src = {OSIM_FMT_NV21, w, h, {nv21.data, nv21.ptr(h)}, {w, w}};
        dst = {OSIM_FMT_BGR888, w, h, {bgr.data}, {3 * w}};
    }
};

void SetPixels(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1)); }

void BM_Nv21ToBgr_SingleCall(benchmark::State& state) {
    Images im(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        mcvColorCvt(&im.src, &im.dst, 0xFF);
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

void BM_Nv21ToBgr_MultiThreads(benchmark::State& state) {
    Images im(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    ColorCvtContext* context = mcvColorCvtInit_MultiThreads();
    if (context == nullptr) {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state) {
        mcvColorCvtProcess_MultiThreads(context, &im.src, &im.dst, nullptr);
        benchmark::ClobberMemory();
    }
    mcvColorCvtUnInit_MultiThreads(context);
    SetPixels(state);
}

void BM_Nv21ToBgr_OpenCv4Threads(benchmark::State& state) {
    Images im(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const int32_t before = cv::getNumThreads();
    cv::setNumThreads(4);
    for (auto _ : state) {
        cv::cvtColor(im.nv21, im.bgr, cv::COLOR_YUV2BGR_NV21);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(before);
    SetPixels(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({4032, 3024})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Nv21ToBgr_SingleCall)->Apply(Sizes);
BENCHMARK(BM_Nv21ToBgr_MultiThreads)->Apply(Sizes);
BENCHMARK(BM_Nv21ToBgr_OpenCv4Threads)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
