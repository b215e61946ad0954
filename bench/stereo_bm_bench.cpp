// The library's block matcher against cv::StereoBM on a 1008 x 756 rectified
// pair, with the disparity pipeline's settings, at the same thread counts (the
// task engine's workers against OpenCV's pool size).
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "aloe_pair.h"
#include "mcv_parallel.h"
#include "stereo_bm.h"
#include "stereo_confidence.h"

namespace {

const GreyPair& BenchPair() {
    static const GreyPair pair = AloeGreyPair(cv::Size(1008, 756));
    return pair;
}

template <class Matcher>
void Configure(Matcher& m, int numDisparities) {
    m.setPreFilterCap(31);
    m.setBlockSize(15);
    m.setMinDisparity(0);
    m.setNumDisparities(numDisparities);
    m.setTextureThreshold(10);
    m.setUniquenessRatio(25);
    m.setSpeckleWindowSize(64);
    m.setSpeckleRange(32);
    m.setDisp12MaxDiff(1);
}

// Arguments: threads, number of disparities.
void BM_OspStereoBM(benchmark::State& state) {
    const GreyPair& p = BenchPair();
    TaskEngine* engine = mcvParallelInit(nullptr, static_cast<uint32_t>(state.range(0)));
    auto bm = ospcv::StereoBM::create(engine, 16, 9);
    Configure(*bm, static_cast<int>(state.range(1)));
    cv::Mat disp, confidence;
    for (auto _ : state) bm->compute(p.left, p.right, disp, confidence);
    state.SetItemsProcessed(state.iterations() * p.left.total());
    mcvParallelUninit(engine);
}

void BM_CvStereoBM(benchmark::State& state) {
    const GreyPair& p = BenchPair();
    const int threads = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    auto bm = cv::StereoBM::create(16, 9);
    Configure(*bm, static_cast<int>(state.range(1)));
    cv::Mat disp;
    for (auto _ : state) bm->compute(p.left, p.right, disp);
    state.SetItemsProcessed(state.iterations() * p.left.total());
    cv::setNumThreads(threads);
}

// The speckle filter alone on the matcher's raw disparities (its own filter
// off), with the pipeline's settings. Argument: 0 on the calling thread, 1 on
// one engine of 4 workers, 2 on that and one of 2 together. Each iteration
// starts from a copy of the raw maps.
void BM_SpeckleFilter(benchmark::State& state) {
    const GreyPair& p = BenchPair();
    auto bm = ospcv::StereoBM::create(nullptr, 16, 9);
    Configure(*bm, 64);
    bm->setSpeckleWindowSize(0);
    cv::Mat raw, rawConfidence;
    bm->compute(p.left, p.right, raw, rawConfidence);
    TaskEngine* four = mcvParallelInit(nullptr, 4);
    TaskEngine* two = mcvParallelInit(nullptr, 2);
    TaskEngine* const both[2] = {four, two};
    const BandEngines engines = state.range(0) == 0 ? BandEngines() : BandEngines(both, static_cast<int32_t>(state.range(0)));
    cv::Mat disp, confidence, buffer;
    for (auto _ : state) {
        raw.copyTo(disp);
        rawConfidence.copyTo(confidence);
        ospcv::FilterSpecklesWithConfidence(engines, disp, confidence, -16, 64, 32, buffer);
    }
    state.SetItemsProcessed(state.iterations() * p.left.total());
    mcvParallelUninit(two);
    mcvParallelUninit(four);
}
BENCHMARK(BM_SpeckleFilter)->Arg(0)->Arg(1)->Arg(2)->ArgName("engines")->Unit(benchmark::kMillisecond)->UseRealTime();

void Grid(benchmark::internal::Benchmark* b) {
    for (int disparities : {64, 128}) {
        for (int threads : {1, 2, 4}) b->Args({threads, disparities});
    }
    b->ArgNames({"threads", "disparities"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_OspStereoBM)->Apply(Grid);
BENCHMARK(BM_CvStereoBM)->Apply(Grid);

}  // namespace

BENCHMARK_MAIN();
