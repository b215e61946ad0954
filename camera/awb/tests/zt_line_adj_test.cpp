// The module line adjustment: the arctangent and angle, the similarity of
// two point pairs, the two-point matrices against closed forms, the
// one- and two-point entries, and the seven-patch fit and judgement.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>

#include "zt_ais_setup.h"
#include "zt_fix.h"
#include "zt_line_adj.h"
#include "ztawb_algo.h"

namespace {

// Values in these tests are 16.16, with 65536 standing for 1.0; Fix rounds to the nearest step
// with lround (0.45 gives 29491.2, so 29491), and Real divides back.
constexpr double kOne = 65536.0;
int32_t Fix(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }
double Real(int32_t v) { return v / kOne; }

// Outputs are filled with this pattern before a call, so any entry still holding it afterwards
// shows the call left that entry unwritten.
constexpr int32_t kUnset = 0x5A5A5A5A;

// Row k holds the angle pi/8 / 2^k and its tangent, both truncated with floor: row 0's angle is
// floor(0.392699 * 65536) = 25735, and row 7's angle and tangent both truncate to 201.
TEST(ZtLineAdjAtan, TableHoldsTheAnglesAndTheirTangents) {
    for (int k = 0; k < 8; ++k) {
        const double theta = (M_PI / 8) / std::ldexp(1.0, k);
        EXPECT_EQ(gsqLineAdjAtanTbl[k][1], static_cast<int32_t>(std::floor(theta * kOne))) << k;
        EXPECT_EQ(gsqLineAdjAtanTbl[k][0], static_cast<int32_t>(std::floor(std::tan(theta) * kOne))) << k;
    }
}

TEST(ZtLineAdjAtan, SmallValuesAreTheirOwnAngleAndTheRestFollowsAtan) {
    // Arguments no larger than 201, the last row's truncated tangent, come back unchanged, since
    // atan(x) is close to x for x up to 201/65536.
    for (const int32_t v : {1, 100, 201}) EXPECT_EQ(ztLineAdjAtan(v, 0), v);
    EXPECT_EQ(ztLineAdjAtan(0, 0), 0);
    // 202 takes the last entry; what is left, 1 / (1 + 202 * 201), rounds to 0.
    EXPECT_EQ(ztLineAdjAtan(202, 0), 201);
    // A negative argument gives the negated angle, so the rounding is symmetric about zero.
    EXPECT_EQ(ztLineAdjAtan(-202, 0), -201);
    // A step of 37 covers tangents from -1.0 to 1.0; a tolerance of 2e-4 radians is about 13 steps
    // of 1/65536.
    for (int32_t v = -65536; v <= 65536; v += 37) {
        EXPECT_NEAR(Real(ztLineAdjAtan(v, 0)), std::atan(Real(v)), 2e-4) << v;
    }
}

// The (y, x) order follows atan2, and the angle is returned in [0, 2pi) in 16.16: (0, -1.0) gives
// 205887, pi truncated, and (-1.0, 0) gives 308830, three half-pi turns; the origin gives 0.
TEST(ZtLineAdjAngle, AxesAndAFullTurnAgainstAtan2) {
    const struct {
        int32_t y, x, angle;
    } axes[] = {{0, 0, 0}, {0, -65536, 205887}, {65536, 0, 102943}, {-65536, 0, 308830}, {0, 65536, 0}};
    for (const auto& c : axes) EXPECT_EQ(ztLineAdjAngle(c.y, c.x), c.angle) << c.y << "," << c.x;
    // deg counts tenths of a degree, so 3600 steps make one turn and a = deg * pi / 1800 radians.
    for (int deg = 0; deg < 3600; deg += 7) {
        const double a = deg * M_PI / 1800;
        const int32_t got = ztLineAdjAngle(Fix(0.3 * std::sin(a)), Fix(0.3 * std::cos(a)));
        ASSERT_GE(got, 0);
        // 411774 is 2pi truncated to 16.16, so the result never reaches a full turn.
        ASSERT_LT(got, 411774);
        double diff = Real(got) - a;
        // Wrapping the difference into [-pi, pi] lets an angle just below 2pi match a true angle
        // just above 0.
        diff -= 2 * M_PI * std::round(diff / (2 * M_PI));
        EXPECT_NEAR(diff, 0.0, 5e-4) << deg / 10.0;
    }
    // Extreme vectors stay defined.
    EXPECT_EQ(ztLineAdjAngle(INT32_MIN, INT32_MIN), ztLineAdjAngle(-65536, -65536));
}

// A 3 x 3 affine in 16.16 applied to (x, y, 1.0), in double.
std::array<double, 2> Apply(const int32_t* m, double x, double y) {
    // m is row-major; only its first two rows are used, so this holds for affine matrices whose
    // third row is (0, 0, 1.0), as checked at the end of the next test.
    return {Real(m[0]) * x + Real(m[1]) * y + Real(m[2]), Real(m[3]) * x + Real(m[4]) * y + Real(m[5])};
}

// Coordinates are accepted only in (0, 1.0]: 0, negatives and 65537 are refused, as are two equal
// p points. A refusal returns 0 and writes no entry of m.
TEST(ZtLineAdjPairTransform, RefusesBadCoordinatesAndCoincidentPoints) {
    const std::array<int32_t, 4> good_p = {Fix(0.45), Fix(0.41), Fix(0.31), Fix(0.33)};
    const std::array<int32_t, 4> good_q = {Fix(0.44), Fix(0.40), Fix(0.32), Fix(0.35)};
    const struct {
        const char* what;
        int index;  // 0-3 in p, 4-7 in q
        int32_t value;
    } refused[] = {{"p zero", 0, 0},         {"p negative", 1, -5}, {"p above 1", 2, 65537},
                   {"q zero", 7, 0},         {"q above 1", 4, 65537}, {"q negative", 5, -65536},
                   {"p coincident", 2, good_p[0]}};
    for (const auto& c : refused) {
        auto p = good_p;
        auto q = good_q;
        (c.index < 4 ? p[c.index] : q[c.index - 4]) = c.value;
        // The case has already set p[2] to p[0]; copying p[1] into p[3] makes the second point
        // equal the first.
        if (std::strcmp(c.what, "p coincident") == 0) p[3] = p[1];
        std::array<int32_t, 9> m;
        m.fill(kUnset);
        EXPECT_EQ(ztLineAdjPairTransform(m.data(), p.data(), q.data()), 0) << c.what;
        for (const int32_t v : m) EXPECT_EQ(v, kUnset) << c.what;
    }
    // 1.0 is a coordinate still accepted; the transform takes p1 onto q1 and p2 onto q2.
    const std::array<int32_t, 4> p = {65536, Fix(0.41), Fix(0.31), Fix(0.33)};
    int32_t m[9];
    // 65536 as p's first x is exactly 1.0, the top of the accepted range, and success returns 1.
    ASSERT_EQ(ztLineAdjPairTransform(m, p.data(), good_q.data()), 1);
    for (int i = 0; i < 2; ++i) {
        // Pair i is (p[2i], p[2i+1]) and must land on (q[2i], q[2i+1]) to within 1e-3.
        const auto v = Apply(m, Real(p[2 * i]), Real(p[2 * i + 1]));
        EXPECT_NEAR(v[0], Real(good_q[2 * i]), 1e-3) << i;
        EXPECT_NEAR(v[1], Real(good_q[2 * i + 1]), 1e-3) << i;
    }
    EXPECT_EQ(m[6], 0);
    EXPECT_EQ(m[7], 0);
    EXPECT_EQ(m[8], 65536);
}

// A work record for the two-point step through an identity RGB-to-XYZ
// matrix: a white given as (x, y, 1.0 - x - y) then measures exactly (x, y).
struct TwoPoint {
    // The constructor calls the three CP1 setup functions in order (target, pre-pair values,
    // thresholds); Exec relies on what they store in this record.
    ZtLineAdjWork work{};
    explicit TwoPoint(const std::array<int32_t, 4>& reference) {
        const int32_t identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
        // 65536 on the diagonal makes the RGB-to-XYZ step the identity.
        ZtLineAdjCP1Target(&work, reference.data(), identity);
        // The same pair serves as both pre-pair arguments; one test zeroes the stored pre_pair
        // fields to reach the failure when they are missing.
        ZtLineAdjCP1SetPBoxValue(&work, reference.data(), reference.data());
        // Each measured coordinate must lie between lower and upper, both ends included, as the
        // next test traces case by case.
        const int32_t upper[4] = {36044, 36044, 36044, 36044};
        const int32_t lower[4] = {16384, 16384, 16384, 16384};
        ZtLineAdjCP1Threshold(&work, upper, lower);
    }
    int32_t Exec(const std::array<int32_t, 4>& measured, int32_t* fwd, int32_t* inv, int32_t* adj) {
        // The third component is 1.0 minus x and y; measured[0..1] goes in as a, the first point,
        // and measured[2..3] as d, the second.
        const int32_t a[3] = {measured[0], measured[1], 65536 - measured[0] - measured[1]};
        const int32_t d[3] = {measured[2], measured[3], 65536 - measured[2] - measured[3]};
        return ZtLineAdjCP1Exec(&work, fwd, inv, adj, a, d);
    }
};

// First point (0.45, 0.41), second point (0.31, 0.33).
const std::array<int32_t, 4> kReferencePair = {Fix(0.45), Fix(0.41), Fix(0.31), Fix(0.33)};

TEST(ZtLineAdjCP1Exec, MeasuredLimitsAreInclusive) {
    // Every coordinate sits exactly on a limit, so the unchanged case (index -1) passes, and a
    // single step past either limit on any coordinate fails.
    const std::array<int32_t, 4> edge = {36044, 16384, 16384, 36044};
    const struct {
        int index;
        int32_t value;
        int32_t result;
    } cases[] = {{-1, 0, 1},    {0, 36045, 0}, {1, 16383, 0}, {2, 16383, 0},
                 {3, 36045, 0}, {0, 16384, 1}, {3, 16384, 1}};
    for (const auto& c : cases) {
        TwoPoint t(kReferencePair);
        auto measured = edge;
        if (c.index >= 0) measured[c.index] = c.value;
        int32_t fwd[9], inv[9], adj[4];
        std::fill(fwd, fwd + 9, kUnset);
        std::fill(inv, inv + 9, kUnset);
        std::fill(adj, adj + 4, kUnset);
        EXPECT_EQ(t.Exec(measured, fwd, inv, adj), c.result) << c.index << " " << c.value;
        // 16 bytes are the four int32 coordinates; the record keeps the measured pair even when
        // Exec rejects it.
        EXPECT_EQ(std::memcmp(t.work.measured_pair, measured.data(), 16), 0) << "the measured pair is kept";
        // A rejection writes nothing to fwd, inv or adj.
        if (c.result == 0) {
            for (int i = 0; i < 9; ++i) {
                EXPECT_EQ(fwd[i], kUnset) << i;
                EXPECT_EQ(inv[i], kUnset) << i;
            }
            for (int i = 0; i < 4; ++i) EXPECT_EQ(adj[i], kUnset) << i;
        }
    }
}

TEST(ZtLineAdjCP1Exec, FailsWholeWhenATransformCannotBeBuiltOrTheLineIsSingular) {
    const std::array<int32_t, 4> measured = {Fix(0.44), Fix(0.40), Fix(0.32), Fix(0.35)};
    const std::array<int32_t, 4> coincident = {Fix(0.40), Fix(0.40), Fix(0.40), Fix(0.40)};
    const struct {
        const char* what;
        bool clear_pre_pairs;
        std::array<int32_t, 4> reference, measured;
    } cases[] = {
        {"pre-transform pairs never set", true, kReferencePair, measured},
        {"coincident measured points", false, kReferencePair, coincident},
        {"coincident reference points: the line matrix has no inverse", false, coincident, measured},
    };
    for (const auto& c : cases) {
        TwoPoint t(c.reference);
        if (c.clear_pre_pairs) {
            // Zeroing both pre-pair fields leaves the record as if the pre-pair values had never
            // been set.
            std::memset(t.work.pre_pair1, 0, sizeof t.work.pre_pair1);
            std::memset(t.work.pre_pair2, 0, sizeof t.work.pre_pair2);
        } else {
            // The pre-pairs are reset to kReferencePair in the other cases, so only the target
            // pair passed to the constructor differs between them.
            ZtLineAdjCP1SetPBoxValue(&t.work, kReferencePair.data(), kReferencePair.data());
        }
        // Filling every byte with 0x5A makes each int32 0x5A5A5A5A, equal to kUnset, so a failed
        // Exec must also leave line_matrix unwritten.
        std::memset(t.work.line_matrix, 0x5A, sizeof t.work.line_matrix);
        int32_t fwd[9], inv[9], adj[4];
        std::fill(fwd, fwd + 9, kUnset);
        std::fill(inv, inv + 9, kUnset);
        std::fill(adj, adj + 4, kUnset);
        EXPECT_EQ(t.Exec(c.measured, fwd, inv, adj), 0) << c.what;
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(fwd[i], kUnset) << c.what;
            EXPECT_EQ(inv[i], kUnset) << c.what;
            EXPECT_EQ(t.work.line_matrix[i], kUnset) << c.what;
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(adj[i], kUnset) << c.what;
    }
}

TEST(ZtLineAdjCP1Exec, ModuleTurnedAndScaledFromTheReferenceIsTurnedBack) {
    // The module's pair is the reference pair under S: scale 1.03 and a turn
    // of 2 degrees about c. The forward matrix must be S's inverse.
    const double s = 1.03, a = 2.0 * M_PI / 180, cx = 0.38, cy = 0.37;
    const cv::Matx33d S(s * std::cos(a), -s * std::sin(a), 0, s * std::sin(a), s * std::cos(a), 0, 0, 0, 1);
    const cv::Matx33d to_c(1, 0, cx, 0, 1, cy, 0, 0, 1), from_c(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
    // Moving c to the origin, applying S and moving back turns and scales about (0.38, 0.37),
    // which stays in place.
    const cv::Matx33d similarity = to_c * S * from_c;
    std::array<int32_t, 4> measured;
    for (int i = 0; i < 2; ++i) {
        const cv::Vec3d v = similarity * cv::Vec3d(Real(kReferencePair[2 * i]), Real(kReferencePair[2 * i + 1]), 1);
        measured[2 * i] = Fix(v[0]);
        measured[2 * i + 1] = Fix(v[1]);
    }
    TwoPoint t(kReferencePair);
    int32_t fwd[9], inv[9], adj[4];
    ASSERT_EQ(t.Exec(measured, fwd, inv, adj), 1);
    const cv::Matx33d expected = similarity.inv();
    cv::Matx33d f, b;
    for (int i = 0; i < 9; ++i) {
        f.val[i] = Real(fwd[i]);
        b.val[i] = Real(inv[i]);
        EXPECT_NEAR(f.val[i], expected.val[i], 1e-3) << i;
        // The forward matrix is also stored in work.line_matrix, and the two must be equal entry
        // for entry.
        EXPECT_EQ(fwd[i], t.work.line_matrix[i]) << i;
    }
    // inv times fwd must come out close to the identity, so inv undoes fwd.
    const cv::Matx33d product = b * f;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0 : 0.0, 1e-3) << r << c;
    }
    // adj must come back to the reference pair to within 1e-3.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Real(adj[i]), Real(kReferencePair[i]), 1e-3) << i;
}

