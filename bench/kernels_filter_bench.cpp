// The kit's filters against their OpenCV peers on the same random plane, at
// 1920 x 1080 and 4032 x 3024, with the same number of threads on each side
// (the kit's task engine against OpenCV's thread pool).
//
// Arguments of every benchmark: width, height, threads, and the radius or window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "box_filter.h"
#include "mcv_parallel.h"
#include "median_filter.h"
#include "minmax_filter.h"

namespace {

// Passed to every banded kit filter regardless of the thread count.
constexpr int32_t kBands = 8;  // what the library's callers pass

// Width comes from range(0) and height from range(1), so rows are taken from range(1).
cv::Mat RandomPlane(const benchmark::State& state) {
    cv::Mat plane(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC1);
    cv::randu(plane, 0, 256);
    return plane;
}

// The engine and OpenCV's pool, both with the benchmark's thread count.
class Threads {
public:
    // Saves OpenCV's current count before changing it. The engine is created with range(2) workers
    // even at one thread, so the kit always runs through an engine.
    explicit Threads(const benchmark::State& state)
        : previous_(cv::getNumThreads()),
          engine_(mcvParallelInit(nullptr, static_cast<uint32_t>(state.range(2)))) {
        cv::setNumThreads(static_cast<int>(state.range(2)));
    }
    // Restores OpenCV's previous count, so one benchmark's thread setting does not carry into the
    // next.
    ~Threads() {
        mcvParallelUninit(engine_);
        cv::setNumThreads(previous_);
    }
    // Copying is deleted because two copies would release one engine twice.
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    TaskEngine* engine() const { return engine_; }

private:
    int previous_;
    TaskEngine* engine_;
};

// Items are source pixels per iteration, width times height: 1920 x 1080 gives 2,073,600 pixels
// per iteration.
void Count(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

// Builds a 9 x 9 octagon. Rows with |dy| of 0 or 1 span all 9 columns, |dy| of 2 or 3 span 7, and
// |dy| of 4 only the centre, so MaxFilter9x9's peer dilates with this shape rather than a square.
cv::Mat Octagon9() {
    const int32_t halves[] = {4, 4, 3, 3, 0};
    cv::Mat element(9, 9, CV_8UC1, cv::Scalar(0));
    for (int32_t dy = -4; dy <= 4; ++dy) {
        // colRange's end is exclusive. For dy = -2, halves[2] = 3 sets columns 1 to 7 of row 2.
        element.row(dy + 4).colRange(4 - halves[std::abs(dy)], 5 + halves[std::abs(dy)]).setTo(1);
    }
    return element;
}

void BM_BoxMeanFilter(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    cv::Mat dst(src.size(), CV_8UC1);
    const int32_t r = static_cast<int32_t>(state.range(3));
    for (auto _ : state) {
        // The box filter takes the engine but no band count.
        BoxMeanFilter(threads.engine(), src.data, static_cast<int32_t>(src.step), dst.data,
                      static_cast<int32_t>(dst.step), src.cols, src.rows, r);
    }
    Count(state);
}

void BM_CvBlur(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    cv::Mat dst(src.size(), CV_8UC1);
    // OpenCV's side for radius r is 2r + 1: radius 2 gives a 5 x 5 window and radius 7 gives 15 x
    // 15.
    const int side = 2 * static_cast<int>(state.range(3)) + 1;
    // Edges are replicated instead of using OpenCV's default reflect-101 border.
    for (auto _ : state) cv::blur(src, dst, cv::Size(side, side), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    Count(state);
}

void BM_MaxFilter9x9(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) MaxFilter9x9(threads.engine(), kBands, src, dst);
    Count(state);
}

void BM_CvDilateOctagon9(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    const cv::Mat element = Octagon9();
    cv::Mat dst(src.size(), CV_8UC1);
    // One iteration with the octagon and replicated edges.
    for (auto _ : state) cv::dilate(src, dst, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    Count(state);
}

void BM_Dilate3x3(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) {
        Dilate3x3(threads.engine(), kBands, src.data, static_cast<int32_t>(src.step), dst.data,
                  static_cast<int32_t>(dst.step), src.cols, src.rows);
    }
    Count(state);
}

void BM_CvDilate3x3(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) cv::dilate(src, dst, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    Count(state);
}

void BM_MedianFilter(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    cv::Mat dst(src.size(), CV_8UC1);
    // Windows from 3 to 13 are passed as they are; the same values drive cv::medianBlur.
    const int32_t window = static_cast<int32_t>(state.range(3));
    for (auto _ : state) {
        MedianFilter(threads.engine(), kBands, src.data, static_cast<int32_t>(src.step), dst.data,
                     static_cast<int32_t>(dst.step), src.cols, src.rows, window);
    }
    Count(state);
}

// The fixed 5 x 5 kernel is registered only with a parameter of 5, so it lines up with the
// window-5 runs of the general median and of OpenCV.
void BM_MedianFilter5x5(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    cv::Mat dst(src.size(), CV_8UC1);
    for (auto _ : state) {
        MedianFilter5x5(threads.engine(), kBands, src.data, static_cast<int32_t>(src.step), dst.data,
                        static_cast<int32_t>(dst.step), src.cols, src.rows);
    }
    Count(state);
}

void BM_CvMedianBlur(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat src = RandomPlane(state);
    cv::Mat dst(src.size(), CV_8UC1);
    const int window = static_cast<int>(state.range(3));
    // cv::medianBlur accepts windows above 5 only for 8-bit input, which this plane is.
    for (auto _ : state) cv::medianBlur(src, dst, window);
    Count(state);
}

// Sizes x thread counts x one parameter.
void Grid(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> params) {
    // Each parameter gets four runs: two sizes by 1 and 4 threads.
    for (const auto& size : {std::pair<int64_t, int64_t>{1920, 1080}, {4032, 3024}}) {
        for (int64_t threads : {1, 4}) {
            // The parameter is always the fourth argument; a lone 0 only fills that slot for
            // kernels that read no parameter.
            for (int64_t p : params) b->Args({size.first, size.second, threads, p});
        }
    }
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

// Radii 2 and 7 for both box filters.
BENCHMARK(BM_BoxMeanFilter)->Apply([](auto* b) { Grid(b, {2, 7}); });
BENCHMARK(BM_CvBlur)->Apply([](auto* b) { Grid(b, {2, 7}); });
// These filters ignore the 0; it keeps the shared four-argument layout.
BENCHMARK(BM_MaxFilter9x9)->Apply([](auto* b) { Grid(b, {0}); });
BENCHMARK(BM_CvDilateOctagon9)->Apply([](auto* b) { Grid(b, {0}); });
BENCHMARK(BM_Dilate3x3)->Apply([](auto* b) { Grid(b, {0}); });
BENCHMARK(BM_CvDilate3x3)->Apply([](auto* b) { Grid(b, {0}); });
// The five windows here match BM_CvMedianBlur's, so each run has an OpenCV peer.
BENCHMARK(BM_MedianFilter)->Apply([](auto* b) { Grid(b, {3, 5, 7, 9, 13}); });
BENCHMARK(BM_MedianFilter5x5)->Apply([](auto* b) { Grid(b, {5}); });
BENCHMARK(BM_CvMedianBlur)->Apply([](auto* b) { Grid(b, {3, 5, 7, 9, 13}); });
BENCHMARK_MAIN();
