// The older version of the library (pellorapp's), built from the same
// sources: what its variant table changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "cpl.h"
#include "enrol_support.h"
#include "evaluation.h"
#include "finger_template.h"
#include "library_state.h"
#include "params.h"
#include "qsee/qsee_test.h"
#include "recognition.h"
#include "template_codec.h"
#include "test_support.h"
#include "variant.h"

namespace {

using namespace fpm;

TEST(OlderVersion, VersionTextAndChipTypeTable) {
    EXPECT_STREQ(ThisVariant().versionText, "Corvel_v_2.01.26");
    // Chip type 8 falls to the default row; the others are as in the newer version.
    FingerTemplate* t = nullptr;
    ASSERT_EQ(newTemp(&t, 60, fpm_test::ChipWord(8, 88, 108), 0), kOk);
    EXPECT_EQ(t->maxPoints, 160);
    EXPECT_EQ(t->maxTempNum, 50);
    EXPECT_EQ(t->familyFlagA, 0);
    EXPECT_STREQ(t->versionText, "Corvel_v_2.01.26");
    FreeTemplate(t);
    // pellorapp's constant chip word: chip type 63, 68 rows, 118 columns kept as 120.
    ASSERT_EQ(newTemp(&t, 60, 0x3B1101F9u, 0), kOk);
    EXPECT_EQ(t->chipType, 63);
    EXPECT_EQ(t->sensorCols, 120);
    EXPECT_EQ(t->sensorRows, 68);
    EXPECT_EQ(t->maxTempNum, 50);
    EXPECT_EQ(t->familyFlagA, 1);
    FreeTemplate(t);
    EXPECT_TRUE(RecognisesChipType(63));
}

// No selection: the parameters are pellorapp's from the start, and after a reset.
TEST(OlderVersion, PreprocessingParametersAreFixed) {
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(State().paramsInitialised);
        EXPECT_EQ(flagChipInfo(), 0x3B1101F9u);
        EXPECT_EQ(State().params.thresholdSelectBmp, 600);
        ResetLibraryState();
    }
    char version[FP_MATCHER_VERSION_BYTES];
    ASSERT_EQ(getAlgorithmVersion(version), FP_MATCHER_OK);
    EXPECT_STREQ(version, "Corvel_v_2.01.26");
}

