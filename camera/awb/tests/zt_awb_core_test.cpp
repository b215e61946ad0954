// The core engine's conversions against closed forms and the sensor model:
// colour temperature both ways, matrix inverse, gains, chromaticity, the
// colour-source interpolation, the light mix and the ideal gains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "awb_engine_fixture.h"
#include "zt_version.h"

namespace {

using awbtest::EngineAreas;
using awbtest::Fix;
using awbtest::Real;
namespace model = zt_awb_model;

// The engine's cubic in double, with its two centring constants as the
// engine holds them (0x54FD and 0x2F90: 0.33199 and 0.18579).
double Cubic(double x, double y) {
    const double n = (x - 0x54FD / 65536.0) / (y - 0x2F90 / 65536.0);
    return ((-437 * n + 3601) * n - 6861) * n + 5514.31;
}

TEST(ZtAwbCTemp, CubicAtTheStandardIlluminants) {
    const struct {
        model::Xy c;
        double published;
    } cases[] = {{model::kIlluminantA, 2856}, {model::kIlluminantD50, 5003},
                 {model::kIlluminantD65, 6504}, {model::kIlluminantD75, 7504}};
    for (const auto& c : cases) {
        const double t = Real(ZtAwbCalcCTemp(Fix(c.c.x), Fix(c.c.y)));
        SCOPED_TRACE(c.published);
        EXPECT_NEAR(t, Cubic(Real(Fix(c.c.x)), Real(Fix(c.c.y))), 1.0);
        EXPECT_NEAR(t, c.published, 12.0);
    }
}

TEST(ZtAwbCTemp, ChromaticityOfATemperatureLiesOnTheLocus) {
    EngineAreas e;
    e.BindTuning(0);
    for (int t = 2300; t <= 10000; t += 50) {
        int32_t x = 0, y = 0;
        ZtAwbCalcXyFromCTemp(e.get(), t * 65536, &x, &y);
        const model::Xy l = model::Planck(t);
        SCOPED_TRACE(t);
        EXPECT_LT(std::hypot(Real(x) - l.x, Real(y) - l.y), 0.002);
        EXPECT_NEAR(Real(ZtAwbCalcCTemp(x, y)), t, 0.025 * t);
    }
    // Beyond the table's limits (1900 and 15000 K): the range's end points.
    int32_t x = 0, y = 0, ex = 0, ey = 0;
    ZtAwbCalcXyFromCTemp(e.get(), 16000 * 65536, &x, &y);
    ztAwbCTempTableEntry(e.get(), 0, 262, &ex, &ey);
    EXPECT_EQ(x, ex);
    EXPECT_EQ(y, ey);
    ZtAwbCalcXyFromCTemp(e.get(), 1000 * 65536, &x, &y);
    ztAwbCTempTableEntry(e.get(), 0, 0, &ex, &ey);
    EXPECT_EQ(x, ex);
    EXPECT_EQ(y, ey);
}

TEST(ZtAwbMatrix, InverseAgainstTheClosedForm) {
    const int32_t diag[9] = {Fix(2.0), 0, 0, 0, Fix(4.0), 0, 0, 0, Fix(0.5)};
    int32_t out[9];
    ASSERT_EQ(ZtAwbUtil3x3MInverse(out, diag), 1);
    const int32_t want[9] = {Fix(0.5), 0, 0, 0, Fix(0.25), 0, 0, 0, Fix(2.0)};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << i;
    // The sensor matrix times its inverse is the identity.
    ASSERT_EQ(ZtAwbUtil3x3MInverse(out, gtZtAwbRgb2XyzMatrix), 1);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += Real(gtZtAwbRgb2XyzMatrix[3 * r + k]) * Real(out[3 * k + c]);
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 2e-4);
        }
    }
    const int32_t singular[9] = {Fix(1), Fix(2), Fix(3), Fix(2), Fix(4), Fix(6), Fix(1), Fix(0), Fix(1)};
    EXPECT_EQ(ZtAwbUtil3x3MInverse(out, singular), 0);
}

