#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <random>

#include "min_lm.h"
#include "numerics_test_util.h"

using namespace ospNumerics;
using numerics_test::MakeVector;
using numerics_test::RandomMatrix;

namespace {

// values = X P, with optional defects: a NaN cost beyond a threshold of
// parameter 0, a NaN Jacobian column, values that ignore the parameters.
class LinearModel : public MinLM {
public:
    explicit LinearModel(Matrix design) : x(std::move(design)) {}

    void evaluate(const Vector& p, Vector& values) override {
        ++evaluations;
        const Vector v = x * p;
        const bool poisoned = nanAbove0 && p[0] > nanThreshold;
        for (int32_t i = 0; i < v.rows; ++i) {
            values[i] = poisoned ? std::nan("") : constantValues ? 1.0 : v[i];
        }
    }
    void jacobian(const Vector&, Matrix& j) override {
        j = x;
        if (nanColumn >= 0) {
            for (int32_t i = 0; i < j.rows; ++i) {
                j(i, nanColumn) = std::nan("");
            }
        }
    }

    Matrix x;
    bool nanAbove0 = false;
    double nanThreshold = 0.0;
    int32_t nanColumn = -1;
    bool constantValues = false;
    int evaluations = 0;
};

// Targets X truth plus a little noise, so the least-squares solution is not
// the truth itself.
Vector Targets(const Matrix& x, const Vector& truth, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    Vector y = x * truth;
    for (int32_t i = 0; i < y.rows; ++i) {
        y[i] += noise(rng);
    }
    return y;
}

cv::Mat LeastSquares(const Matrix& x, const Vector& y) {
    cv::Mat a(x.rows, x.cols, CV_64F, x.data);
    cv::Mat b(y.rows, 1, CV_64F, y.data);
    cv::Mat sol;
    cv::solve(a, b, sol, cv::DECOMP_SVD);
    return sol;
}

TEST(MinLM, LinearModelReachesTheLeastSquaresSolution) {
    // Unbounded loop with three parameters, and the bounded loop with six
    // whose solution lies inside the bounds.
    const struct {
        int32_t p;
        bool bounded;
        Vector start;
        Vector truth;
    } cases[] = {
        {3, false, MakeVector({0, 0, 0}), MakeVector({1.5, -2.0, 0.25})},
        {6, true, MakeVector({0, 0, 0, 0, 0, 1.0}),
         MakeVector({0.05, -0.1, 0.15, 0.0, -0.02, 1.04})},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        LinearModel model(RandomMatrix(30, c.p, seed++));
        const Vector y = Targets(model.x, c.truth, seed++);
        Vector p = c.start;
        const double rms = c.bounded ? model.fit(p, y, 0.0, 100) : model.fitPlain(p, y, 0.0, 100);
        const cv::Mat ref = LeastSquares(model.x, y);
        for (int32_t k = 0; k < c.p; ++k) {
            EXPECT_NEAR(p[k], ref.at<double>(k), 1e-5) << k;
        }
        // The returned value is the residual of the parameters left in p.
        Vector values(30);
        model.evaluate(p, values);
        double s = 0.0;
        for (int32_t i = 0; i < 30; ++i) {
            s += (y[i] - values[i]) * (y[i] - values[i]);
        }
        EXPECT_DOUBLE_EQ(rms, std::sqrt(s / 30.0));
        EXPECT_GT(model.iterations, 0);
    }
}

TEST(MinLM, MakesNoPassWhenGoalMetOrNoPassAllowed) {
    LinearModel model(RandomMatrix(10, 6, 11));
    const Vector start = MakeVector({0.01, 0.02, 0, 0, 0, 1.0});
    const Vector y = model.x * MakeVector({0.1, 0.1, 0.1, 0.1, 0.1, 1.0});
    Vector values(10);
    model.evaluate(start, values);
    double s = 0.0;
    for (int32_t i = 0; i < 10; ++i) {
        s += (y[i] - values[i]) * (y[i] - values[i]);
    }
    const double startRms = std::sqrt(s / 10.0);

    const struct {
        double goal;
        int32_t maxIterations;
    } cases[] = {{startRms, 300}, {startRms * 2.0, 300}, {0.0, 0}, {0.0, -5}};
    for (const auto& c : cases) {
        Vector p = start;
        model.iterations = 77;
        EXPECT_DOUBLE_EQ(model.fit(p, y, c.goal, c.maxIterations), startRms);
        EXPECT_EQ(model.iterations, 0);
        for (int32_t k = 0; k < 6; ++k) {
            EXPECT_EQ(p[k], start[k]);
        }
    }
}

TEST(MinLM, EqualCostEndsTheLoopWithoutTakingTheCandidate) {
    LinearModel model(RandomMatrix(8, 6, 12));
    model.constantValues = true;
    const Vector y = MakeVector({2, 2, 2, 2, 2, 2, 2, 2});
    Vector p = MakeVector({0, 0, 0, 0, 0, 1.0});
    EXPECT_DOUBLE_EQ(model.fitPlain(p, y, 0.0, 300), 1.0);
    EXPECT_EQ(model.iterations, 0);
    EXPECT_EQ(model.evaluations, 2);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[5], 1.0);
}

