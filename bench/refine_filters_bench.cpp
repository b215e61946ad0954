// The refinement filters on a 1008 x 756 work image against their peers in
// OpenCV's extra modules, at the same thread count:
// - grid build plus one solve against cv::ximgproc::fastBilateralSolverFilter
//   (same spatial, luma and chroma steps, same tolerance and iteration bound);
// - at the disparity call's work size, a solve alone on a solver built once,
//   one conjugate-gradient product of its system, and the vector passes of
//   one iteration, as Eigen expressions and fused;
// - the domain-transform filter against cv::ximgproc::dtFilter (normalised
//   convolution, one iteration, same sigmas).
// Threads 1: our filters with no engine, OpenCV with one thread. Threads 4:
// an engine of 4 workers (as the disparity call's refinement engine), OpenCV
// with 4 threads. The solver's peer also runs at the same iteration count as
// ours (its tolerance 0 makes it run all 250 iterations), since the two systems
// converge at different rates.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "bilateral_solver.h"
#include "call_engines.h"
#include "cg_passes.h"
#include "domain_transform.h"
#include "mcv_parallel.h"
#include "refine_disparity.h"

namespace {

constexpr int kWidth = 1008;
constexpr int kHeight = 756;

// The reference view of a stereo pair with its ground-truth disparity, brought
// to the work size, and a disparity-like map with matcher noise.
struct WorkImages {
    cv::Mat bgr, luma, chroma, target, confidence, confidence8, map;
    bool ok = false;

