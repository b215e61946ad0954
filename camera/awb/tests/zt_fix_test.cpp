// ZtFix arithmetic: the tables recomputed from their definitions, the edge
// cases of each operation, and closed forms in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "zt_fix.h"

namespace {

constexpr double kOne = 65536.0;

double ToDouble(int32_t v) { return v / kOne; }

// Positive raw values spread evenly in log2 over [1, 0x7FFFFFFF], with the
// powers of two and their neighbours.
std::vector<int32_t> PositiveSweep() {
    std::vector<int32_t> values;
    for (int bit = 0; bit < 31; ++bit) {
        const int64_t p = int64_t{1} << bit;
        for (int64_t v : {p - 1, p, p + 1}) {
            if (v >= 1 && v <= INT32_MAX) values.push_back(static_cast<int32_t>(v));
        }
    }
    std::mt19937 rng(34);
    std::uniform_real_distribution<double> exponent(0.0, 31.0);
    for (int i = 0; i < 200000; ++i) {
        const double v = std::floor(std::exp2(exponent(rng)));
        values.push_back(static_cast<int32_t>(std::min(v, double{INT32_MAX})));
    }
    values.push_back(INT32_MAX);
    return values;
}

TEST(ZtFixTables, MatchTheirDefinitions) {
    EXPECT_EQ(gsqLog2Tbl[0], 0);
    EXPECT_EQ(gsqFixRsqrtSeedTbl[0], 0);
    for (int i = 1; i <= 1024; ++i) {
        EXPECT_EQ(gsqLog2Tbl[i], static_cast<int32_t>(std::floor(kOne * std::log2(i)))) << i;
        EXPECT_EQ(gsqFixRsqrtSeedTbl[i], static_cast<int32_t>(std::floor(2097152.0 / std::sqrt(i)))) << i;
    }
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(gsqFixPow2FracTbl[k], static_cast<int32_t>(std::floor(16777216.0 * std::exp2(std::exp2(-(k + 1))))))
            << k;
    }
}

TEST(ZtFixMulDiv, RoundingSaturationAndWrap) {
    for (int32_t x : {0, 1, -1, 12345, -98765, 0x7FFFFFFF, INT32_MIN}) EXPECT_EQ(ZtFixMul(0x10000, x), x) << x;
    struct Case {
        int32_t a, b, product;
    };
    const Case products[] = {
        {-1, 1, 0},                 // -1/65536 rounds half up to 0
        {1, 0x8000, 1},             // +0.5 raw rounds up
        {-1, 0x8000, 0},            // -0.5 raw rounds up too
        {-3, 0x8000, -1},           // -1.5 raw
        {0x18000, 0x18000, 0x24000},  // 1.5 * 1.5
        {0x40000000, 0x40000000, 0},  // 2^44 raw keeps its low 32 bits
        {0x7FFF0000, 0x20000, -131072},
    };
    for (const Case& c : products) EXPECT_EQ(ZtFixMul(c.a, c.b), c.product) << c.a << " * " << c.b;

    const Case quotients[] = {
        {5, 0, INT32_MAX}, {0, 0, INT32_MAX}, {-5, 0, INT32_MIN},  // by zero: by the sign, 0 counts positive
        {-1, 65536 * 3, 0},                                        // toward zero
        {0x10000, 0x30000, 21845}, {-0x10000, 0x30000, -21845}, {0x10000, -0x30000, -21845},
        {0x40000000, 1, 0},                                        // 2^46 keeps its low 32 bits
    };
    for (const Case& c : quotients) EXPECT_EQ(ZtFixDiv(c.a, c.b), c.product) << c.a << " / " << c.b;

    // Sums wrap at 32 bits as on the target.
    EXPECT_EQ(ZtFixMac2(0x7FFF0000, 0x10000, 0x10000, 0x10000), INT32_MIN);
    EXPECT_EQ(ZtFixMac3(INT32_MIN, 0x10000, -0x10000, 0x10000, 0, 0), 0x7FFF0000);
    EXPECT_EQ(ZtFixMac4(0x10000, 0x10000, 0x20000, 0x8000, 0x30000, 0x5555, 1, 1), 0x10000 + 0x10000 + 0xFFFF + 0);
}

