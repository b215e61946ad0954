// Identification and study on real windows: what matches, what the result
// word says, what the study learns, and what identification holds between
// the two calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "enrol_support.h"
#include "feature.h"
#include "finger_template.h"
#include "library_state.h"
#include "qsee/qsee_test.h"
#include "recognition.h"
#include "records.h"
#include "stitch.h"

namespace {

using namespace fpm;
using namespace fpm_test;

cv::Size SizeOf(int32_t set) { return set == kSetType1 ? fptest::kWindowType1 : fptest::kWindowType8; }

fptest::Window Centre(int finger, int impression, cv::Size size) {
    fptest::WindowSpec spec;
    spec.size = size;
    return fptest::CutWindow(fptest::LoadFinger(finger, impression), spec);
}

// Until part 4's preprocessor gives them, windows take quality 60 and coverage 100.
SensorImage Probe(const fptest::Window& w) {
    SensorImage image = ImageOf(w);
    image.coverage = 100;
    return image;
}

int32_t TemplateResult(int32_t r) { return r > 0 ? (r & 0xFF) : -((-r) & 0xFF); }
int32_t Liveness(int32_t r) { return ((r < 0 ? -r : r) & 0xFFFF) >> 8; }

class Identify : public testing::Test {
protected:
    void SetUp() override {
        ResetLibraryState();
        blocks_ = qsee_test::Heap().live_blocks;
    }
    void TearDown() override {
        int32_t n = 0;
        pz_templateStudy(&n);
        for (TemplateHandle* h : handles_) templateDelete(h);
        EXPECT_EQ(qsee_test::Heap().live_blocks, blocks_);
    }
    // The packed template of `images` windows of the finger (12: impressions
    // 1-4 at three places each), enrolled with nMaxNum = images into a
    // template of room for `room`; made once per test program.
    static const std::vector<uint8_t>& Bytes(int32_t set, int finger, int32_t images = 12, int32_t room = 12) {
        static std::map<std::vector<int32_t>, std::vector<uint8_t>> made;
        std::vector<uint8_t>& bytes = made[{set, finger, images, room}];
        if (!bytes.empty()) return bytes;
        EXPECT_EQ(preprocessor_select_sensor(set), FP_MATCHER_OK);
        int32_t n = room;
        EnrolSession* s = enrolStartEx(&n);
        EXPECT_NE(s, nullptr);
        s->nMaxNum = static_cast<int16_t>(images);
        const auto windows = TwelveWindows(finger, SizeOf(set));
        for (int32_t i = 0; i < images; ++i) {
            SensorImage image = Probe(windows[static_cast<size_t>(i)]);
            ImageResult result{};
            EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK);
        }
        bytes = Packed(s);
        enrolFinish(s);
        return bytes;
    }
    TemplateHandle* Unpack(const std::vector<uint8_t>& bytes) {
        TemplateHandle* h = nullptr;
        EXPECT_EQ(templateUnPack(bytes.data(), static_cast<int32_t>(bytes.size()), &h), FP_MATCHER_OK);
        handles_.push_back(h);
        return h;
    }
    TemplateHandle* Template(int32_t set, int finger, int32_t images = 12, int32_t room = 12) {
        EXPECT_EQ(preprocessor_select_sensor(set), FP_MATCHER_OK);
        return Unpack(Bytes(set, finger, images, room));
    }
    void Delete(TemplateHandle* h) {
        templateDelete(h);
        handles_.erase(std::find(handles_.begin(), handles_.end(), h));
    }
    static int32_t Run(const fptest::Window& w, std::vector<TemplateHandle*> candidates, int32_t* index,
                       int32_t* ratio, int32_t mode = 0, int32_t studyFlag = 1) {
        SensorImage image = Probe(w);
        ImageResult result{};
        return identifyImage(&image, candidates.data(), static_cast<int32_t>(candidates.size()), index, ratio,
                             &result, mode, studyFlag);
    }
    // Packs, unpacks and packs again: both packings must agree.
    void ExpectRepacks(TemplateHandle* h) {
        const std::vector<uint8_t> packed = Packed(h);
        ASSERT_FALSE(packed.empty());
        TemplateHandle* again = Unpack(packed);
        EXPECT_EQ(Packed(again), packed);
        Delete(again);
    }
    std::vector<TemplateHandle*> handles_;
    int64_t blocks_ = 0;
};

