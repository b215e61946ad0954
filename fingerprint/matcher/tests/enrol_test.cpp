// Enrolment: registration of real windows, the liveness gates, the wrapper's
// enrolment calls and what a failing call leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "enrol_support.h"
#include "feature.h"
#include "finger_template.h"
#include "library_state.h"
#include "qsee/qsee_test.h"
#include "records.h"
#include "registration.h"
#include "stitch.h"
#include "test_support.h"

namespace {

using namespace fpm;
using namespace fpm_test;

// Converts the atan2 results of the rotation test from radians to degrees.
constexpr double kPi = 3.14159265358979323846;

// Every test starts from a reset library state and records the heap's live block count. TearDown
// finishes every session started through Start and then requires the count to be back where it
// was, so a leak anywhere in enrolment fails the test. A session started by calling enrolStartEx
// directly is not in sessions_, so the test must finish it itself.
class Enrolment : public testing::Test {
protected:
    void SetUp() override {
        ResetLibraryState();
        blocks_ = qsee_test::Heap().live_blocks;
    }
    void TearDown() override {
        for (EnrolSession* s : sessions_) enrolFinish(s);
        EXPECT_EQ(qsee_test::Heap().live_blocks, blocks_);
    }
    // Selects the parameter set before starting, since without one enrolStartEx gives no session.
    // The count is passed by pointer because enrolStartEx writes back the granted count, e.g. 60
    // becomes 50 for chip type 1. The session is recorded even when null, and TearDown's
    // enrolFinish(nullptr) then only returns FP_MATCHER_BAD_PARAM.
    EnrolSession* Start(int32_t set, int32_t impressions = 20) {
        EXPECT_EQ(preprocessor_select_sensor(set), FP_MATCHER_OK);
        int32_t n = impressions;
        EnrolSession* s = enrolStartEx(&n);
        EXPECT_NE(s, nullptr);
        sessions_.push_back(s);
        return s;
    }
    // Reaches the core template through the session's handle; it needs phTemplate to be non-null.
    static FingerTemplate* TemplateOf(EnrolSession* s) { return (*s->phTemplate)->pFingerTemplate; }
    // The ImageResult is discarded: only the wrapper's return code is checked.
    static int32_t Add(EnrolSession* s, const fptest::Window& w) {
        SensorImage image = ImageOf(w);
        ImageResult result{};
        return enrolAddImage(s, &image, &result);
    }
    // Offset and rotation default to none, so Cut(im, size) gives the centred, unturned window.
    static fptest::Window Cut(const fptest::Impression& im, cv::Size size, cv::Point offset = {0, 0},
                              double degrees = 0, fptest::Place place = fptest::Place::Centre) {
        fptest::WindowSpec spec;
        spec.size = size;
        spec.offset = offset;
        spec.rotationDegrees = degrees;
        spec.place = place;
        return fptest::CutWindow(im, spec);
    }
    std::vector<EnrolSession*> sessions_;
    int64_t blocks_ = 0;
};

// The first image has nothing to overlay, so both overlay counts stay 0. Adding the very same
// window again must report full overlap, 100.
TEST_F(Enrolment, FirstImageSameImageAndHalfShift) {
    for (int32_t set : {kSetType1, kSetType8}) {
        const cv::Size size = set == kSetType1 ? fptest::kWindowType1 : fptest::kWindowType8;
        SCOPED_TRACE(set);
        for (int finger = 101; finger <= 104; ++finger) {
            const fptest::Impression im = fptest::LoadFinger(finger, 1);
            const fptest::Window w = Cut(im, size);
            EnrolSession* s = Start(set);
            ASSERT_EQ(Add(s, w), FP_MATCHER_OK);
            EXPECT_EQ(s->nOverlay, 0);
            EXPECT_EQ(s->nPreOverlay, 0);
            ASSERT_EQ(Add(s, w), FP_MATCHER_OK);
            EXPECT_EQ(s->nOverlay, 100) << finger;
            EXPECT_EQ(s->nPreOverlay, 100) << finger;

            // Half of a window half a width away is covered, and the pair's
            // transform (new window into the first) is the known shift.
            // Half the width to the side where the finger goes on.
            EnrolSession* h = Start(set);
            // Shifts right by half the width first; if less than 90 % of that window is finger, it
            // tries the left side instead, so the shifted window always holds enough ridges.
            fptest::Window shifted = Cut(im, size, {size.width / 2, 0});
            if (shifted.foreground < 0.9) shifted = Cut(im, size, {-size.width / 2, 0});
            ASSERT_GE(shifted.foreground, 0.9);
            ASSERT_EQ(Add(h, w), FP_MATCHER_OK);
            ASSERT_EQ(Add(h, shifted), FP_MATCHER_OK);
            // Half of the new window lies over the first, so the overlay is about 50, within 5
            // either way.
            EXPECT_NEAR(h->nOverlay, 50, 5) << finger;
            // pairs[1] holds the relation between the two impressions; the test requires its valid
            // field to be at least 5 before it trusts the transform.
            const PairEntry& e = TemplateOf(h)->pairs[1];
            ASSERT_GE(e.valid, 5) << finger;
            for (cv::Point2d p : {cv::Point2d(10, 10), cv::Point2d(size.width - 10.0, size.height - 10.0),
                                  cv::Point2d(size.width / 2.0, size.height / 2.0)}) {
                const cv::Point2d expected = fptest::MapBetween(shifted, w, p);
                const Transform t = TransformOf(e);
                // The transform works in 1/256 pixel units, so each point is scaled by 256 and
                // rounded before mapping and the result is divided by 256. For example, (10, 10)
                // goes in as (2560, 2560). It must land within 2 pixels of where the window
                // geometry puts that point.
                EXPECT_NEAR(MapPointX(t, std::lround(p.x * 256), std::lround(p.y * 256)) / 256.0, expected.x, 2) << finger;
                EXPECT_NEAR(MapPointY(t, std::lround(p.x * 256), std::lround(p.y * 256)) / 256.0, expected.y, 2) << finger;
            }
        }
    }
}

// Each window is turned by -8 and then +8 degrees and also moved by (6, 4), so the pair's rotation
// and translation are both checked against the cut's own geometry.
TEST_F(Enrolment, TurnedWindowsRelateByTheirRotation) {
    for (int finger = 101; finger <= 104; ++finger) {
        const fptest::Impression im = fptest::LoadFinger(finger, 2);
        for (double degrees : {-8.0, 8.0}) {
            EnrolSession* s = Start(kSetType8);
            const fptest::Window w = Cut(im, fptest::kWindowType8);
            const fptest::Window turned = Cut(im, fptest::kWindowType8, {6, 4}, degrees);
            ASSERT_EQ(Add(s, w), FP_MATCHER_OK);
            ASSERT_EQ(Add(s, turned), FP_MATCHER_OK);
            const PairEntry& e = TemplateOf(s)->pairs[1];
            SCOPED_TRACE(testing::Message() << "finger " << finger << " turned " << degrees);
            ASSERT_GE(e.valid, 5);
            // Maps the origin and the point (100, 0) of the turned window into the first window.
            // The direction between the two mapped points is the true rotation. The entry's (a, c)
            // is the image of the x axis, so atan2(c, a) must give the same angle. The entry's tx
            // and ty, in 1/256 pixel units, must equal the mapped origin.
            const cv::Point2d o = fptest::MapBetween(turned, w, {0, 0});
            const cv::Point2d x = fptest::MapBetween(turned, w, {100, 0});
            const double expected = std::atan2(x.y - o.y, x.x - o.x) * 180 / kPi;
            EXPECT_NEAR(std::atan2(e.c, e.a) * 180 / kPi, expected, 2);
            EXPECT_NEAR(e.tx / 256.0, o.x, 2);
            EXPECT_NEAR(e.ty / 256.0, o.y, 2);
        }
    }
}

// Twelve windows of impressions 1 to 4: an anchor is set, the progress
// reaches 100, and every impression related to the anchor keeps no other
// relation below it.
TEST_F(Enrolment, TwelveWindowsSetAnAnchorAndKeepOnlyItsRelations) {
    // nMaxNum is set to 12 so that exactly the twelve windows bring the progress to 100.
    for (int32_t set : {kSetType1, kSetType8}) {
        for (int finger : {102, 104}) {
            EnrolSession* s = Start(set);
            s->nMaxNum = 12;
            for (const fptest::Window& w : TwelveWindows(finger, set == kSetType1 ? fptest::kWindowType1 : fptest::kWindowType8)) {
                ASSERT_EQ(Add(s, w), FP_MATCHER_OK);
            }
            const FingerTemplate* t = TemplateOf(s);
            SCOPED_TRACE(testing::Message() << "set " << set << " finger " << finger);
            EXPECT_EQ(s->nProgress, 100);
            EXPECT_EQ(t->curTempNum, 12);
            ASSERT_GT(t->stitchCount, 0);
            const int32_t a = t->stitchAnchor;
            int32_t joined = 0;
            // For each impression j related to the anchor, every lower slot i other than the
            // anchor must hold no relation (-1). At least four impressions must be joined this
            // way.
            for (int32_t j = 0; j < 12; ++j) {
                if (j == a || PairOf(t, j, a)->valid < 0) continue;
                ++joined;
                for (int32_t i = 0; i < j; ++i) {
                    if (i == a) continue;
                    EXPECT_EQ(PairOf(t, j, i)->valid, -1) << j << " " << i;
                }
            }
            EXPECT_GE(joined, 4);
            // 12 impressions give 12 * 11 / 2 = 66 unordered pairs, and pairCount is one more than
            // that: 67.
            EXPECT_EQ(t->pairCount, 1 + 12 * 11 / 2);
            // The search order lists slots 0 to 11 in order, and every slot after them up to
            // kMaxImpressions is -1.
            for (int32_t i = 0; i < kMaxImpressions; ++i) EXPECT_EQ(t->searchOrder[i], i < 12 ? i : -1);
        }
    }
}

TEST(Gates, GscValueTable) {
    struct Case {
        int32_t chipType;
        uint32_t g;
        bool passes;
    };
    const Case cases[] = {
        {1, 0, true},
        {1, 800, false},                  // v = 400
        {1, 802, true},                   // v = 401
        {1, (100u << 16) | 602, true},    // even: plus the high half, 301 + 100
        {1, (100u << 16) | 601, false},   // odd: the low half only, 300
        {1, 803, true},                   // odd, 401
        {8, 8190, true},                  // v = 4095, below the limit 4096
        {8, 8192, false},                 // v = 4096
        {1, 0x8000u | 4998, true},        // bit 15: limit 2500, v = 2499
        {1, 0x8000u | 5000, false},       // v = 2500
        {1, 0x8000u | 800, false},        // v = 400
        {1, 0x8000u, true},               // nothing left once bit 15 is cleared
        {1, 0x80000000u | 802, false},    // bit 31: v = 401 + 32768, as recognition gives it liveness 0
        {8, 0xFFFFFFFEu, false},
        {4, 800, true},                   // only chip types 1 and 8 are gated
        {0, 800, true},
    };
    // Each raw word is cast to int32_t, so the cases with bit 31 set reach the gate as negative
    // values. Every case expects either kOk or kErrLiveness.
    for (const Case& c : cases) {
        EXPECT_EQ(GscGate(c.chipType, static_cast<int32_t>(c.g)), c.passes ? kOk : kErrLiveness)
            << "chip type " << c.chipType << " g 0x" << std::hex << c.g;
    }
}

// For the gated sensors, a null live value gives kErrNull. Of the values tried, 0 and those above
// 4000000 pass, while 1 to 4000000 and negatives give kErrLiveness. Ungated sensors pass every
// case.
TEST(Gates, LiveValueTable) {
    struct Case {
        int32_t chipType, rows, cols;
        bool gated;
    };
    for (const Case& c : {Case{0, 88, 108, true}, Case{0, 64, 120, true}, Case{8, 88, 104, true},
                          Case{1, 60, 128, false}, Case{8, 88, 108, false}}) {
        FingerTemplate* t = nullptr;
        // Builds a template holding 10 impressions straight from the chip word; each case frees
        // its template when done.
        ASSERT_EQ(newTemp(&t, 10, ChipWord(c.chipType, c.rows, c.cols), 0), kOk);
        SCOPED_TRACE(testing::Message() << c.chipType << " " << c.rows << " x " << c.cols);
        // Chip type 0's 108 columns become 104: the 88 x 104 sensor either way.
        EXPECT_EQ(LiveValueGate(t, nullptr), c.gated ? kErrNull : kOk);
        for (int32_t v : {0, 4000001, INT32_MAX}) EXPECT_EQ(LiveValueGate(t, &v), kOk) << v;
        for (int32_t v : {1, 4000000, -1, INT32_MIN}) EXPECT_EQ(LiveValueGate(t, &v), c.gated ? kErrLiveness : kOk) << v;
        FreeTemplate(t);
    }
}

// An 18-word GSC record whose value is `touchBase` - 1000 twice over, bit 15 set.
std::vector<int32_t> GscRecord(int32_t touchBase) {
    // Only words 9, 11 and 12 to 17 are set; the rest stay 0. Following the comment above, 1200
    // gives the value 200 and 1500 gives 500, the two used by the refusal test.
    std::vector<int32_t> r(18, 0);
    r[9] = 0xAA00;
    r[11] = 5;
    for (int i = 12; i <= 16; ++i) r[i] = 1000;
    r[17] = touchBase;
    return r;
}

TEST_F(Enrolment, RefusalsOfTheCoreAndWhatTheWrapperSays) {
    const fptest::Impression im = fptest::LoadFinger(105, 1);
    const fptest::Window w = Cut(im, fptest::kWindowType1);
    // GSC gate: v = 200 fails (131, r = 0), v = 500 passes.
    EnrolSession* s = Start(kSetType1);
    std::vector<int32_t> weak = GscRecord(1200), strong = GscRecord(1500);
    SensorImage image = ImageOf(w);
    ImageResult result{};
    image.pnLiveData = weak.data();
    // Snapshots the packed template before the refused image, so the check below can show that a
    // NOT_LIVE refusal changes neither the bytes nor the used count.
    const std::vector<uint8_t> before = Packed(s);
    EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_NOT_LIVE);
    EXPECT_EQ(Packed(s), before);
    EXPECT_EQ(s->nUsedNum, 0);
    image.pnLiveData = strong.data();
    EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK);

    // No point: 0x80000006 and r = 0; the wrapper says 128.
    FingerTemplate* t = TemplateOf(s);
    FingerFeature probe{};
    // r is preset to 77 so the check below shows that the refusal writes 0 into it.
    int32_t r = 77;
    EXPECT_EQ(fingerFeatureRegister(&r, &probe, t, nullptr), kErrNoPoint);
    EXPECT_EQ(r, 0);
    // A uniform grey 60 x 128 image yields no feature point. Through the wrapper, the core's
    // kErrNoPoint comes out as FP_MATCHER_FAILED.
    const cv::Mat flat(60, 128, CV_8U, cv::Scalar(128));
    fptest::Window blank;
    blank.pixels = flat;
    EXPECT_EQ(Add(s, blank), FP_MATCHER_FAILED);

    // Full: 0x80000005 and r = 0; 128.
    EnrolSession* one = Start(kSetType1, 1);
    ASSERT_EQ(Add(one, w), FP_MATCHER_OK);
    FingerFeature* f = nullptr;
    // Builds an enrolment-mode feature from the same pixels, so it is refused only because the
    // template is full; the feature is freed afterwards.
    ASSERT_EQ(getFeature(&f, w.pixels.data, 128, 60, 60, 90, kModeEnrol, TemplateOf(one), nullptr), kOk);
    r = 77;
    EXPECT_EQ(fingerFeatureRegister(&r, f, TemplateOf(one), nullptr), kErrFull);
    EXPECT_EQ(r, 0);
    FreeFeature(f);
    EXPECT_EQ(Add(one, w), FP_MATCHER_FAILED);
}

