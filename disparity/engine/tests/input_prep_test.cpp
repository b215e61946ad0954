#include "input_prep.h"

#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgproc.hpp>

#include "kitbase_test.h"
#include "scaling.h"

namespace {

// A camera image in tight buffers: the luma plane and height/2 rows of
// chroma pairs, nothing more, so that any read past them is caught.
struct CameraImage {
    std::vector<uint8_t> luma, chroma;
    OSIM_OFFSCREEN desc{};
    cv::Mat Luma() const { return cv::Mat(desc.height, desc.width, CV_8UC1, desc.plane[0], desc.pitch[0]); }
    cv::Mat Chroma() const {
        return cv::Mat(desc.height / 2, desc.width / 2, CV_8UC2, desc.plane[1], desc.pitch[1]);
    }
};

CameraImage MakeImage(int width, int height, uint32_t seed, PixelFormat format = OSIM_FMT_NV21,
                      bool neutralChroma = false, double gain = 1.0) {
    CameraImage image;
    const int chromaPitch = width & ~1;
    image.luma.resize(static_cast<size_t>(width) * height);
    image.chroma.resize(static_cast<size_t>(chromaPitch) * (height / 2));
    cv::RNG rng(seed);
    cv::Mat luma(height, width, CV_8UC1, image.luma.data());
    // Smooth texture, so that scaled planes keep something to compare.
    cv::Mat noise(height / 8 + 1, width / 8 + 1, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 20, 236);
    cv::resize(noise, luma, luma.size(), 0, 0, cv::INTER_LINEAR);
    luma.convertTo(luma, CV_8UC1, gain);
    if (neutralChroma) {
        std::fill(image.chroma.begin(), image.chroma.end(), 128);
    } else {
        cv::Mat chroma(1, static_cast<int>(image.chroma.size()), CV_8UC1, image.chroma.data());
        rng.fill(chroma, cv::RNG::UNIFORM, 64, 192);
    }
    image.desc.format = format;
    image.desc.width = width;
    image.desc.height = height;
    image.desc.plane[0] = image.luma.data();
    image.desc.plane[1] = image.chroma.data();
    image.desc.pitch[0] = width;
    image.desc.pitch[1] = chromaPitch;
    return image;
}

int Differ(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return -1;
    return cv::countNonZero(a.reshape(1) != b.reshape(1));
}

class InputPrepTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = mcvParallelInit(nullptr, 4);
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override { mcvParallelUninit(engine_); }
    int32_t Prepare(const CameraImage& left, const CameraImage& right, bool guide = true) {
        int32_t full = 0;
        return PrepareInputs(engine_, &left.desc, &right.desc, guide ? &guide_ : nullptr, &leftLuma_, &leftChroma_,
                             &rightLuma_, &full);
    }
    TaskEngine* engine_ = nullptr;
    cv::Mat guide_, leftLuma_, leftChroma_, rightLuma_;
};

// How a plane reaches the work size.
enum class How { Copy, Area, Quarter, Bilinear };

cv::Mat Expected(TaskEngine* engine, const cv::Mat& plane, cv::Size size, How how) {
    cv::Mat out(size, plane.type());
    switch (how) {
        case How::Copy: return plane.clone();
        case How::Area: cv::resize(plane, out, size, 0, 0, cv::INTER_AREA); break;
        case How::Quarter: Downscale4xPlane(engine, 8, plane, out); break;
        case How::Bilinear: {
            ResizeTables tables{};
            EXPECT_EQ(BuildResizeTables(nullptr, plane.cols, plane.rows, 1, size.width, size.height, 8, &tables), 0);
            ResizeBilinearU8(engine, 8, plane, out, &tables);
            MMemFree(nullptr, tables.block);
            break;
        }
    }
    return out;
}

