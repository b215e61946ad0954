#include "input_prep.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The same image with its planes laid out at other pitches, again in tight
// buffers (the last row ends the buffer; a plane without rows still gets one
// byte, so that only the size can refuse it).
CameraImage Repitched(const CameraImage& image, int lumaPitch, int chromaPitch) {
    CameraImage out = image;
    auto lay = [](const uint8_t* src, int srcPitch, int rows, int rowBytes, int pitch, std::vector<uint8_t>& dst) {
        dst.assign(std::max<size_t>(1, rows > 0 ? static_cast<size_t>(pitch) * (rows - 1) + rowBytes : 0), 0);
        if (rowBytes == 0) return;
        for (int y = 0; y < rows; ++y) std::copy(src + y * srcPitch, src + y * srcPitch + rowBytes, &dst[y * pitch]);
    };
    const OSIM_OFFSCREEN& d = image.desc;
    lay(d.plane[0], d.pitch[0], d.height, d.width, lumaPitch, out.luma);
    lay(d.plane[1], d.pitch[1], d.height / 2, d.width & ~1, chromaPitch, out.chroma);
    out.desc.plane[0] = out.luma.data();
    out.desc.plane[1] = out.chroma.data();
    out.desc.pitch[0] = lumaPitch;
    out.desc.pitch[1] = chromaPitch;
    return out;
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
        // An equal pair's divisor at the longer sides where it steps.
        {1081, 400, 1081, 400, 540, 200, How::Area, How::Area},
        {2161, 400, 2161, 400, 1080, 200, How::Area, How::Area},
        {2162, 400, 2162, 400, 720, 132, How::Area, How::Area},
        // Exactly four times the work size in one direction only: no block mean.
        {4000, 3003, 4000, 3003, 1000, 750, How::Area, How::Area},
        // The reduced longer side against the smaller image's (1000 here):
        // only below it is the larger image reduced.
        {2000, 1500, 999, 750, 999, 750, How::Area, How::Copy},
        {2000, 1500, 1001, 750, 1000, 750, How::Area, How::Bilinear},
        // Longer sides equal (2000) and one apart: the left image on a tie,
        // whether it is reduced or, below, copied.
        {2000, 1500, 2000, 1400, 1000, 750, How::Area, How::Bilinear},
        {1999, 1500, 2000, 1400, 1000, 700, How::Bilinear, How::Area},
        {2001, 1500, 2000, 1400, 1000, 750, How::Area, How::Bilinear},
        {999, 750, 1000, 600, 999, 750, How::Copy, How::Area},
        {1001, 750, 1000, 600, 1000, 600, How::Area, How::Copy},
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
        // Four or two times the chroma work size in one direction only.
        {4000, 3003, {500, 375}, 1},
        {1920, 1082, {480, 270}, 1},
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

// A set full-chroma flag keeps the chroma at the work size when the plane
// is at least that large in both directions, and is cleared otherwise. The
// right image (100 x 50) is the work size; the left one is brought to it.
TEST_F(InputPrepTest, FullChromaNeedsAPlaneOfTheWorkSize) {
    struct Case {
        int lw, lh;  // left image; its chroma plane is half of it
        int32_t full;
    };
    const Case cases[] = {{198, 100, 0}, {200, 100, 1}, {202, 100, 1}, {200, 98, 0}, {200, 102, 1}};
    const CameraImage right = MakeImage(100, 50, 21);
    for (const Case& c : cases) {
        const CameraImage left = MakeImage(c.lw, c.lh, 22);
        int32_t full = 1;
        ASSERT_EQ(PrepareInputs(engine_, &left.desc, &right.desc, &guide_, &leftLuma_, &leftChroma_, &rightLuma_,
                                &full),
                  0)
            << c.lw << "x" << c.lh;
        ASSERT_EQ(leftLuma_.size(), cv::Size(100, 50));
        EXPECT_EQ(full, c.full) << c.lw << "x" << c.lh;
        const cv::Size size = c.full != 0 ? cv::Size(100, 50) : cv::Size(50, 25);
        cv::Mat expected;
        cv::resize(left.Chroma(), expected, size, 0, 0, cv::INTER_LINEAR);
        EXPECT_EQ(Differ(leftChroma_, expected), 0) << c.lw << "x" << c.lh;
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

// The last odd row and column take the chroma block beside them, and the
// corner the corner block: with flat luma and neutral chroma except three
// colours in the last chroma column, the last chroma row and their corner,
// each pixel of the two-pixel edges shows the colour of its own block.
TEST_F(InputPrepTest, OddEdgesShowTheColourOfTheBlockBesideThem) {
    CameraImage left = MakeImage(1001, 701, 5, OSIM_FMT_NV21, true);
    const CameraImage right = MakeImage(2002, 1402, 6, OSIM_FMT_NV21, true);
    std::fill(left.luma.begin(), left.luma.end(), 128);
    auto set = [&](int row, int column, uint8_t first, uint8_t second) {
        uint8_t* at = &left.chroma[static_cast<size_t>(row) * left.desc.pitch[1] + 2 * column];
        at[0] = first;
        at[1] = second;
    };
    for (int r = 0; r < 350; ++r) set(r, 499, 90, 170);
    for (int c = 0; c < 500; ++c) set(349, c, 170, 90);
    set(349, 499, 60, 60);
    ASSERT_EQ(Prepare(left, right), 0);
    ASSERT_EQ(guide_.size(), cv::Size(1001, 701));
    // Colours as the whole-image conversion gives them, inside the blocks.
    const cv::Vec3b grey = guide_.at<cv::Vec3b>(0, 0), column = guide_.at<cv::Vec3b>(0, 998),
                    row = guide_.at<cv::Vec3b>(698, 0), corner = guide_.at<cv::Vec3b>(698, 998);
    ASSERT_TRUE(grey != column && grey != row && grey != corner && column != row && column != corner &&
                row != corner);
    int wrong = 0;
    for (int y = 0; y < 701; ++y) {
        for (int x = 0; x < 1001; ++x) {
            const cv::Vec3b want = y < 698 ? (x < 998 ? grey : column) : (x < 998 ? row : corner);
            wrong += guide_.at<cv::Vec3b>(y, x) != want;
        }
    }
    EXPECT_EQ(wrong, 0);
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

// The luma pitch must hold the width and the chroma pitch the width's pairs
// (the width made even); an image needs two rows and two columns.
TEST_F(InputPrepTest, PitchesAndSizesAtTheirLimits) {
    struct Case {
        int width, height;
        int lumaPitch, chromaPitch;  // 0: the tight pitch
        int32_t result;
    };
    const Case cases[] = {
        {64, 48, 63, 0, 2},  {64, 48, 64, 0, 0},  {64, 48, 65, 0, 0},
        {65, 48, 64, 0, 2},  {65, 48, 65, 0, 0},  {65, 48, 66, 0, 0},
        {64, 48, 0, 63, 2},  {64, 48, 0, 64, 0},  {64, 48, 0, 65, 0},
        {65, 48, 0, 63, 2},  {65, 48, 0, 64, 0},  {65, 48, 0, 65, 0},
        {1, 4, 0, 0, 2},     {2, 4, 0, 0, 0},     {3, 4, 0, 0, 0},
        {4, 1, 0, 0, 2},     {4, 2, 0, 0, 0},     {4, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const bool noChroma = c.width < 2 || c.height < 2;  // grey: there is nothing to colour
        const CameraImage plain = MakeImage(c.width, c.height, 13, OSIM_FMT_NV21, noChroma);
        CameraImage other = MakeImage(c.width, c.height, 14, OSIM_FMT_NV21, noChroma);
        other = Repitched(other, other.desc.pitch[0], other.desc.pitch[1]);
        const CameraImage image = Repitched(plain, c.lumaPitch != 0 ? c.lumaPitch : plain.desc.pitch[0],
                                            c.chromaPitch != 0 ? c.chromaPitch : plain.desc.pitch[1]);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitches " << image.desc.pitch[0] << ", "
                                        << image.desc.pitch[1]);
        EXPECT_EQ(Prepare(image, other), c.result);
        EXPECT_EQ(Prepare(other, image), c.result);
        EXPECT_EQ(Prepare(image, other, false), c.result);  // without the guide's own checks
        if (c.result == 0) {
            // Read through its pitches, the image gives what its tight twin gives.
            ASSERT_EQ(Prepare(image, other), 0);
            const cv::Mat luma = leftLuma_.clone(), chroma = leftChroma_.clone(), guide = guide_.clone();
            ASSERT_EQ(Prepare(plain, other), 0);
            EXPECT_EQ(Differ(luma, leftLuma_), 0);
            EXPECT_EQ(Differ(chroma, leftChroma_), 0);
            EXPECT_EQ(Differ(guide, guide_), 0);
        }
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
    for (int angle : {45, -90, -1, 1, 89, 91, 179, 181, 269, 271, 360}) {
        EXPECT_EQ(RotateInputs(engine_, &leftLuma_, &leftChroma_, &rightLuma_, &guide_, angle), 3) << angle;
    }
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