// Step 6a on real windows: two windows of one impression a known shift apart
// pair, fit that shift and compare well; windows of another finger do not.
TEST_F(Identify, ImpressionComparisonFindsTheKnownShift) {
    TemplateHandle* h = Template(kSetType1, 101, 1);
    const FingerTemplate* t = h->pFingerTemplate;
    const fptest::Impression im = fptest::LoadFinger(101, 1);
    fptest::WindowSpec spec;
    spec.size = fptest::kWindowType1;
    const fptest::Window enrolled = fptest::CutWindow(im, spec);
    spec.offset = {12, 5};
    const fptest::Window moved = fptest::CutWindow(im, spec);
    FingerFeature* probe = nullptr;
    ASSERT_EQ(getFeature(&probe, moved.pixels.data, 128, 60, 60, 100, kModeVerify, t, nullptr), kOk);
    Comparison c;
    ASSERT_EQ(CompareImpression(*probe, *t->pFeature[0], *t, &c), kOk);
    EXPECT_GE(c.inliers, 10);
    ASSERT_TRUE(c.compared);
    EXPECT_GE(c.score, 210);
    // The probe's (0, 0) lies at (12, 5) of the enrolled window.
    const cv::Point2d expected = fptest::MapBetween(moved, enrolled, {0, 0});
    EXPECT_NEAR(c.fit.tx / 256.0, expected.x, 1.0);
    EXPECT_NEAR(c.fit.ty / 256.0, expected.y, 1.0);
    DenseComparison d;
    ASSERT_EQ(CompareDense(*probe, *t->pFeature[0], *t, &d), kOk);
    EXPECT_GE(d.inliers, c.inliers);

    const fptest::Window other = Centre(104, 2, fptest::kWindowType1);
    ASSERT_EQ(getFeature(&probe, other.pixels.data, 128, 60, 60, 100, kModeVerify, t, nullptr), kOk);
    ASSERT_EQ(CompareImpression(*probe, *t->pFeature[0], *t, &c), kOk);
    EXPECT_LT(c.inliers, 8);
    FreeFeature(probe);
}

// Templates of twelve windows of impressions 1-4: centre windows of
// impressions 5-8 of the finger match, centre windows of impressions 2, 4, 6
// and 8 of three other fingers never do. Measured on fingers 101-105, each
// attempt on a fresh unpack: chip type 1 matched 12 of 20, chip type 8 15 of
// 20 (the others gave fewer than 3 impressions of evidence).
TEST_F(Identify, RealWindowsMatchTheirFingerOnly) {
    struct Sensor {
        int32_t set;
        int32_t genuineAtLeast;
    };
    for (const Sensor sensor : {Sensor{kSetType1, 11}, Sensor{kSetType8, 14}}) {
        SCOPED_TRACE(sensor.set);
        const cv::Size size = SizeOf(sensor.set);
        int32_t genuine = 0;
        for (int finger = 101; finger <= 105; ++finger) {
            const std::vector<uint8_t>& bytes = Bytes(sensor.set, finger);
            for (int impression = 5; impression <= 8; ++impression) {
                TemplateHandle* h = Unpack(bytes);
                int32_t index = 0, ratio = 0;
                ASSERT_EQ(Run(Centre(finger, impression, size), {h}, &index, &ratio), FP_MATCHER_OK);
                if (index == 0) {
                    ++genuine;
                    // No GSC data: liveness level 3; the template result lies from 2 to 65.
                    EXPECT_EQ(Liveness(ratio), 3);
                    EXPECT_GE(TemplateResult(ratio), 2);
                    EXPECT_LE(TemplateResult(ratio), 65);
                } else {
                    EXPECT_EQ(index, -1);
                    EXPECT_TRUE(ratio == -768 || ratio == -774) << ratio;
                }
                Delete(h);
            }
            TemplateHandle* h = Unpack(bytes);
            for (int other = 1; other <= 3; ++other) {
                const int impostor = 101 + (finger - 101 + other) % 5;
                for (int impression = 2; impression <= 8; impression += 2) {
                    int32_t index = 0, ratio = 0;
                    ASSERT_EQ(Run(Centre(impostor, impression, size), {h}, &index, &ratio), FP_MATCHER_OK);
                    EXPECT_EQ(index, -1) << finger << " against " << impostor << "/" << impression;
                    EXPECT_LE(TemplateResult(ratio), 0);
                }
            }
            Delete(h);
        }
        EXPECT_GE(genuine, sensor.genuineAtLeast);
    }
}

