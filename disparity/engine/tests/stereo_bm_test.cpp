#include "stereo_bm.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#ifdef ENGINE_TESTS_HAVE_SAMPLES
#include <opencv2/imgcodecs.hpp>
#endif
#include <opencv2/imgproc.hpp>

#include "stereo_confidence.h"

namespace {

const std::string kSamples = "/usr/share/doc/opencv-doc/examples/data/";

struct Pair {
    cv::Mat left, right;
};

#ifdef ENGINE_TESTS_HAVE_SAMPLES
// The rectified aloe pair at half size (641 x 555).
const Pair& AloePair() {
    static const Pair pair = [] {
        Pair p;
        for (auto [name, out] : {std::pair{"aloeL.jpg", &p.left}, std::pair{"aloeR.jpg", &p.right}}) {
            const cv::Mat full = cv::imread(kSamples + name, cv::IMREAD_GRAYSCALE);
            if (!full.empty()) cv::resize(full, *out, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        }
        return p;
    }();
    return pair;
}
#endif

// Textured noise seen from two cameras: the background 10 pixels apart, a
// square 27 pixels apart, a flat band with no texture, a patch that differs
// between the views (its matches scatter into speckles), and sensor noise.
const Pair& SyntheticPair() {
    static const Pair pair = [] {
        const int w = 320, h = 240;
        cv::RNG rng(7);
        cv::Mat scene(h, w + 64, CV_8UC1);
        rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(scene, scene, cv::Size(3, 3), 0.8);
        scene.rowRange(180, 200).setTo(128);
        Pair p;
        p.left = scene.colRange(32, 32 + w).clone();
        p.right = scene.colRange(42, 42 + w).clone();
        const cv::Rect square(120, 60, 80, 70);
        p.left(square).copyTo(p.right(square - cv::Point(27, 0)));
        const cv::Rect unmatched(230, 20, 70, 40);
        rng.fill(p.left(unmatched), cv::RNG::UNIFORM, 96, 160);
        rng.fill(p.right(unmatched), cv::RNG::UNIFORM, 96, 160);
        cv::Mat noise(h, w, CV_8UC1);
        for (cv::Mat* m : {&p.left, &p.right}) {
            rng.fill(noise, cv::RNG::UNIFORM, 0, 3);
            cv::add(*m, noise, *m);
        }
        return p;
    }();
    return pair;
}

// The real pair where the sample photographs can be read, and the synthetic one.
std::vector<const Pair*> Pairs() {
#ifdef ENGINE_TESTS_HAVE_SAMPLES
    return {&AloePair(), &SyntheticPair()};
#else
    return {&SyntheticPair()};
#endif
}

struct Settings {
    const char* name;
    int numDisparities;
    int blockSize;
    int preFilterType;
    int preFilterSize;
    int preFilterCap;
    int minDisparity;
    int textureThreshold;
    int uniquenessRatio;
    int speckleWindowSize;
    int speckleRange;
};

// The disparity engine's own settings, OpenCV's defaults, the 32-bit sum
// path (cap 63), the normalised pre-filter and a shifted disparity range.
const Settings kSettings[] = {
    {"engine", 64, 15, 1, 9, 31, 0, 10, 25, 64, 32},
    {"defaults", 64, 21, 1, 9, 31, 0, 10, 15, 0, 0},
    {"wide sums", 32, 9, 1, 9, 63, 0, 10, 15, 0, 0},
    {"normalised", 48, 11, 0, 9, 20, 0, 5, 10, 40, 16},
    {"shifted", 32, 13, 1, 7, 31, 4, 10, 20, 30, 16},
};

template <class Matcher>
void Apply(Matcher& m, const Settings& s) {
    m.setNumDisparities(s.numDisparities);
    m.setBlockSize(s.blockSize);
    m.setPreFilterType(s.preFilterType);
    m.setPreFilterSize(s.preFilterSize);
    m.setPreFilterCap(s.preFilterCap);
    m.setMinDisparity(s.minDisparity);
    m.setTextureThreshold(s.textureThreshold);
    m.setUniquenessRatio(s.uniquenessRatio);
    m.setSpeckleWindowSize(s.speckleWindowSize);
    m.setSpeckleRange(s.speckleRange);
}

cv::Mat OpenCvDisparity(const Pair& p, const Settings& s, int disp12MaxDiff) {
    auto bm = cv::StereoBM::create();
    Apply(*bm, s);
    bm->setDisp12MaxDiff(disp12MaxDiff);
    cv::Mat disp;
    bm->compute(p.left, p.right, disp);
    return disp;
}

void OurDisparity(const Pair& p, const Settings& s, int disp12MaxDiff, TaskEngine* engine, cv::Mat& disp,
                  cv::Mat& confidence) {
    auto bm = ospcv::StereoBM::create(engine, s.numDisparities, s.blockSize);
    Apply(*bm, s);
    bm->setDisp12MaxDiff(disp12MaxDiff);
    bm->compute(p.left, p.right, disp, confidence);
}

int CountDifferent(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b); }

// Ours against OpenCV's disparities. With a positive minimum disparity OpenCV
// writes each row's last matches past its end into the first columns of the
// next row (which other stripes may or may not clear again); ours never
// matches columns that do not exist, so those first columns stay invalid.
int DifferFromOpenCv(const cv::Mat& ours, const cv::Mat& openCv, const Settings& s) {
    const int skip = std::max(s.minDisparity, 0);
    const int invalid = (s.minDisparity - 1) * 16;
    const int differ = CountDifferent(ours.colRange(skip, ours.cols), openCv.colRange(skip, ours.cols));
    return skip == 0 ? differ : differ + cv::countNonZero(ours.colRange(0, skip) != invalid);
}

class StereoBMTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef ENGINE_TESTS_HAVE_SAMPLES
        ASSERT_FALSE(AloePair().left.empty()) << "the aloe pair of the opencv-doc package is missing";
#endif
        engine_ = mcvParallelInit(nullptr, 4);
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override { mcvParallelUninit(engine_); }
    TaskEngine* engine_ = nullptr;
};

