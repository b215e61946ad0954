// Q8 transforms, coverage regions, point pairing, the transform fit and the
// bit-image comparison, each beside an independent reference.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core_mat.h"
#include "feature.h"
#include "finger_template.h"
#include "finger_windows.h"
#include "point_match.h"
#include "qsee/qsee_test.h"
#include "region.h"
#include "test_support.h"
#include "transform.h"
#include "transform_score.h"

namespace {

using namespace fpm;

constexpr double kPi = 3.14159265358979323846;

// The linear part is in Q8 (256 is 1.0) and the shift is in 1/256 pixel. For example, Rigid(90, 1,
// 2, 0) gives a = 0, b = -256, tx = 512, c = 256, d = 0, which maps (x, y) to (-y, x + 0) plus 2
// pixels in x.
Transform Rigid(double degrees, double scale, double txPixels, double tyPixels) {
    const double r = degrees * kPi / 180;
    return {static_cast<int32_t>(std::lround(256 * scale * std::cos(r))),
            static_cast<int32_t>(std::lround(-256 * scale * std::sin(r))),
            static_cast<int32_t>(std::lround(256 * txPixels)),
            static_cast<int32_t>(std::lround(256 * scale * std::sin(r))),
            static_cast<int32_t>(std::lround(256 * scale * std::cos(r))),
            static_cast<int32_t>(std::lround(256 * tyPixels))};
}

// The transform as a 2 x 3 double matrix on points in 1/256 pixel.
cv::Matx23d Affine(const Transform& t) { return {t.a / 256.0, t.b / 256.0, double(t.tx), t.c / 256.0, t.d / 256.0, double(t.ty)}; }

TEST(Transforms, CompositionIsTheProductMadeARotation) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> angle(-40, 40), scale(0.8, 1.25), shift(-200, 200);
    Transform identity;
    // Composing the identity with itself must give the identity words exactly.
    ComposeTransform(kIdentity, kIdentity, &identity);
    EXPECT_EQ(std::vector<int32_t>({identity.a, identity.b, identity.tx, identity.c, identity.d, identity.ty}),
              std::vector<int32_t>({256, 0, 0, 0, 256, 0}));
    // Each of the 2000 pairs is composed. The expected shift, F's shift plus F's linear part
    // applied to S's shift, shows that the result applies s first and then f.
    for (int n = 0; n < 2000; ++n) {
        const Transform f = Rigid(angle(rng), scale(rng), shift(rng), shift(rng));
        const Transform s = Rigid(angle(rng), scale(rng), shift(rng), shift(rng));
        Transform out;
        ComposeTransform(f, s, &out);
        const cv::Matx23d F = Affine(f), S = Affine(s);
        const cv::Matx22d product = cv::Matx22d(F(0, 0), F(0, 1), F(1, 0), F(1, 1)) *
                                    cv::Matx22d(S(0, 0), S(0, 1), S(1, 0), S(1, 1));
        // p and q are the rotation part of the 2 x 2 product: half the sum of its diagonal and
        // half the difference of its off-diagonal entries. norm is the product's scale, which the
        // composition then divides out.
        const double p = (product(0, 0) + product(1, 1)) / 2, q = (product(1, 0) - product(0, 1)) / 2;
        const double norm = std::hypot(p, q);
        SCOPED_TRACE(n);
        // A rotation: a = d, b = -c, a^2 + b^2 = 256^2. The product's p and q
        // come from floored Q8 words and a halving (up to two units of 256 x norm), and the quotients
        // truncate toward zero after adding n/2 (one more unit).
        const double tolerance = 1 + 2 / norm;
        EXPECT_EQ(out.a, out.d);
        EXPECT_EQ(out.b, -out.c);
        // a^2 + b^2 may stray from 65536 by twice 256 times the tolerance, plus 4.
        EXPECT_LE(std::abs(out.a * out.a + out.b * out.b - 65536), 2 * 256 * tolerance + 4);
        EXPECT_NEAR(out.a, 256 * p / norm, tolerance);
        EXPECT_NEAR(out.b, -256 * q / norm, tolerance);
        EXPECT_NEAR(out.tx, F(0, 2) + F(0, 0) * S(0, 2) + F(0, 1) * S(1, 2), 1.0);
        EXPECT_NEAR(out.ty, F(1, 2) + F(1, 0) * S(0, 2) + F(1, 1) * S(1, 2), 1.0);
    }
}

// Affine keeps the shift in 1/256 pixel, and the inverse of such a matrix keeps the same units, so
// tx and ty compare directly with OpenCV's inverse; the Q8 words compare after scaling by 256.
TEST(Transforms, InverseAgreesWithOpenCv) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-180, 180), scale(0.5, 2.0), shift(-300, 300);
    for (int n = 0; n < 2000; ++n) {
        const Transform t = Rigid(angle(rng), scale(rng), shift(rng), shift(rng));
        Transform inv;
        InvertTransform(t, &inv);
        cv::Matx23d expected;
        cv::invertAffineTransform(Affine(t), expected);
        SCOPED_TRACE(n);
        EXPECT_NEAR(inv.a, 256 * expected(0, 0), 1.0);
        EXPECT_NEAR(inv.b, 256 * expected(0, 1), 1.0);
        EXPECT_NEAR(inv.c, 256 * expected(1, 0), 1.0);
        EXPECT_NEAR(inv.d, 256 * expected(1, 1), 1.0);
        EXPECT_NEAR(inv.tx, expected(0, 2), 1.0);
        EXPECT_NEAR(inv.ty, expected(1, 2), 1.0);
    }
    // A zero determinant copies the input.
    const Transform singular = {256, 512, 77, 128, 256, -9};
    Transform out;
    InvertTransform(singular, &out);
    EXPECT_EQ(std::vector<int32_t>({out.a, out.b, out.tx, out.c, out.d, out.ty}),
              std::vector<int32_t>({256, 512, 77, 128, 256, -9}));
}