TEST(ZtAwbGains, NormaliseDividesByTheSmallest) {
    const struct {
        double in[3], out[3];
    } cases[] = {{{2.0, 1.0, 4.0}, {2.0, 1.0, 4.0}},
                 {{0.5, 1.0, 2.0}, {1.0, 2.0, 4.0}},
                 {{3.0, 1.5, 1.5}, {2.0, 1.0, 1.0}}};
    for (const auto& c : cases) {
        int32_t g[3] = {Fix(c.in[0]), Fix(c.in[1]), Fix(c.in[2])};
        EXPECT_EQ(ZtAwbCalcNormalizeGain(g), g[2]);
        // 1 / smallest is truncated to 16.16 before the products.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], Fix(c.out[i]), 2) << i;
    }
}

TEST(ZtAwbXy, ChromaticityOfSensorRgb) {
    EngineAreas e;
    e.BindTuning(0);
    // The sensor's response to a white is that white's chromaticity.
    for (const model::Xy& c : {model::kIlluminantA, model::kIlluminantD50, model::kIlluminantD65}) {
        double resp[3];
        model::ResponseOf(c, resp);
        int32_t x = 0, y = 0;
        ZtAwbCalcXy(e.get(), Fix(resp[0]), Fix(resp[1]), Fix(resp[2]), &x, &y);
        EXPECT_NEAR(Real(x), c.x, 2e-4);
        EXPECT_NEAR(Real(y), c.y, 2e-4);
    }
    // Rows X, Y, X + Y + Z: the third row of the engine's matrix is the sum.
    int32_t m[9];
    ZtAwbGetRGB2XYZMatrix(e.get(), m);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(m[6 + c], gtZtAwbRgb2XyzMatrix[c] + gtZtAwbRgb2XyzMatrix[3 + c] + gtZtAwbRgb2XyzMatrix[6 + c], 1);
    }
    int32_t x = 1, y = 1;
    ZtAwbCalcXy(e.get(), 0, 0, 0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(ZtAwbXy, PreGainsScaleTheMatrixColumns) {
    EngineAreas e;
    const int32_t pre[3] = {Fix(1.0), Fix(0.5), Fix(0.5)};
    ZtAwbSetSoftwarePreGain(e.get(), pre);
    EXPECT_EQ(e->param->pre_gain[0], Fix(2.0));
    EXPECT_EQ(e->param->pre_gain[1], Fix(1.0));
    EXPECT_EQ(e->param->pre_gain[2], Fix(1.0));
    const int32_t identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
    ZtAwbSetRGB2XYZMatrix(e.get(), identity);
    // Columns times the pre-gains (2, 1, 1); the inverse of that; row 3 the
    // sum of the three rows.
    const int32_t want[9] = {Fix(2), 0, 0, 0, Fix(1), 0, Fix(2), Fix(1), Fix(1)};
    const int32_t want_inverse[9] = {Fix(0.5), 0, 0, 0, Fix(1), 0, 0, 0, Fix(1)};
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(e->param->rgb_to_xyz[k], want[k]) << k;
        EXPECT_EQ(e->param->xyz_to_rgb[k], want_inverse[k]) << k;
    }
    int32_t r = Fix(0.25), g = Fix(0.5), b = Fix(0.75);
    ZtAwbMultiplyRgbByPGain(e.get(), &r, &g, &b);
    EXPECT_EQ(r, Fix(0.5));
    EXPECT_EQ(b, Fix(0.75));
    // A singular matrix leaves the identity as its inverse.
    const int32_t singular[9] = {Fix(1), Fix(2), Fix(3), Fix(2), Fix(4), Fix(6), Fix(1), 0, Fix(1)};
    ZtAwbSetRGB2XYZMatrix(e.get(), singular);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(e->param->xyz_to_rgb[k], identity[k]) << k;
}

// Golden gains of a chromaticity as 16.16-rounded doubles.
void Golden(double x, double y, double* g) { model::GoldenGains({x, y}, g); }

TEST(ZtAwbInterpolate, OnASourceGivesItsGainsAndMatrix) {
    EngineAreas e;
    e.BindTuning(0);
    for (int i = 0; i < 15; ++i) {
        const int32_t* s = gtZtAwbColorSourceA + 14 * i;
        int32_t g[3], m[9];
        ZtAwbGetInterpolateColorData(e.get(), g, m, s[0], s[1]);
        SCOPED_TRACE(i);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], s[2 + k], 1);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], s[5 + k], 2);
    }
}

