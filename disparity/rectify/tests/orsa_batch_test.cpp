// ORSA with trials evaluated ahead, in batches and on task engines, against
// the trial-by-trial loop: the same matrix, inliers and precision to the bit,
// or the same exception, whatever the batch size or the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "mcv_parallel.h"
#include "orsa.h"

namespace {

using FMatrix = ospNumerics::AMatrix<float>;

// Normalised matches: `inliers` of a rigid two-view scene with noise of
// `noise` (in units of about a thousandth of the image), then `outliers`
// anywhere, shuffled.
std::vector<PointMatch> Matches(int32_t inliers, int32_t outliers, float noise, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.6f, 0.6f), depth(2.0f, 9.0f);
    std::normal_distribution<float> jitter(0.0f, noise * 1e-3f);
    std::vector<PointMatch> m;
    for (int32_t i = 0; i < inliers; ++i) {
        const float z = depth(rng), x = u(rng) * z, y = u(rng) * z;
        // Second camera: turned by 0.02 about the vertical axis, moved sideways.
        const float x2 = x + 0.02f * z - 0.4f, z2 = z - 0.02f * x;
        m.push_back({x / z + jitter(rng), y / z + jitter(rng), x2 / z2 + jitter(rng), y / z2 + jitter(rng)});
    }
    for (int32_t i = 0; i < outliers; ++i) m.push_back({u(rng), u(rng), u(rng), u(rng)});
    std::shuffle(m.begin(), m.end(), rng);
    return m;
}

struct Outcome {
    std::vector<int32_t> inliers;
    float precision = -1;
    float f[9] = {};
    std::string thrown;  // the exception's type, empty when none
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.inliers == b.inliers && std::memcmp(&a.precision, &b.precision, sizeof a.precision) == 0 &&
           std::memcmp(a.f, b.f, sizeof a.f) == 0 && a.thrown == b.thrown;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << o.inliers.size() << " inliers, precision " << o.precision << ", f[0] " << o.f[0];
    if (!o.thrown.empty()) os << ", threw " << o.thrown;
    return os;
}

struct Case {
    const char* name;
    std::vector<PointMatch> matches;
    int32_t trials;
    int32_t mode;
    bool stop;
    float logalpha0;
};

// batch 0: the plain call.
Outcome RunOrsa(const Case& c, TaskEngine* engine, int32_t batch) {
    Outcome o;
    o.inliers = {-1};  // to show that it is left alone when nothing scores
    testing::internal::CaptureStderr();  // the complaint about a short list
    try {
        const FMatrix f = batch == 0 ? Orsa(c.matches, c.trials, c.mode, c.stop, c.logalpha0, o.inliers,
                                            &o.precision, engine)
                                     : OrsaInBatches(c.matches, c.trials, c.mode, c.stop, c.logalpha0, o.inliers,
                                                     &o.precision, engine, batch);
        std::copy(f.data, f.data + 9, o.f);
    } catch (const std::exception& e) {
        o.thrown = typeid(e).name();
    }
    testing::internal::GetCapturedStderr();
    return o;
}

std::vector<Case> Cases() {
    const float la = 0.4f;
    std::vector<Case> cases;
    // The best changes often early and now and then late, the pool narrowing each time.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        cases.push_back({"scene, 40% outliers", Matches(300, 200, 1.0f, seed), 300, kOrsaNarrowing, false, la});
    }
    // A meaningful candidate is rare: found late or never, the pool then
    // narrowed at the budget's end.
    for (uint32_t seed : {7u, 8u, 9u}) {
        cases.push_back({"scene, 85% outliers", Matches(30, 170, 2.0f, seed), 300, kOrsaNarrowing, false, la});
    }
    cases.push_back({"outliers only", Matches(0, 120, 0.0f, 10), 300, kOrsaNarrowing, false, la});
    cases.push_back({"outliers only, few trials", Matches(0, 40, 0.0f, 11), 23, kOrsaNarrowing, false, la});
    // Every record moves the limit without moving the pool.
    cases.push_back({"random", Matches(60, 60, 1.0f, 12), 300, kOrsaRandom, false, la});
    cases.push_back({"random, stop at the first meaningful", Matches(60, 60, 1.0f, 13), 300, kOrsaRandom, true, la});
    cases.push_back({"narrowing, stop", Matches(200, 100, 1.0f, 14), 300, kOrsaNarrowing, true, la});
    cases.push_back({"exhaustive", Matches(9, 3, 1.0f, 15), 0, kOrsaExhaustive, false, la});
    cases.push_back({"automatic, exhaustive", Matches(10, 1, 1.0f, 16), 400, kOrsaAuto, false, la});
    cases.push_back({"eight matches", Matches(8, 0, 1.0f, 17), 50, kOrsaRandom, false, la});
    cases.push_back({"seven matches", Matches(7, 0, 1.0f, 18), 50, kOrsaNarrowing, false, la});
    cases.push_back({"nothing scores", Matches(50, 10, 1.0f, 19), 60, kOrsaNarrowing, false,
                     std::numeric_limits<float>::infinity()});
    // Degenerate samples: repeated matches and matches on one line give
    // singular systems, infinite roots and residuals that are not numbers.
    {
        std::vector<PointMatch> m = Matches(40, 20, 1.0f, 20);
        for (size_t i = 0; i < m.size(); i += 2) m[i] = m[0];
        cases.push_back({"half of them one match", m, 300, kOrsaNarrowing, false, la});
        std::vector<PointMatch> line;
        for (int32_t i = 0; i < 60; ++i) {
            const float t = -0.5f + i / 60.0f;
            line.push_back({t, 0.5f * t, t + 0.01f, 0.5f * t});
        }
        cases.push_back({"on one line", line, 200, kOrsaNarrowing, false, la});
        m = Matches(100, 50, 1.0f, 21);
        m[5].x1 = std::numeric_limits<float>::quiet_NaN();
        m[77].y2 = std::numeric_limits<float>::infinity();
        cases.push_back({"a match that is not finite", m, 300, kOrsaNarrowing, false, la});
    }
    return cases;
}

TEST(OrsaBatches, SameResultAsTrialByTrialWithoutEngine) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Outcome serial = RunOrsa(c, nullptr, 0);
        EXPECT_EQ(RunOrsa(c, nullptr, 1), serial);
        for (int32_t batch : {2, 3, 7, 16, 64, 400}) {
            EXPECT_EQ(RunOrsa(c, nullptr, batch), serial) << "batch " << batch;
        }
    }
}

TEST(OrsaBatches, SameResultOnEnginesAsWithout) {
    const std::vector<Case> cases = Cases();
    std::vector<Outcome> serial;
    for (const Case& c : cases) serial.push_back(RunOrsa(c, nullptr, 0));
    for (uint32_t workers : {1u, 2u, 4u}) {
        TaskEngine* engine = mcvParallelInit(nullptr, workers);
        ASSERT_NE(engine, nullptr);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " workers");
            EXPECT_EQ(RunOrsa(c, engine, 0), serial[i]);
            for (int32_t batch : {3, 11, 40}) EXPECT_EQ(RunOrsa(c, engine, batch), serial[i]) << "batch " << batch;
        }
        mcvParallelUninit(engine);
    }
}

}  // namespace