// Stored transforms may hold any words: the arithmetic stays defined (UBSan
// watches) and the results are rotations or clamped words.
TEST(Transforms, AnyWordsStayDefined) {
    // The extremes in this list are mixed with fully random words, half the time each.
    const int32_t words[] = {INT32_MIN, INT32_MIN + 1, -65536, -1, 0, 1, 256, 65535, INT32_MAX};
    std::mt19937 rng(3);
    for (int n = 0; n < 20000; ++n) {
        Transform t, u;
        for (int32_t* w : {&t.a, &t.b, &t.tx, &t.c, &t.d, &t.ty, &u.a, &u.b, &u.tx, &u.c, &u.d, &u.ty}) {
            *w = rng() % 2 ? words[rng() % 9] : static_cast<int32_t>(rng());
        }
        // Whatever the inputs, the composition must be a rotation word pair with |a| at most 257.
        // The inverse and the map calls only have to run; their results are not checked.
        Transform out;
        ComposeTransform(t, u, &out);
        ASSERT_EQ(out.a, out.d);
        ASSERT_LE(std::abs(out.a), 257);
        InvertTransform(t, &out);
        MapPixelX(t, 255, 255);
        MapPointY(t, 65535, 65535);
    }
}

// ---- Coverage regions ----

class Regions : public testing::Test {
protected:
    // The region is released after each test, and no heap block may then remain.
    void TearDown() override {
        RegionRelease(&region_);
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
    // A region with no rows, no columns and no row arrays is the state before RegionInit.
    CoverageRegion region_{0, 0, nullptr, nullptr};
};

TEST_F(Regions, FreshIdentityAndClipped) {
    // The arguments of RegionFromTransform are the source's rows and columns, then the
    // destination's rows and columns; the region must have been made for the destination's size.
    ASSERT_EQ(RegionInit(&region_, 60, 128), kOk);
    EXPECT_EQ(RegionArea(&region_), 0);
    ASSERT_EQ(RegionFromTransform(60, 128, 60, 128, kIdentity, &region_), kOk);
    EXPECT_EQ(RegionArea(&region_), 60 * 128);
    // Half the width moved out of the frame.
    ASSERT_EQ(RegionFromTransform(60, 128, 60, 128, Rigid(0, 1, 64, 0), &region_), kOk);
    EXPECT_EQ(RegionArea(&region_), 60 * 64);
    EXPECT_EQ(region_.rowStart[0], 64);
    EXPECT_EQ(region_.rowEnd[0], 127);
    // Missed entirely: every row empty (start = cols, end = 0).
    ASSERT_EQ(RegionFromTransform(60, 128, 60, 128, Rigid(0, 1, 0, 70), &region_), kOk);
    EXPECT_EQ(RegionArea(&region_), 0);
    EXPECT_EQ(region_.rowStart[5], 128);
    EXPECT_EQ(region_.rowEnd[5], 0);
    // A destination of 61 rows does not fit the region made for 60, and the call is refused with
    // kErrNull.
    EXPECT_EQ(RegionFromTransform(60, 128, 61, 128, kIdentity, &region_), kErrNull);
}

TEST_F(Regions, RotatedRectangleMatchesFillConvexPoly) {
    ASSERT_EQ(RegionInit(&region_, 88, 108), kOk);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(-30, 30), shift(-30, 30);
    // 200 rigid unit-scale turns of up to 30 degrees, shifted up to 30 pixels, of an 80 x 60
    // source into an 88 x 108 destination.
    for (int n = 0; n < 200; ++n) {
        const Transform t = Rigid(angle(rng), 1.0, shift(rng), shift(rng));
        ASSERT_EQ(RegionFromTransform(60, 80, 88, 108, t, &region_), kOk);
        cv::Mat drawn = cv::Mat::zeros(88, 108, CV_8U);
        std::vector<cv::Point> corners;
        // The four corner pixels are mapped by the same MapPixelX and MapPixelY the region uses,
        // then filled as a polygon for comparison.
        for (cv::Point p : {cv::Point(0, 0), cv::Point(79, 0), cv::Point(79, 59), cv::Point(0, 59)}) {
            corners.emplace_back(static_cast<int>(MapPixelX(t, p.x, p.y)), static_cast<int>(MapPixelY(t, p.x, p.y)));
        }
        cv::fillConvexPoly(drawn, corners, cv::Scalar(1));
        // Both are inside the same four edges; they differ at most along them.
        const double perimeter = cv::arcLength(corners, true);
        SCOPED_TRACE(n);
        EXPECT_LE(std::abs(RegionArea(&region_) - cv::countNonZero(drawn)), perimeter);
        for (int32_t r = 0; r < 88; ++r) {
            // A row whose end is before its start is empty and has no bounds to check.
            if (region_.rowEnd[r] < region_.rowStart[r]) continue;
            EXPECT_GE(region_.rowStart[r], 0);
            EXPECT_LT(region_.rowEnd[r], 108);
        }
    }
}

TEST_F(Regions, ClearBitsEqualsClearingEachPixel) {
    // 37 columns make row r begin at bit 37 * r, so the nine rows begin at nine different bit
    // positions within a byte.
    constexpr int32_t kCols = 37;  // rows start at every bit position
    constexpr int32_t kRows = 9;
    ASSERT_EQ(RegionInit(&region_, kRows, kCols), kOk);
    CoreMat* bits = MatCreatNew(kCols, kRows, kBitElements);
    ASSERT_NE(bits, nullptr);
    // Every start and end pair is tried, from one-pixel spans up to the whole row.
    for (int32_t start = 0; start < kCols; ++start) {
        for (int32_t end = start; end < kCols; ++end) {
            for (int32_t r = 0; r < kRows; ++r) {
                region_.rowStart[r] = (r % 3 == 1) ? kCols : start;  // every third row empty
                region_.rowEnd[r] = (r % 3 == 1) ? 0 : end;
            }
            for (int32_t i = 0; i < bits->size; ++i) bits->data[i] = 0xFF;
            std::vector<uint8_t> expected(bits->data, bits->data + bits->size);
            for (int32_t r = 0; r < kRows; ++r) {
                for (int32_t x = region_.rowStart[r]; x <= region_.rowEnd[r]; ++x) {
                    const int32_t i = r * kCols + x;
                    // The expected bits assume rows packed back to back with no padding: pixel
                    // index r * 37 + x is bit (i & 7), counting from the least significant bit, of
                    // byte i >> 3.
                    expected[i >> 3] = static_cast<uint8_t>(expected[i >> 3] & ~(1u << (i & 7)));
                }
            }
            RegionClearBits(bits, &region_);
            ASSERT_EQ(std::vector<uint8_t>(bits->data, bits->data + bits->size), expected)
                << "start " << start << " end " << end;
        }
    }
    MatFree(&bits);
}

// ---- Point pairing ----

// Points at given places whose descriptors are given bit strings.
struct Points {
    std::vector<FeaturePoint> points;
    FingerFeature feature{};
    // Coordinates are stored in 1/256 pixel in 16 bits, so x and y must stay below 256 pixels.
    void Add(int32_t xPixels, int32_t yPixels, const std::vector<uint8_t>& descriptor) {
        FeaturePoint p{};
        p.coordA = static_cast<uint16_t>(xPixels * 256);
        p.coordB = static_cast<uint16_t>(yPixels * 256);
        std::copy(descriptor.begin(), descriptor.end(), p.descriptor);
        points.push_back(p);
        // The pointer is reset after every push_back, because the vector may have moved its
        // storage.
        feature.points = points.data();
        feature.pointCount = static_cast<int32_t>(points.size());
    }
};

// Descriptors at least 80 bits apart from each other.
std::vector<std::vector<uint8_t>> FarDescriptors(int count) {
    // Rejection sampling from a fixed seed: a candidate is kept only if it is at least 80 bits
    // from every descriptor kept so far. So flipping up to 40 bits of one still leaves it at least
    // 40 bits from all the others.
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> out;
    while (static_cast<int>(out.size()) < count) {
        std::vector<uint8_t> d(kDescriptorBytes);
        for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
        bool far = true;
        for (const auto& o : out) {
            int bits = 0;
            for (int i = 0; i < kDescriptorBytes; ++i) bits += __builtin_popcount(d[i] ^ o[i]);
            far = far && bits >= 80;
        }
        if (far) out.push_back(d);
    }
    return out;
}

// `d` with its first `bits` bits flipped.
std::vector<uint8_t> Flipped(std::vector<uint8_t> d, int bits) {
    // Bit i is bit i % 8, from the least significant end, of byte i / 8.
    for (int i = 0; i < bits; ++i) d[i / 8] = static_cast<uint8_t>(d[i / 8] ^ (1u << (i % 8)));
    return d;
}

std::vector<std::pair<int32_t, int32_t>> Listed(const Correspondences& c) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& p : c.pair) {
        // Unused slots hold -1; pairs keep their slot order.
        if (p[0] >= 0) out.emplace_back(p[0], p[1]);
    }
    return out;
}

