// The stages of the refinement after the solve, one at a time, at the
// disparity call's work size for the aloe pair (640 x 554): the small-region
// erase, the colour fill, the 7 x 7 median and the domain transform. Argument
// 0 runs a stage on the calling thread, 1 on engines of 4, 2 and 2 workers as
// the handle's. The map is the pair's ground truth with matcher-like noise
// and holes where a random confidence is lowest (5 %), solved as the
// refinement solves it; each stage starts from what the stages before it leave.
// Also the colour fill's disc sums for one hole, in 16 lanes (argument 0) and
// in 32 (1, which also sums the samples with a level).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bilateral_solver.h"
#include "call_engines.h"
#include "colour_disc.h"
#include "disparity_levels.h"
#include "domain_transform.h"
#include "mcv_parallel.h"
#include "median_filter.h"
#include "refine_disparity.h"

namespace {

// The input of each timed stage, built once: bgr is the colour picture at work size, start the
// solved and repaired map, erased the map after the small-region erase, filled after the colour
// fill and the row fill, and median after the 7 x 7 median. Each benchmark copies from the image
// that its stage takes, so no stage's time includes the stages before it. ok stays false if any
// step below fails.
struct StageImages {
    cv::Mat bgr, start, erased, filled, median;
    bool ok = false;

    StageImages() {
        // OSP_SAMPLE_DATA_DIR is a macro that supplies the directory of the sample files.
        const std::string dir = OSP_SAMPLE_DATA_DIR;
        const cv::Mat left = cv::imread(dir + "/aloeL.jpg", cv::IMREAD_COLOR);
        const cv::Mat truth = cv::imread(dir + "/aloeGT.png", cv::IMREAD_GRAYSCALE);
        // Returning here leaves ok false, so every benchmark skips with an error and does not run
        // on empty matrices.
        if (left.empty() || truth.empty()) return;
        const cv::Size size(640, 554);
        cv::resize(left, bgr, size, 0, 0, cv::INTER_AREA);
        cv::Mat ycrcb, target;
        // The luma plane stays at full size as the solver's guide. Cr and Cb are merged and halved
        // to 320 x 277 (554 / 2) as its chroma.
        cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
        std::vector<cv::Mat> planes;
        cv::split(ycrcb, planes);
        cv::Mat vu, chroma;
        cv::merge(std::vector<cv::Mat>{planes[1], planes[2]}, vu);
        cv::resize(vu, chroma, cv::Size(size.width / 2, size.height / 2), 0, 0, cv::INTER_AREA);
        // Nearest-neighbour resizing keeps the ground-truth levels exact and invents no values
        // between them.
        cv::resize(truth, target, size, 0, 0, cv::INTER_NEAREST);
        cv::Mat noise(size, CV_8UC1), confidence(size, CV_32SC1);
        cv::RNG rng(1);
        // With the fixed seed the map is the same on every run. The noise is 0 to 23 and the
        // confidence 1 to 100, since uniform fills of integer Mats exclude the upper bound. The
        // uint8 sum saturates at 255. confidence < 6 keeps 1 to 5, so 5 values in 100 become zero
        // holes.
        rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
        rng.fill(confidence, cv::RNG::UNIFORM, 1, 101);
        start = target + noise;
        start.setTo(0, confidence < 6);
        // The solve, as the refinement runs it first, then its repairs.
        BilateralSolver* solver = CreateBilateralSolver(nullptr, planes[0], chroma, 24, 12, 6, 48.0f);
        // A failed creation leaves ok false.
        if (solver == nullptr) return;
        // The solve writes its result into start, which then serves as the solved map for every
        // later stage.
        SolveBilateral(nullptr, solver, confidence, start);
        DestroyBilateralSolver(solver);
        // Row strides come from step[0] because the stage takes raw pointers and cannot read the
        // Mat's own layout.
        FillBrightStreaks(nullptr, planes[0].data, size.width, size.height, static_cast<int32_t>(planes[0].step[0]),
                          start.data, static_cast<int32_t>(start.step[0]), 16, 2000, 4);

        // A clone, so that start stays unchanged for BM_EraseSmallRegions to copy from.
        erased = start.clone();
        Erase(erased);
        filled = erased.clone();
        // The map is both source and destination. The 51 x 51 window matches DiscScene's radius of
        // 25 (2 * 25 + 1).
        FillHolesByColour(nullptr, filled, bgr, filled, cv::Size(51, 51), 16);
        FillHolesAlongRows(filled);
        // The buffer is allocated before the call, because MedianFilter only writes through the
        // pointer it is given.
        median.create(size, CV_8UC1);
        MedianFilter(nullptr, 16, filled.data, static_cast<int32_t>(filled.step[0]), median.data,
                     static_cast<int32_t>(median.step[0]), size.width, size.height, 7);
        ok = true;
    }