TEST(ZtAwbSupCalcLineAdjustValue, PreGainsAreTheReferenceOverTheModule) {
    // Product 0's tuning supplies the reference points and the RGB-to-XYZ matrix.
    const ZtAwbSetupProduct* setup = ZtAis_GetAwbSetupProduct(0);
    ASSERT_NE(setup, nullptr);
    const ZtAwbWrapTuning& tuning = *setup->tuning;
    ZtLineAdjBlock block{};
    // 8 bytes are one point's two int32 coordinates; copy2 and copy3 hold daylight and then A, 16
    // bytes each.
    std::memcpy(block.reference_daylight, tuning.reference_daylight, 8);
    std::memcpy(block.reference_a, tuning.reference_a, 8);
    const int32_t copy[4] = {tuning.reference_daylight[0], tuning.reference_daylight[1], tuning.reference_a[0],
                             tuning.reference_a[1]};
    std::memcpy(block.copy2, copy, 16);
    std::memcpy(block.copy3, copy, 16);

    // The module equal to the reference: unit gains and matrices close to the identity.
    std::memcpy(block.module_daylight, tuning.reference_daylight, 8);
    std::memcpy(block.module_a, tuning.reference_a, 8);
    ZtLineAdjWork work{};
    int32_t gains[3], fwd[9], inv[9];
    EXPECT_EQ(ZtAwbSupCalcLineAdjustValue1p(&work, gains, &block), 1);
    // With equal points every gain is 65536, that is 1.0.
    for (const int32_t g : gains) EXPECT_EQ(g, 65536);
    // The gains are cleared so that 2p must write all three itself.
    std::fill(gains, gains + 3, 0);
    ASSERT_EQ(ZtAwbSupCalcLineAdjustValue2p(&work, gains, fwd, inv, &block, setup->rgb_to_xyz), 1);
    for (const int32_t g : gains) EXPECT_EQ(g, 65536);
    for (int i = 0; i < 9; ++i) {
        // Indices 0, 4 and 8 are the diagonal of a row-major 3 x 3.
        const double id = i % 4 == 0 ? 1.0 : 0.0;
        EXPECT_NEAR(Real(fwd[i]), id, 2e-3) << i;
        EXPECT_NEAR(Real(inv[i]), id, 2e-3) << i;
    }

    // A redder, less blue module: gains of reference / module.
    block.module_daylight[0] = Fix(Real(tuning.reference_daylight[0]) * 1.08);
    block.module_daylight[1] = Fix(Real(tuning.reference_daylight[1]) * 0.94);
    block.module_a[0] = Fix(Real(tuning.reference_a[0]) * 1.10);
    block.module_a[1] = Fix(Real(tuning.reference_a[1]) * 0.92);
    EXPECT_EQ(ZtAwbSupCalcLineAdjustValue1p(&work, gains, &block), 1);
    // 1p takes its gains from the daylight points: gain 0 is reference over module for the first
    // coordinate (1 / 1.08), gain 2 for the second (1 / 0.94), and gain 1 stays at 1.0.
    EXPECT_NEAR(Real(gains[0]), 1 / 1.08, 1e-4);
    EXPECT_EQ(gains[1], 65536);
    EXPECT_NEAR(Real(gains[2]), 1 / 0.94, 1e-4);
    // 2p takes its gains from the A points instead, giving 1 / 1.10 and 1 / 0.92.
    EXPECT_EQ(ZtAwbSupCalcLineAdjustValue2p(&work, gains, fwd, inv, &block, setup->rgb_to_xyz), 1);
    EXPECT_NEAR(Real(gains[0]), 1 / 1.10, 1e-4);
    EXPECT_NEAR(Real(gains[2]), 1 / 0.92, 1e-4);
    // The pre-gains put the module's A point on the reference's, the matrix the daylight point.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Real(work.measured_pair[i]) - Real(work.reference_pair[i]),
                                            0.0, i < 2 ? 1e-3 : 0.05) << i;
    // After the gains the first measured point (A) matches the reference to 1e-3, and the daylight
    // point only to 0.05; applying fwd to the daylight point brings it to the reference daylight
    // point to 1e-3.
    const auto daylight = Apply(fwd, Real(work.measured_pair[2]), Real(work.measured_pair[3]));
    EXPECT_NEAR(daylight[0], Real(work.reference_pair[2]), 1e-3);
    EXPECT_NEAR(daylight[1], Real(work.reference_pair[3]), 1e-3);
}