TEST(FindCorrespondences, NothingAtOrAboveTheDistanceLimit) {
    const auto far = FarDescriptors(30);
    Points a, b;
    for (int i = 0; i < 10; ++i) b.Add(10 * i, 5, far[i]);
    // 76 flipped bits put each A point 76 bits from its own partner and at least 4 bits from every
    // other B point; all of these are at or over the limit.
    for (int i = 0; i < 10; ++i) a.Add(10 * i, 5, Flipped(far[i], 76));
    Correspondences c;
    EXPECT_EQ(FindCorrespondences(a.feature, b.feature, &c), 0);
    for (const auto& p : c.pair) EXPECT_TRUE(p[0] == -1 && p[1] == -1);
    // 75 bits is below the limit, but only a clear nearest counts: A's point
    // must be below 0.9 of its second nearest.
    Points near;
    // This point is 30 bits from B 0 and at least 50 from every other B point, and 30 is below 0.9
    // x 50 = 45.
    near.Add(0, 0, Flipped(far[0], 30));
    EXPECT_EQ(FindCorrespondences(near.feature, b.feature, &c), 1);
    EXPECT_EQ(Listed(c), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
    // Two B points with the same descriptor: d1 = d2, no clear nearest.
    Points twins;
    twins.Add(0, 0, far[20]);
    twins.Add(50, 0, far[20]);
    // Both twins are equally far from the point, so the nearest is not below 0.9 of the second
    // nearest.
    EXPECT_EQ(FindCorrespondences(near.feature, twins.feature, &c), 0);
}

TEST(FindCorrespondences, OnePairPerPlaceReplacedOnlyAtASmallerDistance) {
    const auto far = FarDescriptors(6);
    Points b;
    b.Add(10, 10, far[0]);
    b.Add(10, 10, far[1]);  // the same place as B point 0
    b.Add(60, 10, far[2]);
    struct Case {
        int first;   // bits flipped: A point 0 -> B 0
        int second;  // A point 1 -> B 1 (same place)
        std::vector<std::pair<int32_t, int32_t>> expected;
    };
    // B 0 and B 1 share a place. A 0 pairs with B 0 and A 1 with B 1, and the second of them only
    // wins that place when it is strictly nearer.
    const Case cases[] = {
        {20, 20, {{0, 0}}},  // equal: the later candidate is dropped
        {20, 21, {{0, 0}}},
        {20, 19, {{1, 1}}},  // strictly smaller: it takes the place
    };
    for (const Case& k : cases) {
        Points a;
        a.Add(0, 0, Flipped(far[0], k.first));
        a.Add(0, 0, Flipped(far[1], k.second));
        a.Add(0, 0, Flipped(far[2], 5));
        Correspondences c;
        FindCorrespondences(a.feature, b.feature, &c);
        auto expected = k.expected;
        // A 2 pairs with B 2 at a place of its own, so it is listed in every case.
        expected.emplace_back(2, 2);
        EXPECT_EQ(Listed(c), expected) << k.first << " " << k.second;
    }
    // A candidate nearer than two listed pairs at its place takes the first's
    // place and removes the second; the list closes up.
    Points b2;
    b2.Add(10, 10, far[0]);
    b2.Add(60, 60, far[1]);
    b2.Add(10, 10, far[2]);  // within a pixel of B 0 (same place)
    b2.Add(10, 10, far[3]);
    Points a2;
    a2.Add(0, 0, Flipped(far[0], 30));
    a2.Add(0, 0, Flipped(far[1], 30));
    // B 2 lies at B 0's place: A 2 (29 bits) is farther than nothing listed
    // there yet... it meets pair 0 (30 bits) and replaces it.
    a2.Add(0, 0, Flipped(far[2], 29));
    Correspondences c;
    // A 2, at 29 bits, is nearer than pair 0's 30 bits at B 0's place, so it takes slot 0; A 1
    // stays in slot 1. B 3 stays unused because a2 has no fourth point.
    FindCorrespondences(a2.feature, b2.feature, &c);
    EXPECT_EQ(Listed(c), (std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {1, 1}}));
}