    // The constructor and BM_EraseSmallRegions share this function, so the stored erased map is
    // exactly what the timed stage produces. The level bands are taken from the map, and the map
    // is then erased in place.
    static void Erase(cv::Mat& map) {
        const cv::Mat levels = LevelBands(map);
        EraseSmallLevelRegions(nullptr, levels.data, levels.cols, levels.rows, static_cast<int32_t>(levels.step[0]),
                               map.data, static_cast<int32_t>(map.step[0]), 9, 16, 400, 8);
    }
};

// A function-local static is built on first use, and C++11 makes that initialisation thread-safe.
// Loading and solving therefore happen once and stay outside every timed loop.
const StageImages& Images() {
    static const StageImages images;
    return images;
}

void BM_EraseSmallRegions(benchmark::State& state) {
    const StageImages& im = Images();
    // SkipWithError returns void, so returning its call ends the benchmark before the loop.
    if (!im.ok) return state.SkipWithError("sample images missing");
    cv::Mat map;
    for (auto _ : state) {
        // The erase changes the map in place, so each iteration starts again from start. After the
        // first pass, copyTo reuses map's buffer because the size and type stay the same.
        im.start.copyTo(map);
        StageImages::Erase(map);
        benchmark::DoNotOptimize(map.data);
    }
}

void BM_ColourFill(benchmark::State& state) {
    const StageImages& im = Images();
    if (!im.ok) return state.SkipWithError("sample images missing");
    // A range of 0 gives false (the calling thread) and any other value gives true.
    const CallEngines engines(state.range(0) != 0);
    cv::Mat map;
    for (auto _ : state) {
        im.erased.copyTo(map);
        FillHolesByColour(engines.Set(), map, im.bgr, map, cv::Size(51, 51), 16);
        benchmark::DoNotOptimize(map.data);
    }
    // Holes are the zero pixels left by the erase. For example, 30,000 zeros among 640 x 554 =
    // 354,560 pixels give 30,000.
    state.counters["holes"] = im.erased.total() - cv::countNonZero(im.erased);
}

void BM_Median7x7(benchmark::State& state) {
    const StageImages& im = Images();
    if (!im.ok) return state.SkipWithError("sample images missing");
    const CallEngines engines(state.range(0) != 0);
    // Allocated once. The median reads filled without changing it, so no copy is needed per
    // iteration.
    cv::Mat out(im.filled.size(), CV_8UC1);
    for (auto _ : state) {
        MedianFilter(engines.Set(), 16, im.filled.data, static_cast<int32_t>(im.filled.step[0]), out.data,
                     static_cast<int32_t>(out.step[0]), out.cols, out.rows, 7);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_DomainTransformStage(benchmark::State& state) {
    const StageImages& im = Images();
    if (!im.ok) return state.SkipWithError("sample images missing");
    const CallEngines engines(state.range(0) != 0);
    cv::Mat map;
    for (auto _ : state) {
        // DomainTransformFilter works in place, so every iteration starts from the median output.
        im.median.copyTo(map);
        DomainTransformFilter(engines.Set(), map, 16.0f, 8.0f, 1);
        benchmark::DoNotOptimize(map.data);
    }
}

// The disc sums of the colour fill (radius 25) around every pixel of six
// rows of the aloe colours and filled map, in bordered planes with a margin
// in front.
struct DiscScene {
    // One buffer: a 64-byte margin, then four planes of width * height bytes each, holding the
    // level plane, then the B, G and R planes.
    std::vector<uint8_t> block;
    std::vector<DiscRun> disc;
    std::vector<DiscCentre> centres;

    explicit DiscScene(const StageImages& im) {
        // At work size the planes are 690 x 604, so plane is 416,760 bytes and block is 64 + 4 *
        // 416,760 = 1,667,104 bytes.
        const int32_t r = 25, width = im.bgr.cols + 2 * r, height = im.bgr.rows + 2 * r;
        cv::Mat levels, colours;
        // Reflected borders of radius r keep the disc around every image pixel inside the planes.
        cv::copyMakeBorder(im.filled, levels, r, r, r, r, cv::BORDER_REFLECT_101);
        cv::copyMakeBorder(im.bgr, colours, r, r, r, r, cv::BORDER_REFLECT_101);
        const size_t plane = static_cast<size_t>(width) * height;
        block.resize(64 + 4 * plane);
        uint8_t* planes[4];
        for (int32_t k = 0; k < 4; ++k) planes[k] = block.data() + 64 + k * plane;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const size_t at = static_cast<size_t>(y) * width + x;
                planes[0][at] = levels.at<uint8_t>(y, x);
                // The channels of Vec3b come in BGR order, so planes 1 to 3 hold B, G and R.
                for (int32_t k = 0; k < 3; ++k) planes[k + 1][at] = colours.at<cv::Vec3b>(y, x)[k];
            }
        }
        // One run per disc row: dx grows from -r until the point is inside the circle, and the run
        // spans 2 * -dx + 1 pixels. For dy = 0 the run starts at dx = -25 and spans 51 pixels. For
        // dy = ±25 it starts at 0 and spans 1 pixel.
        for (int32_t dy = -r; dy <= r; ++dy) {
            int32_t dx = -r;
            while (dx * dx + dy * dy > r * r) ++dx;
            disc.push_back({static_cast<ptrdiff_t>(dy) * width + dx, 0, 2 * -dx + 1});
        }
        // Image rows 200 to 205 give 6 * 640 = 3,840 centres. The first, i = 200 * 640, lands at
        // row 225, column 25 of the bordered planes.
        for (int32_t i = 200 * im.bgr.cols; i < 206 * im.bgr.cols; ++i) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(i / im.bgr.cols + r) * width + i % im.bgr.cols + r;
            centres.push_back({{planes[0] + at, planes[1] + at, planes[2] + at, planes[3] + at},
                               {planes[1][at], planes[2][at], planes[3][at]},
                               15});
        }
    }
};

