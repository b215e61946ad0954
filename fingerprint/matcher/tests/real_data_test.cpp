// Feature extraction on real fingerprint windows: what every feature holds,
// and how repeatably the points come back when the window moves or turns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core_mat.h"
#include "feature.h"
#include "finger_template.h"
#include "finger_windows.h"
#include "fixed_math.h"
#include "keypoints.h"
#include "qsee/qsee_test.h"
#include "test_support.h"

namespace {

using namespace fpm;

using fpm_test::ChipWord;

// The two sensors of pellorfp: chip type 1 (parameter sets 4 and 8) and chip type 8 (set 5).
struct Sensor {
    // Passed to ChipWord together with the window size to build the template's chip word.
    int32_t chipType;
    cv::Size window;
};
const Sensor kSensors[] = {{1, fptest::kWindowType1}, {8, fptest::kWindowType8}};

// The fixture records every template and feature it creates, so TearDown can release them even
// when an assertion ends a test early.
class RealWindows : public testing::Test {
protected:
    FingerTemplate* Template(const Sensor& s) {
        FingerTemplate* t = nullptr;
        // Each template is recorded for TearDown as soon as newTemp returns.
        EXPECT_EQ(newTemp(&t, 10, ChipWord(s.chipType, s.window.height, s.window.width), 0), kOk);
        templates_.push_back(t);
        return t;
    }
    FingerFeature* Extract(const fptest::Window& w, const FingerTemplate* t, int32_t mode = kModeEnrol) {
        FingerFeature* f = nullptr;
        // The feature is recorded whether or not extraction succeeded.
        EXPECT_EQ(getFeature(&f, w.pixels.data, w.pixels.cols, w.pixels.rows, 60, 90, mode, t, nullptr), kOk);
        features_.push_back(f);
        return f;
    }
    void TearDown() override {
        // Features are freed before the templates they were extracted against.
        for (FingerFeature* f : features_) FreeFeature(f);
        for (FingerTemplate* t : templates_) FreeTemplate(t);
        // Zero live blocks means each allocation made by extraction and template creation has been
        // released.
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
    std::vector<FingerTemplate*> templates_;
    std::vector<FingerFeature*> features_;
};

TEST_F(RealWindows, FeaturesHoldWhatThePackedTemplateReliesOn) {
    for (const Sensor& s : kSensors) {
        FingerTemplate* t = Template(s);
        // Fingers 101 to 110, two places and two modes make 40 extractions per sensor.
        for (int finger = 101; finger <= 110; ++finger) {
            const fptest::Impression impression = fptest::LoadFinger(finger, 1);
            for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Up}) {
                fptest::WindowSpec spec;
                spec.size = s.window;
                spec.place = place;
                const fptest::Window w = fptest::CutWindow(impression, spec);
                for (int32_t mode : {kModeEnrol, kModeVerify}) {
                    SCOPED_TRACE(testing::Message() << "chip type " << s.chipType << " finger " << finger);
                    const FingerFeature* f = Extract(w, t, mode);
                    ASSERT_NE(f, nullptr);
                    EXPECT_EQ(f->width, s.window.width);
                    EXPECT_EQ(f->height, s.window.height);
                    EXPECT_GE(f->pointCount, 40);
                    // An enrolment feature is capped at maxPoints and a verification feature at
                    // maxPointsAlloc.
                    EXPECT_LE(f->pointCount, mode == kModeEnrol ? t->maxPoints : t->maxPointsAlloc);
                    int32_t zeros = 0;
                    for (int32_t i = 0; i < f->pointCount; ++i) {
                        const FeaturePoint& p = f->points[i];
                        // Coordinates are in 1/256 pixel, and a multiple of 16 means the points
                        // sit on a 1/16-pixel grid; (width - 1) * 256 is the last pixel column.
                        ASSERT_EQ(p.coordA % 16, 0);
                        ASSERT_EQ(p.coordB % 16, 0);
                        ASSERT_LE(p.coordA, (s.window.width - 1) * 256);
                        ASSERT_LE(p.coordB, (s.window.height - 1) * 256);
                        ASSERT_EQ(p.direction % 256, 0);
                        ASSERT_LE(std::abs(p.direction), kHalfTurn);
                        ASSERT_TRUE(p.type == 0 || p.type == 1);
                        // The i-th point is type 0 exactly when i < typeZeroCount, so all type-0
                        // points come before all type-1 points.
                        ASSERT_EQ(p.type == 0, i < f->typeZeroCount) << "type-0 points first";
                        zeros += p.type == 0 ? 1 : 0;
                    }
                    EXPECT_EQ(zeros, f->typeZeroCount);
                    // Both point types must be present, neither count being zero nor the whole.
                    EXPECT_GT(f->typeZeroCount, 0);
                    EXPECT_LT(f->typeZeroCount, f->pointCount);
                    // Variant A: one bit image, a full block mask and pixel mask.
                    ASSERT_NE(f->bitImage1, nullptr);
                    EXPECT_EQ(f->bitImage1->cols, s.window.width);
                    EXPECT_EQ(f->bitImage1->rows, s.window.height);
                    EXPECT_EQ(f->bitImage2, nullptr);
                    for (uint8_t b : f->mask) ASSERT_EQ(b, 0xFF);
                    ASSERT_NE(f->pixelMask, nullptr);
                    for (int32_t y = 0; y < s.window.height; ++y) {
                        for (int32_t x = 0; x < s.window.width; ++x) ASSERT_TRUE(GetBit(f->pixelMask, x, y));
                    }
                    // The segmentation: a window inside the finger is nearly all foreground.
                    int32_t foreground = 0;
                    // The mask values are summed as they stand, and foreground * 10 >= 9 * area
                    // asks for at least 90 %; for example, a 10000-pixel window needs a sum of
                    // 9000.
                    for (int32_t i = 0; i < f->maskImage->size; ++i) foreground += f->maskImage->data[i];
                    EXPECT_GE(foreground * 10, 9 * s.window.area());
                }
            }
        }
    }
}