// A list of templates is tried in order until one matches; the result word
// of a match carries the liveness level and the template result.
TEST_F(Identify, CandidatesInOrderAndTheResultWord) {
    TemplateHandle* a = Template(kSetType8, 101);
    TemplateHandle* b = Template(kSetType8, 102);
    const fptest::Window w = Centre(102, 1, fptest::kWindowType8);  // one of b's own windows
    int32_t index = 0, ratio = 0;
    ASSERT_EQ(Run(w, {a, b}, &index, &ratio), FP_MATCHER_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Liveness(ratio), 3);
    EXPECT_GE(TemplateResult(ratio), 2);
    EXPECT_EQ(State().heldMatch, b->pFingerTemplate);
    ASSERT_EQ(Run(w, {a}, &index, &ratio), FP_MATCHER_OK);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(State().heldMatch, nullptr);
    // Search-order entries that name no held impression are passed over.
    FingerTemplate* t = b->pFingerTemplate;
    t->searchOrder[0] = 49;
    t->searchOrder[1] = -1;
    t->searchOrder[2] = t->curTempNum;
    ASSERT_EQ(Run(w, {b}, &index, &ratio), FP_MATCHER_OK);
    EXPECT_EQ(index, 0);
}

// A probe rated 6 is refused even against its own enrolment: -(L x 256 + 7).
TEST_F(Identify, QualitySixIsRefused) {
    TemplateHandle* h = Template(kSetType1, 103);
    const fptest::Window w = Centre(103, 1, fptest::kWindowType1);
    SensorImage image = Probe(w);
    image.quality = 6;
    ImageResult result{};
    int32_t index = 0, ratio = 0;
    ASSERT_EQ(identifyImage(&image, &h, 1, &index, &ratio, &result, 0, 1), FP_MATCHER_OK);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(ratio, -(3 * 256 + 7));
    EXPECT_EQ(result.quality, 6);
}

// Chip type 6 is not recognised: r stays 0 and nothing matches, not even the
// enrolled window itself.
TEST_F(Identify, ChipTypeSixNeverMatches) {
    const cv::Size size(176, 64);
    ASSERT_EQ(preprocessor_select_sensor(1), FP_MATCHER_OK);
    int32_t n = 4;
    EnrolSession* s = enrolStartEx(&n);
    ASSERT_NE(s, nullptr);
    const fptest::Window w = Centre(101, 1, size);
    SensorImage image = Probe(w);
    ImageResult result{};
    ASSERT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK);
    TemplateHandle* h = nullptr;
    ASSERT_EQ(enrolGetTemplate(s, &h), FP_MATCHER_OK);
    ASSERT_EQ(h->pFingerTemplate->chipType, 6);
    int32_t index = 0, ratio = 77;
    EXPECT_EQ(identifyImage(&image, &h, 1, &index, &ratio, &result, 0, 1), FP_MATCHER_OK);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(ratio, 0);
    enrolFinish(s);
}