// The seven-patch fit: measurements made from the reference patches by the
// inverse of a grey-keeping matrix E (and per-channel gains); the fit must
// give E back.
struct SevenPatch {
    ZtLineAdjWork work{};
    // Each row sums to 1.0 (1.20 - 0.15 - 0.05, -0.10 + 1.15 - 0.05, 0.02 - 0.12 + 1.10), so equal
    // RGB values map to themselves.
    cv::Matx33d expected{1.20, -0.15, -0.05, -0.10, 1.15, -0.05, 0.02, -0.12, 1.10};
    std::array<int32_t, 21> measurement;
    std::array<int32_t, 7> weights;
    std::array<double, 21> measured_normalised;
    SevenPatch() {
        const double patches[7][3] = {{0.70, 0.35, 0.30}, {0.30, 0.60, 0.35}, {0.25, 0.35, 0.70}, {0.50, 0.50, 0.50},
                                      {0.80, 0.70, 0.30}, {0.35, 0.65, 0.70}, {0.65, 0.35, 0.60}};
        std::array<int32_t, 21> reference;
        // Measurements are the reference patches under the inverse of expected, so a fit from
        // measurement to reference recovers expected.
        const cv::Matx33d to_measured = expected.inv();
        for (int k = 0; k < 7; ++k) {
            const cv::Vec3d r(patches[k][0], patches[k][1], patches[k][2]);
            const cv::Vec3d m = to_measured * r;
            // Per-channel sensitivities of each side, which the grey patch divides out.
            const double reference_gain[3] = {0.9, 1.0, 1.1}, measured_gain[3] = {1.56, 1.3, 1.04};
            for (int c = 0; c < 3; ++c) {
                reference[3 * k + c] = Fix(reference_gain[c] * r[c]);
                measurement[3 * k + c] = Fix(measured_gain[c] * m[c]);
                measured_normalised[3 * k + c] = m[c] * 1.5;  // grey 0.5 becomes 0.75
            }
        }
        // All seven weights are 1.0.
        weights.fill(65536);
        // The reference patches and weights are kept in work for every later CP2Exec call.
        ZtLineAdjCP2Target(&work, reference.data(), weights.data());
    }
    // A frame (radius, angle, tolerance, half-width) around each patch's own polar values.
    std::array<int32_t, 28> FramesAround(const int32_t* polar, int32_t half_width) const {
        std::array<int32_t, 28> f;
        for (int k = 0; k < 7; ++k) {
            f[4 * k] = polar[2 * k];
            f[4 * k + 1] = polar[2 * k + 1];
            f[4 * k + 2] = Fix(1.0);
            f[4 * k + 3] = half_width;
        }
        return f;
    }
};