TEST(FindCorrespondences, RemovesLaterPairsAtThePlace) {
    const auto far = FarDescriptors(6);
    // Two listed pairs whose B points are 0.9 pixels apart on either side of
    // the candidate's partner: both near it, neither near each other... the
    // first is replaced, the second removed.
    Points b;
    b.Add(10, 10, far[0]);
    b.Add(40, 40, far[1]);
    // One pixel is 256 units of 1/256 pixel, whose square is 65536; places are the same only when
    // the squared distance is below that.
    b.Add(11, 10, far[2]);  // 1 pixel from B 0: not near (squared 65,536 is not below)
    Points a;
    a.Add(0, 0, Flipped(far[0], 30));
    a.Add(0, 0, Flipped(far[1], 30));
    a.Add(0, 0, Flipped(far[2], 30));
    Correspondences c;
    FindCorrespondences(a.feature, b.feature, &c);
    EXPECT_EQ(Listed(c), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}, {2, 2}}));

    Points b2;
    b2.Add(10, 10, far[0]);
    b2.Add(40, 40, far[1]);
    b2.Add(10, 10, far[2]);
    b2.Add(10, 10, far[3]);
    // A 0 and A 1 are listed; A 2 (B 2, place of B 0) at 30 bits is dropped at
    // pair 0 (30 bits, not larger); A 3 at 10 bits replaces pair 0.
    Points a2;
    a2.Add(0, 0, Flipped(far[0], 30));
    a2.Add(0, 0, Flipped(far[1], 30));
    a2.Add(0, 0, Flipped(far[2], 30));
    a2.Add(0, 0, Flipped(far[3], 10));
    FindCorrespondences(a2.feature, b2.feature, &c);
    // A 3, at 10 bits, replaces pair 0 in slot 0. A 2 was dropped earlier, so the list holds two
    // pairs.
    EXPECT_EQ(Listed(c), (std::vector<std::pair<int32_t, int32_t>>{{3, 3}, {1, 1}}));
}

TEST(FindCorrespondences, TheCapReplacesTheWorstRanked) {
    const auto far = FarDescriptors(24);
    Points b;
    // B points at (10i, 10 + i) are all more than a pixel apart, so each is its own place, and x
    // stays at or below 230 pixels.
    for (int i = 0; i < 24; ++i) b.Add(10 * i, 10 + i, far[i]);
    // 22 pairs at 20 bits but pairs 5 and 9 at 40; then a 23rd at 30 bits
    // replaces the worst ranked (40 bits, larger A index: pair 9), and a 24th
    // at 40 bits replaces nothing.
    Points a;
    for (int i = 0; i < 22; ++i) a.Add(0, 0, Flipped(far[i], i == 5 || i == 9 ? 40 : 20));
    a.Add(0, 0, Flipped(far[22], 30));
    a.Add(0, 0, Flipped(far[23], 40));
    Correspondences c;
    // The list is capped at 22 pairs, and the count returned is 22 even after a replacement.
    EXPECT_EQ(FindCorrespondences(a.feature, b.feature, &c), 22);
    auto listed = Listed(c);
    ASSERT_EQ(listed.size(), 22u);
    // Pairs 5 and 9 tie at 40 bits; the larger A index, 9, counts as worse, and A 22 takes its
    // slot. A 23, also at 40 bits, is not better than pair 5 and replaces nothing.
    EXPECT_EQ(listed[9], std::make_pair(22, 22));
    EXPECT_EQ(listed[5], std::make_pair(5, 5));
    for (int i = 0; i < 22; ++i) {
        if (i != 9) {
            EXPECT_EQ(listed[i], std::make_pair(i, i));
        }
    }
}