// Without the left-right check the disparities are OpenCV's, bit for bit, on
// the engine and without one.
TEST_F(StereoBMTest, DisparitiesMatchOpenCvWithoutTheCheck) {
    for (const Pair* pair : Pairs()) {
        for (const auto& s : kSettings) {
            const cv::Mat expected = OpenCvDisparity(*pair, s, -1);
            for (TaskEngine* engine : {engine_, static_cast<TaskEngine*>(nullptr)}) {
                cv::Mat disp, confidence;
                OurDisparity(*pair, s, -1, engine, disp, confidence);
                ASSERT_EQ(disp.type(), CV_16SC1);
                ASSERT_EQ(confidence.type(), CV_32SC1);
                EXPECT_EQ(DifferFromOpenCv(disp, expected, s), 0) << s.name << (engine ? " on the engine" : "");
                // Nothing graded: only the speckle filter could touch the map, and it writes 0.
                EXPECT_EQ(cv::countNonZero(confidence), 0) << s.name;
            }
        }
    }
}

// With the check on, the disparities stay those of the unchecked run. A pixel
// OpenCV's check keeps is graded 16384; one it invalidates is graded by how far
// it is off, 16384 only when that is less than a pixel beyond the allowed
// difference.
TEST_F(StereoBMTest, ConfidenceGradesWhatOpenCvsCheckInvalidates) {
#if !defined(__x86_64__) && !defined(__i386__)
    // OpenCV 4.6's ARM build keeps and drops other pixels in its check, with
    // the same disparities, as its x86 build does on its 32-bit-sum path; the
    // grades are compared with validateDisparity itself on every target
    // (StereoConsistency.GradesAgreeWithValidateDisparity).
    GTEST_SKIP() << "OpenCV's own check differs on this target";
#endif
    for (const Pair* pair : Pairs()) {
        for (const auto& base : kSettings) {
            // On its 32-bit-sum path (cap 32 and more) OpenCV 4.6's check keeps
            // and drops other pixels than on its 16-bit path, with the same
            // disparities; the 16-bit path, the one the disparity engine
            // runs, is the one compared.
            if (base.preFilterCap >= 32) continue;
            Settings s = base;
            s.speckleWindowSize = 0;  // OpenCV's speckle filter sees its invalidated pixels
            for (int maxDiff : {0, 1, 3}) {
                const cv::Mat unchecked = OpenCvDisparity(*pair, s, -1);
                const cv::Mat checked = OpenCvDisparity(*pair, s, maxDiff);
                cv::Mat disp, confidence;
                OurDisparity(*pair, s, maxDiff, engine_, disp, confidence);
                ASSERT_EQ(DifferFromOpenCv(disp, unchecked, s), 0) << s.name;
                const int invalid = (s.minDisparity - 1) * 16;
                int graded = 0;
                for (int y = 0; y < disp.rows; ++y) {
                    for (int x = 0; x < disp.cols; ++x) {
                        if (disp.at<int16_t>(y, x) == invalid || x < s.minDisparity) continue;
                        const int c = confidence.at<int32_t>(y, x);
                        const bool invalidated = checked.at<int16_t>(y, x) == invalid;
                        if (!invalidated) {
                            ASSERT_EQ(c, 16384) << s.name << " D=" << maxDiff << " at " << x << "," << y;
                        } else {
                            ASSERT_GE(c, 1);
                            ASSERT_LE(c, 16384);
                            graded += c < 16384;
                        }
                    }
                }
                EXPECT_GT(graded, 0) << s.name;  // the fixture exercises the grading
                // Columns left of minimum disparity + n are never graded.
                const int x0 = s.minDisparity + s.numDisparities;
                EXPECT_EQ(cv::countNonZero(confidence.colRange(0, x0)), 0);
            }
        }
    }
}

