#include "stereo_bm.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "stereo_bm_compare.h"
#include "stereo_confidence.h"

namespace {

using namespace stereo_bm_test;

// OpenCV runs on the calling thread here: its own pool is not what these
// tests check (the engine is), and its workers are not instrumented for
// ThreadSanitizer.
class SerialOpenCv : public testing::Environment {
public:
    void SetUp() override { cv::setNumThreads(0); }
};
testing::Environment* const kSerialOpenCv = testing::AddGlobalTestEnvironment(new SerialOpenCv);

class StereoBMTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = mcvParallelInit(nullptr, 4);
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override { mcvParallelUninit(engine_); }
    TaskEngine* engine_ = nullptr;
};

TEST_F(StereoBMTest, DisparitiesMatchOpenCvWithoutTheCheck) { ExpectDisparitiesOfOpenCv(SyntheticPair(), engine_); }

// The x-Sobel pre-filter runs in bands of row pairs: odd heights, whose last
// row OpenCV leaves at the offset, and heights of fewer pairs than bands. One
// matcher runs every setting in turn, so that a row the pre-filter missed
// would keep another setting's offset.
TEST_F(StereoBMTest, DisparitiesMatchOpenCvAtOddAndSmallHeights) {
    for (int rows : {237, 61, 23}) {
        const Pair crop{SyntheticPair().left.rowRange(0, rows), SyntheticPair().right.rowRange(0, rows)};
        auto bm = ospcv::StereoBM::create(engine_, 16, 9);
        for (const Settings& s : kSettings) {
            Apply(*bm, s);
            cv::Mat disp, confidence;
            bm->compute(crop.left, crop.right, disp, confidence);
            EXPECT_EQ(DifferFromOpenCv(disp, OpenCvDisparity(crop, s, -1), s), 0) << s.name << ", " << rows << " rows";
        }
    }
}

// Where a window's texture sum equals the threshold the pixel is matched
// (OpenCV drops only sums below it). With the x-Sobel pre-filter the pair has
// such windows that pass the uniqueness test, which one more on the threshold
// would drop. (The normalised pre-filter answers a flat grey with a small
// offset of its own, so its sums stay far above any threshold here.)
TEST_F(StereoBMTest, LowTextureDisparitiesMatchOpenCvAtTheThreshold) {
    const Pair& pair = LowTexturePair();
    ExpectDisparitiesOfOpenCv(pair, engine_);
    for (const auto& s : kSettings) {
        if (s.preFilterType != cv::StereoBM::PREFILTER_XSOBEL) continue;
        Settings above = s;
        ++above.textureThreshold;
        EXPECT_GT(CountDifferent(OpenCvDisparity(pair, s, -1), OpenCvDisparity(pair, above, -1)), 0) << s.name;
    }
}

TEST_F(StereoBMTest, ConfidenceGradesWhatOpenCvsCheckInvalidates) {
#if !defined(__x86_64__) && !defined(__i386__)
    // OpenCV 4.6's ARM build keeps and drops other pixels in its check, with
    // the same disparities, as its x86 build does on its 32-bit-sum path; the
    // grades are compared with validateDisparity itself on every target
    // (StereoConsistency.GradesAgreeWithValidateDisparity).
    GTEST_SKIP() << "OpenCV's own check differs on this target";
#endif
    ExpectGradesOfOpenCvsCheck(SyntheticPair(), engine_);
}

// The speckle filter clears what OpenCV's removes, and the confidence with it.
TEST_F(StereoBMTest, SpeckleFilterAgreesWithOpenCvAndClearsConfidence) {
    const Settings& s = kSettings[0];
    Settings noSpeckles = s;
    noSpeckles.speckleWindowSize = 0;
    const Pair& pair = SyntheticPair();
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
                ospcv::FilterSpecklesWithConfidence(nullptr, ours, confidence, newValue, maxSize, maxDiff, buffer);
                ASSERT_EQ(CountDifferent(ours, expected), 0) << type << " " << newValue << " " << maxSize;
                const cv::Mat cleared = (scaled != ours);
                EXPECT_GT(cv::countNonZero(cleared), 0);
                EXPECT_EQ(cv::countNonZero(confidence == 0), cv::countNonZero(cleared));
                EXPECT_EQ(cv::countNonZero(confidence(cv::Rect(0, 0, 131, 97)) == 7), 97 * 131 - cv::countNonZero(cleared));
            }
        }
    }
}

// The region growing the filter replaced, kept as its reference: depth first
// from each unlabelled valid pixel in raster order.
template <typename T>
void GrowSpecklesReference(cv::Mat& image, cv::Mat& confidence, int newValue, int maxSize, int maxDiff) {
    const int width = image.cols, height = image.rows;
    cv::Mat labels(image.size(), CV_32SC1, cv::Scalar(0));
    std::vector<uint8_t> isSpeckle(1, 0);
    std::vector<cv::Point> stack;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (image.at<T>(y, x) == newValue) continue;
            int& label = labels.at<int>(y, x);
            if (label == 0) {
                label = static_cast<int>(isSpeckle.size());
                int count = 0;
                stack.assign(1, cv::Point(x, y));
                while (!stack.empty()) {
                    const cv::Point p = stack.back();
                    stack.pop_back();
                    ++count;
                    const int dp = image.at<T>(p);
                    for (const cv::Point q : {p + cv::Point(0, 1), p - cv::Point(0, 1), p + cv::Point(1, 0),
                                              p - cv::Point(1, 0)}) {
                        if (q.x < 0 || q.y < 0 || q.x >= width || q.y >= height || labels.at<int>(q) != 0) continue;
                        const int dq = image.at<T>(q);
                        if (dq == newValue || std::abs(dp - dq) > maxDiff) continue;
                        labels.at<int>(q) = label;
                        stack.push_back(q);
                    }
                }
                isSpeckle.push_back(count <= maxSize ? 1 : 0);
            }
            if (isSpeckle[static_cast<size_t>(label)] != 0) {
                image.at<T>(y, x) = static_cast<T>(newValue);
                confidence.at<int32_t>(y, x) = 0;
            }
        }
    }
}