// ---- The transform fit ----

struct Synthetic {
    // inlier is the truth the fit is checked against: true for every pair not moved away on
    // purpose.
    std::vector<PointPair> pairs;
    std::vector<bool> inlier;
};

Synthetic MakePairs(const cv::Matx23d& m, int count, double outlierShare, double noisePixels, uint32_t seed) {
    std::mt19937 rng(seed);
    // Source points fall in x from 8 to 120 and y from 6 to 54, inside a 128 x 60 window.
    std::uniform_real_distribution<double> px(8, 120), py(6, 54), noise(-noisePixels, noisePixels);
    Synthetic s;
    const int outliers = static_cast<int>(std::lround(count * outlierShare));
    for (int i = 0; i < count; ++i) {
        const double x = px(rng), y = py(rng);
        double u = m(0, 0) * x + m(0, 1) * y + m(0, 2) + noise(rng);
        double v = m(1, 0) * x + m(1, 1) * y + m(1, 2) + noise(rng);
        // Outliers are spread at a fixed step up to the rounded share. Example: 22 pairs at 0.3
        // give 7 allowed, a step of 22 / 7 + 1 = 4, and indices 1, 5, 9, 13, 17 and 21, so 6 pairs
        // are moved.
        const bool out = i % (count / std::max(outliers, 1) + 1) == 1 && outliers > 0 &&
                         std::count(s.inlier.begin(), s.inlier.end(), false) < outliers;
        if (out) {
            // Well away from where the transform puts the point.
            std::uniform_real_distribution<double> away(10, 30), turn(0, 2 * kPi);
            // A moved pair lands 10 to 30 pixels from its true place, far beyond the 2.5-pixel
            // distance used for inliers.
            const double r = away(rng), w = turn(rng);
            u += r * std::cos(w);
            v += r * std::sin(w);
        }
        // A PointPair holds the source x and y and the target x and y, all in 1/256 pixel.
        s.pairs.push_back({static_cast<int32_t>(std::lround(x * 256)), static_cast<int32_t>(std::lround(y * 256)),
                           static_cast<int32_t>(std::lround(u * 256)), static_cast<int32_t>(std::lround(v * 256))});
        s.inlier.push_back(!out || std::hypot(u - (m(0, 0) * x + m(0, 1) * y + m(0, 2)),
                                              v - (m(1, 0) * x + m(1, 1) * y + m(1, 2))) < 2.5);
    }
    return s;
}

TEST(FitTransform, FindsTheRigidTransformAndItsInliersBesideOpenCv) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> angle(-20, 20), shift(-40, 40);
    for (int n = 0; n < 40; ++n) {
        const double deg = angle(rng), r = deg * kPi / 180;
        const cv::Matx23d m(std::cos(r), -std::sin(r), shift(rng), std::sin(r), std::cos(r), shift(rng));
        // 22 pairs per case, 30% outliers and noise of up to 0.2 pixel on each target coordinate.
        const Synthetic s = MakePairs(m, 22, 0.3, 0.2, 100 + n);
        Transform t;
        int32_t error = 0;
        uint8_t flags[kMaxPairs];
        const int32_t inliers = FitTransform(s.pairs.data(), 22, &t, &error, flags);
        SCOPED_TRACE(n);
        int expectedInliers = 0;
        for (int i = 0; i < 22; ++i) {
            // The fit's flags must match the truth pair by pair, and its count must match the
            // number of true flags.
            EXPECT_EQ(flags[i] != 0, s.inlier[i]) << "pair " << i;
            expectedInliers += s.inlier[i];
        }
        EXPECT_EQ(inliers, expectedInliers);
        // Within a quarter pixel (root mean square over the points; the fit is
        // the exact map of three noisy pairs, so single points may be off by
        // more) and half a degree.
        EXPECT_NEAR(std::atan2(t.c, t.a) * 180 / kPi, deg, 0.5);
        double squares = 0;
        for (int i = 0; i < 22; ++i) {
            const double x = s.pairs[i].sx / 256.0, y = s.pairs[i].sy / 256.0;
            const double ex = MapPointX(t, s.pairs[i].sx, s.pairs[i].sy) / 256.0 - (m(0, 0) * x + m(0, 1) * y + m(0, 2));
            const double ey = MapPointY(t, s.pairs[i].sx, s.pairs[i].sy) / 256.0 - (m(1, 0) * x + m(1, 1) * y + m(1, 2));
            EXPECT_LT(std::hypot(ex, ey), 0.6);
            squares += ex * ex + ey * ey;
        }
        EXPECT_LT(std::sqrt(squares / 22), 0.25);
        // OpenCV's robust similarity fit on the same pairs keeps the same inliers.
        std::vector<cv::Point2f> from, to;
        for (const PointPair& p : s.pairs) {
            from.emplace_back(p.sx / 256.f, p.sy / 256.f);
            to.emplace_back(p.tx / 256.f, p.ty / 256.f);
        }
        std::vector<uchar> cvInliers;
        // RANSAC with the same 2.5-pixel threshold, 2000 iterations and 0.999 confidence. Its
        // shift is compared through where each fit maps the origin.
        const cv::Mat cvFit = cv::estimateAffinePartial2D(from, to, cvInliers, cv::RANSAC, 2.5, 2000, 0.999);
        ASSERT_FALSE(cvFit.empty());
        EXPECT_NEAR(cvFit.at<double>(0, 2), MapPointX(t, 0, 0) / 256.0, 0.5);
        EXPECT_NEAR(cvFit.at<double>(1, 2), MapPointY(t, 0, 0) / 256.0, 0.5);
        for (int i = 0; i < 22; ++i) EXPECT_EQ(cvInliers[i] != 0, flags[i] != 0) << "pair " << i;
    }
}