// Collect switch 0 stops at the first matching impression; 1 (studyFlag 1 to
// 5) records every match: the hit counts say how many matched.
TEST_F(Identify, CollectSwitchStopsOrGoesOn) {
    for (int32_t flag = -1; flag <= 5; ++flag) EXPECT_EQ(CollectSwitch(flag), flag >= 1 ? 1 : 0) << flag;
    const fptest::Window w = Centre(101, 1, fptest::kWindowType8);
    int32_t matches[2] = {};
    for (int32_t flag : {0, 1}) {
        TemplateHandle* h = Template(kSetType8, 101);
        // Outside a stitch no matched impression is passed over.
        FingerTemplate* loose = h->pFingerTemplate;
        for (int32_t i = 0; i < loose->curTempNum; ++i) loose->pFeature[i]->stitched = 0;
        loose->stitchCount = 0;
        int32_t index = 0, ratio = 0;
        ASSERT_EQ(Run(w, {h}, &index, &ratio, 0, flag), FP_MATCHER_OK);
        ASSERT_EQ(index, 0);
        const FingerTemplate* t = h->pFingerTemplate;
        int32_t hits = 0;
        for (int32_t i = 0; i < t->curTempNum; ++i) hits += t->pFeature[i]->hitCount;
        EXPECT_EQ(hits, t->tailWord0);
        matches[flag] = hits;
        EXPECT_EQ(State().study.studyAllowed, flag);
        EXPECT_EQ(State().study.linkCount, hits);
    }
    EXPECT_EQ(matches[0], 1);
    EXPECT_GE(matches[1], 2);
}

TEST(RecognitionMode, Table) {
    struct Case {
        int32_t mode;
        RecognitionMode expected;
    };
    for (const Case& c : std::vector<Case>{
             {0, {true, true, true, 45, 5, 0}},     {1, {true, false, false, 49, 9, -2}},
             {2, {false, false, false, 49, 13, -4}}, {3, {false, false, false, 49, 17, -4}},
             {256, {true, true, true, 45, 5, 2}},    {257, {true, true, true, 45, 5, 4}},
             {-1, {true, true, true, 45, 5, 4}},
         }) {
        const RecognitionMode m = ModeOf(c.mode);
        EXPECT_EQ(std::make_tuple(m.stage3, m.stage4, m.stage5, m.limitA, m.limitB, m.offset),
                  std::make_tuple(c.expected.stage3, c.expected.stage4, c.expected.stage5, c.expected.limitA,
                                  c.expected.limitB, c.expected.offset))
            << c.mode;
    }
}