TEST(ZtFixLog2, EdgesAndClosedForm) {
    EXPECT_EQ(ZtFixLog2(0x10000), 0);
    EXPECT_EQ(ZtFixLog2(0x20000), 0x10000);
    EXPECT_EQ(ZtFixLog2(0x8000), -0x10000);
    EXPECT_EQ(ZtFixLog2(1), -16 * 0x10000);
    EXPECT_EQ(ZtFixLog2(0), INT32_MIN);
    EXPECT_EQ(ZtFixLog2(INT32_MIN), ZtFixLog2(INT32_MAX));
    for (int32_t x : PositiveSweep()) {
        ASSERT_EQ(ZtFixLog2(-x), ZtFixLog2(x)) << x;
        ASSERT_NEAR(ZtFixLog2(x), kOne * std::log2(ToDouble(x)), 2.0) << x;
    }
}

TEST(ZtFixPow2, EdgesAndClosedForm) {
    EXPECT_EQ(ZtFixPow2(0), 0x10000);
    EXPECT_EQ(ZtFixPow2(0x10000), 0x20000);
    EXPECT_EQ(ZtFixPow2(-0x100000), 1);  // 2^-16
    EXPECT_EQ(ZtFixPow2(-0x100001), 0);
    EXPECT_EQ(ZtFixPow2(0xF0000), INT32_MAX);
    EXPECT_EQ(ZtFixPow2(INT32_MAX), INT32_MAX);
    EXPECT_EQ(ZtFixPow2(INT32_MIN), 0);
    const int32_t top = ZtFixPow2(0xEFFFF);  // just below 2^15: still a value
    EXPECT_GT(top, 0x7FF00000);
    EXPECT_LT(top, INT32_MAX);
    // -1.5 = -2 + 0.5: the fraction of the two's complement.
    EXPECT_EQ(ZtFixPow2(-0x18000), ZtFixPow2(0x8000) >> 2);
    for (int32_t x = -0x100000; x < 0xF0000; x += 97) {
        const double expected = kOne * std::exp2(ToDouble(x));
        const int32_t got = ZtFixPow2(x);
        if (expected >= kOne) {
            ASSERT_NEAR(got / expected, 1.0, 1e-4) << x;
        } else {
            ASSERT_NEAR(got, expected, 2.0) << x;
        }
    }
}

TEST(ZtFixSqrt, EdgesAndClosedForm) {
    EXPECT_EQ(ZtFixSqrt(0), 0);
    EXPECT_EQ(ZtFixSqrt(0x40000), 0x20000);
    EXPECT_EQ(ZtFixSqrt(0x10000), 0x10000);
    EXPECT_EQ(ZtFixSqrt(INT32_MIN), ZtFixSqrt(INT32_MAX));
    // Relative to the result from 0.125 on; below, the 16.16 steps of the
    // intermediate values dominate and the error is a few raw units.
    for (int32_t x : PositiveSweep()) {
        ASSERT_EQ(ZtFixSqrt(-x), ZtFixSqrt(x)) << x;
        const double expected = kOne * std::sqrt(ToDouble(x));
        if (expected >= kOne / 8) {
            ASSERT_NEAR(ZtFixSqrt(x) / expected, 1.0, 5e-4) << x;
        } else {
            ASSERT_NEAR(ZtFixSqrt(x), expected, 3.0) << x;
        }
    }
}

TEST(ZtFixSinCos, EdgesAndClosedForm) {
    EXPECT_EQ(ZtFixCos(0), 0x10000);
    EXPECT_EQ(ZtFixSin(0), 0);
    EXPECT_EQ(ztFixCosCore(0), 0x10000);
    EXPECT_EQ(ztFixSinCore(0), 0);
    for (int32_t a = -6 * 0x10000; a <= 6 * 0x10000; a += 7) {
        ASSERT_EQ(ZtFixSin(-a), -ZtFixSin(a)) << a;
        ASSERT_NEAR(ZtFixSin(a), kOne * std::sin(ToDouble(a)), 5.0) << a;
        ASSERT_NEAR(ZtFixCos(a), kOne * std::cos(ToDouble(a)), 5.0) << a;
    }
    // Any angle is a value: the largest magnitudes wrap like the target's.
    for (int32_t a : {INT32_MIN, INT32_MAX, INT32_MIN + 1}) {
        EXPECT_LE(std::abs(ZtFixSin(a)), 0x10010) << a;
        EXPECT_LE(std::abs(ZtFixCos(a)), 0x10010) << a;
    }
}