TEST(FitTransform, TooFewPairsAndImplausibleScales) {
    const Synthetic s = MakePairs(cv::Matx23d(1, 0, 3, 0, 1, -2), 22, 0, 0, 1);
    // With fewer than three pairs nothing is fitted. The transform starts as all ones, so the test
    // also shows that the fit writes zeros.
    for (int32_t count : {0, 1, 2}) {
        Transform t{1, 1, 1, 1, 1, 1};
        int32_t error = 0;
        uint8_t flags[kMaxPairs];
        EXPECT_EQ(FitTransform(s.pairs.data(), count, &t, &error, flags), 0);
        EXPECT_EQ(std::vector<int32_t>({t.a, t.b, t.tx, t.c, t.d, t.ty}), std::vector<int32_t>(6, 0));
        EXPECT_EQ(error, kNoFitError);
    }
    // Every pair agrees on scale 1.3: never chosen.
    const Synthetic big = MakePairs(cv::Matx23d(1.3, 0, 3, 0, 1.3, -2), 22, 0, 0, 2);
    Transform t;
    int32_t error = 0;
    uint8_t flags[kMaxPairs];
    EXPECT_EQ(FitTransform(big.pairs.data(), 22, &t, &error, flags), 0);
    EXPECT_EQ(error, kNoFitError);
    // 14 pairs at scale 1.3 and 8 at scale 1: the 8 win.
    std::vector<PointPair> mixed(big.pairs.begin(), big.pairs.begin() + 14);
    const Synthetic unit = MakePairs(cv::Matx23d(1, 0, 3, 0, 1, -2), 8, 0, 0, 3);
    mixed.insert(mixed.end(), unit.pairs.begin(), unit.pairs.end());
    // 14 pairs agree on scale 1.3 but cannot be chosen, so the 8 unit-scale pairs are the fit. The
    // shift must be within 64 units, a quarter pixel, of 3 pixels.
    EXPECT_EQ(FitTransform(mixed.data(), 22, &t, &error, flags), 8);
    EXPECT_NEAR(t.a, 256, 2);
    EXPECT_NEAR(t.tx, 3 * 256, 64);
}

TEST(FitTransform, PlausibleScaleAgreesWithTheSingularValues) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int32_t> word(-400, 400);
    int plausible = 0;
    for (int n = 0; n < 200000; ++n) {
        // Words in -400 to 400 give scales from 0 to about 2.2, so both sides of each limit are
        // drawn.
        const Transform t = {word(rng), word(rng), 0, word(rng), word(rng), 0};
        cv::Mat w;
        cv::SVD::compute(cv::Matx22d(t.a, t.b, t.c, t.d), w, cv::SVD::NO_UV);
        const double hi = w.at<double>(0) * w.at<double>(0), lo = w.at<double>(1) * w.at<double>(1);
        // Leave out values within rounding of a limit.
        if (std::abs(hi - 401 * 256) < 1 || std::abs(lo - 163 * 256) < 1) continue;
        // Squared singular values of the Q8 matrix are compared with 163 x 256 and 401 x 256,
        // which are scales of sqrt(163 / 256), about 0.798, and sqrt(401 / 256), about 1.2516.
        // That fits 0.80 and 1.25 being plausible while 0.79 and 1.27 are not.
        const bool expected = lo >= 163 * 256 && hi <= 401 * 256;
        ASSERT_EQ(PlausibleScale(t), expected) << t.a << " " << t.b << " " << t.c << " " << t.d;
        plausible += expected;
    }
    // More than 1000 plausible draws make sure the accepting side was tested as well as the
    // refusing side.
    EXPECT_GT(plausible, 1000);
    EXPECT_TRUE(PlausibleScale(Rigid(0, 0.80, 0, 0)));
    EXPECT_FALSE(PlausibleScale(Rigid(0, 0.79, 0, 0)));
    EXPECT_TRUE(PlausibleScale(Rigid(33, 1.25, 0, 0)));
    EXPECT_FALSE(PlausibleScale(Rigid(33, 1.27, 0, 0)));
}


// ---- Warping and the bit-image comparison ----

CoreMat* ByteImage(const cv::Mat& m) {
    // The element size of 1 makes a byte image; pixels are copied row by row through Row8.
    CoreMat* out = MatCreatNew(m.cols, m.rows, 1);
    for (int y = 0; y < m.rows; ++y) std::copy(m.ptr<uint8_t>(y), m.ptr<uint8_t>(y) + m.cols, Row8(out, y));
    return out;
}

cv::Mat AsMat(const CoreMat* m) {
    cv::Mat out(m->rows, m->cols, CV_8U);
    for (int y = 0; y < m->rows; ++y) std::copy(Row8(m, y), Row8(m, y) + m->cols, out.ptr<uint8_t>(y));
    return out;
}

