#include "bilateral_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <Eigen/SparseCholesky>

#include "cg_passes.h"
#include "filter_test_images.h"
#include "mcv_parallel.h"
#include "osim_types.h"
#include "product_team.h"

namespace {

struct SolverDeleter {
    void operator()(BilateralSolver* s) const { DestroyBilateralSolver(s); }
};
using SolverPtr = std::unique_ptr<BilateralSolver, SolverDeleter>;

// A disparity-like target: two depth planes split along the scene's edges,
// with speckle.
cv::Mat Target(const cv::Mat& luma, uint64_t seed) {
    cv::Mat t(luma.size(), CV_8UC1);
    cv::RNG rng(seed);
    for (int32_t r = 0; r < t.rows; ++r) {
        for (int32_t c = 0; c < t.cols; ++c) {
            const int32_t base = luma.at<uint8_t>(r, c) > 200 ? 180 : 60;
            t.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(base + rng.uniform(-30, 31));
        }
    }
    return t;
}

cv::Mat Confidence(cv::Size size, uint64_t seed) {
    cv::Mat c(size, CV_32SC1);
    cv::RNG rng(seed);
    rng.fill(c, cv::RNG::UNIFORM, 1, 101);
    return c;
}

// The system solved directly in double precision: (diag(wsum) + lambda 16384 S) y = b.
Eigen::VectorXd DirectSolve(const BilateralSolver& solver, const cv::Mat& confidence, const cv::Mat& target) {
    const BilateralGrid& g = solver.grid;
    Eigen::VectorXd wsum = Eigen::VectorXd::Zero(g.vertexCount);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(g.vertexCount);
    for (int32_t p = 0; p < g.pixelCount; ++p) {
        const int32_t w = confidence.at<int32_t>(p / target.cols, p % target.cols);
        wsum[g.splatIndex[p]] += w;
        b[g.splatIndex[p]] += static_cast<double>(w) * target.at<uint8_t>(p / target.cols, p % target.cols);
    }
    const Eigen::SparseMatrix<double> dm = solver.dm.cast<double>();
    const Eigen::SparseMatrix<double> dn = solver.dn.cast<double>();
    const Eigen::SparseMatrix<double> blur = g.blur.cast<double>();
    const Eigen::SparseMatrix<double> s = dm - dn * (10.0 * dn + blur * dn);
    Eigen::SparseMatrix<double> a = static_cast<double>(solver.lambda) * 16384.0 * s;
    for (int32_t i = 0; i < g.vertexCount; ++i) a.coeffRef(i, i) += wsum[i];
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(a);
    EXPECT_EQ(ldlt.info(), Eigen::Success);
    return ldlt.solve(b);
}

class SolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = mcvParallelInit(nullptr, 4);
        luma_ = SceneLuma(192, 256);
        chroma_ = SceneChroma(96, 128);
        solver_.reset(CreateBilateralSolver(engine_, luma_, chroma_, 24, 12, 6, 48.0f));
        ASSERT_NE(solver_, nullptr);
    }
    void TearDown() override { mcvParallelUninit(engine_); }

    TaskEngine* engine_ = nullptr;
    cv::Mat luma_, chroma_;
    SolverPtr solver_;
};

// The smoothness matrix is Dm - Dn (10 Dn + B Dn), exactly as Eigen's sparse
// expression computes it, and the normalisation left Dm the raw pixel counts.
TEST_F(SolverTest, SmoothnessIsTheNormalisedBlur) {
    const BilateralSolver& s = *solver_;
    const Eigen::SparseMatrix<float> expected = s.dm - s.dn * (10.0f * s.dn + s.grid.blur * s.dn);
    ASSERT_EQ(s.smoothness.nonZeros(), expected.nonZeros());
    EXPECT_EQ((s.smoothness - expected).norm(), 0.0f);
    EXPECT_EQ(s.dm.sum(), static_cast<float>(luma_.total()));
    // Ten rounds bring Dn (10 I + B) Dn 1 close to the pixel counts.
    const Eigen::VectorXf n = s.dn.diagonal();
    const Eigen::VectorXf m = s.dm.diagonal();
    const Eigen::VectorXf rowSums = n.cwiseProduct(10.0f * n + s.grid.blur * n);
    EXPECT_LT((rowSums - m).norm() / m.norm(), 0.05f);
    // The factors are the bits of the ten rounds written out with GridBlur.
    Eigen::VectorXf rounds = Eigen::VectorXf::Ones(n.size()), blurred;
    for (int32_t it = 0; it < 10; ++it) {
        GridBlur(s.grid, rounds, &blurred);
        for (Eigen::Index i = 0; i < n.size(); ++i) rounds[i] = std::sqrt(m[i] * rounds[i] / blurred[i]);
    }
    EXPECT_EQ(std::memcmp(rounds.data(), n.data(), sizeof(float) * static_cast<size_t>(n.size())), 0);
}