// The per-element product of two matrices with each product rounded half up,
// exact in double for entries below 2^24.
void ReferenceMul(const int32_t* a, const int32_t* b, int rows_b_cols, int cols, int32_t* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < cols; ++c) {
            double sum = 0;
            for (int k = 0; k < rows_b_cols; ++k) {
                sum += std::floor(static_cast<double>(a[3 * r + k]) * b[cols * k + c] / kOne + 0.5);
            }
            out[cols * r + c] = static_cast<int32_t>(sum);
        }
    }
}

TEST(ZtFixMatrix, ProductsMatchThePerElementReference) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> entry(-0x400000, 0x400000);  // +-64.0
    for (int trial = 0; trial < 200; ++trial) {
        int32_t a[9], b[9], v[3], expected[9], got[9];
        for (int32_t& x : a) x = entry(rng);
        for (int32_t& x : b) x = entry(rng);
        for (int32_t& x : v) x = entry(rng);
        ReferenceMul(a, b, 3, 3, expected);
        EXPECT_EQ(ZtFixMul3x3(got, a, b), expected[8]);
        for (int i = 0; i < 9; ++i) ASSERT_EQ(got[i], expected[i]) << trial << ":" << i;
        ReferenceMul(a, v, 3, 1, expected);
        ZtFixMul3x1(got, a, v);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i], expected[i]) << trial << ":" << i;
        // The destination may be a source.
        int32_t aa[9];
        std::copy(a, a + 9, aa);
        ReferenceMul(a, b, 3, 3, expected);
        ZtFixMul3x3(aa, aa, b);
        for (int i = 0; i < 9; ++i) ASSERT_EQ(aa[i], expected[i]) << trial << ":" << i;
    }
}

TEST(ZtFixMatrix, InverseMatchesOpenCvAndRefusesSingularMatrices) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> entry(-2.0, 2.0);
    int checked = 0;
    while (checked < 300) {
        int32_t m[9], inverse[9];
        cv::Matx33d md;
        for (int i = 0; i < 9; ++i) {
            m[i] = static_cast<int32_t>(std::lround(entry(rng) * kOne));
            md.val[i] = ToDouble(m[i]);
        }
        // Well-conditioned matrices only: fixed point carries about 5 digits.
        if (std::abs(cv::determinant(md)) < 0.5) continue;
        cv::Matx33d reference;
        cv::invert(md, reference, cv::DECOMP_LU);
        ASSERT_EQ(ZtFixMInv3x3(inverse, m), 1);
        const double scale = cv::norm(reference, cv::NORM_INF);
        for (int i = 0; i < 9; ++i) ASSERT_NEAR(ToDouble(inverse[i]), reference.val[i], 2e-4 * scale + 1e-4) << i;
        ASSERT_EQ(ZtFixMInv3x3(m, m), 1);  // in place
        for (int i = 0; i < 9; ++i) ASSERT_EQ(m[i], inverse[i]);
        ++checked;
    }

    // Rows 0 and 1 dependent: the determinant is exactly 0. Only the first
    // column of cofactors is written.
    const int32_t singular[9] = {0x10000, 0x20000, 0x30000, 0x20000, 0x40000, 0x60000, 0x10000, 0x50000, 0x10000};
    int32_t out[9];
    std::fill(out, out + 9, 0x5A5A5A5A);
    EXPECT_EQ(ZtFixMInv3x3(out, singular), 0);
    EXPECT_EQ(out[0], 0x40000 - 0x1E0000);   // 4 * 1 - 6 * 5
    EXPECT_EQ(out[3], 0x60000 - 0x20000);    // 6 * 1 - 2 * 1
    EXPECT_EQ(out[6], 0xA0000 - 0x40000);    // 2 * 5 - 4 * 1
    for (int i : {1, 2, 4, 5, 7, 8}) EXPECT_EQ(out[i], 0x5A5A5A5A) << i;
    const cv::Matx33d singular_d(1, 2, 3, 2, 4, 6, 1, 5, 1);
    EXPECT_EQ(cv::determinant(singular_d), 0.0);
}

}  // namespace