TEST_F(InputPrepTest, WorkSizeAndHowEachPlaneGetsThere) {
    struct Case {
        int lw, lh, rw, rh;
        int ww, wh;  // work size
        How left, right;
    };
    const Case cases[] = {
        {4032, 3024, 4032, 3024, 1008, 756, How::Quarter, How::Quarter},
        {1920, 1080, 1920, 1080, 960, 540, How::Area, How::Area},
        {1080, 1080, 1080, 1080, 1080, 1080, How::Copy, How::Copy},
        {1001, 700, 1001, 700, 1000, 700, How::Area, How::Area},
        {1000, 701, 1000, 701, 1000, 701, How::Copy, How::Copy},  // only the widths are compared
        {4000, 3000, 1500, 1100, 1000, 750, How::Quarter, How::Bilinear},
        {1500, 1100, 4000, 3000, 1000, 750, How::Bilinear, How::Quarter},
        {2000, 1500, 1000, 750, 1000, 750, How::Area, How::Copy},
        {1000, 750, 1000, 600, 1000, 750, How::Copy, How::Area},
        // Sizes that differ, the longer side at the work limit and one pixel
        // either side: up to 1080 nothing is reduced, the larger image is
        // brought to the smaller one's size.
        {1079, 809, 800, 600, 800, 600, How::Area, How::Copy},
        {1080, 810, 800, 600, 800, 600, How::Area, How::Copy},
        {1081, 811, 800, 600, 540, 404, How::Area, How::Bilinear},
    };
    for (const auto& c : cases) {
        const CameraImage left = MakeImage(c.lw, c.lh, 1), right = MakeImage(c.rw, c.rh, 2);
        ASSERT_EQ(Prepare(left, right, false), 0) << c.lw << "x" << c.lh;
        const cv::Size work(c.ww, c.wh);
        EXPECT_EQ(leftLuma_.size(), work) << c.lw << "x" << c.lh;
        EXPECT_EQ(Differ(leftLuma_, Expected(nullptr, left.Luma(), work, c.left)), 0) << c.lw << "x" << c.lh;
        // The right plane is brightness-matched afterwards; the pair has the
        // same statistics, so it stays as scaled.
        EXPECT_EQ(Differ(rightLuma_, Expected(nullptr, right.Luma(), work, c.right)), 0) << c.lw << "x" << c.lh;
        EXPECT_EQ(leftChroma_.size(), cv::Size(c.ww / 2, c.wh / 2));
        EXPECT_EQ(leftLuma_.data == left.desc.plane[0], false);  // an owned copy, never a view
    }
}

TEST_F(InputPrepTest, ChromaIsReducedByTheMatchingKernel) {
    struct Case {
        int w, h;
        cv::Size chroma;
        int factor;  // 4, 2, or 1 for the linear resize
    };
    const Case cases[] = {
        {4032, 3024, {504, 378}, 4},
        {1920, 1080, {480, 270}, 2},
        {1080, 1080, {540, 540}, 1},
        {1000, 701, {500, 350}, 1},
    };
    for (const auto& c : cases) {
        const CameraImage left = MakeImage(c.w, c.h, 3), right = MakeImage(c.w, c.h, 4);
        ASSERT_EQ(Prepare(left, right), 0);
        cv::Mat expected(c.chroma, CV_8UC2);
        if (c.factor == 4) Downscale4xUV(nullptr, 4, left.Chroma(), expected);
        if (c.factor == 2) Downscale2xUV(nullptr, 4, left.Chroma(), expected);
        if (c.factor == 1) cv::resize(left.Chroma(), expected, c.chroma, 0, 0, cv::INTER_LINEAR);
        EXPECT_EQ(Differ(leftChroma_, expected), 0) << c.w << "x" << c.h;
    }
}