TEST(ZtLineAdjCP2, FitsTheMatrixAndGivesThePatchesPolarChroma) {
    SevenPatch s;
    EXPECT_EQ(ZtLineAdjGetWorkMemorySize(), 656);
    // Entries 9 to 11 belong to the grey patch, index 3; each is normalised to 49152, 0.75 in
    // 16.16, whatever its per-channel gain.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.work.patch_reference[9 + c], 49152, 1) << c;
    int32_t matrix[9];
    int32_t* polar = nullptr;
    // A non-negative return is the judgement; polar is set to point at work's own patch_polar
    // rather than a copy.
    ASSERT_GE(ZtLineAdjCP2Exec(&s.work, matrix, &polar, s.measurement.data()), 0);
    ASSERT_EQ(polar, s.work.patch_polar);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(Real(matrix[i]), s.expected.val[i], 2e-3) << i;
    const cv::Matx33d chroma(115.13, -97.04, -18.09, -27.71, -54.50, 82.20, 0, 0, 1);
    // The polar values are taken after the fitted matrix and then this chroma matrix, both applied
    // to the normalised measurement.
    const cv::Matx33d k = chroma * s.expected;
    for (int p = 0; p < 7; ++p) {
        const cv::Vec3d t = k * cv::Vec3d(&s.measured_normalised[3 * p]);
        const double rho = std::hypot(t[0], t[1]);
        // Arguments are (t0, t1), so the angle is measured from the second chroma axis and is
        // moved into [0, 360) degrees.
        double phi = std::atan2(t[0], t[1]) * 180 / M_PI;
        if (phi < 0) phi += 360;
        // The radius may differ by 2% plus 0.05.
        EXPECT_NEAR(Real(polar[2 * p]), rho, 0.02 * rho + 0.05) << p;
        double dphi = Real(polar[2 * p + 1]) - phi;
        dphi -= 360 * std::round(dphi / 360);
        if (p != 3) {  // grey has no hue
            EXPECT_NEAR(dphi, 0.0, 0.5) << p;
        }
    }
}

