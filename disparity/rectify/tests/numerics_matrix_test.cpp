/*
 * Tests the ospNumerics matrix and homography helpers against OpenCV results and hand-computed
 * values. ExpectNear compares a Matrix with a cv::Mat element by element, and FromRows fills a
 * matrix from a row-major list. Together they cover construction, assignment storage reuse,
 * products, columns, determinants, minors, point mapping, inversion, composition and the raw 3x3
 * helpers.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "numerics_matrix.h"
#include "numerics_test_util.h"

using namespace ospNumerics;
using numerics_test::RandomMatrix;
using numerics_test::ToCv;

namespace {

// Shapes are asserted first, so a mismatch stops the test before ref is indexed out of range. A
// tol of 0 demands exact equality.
void ExpectNear(const Matrix& m, const cv::Mat& ref, double tol) {
    ASSERT_EQ(m.rows, ref.rows);
    ASSERT_EQ(m.cols, ref.cols);
    for (int32_t i = 0; i < m.rows; ++i) {
        for (int32_t j = 0; j < m.cols; ++j) {
            EXPECT_NEAR(m(i, j), ref.at<double>(i, j), tol) << "(" << i << ", " << j << ")";
        }
    }
}

// Copies the values into data in order, so the layout is row-major, which the expected values
// below rely on. The list must not exceed rows * cols values.
Matrix FromRows(int32_t rows, int32_t cols, std::initializer_list<double> values) {
    Matrix m(rows, cols);
    size_t k = 0;
    for (double v : values) {
        m.data[k++] = v;
    }
    return m;
}

TEST(AMatrix, IdentityAndEmpty) {
    const Matrix i3(3);
    ASSERT_EQ(i3.rows, 3);
    ASSERT_EQ(i3.cols, 3);
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(i3(i, j), i == j ? 1.0 : 0.0);
        }
    }
    const Matrix empty(0);
    EXPECT_EQ(empty.rows, 0);
    EXPECT_EQ(empty.cols, 0);
    EXPECT_EQ(empty.size(), 0u);
}

// Both shapes hold 6 elements, so assignment keeps a's block and only takes the shape 3x2.
// Self-assignment keeps it too.
TEST(AMatrix, AssignmentReusesBlockOfEqualCountAndTakesShape) {
    Matrix a = FromRows(2, 3, {1, 2, 3, 4, 5, 6});
    const Matrix b = FromRows(3, 2, {7, 8, 9, 10, 11, 12});
    const double* block = a.data;
    a = b;
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(a.rows, 3);
    EXPECT_EQ(a.cols, 2);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(a.data[k], b.data[k]);
    }

    Matrix& self = a;
    a = self;
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(a(2, 1), 12.0);

    Matrix c(1, 1);
    c = b;  // different count: a fresh block of the source's size
    EXPECT_EQ(c.rows, 3);
    EXPECT_EQ(c(1, 0), 9.0);

    AMatrix<float> f(2, 2);
    f(1, 0) = 2.5f;
    AMatrix<float> g(f);
    AMatrix<float> h(3);
    h = g;
    EXPECT_EQ(h.rows, 2);
    EXPECT_EQ(h(1, 0), 2.5f);
}

TEST(AMatrix, ProductsAgreeWithOpenCv) {
    const Matrix a = RandomMatrix(5, 4, 1, 2.0);
    const Matrix b = RandomMatrix(4, 7, 2, 2.0);
    ExpectNear(a * b, ToCv(a) * ToCv(b), 1e-13);
    ExpectNear(transpose(a), ToCv(a).t(), 0.0);

    Vector v(4);
    for (int32_t k = 0; k < 4; ++k) {
        v[k] = 0.5 * k - 1.0;
    }
    const Vector av = a * v;  // the vector overload yields a vector
    ExpectNear(av, ToCv(a) * ToCv(v), 1e-13);

    // An empty inner dimension gives zeros of the outer shape.
    const Matrix z = Matrix(3, 0) * Matrix(0, 2);
    ExpectNear(z, cv::Mat::zeros(3, 2, CV_64F), 0.0);
}

TEST(AMatrix, ColumnRoundTrip) {
    Matrix m = RandomMatrix(4, 3, 3);
    const Matrix before(m);
    const Vector c = column(m, 1);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i], m(i, 1));
    }
    setColumn(m, 1, c);
    ExpectNear(m, ToCv(before), 0.0);

    Vector shorter(2);
    shorter[0] = 9.0;
    shorter[1] = 8.0;
    setColumn(m, 2, shorter);  // only the first v.rows elements change
    EXPECT_EQ(m(1, 2), 8.0);
    EXPECT_EQ(m(2, 2), before(2, 2));
}

TEST(AMatrix, DeterminantAndMinor) {
    // [[1, 2], [3, 4]] gives 1*4 - 2*3 = -2 exactly.
    EXPECT_EQ(determinant(FromRows(2, 2, {1, 2, 3, 4})), -2.0);
    EXPECT_EQ(determinant(FromRows(1, 1, {7})), 7.0);
    for (int32_t n = 3; n <= 5; ++n) {
        const Matrix m = RandomMatrix(n, n, 10 + static_cast<uint32_t>(n));
        EXPECT_NEAR(determinant(m), cv::determinant(ToCv(m)), 1e-12) << n;
    }
    const Matrix m = FromRows(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Removing row 1 and column 0 of [[1, 2, 3], [4, 5, 6], [7, 8, 9]] leaves [[2, 3], [8, 9]].
    ExpectNear(minor(m, 1, 0), (cv::Mat_<double>(2, 2) << 2, 3, 8, 9), 0.0);
}

TEST(Homography, NormaliseMapAndBuild) {
    Matrix h = FromRows(3, 3, {2, 4, 6, 8, 10, 12, 14, 16, 2});
    // Every entry is divided by h(2, 2) = 2.
    normalizeHomography(h);
    ExpectNear(h, (cv::Mat_<double>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 1), 0.0);

    Matrix t(1);
    setIdentity3(t);
    double x = 12.5;
    double y = -3.0;
    mapPoint(t, x, y);
    EXPECT_EQ(x, 12.5);
    EXPECT_EQ(y, -3.0);
    // The translation replaces t: (12.5, -3) becomes (16.5, -4.5). makeScale then also replaces t
    // rather than composing with it, giving (33, -2.25). A composed map would have given x = 2 *
    // (16.5 + 4) = 41.
    makeTranslation(t, 4.0, -1.5);
    mapPoint(t, x, y);
    EXPECT_EQ(x, 16.5);
    EXPECT_EQ(y, -4.5);
    makeScale(t, 2.0, 0.5);
    mapPoint(t, x, y);
    EXPECT_EQ(x, 33.0);
    EXPECT_EQ(y, -2.25);

    // A projective map divides by w.
    const Matrix p = FromRows(3, 3, {1, 0, 0, 0, 1, 0, 0.5, 0, 1});
    // w = 0.5 * 2 + 1 = 2, so (2, 4) maps to (1, 2).
    x = 2.0;
    y = 4.0;
    mapPoint(p, x, y);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 2.0);
}

TEST(Homography, InverseAndComposition) {
    const Matrix h = FromRows(3, 3, {1.2, 0.1, -30, -0.05, 0.9, 12, 1e-4, -2e-4, 1.3});
    // The inverse is normalised to inv(2, 2) = 1, but h is not (h(2, 2) = 1.3). So h * inv is only
    // a multiple s of the identity, and the tolerance scales with s. composeHomography must yield
    // the identity itself.
    const Matrix inv = invertHomography(h);
    EXPECT_EQ(inv(2, 2), 1.0);
    const Matrix prod = h * inv;
    const double s = prod(0, 0);
    ExpectNear(prod, cv::Mat::eye(3, 3, CV_64F) * s, 1e-12 * std::abs(s));

    cv::Mat ref = ToCv(h).inv();
    ref /= ref.at<double>(2, 2);
    ExpectNear(inv, ref, 1e-12);

    const Matrix c = composeHomography(h, inv);
    ExpectNear(c, cv::Mat::eye(3, 3, CV_64F), 1e-12);
}

TEST(Homography, ThreeByThreeHelpers) {
    const Matrix m = RandomMatrix(3, 3, 7);
    const double a[3] = {0.3, -1.7, 2.0};
    double out[3];
    Vector av(3);
    for (int32_t k = 0; k < 3; ++k) {
        av[k] = a[k];
    }
    // Both helpers take the raw row-major block: MulMat3Vec computes M a and MulMat3TVec computes
    // M^T a.
    MulMat3Vec(m.data, a, out);
    const Vector ref = m * av;
    const Vector reft = transpose(m) * av;
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(out[k], ref[k], 1e-15);
    }
    MulMat3TVec(m.data, a, out);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(out[k], reft[k], 1e-15);
    }

    const double v[3] = {3.0, -4.0, 12.0};
    // 9 + 16 + 144 = 169. A count of zero or a negative count gives 0.
    EXPECT_EQ(SumOfSquares(3, v), 169.0);
    EXPECT_EQ(SumOfSquares(0, v), 0.0);
    EXPECT_EQ(SumOfSquares(-2, v), 0.0);
}

}  // namespace