// Chip type 63 takes every decision of chip type 1, stage by stage.
TEST(OlderVersion, ChipType63DecidesWithTheTablesOfChipType1) {
    EXPECT_EQ(DecisionTablesOf(63), 1);
    EXPECT_EQ(DecisionTablesOf(6), -1);
    std::mt19937 rng(63);
    int positive = 0;
    for (int k = 0; k < 20000; ++k) {
        DecisionRecord r;
        ResetDecisionRecord(&r);
        for (int32_t& w : r.word) w = static_cast<int32_t>(rng() % 300);
        r.word[kDecisionInliers] = static_cast<int32_t>(rng() % 25);
        r.word[kDecisionOffset] = static_cast<int32_t>(rng() % 9) - 4;
        for (int32_t stage = 1; stage <= 8; ++stage) {
            const int32_t expected = VerifyDecision(1, stage, r);
            ASSERT_EQ(VerifyDecision(63, stage, r), expected) << "stage " << stage;
            positive += expected > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(positive, 100);  // the records reach the tables' match rows
}

TEST(OlderVersion, PortabilityLayerChecksWithoutLogging) {
    qsee_test::FailAllocation(1);
    EXPECT_EQ(cpl_malloc(16, 0, __FILE__, "test", __LINE__), nullptr);
    cpl_free(nullptr);
    char text[4] = "abc";
    cpl_memcpy(text + 1, text, 2);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(cpl_strcpy(text, text), text);
    EXPECT_EQ(cpl_memset(nullptr, 0, 1), nullptr);
    EXPECT_TRUE(qsee_test::LogLines().empty());
}

TEST(OlderVersion, TheLogFunctionDoesNotFormatFloats) {
    algo_log(1, "score %.2f of %d", 1.5, 3);
    algo_log(1, "gain %f", 2.0);
    algo_log(1, "count %d", 4);
    ASSERT_EQ(qsee_test::LogLines().size(), 3u);
    EXPECT_EQ(qsee_test::LogLines()[0].text, "Trying to print floats score %.2f of %d");
    EXPECT_EQ(qsee_test::LogLines()[1].text, "Trying to print floats gain %f");
    EXPECT_EQ(qsee_test::LogLines()[2].text, "count 4");
}

// A template of pellorapp's sensor enrolled from twelve real windows.
class OlderEnrolment : public testing::Test {
protected:
    void SetUp() override {
        ResetLibraryState();
        int32_t count = 50;
        session = enrolStart(&count);
        ASSERT_NE(session, nullptr);
        session->nMaxNum = 12;
        for (const fptest::Window& w : fpm_test::TwelveWindows(kFinger, fptest::kWindowType63)) {
            SensorImage image = fpm_test::ImageOf(w);
            ImageResult result{};
            enrolAddImage(session, &image, &result);
        }
        ASSERT_EQ(enrolGetTemplate(session, &handle), FP_MATCHER_OK);
        ASSERT_GE(handle->pFingerTemplate->curTempNum, 8);
    }
    void TearDown() override { enrolFinish(session); }
    static fptest::Window Centre(int finger, int impression) {
        fptest::WindowSpec spec;
        spec.size = fptest::kWindowType63;
        return fptest::CutWindow(fptest::LoadFinger(finger, impression), spec);
    }
    // identifyImage of the centre window of `finger`'s impression at `mode`
    // with the study flag: the index.
    int32_t Identify(int finger, int impression, int32_t mode, int32_t study = 1) {
        const fptest::Window w = Centre(finger, impression);
        SensorImage image = fpm_test::ImageOf(w);
        ImageResult result{};
        int32_t index = -2;
        int32_t ratio = 0;
        update = -1;
        EXPECT_EQ(identifyImage(&image, &handle, 1, &index, &ratio, &result, &update, mode, study), FP_MATCHER_OK);
        // Nothing is held between calls: the study is done.
        EXPECT_EQ(State().heldProbe, nullptr);
        EXPECT_EQ(State().heldMatch, nullptr);
        return index;
    }

    static constexpr int kFinger = 103;
    EnrolSession* session = nullptr;
    TemplateHandle* handle = nullptr;
    int32_t update = 0;
};

// As listed, chip type 63 was never compared: its own finger could not match.
TEST_F(OlderEnrolment, ChipType63MatchesItsOwnFingerOnly) {
    int matched = 0;
    for (int impression = 5; impression <= 8; ++impression) matched += Identify(kFinger, impression, 0) == 0 ? 1 : 0;
    EXPECT_GE(matched, 2);
    for (int finger : {101, 106, 109}) EXPECT_EQ(Identify(finger, 5, 0), -1) << finger;
}

// The estimate leaves out the 45-byte pair records and counts 36 bytes per
// stitched impression and 44 more: it undercounts once the anchor has more
// relations than that covers. The exact size is what packing writes.
TEST_F(OlderEnrolment, PackedSizeEstimateAgainstTheExactSize) {
    const FingerTemplate* t = handle->pFingerTemplate;
    const int32_t exact = templateGetPackedSize(handle);
    const int32_t pairs = PairRecordsSize(t) / 45;
    EXPECT_EQ(getPpackFpTemplateSize(handle), exact - 45 * pairs + 36 * t->stitchCount + 44);
    std::vector<uint8_t> packed = fpm_test::Packed(handle);
    ASSERT_EQ(packed.size(), static_cast<size_t>(exact));
    uint8_t* end = nullptr;
    int32_t length = 0;
    ASSERT_EQ(EncodeFingerTemplate(&end, packed.data(), &length, t), kOk);
    EXPECT_EQ(end, packed.data() + exact);
    std::printf("packed %d bytes, estimate %d: %d stitched, %d pair records\n", exact, getPpackFpTemplateSize(handle),
                t->stitchCount, pairs);
    if (45 * pairs > 36 * t->stitchCount + 44) {
        EXPECT_LT(getPpackFpTemplateSize(handle), exact);
    }

    qsee_test::ClearLog();
    TemplateHandle empty{nullptr};
    EXPECT_EQ(getPpackFpTemplateSize(nullptr), 0);
    EXPECT_EQ(getPpackFpTemplateSize(&empty), 0);
    EXPECT_TRUE(qsee_test::Logged("getPpackFpTemplateSize = null"));
}

TEST(OlderVersion, EnrolStartMakesASessionOfPellorappsSensor) {
    ResetLibraryState();
    qsee_test::ClearLog();
    int32_t count = 51;
    EnrolSession* session = enrolStart(&count);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(session->nMaxNum, 20);
    EXPECT_EQ(session->nUsedNum, 0);
    const FingerTemplate* t = (*session->phTemplate)->pFingerTemplate;
    EXPECT_EQ(t->chipType, 63);
    EXPECT_EQ(t->sensorRows, 68);
    EXPECT_EQ(t->sensorCols, 120);
    EXPECT_EQ(t->maxTempNum, 50);
    EXPECT_TRUE(qsee_test::Logged("enrolStart: Algorithm version Corvel_v_2.01.26"));
    EXPECT_EQ(enrolFinish(session), FP_MATCHER_OK);
    count = 12;
    session = enrolStart(&count);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(count, 12);
    enrolFinish(session);
    EXPECT_EQ(enrolStart(nullptr), nullptr);
    // Each allocation failing in turn: no session, nothing kept, the reason logged.
    for (int k = 1; k <= 4; ++k) {
        qsee_test::ClearLog();
        const int64_t live = qsee_test::Heap().live_blocks;
        qsee_test::FailAllocation(k);
        count = 50;
        EXPECT_EQ(enrolStart(&count), nullptr) << k;
        qsee_test::FailAllocation(0);
        EXPECT_EQ(qsee_test::Heap().live_blocks, live) << k;
        EXPECT_TRUE(qsee_test::Logged(k <= 3 ? "enrolStart : pz_Malloc failed" : "enrolStart : newTemp failed")) << k;
    }
}

TEST_F(OlderEnrolment, IdentifyStudiesTheMatchedTemplateItself) {
    const int32_t impressions = handle->pFingerTemplate->curTempNum;
    // Without the study flag the template learns nothing.
    int matched = 0;
    for (int impression = 5; impression <= 8; ++impression) {
        if (Identify(kFinger, impression, 0, 0) == 0) ++matched;
        EXPECT_EQ(update, 0);
    }
    ASSERT_GE(matched, 1);
    EXPECT_EQ(handle->pFingerTemplate->curTempNum, impressions);
    // With it, a match learns its probe, in the same call: appended (1) or
    // an impression replaced (2 to 4).
    int appended = 0;
    int learnt = 0;
    for (int impression = 5; impression <= 8; ++impression) {
        if (Identify(kFinger, impression, 0) == 0 && update > 0) ++learnt;
        if (update == 1) ++appended;
    }
    EXPECT_GE(learnt, 1);
    EXPECT_EQ(handle->pFingerTemplate->curTempNum, impressions + appended);
    // No match, no study.
    EXPECT_EQ(Identify(101, 5, 0), -1);
    EXPECT_EQ(update, 0);
}

TEST_F(OlderEnrolment, IdentifyRefusesAStudyFlagOtherThan0Or1) {
    const fptest::Window w = Centre(kFinger, 5);
    SensorImage image = fpm_test::ImageOf(w);
    ImageResult result{};
    int32_t index = 0, ratio = 0;
    update = 7;
    qsee_test::ClearLog();
    for (int32_t flag : {2, -1}) {
        EXPECT_EQ(identifyImage(&image, &handle, 1, &index, &ratio, &result, &update, 0, flag), FP_MATCHER_BAD_PARAM);
        EXPECT_EQ(update, 0);
    }
    EXPECT_TRUE(qsee_test::Logged("flagStudyEnable should be [0, 1]"));
    EXPECT_EQ(identifyImage(&image, &handle, 1, &index, &ratio, &result, nullptr, 0, 1), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(State().heldProbe, nullptr);
}

// The unpack reads no byte past the caller's maximum; the stream's own
// impression count (0x91) is read and left behind, wherever it stands.
TEST_F(OlderEnrolment, UnpackWithinTheMaximumAndTheImpressionCountLeftBehind) {
    std::vector<uint8_t> packed = fpm_test::Packed(handle);
    const auto length = static_cast<int32_t>(packed.size());
    TemplateHandle* back = nullptr;
    EXPECT_EQ(templateUnPack(packed.data(), length, length - 1, &back), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(back, nullptr);
    ASSERT_EQ(templateUnPack(packed.data(), length, length, &back), FP_MATCHER_OK);
    EXPECT_EQ(back->pFingerTemplate->curTempNum, handle->pFingerTemplate->curTempNum);
    templateDelete(back);
    // The encoder writes 0x91 after the 0x98, 0x9A and 0x9B value items.
    const size_t at = kHeaderBytes + 5 * 4;
    ASSERT_EQ(packed[at], 0x91);
    for (uint32_t claimed : {0u, 1u, 49u, 0xFFFFFFFFu}) {
        for (int k = 0; k < 4; ++k) packed[at + 1 + k] = static_cast<uint8_t>(claimed >> (8 * k));
        const uint32_t crc = PayloadCrc(packed.data() + kHeaderBytes, length - kHeaderBytes);
        for (int k = 0; k < 4; ++k) packed[1 + k] = static_cast<uint8_t>(crc >> (8 * k));
        ASSERT_EQ(templateUnPack(packed.data(), length, length, &back), FP_MATCHER_OK) << claimed;
        EXPECT_EQ(back->pFingerTemplate->curTempNum, handle->pFingerTemplate->curTempNum);
        templateDelete(back);
    }
}

}  // namespace

namespace {

// A set-a impression at contrast `factor` about its mean grey (as fp_degrade
// writes it), with the foreground found again.
fptest::Impression AtContrast(int finger, int impression, double factor) {
    const cv::Mat clean = fptest::LoadFinger(finger, impression).image;
    cv::Mat image;
    clean.convertTo(image, CV_8U, factor, (1.0 - factor) * cv::mean(clean)[0]);
    return {image, fptest::ForegroundMask(image)};
}

}  // namespace

// Impostor attempts that the older version once accepted on contrast-changed
// copies of set-a (each at every safety level, strictest included): at
// contrast 0.5 a faint print binarised at the fixed level agreed with another
// on background alone, at contrast 2 a wide dense overlap of few inliers
// passed. Same templates, windows and seeds as fp_eval_older.
TEST(OlderVersion, RefusesContrastChangedImpostors) {
    struct Case {
        double contrast;
        int enrolled;  // finger of the template
        int probe;     // finger and impression of the attempt
        int impression;
    };
    const Case cases[] = {{0.5, 106, 107, 1}, {0.5, 106, 110, 7}, {0.5, 107, 106, 4}, {0.5, 107, 110, 7},
                          {2.0, 108, 106, 7}};
    const fpm_test::RawSensor sensor = fpm_test::kRawSensorType63;
    const int32_t levels[] = {2, 1, 0, 256, 257};
    for (const Case& c : cases) {
        fpm_test::ServiceRoad road(sensor);
        ASSERT_EQ(road.Start(), FP_MATCHER_OK);
        auto window = [&](int finger, int impression, int k) {
            fptest::WindowSpec spec;
            spec.size = sensor.window;
            spec.place = fpm_test::kEvaluationPlaces[k];
            return fpm_test::Preprocess(road, fptest::CutWindow(AtContrast(finger, impression, c.contrast), spec),
                                        100000u * static_cast<unsigned>(finger - 101) + 10u * (impression - 1) + k);
        };
        fpm_test::EvaluationEnrolment enrolment;
        ASSERT_TRUE(enrolment.ok());
        for (int impression = 1; impression <= 4; ++impression) {
            for (int k = 0; k < 3; ++k) {
                fpm_test::Preprocessed p = window(c.enrolled, impression, k);
                enrolment.Add(p);
            }
        }
        const std::vector<uint8_t> stored = enrolment.Packed();
        ASSERT_FALSE(stored.empty());
        for (int k = 0; k < 3; ++k) {
            fpm_test::Preprocessed p = window(c.probe, c.impression, k);
            for (int32_t level : levels) {
                EXPECT_FALSE(fpm_test::IdentifyPacked(stored, p, level))
                    << "contrast " << c.contrast << ", finger " << c.probe << "_" << c.impression << " against "
                    << c.enrolled << ", try " << k << ", mode " << level;
            }
        }
        preprocessor_exit();
    }
}