TEST(ZtLineAdjCP2, JudgesEachPatchAgainstItsFrame) {
    SevenPatch s;
    int32_t matrix[9];
    int32_t* polar = nullptr;
    ZtLineAdjCP2Exec(&s.work, matrix, &polar, s.measurement.data());
    ASSERT_NE(polar, nullptr);
    // polar points into work, so its values are copied before the Execs below overwrite them.
    const std::array<int32_t, 14> values = [&] {
        std::array<int32_t, 14> v;
        std::memcpy(v.data(), polar, sizeof v);
        return v;
    }();
    const int32_t rho0 = values[0], phi0 = values[1];
    // A patch passes when its radius is in [radius - tolerance, radius + tolerance) and its angle,
    // modulo 360, is in [angle - half-width, angle + half-width), as the edge cases trace. At a
    // half-width of 90.0 the patch instead passes when its distance from the frame point is within
    // tolerance. Patch 0 failing gives 64.
    const struct {
        const char* what;
        std::array<int32_t, 4> frame0;  // patch 0's frame; the others sit around their patches
        int32_t result;
    } cases[] = {
        {"every patch inside its sector", {rho0, phi0, Fix(1.0), Fix(30.0)}, 0},
        {"patch 0 inside its circle", {rho0, phi0, Fix(1.0), Fix(90.0)}, 0},
        {"patch 0 outside its sector", {rho0, phi0 + Fix(60.0), Fix(1.0), Fix(30.0)}, 64},
        {"patch 0 beyond its radius band", {rho0 + Fix(2.0), phi0, Fix(1.0), Fix(30.0)}, 64},
        {"patch 0 on the band's upper edge", {rho0 - Fix(1.0), phi0, Fix(1.0), Fix(30.0)}, 64},
        {"patch 0 on the band's lower edge", {rho0 + Fix(1.0), phi0, Fix(1.0), Fix(30.0)}, 0},
        {"patch 0 on the sector's upper edge", {rho0, phi0 - Fix(30.0), Fix(1.0), Fix(30.0)}, 64},
        {"patch 0 on the sector's lower edge", {rho0, phi0 + Fix(30.0), Fix(1.0), Fix(30.0)}, 0},
        {"sector seen across 360 degrees", {rho0, phi0 + Fix(350.0), Fix(1.0), Fix(20.0)}, 0},
        // 60 degrees off: a distance of rho0 fails the circle, the sector of 89.99 holds it.
        {"90.0 judges by distance", {rho0, phi0 + Fix(60.0), rho0 / 2, Fix(90.0)}, 64},
        {"89.99 judges by sector", {rho0, phi0 + Fix(60.0), rho0 / 2, Fix(89.99)}, 0},
    };
    for (const auto& c : cases) {
        // The other six frames sit on their own patches with half-width 30, so only patch 0's
        // frame decides the result.
        auto frames = s.FramesAround(values.data(), Fix(30.0));
        std::copy(c.frame0.begin(), c.frame0.end(), frames.begin());
        // New frames take effect at the next Exec, which fits and judges again.
        ZtLineAdjSetCP2JudgeFrames(&s.work, frames.data());
        EXPECT_EQ(ZtLineAdjCP2Exec(&s.work, matrix, &polar, s.measurement.data()), c.result) << c.what;
    }
    // Every patch's frame turned away: all seven bits.
    auto frames = s.FramesAround(values.data(), Fix(30.0));
    // Adding 180 degrees puts every frame opposite its patch, so every patch fails and all seven
    // bits, 127, are set.
    for (int k = 0; k < 7; ++k) frames[4 * k + 1] += Fix(180.0);
    ZtLineAdjSetCP2JudgeFrames(&s.work, frames.data());
    EXPECT_EQ(ZtLineAdjCP2Exec(&s.work, matrix, &polar, s.measurement.data()), 127);
}

