/*
 * Tests the stereo rectification models and fitting routines. The axis rotations are checked for
 * orthonormality, and their derivative forms are checked against central differences. The
 * six-parameter LMRectify and nine-parameter LMRectify_LRD models are checked on random matches:
 * their values must square to OpenCV's Sampson distances, and their Jacobians must match numeric
 * ones. FitRectification and FitRectificationLRD are run on synthetic scenes projected through
 * known rotations and intrinsics. The returned homographies are judged by how well the rows agree
 * and where the image centre lands. MatchDisparityRange is traced through rounding, sign,
 * non-finite and overflowing disparities.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "lm_rectify.h"
#include "lm_rectify_lrd.h"
#include "numerics_test_util.h"
#include "rectify_geometry.h"

using ospNumerics::Matrix;
using ospNumerics::Vector;
using numerics_test::MakeVector;

namespace {

// The models are built with this image size, SeeScene keeps points inside it, and the centring
// checks use its half, (320, 240).
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

using RotationFn = Matrix (*)(char, bool, double);

// Walks only a.size() elements, so b must hold at least as many; every caller passes matrices of
// the same shape. The result is 0 only on exact equality.
double MaxAbsDiff(const Matrix& a, const Matrix& b) {
    double m = 0.0;
    for (size_t k = 0; k < a.size(); ++k) {
        m = std::max(m, std::abs(a.data[k] - b.data[k]));
    }
    return m;
}

// The two rotation families differ only in the sign of the sine terms about y. An unknown axis
// such as 'q' gives the zero 3x3 matrix in both families.
TEST(AxisRotation, ConventionsAndDerivatives) {
    const Matrix ry = AxisRotation('y', false, 0.1);
    EXPECT_EQ(ry(0, 2), -std::sin(0.1));
    EXPECT_EQ(ry(2, 0), std::sin(0.1));
    const Matrix ryv = AxisRotationVariant('y', false, 0.1);
    EXPECT_EQ(ryv(0, 2), std::sin(0.1));
    EXPECT_EQ(ryv(2, 0), -std::sin(0.1));
    EXPECT_EQ(MaxAbsDiff(AxisRotation('q', false, 0.3), Matrix(3, 3)), 0.0);
    EXPECT_EQ(MaxAbsDiff(AxisRotationVariant('q', true, 0.3), Matrix(3, 3)), 0.0);
    // In derivative form, the constant 1 on the z axis differentiates to 0, and each cos(0.3) on
    // the diagonal becomes -sin(0.3), about -0.2955.
    const Matrix rzd = AxisRotation('z', true, 0.3);
    EXPECT_EQ(rzd(2, 2), 0.0);
    EXPECT_NEAR(rzd(0, 0), -std::sin(0.3), 1e-16);
    EXPECT_NEAR(rzd(1, 1), -std::sin(0.3), 1e-16);

    // Every rotation is orthonormal with determinant 1, and its derivative
    // form is the derivative by the angle.
    const double h = 1e-6;
    // With h = 1e-6, the truncation error of the central difference is about h^2 = 1e-12, and
    // rounding adds about 1e-16 / 1e-6 = 1e-10. The tolerance of 1e-9 covers both.
    for (RotationFn rot : {&AxisRotation, &AxisRotationVariant}) {
        for (char axis : {'x', 'y', 'z'}) {
            for (double theta : {-0.15, 0.0, 0.07, 1.2}) {
                SCOPED_TRACE(testing::Message() << axis << " " << theta);
                const Matrix r = rot(axis, false, theta);
                EXPECT_LT(MaxAbsDiff(transpose(r) * r, Matrix(3)), 1e-15);
                EXPECT_NEAR(ospNumerics::determinant(r), 1.0, 1e-15);
                const Matrix plus = rot(axis, false, theta + h);
                const Matrix minus = rot(axis, false, theta - h);
                Matrix fd(3, 3);
                for (size_t k = 0; k < 9; ++k) {
                    fd.data[k] = (plus.data[k] - minus.data[k]) / (2.0 * h);
                }
                EXPECT_LT(MaxAbsDiff(rot(axis, true, theta), fd), 1e-9);
            }
        }
    }
}

// The first point is uniform over the image. The second is shifted left by a disparity in [-5, 40)
// and vertically by up to 4 pixels, so rows disagree and the models have nonzero values. The
// second point may fall slightly outside the image. Equal seeds give equal matches.
std::vector<PointMatch> RandomMatches(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(0.0f, kWidth);
    std::uniform_real_distribution<float> y(0.0f, kHeight);
    std::uniform_real_distribution<float> d(-5.0f, 40.0f);
    std::uniform_real_distribution<float> dy(-4.0f, 4.0f);
    std::vector<PointMatch> m;
    for (int i = 0; i < count; ++i) {
        const float x1 = x(rng);
        const float y1 = y(rng);
        m.push_back({x1, y1, x1 - d(rng), y1 + dy(rng)});
    }
    return m;
}

// Central differences of the model values by each parameter.
Matrix NumericJacobian(ospNumerics::MinLM& model, const Vector& p, int32_t n) {
    const double h = 1e-6;
    Matrix j(n, p.rows);
    Vector plus(n);
    Vector minus(n);
    for (int32_t k = 0; k < p.rows; ++k) {
        Vector q = p;
        q[k] = p[k] + h;
        model.evaluate(q, plus);
        q[k] = p[k] - h;
        model.evaluate(q, minus);
        for (int32_t i = 0; i < n; ++i) {
            j(i, k) = (plus[i] - minus[i]) / (2.0 * h);
        }
    }
    return j;
}

// The tolerance is relative for large entries and absolute, 1e-6, for entries below 1 in
// magnitude.
void ExpectJacobianMatches(ospNumerics::MinLM& model, const Vector& p, int32_t n) {
    Matrix analytic(n, p.rows);
    model.jacobian(p, analytic);
    const Matrix numeric = NumericJacobian(model, p, n);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < p.rows; ++k) {
            const double a = analytic(i, k);
            EXPECT_NEAR(a, numeric(i, k), 1e-6 * std::max(1.0, std::abs(a)))
                << "match " << i << " parameter " << k;
        }
    }
}

// The models' values squared are OpenCV's Sampson distances of the same
// fundamental matrix (OpenCV's first point is our second: pt2^T F pt1).
void ExpectSampsonDistances(ospNumerics::MinLM& model, const Matrix& f, const Vector& p,
                            const std::vector<PointMatch>& matches) {
    // Each model value squared must match the OpenCV distance to a relative 1e-9, so the model
    // yields the square root of the Sampson distance, possibly signed.
    const int32_t n = static_cast<int32_t>(matches.size());
    Vector values(n);
    model.evaluate(p, values);
    const cv::Mat fm = numerics_test::ToCv(f);
    for (int32_t i = 0; i < n; ++i) {
        const PointMatch& m = matches[static_cast<size_t>(i)];
        const cv::Mat first = (cv::Mat_<double>(3, 1) << m.x1, m.y1, 1.0);
        const cv::Mat second = (cv::Mat_<double>(3, 1) << m.x2, m.y2, 1.0);
        const double ref = cv::sampsonDistance(second, first, fm);
        EXPECT_NEAR(values[i] * values[i], ref, 1e-9 * std::max(1.0, ref)) << i;
    }
}

// Two parameter vectors are used. The six-parameter vector holds five angles, then the focal
// parameter at index 5. The nine-parameter vector adds three more entries, the last two near 1.
TEST(LMRectify, ValuesAreSampsonDistances) {
    const std::vector<PointMatch> matches = RandomMatches(3, 25);
    LMRectify model(matches, kWidth, kHeight);
    const Vector p = MakeVector({0.05, -0.08, 0.11, -0.03, 0.07, -0.6});
    ExpectSampsonDistances(model, model.fundamentalMatrix(p), p, matches);
    LMRectify_LRD lrd(matches, kWidth, kHeight);
    const Vector q = MakeVector({0.05, -0.08, 0.11, -0.03, 0.07, -0.6, -0.5, 1.05, 0.93});
    ExpectSampsonDistances(lrd, lrd.fundamentalMatrix(q), q, matches);
    // The fundamental matrix is the one of the cameras: K^-T R1^T E R2 K^-1.
    const Matrix kinv = model.inverseIntrinsics(p);
    const Matrix f = transpose(kinv) * transpose(model.leftRotation(p)) * RectifiedEssential() *
                     model.rightRotation(p) * kinv;
    // A tolerance of 1e-15 leaves room only for rounding, so fundamentalMatrix must equal this
    // product of the camera matrices.
    EXPECT_LT(MaxAbsDiff(f, model.fundamentalMatrix(p)), 1e-15);
}

// Three parameter points are tried: all angles 0, moderate angles, and larger angles with a
// positive focal parameter. This exercises the derivatives away from the trivial point.
TEST(LMRectify, JacobianAgreesWithCentralDifferences) {
    const std::vector<PointMatch> matches = RandomMatches(1, 25);
    const int32_t n = static_cast<int32_t>(matches.size());
    LMRectify model(matches, kWidth, kHeight);
    const Vector params[] = {
        MakeVector({0, 0, 0, 0, 0, -0.4}),
        MakeVector({0.05, -0.08, 0.11, -0.03, 0.07, -0.6}),
        MakeVector({-0.15, 0.12, -0.02, 0.19, -0.1, 0.2}),
    };
    for (const Vector& p : params) {
        ExpectJacobianMatches(model, p, n);
    }

    // A fixed focal length: parameter 5 has no effect and a zero column.
    model.fixedFocal = 900.0f;
    const Vector p = MakeVector({0.05, -0.08, 0.11, -0.03, 0.07, -0.6});
    ExpectJacobianMatches(model, p, n);
    Matrix j(n, 6);
    model.jacobian(p, j);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(j(i, 5), 0.0);
    }
    // With fixedFocal set, the focal entry of the intrinsics is exactly 900 whatever p[5] holds.
    EXPECT_EQ(model.intrinsics(p)(0, 0), 900.0);
}

// The nine-parameter model is tried at the same kinds of points. With both fixed focals set, only
// agreement with the numeric Jacobian is checked, not zero columns.
TEST(LMRectifyLRD, JacobianAgreesWithCentralDifferences) {
    const std::vector<PointMatch> matches = RandomMatches(2, 25);
    const int32_t n = static_cast<int32_t>(matches.size());
    LMRectify_LRD model(matches, kWidth, kHeight);
    const Vector params[] = {
        MakeVector({0, 0, 0, 0, 0, -0.4, -0.4, 1, 1}),
        MakeVector({0.05, -0.08, 0.11, -0.03, 0.07, -0.6, -0.5, 1.05, 0.93}),
        MakeVector({-0.15, 0.12, -0.02, 0.19, -0.1, 0.2, 0.1, 0.9, 1.1}),
    };
    for (const Vector& p : params) {
        ExpectJacobianMatches(model, p, n);
    }
    model.fixedFocal1 = 800.0f;
    model.fixedFocal2 = 850.0f;
    ExpectJacobianMatches(model, params[1], n);
}

// Random 3-D points in front of two cameras a baseline apart along x. Each
// camera is turned by the model's rotations (camera ray to rectified frame),
// with its own focal length and principal point.
struct Rig {
    RotationFn rot;
    // angles[0] and [1] turn the first camera about y, then z. angles[2] to [4] turn the second
    // about x, y, then z, in the order SeeScene composes them.
    double angles[5];
    // Focal lengths in pixels. The first camera's principal point is always the image centre.
    double f1, f2;
    double p7, p8;  // second principal point, as factors of the image centre
};

std::vector<PointMatch> SeeScene(const Rig& rig, uint32_t seed, int count) {
    const Matrix r1 = rig.rot('z', false, rig.angles[1]) * rig.rot('y', false, rig.angles[0]);
    const Matrix r2 = rig.rot('z', false, rig.angles[4]) * rig.rot('y', false, rig.angles[3]) *
                      rig.rot('x', false, rig.angles[2]);
    Matrix k1(3);
    k1(0, 0) = k1(1, 1) = rig.f1;
    k1(0, 2) = kWidth * 0.5;
    k1(1, 2) = kHeight * 0.5;
    Matrix k2(3);
    k2(0, 0) = k2(1, 1) = rig.f2;
    k2(0, 2) = kWidth * 0.5 * rig.p7;
    k2(1, 2) = kHeight * 0.5 * rig.p8;
    // Each model rotation maps a camera ray into the rectified frame, so its transpose takes scene
    // points into the camera, and K R^T is the projection.
    const Matrix p1 = k1 * transpose(r1);
    const Matrix p2 = k2 * transpose(r2);

    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(-2.5, 2.5);
    std::uniform_real_distribution<double> uy(-1.8, 1.8);
    std::uniform_real_distribution<double> uz(4.0, 12.0);
    const double baseline = 0.4;
    std::vector<PointMatch> matches;
    while (static_cast<int>(matches.size()) < count) {
        const double x = ux(rng);
        const double y = uy(rng);
        const double z = uz(rng);
        Vector a = MakeVector({x, y, z});
        // The second camera sits 0.4 to the right, so the point is expressed relative to it by
        // subtracting the baseline from x.
        Vector b = MakeVector({x - baseline, y, z});
        const Vector u1 = p1 * a;
        const Vector u2 = p2 * b;
        // Dividing by the third coordinate gives pixel coordinates. With these small angles that
        // coordinate stays close to the depth z, which is positive.
        const PointMatch m = {static_cast<float>(u1[0] / u1[2]), static_cast<float>(u1[1] / u1[2]),
                              static_cast<float>(u2[0] / u2[2]), static_cast<float>(u2[1] / u2[2])};
        if (m.x1 >= 0 && m.x1 < kWidth && m.y1 >= 0 && m.y1 < kHeight && m.x2 >= 0 &&
            m.x2 < kWidth && m.y2 >= 0 && m.y2 < kHeight) {
            matches.push_back(m);
        }
    }
    return matches;
}

// Fits the scene of `rig` with the model that generated it and checks that
// the rows of every match agree after rectification, and the centring: the
// first image's centre stays in place, the second's lands on the middle column.
struct SceneCase {
    bool separate;  // the two-focal model, else the shared-focal one
    double angles[5];
    double f1, f2;
    double p7, p8;
    // Starting focal guesses passed to the fit. start2 is used only by the two-focal model.
    float start1, start2;
    float maxResult;   // final root-mean-square Sampson distance
    double meanRow;    // mean |row difference| after rectification, pixels
    // Upper bound on the largest |row difference| over all matches, in pixels.
    double worstRow;
};

void ExpectSceneRectified(const SceneCase& c, uint32_t seed) {
    // The scene is generated with the same rotation family as the model that fits it,
    // AxisRotationVariant for two-focal and AxisRotation for shared. The nine-parameter fit gets
    // 120 matches, the six-parameter fit 80.
    const Rig rig = {c.separate ? &AxisRotationVariant : &AxisRotation,
                     {c.angles[0], c.angles[1], c.angles[2], c.angles[3], c.angles[4]},
                     c.f1, c.f2, c.p7, c.p8};
    const std::vector<PointMatch> matches = SeeScene(rig, seed, c.separate ? 120 : 80);
    // The fit writes the left and right rectifying homographies over these.
    Matrix hl(1);
    Matrix hr(1);
    float result[2];
    const float* ret =
        c.separate
            ? FitRectificationLRD(result, kWidth, kHeight, matches, c.start1, c.start2, hl, hr)
            : FitRectification(result, kWidth, kHeight, matches, c.start1, hl, hr);
    // The fit returns its result buffer. result[0] must exceed 1, whereas it is 0 for an already
    // rectified pair, and result[1] is bounded by the case.
    EXPECT_EQ(ret, result);
    EXPECT_GT(result[0], 1.0f);
    EXPECT_LE(result[1], c.maxResult);

    double mean = 0.0;
    double worst = 0.0;
    // After both homographies are applied, matching points should share a row, so |yl - yr|
    // measures the remaining vertical error.
    for (const PointMatch& m : matches) {
        double xl = m.x1, yl = m.y1, xr = m.x2, yr = m.y2;
        ospNumerics::mapPoint(hl, xl, yl);
        ospNumerics::mapPoint(hr, xr, yr);
        mean += std::abs(yl - yr);
        worst = std::max(worst, std::abs(yl - yr));
    }
    mean /= static_cast<double>(matches.size());
    EXPECT_LT(mean, c.meanRow);
    EXPECT_LT(worst, c.worstRow);

    // Centring: the first image's centre (320, 240) must map to itself. For the second image only
    // its x is checked, to land on column 320.
    const double cx = kWidth * 0.5;
    const double cy = kHeight * 0.5;
    double x = cx, y = cy;
    ospNumerics::mapPoint(hl, x, y);
    EXPECT_NEAR(x, cx, 1e-9);
    EXPECT_NEAR(y, cy, 1e-9);
    x = cx;
    y = cy;
    ospNumerics::mapPoint(hr, x, y);
    EXPECT_NEAR(x, cx, 1e-9);
}

TEST(FitRectification, RectifiesSyntheticScenes) {
    // kSum = 640 + 480 = 1120. Each case lists separate, angles, f1, f2, p7, p8, start1, start2,
    // maxResult, meanRow and worstRow.
    constexpr float kSum = kWidth + kHeight;
    // The two-focal model creeps towards the goal (the second principal
    // point and the rotation about y pull almost the same way) and may stop
    // on the relative-change test just above it.
    const SceneCase cases[] = {
        {false, {0.0, 0.0, 0.02, 0.0, 0.0}, 700, 700, 1, 1, 700, 0, 0.1f, 0.1, 0.35},
        {false, {0.01, -0.015, 0.02, 0.03, -0.01}, 700, 700, 1, 1, 700, 0, 0.1f, 0.1, 0.35},
        {false, {-0.03, 0.02, -0.025, 0.01, 0.035}, 900, 900, 1, 1, 850, 0, 0.1f, 0.1, 0.35},
        {false, {0.04, 0.03, 0.01, -0.04, -0.02}, 560, 560, 1, 1, 600, 0, 0.1f, 0.1, 0.35},
        // Starting at exactly width + height, whose exponent 0 may not move:
        // the rotations are still fitted.
        {false, {0.02, -0.01, 0.03, -0.02, 0.015}, kSum, kSum, 1, 1, kSum, 0, 0.1f, 0.1, 0.35},
        {true, {0.01, -0.015, 0.02, 0.03, -0.01}, 700, 740, 1.03, 0.97, 700, 700, 0.12f, 0.15,
         0.5},
        {true, {-0.03, 0.02, -0.025, 0.01, 0.035}, 900, 860, 0.98, 1.02, 880, 880, 0.12f, 0.15,
         0.5},
        {true, {0.02, -0.01, 0.03, -0.02, 0.015}, kSum, kSum, 1, 1, kSum, kSum, 0.12f, 0.15, 0.5},
    };
    // Each case gets its own seed, 10 through 17, so the scenes differ.
    uint32_t seed = 10;
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.separate ? "two-focal " : "shared ") << c.f1 << "/"
                                        << c.f2 << " x-angle " << c.angles[2]);
        ExpectSceneRectified(c, seed++);
    }
}

// All matches share a row, and the disparity grows from 3 to 12.5 pixels along a diagonal. The fit
// must report zeros and leave both homographies at the identity.
TEST(FitRectification, AlreadyRectifiedPairKeepsIdentity) {
    std::vector<PointMatch> matches;
    for (int i = 0; i < 20; ++i) {
        const float x = 20.0f + 29.0f * i;
        const float y = 15.0f + 21.0f * i;
        matches.push_back({x, y, x - 3.0f - 0.5f * i, y});
    }
    Matrix hl(1);
    Matrix hr(1);
    float result[2];
    FitRectification(result, kWidth, kHeight, matches, 700.0f, hl, hr);
    EXPECT_EQ(result[0], 0.0f);
    EXPECT_EQ(result[1], 0.0f);
    EXPECT_LT(MaxAbsDiff(hl, Matrix(3)), 1e-12);
    EXPECT_LT(MaxAbsDiff(hr, Matrix(3)), 1e-12);
}

// The disparity is x1 after hl minus x2 (here 0) after the identity. The lower bound is floored
// and the upper bound is ceiled, then both are stored as magnitudes. For example, {-3.5, 12.2}
// gives floor -4 → 4 and ceil 13. A shift of -10 turns {2.5, 7} into {-7.5, -3}, giving 8 and 3.
// Non-finite values are skipped. Magnitudes beyond the int32 range, including |INT32_MIN|, clamp
// to INT32_MAX. With no usable disparity, lo is INT32_MAX and hi is INT32_MIN.
TEST(MatchDisparityRange, StoresMagnitudesOfTheRoundedBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> disparities;
        double leftShift;  // HL translates x by this much
        int32_t min, max;
    } cases[] = {
        {{-3.5, 12.2}, 0.0, 4, 13},
        {{2.5, 7.0}, 0.0, 2, 7},
        {{7.0, 2.5, 5.0}, 0.0, 2, 7},
        {{2.5, 7.0}, -10.0, 8, 3},
        {{nan, 5.5, inf}, 0.0, 5, 6},
        {{-1e10, 3e9}, 0.0, INT32_MAX, INT32_MAX},
        {{-2147483648.0}, 0.0, INT32_MAX, INT32_MAX},  // |INT32_MIN| clamps
        {{}, 0.0, INT32_MAX, INT32_MIN},
        {{nan, -inf}, 0.0, INT32_MAX, INT32_MIN},
    };
    for (const auto& c : cases) {
        std::vector<PointMatch> matches;
        for (double d : c.disparities) {
            matches.push_back({static_cast<float>(d), 50.0f, 0.0f, 50.0f});
        }
        Matrix hl(3);
        hl(0, 2) = c.leftShift;
        // Both outputs start at 17, so the cases with no usable disparity show that the function
        // overwrites them anyway. The return value is always the stored lower bound.
        int32_t lo = 17;
        int32_t hi = 17;
        const int32_t ret = MatchDisparityRange(matches, hl, Matrix(3), &lo, &hi);
        EXPECT_EQ(lo, c.min) << c.disparities.size();
        EXPECT_EQ(hi, c.max) << c.disparities.size();
        EXPECT_EQ(ret, lo);
    }
}

}  // namespace