// Odd work sizes: the converter leaves the last odd row and column without
// chroma of their own; they are filled from the block beside them. With
// neutral chroma every guide pixel is its luma in all three channels.
TEST_F(InputPrepTest, OddWorkSizesGiveACompleteGuideWithoutReadingPastTheChroma) {
    const CameraImage left = MakeImage(1001, 701, 5, OSIM_FMT_NV21, true);
    const CameraImage right = MakeImage(2002, 1402, 6, OSIM_FMT_NV21, true);
    ASSERT_EQ(Prepare(left, right), 0);
    ASSERT_EQ(leftLuma_.size(), cv::Size(1001, 701));
    ASSERT_EQ(guide_.size(), cv::Size(1001, 701));
    cv::Mat grey;
    cv::merge(std::vector<cv::Mat>{leftLuma_, leftLuma_, leftLuma_}, grey);
    EXPECT_EQ(Differ(guide_.row(700), grey.row(700)), 0);
    EXPECT_EQ(Differ(guide_.col(1000), grey.col(1000)), 0);
    EXPECT_EQ(Differ(guide_, grey), 0);

    // With coloured chroma the last row and column take the chroma of their
    // neighbours: the same colour offset as the pixel beside them.
    const CameraImage colourful = MakeImage(1001, 701, 7);
    ASSERT_EQ(Prepare(colourful, right), 0);
    for (int y : {0, 350, 699}) {
        // Same luma would give the same colour; compare the colour offset (B - G, R - G).
        const cv::Vec3b a = guide_.at<cv::Vec3b>(y, 999), b = guide_.at<cv::Vec3b>(y, 1000);
        const int ya = leftLuma_.at<uint8_t>(y, 999), yb = leftLuma_.at<uint8_t>(y, 1000);
        if (ya > 40 && ya < 215 && yb > 40 && yb < 215) {  // away from clipping
            EXPECT_NEAR(a[0] - ya, b[0] - yb, 1) << y;
            EXPECT_NEAR(a[2] - ya, b[2] - yb, 1) << y;
        }
    }
}

TEST_F(InputPrepTest, Nv12PairEndsAfterThePlanesWithUnsupported) {
    const CameraImage left = MakeImage(1920, 1080, 8, OSIM_FMT_NV12);
    const CameraImage right = MakeImage(1920, 1080, 9, OSIM_FMT_NV12, false, 0.5);
    EXPECT_EQ(Prepare(left, right), 3);
    EXPECT_EQ(leftLuma_.size(), cv::Size(960, 540));
    EXPECT_EQ(leftChroma_.size(), cv::Size(480, 270));
    EXPECT_EQ(guide_.size(), cv::Size(960, 540));
    // The brightness was not matched: the right plane is the plain reduction.
    EXPECT_EQ(Differ(rightLuma_, Expected(nullptr, right.Luma(), {960, 540}, How::Area)), 0);
    // Without a guide image an NV12 pair is prepared in full.
    EXPECT_EQ(Prepare(left, right, false), 0);
}

TEST_F(InputPrepTest, SecondImageIsBroughtToTheReferenceBrightness) {
    const CameraImage left = MakeImage(960, 540, 10);
    const CameraImage right = MakeImage(960, 540, 10, OSIM_FMT_NV21, false, 0.6);
    ASSERT_EQ(Prepare(left, right), 0);
    const double l = cv::mean(leftLuma_)[0], r = cv::mean(rightLuma_)[0], before = cv::mean(right.Luma())[0];
    EXPECT_LT(std::abs(l - r), 0.1 * l);
    EXPECT_GT(std::abs(l - before), 0.3 * l);
}

TEST_F(InputPrepTest, RefusesAMissingEngineOrPlanesThatCannotHoldTheImage) {
    const CameraImage left = MakeImage(64, 48, 11), right = MakeImage(64, 48, 12);
    int32_t full = 0;
    EXPECT_EQ(PrepareInputs(nullptr, &left.desc, &right.desc, &guide_, &leftLuma_, &leftChroma_, &rightLuma_, &full),
              2);
    struct Bad {
        const char* what;
        void (*spoil)(OSIM_OFFSCREEN&);
    };
    const Bad cases[] = {
        {"null luma", [](OSIM_OFFSCREEN& d) { d.plane[0] = nullptr; }},
        {"null chroma", [](OSIM_OFFSCREEN& d) { d.plane[1] = nullptr; }},
        {"short luma pitch", [](OSIM_OFFSCREEN& d) { d.pitch[0] = d.width - 1; }},
        {"short chroma pitch", [](OSIM_OFFSCREEN& d) { d.pitch[1] = d.width - 2; }},
        {"one row", [](OSIM_OFFSCREEN& d) { d.height = 1; }},
    };
    for (const auto& c : cases) {
        CameraImage spoilt = MakeImage(64, 48, 13);
        c.spoil(spoilt.desc);
        EXPECT_EQ(Prepare(spoilt, right), 2) << c.what;
        EXPECT_EQ(Prepare(left, spoilt), 2) << c.what;
    }
}