TEST(ZtLineAdjCP2, RefusesASingularFitAndNullArguments) {
    SevenPatch s;
    const std::array<int32_t, 7> zero{};
    std::array<int32_t, 21> reference;
    // The reference is set equal to the measurements, and the zero weights make the fit singular.
    std::copy(s.measurement.begin(), s.measurement.end(), reference.begin());
    ZtLineAdjCP2Target(&s.work, reference.data(), zero.data());
    int32_t matrix[9];
    std::fill(matrix, matrix + 9, kUnset);
    int32_t* polar = nullptr;
    // A singular fit returns -1, leaves polar null and writes no matrix entry; a null for any one
    // of the four pointers also returns -1.
    EXPECT_EQ(ZtLineAdjCP2Exec(&s.work, matrix, &polar, s.measurement.data()), -1);
    EXPECT_EQ(polar, nullptr);
    for (const int32_t v : matrix) EXPECT_EQ(v, kUnset);
    EXPECT_EQ(ZtLineAdjCP2Exec(nullptr, matrix, &polar, s.measurement.data()), -1);
    EXPECT_EQ(ZtLineAdjCP2Exec(&s.work, nullptr, &polar, s.measurement.data()), -1);
    EXPECT_EQ(ZtLineAdjCP2Exec(&s.work, matrix, nullptr, s.measurement.data()), -1);
    EXPECT_EQ(ZtLineAdjCP2Exec(&s.work, matrix, &polar, nullptr), -1);
}

