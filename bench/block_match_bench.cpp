// The block-matching stage of the disparity pipeline on the aloe pair of
// Debian's opencv-doc samples at the library's work size (640 x 554), on
// engines shaped as the handle's matching engines (4 and 2 workers) with the
// calling thread: the whole stage (matcher, levels, clean-up), and the
// matcher alone over a range of stripe counts.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "aloe_pair.h"
#include "block_match.h"
#include "mcv_parallel.h"
#include "stereo_bm.h"

namespace {

const GreyPair& BenchPair() {
    static const GreyPair pair = AloeGreyPair(cv::Size(640, 554));
    return pair;
}

// The matching engines of a handle, made once per benchmark.
struct Engines {
    TaskEngine* four = mcvParallelInit(nullptr, 4);
    TaskEngine* two = mcvParallelInit(nullptr, 2);
    TaskEngine* both[2] = {four, two};
    ~Engines() {
        mcvParallelUninit(two);
        mcvParallelUninit(four);
    }
    BandEngines Set() const { return BandEngines(both, 2); }
};

// Bounds that give the pipeline's usual range: shift 15, 96 disparities.
constexpr int32_t kLower = 15;
constexpr int32_t kUpper = 60;

void BM_BlockMatch(benchmark::State& state) {
    const GreyPair& p = BenchPair();
    const Engines engines;
    MatchWork work;
    cv::Mat levels, confidence;
    int32_t border = 0;
    for (auto _ : state) {
        BlockMatch(engines.Set(), p.left, p.right, levels, confidence, kLower, kUpper, &border, work);
    }
    state.SetItemsProcessed(state.iterations() * p.left.total());
}
BENCHMARK(BM_BlockMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The matcher with the pipeline's settings. Argument: stripes.
void BM_MatcherStripes(benchmark::State& state) {
    const GreyPair& p = BenchPair();
    const Engines engines;
    const MatchRange range = MatchRangeFor(kLower, kUpper);
    auto bm = ospcv::StereoBM::create(engines.Set(), 16, 9);
    bm->setStripeCount(static_cast<int>(state.range(0)));
    bm->setPreFilterCap(31);
    bm->setBlockSize(kMatchBlockSize);
    bm->setNumDisparities(range.numDisparities);
    bm->setUniquenessRatio(25);
    bm->setSpeckleWindowSize(64);
    bm->setSpeckleRange(32);
    bm->setDisp12MaxDiff(1);
    cv::Mat disp, confidence;
    for (auto _ : state) bm->compute(p.left, p.right, disp, confidence);
    state.SetItemsProcessed(state.iterations() * p.left.total());
}
BENCHMARK(BM_MatcherStripes)->DenseRange(10, 20, 2)->Arg(21)->ArgName("stripes")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