// The speckle filter clears what OpenCV's removes, and the confidence with it.
TEST_F(StereoBMTest, SpeckleFilterAgreesWithOpenCvAndClearsConfidence) {
    const Settings& s = kSettings[0];
    Settings noSpeckles = s;
    noSpeckles.speckleWindowSize = 0;
    const Pair& pair = *Pairs().back();
    const cv::Mat expected = OpenCvDisparity(pair, s, -1);
    cv::Mat before, beforeConfidence, disp, confidence;
    OurDisparity(pair, noSpeckles, 1, engine_, before, beforeConfidence);
    OurDisparity(pair, s, 1, engine_, disp, confidence);
    ASSERT_EQ(CountDifferent(disp, expected), 0);
    const cv::Mat removed = (before != disp);
    ASSERT_GT(cv::countNonZero(removed), 0);
    EXPECT_EQ(cv::countNonZero((confidence != 0) & removed), 0);
    cv::Mat keptConfidence = beforeConfidence.clone();
    keptConfidence.setTo(0, removed);
    EXPECT_EQ(CountDifferent(confidence, keptConfidence), 0);
}

TEST(StereoSpeckles, BothDisparityTypesAgreeWithOpenCv) {
    cv::RNG rng(11);
    for (int type : {CV_16SC1, CV_8UC1}) {
        cv::Mat disp(97, 131, type);
        rng.fill(disp, cv::RNG::UNIFORM, 0, 6);
        cv::Mat scaled;
        disp.convertTo(scaled, type, type == CV_16SC1 ? 16 : 40);
        for (int newValue : {0, type == CV_16SC1 ? -16 : 255}) {
            for (int maxSize : {1, 5, 30}) {
                const int maxDiff = type == CV_16SC1 ? 16 : 40;
                cv::Mat expected = scaled.clone();
                cv::filterSpeckles(expected, newValue, maxSize, maxDiff);
                cv::Mat ours = scaled.clone();
                cv::Mat confidence(ours.size(), CV_32SC1, cv::Scalar(7));
                cv::Mat buffer;
                ospcv::FilterSpecklesWithConfidence(ours, confidence, newValue, maxSize, maxDiff, buffer);
                ASSERT_EQ(CountDifferent(ours, expected), 0) << type << " " << newValue << " " << maxSize;
                const cv::Mat cleared = (scaled != ours);
                EXPECT_GT(cv::countNonZero(cleared), 0);
                EXPECT_EQ(cv::countNonZero(confidence == 0), cv::countNonZero(cleared));
                EXPECT_EQ(cv::countNonZero(confidence(cv::Rect(0, 0, 131, 97)) == 7), 97 * 131 - cv::countNonZero(cleared));
            }
        }
    }
}