TEST(MinLM, BoundsHoldOnlyForParametersTheModelHas) {
    // The unconstrained optimum of parameter `index` lies outside its bound;
    // the fit must stop at the bound while fitPlain reaches the optimum.
    const struct {
        int32_t p;
        int32_t index;
        double start;
        double optimum;
        double maxChange;  // from the start (angles: from 0)
    } cases[] = {
        {6, 0, 0.0, 0.5, 0.2},  {6, 4, 0.0, -0.4, 0.2}, {6, 5, 1.0, 1.5, 0.1},
        {7, 6, 2.0, 3.0, 0.2},  {8, 7, 1.0, 1.5, 0.1},  {9, 8, 1.0, 0.5, 0.1},
    };
    uint32_t seed = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "p " << c.p << " index " << c.index);
        LinearModel model(RandomMatrix(40, c.p, seed++));
        Vector start(c.p);
        for (int32_t k = 5; k < c.p; ++k) {
            start[k] = 1.0;
        }
        start[c.index] = c.start;
        Vector truth = start;
        truth[c.index] = c.optimum;
        const Vector y = model.x * truth;

        Vector p = start;
        const double rms = model.fit(p, y, 1e-6, 300);
        EXPECT_LE(std::abs(p[c.index] - c.start), c.maxChange + 1e-12);
        EXPECT_GT(std::abs(p[c.index] - c.start), 0.5 * c.maxChange);  // it did move
        EXPECT_GT(rms, 1e-3);

        Vector free = start;
        EXPECT_LT(model.fitPlain(free, y, 1e-9, 300), 1e-6);
        EXPECT_NEAR(free[c.index], c.optimum, 1e-6);
    }
}

TEST(MinLM, StepBoundOnATenthParameter) {
    LinearModel model(RandomMatrix(40, 10, 30));
    Vector start(10);
    for (int32_t k = 5; k < 10; ++k) {
        start[k] = 1.0;
    }
    Vector truth = start;
    truth[9] = 1.5;
    const Vector y = model.x * truth;
    Vector p = start;
    model.fit(p, y, 1e-9, 40);
    // Each accepted step moves it by at most 0.01.
    EXPECT_LE(std::abs(p[9] - 1.0), 0.01 * model.iterations + 1e-12);
    EXPECT_GT(std::abs(p[9] - 1.0), 0.0);
    Vector free = start;
    model.fitPlain(free, y, 1e-9, 40);
    EXPECT_NEAR(free[9], 1.5, 1e-6);
}

TEST(MinLM, FocalExponentStartingAtZeroIsFrozenAndTheRestFitted) {
    // Parameter 5 (and 6 for a nine-parameter model) starts at exactly 0: its
    // allowed change is 0, so it stays put and the others still converge to
    // the least-squares solution. A step in it would be refused, so a loop
    // that kept it in the solve would refuse every candidate.
    for (int32_t p : {6, 9}) {
        SCOPED_TRACE(p);
        LinearModel model(RandomMatrix(40, p, 40 + static_cast<uint32_t>(p)));
        Vector start(p);
        Vector truth(p);
        for (int32_t k = 0; k < 5; ++k) {
            truth[k] = 0.02 * (k + 1);
        }
        std::vector<int32_t> freeColumns = {0, 1, 2, 3, 4};
        if (p == 9) {
            start[7] = start[8] = truth[7] = truth[8] = 1.0;
            freeColumns.push_back(7);
            freeColumns.push_back(8);
        }
        const Vector y = Targets(model.x, truth, 99);

        Vector fitted = start;
        model.fit(fitted, y, 0.0, 300);
        EXPECT_EQ(fitted[5], 0.0);
        if (p == 9) {
            EXPECT_EQ(fitted[6], 0.0);
        }
        EXPECT_GT(model.iterations, 0);
        const int32_t nFree = static_cast<int32_t>(freeColumns.size());
        Matrix design(y.rows, nFree);
        for (int32_t i = 0; i < y.rows; ++i) {
            for (int32_t k = 0; k < nFree; ++k) {
                design(i, k) = model.x(i, freeColumns[static_cast<size_t>(k)]);
            }
        }
        const cv::Mat ref = LeastSquares(design, y);
        for (int32_t k = 0; k < nFree; ++k) {
            EXPECT_NEAR(fitted[freeColumns[static_cast<size_t>(k)]], ref.at<double>(k), 1e-5) << k;
        }
    }
}

