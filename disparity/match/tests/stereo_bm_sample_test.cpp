// The block matcher against OpenCV's on a real rectified photograph pair.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/imgcodecs.hpp>

#include "stereo_bm_compare.h"

namespace {

using namespace stereo_bm_test;

// The aloe pair of Debian's opencv-doc samples at half size (641 x 555).
const Pair& AloePair() {
    static const Pair pair = [] {
        const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
        Pair p;
        for (auto [name, out] : {std::pair{"aloeL.jpg", &p.left}, std::pair{"aloeR.jpg", &p.right}}) {
            const cv::Mat full = cv::imread(dir + name, cv::IMREAD_GRAYSCALE);
            if (!full.empty()) cv::resize(full, *out, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        }
        return p;
    }();
    return pair;
}

class StereoBMSampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(AloePair().left.empty()) << "the aloe pair of the opencv-doc package is missing";
        engine_ = mcvParallelInit(nullptr, 4);
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override { mcvParallelUninit(engine_); }
    TaskEngine* engine_ = nullptr;
};

TEST_F(StereoBMSampleTest, DisparitiesMatchOpenCvWithoutTheCheck) { ExpectDisparitiesOfOpenCv(AloePair(), engine_); }

// The sample photographs are read only where the image codecs exist, that is
// on x86, where OpenCV's check takes its 16-bit path.
TEST_F(StereoBMSampleTest, ConfidenceGradesWhatOpenCvsCheckInvalidates) {
    ExpectGradesOfOpenCvsCheck(AloePair(), engine_);
}

}  // namespace