// The warp worked out per pixel in doubles: the box from the rounded corners,
// the inverse in Q10 truncated toward zero, bilinear weights rounded to Q20.
cv::Mat ReferenceWarp(const cv::Mat& src, const Transform& t, cv::Size dst, int margin, int border, cv::Point* origin) {
    // The four corners, inset by margin, are mapped and rounded half up. Their box is clipped to
    // the destination, and an empty box gives an empty Mat, the reference for a miss.
    double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
    for (cv::Point p : {cv::Point(margin, margin), cv::Point(src.cols - 1 - margin, margin),
                        cv::Point(src.cols - 1 - margin, src.rows - 1 - margin), cv::Point(margin, src.rows - 1 - margin)}) {
        const double x = std::floor((double(t.a) * p.x + double(t.b) * p.y + t.tx) / 256 + 0.5);
        const double y = std::floor((double(t.c) * p.x + double(t.d) * p.y + t.ty) / 256 + 0.5);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    minX = std::max(minX, 0.0), minY = std::max(minY, 0.0);
    maxX = std::min(maxX, dst.width - 1.0), maxY = std::min(maxY, dst.height - 1.0);
    if (minX > maxX || minY > maxY) return cv::Mat();
    *origin = cv::Point(int(minX), int(minY));
    const double det = double(t.a) * t.d - double(t.b) * t.c;
    const double tx = t.tx - minX * 256, ty = t.ty - minY * 256;
    // The linear words are Q8 and det is Q16, so d * 2^18 / det is the inverse coefficient in Q10.
    // For the identity, 256 * 262144 / 65536 = 1024.
    const double ia = std::trunc(t.d * 262144.0 / det), ib = std::trunc(-t.b * 262144.0 / det);
    const double ic = std::trunc(-t.c * 262144.0 / det), id = std::trunc(t.a * 262144.0 / det);
    // The inverse shift is taken against the box origin, because tx and ty were moved by minX and
    // minY pixels first.
    const double itx = std::trunc((ty * t.b - t.d * tx) * 1024 / det), ity = std::trunc((t.c * tx - t.a * ty) * 1024 / det);
    cv::Mat out(int(maxY - minY + 1), int(maxX - minX + 1), CV_8U);
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            const double sx = ia * x + ib * y + itx, sy = ic * x + id * y + ity;
            const double px = std::floor(sx / 1024), py = std::floor(sy / 1024);
            // px and py are the source pixel at or below the point, and fx and fy are the
            // fractions in 0 to 1023. The four weights multiply to Q20, 1048576 being a whole
            // pixel.
            const double fx = sx - px * 1024, fy = sy - py * 1024;
            double blend = 0, sum = 0;
            int around = 0, usable = 0;
            for (int k = 0; k < 4; ++k) {
                const double w = (k & 1 ? fx : 1024 - fx) * (k >> 1 ? fy : 1024 - fy);
                // A neighbour with zero weight does not count; at fx = fy = 0 only the top-left
                // pixel is around, and it is copied exactly.
                if (w == 0) continue;
                ++around;
                const double qx = px + (k & 1), qy = py + (k >> 1);
                // Neighbours within border pixels of the source edge are not used.
                if (qx < border || qx > src.cols - 1 - border || qy < border || qy > src.rows - 1 - border) continue;
                const double v = src.at<uint8_t>(int(qy), int(qx));
                ++usable, sum += v, blend += w * v;
            }
            // If every weighted neighbour is usable, the result is bilinear rounded from Q20. If
            // only some are, it is their plain mean, floored. If none are, it is 255.
            out.at<uint8_t>(y, x) = usable == 0 ? 255
                                    : usable == around ? uint8_t(std::floor((blend + 524288) / 1048576))
                                                       : uint8_t(std::floor(sum / usable));
        }
    }
    return out;
}

TEST(WarpImage, EqualsThePerPixelReference) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> angle(-15, 15), scale(0.9, 1.1), shift(-10, 10);
    cv::Mat src(20, 30, CV_8U);
    cv::randu(src, 0, 256);
    CoreMat* source = ByteImage(src);
    for (int n = 0; n < 300; ++n) {
        // Shifts of -5 to 15 pixels keep the 30 x 20 source partly inside the 40 x 30 destination
        // in most draws. margin alternates 0 and 1, and border cycles through 0 to 2.
        const Transform t = Rigid(angle(rng), scale(rng), shift(rng) + 5, shift(rng) + 5);
        const int margin = n % 2, border = (n / 2) % 3;
        cv::Point origin;
        const cv::Mat expected = ReferenceWarp(src, t, cv::Size(40, 30), margin, border, &origin);
        WarpedBox box;
        const int32_t result = WarpImage(source, t, 40, 30, margin, border, &box);
        SCOPED_TRACE(n);
        ASSERT_EQ(result, expected.empty() ? kWarpMissed : kOk);
        if (expected.empty()) continue;
        EXPECT_EQ(cv::Point(box.x0, box.y0), origin);
        // Both the box origin and every pixel must equal the reference exactly.
        EXPECT_EQ(cv::norm(AsMat(box.image), expected, cv::NORM_INF), 0);
        MatFree(&box.image);
    }
    MatFree(&source);
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
}

TEST(WarpImage, WholePixelShiftsCopyAndMissesWriteNothing) {
    cv::Mat src(15, 20, CV_8U);
    cv::randu(src, 0, 256);
    CoreMat* source = ByteImage(src);
    for (cv::Point shift : {cv::Point(0, 0), cv::Point(3, -2), cv::Point(-4, 5), cv::Point(12, 9)}) {
        WarpedBox box;
        ASSERT_EQ(WarpImage(source, Rigid(0, 1, shift.x, shift.y), 25, 18, 0, 0, &box), kOk);
        // Example: the shift (12, 9) of a 20 x 15 source into 25 x 18 leaves the box (12, 9, 13,
        // 9).
        const cv::Rect inDst = cv::Rect(shift, src.size()) & cv::Rect(0, 0, 25, 18);
        EXPECT_EQ(cv::Rect(box.x0, box.y0, box.image->cols, box.image->rows), inDst);
        EXPECT_EQ(cv::norm(AsMat(box.image), src(inDst - shift), cv::NORM_INF), 0) << shift;
        MatFree(&box.image);
    }
    WarpedBox box;
    // A 30-pixel shift clears the 25-pixel width; the miss leaves box.image null.
    EXPECT_EQ(WarpImage(source, Rigid(0, 1, 30, 0), 25, 18, 0, 0, &box), kWarpMissed);
    EXPECT_EQ(box.image, nullptr);
    MatFree(&source);
}

