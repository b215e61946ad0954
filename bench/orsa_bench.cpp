// The robust fundamental-matrix estimate of the self-rectification, 300
// trials narrowed on ~590 matches (half of them on a two-view scene with a
// pixel of noise, the rest anywhere), as the work-size pair gives: Orsa
// beside cv::findFundamentalMat's RANSAC with the same number of trials.
// BM_Orsa's argument is the engine's worker count (0: no engine); the call's
// engine has 4.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "mcv_parallel.h"
#include "orsa.h"

namespace {

// The plane's size in pixels; every kept match has both points inside it.
constexpr int32_t kWidth = 1080;
constexpr int32_t kHeight = 810;
constexpr int32_t kMatches = 590;
constexpr int32_t kTrials = 300;

// Holds the same matches twice: in pixels for OpenCV's RANSAC and centred and scaled for Orsa.
struct Fixture {
    std::vector<PointMatch> pixels, normalised;
    float logalpha0 = 0;

    Fixture() {
        // Both cameras share focal length 900 and principal point (540, 405), the image centre.
        const cv::Matx33d k(900, 0, kWidth / 2.0, 0, 900, kHeight / 2.0, 0, 0, 1);
        cv::Matx33d r;
        cv::Rodrigues(cv::Vec3d(0.004, -0.02, 0.01), r);
        const cv::Vec3d t(-0.3, 0.01, 0.01);
        // A fixed seed gives every run the same 590 matches.
        std::mt19937 rng(11);
        // Scene points fill a box 4 wide and 3 high, at depths 3 to 12 in front of the cameras.
        std::uniform_real_distribution<double> ux(-2.0, 2.0), uy(-1.5, 1.5), uz(3.0, 12.0), u(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 1.0);
        while (static_cast<int32_t>(pixels.size()) < kMatches) {
            const cv::Vec3d p(ux(rng), uy(rng), uz(rng));
            const cv::Vec3d a = k * p;
            const cv::Vec3d b = k * (r * p + t);
            // Each of the four coordinates gets Gaussian noise with a sigma of one pixel.
            PointMatch m = {float(a[0] / a[2] + noise(rng)), float(a[1] / a[2] + noise(rng)),
                            float(b[0] / b[2] + noise(rng)), float(b[1] / b[2] + noise(rng))};
            // With probability one half, the second point moves to a uniform spot in the image,
            // making an outlier while the first point stays.
            if (u(rng) < 0.5) m = {m.x1, m.y1, float(u(rng) * kWidth), float(u(rng) * kHeight)};
            // A match with any point outside the image is dropped, and the loop draws another in
            // its place.
            if (m.x1 >= 0 && m.x1 < kWidth && m.y1 >= 0 && m.y1 < kHeight && m.x2 >= 0 && m.x2 < kWidth &&
                m.y2 >= 0 && m.y2 < kHeight) {
                pixels.push_back(m);
            }
        }
        const float cx = 0.5f * kWidth, cy = 0.5f * kHeight;
        // The scale is 1/sqrt(1080*810), about 0.001069, so the corner (0, 0) maps to about
        // (-0.577, -0.433).
        const float s = static_cast<float>(1.0 / std::sqrt(double(kWidth) * kHeight));
        for (const PointMatch& m : pixels) {
            normalised.push_back({(m.x1 - cx) * s, (m.y1 - cy) * s, (m.x2 - cx) * s, (m.y2 - cy) * s});
        }
        // The ratio is (1080^2 + 810^2) / (1080*810) = 1822500 / 874800, about 2.083; half its
        // log10 is about 0.159, and the constant lifts logalpha0 to about 0.460.
        const float ratio = float(double(kWidth) * kWidth + double(kHeight) * kHeight) / float(double(kWidth) * kHeight);
        logalpha0 = float(0.5 * std::log10(double(ratio)) + 0.3010299956639812);
    }
};

const Fixture& TheFixture() {
    // The fixture is built once, on first use, so its cost stays outside every timed loop.
    static const Fixture fixture;
    return fixture;
}

void BM_Orsa(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const uint32_t workers = static_cast<uint32_t>(state.range(0));
    TaskEngine* engine = workers == 0 ? nullptr : mcvParallelInit(nullptr, workers);
    if (workers != 0 && engine == nullptr) {
        state.SkipWithError("no engine");
        return;
    }
    // These outputs are reused across iterations, so the counter reports the last run's inlier
    // count.
    std::vector<int32_t> inliers;
    float precision = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Orsa(f.normalised, kTrials, kOrsaNarrowing, false, f.logalpha0, inliers, &precision, engine));
    }
    state.counters["inliers"] = static_cast<double>(inliers.size());
    // The engine is released only when one was created.
    if (engine != nullptr) mcvParallelUninit(engine);
}

void BM_CvFindFundamentalRansac(benchmark::State& state) {
    const Fixture& f = TheFixture();
    std::vector<cv::Point2f> first, second;
    for (const PointMatch& m : f.pixels) {
        first.emplace_back(m.x1, m.y1);
        second.emplace_back(m.x2, m.y2);
    }
    cv::Mat mask;
    for (auto _ : state) {
        // OpenCV gets pixel coordinates, a one-pixel threshold, confidence 0.99 and kTrials as its
        // iteration bound.
        benchmark::DoNotOptimize(cv::findFundamentalMat(first, second, cv::FM_RANSAC, 1.0, 0.99, kTrials, mask));
    }
    // The mask holds the last iteration's inliers.
    state.counters["inliers"] = cv::countNonZero(mask);
}

}  // namespace

// Real time is reported because the engine's workers run on threads other than the timing one.
BENCHMARK(BM_Orsa)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvFindFundamentalRansac)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