void BM_AlikeInDisc(benchmark::State& state) {
    const StageImages& im = Images();
    if (!im.ok) return state.SkipWithError("sample images missing");
    // Built once, outside the timed loop.
    const DiscScene scene(im);
    const bool wide = state.range(0) != 0;
#if defined(COLOUR_DISC_WIDE)
    if (wide && !HasWideColourDisc()) return state.SkipWithError("no AVX2 on this processor");
#else
    if (wide) return state.SkipWithError("no 32-lane form on this target");
#endif
    const int32_t runs = static_cast<int32_t>(scene.disc.size());
    // The wide blocks are built once from the runs, even when the 16-lane form runs.
    const std::vector<DiscBlock> blocks = WideDiscBlocks(scene.disc);
    for (auto _ : state) {
        uint32_t total = 0;
        for (const DiscCentre& c : scene.centres) {
#if defined(COLOUR_DISC_WIDE)
            const DiscTotals t = wide ? DiscSumsWide(c, blocks.data(), static_cast<int32_t>(blocks.size())).alike
                                      : AlikeInDisc(c, scene.disc.data(), runs);
#else
            const DiscTotals t = AlikeInDisc(c, scene.disc.data(), runs);
#endif
            // total only keeps the results live. Unsigned wrap-around is well defined.
            total += t.sum + t.count;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["discs"] = static_cast<double>(scene.centres.size());
}

BENCHMARK(BM_EraseSmallRegions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Median7x7)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DomainTransformStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Reported in microseconds, because one pass over 3,840 discs is far shorter than the stage
// benchmarks, which use milliseconds.
BENCHMARK(BM_AlikeInDisc)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