// The conjugate-gradient solution against a direct factorisation of the same
// system, for the system's lambda and a weaker one. Vertices without any
// confidence start from 0 and stay finite (with the system's lambda that
// system is not solved within the 250 iterations).
TEST_F(SolverTest, AgreesWithDirectSolve) {
    const cv::Mat target = Target(luma_, 3);
    const cv::Mat full = Confidence(target.size(), 4);
    cv::Mat partial = full.clone();
    partial(cv::Rect(0, 0, 96, 144)).setTo(0);
    struct Row {
        float lambda;
        const cv::Mat* confidence;
        double tolerance;
    };
    const Row rows[] = {{48.0f, &full, 1e-4}, {0.01f, &full, 1e-4}, {0.01f, &partial, 2e-4}, {48.0f, &partial, 0.1}};
    for (const Row& r : rows) {
        solver_->lambda = r.lambda;
        std::vector<Eigen::VectorXf> solved;
        ASSERT_EQ(SolveBilateralVertices(solver_.get(), engine_, target, *r.confidence, &solved), OSP_OK);
        ASSERT_EQ(solved.size(), 1u);
        ASSERT_TRUE(solved[0].allFinite());
        const Eigen::VectorXd direct = DirectSolve(*solver_, *r.confidence, target);
        const double error = (solved[0].cast<double>() - direct).norm() / direct.norm();
        EXPECT_LT(error, r.tolerance) << "lambda " << r.lambda;
    }
}

