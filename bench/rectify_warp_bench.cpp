// Perspective warp of a 1080 x 810 plane: WarpByHomography against
// cv::warpPerspective with the same number of threads at work (ours: the
// calling thread and threads - 1 engine workers; OpenCV: its pool set to
// `threads`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "mcv_parallel.h"
#include "perspective_warp.h"

namespace {

// The source and destination are both this size and single-channel.
constexpr int32_t kWidth = 1080;
constexpr int32_t kHeight = 810;

// A smooth random texture and a mild rectifying homography (rotation,
// scale, slight tilt), as the self-rectification produces.
struct Fixture {
    // The smooth source texture.
    cv::Mat source;
    cv::Mat destination;
    // A 3 x 3 matrix of doubles.
    cv::Mat homography;

    Fixture() {
        // Noise is drawn at one eighth of the size (135 x 101), so the bicubic upscale yields
        // smooth gradients.
        cv::Mat noise(kHeight / 8, kWidth / 8, CV_8UC1);
        cv::randu(noise, 0, 256);
        cv::resize(noise, source, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
        destination = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
        // This is a 2 x 3 matrix for a 1.5 degree rotation about the centre, scaled by 1.02.
        const cv::Mat r =
            cv::getRotationMatrix2D(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), 1.5, 1.02);
        homography = cv::Mat::eye(3, 3, CV_64F);
        r.copyTo(homography.rowRange(0, 2));
        // These small bottom-row terms add the tilt; at the corner (1080, 810) the homogeneous w
        // is 1 + 0.0108 - 0.00405, about 1.0068.
        homography.at<double>(2, 0) = 1e-5;
        homography.at<double>(2, 1) = -5e-6;
    }
};

void BM_WarpByHomography(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const int32_t interpolation = static_cast<int32_t>(state.range(1));
    // The fixture is built per run and before the loop, so its cost is not timed.
    Fixture f;
    // The engine has threads - 1 workers, but at least one, so threads 1 still gets an engine with
    // one worker.
    TaskEngine* engine = mcvParallelInit(nullptr, static_cast<uint32_t>(std::max(threads - 1, 1)));
    // The row pitch comes from the cv::Mat step, so any padding OpenCV adds is honoured.
    OSIM_OFFSCREEN src = {OSIM_FMT_GRAY8, kWidth, kHeight, {f.source.data},
                          {static_cast<int32_t>(f.source.step[0])}};
    OSIM_OFFSCREEN dst = {OSIM_FMT_GRAY8, kWidth, kHeight, {f.destination.data},
                          {static_cast<int32_t>(f.destination.step[0])}};
    // The work buffer is sized by WarpBufferSize and allocated once, keeping allocation out of the
    // timed calls.
    std::vector<uint8_t> area(static_cast<size_t>(WarpBufferSize(kWidth, kHeight)));
    const WarpBuffer buffer = {area.data(), static_cast<int32_t>(area.size())};
    for (auto _ : state) {
        WarpByHomography(nullptr, engine, threads, &src, &dst, f.homography, interpolation,
                         &buffer, nullptr);
        benchmark::ClobberMemory();
    }
    // Items are destination pixels, 874800 per iteration.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    mcvParallelUninit(engine);
}

// As the disparity pipeline calls it: no engine, the call makes its own.
void BM_WarpByHomographyOwnEngine(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    Fixture f;
    OSIM_OFFSCREEN src = {OSIM_FMT_GRAY8, kWidth, kHeight, {f.source.data},
                          {static_cast<int32_t>(f.source.step[0])}};
    OSIM_OFFSCREEN dst = {OSIM_FMT_GRAY8, kWidth, kHeight, {f.destination.data},
                          {static_cast<int32_t>(f.destination.step[0])}};
    for (auto _ : state) {
        // Interpolation is fixed at 2 (bilinear) here, and with no buffer passed, any work memory
        // the call needs is part of each timed call.
        WarpByHomography(nullptr, nullptr, threads, &src, &dst, f.homography, 2, nullptr,
                         nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_CvWarpPerspective(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    // Argument 1 maps to nearest and anything else to bilinear, following the 1/2 coding of the
    // grid.
    const int interpolation = state.range(1) == 1 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    Fixture f;
    // OpenCV's thread count is saved and restored after the loop, so benchmarks run later in the
    // process see the original setting.
    const int before = cv::getNumThreads();
    cv::setNumThreads(threads);
    for (auto _ : state) {
        cv::warpPerspective(f.source, f.destination, f.homography, f.source.size(),
                            interpolation, cv::BORDER_CONSTANT);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(before);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Arguments: threads, interpolation (1 nearest, 2 bilinear).
void Grid(benchmark::internal::Benchmark* b) {
    // This gives six runs per benchmark: bilinear then nearest, each at 1, 2 and 4 threads.
    for (int interpolation : {2, 1}) {
        for (int threads : {1, 2, 4}) b->Args({threads, interpolation});
    }
    // Real time is used because work on pool threads would not show in the timing thread's CPU
    // time.
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_WarpByHomography)->Apply(Grid);
BENCHMARK(BM_CvWarpPerspective)->Apply(Grid);
// This one runs only at two threads.
BENCHMARK(BM_WarpByHomographyOwnEngine)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