    WorkImages(int width, int height) {
        const std::string dir = OSP_SAMPLE_DATA_DIR;
        const cv::Mat left = cv::imread(dir + "/aloeL.jpg", cv::IMREAD_COLOR);
        const cv::Mat truth = cv::imread(dir + "/aloeGT.png", cv::IMREAD_GRAYSCALE);
        if (left.empty() || truth.empty()) return;
        cv::resize(left, bgr, cv::Size(width, height), 0, 0, cv::INTER_AREA);
        cv::Mat ycrcb;
        cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
        std::vector<cv::Mat> planes;
        cv::split(ycrcb, planes);
        luma = planes[0];
        cv::Mat vu;
        cv::merge(std::vector<cv::Mat>{planes[1], planes[2]}, vu);  // V then U, as NV21 stores them
        cv::resize(vu, chroma, cv::Size(width / 2, height / 2), 0, 0, cv::INTER_AREA);
        cv::resize(truth, target, luma.size(), 0, 0, cv::INTER_NEAREST);
        cv::Mat noise(target.size(), CV_8UC1);
        cv::RNG rng(1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
        target = target + noise;
        map = target.clone();
        confidence.create(target.size(), CV_32SC1);
        rng.fill(confidence, cv::RNG::UNIFORM, 1, 101);
        confidence.convertTo(confidence8, CV_8U, 2.5);
        ok = true;
    }
};

const WorkImages& Images() {
    static const WorkImages images(kWidth, kHeight);
    return images;
}

// The disparity call's work size for the aloe pair.
const WorkImages& CallImages() {
    static const WorkImages images(640, 554);
    return images;
}

// Threads as the benchmark argument: null engine for 1, else that many workers.
struct Threads {
    explicit Threads(int n) : engine(n > 1 ? mcvParallelInit(nullptr, static_cast<uint32_t>(n)) : nullptr) {
        cv::setNumThreads(n);
    }
    ~Threads() {
        if (engine != nullptr) mcvParallelUninit(engine);
        cv::setNumThreads(-1);
    }
    TaskEngine* engine;
};

void BM_GridBuildAndSolve(benchmark::State& state) {
    const WorkImages& im = Images();
    if (!im.ok) return state.SkipWithError("sample images missing");
    Threads threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        BilateralSolver* solver = CreateBilateralSolver(threads.engine, im.luma, im.chroma, 24, 12, 6, 48.0f);
        cv::Mat out = im.target.clone();
        SolveBilateral(threads.engine, solver, im.confidence, out);
        benchmark::DoNotOptimize(out.data);
        state.counters["vertices"] = solver != nullptr ? solver->grid.vertexCount : 0;
        DestroyBilateralSolver(solver);
    }
}

// One solve on a solver built once at the disparity call's work size, with
// kept work memory (as the call solves), alone or with the call's engines.
void BM_SolveBilateral(benchmark::State& state) {
    const WorkImages& im = CallImages();
    if (!im.ok) return state.SkipWithError("sample images missing");
    const CallEngines engines(state.range(0) > 1);  // 8: the call's engines; 1: none
    BilateralSolver* solver = CreateBilateralSolver(nullptr, im.luma, im.chroma, 24, 12, 6, 48.0f);
    if (solver == nullptr) return state.SkipWithError("no solver");
    SolveWork work;
    cv::Mat out = im.target.clone();
    for (auto _ : state) {
        im.target.copyTo(out);
        SolveBilateral(engines.Set(), solver, im.confidence, out, &work);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["vertices"] = solver->grid.vertexCount;
    DestroyBilateralSolver(solver);
}

// One conjugate-gradient product of that solve's matrix.
void BM_GroupedProduct(benchmark::State& state) {
    const WorkImages& im = CallImages();
    if (!im.ok) return state.SkipWithError("sample images missing");
    BilateralSolver* solver = CreateBilateralSolver(nullptr, im.luma, im.chroma, 24, 12, 6, 48.0f);
    if (solver == nullptr) return state.SkipWithError("no solver");
    const RowGroups& groups = solver->groups;
    std::vector<float> values(groups.source.size());
    for (size_t e = 0; e < values.size(); ++e) values[e] = solver->smoothness.valuePtr()[groups.source[e]];
    const Eigen::VectorXf x = Eigen::VectorXf::Random(groups.size);
    Eigen::VectorXf y = Eigen::VectorXf::Zero(groups.size);
    for (auto _ : state) {
        GroupedProduct(groups, values.data(), x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["entries"] = static_cast<double>(values.size());
    DestroyBilateralSolver(solver);
}

// The vector passes of one conjugate-gradient iteration after its product,
// at the call's vertex count: argument 0 the Eigen expressions, 1 with the
// fused pass (the same bits). The factors keep the vectors' magnitudes steady.
void BM_ConjugateGradientPasses(benchmark::State& state) {
    const Eigen::Index n = 63922;
    const Eigen::VectorXf product = Eigen::VectorXf::Random(n), inverse = Eigen::VectorXf::Random(n);
    Eigen::VectorXf residual = Eigen::VectorXf::Random(n), x = Eigen::VectorXf::Random(n);
    Eigen::VectorXf p = Eigen::VectorXf::Random(n);
    const float alpha = 1e-3f, beta = 0.5f;
    const bool fused = state.range(0) != 0;
    float sums = 0.0f;
    for (auto _ : state) {
        float dot = p.dot(product);
        if (fused) {
            float pre = 0.0f;
            sums += UpdateResidual(alpha, p, product, inverse, x, residual, &pre) + pre;
        } else {
            x += alpha * p;
            residual -= alpha * product;
            sums += residual.squaredNorm() + residual.dot(inverse.cwiseProduct(residual));
        }
        p = inverse.cwiseProduct(residual) + beta * p;
        benchmark::DoNotOptimize(sums += dot);
    }
}

// Argument 1: the tolerance, 1e-5 as ours, or 0 to run all 250 iterations.
void BM_CvFastBilateralSolver(benchmark::State& state) {
    const WorkImages& im = Images();
    if (!im.ok) return state.SkipWithError("sample images missing");
    Threads threads(static_cast<int>(state.range(0)));
    const double tolerance = state.range(1) != 0 ? 1e-5 : 0.0;
    for (auto _ : state) {
        cv::Mat out;
        cv::ximgproc::fastBilateralSolverFilter(im.bgr, im.target, im.confidence8, out, 24, 12, 6, 128.0, 250,
                                                tolerance);
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_DomainTransform(benchmark::State& state) {
    const WorkImages& im = Images();
    if (!im.ok) return state.SkipWithError("sample images missing");
    Threads threads(static_cast<int>(state.range(0)));
    cv::Mat map = im.map.clone();
    for (auto _ : state) {
        im.map.copyTo(map);
        DomainTransformFilter(threads.engine, map, 16.0f, 8.0f, 1);
        benchmark::DoNotOptimize(map.data);
    }
}

void BM_CvDtFilter(benchmark::State& state) {
    const WorkImages& im = Images();
    if (!im.ok) return state.SkipWithError("sample images missing");
    Threads threads(static_cast<int>(state.range(0)));
    cv::Mat map = im.map.clone();
    cv::Mat out;
    for (auto _ : state) {
        im.map.copyTo(map);
        cv::ximgproc::dtFilter(map, map, out, 16.0, 8.0, cv::ximgproc::DTF_NC, 1);
        benchmark::DoNotOptimize(out.data);
    }
}

// The refinement after the solve (streaks, small regions, colour fill, rows
// fill, 7 x 7 median, smoothing) at the call's work size, on engines of 4, 2
// and 2 workers as the handle's, or on the calling thread (argument 0). The
// map is the noisy ground truth with its noise taken down by a median, and
// holes where the confidence is lowest, about 5 %.
void BM_RefineAfterSolve(benchmark::State& state) {
    const WorkImages& im = CallImages();
    if (!im.ok) return state.SkipWithError("sample images missing");
    TaskEngine* engines[3] = {};
    const bool banded = state.range(0) != 0;
    const uint32_t workers[3] = {4, 2, 2};
    for (int i = 0; i < 3 && banded; ++i) engines[i] = mcvParallelInit(nullptr, workers[i]);
    cv::Mat start;
    cv::medianBlur(im.map, start, 5);
    start.setTo(0, im.confidence8 < 13);
    cv::Mat map;
    int32_t result = 0;
    for (auto _ : state) {
        start.copyTo(map);
        result |= RefineDisparity(BandEngines(engines, 3), nullptr, im.luma, &im.bgr, im.confidence, map);
        benchmark::DoNotOptimize(map.data);
    }
    if (result != 0) state.SkipWithError("RefineDisparity failed");
    for (TaskEngine* engine : engines) {
        if (engine != nullptr) mcvParallelUninit(engine);
    }
}

BENCHMARK(BM_GridBuildAndSolve)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolveBilateral)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupedProduct)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ConjugateGradientPasses)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CvFastBilateralSolver)
    ->ArgsProduct({{1, 4}, {1, 0}})
    ->ArgNames({"threads", "tol"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DomainTransform)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvDtFilter)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefineAfterSolve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
