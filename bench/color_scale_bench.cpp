// NV21 to 24-bit BGR conversion and the scaling kernels against their peers
// (cv::cvtColor, libyuv, cv::resize) at 1920x1080 and 4032x3024, with the same
// thread count on both sides: our kernels on a task engine of that many
// workers (8 bands; one thread: no engine), OpenCV with cv::setNumThreads.
// libyuv converts on one thread only.
#include <benchmark/benchmark.h>

#include <vector>

#include <libyuv/convert_argb.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "banded_convert.h"
#include "image_buffer.h"
#include "kitbase.h"
#include "mcv_color.h"
#include "mcv_parallel.h"
#include "scaling.h"

namespace {

// Band count handed to our banded kernels; the scalers receive it even at one thread, when their
// engine is null.
constexpr int32_t kBands = 8;

// Engine of `threads` workers, or none for one thread.
struct Engine {
    TaskEngine* engine = nullptr;
    // One thread (or fewer) leaves the engine null. The conversion then takes its unbanded call,
    // and the scalers get the null engine as it is.
    explicit Engine(int64_t threads) {
        if (threads > 1) engine = mcvParallelInit(nullptr, static_cast<uint32_t>(threads));
    }
    ~Engine() {
        if (engine != nullptr) mcvParallelUninit(engine);
    }
};

// Uniform values in [0, 256), so for the 8-bit types used here every byte value can occur.
cv::Mat Random(int rows, int cols, int type) {
    cv::Mat m(rows, cols, type);
    cv::randu(m, 0, 256);
    return m;
}

// Items are pixels per iteration: output pixels for the scalers and image pixels for the
// conversions, so both sides report pixels per second.
void SetPixels(benchmark::State& state, int64_t pixels) { state.SetItemsProcessed(state.iterations() * pixels); }

void BM_Nv21ToBgr_Ours(benchmark::State& state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    Engine e(state.range(2));
    // NV21 is h luma rows followed by h / 2 rows of interleaved V/U at full width; 1080 rows of
    // luma give a 1620-row buffer.
    cv::Mat nv21 = Random(h + h / 2, w, CV_8UC1);
    cv::Mat bgr(h, w, CV_8UC3);
    // Plane 0 is the luma at row 0 and plane 1 the V/U rows starting at row h, both with a pitch
    // of w bytes; the BGR pitch is 3 * w.
    OSIM_OFFSCREEN s{OSIM_FMT_NV21, w, h, {nv21.data, nv21.ptr(h)}, {w, w}};
    OSIM_OFFSCREEN d{OSIM_FMT_BGR888, w, h, {bgr.data}, {3 * w}};
    for (auto _ : state) {
        // At one thread the plain converter runs on the calling thread; otherwise the image is
        // split into kBands bands on the engine.
        if (e.engine == nullptr) {
            mcvColorNV21toBGR888u8(&s, &d);
        } else {
            BandedNV21toBGR888(e.engine, kBands, &s, &d);
        }
        // Makes the writes to bgr count as observed, so the conversion cannot be dropped as dead
        // work.
        benchmark::ClobberMemory();
    }
    SetPixels(state, int64_t{w} * h);
}

void BM_Nv21ToBgr_OpenCV(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    // Sets OpenCV's process-wide thread count without restoring it; each OpenCV benchmark in this
    // file sets it again before timing.
    cv::setNumThreads(static_cast<int>(state.range(2)));
    const cv::Mat nv21 = Random(h + h / 2, w, CV_8UC1);
    cv::Mat bgr(h, w, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(nv21, bgr, cv::COLOR_YUV2BGR_NV21);
        benchmark::ClobberMemory();
    }
    SetPixels(state, int64_t{w} * h);
}

// Runs on one thread: the threads argument only labels the run and is never read here.
void BM_Nv21ToBgr_Libyuv(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const cv::Mat nv21 = Random(h + h / 2, w, CV_8UC1);
    cv::Mat bgr(h, w, CV_8UC3);
    for (auto _ : state) {
        // libyuv's RGB24 is B, G, R in memory.
        libyuv::NV21ToRGB24(nv21.data, w, nv21.ptr(h), w, bgr.data, 3 * w, w, h);
        benchmark::ClobberMemory();
    }
    SetPixels(state, int64_t{w} * h);
}

// Scaling: kind 0 = 2x down (area), 1 = 4x down (area), 2 = 2x up (linear),
// 3 = bilinear resize to about 3/4 of the size.
enum Kind { kDown2, kDown4, kUp2, kResize };

// Target size for each kind. For 1920 x 1080 the resize gives 1920 * 3 / 4 + 1 = 1441 by 1080 * 3
// / 4 + 1 = 811.
cv::Size TargetOf(int kind, int w, int h) {
    switch (kind) {
        case kDown2: return {w / 2, h / 2};
        case kDown4: return {w / 4, h / 4};
        case kUp2: return {w * 2, h * 2};
        default: return {w * 3 / 4 + 1, h * 3 / 4 + 1};
    }
}

// Sources are full size for the downscalers and the resize, half size for
// the upscale (so that all produce images of comparable size).
cv::Size SourceOf(int kind, int w, int h) { return kind == kUp2 ? cv::Size(w / 2, h / 2) : cv::Size(w, h); }

// For kUp2 at 1920 x 1080 the source is 960 x 540 and the output is 1920 x 1080, so all kinds
// report outputs of comparable size.
void BM_Scale_Ours(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const cv::Size size = SourceOf(kind, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    Engine e(state.range(3));
    const cv::Mat src = Random(size.height, size.width, CV_8UC1);
    const cv::Size to = TargetOf(kind, size.width, size.height);
    cv::Mat dst(to, CV_8UC1);
    // Scratch of 16 int16 values per output column, allocated for every kind; only the upscale
    // call uses it.
    std::vector<int16_t> scratch(16 * static_cast<size_t>(to.width));
    ResizeTables tables{};
    // The resize tables are built once, outside the timed loop, from the source size, one channel,
    // the target size and the band count; other kinds leave the tables zeroed.
    if (kind == kResize) BuildResizeTables(nullptr, size.width, size.height, 1, to.width, to.height, kBands, &tables);
    for (auto _ : state) {
        switch (kind) {
            case kDown2:
                Downscale2xPlane(e.engine, kBands, src.data, int32_t(src.step), src.cols, src.rows, dst.data,
                                 int32_t(dst.step), dst.cols, dst.rows);
                break;
            case kDown4: Downscale4xPlane(e.engine, kBands, src, dst); break;
            case kUp2:
                Upscale2xPlane(e.engine, kBands, src.data, int32_t(src.step), src.cols, src.rows, dst.data,
                               int32_t(dst.step), dst.cols, dst.rows, scratch.data());
                break;
            default: ResizeBilinearU8(e.engine, kBands, src, dst, &tables); break;
        }
        benchmark::ClobberMemory();
    }
    // Releases the block allocated by BuildResizeTables; for the other kinds this passes the
    // zero-initialised field.
    MMemFree(nullptr, tables.block);
    SetPixels(state, int64_t{to.width} * to.height);
}

void BM_Scale_OpenCV(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const cv::Size size = SourceOf(kind, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    cv::setNumThreads(static_cast<int>(state.range(3)));
    const cv::Mat src = Random(size.height, size.width, CV_8UC1);
    const cv::Size to = TargetOf(kind, size.width, size.height);
    cv::Mat dst(to, CV_8UC1);
    // Area interpolation for the two downscales and linear for the upscale and the 3/4 resize, the
    // same methods our kernels implement.
    const int interpolation = kind == kDown2 || kind == kDown4 ? cv::INTER_AREA : cv::INTER_LINEAR;
    for (auto _ : state) {
        cv::resize(src, dst, to, 0, 0, interpolation);
        benchmark::ClobberMemory();
    }
    SetPixels(state, int64_t{to.width} * to.height);
}

// Four runs: each of the two sizes at 1 and 4 threads.
void ConvertGrid(benchmark::internal::Benchmark* b) {
    for (auto size : {std::pair{1920, 1080}, std::pair{4032, 3024}}) {
        for (int threads : {1, 4}) b->Args({size.first, size.second, threads});
    }
    b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Sixteen runs: four kinds by two sizes by 1 and 4 threads.
void ScaleGrid(benchmark::internal::Benchmark* b) {
    for (int kind : {kDown2, kDown4, kUp2, kResize}) {
        for (auto size : {std::pair{1920, 1080}, std::pair{4032, 3024}}) {
            for (int threads : {1, 4}) b->Args({kind, size.first, size.second, threads});
        }
    }
    b->ArgNames({"kind", "w", "h", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Nv21ToBgr_Ours)->Apply(ConvertGrid);
BENCHMARK(BM_Nv21ToBgr_OpenCV)->Apply(ConvertGrid);
// Libyuv is registered at one thread only, at both sizes.
BENCHMARK(BM_Nv21ToBgr_Libyuv)->Args({1920, 1080, 1})->Args({4032, 3024, 1})->ArgNames({"w", "h", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scale_Ours)->Apply(ScaleGrid);
BENCHMARK(BM_Scale_OpenCV)->Apply(ScaleGrid);

}  // namespace

BENCHMARK_MAIN();