// Bands labelled apart and joined at their seams find the regions the region
// growing finds: random maps of a few levels one step apart (regions wind
// across many seams), with invalid pixels, of sizes down to a single row or
// column, on no engine, one, and two together.
TEST(StereoSpeckles, BandedLabellingAgreesWithRegionGrowing) {
    TaskEngine* four = mcvParallelInit(nullptr, 4);
    TaskEngine* two = mcvParallelInit(nullptr, 2);
    ASSERT_NE(four, nullptr);
    ASSERT_NE(two, nullptr);
    TaskEngine* const both[2] = {four, two};
    const BandEngines engineSets[] = {BandEngines(), BandEngines(four), BandEngines(both, 2)};
    const cv::Size sizes[] = {{1, 1}, {57, 1}, {1, 57}, {13, 7}, {40, 23}, {131, 97}};
    cv::RNG rng(29);
    cv::Mat buffer;
    for (int type : {CV_16SC1, CV_8UC1}) {
        const int step = type == CV_16SC1 ? 16 : 40;
        const int newValue = type == CV_16SC1 ? -16 : 0;
        for (const cv::Size size : sizes) {
            for (int trial = 0; trial < 6; ++trial) {
                // Levels 1 to `levels` steps up; a few invalid pixels.
                const int levels = 2 + trial % 4;
                cv::Mat raw(size, CV_32SC1);
                rng.fill(raw, cv::RNG::UNIFORM, 1, levels + 1);
                cv::Mat map;
                raw.convertTo(map, type, step);
                for (int y = 0; y < map.rows; ++y) {
                    for (int x = 0; x < map.cols; ++x) {
                        if (rng.uniform(0, 10) == 0) {
                            if (type == CV_16SC1) {
                                map.at<int16_t>(y, x) = static_cast<int16_t>(newValue);
                            } else {
                                map.at<uint8_t>(y, x) = static_cast<uint8_t>(newValue);
                            }
                        }
                    }
                }
                for (int maxSize : {1, 4, 30, 500}) {
                    cv::Mat expected = map.clone();
                    cv::Mat expectedConfidence(map.size(), CV_32SC1, cv::Scalar(7));
                    if (type == CV_16SC1) {
                        GrowSpecklesReference<int16_t>(expected, expectedConfidence, newValue, maxSize, step);
                    } else {
                        GrowSpecklesReference<uint8_t>(expected, expectedConfidence, newValue, maxSize, step);
                    }
                    for (const BandEngines& engines : engineSets) {
                        cv::Mat ours = map.clone();
                        cv::Mat confidence(map.size(), CV_32SC1, cv::Scalar(7));
                        ospcv::FilterSpecklesWithConfidence(engines, ours, confidence, newValue, maxSize, step, buffer);
                        ASSERT_EQ(CountDifferent(ours, expected), 0)
                            << size << " trial " << trial << " max " << maxSize << " engines " << engines.Count();
                        ASSERT_EQ(CountDifferent(confidence, expectedConfidence), 0)
                            << size << " trial " << trial << " max " << maxSize << " engines " << engines.Count();
                    }
                }
            }
        }
    }
    mcvParallelUninit(two);
    mcvParallelUninit(four);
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

// A matcher of settings `s` on `engine` with the left-right check on, cut
// into `stripes` stripes.
cv::Ptr<ospcv::StereoBM> CheckedMatcher(TaskEngine* engine, const Settings& s, int stripes) {
    auto bm = ospcv::StereoBM::create(engine, s.numDisparities, s.blockSize);
    Apply(*bm, s);
    bm->setDisp12MaxDiff(1);
    bm->setStripeCount(stripes);
    return bm;
}

// The stripes read the rows around them that their sums need: any count,
// one matcher used again at another count, gives the disparities and grades of
// one stripe.
TEST_F(StereoBMTest, AnyStripeCountGivesTheSameResult) {
    for (const Settings& s : kSettings) {
        auto bm = CheckedMatcher(engine_, s, 1);
        cv::Mat disp1, confidence1;
        bm->compute(SyntheticPair().left, SyntheticPair().right, disp1, confidence1);
        for (int stripes : {2, 3, 8, 16, 100000}) {
            bm->setStripeCount(stripes);
            cv::Mat disp, confidence;
            bm->compute(SyntheticPair().left, SyntheticPair().right, disp, confidence);
            EXPECT_EQ(CountDifferent(disp, disp1), 0) << s.name << ", " << stripes << " stripes";
            EXPECT_EQ(CountDifferent(confidence, confidence1), 0) << s.name << ", " << stripes << " stripes";
        }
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