TEST(ZtAwbInterpolate, GainsOverTheIndoorCoreMatchTheSensorModel) {
    EngineAreas e;
    e.BindTuning(0);
    // Table A's sources sit 0.010 above and below the locus from 2300 to
    // 7500 K. The harmonic interpolation is exact where 1/gain is linear in
    // x and y; the sensor's G/R is a ratio of two linear functions, so the
    // error grows with the distance from the sources: least between their two
    // rows, more toward the edges of the indoor span, most past the hottest source.
    const struct {
        int t_low, t_high;
        double dy_low, dy_high, tolerance;
    } zones[] = {{2300, 7000, -0.0095, 0.0095, 0.015},
                 {2300, 7500, -0.018, 0.020, 0.030},
                 {7500, 10000, -0.018, 0.020, 0.080}};
    for (const auto& z : zones) {
        double worst = 0;
        for (int t = z.t_low; t <= z.t_high; t += 50) {
            const model::Xy l = model::Planck(t);
            for (int k = 0; k <= 8; ++k) {
                const double x = l.x, y = l.y + z.dy_low + (z.dy_high - z.dy_low) * k / 8;
                int32_t g[3], m[9];
                ZtAwbGetInterpolateColorData(e.get(), g, m, Fix(x), Fix(y));
                double want[3];
                Golden(x, y, want);
                SCOPED_TRACE(testing::Message() << t << " K, " << y - l.y);
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(Real(g[c]) / want[c] - 1.0));
                for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[3 * r] + m[3 * r + 1] + m[3 * r + 2], 65536, 8) << r;
            }
        }
        EXPECT_LT(worst, z.tolerance) << z.t_low << " to " << z.t_high << " K";
    }
}

TEST(ZtAwbInterpolate, BeyondTheKeysTheOutermostTriangleExtrapolates) {
    EngineAreas e;
    e.BindTuning(0);
    // Sorted by key the hottest three sources come first; alone in a table
    // they must give the same result beyond them.
    std::vector<int32_t> hottest(gtZtAwbColorSourceA + 12 * 14, gtZtAwbColorSourceA + 15 * 14);
    EngineAreas three;
    three.BindTuning(0);
    ZtAwbSetColorSource(three.get(), hottest.data(), 3);
    for (int t : {8000, 9000, 10000}) {
        const model::Xy l = model::Planck(t);
        int32_t g1[3], m1[9], g2[3], m2[9];
        ZtAwbGetInterpolateColorData(e.get(), g1, m1, Fix(l.x), Fix(l.y));
        ZtAwbGetInterpolateColorData(three.get(), g2, m2, Fix(l.x), Fix(l.y));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(g1[k], g2[k]);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(m1[k], m2[k]);
    }
}

TEST(ZtAwbInterpolate, ShortTablesGiveTheNearestSourceWithoutReadingPastThem) {
    EngineAreas e;
    e.BindTuning(0);
    // Exact-size tables: the triangle's third source would be one past them.
    for (uint32_t n : {0u, 1u, 2u}) {
        std::vector<int32_t> table(gtZtAwbColorSourceA + 0, gtZtAwbColorSourceA + 14 * n);
        ZtAwbSetColorSource(e.get(), table.data(), n);
        for (int i = 0; i < 3; ++i) {
            const int32_t x = table.empty() ? Fix(0.35) : table[14 * (i % n)];
            const int32_t y = table.empty() ? Fix(0.35) : table[14 * (i % n) + 1];
            int32_t g[3], m[9];
            ZtAwbGetInterpolateColorData(e.get(), g, m, x, y);
            SCOPED_TRACE(testing::Message() << n << " sources, point " << i);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(g[k], n == 0 ? 65536 : table[14 * (i % n) + 2 + k]);
            for (int k = 0; k < 9; ++k) {
                EXPECT_EQ(m[k], n == 0 ? (k % 4 == 0 ? 65536 : 0) : table[14 * (i % n) + 5 + k]);
            }
        }
    }
    // One entry: stored unsorted and the defaults come from it.
    ZtAwbSetColorSource(e.get(), gtZtAwbColorSourceA + 14 * 7, 1);
    int32_t want[3] = {gtZtAwbColorSourceA[14 * 7 + 2], gtZtAwbColorSourceA[14 * 7 + 3], gtZtAwbColorSourceA[14 * 7 + 4]};
    ZtAwbCalcNormalizeGain(want);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e->work->default_gain[k], want[k]);
    EXPECT_EQ(e->param->color_source_count, 1u);
    // A count beyond the room is cut to it.
    std::vector<int32_t> many(14 * 40);
    for (size_t i = 0; i < many.size(); ++i) many[i] = gtZtAwbColorSourceA[i % 210];
    ZtAwbSetColorSource(e.get(), many.data(), 40);
    EXPECT_EQ(e->param->color_source_count, static_cast<uint32_t>(kZtAwbColorSourceCapacity));
}