// Bad arguments: 129 and nothing held.
TEST_F(Identify, RefusesBadArguments) {
    TemplateHandle* h = Template(kSetType1, 101, 2);
    const fptest::Window w = Centre(101, 5, fptest::kWindowType1);
    SensorImage image = Probe(w);
    ImageResult result{};
    int32_t index = 0, ratio = 0;
    TemplateHandle* list[2] = {h, nullptr};
    TemplateHandle empty{nullptr};
    TemplateHandle* hollow[1] = {&empty};
    EXPECT_EQ(identifyImage(nullptr, list, 1, &index, &ratio, &result, 0, 1), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(identifyImage(&image, hollow, 1, &index, &ratio, &result, 0, 1), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(identifyImage(&image, list, 0, &index, &ratio, &result, 0, 1), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(identifyImage(&image, list, -3, &index, &ratio, &result, 0, 1), FP_MATCHER_BAD_PARAM);
    // A null candidate after the first is refused when its turn comes (the first did not match).
    const fptest::Window stranger = Centre(104, 5, fptest::kWindowType1);
    SensorImage other = Probe(stranger);
    EXPECT_EQ(identifyImage(&other, list, 2, &index, &ratio, &result, 0, 1), FP_MATCHER_BAD_PARAM);
    SensorImage wrong = image;
    wrong.bits_per_pixels = 16;
    EXPECT_EQ(identifyImage(&wrong, list, 1, &index, &ratio, &result, 0, 1), FP_MATCHER_BAD_PARAM);
    wrong = image;
    wrong.width = 108;
    EXPECT_EQ(identifyImage(&wrong, list, 1, &index, &ratio, &result, 0, 1), FP_MATCHER_BAD_PARAM);
    wrong = image;
    wrong.capacity = 128 * 60 - 1;
    EXPECT_EQ(identifyImage(&wrong, list, 1, &index, &ratio, &result, 0, 1), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(State().heldMatch, nullptr);
    int32_t n = 5;
    EXPECT_EQ(pz_templateStudy(nullptr), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(pz_templateStudy(&n), FP_MATCHER_OK);
    EXPECT_EQ(n, 0);
}

// The probe is held until the study; a second identification lets go of the
// first probe, and a template released in between is never studied.
TEST_F(Identify, HoldsGoWithTheirCalls) {
    TemplateHandle* h = Template(kSetType8, 102, 6);
    const fptest::Window w = Centre(102, 1, fptest::kWindowType8);
    const int64_t before = qsee_test::Heap().live_blocks;
    int32_t index = 0, ratio = 0;
    ASSERT_EQ(Run(w, {h}, &index, &ratio), FP_MATCHER_OK);
    ASSERT_EQ(index, 0);
    const int64_t holding = qsee_test::Heap().live_blocks;
    EXPECT_GT(holding, before);
    ASSERT_EQ(Run(w, {h}, &index, &ratio), FP_MATCHER_OK);
    EXPECT_EQ(qsee_test::Heap().live_blocks, holding);
    Delete(h);
    EXPECT_EQ(State().heldMatch, nullptr);
    int32_t n = 9;
    EXPECT_EQ(pz_templateStudy(&n), FP_MATCHER_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(State().heldProbe, nullptr);
    // The session's template goes with enrolFinish the same way.
    ASSERT_EQ(preprocessor_select_sensor(kSetType8), FP_MATCHER_OK);
    int32_t room = 12;
    EnrolSession* s = enrolStartEx(&room);
    SensorImage image = Probe(w);
    ImageResult result{};
    ASSERT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK);
    TemplateHandle* enrolled = nullptr;
    ASSERT_EQ(enrolGetTemplate(s, &enrolled), FP_MATCHER_OK);
    ASSERT_EQ(Run(w, {enrolled}, &index, &ratio), FP_MATCHER_OK);
    ASSERT_EQ(index, 0);
    enrolFinish(s);
    EXPECT_EQ(pz_templateStudy(&n), FP_MATCHER_OK);
    EXPECT_EQ(n, 0);
    // A study reports once.
    h = Template(kSetType8, 102, 6);
    ASSERT_EQ(Run(w, {h}, &index, &ratio), FP_MATCHER_OK);
    EXPECT_EQ(pz_templateStudy(&n), FP_MATCHER_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(pz_templateStudy(&n), FP_MATCHER_OK);
    EXPECT_EQ(n, 0);
}

// A template with room learns a matching probe as one more impression,
// related to the older ones as registration relates them; it packs and
// unpacks as it stands.
TEST_F(Identify, StudyAppends) {
    TemplateHandle* h = Template(kSetType8, 101, 6);
    FingerTemplate* t = h->pFingerTemplate;
    ASSERT_EQ(t->curTempNum, 6);
    const int32_t pairs = t->pairCount;
    int32_t index = 0, ratio = 0;
    ASSERT_EQ(Run(Centre(101, 5, fptest::kWindowType8), {h}, &index, &ratio), FP_MATCHER_OK);
    ASSERT_EQ(index, 0);
    ASSERT_EQ(State().study.studyAllowed, 1);
    int32_t n = 0;
    ASSERT_EQ(pz_templateStudy(&n), FP_MATCHER_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(t->curTempNum, 7);
    EXPECT_EQ(t->pairCount, pairs + 6);
    EXPECT_EQ(t->pFeature[6]->pairBase, pairs);
    EXPECT_EQ(t->pFeature[6]->slotIndex, 6);
    EXPECT_NE(std::find(t->searchOrder, t->searchOrder + 7, 6), t->searchOrder + 7);
    bool related = false;
    for (int32_t j = 0; j < 6; ++j) related = related || PairOf(t, 6, j)->valid >= 0;
    EXPECT_TRUE(related);
    ExpectRepacks(h);
}

// A matching probe may be learnt only with coverage above 65 and quality
// above 15: each limit at its value and one step to either side.
TEST_F(Identify, StudyAllowedAboveCoverage65AndQuality15) {
    TemplateHandle* h = Template(kSetType8, 101, 6);
    FingerTemplate* t = h->pFingerTemplate;
    const fptest::Window w = Centre(101, 5, fptest::kWindowType8);
    struct Case {
        int32_t coverage, quality, allowed;
    };
    for (const Case& c : std::vector<Case>{{64, 60, 0}, {65, 60, 0}, {66, 60, 1},
                                           {100, 14, 0}, {100, 15, 0}, {100, 16, 1}}) {
        SCOPED_TRACE(testing::Message() << "coverage " << c.coverage << " quality " << c.quality);
        FingerFeature* probe = nullptr;
        ASSERT_EQ(getFeature(&probe, w.pixels.data, 108, 88, c.quality, c.coverage, kModeVerify, t, nullptr), kOk);
        StudyRecord study;
        int32_t r = 0;
        const int32_t live = 0;
        EXPECT_EQ(fingerFeatureRecognition(&r, probe, t, 0, 1, &study, &live), kOk);
        EXPECT_GT(r & 0xFF, 0);  // matched, at a liveness level above 0
        EXPECT_GT(r >> 8, 0);
        EXPECT_EQ(study.studyAllowed, c.allowed);
        FreeFeature(probe);
    }
}

// Replacement in a full template, driven through the study record.
class Replacement : public Identify {
protected:
    void SetUp() override {
        Identify::SetUp();
        h_ = Template(kSetType8, 102);
        t_ = h_->pFingerTemplate;
        ASSERT_EQ(t_->curTempNum, t_->maxTempNum);
        const fptest::Window w = Centre(102, 6, fptest::kWindowType8);
        ASSERT_EQ(getFeature(&probe_, w.pixels.data, 108, 88, 60, 100, kModeVerify, t_, nullptr), kOk);
        ResetStudyRecord(&r_);
        r_.matched = 1;
        r_.studyAllowed = 1;
        r_.matchedSlot = Loose();
        ASSERT_GE(r_.matchedSlot, 0);
        r_.bestTransform = kIdentity;
        r_.bestOverlap = 200;
        before_ = Packed(h_);
    }
    void TearDown() override {
        FreeFeature(probe_);
        Identify::TearDown();
    }
    // An impression outside the stitch.
    int32_t Loose() const {
        for (int32_t i = 0; i < t_->curTempNum; ++i) {
            if (t_->pFeature[i]->stitched == 0) return i;
        }
        return -1;
    }
    std::pair<int32_t, int32_t> Study(int32_t replaceAllowed = 1) {
        int32_t out[2] = {9, 9};
        EXPECT_EQ(studyFingerTemplate(t_, probe_, &r_, out, replaceAllowed), kOk);
        return {out[0], out[1]};
    }
    void ExpectUnchanged() { EXPECT_EQ(Packed(h_), before_); }
    TemplateHandle* h_ = nullptr;
    FingerTemplate* t_ = nullptr;
    FingerFeature* probe_ = nullptr;
    StudyRecord r_;
    std::vector<uint8_t> before_;
};

TEST_F(Replacement, RefusedProbesChangeNothing) {
    // Learning alone: a recorded match would reorder the search.
    r_.matched = 0;
    const std::pair<int32_t, int32_t> nothing{0, -1};
    EXPECT_EQ(Study(0), nothing);  // replacing not allowed
    ExpectUnchanged();
    const FingerFeature* f = t_->pFeature[r_.matchedSlot];
    struct Case {
        int32_t matchedQuality, probeQuality, coverageLess, shift;
        bool learns;
    };
    // Quality 16 at least; F of quality 60 or more takes a probe of more than
    // 70 % of its quality; a probe with less coverage than F's is refused; F's
    // frame shifted by 30 % of the columns covers only 70 %, not above 80 %.
    for (const Case& c : std::vector<Case>{{59, 15, 0, 0, false},
                                           {60, 42, 0, 0, false},
                                           {59, 16, 1, 0, false},
                                           {59, 16, 0, 33, false},
                                           {59, 16, 0, 21, true}}) {
        t_->pFeature[r_.matchedSlot]->quality = c.matchedQuality;
        probe_->quality = c.probeQuality;
        probe_->coverage = f->coverage - c.coverageLess;
        r_.bestTransform = kIdentity;
        r_.bestTransform.tx = c.shift * 256;
        const FingerFeature* held = t_->pFeature[r_.matchedSlot];
        const std::pair<int32_t, int32_t> got = Study();
        SCOPED_TRACE(c.probeQuality);
        if (!c.learns) {
            EXPECT_EQ(got, nothing);
            EXPECT_EQ(t_->pFeature[r_.matchedSlot], held);
        } else {
            EXPECT_EQ(got, std::make_pair(2, r_.matchedSlot));
        }
    }
    // No held impression named: nothing.
    r_.matchedSlot = t_->curTempNum;
    EXPECT_EQ(Study(), nothing);
}

TEST_F(Replacement, LooseProbeReplacesTheMatchedImpression) {
    FingerFeature* f = t_->pFeature[r_.matchedSlot];
    f->quality = 60;
    probe_->quality = 43;
    const int32_t u = r_.matchedSlot;
    const int32_t pairBase = f->pairBase, slotIndex = f->slotIndex, hits = f->hitCount + 3;
    f->hitCount = hits;
    EXPECT_EQ(Study(), std::make_pair(2, u));
    EXPECT_EQ(t_->pFeature[u]->pairBase, pairBase);
    EXPECT_EQ(t_->pFeature[u]->slotIndex, slotIndex);
    EXPECT_EQ(t_->pFeature[u]->hitCount, hits);
    EXPECT_EQ(t_->pFeature[u]->quality, 43);
    EXPECT_EQ(t_->pFeature[u]->stitched, 0);
    ExpectRepacks(h_);
}

TEST_F(Replacement, AnchorLinkedProbeReplacesAnImpressionOutsideTheStitch) {
    ASSERT_TRUE(HasAnchor(t_));
    const int32_t anchor = t_->stitchAnchor;
    // Matched through the anchor: the loose impression with fewest hits goes (count 4),
    // keeping F's hits and joining the stitch.
    r_.anchorLinked = 1;
    r_.matchedSlot = anchor;
    r_.anchorTransform = kIdentity;
    const int32_t loose = Loose();
    for (int32_t i = 0; i < t_->curTempNum; ++i) t_->pFeature[i]->hitCount = i == loose ? 0 : 5;
    const int32_t stitched = t_->stitchCount;
    EXPECT_EQ(Study(), std::make_pair(4, loose));
    EXPECT_EQ(t_->pFeature[loose]->stitched, 1);
    EXPECT_EQ(t_->pFeature[loose]->hitCount, 5);
    EXPECT_EQ(t_->stitchCount, stitched + 1);
    const Transform toAnchor = TransformToAnchor(t_, loose);
    EXPECT_NEAR(toAnchor.a, 256, 1);
    EXPECT_NEAR(toAnchor.tx, 0, 256);
    ExpectRepacks(h_);
}

TEST_F(Replacement, AnchorLinkedProbeReplacesTheMatchedOneWhenAllAreStitched) {
    const int32_t anchor = t_->stitchAnchor;
    // Every impression joins the stitch: the matched one (not the anchor) is replaced (count 3).
    for (int32_t i = 0; i < t_->curTempNum; ++i) {
        if (t_->pFeature[i]->stitched != 0) continue;
        t_->pFeature[i]->stitched = 1;
        ++t_->stitchCount;
    }
    ASSERT_EQ(updateStitch(t_), kOk);
    r_.anchorLinked = 1;
    r_.matchedSlot = anchor == 0 ? 1 : 0;
    EXPECT_EQ(Study(), std::make_pair(3, r_.matchedSlot));
    ExpectRepacks(h_);
    // The anchor itself is never replaced.
    r_.matchedSlot = anchor;
    EXPECT_EQ(Study(), std::make_pair(0, -1));
}

// Impressions linked to the probe join the stitch through the anchor's match.
TEST_F(Replacement, LinksJoinTheStitch) {
    const int32_t loose = Loose();
    const int32_t anchor = t_->stitchAnchor;
    r_.studyAllowed = 0;
    r_.anchorLinked = 1;
    r_.linkCount = 1;
    r_.links[0] = {loose, {256, 0, 10 * 256, 0, 256, 0}};
    r_.anchorTransform = {256, 0, 0, 0, 256, 4 * 256};
    EXPECT_EQ(Study(), std::make_pair(0, -1));
    EXPECT_EQ(t_->pFeature[loose]->stitched, 1);
    // The loose impression into the anchor: back from the probe, then into the anchor.
    const Transform toAnchor = TransformToAnchor(t_, loose);
    EXPECT_NEAR(toAnchor.tx, -10 * 256, 2);
    EXPECT_NEAR(toAnchor.ty, 4 * 256, 2);
    EXPECT_NE(loose, anchor);
    ExpectRepacks(h_);
}

// Every allocation of an identification failed in turn: 130, nothing held,
// the template as it was; then every allocation of a study.
TEST_F(Identify, EveryAllocationFailedInTurn) {
    TemplateHandle* h = Template(kSetType8, 101, 6);
    const std::vector<uint8_t> before = Packed(h);
    const fptest::Window w = Centre(101, 5, fptest::kWindowType8);
    const int64_t blocks = qsee_test::Heap().live_blocks;
    int64_t n = 1;
    int32_t index = 0, ratio = 0;
    for (;; ++n) {
        qsee_test::FailAllocation(n);
        const int32_t result = Run(w, {h}, &index, &ratio);
        qsee_test::FailAllocation(0);
        if (result == FP_MATCHER_OK) break;
        ASSERT_EQ(result, FP_MATCHER_NO_MEMORY) << "allocation " << n;
        ASSERT_EQ(qsee_test::Heap().live_blocks, blocks) << "allocation " << n;
        ASSERT_EQ(State().heldMatch, nullptr);
        ASSERT_EQ(index, -1);
        ExpectRepacks(h);
    }
    EXPECT_GT(n, 10);
    ASSERT_EQ(index, 0);
    ASSERT_EQ(pz_templateStudy(&index), FP_MATCHER_OK);
    Delete(h);
    // Each try identifies afresh and then fails the study's n-th allocation.
    int32_t update = 0;
    for (n = 1;; ++n) {
        const int64_t start = qsee_test::Heap().live_blocks;
        TemplateHandle* fresh = Unpack(before);
        ASSERT_EQ(Run(w, {fresh}, &index, &ratio), FP_MATCHER_OK);
        ASSERT_EQ(index, 0);
        const std::vector<uint8_t> matched = Packed(fresh);  // its hit counts rose
        qsee_test::FailAllocation(n);
        const int32_t result = pz_templateStudy(&update);
        qsee_test::FailAllocation(0);
        EXPECT_EQ(State().heldProbe, nullptr);
        if (result == FP_MATCHER_OK) {
            EXPECT_EQ(update, 1);
            ExpectRepacks(fresh);
            break;
        }
        ASSERT_EQ(result, FP_MATCHER_NO_MEMORY) << "allocation " << n;
        ASSERT_EQ(update, 0);
        ASSERT_EQ(Packed(fresh), matched) << "allocation " << n;
        ExpectRepacks(fresh);
        Delete(fresh);
        ASSERT_EQ(qsee_test::Heap().live_blocks, start) << "allocation " << n;
    }
    EXPECT_GT(n, 3);  // the record, the copy, its matrices and the masks
}

}  // namespace