// The consistency grade against OpenCV's validateDisparity on random rows
// whose disparities and costs OpenCV's matcher could have produced: what it
// keeps is graded 16384, what it invalidates is graded from 1 up.
TEST(StereoConsistency, GradesAgreeWithValidateDisparity) {
    cv::RNG rng(3);
    const int width = 200, rows = 40;
    for (int minDisparity : {0, 5}) {
        for (int maxDiff : {0, 1, 2}) {
            const int n = 32, invalid = (minDisparity - 1) * 16;
            cv::Mat disp(rows, width, CV_16SC1), cost(rows, width, CV_16SC1);
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    const bool hole = rng.uniform(0, 8) == 0;
                    disp.at<int16_t>(y, x) = static_cast<int16_t>(
                        hole ? invalid : rng.uniform(minDisparity * 16, (minDisparity + n - 1) * 16 + 1));
                    cost.at<int16_t>(y, x) = static_cast<int16_t>(rng.uniform(0, 300));
                }
            }
            cv::Mat validated = disp.clone();
            cv::validateDisparity(validated, cost, minDisparity, n, maxDiff);
            cv::Mat confidence(rows, width, CV_32SC1, cv::Scalar(-5));
            std::vector<int32_t> scratch(2 * width);
            for (int y = 0; y < rows; ++y) {
                ospcv::ConsistencyConfidence(disp.ptr<int16_t>(y), cost.ptr<int16_t>(y), confidence.ptr<int32_t>(y),
                                             width, minDisparity, n, maxDiff, scratch.data(), scratch.data() + width);
            }
            const int x0 = minDisparity + n;
            int graded = 0;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    const int c = confidence.at<int32_t>(y, x);
                    if (x < x0) {
                        ASSERT_EQ(c, -5);  // not written
                    } else if (disp.at<int16_t>(y, x) == invalid) {
                        ASSERT_EQ(c, 1);
                    } else if (validated.at<int16_t>(y, x) != invalid) {
                        ASSERT_EQ(c, 16384) << x << "," << y;
                    } else {
                        ASSERT_GE(c, 1);
                        graded += c < 16384;
                    }
                }
            }
            EXPECT_GT(graded, 0);
        }
    }
}

TEST(StereoConsistency, GradesFollowTheDeviation) {
    // Pixel 600 has disparity 328 (20.5 px): it looks at right columns 580
    // (rounded down) and 579 (rounded up). Other pixels claim those columns
    // with the given disparities (-1: unclaimed) at a lower cost than its own.
    struct Case {
        int d580, d579;
        int32_t expected;
    };
    const Case cases[] = {
        {280, 392, 2217},   // deviations 48 and 64, D = 1: o = 56 - 16 = 40, k = 2
        {344, 312, 16384},  // within 16 x D on both sides
        {376, -1, 16384},   // one side has no valid right-view entry
        {488, 488, 2},      // 160 and 160: o = 144, k = 9
        {856, 968, 1},      // beyond 31 px: k = 31
    };
    const int width = 1200;
    for (const auto& c : cases) {
        std::vector<int16_t> disp(width, -16), cost(width, 100);
        std::vector<int32_t> confidence(width, -5), scratch(2 * width);
        disp[600] = 328;
        cost[600] = 500;
        for (auto [column, d] : {std::pair{580, c.d580}, std::pair{579, c.d579}}) {
            if (d >= 0) disp[static_cast<size_t>(column + ((d + 8) >> 4))] = static_cast<int16_t>(d);
        }
        ospcv::ConsistencyConfidence(disp.data(), cost.data(), confidence.data(), width, 0, 32, 1, scratch.data(),
                                     scratch.data() + width);
        EXPECT_EQ(confidence[600], c.expected) << c.d580 << " " << c.d579;
        EXPECT_EQ(confidence[590], 1);   // an invalid disparity
        EXPECT_EQ(confidence[31], -5);   // left of minimum disparity + n: not written
        EXPECT_EQ(confidence[32], 1);
    }
}

