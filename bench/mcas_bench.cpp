// The white-balance library's memory-colour pass on NV21 images of 4000 x 3000
// and 1920 x 1080: the pass with its four bands (three on worker threads)
// against cv::transform of the same interleaved chroma plane seen as a
// two-channel image with one 2 x 2 matrix (no sector choice) on 4 threads; the
// band function alone over the whole plane against cv::transform on one
// thread; and a copy of the chroma plane, the floor of any pass over it.
// Source and destination are apart in every case, so that each reads and
// writes the same bytes.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstring>

#include "tuning/zt_mcas_tuning.h"
#include "zt_mcas.h"

namespace {

// The bright block with the face block's skin matrices: every sector of the
// tuning that moves a colour is in use.
ZtMcasParams Block() {
    ZtMcasParams p = gttZtMcasParams[2];
    std::memcpy(p.matrices[2], gttZtMcasParams[3].matrices[2], sizeof(int16_t) * 15 * 4);
    return p;
}

struct Images {
    int32_t w, h;
    cv::Mat src, dst;  // NV21: h luma rows, then h / 2 rows of V/U pairs
    cv::Mat src_chroma, dst_chroma;  // the chroma planes as w / 2 x h / 2 two-channel images
    ZtMcasParams params = Block();
    Images(int32_t width, int32_t height)
        : w(width), h(height), src(height + height / 2, width, CV_8UC1), dst(height + height / 2, width, CV_8UC1) {
        cv::randu(src, 0, 256);
        dst = src.clone();
        src_chroma = cv::Mat(h / 2, w / 2, CV_8UC2, src.ptr(h));
        dst_chroma = cv::Mat(h / 2, w / 2, CV_8UC2, dst.ptr(h));
    }
};

// The 2 x 2 matrix of the sky sector (matrix 10) on (V, U), 1.0 = 128.
cv::Matx22f SkyMatrix(const ZtMcasParams& p) {
    int16_t c[4];
    ZtMcasCoefficients(p.matrices[10], c);
    return cv::Matx22f(c[3] / 128.0f, c[2] / 128.0f, c[1] / 128.0f, c[0] / 128.0f);
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1) / 2);
}

void BM_McasPass_FourBands(benchmark::State& state) {
    Images im(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const ZtMcasBandJob job{im.w, im.h, im.src.data, im.dst.data, &im.params};
    for (auto _ : state) {
        if (ZtMcasCore(&job) != 0) state.SkipWithError("refused");
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

// cv::transform on range(2) threads.
void BM_CvTransform(benchmark::State& state) {
    Images im(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const cv::Matx22f m = SkyMatrix(im.params);
    const int before = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        cv::transform(im.src_chroma, im.dst_chroma, m);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(before);
    SetBytes(state);
}

void BM_McasBand_OneThread(benchmark::State& state) {
    Images im(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const ZtMcasBandJob job{im.w, im.h, im.src.ptr(im.h), im.dst.ptr(im.h), &im.params};
    for (auto _ : state) {
        ztMcasBand(&job);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_ChromaCopy(benchmark::State& state) {
    Images im(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const size_t bytes = static_cast<size_t>(im.w) * static_cast<size_t>(im.h) / 2;
    for (auto _ : state) {
        std::memcpy(im.dst.ptr(im.h), im.src.ptr(im.h), bytes);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({4000, 3000})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void SizesAndThreads(benchmark::internal::Benchmark* b) {
    for (int threads : {4, 1}) b->Args({4000, 3000, threads})->Args({1920, 1080, threads});
    b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_McasPass_FourBands)->Apply(Sizes);
BENCHMARK(BM_McasBand_OneThread)->Apply(Sizes);
BENCHMARK(BM_CvTransform)->Apply(SizesAndThreads);
BENCHMARK(BM_ChromaCopy)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