TEST_F(SolverTest, SameResultWithAndWithoutEngine) {
    const cv::Mat confidence = Confidence(luma_.size(), 7);
    cv::Mat threaded = Target(luma_, 8);
    cv::Mat inline_ = threaded.clone();
    const cv::Mat before = threaded.clone();
    ASSERT_EQ(SolveBilateral(engine_, solver_.get(), confidence, threaded), OSP_OK);
    ASSERT_EQ(SolveBilateral(nullptr, solver_.get(), confidence, inline_), OSP_OK);
    EXPECT_EQ(cv::norm(threaded, inline_, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(threaded, before, cv::NORM_L1), 0.0);
    // The smoothed map lost the speckle: the two depth planes stand out.
    EXPECT_LT(cv::norm(threaded, before, cv::NORM_L1) / static_cast<double>(threaded.total()), 40.0);
}

// Products shared with helpers on one, two or three engines give the vertex
// values of the solve on the calling thread alone, bit for bit, at two grid
// sizes.
TEST_F(SolverTest, TeamSolveHasTheBitsOfTheSolveAlone) {
    TaskEngine* all[3] = {engine_, mcvParallelInit(nullptr, 2), mcvParallelInit(nullptr, 2)};
    const cv::Mat otherLuma = SceneLuma(130, 97);
    const SolverPtr other(CreateBilateralSolver(engine_, otherLuma, SceneChroma(65, 49), 24, 12, 6, 48.0f));
    ASSERT_NE(other, nullptr);
    for (int32_t s = 0; s < 2; ++s) {
        const BilateralSolver* solver = s == 0 ? solver_.get() : other.get();
        const cv::Mat& luma = s == 0 ? luma_ : otherLuma;
        const cv::Mat confidence = Confidence(luma.size(), 50 + s);
        const cv::Mat target = Target(luma, 60 + s);
        std::vector<Eigen::VectorXf> alone, team;
        ASSERT_EQ(SolveBilateralVertices(solver, nullptr, target, confidence, &alone), OSP_OK);
        for (int32_t count = 1; count <= 3; ++count) {
            ASSERT_EQ(SolveBilateralVertices(solver, BandEngines(all, count), target, confidence, &team), OSP_OK);
            ASSERT_EQ(team[0].size(), alone[0].size());
            EXPECT_EQ(std::memcmp(team[0].data(), alone[0].data(), sizeof(float) * alone[0].size()), 0)
                << "solver " << s << ", engines " << count;
        }
    }
    mcvParallelUninit(all[1]);
    mcvParallelUninit(all[2]);
}

// Work memory kept from solve to solve, over solvers of other sizes in turn,
// gives the bytes of fresh memory.
TEST_F(SolverTest, KeptWorkGivesWhatFreshWorkGives) {
    const cv::Mat otherLuma = SceneLuma(130, 97);
    const SolverPtr other(CreateBilateralSolver(engine_, otherLuma, SceneChroma(65, 49), 24, 12, 6, 48.0f));
    ASSERT_NE(other, nullptr);
    SolveWork kept;
    for (int32_t k = 0; k < 3; ++k) {
        const BilateralSolver* solver = k == 1 ? other.get() : solver_.get();
        const cv::Mat& luma = k == 1 ? otherLuma : luma_;
        const cv::Mat confidence = Confidence(luma.size(), 30 + k);
        cv::Mat withKept = Target(luma, 40 + k);
        cv::Mat fresh = withKept.clone();
        ASSERT_EQ(SolveBilateral(engine_, solver, confidence, withKept, &kept), OSP_OK);
        ASSERT_EQ(SolveBilateral(engine_, solver, confidence, fresh), OSP_OK);
        EXPECT_EQ(cv::norm(withKept, fresh, cv::NORM_INF), 0.0) << k;
    }
}

TEST_F(SolverTest, ResultCodesLeaveTheTargetUntouched) {
    const cv::Mat confidence = Confidence(luma_.size(), 9);
    const cv::Mat original = Target(luma_, 10);
    struct Row {
        const char* name;
        const BilateralSolver* solver;
        cv::Mat confidence, target;
        int32_t expected;
    };
    const Row rows[] = {
        {"null solver", nullptr, confidence, original.clone(), 1},
        {"confidence size", solver_.get(), Confidence(cv::Size(10, 10), 1), original.clone(), OSP_ERR_INVALID_ARG},
        {"confidence type", solver_.get(), cv::Mat(luma_.size(), CV_32FC1, 1.0f), original.clone(),
         OSP_ERR_INVALID_ARG},
        {"target size", solver_.get(), confidence, Target(SceneLuma(10, 10), 1), OSP_ERR_INVALID_ARG},
        {"target channels", solver_.get(), confidence, cv::Mat(luma_.size(), CV_8UC3, cv::Scalar(1, 2, 3)),
         OSP_ERR_INVALID_ARG},
    };
    for (const Row& r : rows) {
        cv::Mat target = r.target.clone();
        EXPECT_EQ(SolveBilateral(engine_, r.solver, r.confidence, target), r.expected) << r.name;
        EXPECT_EQ(cv::norm(target, r.target, cv::NORM_INF), 0.0) << r.name;
    }
}

// No product of target and confidence: b is zero and so is every pixel.
TEST_F(SolverTest, ZeroConfidenceGivesZero) {
    cv::Mat target = Target(luma_, 11);
    ASSERT_EQ(SolveBilateral(engine_, solver_.get(), cv::Mat::zeros(luma_.size(), CV_32SC1), target), OSP_OK);
    EXPECT_EQ(cv::countNonZero(target), 0);
}

TEST_F(SolverTest, ChannelsSolveLikeSingleMaps) {
    std::vector<cv::Mat> planes = {Target(luma_, 12), Target(luma_, 13), Target(luma_, 14)};
    cv::Mat target;
    cv::merge(planes, target);
    const cv::Mat confidence = Confidence(luma_.size(), 15);
    cv::Mat output;
    ASSERT_EQ(ConfidenceSolveChannels(solver_.get(), engine_, target, confidence, output), OSP_OK);
    ASSERT_EQ(output.type(), CV_8UC3);
    std::vector<cv::Mat> solvedPlanes;
    cv::split(output, solvedPlanes);
    for (size_t k = 0; k < planes.size(); ++k) {
        ASSERT_EQ(SolveBilateral(engine_, solver_.get(), confidence, planes[k]), OSP_OK);
        EXPECT_EQ(cv::norm(planes[k], solvedPlanes[k], cv::NORM_INF), 0.0) << "channel " << k;
    }
}

// The bytes written are the vertex values as GridSlice converts them, clamped
// to 0..255, for every channel; negative confidences around the target's hard
// steps between 0 and 255 take the solution past both ends.
TEST_F(SolverTest, OutputIsTheClampedSliceOfTheVertexValues) {
    cv::Mat steps(luma_.size(), CV_8UC1);
    for (int32_t r = 0; r < steps.rows; ++r) {
        for (int32_t c = 0; c < steps.cols; ++c) steps.at<uint8_t>(r, c) = ((r / 7 + c / 5) % 2) != 0 ? 255 : 0;
    }
    cv::Mat target;
    cv::merge(std::vector<cv::Mat>{steps, Target(luma_, 16)}, target);
    const cv::Mat confidence = Confidence(luma_.size(), 17) - 40;
    cv::Mat output;
    ASSERT_EQ(ConfidenceSolveChannels(solver_.get(), engine_, target, confidence, output), OSP_OK);
    std::vector<Eigen::VectorXf> solved;
    ASSERT_EQ(SolveBilateralVertices(solver_.get(), engine_, target, confidence, &solved), OSP_OK);
    ASSERT_EQ(solved.size(), 2u);
    EXPECT_LT(solved[0].minCoeff(), 0.0f);
    EXPECT_GT(solved[0].maxCoeff(), 255.0f);
    std::vector<int32_t> sliced(static_cast<size_t>(solver_->grid.pixelCount));
    for (int32_t ch = 0; ch < 2; ++ch) {
        GridSlice(solver_->grid, solved[static_cast<size_t>(ch)].data(), sliced.data());
        int32_t mismatches = 0;
        for (int32_t p = 0; p < solver_->grid.pixelCount; ++p) {
            const uint8_t expected = static_cast<uint8_t>(std::clamp(sliced[static_cast<size_t>(p)], 0, 255));
            mismatches += output.at<cv::Vec2b>(p / output.cols, p % output.cols)[ch] != expected;
        }
        EXPECT_EQ(mismatches, 0) << "channel " << ch;
    }
}

TEST(SolverCreation, BadImagesGiveNoSolver) {
    EXPECT_EQ(CreateBilateralSolver(nullptr, cv::Mat(), SceneChroma(4, 4), 24, 12, 6, 48.0f), nullptr);
    EXPECT_EQ(CreateBilateralSolver(nullptr, SceneLuma(8, 8), SceneChroma(4, 4), 24, 12, 0, 48.0f), nullptr);
    DestroyBilateralSolver(nullptr);
}

// The values of a compressed matrix in the layout of its row groups.
std::vector<float> GroupedValues(const Eigen::SparseMatrix<float>& m, const RowGroups& groups) {
    std::vector<float> values(groups.source.size());
    for (size_t e = 0; e < values.size(); ++e) values[e] = m.valuePtr()[groups.source[e]];
    return values;
}

TEST(Preconditioner, MissingOrZeroDiagonalUsesOne) {
    std::vector<Eigen::Triplet<float>> t = {{0, 0, 4.0f}, {1, 0, 1.0f}, {0, 1, 1.0f}, {2, 2, 0.0f},
                                            {3, 2, 1.0f}, {3, 3, -2.0f}, {2, 3, 1.0f}};
    Eigen::SparseMatrix<float> a(4, 4);
    a.setFromTriplets(t.begin(), t.end());
    a.makeCompressed();
    RowGroups groups;
    GroupRows(a, &groups);
    const Eigen::VectorXf inverse = InverseDiagonal(groups, GroupedValues(a, groups).data());
    EXPECT_EQ(inverse[0], 0.25f);
    EXPECT_EQ(inverse[1], 1.0f);  // no stored diagonal
    EXPECT_EQ(inverse[2], 1.0f);  // stored zero
    EXPECT_EQ(inverse[3], -0.5f);
}

// Random values with subnormals (which the NEON unit flushes), signed zeros
// and large values among them.
Eigen::VectorXf MixedVector(Eigen::Index n, uint64_t seed) {
    cv::RNG rng(seed);
    const float special[] = {0.0f, -0.0f, 3e-39f, -1e-40f, 1e18f, -2.5e-20f};
    Eigen::VectorXf v(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        v[i] = rng.uniform(0, 6) == 0 ? special[rng.uniform(0, 6)] : rng.uniform(-4.0f, 4.0f);
    }
    return v;
}

bool SameBits(const Eigen::VectorXf& a, const Eigen::VectorXf& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// The fused pass against the Eigen expressions it stands for, bit for bit:
// sizes below two packets, whole pairs of packets, an odd packet count, and
// elements past the last packet; with tiny and huge factors, so that sums
// and elements reach subnormal values.
TEST(ConjugateGradientPasses, SameBitsAsTheEigenExpressions) {
    const Eigen::Index sizes[] = {1, 3, 4, 7, 8, 9, 12, 15, 16, 20, 23, 64, 1001, 1005, 63922};
    const float alphas[] = {0.37f, 1e-38f, -2e19f};
    for (const Eigen::Index n : sizes) {
        for (const float alpha : alphas) {
            const Eigen::VectorXf product = MixedVector(n, 1 + n), inverse = MixedVector(n, 2 + n);
            const Eigen::VectorXf residual0 = MixedVector(n, 3 + n), x0 = MixedVector(n, 4 + n);
            const Eigen::VectorXf p = MixedVector(n, 5 + n);

            Eigen::VectorXf expectedX = x0, expectedResidual = residual0;
            expectedX += alpha * p;
            expectedResidual -= alpha * product;
            const float expectedNorm = expectedResidual.squaredNorm();
            const float expectedPre = expectedResidual.dot(inverse.cwiseProduct(expectedResidual));
            Eigen::VectorXf x = x0, residual = residual0;
            float pre = 0.0f;
            const float norm = UpdateResidual(alpha, p, product, inverse, x, residual, &pre);
            EXPECT_TRUE(SameBits(x, expectedX)) << n << " " << alpha;
            EXPECT_TRUE(SameBits(residual, expectedResidual)) << n << " " << alpha;
            EXPECT_TRUE(SameBits(norm, expectedNorm)) << n << " " << alpha << ": " << norm << " " << expectedNorm;
            EXPECT_TRUE(SameBits(pre, expectedPre)) << n << " " << alpha << ": " << pre << " " << expectedPre;
        }
    }
}

// y[r] += the sum of outer slot r's entries times x, in storage order: the
// plain loop written out here.
Eigen::VectorXf PlainProduct(const Eigen::SparseMatrix<float>& m, const Eigen::VectorXf& x, Eigen::VectorXf y) {
    for (Eigen::Index r = 0; r < m.outerSize(); ++r) {
        float s = 0.0f;
        for (Eigen::SparseMatrix<float>::InnerIterator it(m, r); it; ++it) s += it.value() * x[it.index()];
        y[r] += s;
    }
    return y;
}

// A matrix of n rows of every length from 0 to 12, with subnormal,
// signed-zero and large values.
Eigen::SparseMatrix<float> UnevenMatrix(int32_t n, uint64_t seed, std::vector<Eigen::Triplet<float>>* entries) {
    cv::RNG rng(seed);
    std::vector<Eigen::Triplet<float>>& t = *entries;
    t.clear();
    const float special[] = {0.0f, -0.0f, 1e-40f, -3e-39f, 1e30f, -1.5f};
    for (int32_t r = 0; r < n; ++r) {
        const int32_t len = r % 13 == 0 ? 0 : rng.uniform(1, 13);
        for (int32_t k = 0; k < len; ++k) {
            const int32_t c = rng.uniform(0, n);
            const float v = rng.uniform(0, 5) == 0 ? special[rng.uniform(0, 6)] : rng.uniform(-1.f, 1.f);
            t.emplace_back(c, r, v);
        }
    }
    Eigen::SparseMatrix<float> m(n, n);
    m.setFromTriplets(t.begin(), t.end(), [](float, float b) { return b; });
    m.makeCompressed();
    return m;
}

// UnevenMatrix with its row groups and its values in their layout.
struct GroupedMatrix {
    GroupedMatrix(int32_t n, uint64_t seed) : m(UnevenMatrix(n, seed, &entries)) {
        GroupRows(m, &groups);
        values = GroupedValues(m, groups);
    }
    std::vector<Eigen::Triplet<float>> entries;
    Eigen::SparseMatrix<float> m;
    RowGroups groups;
    std::vector<float> values;
};

// Rows of every length in groups of 0 to 9 rows (blocks and tails) over the
// bands: both forms give the plain loop's bits.
TEST(GroupedProduct, SameBitsAsThePlainProduct) {
    const int32_t n = 400;
    const GroupedMatrix g(n, 21);
    const Eigen::SparseMatrix<float>& m = g.m;
    const std::vector<Eigen::Triplet<float>>& t = g.entries;
    const RowGroups& groups = g.groups;
    const std::vector<float>& values = g.values;
    Eigen::VectorXf x = Eigen::VectorXf::Random(n);
    x[3] = 1e-38f;
    x[4] = -0.0f;
    Eigen::VectorXf y0 = Eigen::VectorXf::Random(n);
    y0[0] = -0.0f;  // row 0 is empty and still adds 0.0f, which gives +0
    y0[5] = -0.0f;
    const Eigen::VectorXf expected = PlainProduct(m, x, y0);
    Eigen::VectorXf portable = y0, vector = y0;
    GroupedProductPortable(groups, values.data(), x.data(), portable.data());
    GroupedProduct(groups, values.data(), x.data(), vector.data());
    EXPECT_EQ(std::memcmp(portable.data(), expected.data(), sizeof(float) * n), 0);
    EXPECT_EQ(std::memcmp(vector.data(), expected.data(), sizeof(float) * n), 0);
    // Each row's diagonal entry is found where one is stored.
    std::vector<bool> stored(n, false);
    for (const auto& e : t) {
        if (e.row() == e.col()) stored[static_cast<size_t>(e.row())] = true;
    }
    for (int32_t r = 0; r < n; ++r) {
        const int32_t at = groups.diagonal[static_cast<size_t>(r)];
        ASSERT_EQ(at >= 0, stored[static_cast<size_t>(r)]) << r;
        if (at >= 0) {
            EXPECT_EQ(values[static_cast<size_t>(at)], m.coeff(r, r)) << r;
        }
    }
}

// y = A x on one thread: zeroed, then the grouped product.
Eigen::VectorXf OneThreadProduct(const RowGroups& groups, const std::vector<float>& values, const Eigen::VectorXf& x) {
    Eigen::VectorXf y = Eigen::VectorXf::Zero(x.size());
    GroupedProduct(groups, values.data(), x.data(), y.data());
    return y;
}

// A vector with a signed zero and a subnormal among its values.
Eigen::VectorXf SpecialVector(int32_t n) {
    Eigen::VectorXf x = Eigen::VectorXf::Random(n);
    x[0] = -0.0f;
    x[n / 2] = 1e-39f;
    return x;
}

// Successive products shared by a team give the bits of the product on one
// thread, whatever the size, the helpers asked for and the engines (none:
// the calling thread alone).
TEST(ProductTeam, SameBitsAsOneThread) {
    TaskEngine* engines[3] = {mcvParallelInit(nullptr, 4), mcvParallelInit(nullptr, 2), mcvParallelInit(nullptr, 1)};
    for (const int32_t n : {1, 30, 400, 5000}) {
        const GroupedMatrix g(n, 40 + static_cast<uint64_t>(n));
        for (int32_t count = 0; count <= 3; ++count) {
            for (const int32_t helpers : {1, 3, ProductTeam::kMaxHelpers}) {
                ProductTeam team(BandEngines(engines, count), g.groups, g.values.data(), helpers);
                for (int32_t k = 0; k < 4; ++k) {
                    const Eigen::VectorXf x = SpecialVector(n);
                    Eigen::VectorXf y = Eigen::VectorXf::Constant(n, std::numeric_limits<float>::quiet_NaN());
                    team.Multiply(x.data(), y.data());
                    const Eigen::VectorXf expected = OneThreadProduct(g.groups, g.values, x);
                    ASSERT_EQ(std::memcmp(y.data(), expected.data(), sizeof(float) * n), 0)
                        << n << " rows, " << count << " engines, " << helpers << " helpers, product " << k;
                }
            }
        }
    }
    for (TaskEngine* e : engines) mcvParallelUninit(e);
}

// What a band job saw: the bands it ran and the calling thread's own work.
struct BandTally {
    std::atomic<int32_t> runs[kGroupBands] = {};
    int32_t alongside = 0;
    std::thread::id alongsideThread;
};

void TallyBand(void* context, int32_t band) {
    ASSERT_GE(band, 0);
    ASSERT_LT(band, kGroupBands);
    static_cast<BandTally*>(context)->runs[band].fetch_add(1);
}

void TallyAlongside(void* context) {
    auto* tally = static_cast<BandTally*>(context);
    ++tally->alongside;
    tally->alongsideThread = std::this_thread::get_id();
}

// Band jobs between products run every band once (the calling thread's own
// work once, on it), whatever the engines and helpers, and the products
// around them keep their bits.
TEST(ProductTeam, JobsRunEveryBandOnceBetweenProducts) {
    TaskEngine* engines[3] = {mcvParallelInit(nullptr, 4), mcvParallelInit(nullptr, 2), mcvParallelInit(nullptr, 1)};
    const int32_t n = 400;
    const GroupedMatrix g(n, 91);
    for (int32_t count = 0; count <= 3; ++count) {
        for (const int32_t helpers : {1, 3, ProductTeam::kMaxHelpers}) {
            ProductTeam team(BandEngines(engines, count), g.groups, g.values.data(), helpers);
            for (int32_t k = 0; k < 3; ++k) {
                BandTally tally;
                team.Run(TallyBand, &tally, k == 1 ? nullptr : TallyAlongside);
                for (int32_t band = 0; band < kGroupBands; ++band) {
                    EXPECT_EQ(tally.runs[band].load(), 1) << "band " << band << ", job " << k;
                }
                EXPECT_EQ(tally.alongside, k == 1 ? 0 : 1) << "job " << k;
                if (k != 1) {
                    EXPECT_EQ(tally.alongsideThread, std::this_thread::get_id());
                }

                const Eigen::VectorXf x = SpecialVector(n);
                Eigen::VectorXf y = Eigen::VectorXf::Constant(n, std::numeric_limits<float>::quiet_NaN());
                team.Multiply(x.data(), y.data());
                const Eigen::VectorXf expected = OneThreadProduct(g.groups, g.values, x);
                ASSERT_EQ(std::memcmp(y.data(), expected.data(), sizeof(float) * n), 0)
                    << count << " engines, " << helpers << " helpers, product " << k;
            }
        }
    }
    for (TaskEngine* e : engines) mcvParallelUninit(e);
}

void WaitForRelease(void* arg) {
    const auto* released = static_cast<const std::atomic<bool>*>(arg);
    while (!released->load()) std::this_thread::yield();
}

void Nothing(void*) {}

// A helper queued behind a long task arrives late, and one refused by a full
// queue never does: the calling thread computes their parts meanwhile, and
// the products keep their bits before and after the late helper arrives.
TEST(ProductTeam, LateAndRefusedHelpers) {
    TaskEngine* engines[2] = {mcvParallelInit(nullptr, 1), mcvParallelInit(nullptr, 1)};
    std::atomic<bool> released{false};
    const int32_t blocker = mcvAddTask(engines[0], WaitForRelease, &released);
    ASSERT_GE(blocker, 0);
    std::vector<int32_t> queued = {mcvAddTask(engines[1], WaitForRelease, &released)};
    while (queued.back() >= 0 && queued.size() < 64) queued.push_back(mcvAddTask(engines[1], Nothing, nullptr));
    ASSERT_LT(queued.back(), 0);  // the second engine takes no more tasks
    queued.pop_back();

    const int32_t n = 3000;
    const GroupedMatrix g(n, 77);
    {
        // Helper 1 waits on the first engine, helper 2 is refused by the second.
        ProductTeam team(BandEngines(engines, 2), g.groups, g.values.data(), 2);
        // Releases the engines before the team waits for its helpers, also
        // when an assertion leaves the scope early.
        struct Release {
            std::atomic<bool>* flag;
            ~Release() { flag->store(true); }
        } release{&released};
        for (int32_t k = 0; k < 12; ++k) {
            if (k == 4) released.store(true);
            const Eigen::VectorXf x = SpecialVector(n);
            Eigen::VectorXf y = Eigen::VectorXf::Constant(n, std::numeric_limits<float>::quiet_NaN());
            team.Multiply(x.data(), y.data());
            const Eigen::VectorXf expected = OneThreadProduct(g.groups, g.values, x);
            ASSERT_EQ(std::memcmp(y.data(), expected.data(), sizeof(float) * n), 0) << "product " << k;
        }
    }
    EXPECT_EQ(mcvWaitTask(engines[0], blocker), MCV_OK);
    for (const int32_t id : queued) EXPECT_EQ(mcvWaitTask(engines[1], id), MCV_OK);
    for (TaskEngine* e : engines) mcvParallelUninit(e);
}

}  // namespace