TEST(ZtAwbInterpolate, SourcesAreSortedByKeyAndDefaultsTakenAtTheStartPoint) {
    EngineAreas e;
    e.BindTuning(0);
    for (int i = 1; i < 15; ++i) EXPECT_LE(e->param->color_source[i - 1].key, e->param->color_source[i].key);
    int32_t g[3], m[9];
    ZtAwbGetInterpolateColorData(e.get(), g, m, 0x54FD, 0x58D4);
    ZtAwbCalcNormalizeGain(g);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(e->work->default_gain[k], g[k]);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(e->work->default_matrix[k], m[k]);
    // The line colour matrix multiplies every stored matrix from the right.
    const int32_t line[9] = {Fix(2), 0, 0, 0, Fix(1), 0, 0, 0, Fix(1)};
    ZtAwbSetLineColorMatrix(e.get(), line);
    ZtAwbSetColorSource(e.get(), gtZtAwbColorSourceA, 15);
    EXPECT_EQ(e->param->color_source[14].matrix[0], 2 * gtZtAwbColorSourceA[5]);
}

TEST(ZtAwbIdealGains, FromTheInverseMatrixAndDefaultsWhenAPrimaryIsZero) {
    EngineAreas e;
    e.BindTuning(0);
    for (const model::Xy& c : {model::kIlluminantA, model::kIlluminantD50, model::kIlluminantD65}) {
        int32_t g[3], m[9];
        EXPECT_EQ(ZtAwbCalcIdealWbGain(e.get(), g, m, Fix(c.x), Fix(c.y)), 1);
        double want[3];
        Golden(c.x, c.y, want);
        const double smallest = std::min({want[0], want[1], want[2]});
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(Real(g[k]), want[k] / smallest, 2e-3 * want[k] / smallest);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(m[k], e->work->default_matrix[k]);
    }
    // With the identity as matrix R = x, G = y, B = 1 - x - y: a point with
    // x = 0 has no red and gets the defaults.
    const int32_t identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
    ZtAwbSetRGB2XYZMatrix(e.get(), identity);
    int32_t g[3], m[9];
    EXPECT_EQ(ZtAwbCalcIdealWbGain(e.get(), g, m, 0, Fix(0.4)), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g[k], e->work->default_gain[k]);
    // R = 0.5, G = B = 0.25 (2^15, 2^14, 2^14 raw) is no zero product,
    // though a 32-bit product of the raw values wraps to 0.
    EXPECT_EQ(ZtAwbCalcIdealWbGain(e.get(), g, m, Fix(0.5), Fix(0.25)), 1);
    EXPECT_EQ(g[0], Fix(1.0));
    EXPECT_EQ(g[1], Fix(2.0));
    EXPECT_EQ(g[2], Fix(2.0));
}