TEST(ZtLineAdjVersion, RecordWordsAndBuildTime) {
    std::array<uint8_t, 64> record;
    // 0xEE in every byte shows any byte the call leaves unwritten; expected is zero outside the
    // two names and the tail, so all 64 bytes must be written.
    record.fill(0xEE);
    ZtAwbLineAdjGetInternalVer(record.data());
    std::array<uint8_t, 64> expected{};
    std::memcpy(expected.data(), "AWB", 3);
    std::memcpy(expected.data() + 8, "LINEADJ", 7);
    const uint8_t tail[] = {0x00, 0x01, 0x00, 0x00, 0xB2, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                            0x99, 0x99, 0x99, 0x99, 0x16, 0x20, 0x26, 0x10, 0x31, 0x20};
    std::memcpy(expected.data() + 24, tail, sizeof tail);
    EXPECT_EQ(record, expected);
    uint16_t words[2] = {0xFFFF, 0xFFFF};
    ZtAwbLineAdjGetVersion(words);
    EXPECT_EQ(words[0], 0x0100);
    EXPECT_EQ(words[1], 0);
    uint16_t bcd[3] = {};
    ZtAwbLineAdjGetBuildDateTimeBcd(bcd);
    EXPECT_EQ(bcd[0], 0x2016);
    EXPECT_EQ(bcd[1], 0x1026);
    EXPECT_EQ(bcd[2], 0x2031);
    // The last slot of the library's version table.
    std::array<uint8_t, 64> slot{};
    // Slot 6 of the table must produce the same record as the named function.
    gfnZtGetInternalVer[6](slot.data());
    EXPECT_EQ(slot, expected);
}

}  // namespace