TEST_F(StereoBMTest, OutputsAreWrittenInFullWhenNothingCanBeMatched) {
    struct Case {
        int width, numDisparities;
    };
    // Narrower than the disparity range; wide enough for it but not for a
    // whole block beside it (OpenCV leaves that disparity image unwritten).
    for (const Case c : {Case{40, 64}, Case{80, 64}}) {
        const cv::Mat left = SyntheticPair().left(cv::Rect(100, 100, c.width, 60));
        const cv::Mat right = SyntheticPair().right(cv::Rect(100, 100, c.width, 60));
        auto bm = ospcv::StereoBM::create(engine_, c.numDisparities, 21);
        bm->setDisp12MaxDiff(1);
        cv::Mat disp(60, c.width, CV_16SC1, cv::Scalar(1234)), confidence(60, c.width, CV_32SC1, cv::Scalar(99));
        bm->compute(left, right, disp, confidence);
        EXPECT_EQ(cv::countNonZero(disp != -16), 0) << c.width;
        EXPECT_EQ(cv::countNonZero(confidence), 0) << c.width;
    }
}

TEST_F(StereoBMTest, FloatOutputIsTheFixedPointDisparityOverSixteen) {
    const Settings& s = kSettings[1];
    cv::Mat disp16, confidence;
    OurDisparity(SyntheticPair(), s, -1, engine_, disp16, confidence);
    auto bm = ospcv::StereoBM::create(engine_, s.numDisparities, s.blockSize);
    Apply(*bm, s);
    cv::Mat_<float> dispF;  // a fixed output type asks for float disparities
    bm->compute(SyntheticPair().left, SyntheticPair().right, dispF, confidence);
    ASSERT_EQ(dispF.type(), CV_32FC1);
    cv::Mat expected;
    disp16.convertTo(expected, CV_32F, 1.0 / 16);
    EXPECT_EQ(CountDifferent(dispF, expected), 0);
}

TEST_F(StereoBMTest, RefusesWhatOpenCvRefuses) {
    const Pair& p = SyntheticPair();
    struct Bad {
        const char* what;
        void (*set)(ospcv::StereoBM&);
    };
    const Bad cases[] = {
        {"disparities not a multiple of 16", [](ospcv::StereoBM& m) { m.setNumDisparities(40); }},
        {"even block", [](ospcv::StereoBM& m) { m.setBlockSize(16); }},
        {"block too small", [](ospcv::StereoBM& m) { m.setBlockSize(3); }},
        {"cap out of range", [](ospcv::StereoBM& m) { m.setPreFilterCap(64); }},
        {"pre-filter type", [](ospcv::StereoBM& m) { m.setPreFilterType(2); }},
        {"negative texture threshold", [](ospcv::StereoBM& m) { m.setTextureThreshold(-1); }},
    };
    for (const auto& c : cases) {
        auto bm = ospcv::StereoBM::create(engine_, 32, 15);
        c.set(*bm);
        cv::Mat disp, confidence;
        EXPECT_THROW(bm->compute(p.left, p.right, disp, confidence), cv::Exception) << c.what;
    }
    auto bm = ospcv::StereoBM::create(engine_, 32, 15);
    cv::Mat disp, confidence;
    EXPECT_THROW(bm->compute(p.left, p.right.colRange(0, 100), disp, confidence), cv::Exception);
}

}  // namespace