TEST(ZtAwbLightMix, MixesTowardsThePointByTheWeight) {
    EngineAreas e;
    e.BindTuning(0);
    const int32_t cx = e->work->current_x, cy = e->work->current_y;
    const model::Xy a = model::kIlluminantA;
    const struct {
        double w;
    } cases[] = {{0.0}, {0.25}, {1.0}};
    for (const auto& c : cases) {
        int32_t g[3], m[9];
        ZtAwbCalcLightMix(e.get(), g, m, Fix(a.x), Fix(a.y), Fix(c.w));
        int32_t mx = 0, my = 0;
        ZtAwbGetLightMixXy(e.get(), &mx, &my);
        EXPECT_NEAR(Real(mx), c.w * a.x + (1 - c.w) * Real(cx), 2e-5);
        EXPECT_NEAR(Real(my), c.w * a.y + (1 - c.w) * Real(cy), 2e-5);
        int32_t ig[3], im[9];
        ZtAwbGetInterpolateColorData(e.get(), ig, im, mx, my);
        ZtAwbCalcNormalizeGain(ig);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(g[k], ig[k]);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(m[k], im[k]);
    }
    // In ideal-gain mode the gains are the ideal gains of the mixed point.
    ZtAwbSetIdealWbGainMode(e.get(), 1);
    int32_t g[3], m[9], ig[3], im[9];
    ZtAwbCalcLightMix(e.get(), g, m, Fix(a.x), Fix(a.y), Fix(1.0));
    ZtAwbCalcIdealWbGain(e.get(), ig, im, Fix(a.x), Fix(a.y));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g[k], ig[k]);
}

TEST(ZtAwbMain, DeadZoneAndManualMode) {
    EngineAreas e;
    e.BindTuning(0);
    ZtAwbSetXyLpfMode(e.get(), 0);  // pass-through: what reaches the filter lands
    // A white-core point of the indoor map stays where it is when projected.
    const int32_t x0 = Fix(0.3800), y0 = Fix(0.3780);
    int32_t px = 0, py = 0;
    ASSERT_EQ(ZtAwbReferCTempTblFunc_Ex(e.get(), 0, x0, y0, &px, &py), 1);
    ASSERT_EQ(px, x0);
    e->work->current_x = x0;
    e->work->current_y = y0;
    int32_t g[3], m[9];
    for (int32_t d : {65, 66}) {
        e->work->current_x = x0;
        ZtAwbSetDetectXy(e.get(), x0 + d, y0, 0);
        ZtAwbMain(e.get(), g, m);
        EXPECT_EQ(e->work->detect_x, x0 + d);
        EXPECT_EQ(e->work->current_x, d == 65 ? x0 : x0 + d) << d;
    }
    // Manual chromaticity only in manual mode; then Main keeps it.
    ZtAwbSetManualXy(e.get(), Fix(0.3), Fix(0.3), 0);
    EXPECT_EQ(e->work->current_x, x0 + 66);
    ZtAwbSetAutoMode(e.get(), 0);
    ZtAwbSetManualXy(e.get(), Fix(0.40), Fix(0.39), 0);
    ZtAwbSetDetectXy(e.get(), x0, y0, 0);
    EXPECT_EQ(ZtAwbMain(e.get(), g, m), g[2]);
    EXPECT_EQ(e->work->current_x, Fix(0.40));
    EXPECT_EQ(e->work->current_y, Fix(0.39));
}

TEST(ZtAwbVersion, RecordAndWords) {
    uint16_t words[2];
    ZtAwbGetVersion(words);
    EXPECT_EQ(words[0], 0x0504);
    EXPECT_EQ(words[1], 0);
    uint8_t rec[64];
    ZtAwbGetInternalVer(rec);
    EXPECT_EQ(std::memcmp(rec, "AWB\0\0\0\0\0Inst\0\0\0\0", 16), 0);
    EXPECT_EQ(rec[24], 4);
    EXPECT_EQ(rec[25], 5);
    uint16_t bcd[3];
    ZtAwbGetBuildDateTimeBcd(bcd);
    EXPECT_EQ(bcd[0], 0x2016);
    EXPECT_EQ(bcd[1], 0x1026);
    EXPECT_EQ(bcd[2], 0x2031);
    int16_t sizes[3];
    ZtAwbGetWorkMemSize(sizes);
    EXPECT_EQ(sizes[0], 2256);
    EXPECT_EQ(sizes[2], 936);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizes[1], 2948);
    }
}

TEST(ZtAwbChromaAdjust, BlendsIdentityAndGreyByTheClampedFactor) {
    int32_t out[9];
    ZtAwbGetChromaAdjustCc(Fix(1.0), out);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(out[k], k % 4 == 0 ? 65536 : 0);
    int32_t low[9];
    ZtAwbGetChromaAdjustCc(0, low);
    ZtAwbGetChromaAdjustCc(6553, out);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(low[k], out[k]);
    EXPECT_EQ(out[0], ZtFixMac2(65536, 6553, 14450, 58983));
}

}  // namespace