TEST_F(Enrolment, StartProgressDeleteAndFull) {
    // Without a parameter set there is no session.
    int32_t n = 10;
    EXPECT_EQ(enrolStartEx(&n), nullptr);
    // Before any parameter set is selected, the refusal is also logged, and the last log line must
    // be exactly this message.
    EXPECT_EQ(qsee_test::LogLines().back().text, "enrolStartEx: PPLIB param not initialized\n");
    ASSERT_EQ(preprocessor_select_sensor(kSetType1), FP_MATCHER_OK);
    EXPECT_EQ(enrolStartEx(nullptr), nullptr);
    // A request of 60 gives min(50, cap): 50 for chip type 1, 30 for chip type 8.
    for (int32_t set : {kSetType1, kSetType8}) {
        EnrolSession* s = Start(set, 60);
        EXPECT_EQ(TemplateOf(s)->maxTempNum, set == kSetType1 ? 50 : 30);
        EXPECT_EQ(s->nMaxNum, 8);
    }
    EnrolSession* s = Start(kSetType1, 60);
    int32_t written = 60;
    // Started directly, so this session is not in sessions_ and must be finished here to keep
    // TearDown's block count even.
    EnrolSession* w60 = enrolStartEx(&written);
    EXPECT_EQ(written, 50);
    enrolFinish(w60);

    // Deleting with nothing accepted: 0, progress unchanged.
    EXPECT_EQ(enrolDeleteImage(s), FP_MATCHER_OK);
    EXPECT_EQ(s->nProgress, 0);
    EXPECT_EQ(s->nUsedNum, 0);
    // Progress is 100 * used / 8, rounded down. For example, 1 image gives 12 (from 12.5), 3 give
    // 37 and 7 give 87.
    const int expected[8] = {12, 25, 37, 50, 62, 75, 87, 100};
    int k = 0;
    for (int impression = 1; impression <= 8; ++impression) {
        const fptest::Window w = Cut(fptest::LoadFinger(106, impression), fptest::kWindowType1);
        ASSERT_EQ(Add(s, w), FP_MATCHER_OK);
        EXPECT_EQ(s->nProgress, expected[k++]);
    }
    // Offered when full: not used, 0, nothing changes.
    const std::vector<uint8_t> full = Packed(s);
    // Shifted by (5, 3) so it is not a copy of an enrolled window. Once the session is full it is
    // still answered with FP_MATCHER_OK but not used.
    const fptest::Window extra = Cut(fptest::LoadFinger(106, 1), fptest::kWindowType1, {5, 3});
    EXPECT_EQ(Add(s, extra), FP_MATCHER_OK);
    EXPECT_EQ(s->nUsedNum, 8);
    EXPECT_EQ(Packed(s), full);
    // Deleting lowers the count and the progress.
    EXPECT_EQ(enrolDeleteImage(s), FP_MATCHER_OK);
    EXPECT_EQ(s->nUsedNum, 7);
    // 7 of 8 images give 87, the same value as on the way up.
    EXPECT_EQ(s->nProgress, 87);
    EXPECT_EQ(TemplateOf(s)->curTempNum, 7);
    TemplateHandle* handle = nullptr;
    EXPECT_EQ(enrolGetTemplate(s, &handle), FP_MATCHER_OK);
    EXPECT_EQ(handle, *s->phTemplate);
    EXPECT_EQ(enrolGetTemplate(nullptr, &handle), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(enrolDeleteImage(nullptr), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(enrolFinish(nullptr), FP_MATCHER_BAD_PARAM);
}

// Each case must give FP_MATCHER_BAD_PARAM and leave the packed template and the used count
// untouched.
TEST_F(Enrolment, BadInputIsRefusedWithTheTemplateUnchanged) {
    EnrolSession* s = Start(kSetType1);
    const fptest::Window w = Cut(fptest::LoadFinger(107, 1), fptest::kWindowType1);
    ASSERT_EQ(Add(s, w), FP_MATCHER_OK);
    const std::vector<uint8_t> before = Packed(s);
    const fptest::Window wide = Cut(fptest::LoadFinger(107, 1), cv::Size(129, 60));
    const fptest::Window tall = Cut(fptest::LoadFinger(107, 1), cv::Size(128, 61));
    struct Case {
        const char* what;
        void (*change)(SensorImage&, EnrolSession&);
    };
    const Case cases[] = {
        {"16 bits", [](SensorImage& i, EnrolSession&) { i.bits_per_pixels = 16; }},
        {"two channels", [](SensorImage& i, EnrolSession&) { i.channels = 2; }},
        {"frame count 0", [](SensorImage& i, EnrolSession&) { i.frame_count = 0; }},
        {"null buffer", [](SensorImage& i, EnrolSession&) { i.buffer = nullptr; }},
        {"capacity one short", [](SensorImage& i, EnrolSession&) { i.capacity = 128 * 60 - 1; }},
        {"width 0", [](SensorImage& i, EnrolSession&) { i.width = 0; }},
        {"negative height", [](SensorImage& i, EnrolSession&) { i.height = -60; }},
        {"width 256", [](SensorImage& i, EnrolSession&) { i.width = 256, i.capacity = 1u << 20; }},
        {"narrower than the sensor", [](SensorImage& i, EnrolSession&) { i.width = 127; }},
        {"nMaxNum 0", [](SensorImage&, EnrolSession& e) { e.nMaxNum = 0; }},
        {"nMaxNum -1", [](SensorImage&, EnrolSession& e) { e.nMaxNum = -1; }},
    };
    ImageResult result{};
    for (const Case& c : cases) {
        SensorImage image = ImageOf(w);
        // Each case changes a copy of the session, so a changed nMaxNum never reaches s. The copy
        // shares s's template through the same phTemplate pointer, so Packed(s) shows whether the
        // refused call touched the template.
        EnrolSession copy = *s;
        c.change(image, copy);
        EXPECT_EQ(enrolAddImage(&copy, &image, &result), FP_MATCHER_BAD_PARAM) << c.what;
        EXPECT_EQ(Packed(s), before) << c.what;
        EXPECT_EQ(copy.nUsedNum, 1) << c.what;
    }
    // Windows one column wider or one row taller than the 128 x 60 sensor are refused as well.
    for (const fptest::Window* other : {&wide, &tall}) {
        SensorImage image = ImageOf(*other);
        EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_BAD_PARAM);
    }
    SensorImage image = ImageOf(w);
    EXPECT_EQ(enrolAddImage(nullptr, &image, &result), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(enrolAddImage(s, nullptr, &result), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(enrolAddImage(s, &image, nullptr), FP_MATCHER_BAD_PARAM);
    // A session whose template handle is null is refused, not dereferenced.
    EnrolSession empty = *s;
    empty.phTemplate = nullptr;
    EXPECT_EQ(enrolAddImage(&empty, &image, &result), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(Packed(s), before);
    EXPECT_EQ(s->nUsedNum, 1);
}

// With the anchor set and the progress below 100, an image added and deleted
// leaves the packed bytes as they were; every matrix of the removed impression
// is released.
TEST_F(Enrolment, AddThenDeleteLeavesThePackedBytes) {
    for (int32_t set : {kSetType1, kSetType8}) {
        EnrolSession* s = Start(set);
        s->nMaxNum = 12;
        const auto windows = TwelveWindows(102, set == kSetType1 ? fptest::kWindowType1 : fptest::kWindowType8);
        // Five windows are added first so the anchor is set before the snapshot is taken.
        for (int i = 0; i < 5; ++i) ASSERT_EQ(Add(s, windows[i]), FP_MATCHER_OK);
        ASSERT_GT(TemplateOf(s)->stitchCount, 0);
        const std::vector<uint8_t> before = Packed(s);
        // Each add-and-delete cycle must bring the heap's live blocks back to this count, showing
        // that every matrix of the removed impression is released.
        const int64_t blocks = qsee_test::Heap().live_blocks;
        for (int i = 5; i < 12; ++i) {
            ASSERT_EQ(Add(s, windows[i]), FP_MATCHER_OK);
            ASSERT_EQ(enrolDeleteImage(s), FP_MATCHER_OK);
            EXPECT_EQ(Packed(s), before) << "window " << i;
            EXPECT_EQ(qsee_test::Heap().live_blocks, blocks);
            EXPECT_EQ(s->nUsedNum, 5);
        }
    }
}

TEST_F(Enrolment, AfterTheAnchorIsRemovedTheNextImpressionCanSetOne) {
    // Two different fingers, so the second image has nothing to relate to and no anchor forms
    // until b is seen again.
    const fptest::Impression a = fptest::LoadFinger(108, 1), b = fptest::LoadFinger(109, 1);
    const cv::Size size = fptest::kWindowType1;
    EnrolSession* s = Start(kSetType1);
    ASSERT_EQ(Add(s, Cut(a, size)), FP_MATCHER_OK);
    ASSERT_EQ(Add(s, Cut(b, size)), FP_MATCHER_OK);  // another finger: no relation
    EXPECT_EQ(TemplateOf(s)->stitchCount, 0);
    ASSERT_EQ(Add(s, Cut(b, size, {20, 0})), FP_MATCHER_OK);  // related to slot 1 only
    FingerTemplate* t = TemplateOf(s);
    ASSERT_GT(t->stitchCount, 0);
    ASSERT_EQ(t->stitchAnchor, 1);
    EXPECT_GT(s->nOverlay, 50);
    // The first delete removes b's shifted window; the second removes slot 1, the anchor. That
    // leaves only a's first impression, with its stitch state, pair count and search order reset
    // and its mask back to the full 60 * 128.
    ASSERT_EQ(enrolDeleteImage(s), FP_MATCHER_OK);
    ASSERT_EQ(enrolDeleteImage(s), FP_MATCHER_OK);  // the anchor
    EXPECT_EQ(t->stitchCount, 0);
    EXPECT_EQ(t->pFeature[0]->stitched, 0);
    EXPECT_EQ(t->pairCount, 1);
    EXPECT_EQ(t->searchOrder[0], 0);
    for (int32_t i = 1; i < kMaxImpressions; ++i) EXPECT_EQ(t->searchOrder[i], -1);
    EXPECT_EQ(t->pFeature[0]->maskArea, 60 * 128);
    // a's window moved 10 rows down relates to slot 0, which then becomes the new anchor.
    ASSERT_EQ(Add(s, Cut(a, size, {0, 10})), FP_MATCHER_OK);
    EXPECT_GT(t->stitchCount, 0);
    EXPECT_EQ(t->stitchAnchor, 0);
}

TEST_F(Enrolment, EveryAllocationFailedInTurnGives130AndChangesNothing) {
    EnrolSession* s = Start(kSetType1);
    const auto windows = TwelveWindows(102, fptest::kWindowType1);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Add(s, windows[i]), FP_MATCHER_OK);
    ASSERT_GT(TemplateOf(s)->stitchCount, 0);
    const std::vector<uint8_t> before = Packed(s);
    const EnrolSession state = *s;
    const int64_t blocks = qsee_test::Heap().live_blocks;
    // Fails allocation n in turn, counting up from 1, until the add succeeds, i.e. until n is past
    // the last allocation the add makes. Each failure must give FP_MATCHER_NO_MEMORY with the
    // template, the heap and the session counters as they were.
    int64_t n = 1;
    for (;; ++n) {
        qsee_test::FailAllocation(n);
        const int32_t result = Add(s, windows[4]);
        // Failure injection is switched off before the checks, so Packed and the other checks
        // allocate normally.
        qsee_test::FailAllocation(0);
        if (result == FP_MATCHER_OK) break;
        ASSERT_EQ(result, FP_MATCHER_NO_MEMORY) << "allocation " << n;
        ASSERT_EQ(Packed(s), before) << "allocation " << n;
        ASSERT_EQ(qsee_test::Heap().live_blocks, blocks) << "allocation " << n;
        ASSERT_EQ(s->nUsedNum, state.nUsedNum);
        ASSERT_EQ(s->nOverlay, state.nOverlay);
    }
    EXPECT_GT(n, 20);  // the copy, the feature's work images, the copies and the comparisons
}


// Chip type 0's sensor gives 108 columns, which its template holds as 104:
// the image must be 108 wide; its live value is gated.
TEST_F(Enrolment, ChipTypeZeroTakesItsSensorWidthAndItsLiveValue) {
    // Parameter set 0 is chip type 0, whose template records 104 sensor columns.
    EnrolSession* s = Start(0);
    ASSERT_EQ(TemplateOf(s)->sensorCols, 104);
    const fptest::Impression im = fptest::LoadFinger(101, 3);
    const fptest::Window w = Cut(im, cv::Size(108, 88));
    const fptest::Window narrow = Cut(im, cv::Size(104, 88));
    ImageResult result{};
    SensorImage image = ImageOf(narrow);
    // A 104-wide image is refused even though the template holds 104 columns: the image must be
    // the sensor's 108 columns.
    EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_BAD_PARAM);
    image = ImageOf(w);
    // 4000000 is within the refused live range, so nothing is stored. Both 0 and 4000001 are
    // accepted, as in the live value table.
    image.liveValue = 4000000;
    EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_NOT_LIVE);
    EXPECT_EQ(TemplateOf(s)->curTempNum, 0);
    for (int32_t live : {0, 4000001}) {
        image.liveValue = live;
        EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK) << live;
    }
    // The 108-column image is stored as a 104-wide feature, and the second, identical window
    // overlays it fully.
    EXPECT_EQ(TemplateOf(s)->pFeature[0]->width, 104);
    EXPECT_EQ(s->nOverlay, 100);
}

}  // namespace