// Share of the points of `a` inside the area both windows show (at least 4
// pixels from `b`'s edges) that `b` finds again within 2 pixels and one
// direction bin (10 degrees), the direction turned by the windows' rotation.
struct Repeat {
    int found = 0;
    int shared = 0;
};

// Maps each point of `a` into `b`'s window, skips points outside the shared area, and counts a
// point as found when some point of `b` matches it in both place and direction.
Repeat Repeatability(const FingerFeature* a, const fptest::Window& wa, const FingerFeature* b,
                     const fptest::Window& wb) {
    Repeat r;
    // The rotation difference in radians times 4096, the unit the direction comparison below uses.
    const double turn = (wb.rotationDegrees - wa.rotationDegrees) * CV_PI / 180.0 * 4096.0;
    for (int32_t i = 0; i < a->pointCount; ++i) {
        const FeaturePoint& p = a->points[i];
        const cv::Point2d q = fptest::MapBetween(wa, wb, {p.coordA / 256.0, p.coordB / 256.0});
        // This keeps x from 4 to cols - 5; for 100 columns that is 4 to 95.
        if (q.x < 4 || q.y < 4 || q.x > wb.pixels.cols - 5 || q.y > wb.pixels.rows - 5) continue;
        ++r.shared;
        for (int32_t j = 0; j < b->pointCount; ++j) {
            const FeaturePoint& o = b->points[j];
            if (std::hypot(o.coordA / 256.0 - q.x, o.coordB / 256.0 - q.y) > 2.0) continue;
            // fmod followed by the min with kFullTurn - d gives the shorter way round the circle,
            // so a difference of 0.9 turn counts as 0.1 turn.
            double d = std::fmod(std::abs(o.direction - (p.direction - turn)), kFullTurn);
            d = std::min(d, kFullTurn - d);
            if (d <= kFullTurn / 36.0) {
                ++r.found;
                // Stop at the first match so that a point of `a` is counted once even when several
                // points of `b` lie near it.
                break;
            }
        }
    }
    return r;
}

struct Motion {
    const char* name;
    cv::Point offset;
    double degrees;
    // The lowest pooled share of found points the motion must reach, set somewhat below the
    // measured figures.
    double least;  // the share the test asks for
};

TEST_F(RealWindows, PointsComeBackWhenTheWindowMovesOrTurns) {
    // Measured over fingers 101 to 110 (chip type 1 / chip type 8): shift 3
    // 96.5 / 96.4 %, 3 down 95.2 / 96.7 %, 8 95.3 / 94.7 %, 8 diagonal
    // 93.9 / 93.2 %, turn +10 degrees 79.5 / 80.2 %, -10 77.9 / 79.5 %.
    const Motion motions[] = {
        {"shift 3", {3, 0}, 0, 0.95},          {"shift 3 down", {0, 3}, 0, 0.94},
        {"shift 8", {8, 0}, 0, 0.93},          {"shift 8 diagonal", {-8, 8}, 0, 0.92},
        {"turn +10", {0, 0}, 10, 0.78},        {"turn -10", {0, 0}, -10, 0.76},
    };
    for (const Sensor& s : kSensors) {
        FingerTemplate* t = Template(s);
        // Counts are pooled over all ten fingers per motion, so the share is a ratio of sums, not
        // a mean of per-finger shares.
        Repeat totals[sizeof motions / sizeof motions[0]];
        for (int finger = 101; finger <= 110; ++finger) {
            const fptest::Impression impression = fptest::LoadFinger(finger, 2);
            fptest::WindowSpec spec;
            spec.size = s.window;
            const fptest::Window wa = fptest::CutWindow(impression, spec);
            // `a` is extracted once per finger, from the unmoved window and in enrolment mode.
            const FingerFeature* a = Extract(wa, t);
            for (size_t k = 0; k < sizeof motions / sizeof motions[0]; ++k) {
                // `wa` was cut before these fields change; `spec` is reused, and each motion
                // overwrites both offset and rotation, so none of them carries over to the next.
                spec.offset = motions[k].offset;
                spec.rotationDegrees = motions[k].degrees;
                const fptest::Window wb = fptest::CutWindow(impression, spec);
                const Repeat r = Repeatability(a, wa, Extract(wb, t), wb);
                totals[k].found += r.found;
                totals[k].shared += r.shared;
            }
        }
        for (size_t k = 0; k < sizeof motions / sizeof motions[0]; ++k) {
            const Motion& m = motions[k];
            const double share = totals[k].found / static_cast<double>(totals[k].shared);
            // Printing the pooled counts lets the measured shares be compared with the figures
            // listed at the top of this test.
            std::printf("chip type %d, %s: %d of %d points found again (%.1f %%)\n", s.chipType, m.name,
                        totals[k].found, totals[k].shared, 100 * share);
            EXPECT_GE(share, m.least) << "chip type " << s.chipType << ", " << m.name;
        }
    }
}

}  // namespace