class Comparison : public testing::Test {
protected:
    FingerFeature* Real(int32_t chipType, cv::Size size) {
        FingerTemplate* t = nullptr;
        // Every template and feature made is kept, so TearDown frees them all before the heap
        // check.
        EXPECT_EQ(newTemp(&t, 10, fpm_test::ChipWord(chipType, size.height, size.width), 0), kOk);
        templates_.push_back(t);
        fptest::WindowSpec spec;
        spec.size = size;
        // The centre window of finger 103, impression 2, at the given size.
        const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(103, 2), spec);
        FingerFeature* f = nullptr;
        EXPECT_EQ(getFeature(&f, w.pixels.data, size.width, size.height, 60, 90, kModeEnrol, t, nullptr), kOk);
        features_.push_back(f);
        return f;
    }
    void TearDown() override {
        for (FingerFeature* f : features_) FreeFeature(f);
        for (FingerTemplate* t : templates_) FreeTemplate(t);
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
    std::vector<FingerTemplate*> templates_;
    std::vector<FingerFeature*> features_;
};

// An impression against itself under the identity: every pixel at least
// `border` inside and in the mask compares with itself, c1 = c2 = 0.
TEST_F(Comparison, SelfComparisonGivesTheClosedForm) {
    struct Case {
        int32_t chipType;
        cv::Size size;
    };
    // The window of chip type 1, and an 80 x 80 window of chip type 9.
    for (const Case& k : {Case{1, fptest::kWindowType1}, Case{9, cv::Size(80, 80)}}) {
        const FingerFeature* f = Real(k.chipType, k.size);
        const int32_t border = ScoreBorder(k.chipType);
        const CoreMat* bits = f->bitImage1;
        int64_t c0 = 0, c3 = 0;
        for (int32_t y = border; y < bits->rows - border; ++y) {
            for (int32_t x = border; x < bits->cols - border; ++x) {
                // The mask has one bit per 4 x 4 block, with ceil(width / 4) blocks per row. At
                // width 128, pixel (9, 6) is block 1 x 32 + 2 = 34: bit 2 of byte 4.
                const int32_t block = (y / 4) * ((f->width + 3) / 4) + x / 4;
                if (((f->mask[block >> 3] >> (block & 7)) & 1) == 0) continue;
                (GetBit(bits, x, y) ? c3 : c0) += 1;
            }
        }
        // h is half the frame: 7680 / 2 = 3840 for 128 x 60.
        const int64_t n = c0 + c3, h = bits->cols * bits->rows / 2;
        const int64_t s = n > h ? (n / 2 + 256 * c0) / n + 38 : (n / 2 + 256 * c0) / (n + 1) + 19 * n / h + 19;
        const int64_t t = (n / 2 + 256 * c3) / n;
        ASSERT_GT(t, 23);
        int32_t first = -1, second = -1, agreement = -1, overlap = -1;
        const int32_t score =
            ScoreTransform(*f, *f, kIdentity, {0, border, 0}, &first, &second, &agreement, &overlap);
        SCOPED_TRACE(k.chipType);
        EXPECT_EQ(first, s);
        EXPECT_EQ(agreement, (c0 / 2 + 256 * c0) / (c0 + 1));
        // overlap is n as a Q8 share of the frame, with h added before dividing.
        EXPECT_EQ(overlap, (256 * n + h) / (bits->cols * bits->rows));
        if (f->bitImage2 == nullptr) {
            // Without a second bit image the second score is 0 and the score is the first.
            EXPECT_EQ(second, 0);
            EXPECT_EQ(score, first);
        } else {
            EXPECT_GT(second, 0);
            EXPECT_EQ(score, std::max(first, second));
        }
    }
}

TEST_F(Comparison, ATransformMissingTheReferenceScoresZeroAndWritesNothing) {
    const FingerFeature* f = Real(1, fptest::kWindowType1);
    int32_t first = -1, second = -1, agreement = -1, overlap = -1;
    // A 200-pixel shift clears the 128-pixel width and -61 rows clear the 60 rows. Each scores 0,
    // leaves the -1 outputs as they were and accepts null outputs.
    EXPECT_EQ(ScoreTransform(*f, *f, Rigid(0, 1, 200, 0), {0, 4, 0}, &first, &second, &agreement, &overlap), 0);
    EXPECT_EQ(std::vector<int32_t>({first, second, agreement, overlap}), std::vector<int32_t>(4, -1));
    EXPECT_EQ(ScoreTransform(*f, *f, Rigid(0, 1, 0, -61), {0, 4, 0}, nullptr, nullptr, nullptr, nullptr), 0);
    // Every allocation of a comparison, failed in turn: 0x80000004 and nothing held.
    for (int64_t n = 1;; ++n) {
        // FailAllocation(n) fails the n-th allocation, and 0 turns failing off before the result
        // is checked. The loop ends at the first n the comparison survives, and it must get there
        // in fewer than 20 allocations.
        qsee_test::FailAllocation(n);
        TransformScore s;
        const int32_t result = ScoreTransformChecked(*f, *f, kIdentity, {0, 4, 0}, &s);
        qsee_test::FailAllocation(0);
        if (result == kOk) break;
        ASSERT_EQ(result, kErrNoMemory) << n;
        ASSERT_LT(n, 20);
    }
}

}  // namespace