TEST_F(InputPrepTest, ResizeTablesThatCannotBeHadGiveNoMemory) {
    const CameraImage left = MakeImage(4000, 3000, 14), right = MakeImage(1500, 1100, 15);
    const int64_t live = KitbaseLiveBlocks();
    KitbaseFailAllocation(1);
    EXPECT_EQ(Prepare(left, right), 4);
    KitbaseFailAllocation(0);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

TEST_F(InputPrepTest, RotationTurnsEveryWorkImageClockwise) {
    const CameraImage left = MakeImage(1920, 1080, 16), right = MakeImage(1920, 1080, 17);
    EXPECT_EQ(RotateInputs(engine_, &leftLuma_, &leftChroma_, &rightLuma_, &guide_, 45), 3);
    for (int angle : {0, 90, 180, 270}) {
        ASSERT_EQ(Prepare(left, right), 0);
        const cv::Mat l = leftLuma_.clone(), c = leftChroma_.clone(), r = rightLuma_.clone(), g = guide_.clone();
        ASSERT_EQ(RotateInputs(engine_, &leftLuma_, &leftChroma_, &rightLuma_, &guide_, 45), 3);
        EXPECT_EQ(Differ(leftLuma_, l), 0);  // refused without change
        ASSERT_EQ(RotateInputs(engine_, &leftLuma_, &leftChroma_, &rightLuma_, &guide_, angle), 0);
        auto turned = [angle](const cv::Mat& m) {
            if (angle == 0) return m.clone();
            cv::Mat out;
            cv::rotate(m, out, angle == 90 ? cv::ROTATE_90_CLOCKWISE
                               : angle == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
            return out;
        };
        EXPECT_EQ(Differ(leftLuma_, turned(l)), 0) << angle;
        EXPECT_EQ(Differ(rightLuma_, turned(r)), 0) << angle;
        EXPECT_EQ(Differ(leftChroma_, turned(c)), 0) << angle;
        EXPECT_EQ(Differ(guide_, turned(g)), 0) << angle;
        if (angle == 270) {
            EXPECT_EQ(leftLuma_.size(), cv::Size(540, 960));
            EXPECT_EQ(guide_.size(), cv::Size(540, 960));
            EXPECT_EQ(leftChroma_.size(), cv::Size(270, 480));
        }
    }
}

// The turn in bands gives OpenCV's turn of each whole plane at sizes whose
// rows and columns do not split evenly into the bands, or number fewer than
// the bands, for the 1-, 2- and 3-byte planes, on the engine and on the
// calling thread.
TEST_F(InputPrepTest, TurnedPlanesAreTheWholePlanesTurned) {
    struct Case {
        cv::Size luma, chroma, guide;
    };
    for (const Case& c : {Case{{641, 555}, {161, 139}, {203, 97}}, Case{{37, 3}, {3, 2}, {5, 2}},
                          Case{{1, 9}, {2, 1}, {1, 1}}}) {
        auto random = [](cv::Size size, int type) {
            cv::Mat m(size, type);
            cv::randu(m, 0, 256);
            return m;
        };
        const cv::Mat l = random(c.luma, CV_8UC1), r = random(c.luma, CV_8UC1), ch = random(c.chroma, CV_8UC2),
                      g = random(c.guide, CV_8UC3);
        for (int angle : {90, 180, 270}) {
            for (TaskEngine* engine : {engine_, static_cast<TaskEngine*>(nullptr)}) {
                SCOPED_TRACE(testing::Message() << c.luma << " angle " << angle << (engine ? " engine" : " alone"));
                cv::Mat left = l, right = r, chroma = ch, guide = g;
                ASSERT_EQ(RotateInputs(engine, &left, &chroma, &right, &guide, angle), 0);
                auto turned = [angle](const cv::Mat& m) {
                    cv::Mat out;
                    cv::rotate(m, out, angle == 90 ? cv::ROTATE_90_CLOCKWISE
                                       : angle == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
                    return out;
                };
                EXPECT_EQ(Differ(left, turned(l)), 0);
                EXPECT_EQ(Differ(right, turned(r)), 0);
                EXPECT_EQ(Differ(chroma, turned(ch)), 0);
                EXPECT_EQ(Differ(guide, turned(g)), 0);
            }
        }
    }
}

}  // namespace