TEST(MinLM, ZeroJacobianColumnKeepsItsParameter) {
    Matrix x = RandomMatrix(20, 6, 50);
    for (int32_t i = 0; i < 20; ++i) {
        x(i, 2) = 0.0;
    }
    LinearModel model(x);
    const Vector y = Targets(x, MakeVector({0.1, -0.1, 0.0, 0.05, 0.02, 1.02}), 51);
    Vector p = MakeVector({0, 0, 0.123, 0, 0, 1.0});
    model.fit(p, y, 0.0, 300);
    EXPECT_EQ(p[2], 0.123);
    ASSERT_EQ(model.droppedIndices.size(), 1u);
    EXPECT_EQ(model.droppedIndices[0], 2);
    EXPECT_NEAR(p[0], 0.1, 0.02);
}

TEST(MinLM, NonFiniteCostsAndSingularSystemsAreRejected) {
    // The optimum of parameter 0 is 0.1 but the model yields NaN beyond 0.05:
    // such candidates are refused and the fit ends finite, at most at 0.05.
    {
        LinearModel model(RandomMatrix(20, 6, 60));
        model.nanAbove0 = true;
        model.nanThreshold = 0.05;
        const Vector y = model.x * MakeVector({0.1, 0, 0, 0, 0, 1.0});
        Vector p = MakeVector({0, 0, 0, 0, 0, 1.0});
        const double rms = model.fit(p, y, 1e-9, 60);
        EXPECT_TRUE(std::isfinite(rms));
        EXPECT_LE(p[0], 0.05);
        EXPECT_GT(p[0], 0.0);
        for (int32_t k = 0; k < 6; ++k) {
            EXPECT_TRUE(std::isfinite(p[k])) << k;
        }
    }
    // A NaN Jacobian column makes every damped system singular: no candidate
    // is taken, every pass counts.
    {
        LinearModel model(RandomMatrix(20, 6, 61));
        model.nanColumn = 1;
        const Vector y = model.x * MakeVector({0.1, 0.1, 0, 0, 0, 1.0});
        Vector p = MakeVector({0, 0, 0, 0, 0, 1.0});
        const double rms = model.fitPlain(p, y, 1e-9, 25);
        EXPECT_EQ(model.iterations, 25);
        EXPECT_EQ(model.evaluations, 1);  // no candidate was ever evaluated
        EXPECT_TRUE(std::isfinite(rms));
        EXPECT_EQ(p[0], 0.0);
        EXPECT_EQ(p[1], 0.0);
    }
}

TEST(MinLM, DropAndExpand) {
    LinearModel model(Matrix(1, 1));
    Matrix a(4);
    a(0, 0) = 2.0;
    a(1, 1) = 1e-12;  // negligible against 2
    a(2, 2) = 3.0;
    a(3, 3) = 1.0;
    a(0, 2) = a(2, 0) = 0.5;
    a(3, 0) = 0.25;
    Vector g = MakeVector({1, 2, 3, 4});
    model.dropWeakParameters(a, g, 1u << 3);
    ASSERT_EQ(model.droppedIndices, (std::vector<int32_t>{1, 3}));
    ASSERT_EQ(a.rows, 2);
    EXPECT_EQ(a(0, 0), 2.0);
    EXPECT_EQ(a(0, 1), 0.5);
    EXPECT_EQ(a(1, 1), 3.0);
    EXPECT_EQ(g[0], 1.0);
    EXPECT_EQ(g[1], 3.0);
    const Vector full = model.expandStep(MakeVector({7, 8}), 4);
    EXPECT_EQ(full[0], 7.0);
    EXPECT_EQ(full[1], 0.0);
    EXPECT_EQ(full[2], 8.0);
    EXPECT_EQ(full[3], 0.0);

    // All zero: everything is dropped and the step is empty.
    Matrix z(3, 3);
    Vector gz(3);
    model.dropWeakParameters(z, gz);
    EXPECT_EQ(model.droppedIndices.size(), 3u);
    EXPECT_EQ(z.rows, 0);
    EXPECT_EQ(gz.rows, 0);
}

}  // namespace
