// The white-balance library's memory-colour pass on the chroma plane of a real
// photograph (leuvenA of Debian's opencv-doc samples, scaled to a 4000 x 3000
// NV21 image, 12 MP), beside the peer a user would pick to move interleaved
// chroma by a 2 x 2 matrix: cv::transform on the same plane, seen as a
// two-channel image, with the tuning's own matrices (the sky sector's and the
// skin sector's). Side by side at one thread (the pass with its worker
// threads refused; OpenCV with cv::setNumThreads(1)) and at each one's default
// threads (the pass's four bands, three on worker threads; OpenCV's default
// thread count), then a copy of the chroma plane, the floor of any pass over
// it. Source and destination are apart in every case, so that each reads and
// writes the same bytes.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "zt_mcas_tuning.h"
#include "zt_mcas.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;

// The bright block with the face block's skin matrices: every sector of the
// tuning that moves a colour is in use.
ZtMcasParams Block() {
    ZtMcasParams p = gttZtMcasParams[2];
    std::memcpy(p.matrices[2], gttZtMcasParams[3].matrices[2], sizeof(int16_t) * 15 * 4);
    return p;
}

// The photograph as NV21 (h luma rows, then h / 2 rows of V/U pairs), made
// once; empty when the sample cannot be read.
struct Photo {
    cv::Mat src, dst;
    cv::Mat src_chroma, dst_chroma;  // w / 2 x h / 2 two-channel views of the V/U rows
    ZtMcasParams params = Block();

    Photo() {
        const cv::Mat bgr = cv::imread(std::string(OSP_SAMPLE_DATA_DIR) + "/leuvenA.jpg", cv::IMREAD_COLOR);
        if (bgr.empty()) return;
        cv::Mat big, ycrcb;
        cv::resize(bgr, big, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
        cv::cvtColor(big, ycrcb, cv::COLOR_BGR2YCrCb);
        std::vector<cv::Mat> planes;
        cv::split(ycrcb, planes);
        cv::Mat vu;
        cv::merge(std::vector<cv::Mat>{planes[1], planes[2]}, vu);  // V then U, as NV21 stores them
        src.create(kHeight + kHeight / 2, kWidth, CV_8UC1);
        planes[0].copyTo(src.rowRange(0, kHeight));
        src_chroma = cv::Mat(kHeight / 2, kWidth / 2, CV_8UC2, src.ptr(kHeight));
        cv::resize(vu, src_chroma, src_chroma.size(), 0, 0, cv::INTER_AREA);
        dst = src.clone();
        dst_chroma = cv::Mat(kHeight / 2, kWidth / 2, CV_8UC2, dst.ptr(kHeight));
    }
    bool ok() const { return !src.empty(); }
};

const Photo& Image() {
    static const Photo photo;
    return photo;
}

// The 2 x 2 matrix of one sector on (V, U), 1.0 = 128: V' = c3 v + c2 u,
// U' = c1 v + c0 u.
cv::Matx22f SectorMatrix(const ZtMcasParams& p, int matrix) {
    int16_t c[4];
    ZtMcasCoefficients(p.matrices[matrix], c);
    return cv::Matx22f(c[3] / 128.0f, c[2] / 128.0f, c[1] / 128.0f, c[0] / 128.0f);
}

constexpr int kSky = 10;
constexpr int kSkin = 3;

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight / 2);
}

// A thread start that always fails: ZtMcasCore then runs all four bands on
// the calling thread.
int NoThread(pthread_t*, void* (*)(void*), void*) { return 11; }  // EAGAIN

// The whole pass (its table, then the four bands) confined to the calling thread.
void BM_McasPass_OneThread(benchmark::State& state) {
    const Photo& im = Image();
    if (!im.ok()) return state.SkipWithError("no sample photograph");
    const ZtMcasBandJob job{kWidth, kHeight, im.src.data, const_cast<uint8_t*>(im.dst.data), &im.params};
    ZtMcasSetThreadStart(&NoThread);
    for (auto _ : state) {
        if (ZtMcasCore(&job) != 0) state.SkipWithError("refused");
        benchmark::ClobberMemory();
    }
    ZtMcasSetThreadStart(nullptr);
    SetBytes(state);
}

// The pass as the library runs it: four bands, three on worker threads.
void BM_McasPass_FourBands(benchmark::State& state) {
    const Photo& im = Image();
    if (!im.ok()) return state.SkipWithError("no sample photograph");
    const ZtMcasBandJob job{kWidth, kHeight, im.src.data, const_cast<uint8_t*>(im.dst.data), &im.params};
    for (auto _ : state) {
        if (ZtMcasCore(&job) != 0) state.SkipWithError("refused");
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

// cv::transform with matrix range(0) of the block on range(1) threads (0:
// OpenCV's default).
void BM_CvTransform(benchmark::State& state) {
    const Photo& im = Image();
    if (!im.ok()) return state.SkipWithError("no sample photograph");
    const cv::Matx22f m = SectorMatrix(im.params, static_cast<int>(state.range(0)));
    const int before = cv::getNumThreads();
    if (state.range(1) > 0) cv::setNumThreads(static_cast<int>(state.range(1)));
    cv::Mat dst = im.dst_chroma;
    for (auto _ : state) {
        cv::transform(im.src_chroma, dst, m);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = cv::getNumThreads();
    cv::setNumThreads(before);
    SetBytes(state);
}

void BM_ChromaCopy(benchmark::State& state) {
    const Photo& im = Image();
    if (!im.ok()) return state.SkipWithError("no sample photograph");
    const size_t bytes = size_t{kWidth} * kHeight / 2;
    uint8_t* to = const_cast<uint8_t*>(im.dst.ptr(kHeight));
    for (auto _ : state) {
        std::memcpy(to, im.src.ptr(kHeight), bytes);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void Peers(benchmark::internal::Benchmark* b, int threads) {
    b->Args({kSky, threads})->Args({kSkin, threads})->ArgNames({"matrix", "threads"});
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// One thread, then the default threads: each pass beside its peers.
BENCHMARK(BM_McasPass_OneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CvTransform)->Apply([](benchmark::internal::Benchmark* b) { Peers(b, 1); });
BENCHMARK(BM_McasPass_FourBands)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CvTransform)->Apply([](benchmark::internal::Benchmark* b) { Peers(b, 0); });
BENCHMARK(BM_ChromaCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
