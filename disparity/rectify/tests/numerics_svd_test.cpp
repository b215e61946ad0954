/*
 * Tests the SVD, the square solver and the scalar helpers against Eigen and OpenCV. Most inputs
 * are seeded random matrices, and every decomposition is first checked against its own invariants
 * by ExpectValidDecomposition. Its singular values and right vectors are then compared with
 * Eigen's JacobiSVD and cv::SVD. The cases cover a wide 7x9 null space, sorting of a diagonal
 * input, degenerate shapes and bit-identical RightOnly output. Non-finite input must be caught
 * both as NumericsException and as SvdConvergenceError. SolveLinear is compared with cv::solve,
 * and its singular and pivoting cases are checked.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>

#include "numerics_svd.h"
#include "numerics_test_util.h"

using namespace ospNumerics;
using numerics_test::RandomMatrix;
using numerics_test::ToCv;

namespace {

// Copies element by element through Matrix's operator(), so comparisons do not depend on Matrix's
// storage order. EXPECT_EQ on two results then compares every element exactly.
Eigen::MatrixXd ToEigen(const Matrix& m) {
    Eigen::MatrixXd e(m.rows, m.cols);
    for (int32_t i = 0; i < m.rows; ++i) {
        for (int32_t j = 0; j < m.cols; ++j) {
            e(i, j) = m(i, j);
        }
    }
    return e;
}

// Invariants of any decomposition: W non-negative and non-increasing,
// V orthogonal, U with orthonormal columns where it has as many rows, and the
// input rebuilt.
void ExpectValidDecomposition(const Matrix& a, const SvdDecomposition& svd, double tol) {
    // W holds one value per column of a, so a 7x9 input gives nine entries.
    const int32_t n = a.cols;
    ASSERT_EQ(svd.W.rows, n);
    for (int32_t j = 0; j < n; ++j) {
        EXPECT_GE(svd.W[j], 0.0) << j;
        if (j > 0) {
            EXPECT_LE(svd.W[j], svd.W[j - 1]) << j;
        }
    }
    const Eigen::MatrixXd v = ToEigen(svd.V);
    EXPECT_LT((v.transpose() * v - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), tol);
    // A wide input cannot have n orthonormal columns of length a.rows, so U's check is made only
    // when rows >= n.
    if (a.rows >= n) {
        const Eigen::MatrixXd u = ToEigen(svd.U);
        EXPECT_LT((u.transpose() * u - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(),
                  tol);
    }
    // compose rebuilds the matrix from the factors. The tolerance is an absolute bound on the
    // largest element difference.
    const Matrix back = svd.compose();
    EXPECT_LT((ToEigen(back) - ToEigen(a)).cwiseAbs().maxCoeff(), tol);
}

TEST(SvdDecomposition, AgreesWithEigenAndOpenCvOnRandomMatrices) {
    const struct {
        int32_t rows, cols;
    } shapes[] = {{7, 9}, {9, 9}, {40, 9}, {3, 3}, {12, 4}};
    // The seed grows with every matrix, so the 25 inputs differ yet rerun identically.
    uint32_t seed = 100;
    for (const auto& s : shapes) {
        for (int rep = 0; rep < 5; ++rep) {
            SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols << " #" << rep);
            const Matrix a = RandomMatrix(s.rows, s.cols, seed++);
            const Matrix copy(a);
            const SvdDecomposition svd(a);
            EXPECT_EQ(ToEigen(a), ToEigen(copy));  // the input is not changed
            ExpectValidDecomposition(a, svd, 1e-12);

            const Eigen::JacobiSVD<Eigen::MatrixXd> eig(ToEigen(a));
            cv::Mat w;
            cv::SVD::compute(ToCv(a), w, cv::SVD::NO_UV | cv::SVD::FULL_UV);
            const Eigen::VectorXd ew = eig.singularValues();
            for (int32_t j = 0; j < s.cols; ++j) {
                // Eigen and OpenCV return min(rows, cols) values. For 7x9 that is 7, so W[7] and
                // W[8] are compared with zero.
                const double ref = j < ew.size() ? ew[j] : 0.0;
                const double cvRef = j < w.rows ? w.at<double>(j) : 0.0;
                EXPECT_NEAR(svd.W[j], ref, 1e-12) << j;
                EXPECT_NEAR(svd.W[j], cvRef, 1e-12) << j;
            }
            // For wide inputs, the trailing columns of V span a null space of dimension cols -
            // rows, where any rotation is valid. Column-by-column comparison is therefore only
            // made for tall or square inputs.
            if (s.rows >= s.cols) {
                // A simple spectrum: each right singular vector is Eigen's up to sign.
                const Eigen::JacobiSVD<Eigen::MatrixXd> full(ToEigen(a), Eigen::ComputeThinV);
                for (int32_t j = 0; j < s.cols; ++j) {
                    const double dot = full.matrixV().col(j).dot(ToEigen(svd.V).col(j));
                    // The absolute value of the dot product allows either sign per column.
                    EXPECT_NEAR(std::abs(dot), 1.0, 1e-9) << j;
                }
            }
        }
    }
}

TEST(SvdDecomposition, NullSpaceOfSevenByNine) {
    for (uint32_t seed = 200; seed < 210; ++seed) {
        const Matrix a = RandomMatrix(7, 9, seed);
        const SvdDecomposition svd(a);
        // A random 7x9 matrix has rank 7, so the last two values vanish while W[6] stays clearly
        // positive.
        EXPECT_LT(svd.W[7], 1e-14);
        EXPECT_LT(svd.W[8], 1e-14);
        EXPECT_GT(svd.W[6], 1e-3);

        const Eigen::MatrixXd ea = ToEigen(a);
        const Eigen::MatrixXd ours = ToEigen(svd.V).rightCols(2);
        EXPECT_LT((ea * ours).cwiseAbs().maxCoeff(), 1e-14);
        // Same null space as Eigen's: equal orthogonal projectors.
        const Eigen::JacobiSVD<Eigen::MatrixXd> eig(ea, Eigen::ComputeFullV);
        const Eigen::MatrixXd ref = eig.matrixV().rightCols(2);
        // A basis of a two-dimensional null space is fixed only up to rotation, so the projectors
        // ours * ours^T are compared instead of the columns.
        EXPECT_LT((ours * ours.transpose() - ref * ref.transpose()).cwiseAbs().maxCoeff(), 1e-12);
        // The same from OpenCV.
        cv::Mat w, u, vt;
        cv::SVD::compute(ToCv(a), w, u, vt, cv::SVD::FULL_UV);
        Eigen::MatrixXd cvNull(9, 2);
        for (int r = 0; r < 9; ++r) {
            // Rows of vt are right singular vectors, so rows 7 and 8 are transposed into
            // null-space columns.
            cvNull(r, 0) = vt.at<double>(7, r);
            cvNull(r, 1) = vt.at<double>(8, r);
        }
        EXPECT_LT((ours * ours.transpose() - cvNull * cvNull.transpose()).cwiseAbs().maxCoeff(),
                  1e-12);
    }
}

TEST(SvdDecomposition, SortsDiagonalAndHandlesDegenerateInput) {
    Matrix d(3, 3);
    d(0, 0) = 1.0;
    d(1, 1) = 3.0;
    d(2, 2) = 2.0;
    const SvdDecomposition svd(d);
    EXPECT_NEAR(svd.W[0], 3.0, 1e-15);
    EXPECT_NEAR(svd.W[1], 2.0, 1e-15);
    EXPECT_NEAR(svd.W[2], 1.0, 1e-15);
    // The diagonal 1, 3, 2 sorts to 3, 2, 1, taken from positions 1, 2 and 0. Each column of U and
    // V is that unit vector up to sign.
    const int32_t source[3] = {1, 2, 0};  // where each sorted value came from
    for (int32_t j = 0; j < 3; ++j) {
        for (int32_t r = 0; r < 3; ++r) {
            const double expected = r == source[j] ? 1.0 : 0.0;
            EXPECT_NEAR(std::abs(svd.V(r, j)), expected, 1e-15);
            EXPECT_NEAR(std::abs(svd.U(r, j)), expected, 1e-15);
        }
    }
    ExpectValidDecomposition(d, svd, 1e-14);

    // A positive 1 x 1 value comes out of the bidiagonalisation negative; the
    // sign moves into V.
    Matrix one(1, 1);
    one(0, 0) = 3.0;
    const SvdDecomposition s1(one);
    EXPECT_EQ(s1.W[0], 3.0);
    EXPECT_EQ(s1.U(0, 0) * s1.V(0, 0), 1.0);

    // Zeros, rank deficiency, repeated values, a single row, no columns.
    Matrix zero(4, 3);
    Matrix rank2 = RandomMatrix(40, 9, 300);
    for (int32_t r = 0; r < 40; ++r) {
        for (int32_t c = 2; c < 9; ++c) {
            // Columns 2 to 8 are multiples of column 0 or 1, for example column 5 = 6 * column 1,
            // giving rank 2 and seven zero singular values.
            rank2(r, c) = rank2(r, c % 2) * (c + 1);
        }
    }
    Matrix repeated(5);
    repeated(4, 4) = -1.0;
    const Matrix row = RandomMatrix(1, 6, 301);
    const Matrix inputs[] = {zero, rank2, repeated, row};
    for (const Matrix& a : inputs) {
        SCOPED_TRACE(testing::Message() << a.rows << "x" << a.cols);
        const SvdDecomposition s(a);
        ExpectValidDecomposition(a, s, 1e-12);
    }
    // A matrix with no columns yields an empty W.
    const SvdDecomposition none(Matrix(3, 0));
    EXPECT_EQ(none.W.rows, 0);
}

// Leaving out U changes no bit of W and V, whatever the shape or rank.
TEST(SvdDecomposition, RightOnlyGivesTheFullDecompositionsValuesAndRightVectors) {
    Matrix rank2 = RandomMatrix(12, 9, 500);
    for (int32_t r = 0; r < 12; ++r) {
        for (int32_t c = 2; c < 9; ++c) rank2(r, c) = rank2(r, c % 2) * (c + 1);
    }
    Matrix diagonal(4);
    diagonal(0, 0) = 0.5;
    diagonal(2, 2) = 4.0;
    const Matrix inputs[] = {RandomMatrix(7, 9, 501), RandomMatrix(7, 9, 502, 1e3), RandomMatrix(9, 9, 503),
                             RandomMatrix(30, 6, 504), RandomMatrix(1, 5, 505), rank2, diagonal, Matrix(3, 4)};
    for (const Matrix& a : inputs) {
        SCOPED_TRACE(testing::Message() << a.rows << "x" << a.cols);
        const SvdDecomposition full(a);
        const SvdDecomposition right(a, SvdDecomposition::RightOnly{});
        // RightOnly leaves U empty.
        EXPECT_EQ(right.U.size(), 0u);
        ASSERT_EQ(right.W.rows, full.W.rows);
        ASSERT_EQ(right.V.size(), full.V.size());
        // memcmp demands bit identity rather than closeness, so the U-free path must perform the
        // same floating-point steps on W and V.
        EXPECT_EQ(std::memcmp(right.W.data, full.W.data, full.W.rows * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(right.V.data, full.V.data, full.V.size() * sizeof(double)), 0);
    }
    Matrix bad = RandomMatrix(7, 9, 506);
    // A NaN makes the right-only path fail with the same error type as the full one.
    bad(2, 3) = std::nan("");
    EXPECT_THROW((SvdDecomposition{bad, SvdDecomposition::RightOnly{}}), SvdConvergenceError);
}

TEST(SvdDecomposition, NonFiniteInputFailsAsNumericsError) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Matrix a = RandomMatrix(7, 9, 400);
        a(3, 4) = bad;
        bool caught = false;
        try {
            const SvdDecomposition svd(a);
        } catch (const NumericsException&) {
            caught = true;
        }
        EXPECT_TRUE(caught) << bad;
        // Besides the base type, the exact type SvdConvergenceError is required.
        EXPECT_THROW(SvdDecomposition{a}, SvdConvergenceError);
    }
}

TEST(SolveLinear, AgreesWithOpenCv) {
    for (int32_t n : {1, 2, 6, 9}) {
        for (uint32_t seed = 0; seed < 4; ++seed) {
            const Matrix a = RandomMatrix(n, n, 500 + seed * 10 + static_cast<uint32_t>(n));
            const Matrix bm = RandomMatrix(n, 1, 600 + seed);
            Vector b(n);
            for (int32_t i = 0; i < n; ++i) {
                b[i] = bm(i, 0);
            }
            // x starts with one element yet is read at n entries afterwards, so SolveLinear sizes
            // its output.
            Vector x(1);
            ASSERT_TRUE(SolveLinear(a, b, x));
            cv::Mat ref;
            ASSERT_TRUE(cv::solve(ToCv(a), ToCv(b), ref, cv::DECOMP_LU));
            for (int32_t i = 0; i < n; ++i) {
                // The tolerance is relative, with 1 added so that values near zero get an absolute
                // bound.
                EXPECT_NEAR(x[i], ref.at<double>(i), 1e-10 * (1.0 + std::abs(ref.at<double>(i))));
            }
        }
    }
}

TEST(SolveLinear, PivotsAndReportsSingularSystems) {
    Matrix swap(2, 2);
    swap(0, 1) = 1.0;
    swap(1, 0) = 1.0;
    Vector b(2);
    b[0] = 2.0;
    b[1] = 3.0;
    Vector x(2);
    // The zero at (0, 0) forces a row swap. The solution is b with its entries exchanged: (3, 2).
    ASSERT_TRUE(SolveLinear(swap, b, x));
    EXPECT_EQ(x[0], 3.0);
    EXPECT_EQ(x[1], 2.0);

    Matrix singular(2, 2);
    singular(0, 0) = 1.0;
    singular(0, 1) = 2.0;
    singular(1, 0) = 2.0;
    singular(1, 1) = 4.0;
    // The second row is twice the first. After the refusal x holds b's 2 and 3, not the earlier 3
    // and 2, so the failing call still writes x.
    EXPECT_FALSE(SolveLinear(singular, b, x));
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(x[1], 3.0);

    // A zero row is refused before any elimination: nothing is changed.
    Matrix zeroRow(3);
    zeroRow(0, 1) = 5.0;
    zeroRow(1, 1) = 0.0;
    const Matrix before(zeroRow);
    Vector y(3);
    y[0] = 1.0;
    // luSolve receives the matrix and right side directly, and both are checked afterwards.
    EXPECT_FALSE(luSolve(zeroRow, y));
    EXPECT_EQ(ToEigen(zeroRow), ToEigen(before));
    EXPECT_EQ(y[0], 1.0);
}

TEST(Hypot, NeitherOverflowsNorUnderflows) {
    EXPECT_EQ(Hypot(3.0, -4.0), 5.0);
    EXPECT_EQ(Hypot(0.0, 0.0), 0.0);
    // 3e300 squared overflows a double and 3e-300 squared underflows to zero, so these ratios show
    // the result stays scaled correctly.
    EXPECT_NEAR(Hypot(3e300, 4e300) / 5e300, 1.0, 1e-15);
    EXPECT_NEAR(Hypot(3e-300, 4e-300) / 5e-300, 1.0, 1e-15);
    EXPECT_EQ(CopySign(2.0, -0.5), -2.0);
    // A zero second argument counts as positive, giving the magnitude 2 with a plus sign.
    EXPECT_EQ(CopySign(-2.0, 0.0), 2.0);
    EXPECT_EQ(CopySign(-2.0, 1.0), 2.0);
}

}  // namespace
