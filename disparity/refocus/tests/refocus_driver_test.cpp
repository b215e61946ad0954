/*
 * Tests RenderRefocus, which reads a source image descriptor, an 8-bit disparity map, a focus
 * point and a level, and writes a destination image, creating a RefocusEngine through its first
 * argument when it actually blurs. The tests pin the return codes these cases give: 0 on success,
 * 2 for bad input, 3 for a refused format pair, 4 for a failed allocation and 5 for a later render
 * of another size. They also check when the copy path is taken, how a kept object is reused, and
 * byte equality across formats and task engines. Every test keeps the object in a Slot, so it is
 * freed when the test scope ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "banded_convert.h"
#include "kitbase_test.h"
#include "refocus_driver.h"
#include "refocus_object.h"
#include "refocus_test_util.h"

namespace {

using RefocusDriver = RefocusSuite;

// The four formats crossed in the format-pair tests: two semi-planar YUV layouts and two packed
// three-byte orders.
constexpr PixelFormat kFormats[] = {OSIM_FMT_NV21, OSIM_FMT_NV12, OSIM_FMT_BGR888, OSIM_FMT_RGB888};

// Owns the object RenderRefocus may create, so a render that made none leaves it null. Deleting it
// at scope end lets the allocation tests compare live block counts with their baseline.
struct Slot {
    RefocusEngine* object = nullptr;
    ~Slot() { delete object; }
};

// Fills an image with repeatable content from the seed. Packed formats get random bytes. YUV gets
// a diagonal luma ramp with a little noise, and chroma that varies by column in one byte of each
// pair and by row in the other.
void PaintScene(TestImage& image, uint32_t seed) {
    std::mt19937 rng(seed);
    if (!image.yuv()) {
        // Values fall in 40..219 (40 + 0..179), so no byte is 0 or 255.
        for (uint8_t& b : image.bytes) b = static_cast<uint8_t>(40 + rng() % 180);
        return;
    }
    cv::Mat luma = image.Luma();
    for (int32_t y = 0; y < luma.rows; ++y) {
        for (int32_t x = 0; x < luma.cols; ++x) {
            // For example, at x = 10, y = 4 the base is 60 + (50 + 12) % 120 = 122, plus noise of
            // 0..11.
            luma.at<uint8_t>(y, x) = static_cast<uint8_t>(60 + (x * 5 + y * 3) % 120 + rng() % 12);
        }
    }
    cv::Mat chroma = image.Chroma();
    for (int32_t y = 0; y < chroma.rows; ++y) {
        for (int32_t x = 0; x < chroma.cols; ++x) {
            chroma.at<cv::Vec2b>(y, x) = cv::Vec2b(static_cast<uint8_t>(100 + x % 50), static_cast<uint8_t>(60 + y % 90));
        }
    }
}

// The same picture with its chroma pairs in the other order.
void CopySwapped(const TestImage& from, TestImage& to) {
    // Luma is copied unchanged; only the byte order inside each chroma pair differs between NV21
    // and NV12.
    from.Luma().copyTo(to.Luma());
    const cv::Mat in = from.Chroma();
    cv::Mat out = to.Chroma();
    for (int32_t y = 0; y < in.rows; ++y) {
        for (int32_t x = 0; x < in.cols; ++x) {
            const cv::Vec2b v = in.at<cv::Vec2b>(y, x);
            out.at<cv::Vec2b>(y, x) = cv::Vec2b(v[1], v[0]);
        }
    }
}

TEST(RefocusDriverRules, RadiusAndFocusWindow) {
    // Pairs of level and expected radius: the radius never drops below 3, and from level 5 up it
    // equals level × 7 / 10 rounded down (5 → 3, 10 → 7, 50 → 35).
    const std::pair<int32_t, int32_t> radii[] = {{1, 3}, {4, 3}, {5, 3}, {10, 7}, {50, 35}, {100, 70}};
    for (const auto& [level, radius] : radii) EXPECT_EQ(BlurRadiusForLevel(level), radius) << level;

    // The window is cut at the edges: 9 samples in a corner, 6 at an edge
    // of a two-row map.
    cv::Mat map(750, 1000, CV_8UC1, cv::Scalar(0));
    // A 3 × 3 block of 9s in the bottom-left corner. Its corner pixel is then overwritten with
    // 200, and the pixel one row above the block gets 250.
    map(cv::Rect(0, 747, 3, 3)).setTo(9);
    map.at<uint8_t>(749, 0) = 200;
    map.at<uint8_t>(746, 0) = 250;  // outside the window
    // The window reaches two rows up (747..749) and two columns right (0..2), so it holds eight 9s
    // and one 200; the median is 9, and row 746 is never read.
    EXPECT_EQ(FocusDisparity(map, 0, 749), 9);
    const cv::Mat two = (cv::Mat_<uint8_t>(2, 4) << 10, 30, 40, 99, 20, 10, 30, 99);
    // With an even count the two middle values are averaged, rounding up: (20 + 30 + 1) >> 1 = 25.
    EXPECT_EQ(FocusDisparity(two, 0, 0), 25);  // 10 10 20 30 30 40
    EXPECT_EQ(FocusDisparity(two, 3, 1), (30 + 40 + 1) >> 1);  // 10 30 30 40 99 99
}

// A flat map never blurs, so no object is made. Equal formats give a byte copy and packed-to-NV21
// gives a conversion; every other pair returns 3 and leaves the destination as it was.
TEST_F(RefocusDriver, CopyPathForEveryFormatPair) {
    // The map is half the image size in each direction, as in most tests here.
    const cv::Mat flat(24, 32, CV_8UC1, cv::Scalar(80));
    for (PixelFormat s : kFormats) {
        for (PixelFormat d : kFormats) {
            SCOPED_TRACE(::testing::Message() << std::hex << s << " -> " << d);
            TestImage src(s, 64, 48, 3), dst(d, 64, 48, 4);
            // Snapshot of the destination before the render, to show that a refused pair writes
            // nothing.
            const std::vector<uint8_t> before = dst.Pixels();
            Slot slot;
            const int32_t rc = RenderRefocus(&slot.object, engine_, flat, &src.desc, 10, 10, 50, &dst.desc);
            EXPECT_EQ(slot.object, nullptr);
            if (s == d) {
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(SameBytes(src.Pixels(), dst.Pixels()));
            } else if (d == OSIM_FMT_NV21 && (s == OSIM_FMT_BGR888 || s == OSIM_FMT_RGB888)) {
                EXPECT_EQ(rc, 0);
                TestImage expected(OSIM_FMT_NV21, 64, 48);
                // The expected NV21 bytes come from the same banded converters, called with no
                // task engine and one band.
                if (s == OSIM_FMT_BGR888) BandedBGR888toNV21(nullptr, 1, &src.desc, &expected.desc);
                if (s == OSIM_FMT_RGB888) BandedRGB888toNV21(nullptr, 1, &src.desc, &expected.desc);
                EXPECT_TRUE(SameBytes(expected.Pixels(), dst.Pixels()));
            } else {
                EXPECT_EQ(rc, 3);
                EXPECT_TRUE(SameBytes(before, dst.Pixels()));
            }
        }
    }
}

// A render happens only when the map's 5th-to-95th percentile spread exceeds 11 and the level is
// positive. Otherwise the object stays null and the destination is a copy of the source.
TEST_F(RefocusDriver, PercentileSpreadAndLevelDecideTheCopyPath) {
    TestImage src(OSIM_FMT_NV21, 64, 48, 3);
    PaintScene(src, 3);
    // Half the map at 100, half at 100 + spread: the 5th and 95th percentiles.
    for (int32_t spread : {11, 12}) {
        for (int32_t level : {-5, 0, 1}) {
            SCOPED_TRACE(::testing::Message() << spread << " " << level);
            TestImage dst(OSIM_FMT_NV21, 64, 48, 4);
            Slot slot;
            // The map steps at column 16 from 100 to 100 + spread, so each percentile lands on one
            // of the two values.
            const cv::Mat map = StepMap(24, 32, 16, 100, static_cast<uint8_t>(100 + spread));
            ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 10, 10, level, &dst.desc), 0);
            // Spread 12 with level 1 is the only rendering case here; spread 11, level 0 and level
            // -5 all take the copy path.
            const bool renders = spread > 11 && level > 0;
            EXPECT_EQ(slot.object != nullptr, renders);
            if (!renders) {
                EXPECT_TRUE(SameBytes(src.Pixels(), dst.Pixels()));
            }
        }
    }
}

// The first render builds the object and its stored state. A later render reuses the object, its
// map and its guide but takes a new radius, and it refuses a source of another size.
TEST_F(RefocusDriver, FirstRenderPreparesLaterRendersReuse) {
    TestImage src(OSIM_FMT_NV21, 64, 48, 3), dst(OSIM_FMT_NV21, 64, 48);
    PaintScene(src, 3);
    Slot slot;
    const cv::Mat map = StepMap(24, 32, 12, 60, 140);
    ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 5, 5, 50, &dst.desc), 0);
    RefocusEngine* object = slot.object;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->highlightStrength, 2);
    EXPECT_EQ(object->highlightGain, 16);
    EXPECT_EQ(object->stretchedMap.size(), map.size());
    // 35 is BlurRadiusForLevel(50).
    EXPECT_EQ(object->lumaApertureSize, 35);
    // The guide is the luma at half the 64 × 48 source size.
    EXPECT_EQ(object->guideLuma.size(), cv::Size(32, 24));

    // A later render: the same object, its first map and guide, a new radius.
    TestImage src2(OSIM_FMT_NV21, 64, 48, 8), dst2(OSIM_FMT_NV21, 64, 48);
    PaintScene(src2, 8);
    const cv::Mat guide = object->guideLuma.clone();
    // The 10 × 10 map passed here is not taken up: the guide stays byte-identical, and only the
    // radius changes, to 7 for level 10.
    ASSERT_EQ(RenderRefocus(&slot.object, engine_, RampMap(10, 10), &src2.desc, 5, 5, 10, &dst2.desc), 0);
    EXPECT_EQ(slot.object, object);
    EXPECT_EQ(object->lumaApertureSize, 7);
    EXPECT_EQ(cv::norm(object->guideLuma, guide, cv::NORM_INF), 0);
    // The object keeps a pointer to the latest source descriptor, not a copy of it.
    EXPECT_EQ(object->sourceImage, &src2.desc);

    // The focus point is clamped into the source.
    TestImage far1(OSIM_FMT_NV21, 64, 48), far2(OSIM_FMT_NV21, 64, 48);
    // (-10, 5000) clamps to (0, 47), the bottom-left pixel, so it renders the same bytes as asking
    // for (0, 47) directly.
    ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, -10, 5000, 50, &far1.desc), 0);
    ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 0, 47, 50, &far2.desc), 0);
    EXPECT_TRUE(SameBytes(far2.Pixels(), far1.Pixels()));

    // A later render of another size is refused and writes nothing.
    TestImage big(OSIM_FMT_NV21, 66, 48), bigDst(OSIM_FMT_NV21, 66, 48, 5);
    const std::vector<uint8_t> before = bigDst.Pixels();
    // The object was sized for a 64-wide source; a 66-wide one returns 5 before anything is
    // written.
    EXPECT_EQ(RenderRefocus(&slot.object, engine_, map, &big.desc, 5, 5, 50, &bigDst.desc), 5);
    EXPECT_TRUE(SameBytes(before, bigDst.Pixels()));
}

// Cases where no blur reaches the output: a map without depth edges, an image too small, an empty
// map, a map that is not 8-bit, and a null source.
TEST_F(RefocusDriver, MapsWithoutDepthEdgesAndImagesTooSmallAreNotBlurred) {
    // A gentle ramp: a wide spread but no Canny edge.
    cv::Mat ramp(24, 64, CV_8UC1);
    // Each column holds its own index, so neighbours differ by 1: the spread is wide, but the
    // change is too gentle for Canny to mark.
    for (int32_t x = 0; x < 64; ++x) ramp.col(x).setTo(x);
    TestImage src(OSIM_FMT_NV21, 64, 48, 3), dst(OSIM_FMT_NV21, 64, 48);
    Slot slot;
    ASSERT_EQ(RenderRefocus(&slot.object, engine_, ramp, &src.desc, 5, 5, 50, &dst.desc), 0);
    ASSERT_NE(slot.object, nullptr);
    EXPECT_TRUE(slot.object->IsMaskEmpty());
    EXPECT_TRUE(SameBytes(src.Pixels(), dst.Pixels()));

    // A guide under 4 x 4 pixels: 2, no object.
    TestImage tiny(OSIM_FMT_NV21, 64, 7), tinyDst(OSIM_FMT_NV21, 64, 7);
    Slot none;
    // The 64 × 7 image gives a guide 3 rows high (7 / 2), under the 4 × 4 minimum, so the render
    // returns 2 and makes no object.
    EXPECT_EQ(RenderRefocus(&none.object, engine_, StepMap(4, 32, 10, 10, 200), &tiny.desc, 0, 0, 50, &tinyDst.desc), 2);
    EXPECT_EQ(none.object, nullptr);
    // No map: the copy path; a map that is not 8-bit: 2.
    TestImage copy(OSIM_FMT_NV21, 64, 48, 5);
    // An empty map takes the copy path and returns 0.
    EXPECT_EQ(RenderRefocus(&none.object, engine_, cv::Mat(), &src.desc, 0, 0, 50, &copy.desc), 0);
    EXPECT_TRUE(SameBytes(src.Pixels(), copy.Pixels()));
    // A 16-bit map is refused with 2.
    EXPECT_EQ(RenderRefocus(&none.object, engine_, cv::Mat(24, 64, CV_16UC1, cv::Scalar(9)), &src.desc, 0, 0, 50,
                            &dst.desc), 2);
    // A null source is refused with 2.
    EXPECT_EQ(RenderRefocus(&none.object, engine_, ramp, nullptr, 0, 0, 50, &dst.desc), 2);
}

// Counts the allocations of one full render, then fails each of them in turn. Every failure must
// return 4, the retry in the same slot must succeed, and once the slot is gone the live block
// count must match the baseline.
TEST_F(RefocusDriver, EveryAllocationFailureEndsTheRenderWith4) {
    TestImage src(OSIM_FMT_BGR888, 64, 48, 3), dst(OSIM_FMT_RGB888, 64, 48);
    const cv::Mat map = StepMap(24, 32, 12, 60, 140);
    const int64_t live = KitbaseLiveBlocks();
    int64_t calls = 0;
    {
        Slot slot;
        const int64_t start = KitbaseAllocationCalls();
        ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 5, 5, 50, &dst.desc), 0);
        calls = KitbaseAllocationCalls() - start;
    }
    // The loop below fails allocation number n for each n from 1 to calls.
    ASSERT_GT(calls, 5);
    for (int64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        {
            Slot slot;
            KitbaseFailAllocation(static_cast<int32_t>(n));
            EXPECT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 5, 5, 50, &dst.desc), 4);
            // 0 turns the injected failure off before the retry.
            KitbaseFailAllocation(0);
            // The next render succeeds, with or without the object.
            EXPECT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 5, 5, 50, &dst.desc), 0);
        }
        // Checked after the slot's scope ends, so blocks held by the object must have been freed
        // as well.
        EXPECT_EQ(KitbaseLiveBlocks(), live);
    }
}

// Renders of every format pair equal the NV21 render of the same picture,
// in the destination's order and format, at first and later renders.
TEST_F(RefocusDriver, EveryFormatPairRendersLikeNV21) {
    // One picture in four formats: RGB is BGR with the channels reordered, NV12 is NV21 with the
    // chroma swapped, and fromBgr is BGR converted to NV21, the reference for packed sources.
    TestImage bgr(OSIM_FMT_BGR888, 64, 48, 11);
    PaintScene(bgr, 11);
    TestImage rgb(OSIM_FMT_RGB888, 64, 48);
    cv::cvtColor(bgr.Packed(), rgb.Packed(), cv::COLOR_BGR2RGB);
    TestImage nv21(OSIM_FMT_NV21, 64, 48);
    PaintScene(nv21, 12);
    TestImage nv12(OSIM_FMT_NV12, 64, 48);
    CopySwapped(nv21, nv12);
    TestImage fromBgr(OSIM_FMT_NV21, 64, 48);
    BandedBGR888toNV21(nullptr, 1, &bgr.desc, &fromBgr.desc);
    const cv::Mat map = RampMap(24, 32);

    for (PixelFormat s : kFormats) {
        const TestImage& source = s == OSIM_FMT_NV21 ? nv21 : s == OSIM_FMT_NV12 ? nv12 : s == OSIM_FMT_BGR888 ? bgr : rgb;
        // YUV sources are compared with an NV21 render of nv21; packed sources are compared with
        // an NV21 render of fromBgr.
        const TestImage& base = s == OSIM_FMT_NV21 || s == OSIM_FMT_NV12 ? nv21 : fromBgr;
        for (PixelFormat d : kFormats) {
            SCOPED_TRACE(::testing::Message() << std::hex << s << " -> " << d);
            // Both slots live across the four levels, so every level after the first exercises the
            // later-render path.
            Slot slot, reference;
            for (int32_t level : {1, 10, 50, 100}) {
                SCOPED_TRACE(level);
                TestImage expected(OSIM_FMT_NV21, 64, 48), dst(d, 64, 48, 5);
                ASSERT_EQ(RenderRefocus(&reference.object, engine_, map, &base.desc, 30, 10, level, &expected.desc), 0);
                ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &source.desc, 30, 10, level, &dst.desc), 0);
                TestImage want(d, 64, 48);
                // An NV21 reference is copied plane by plane; the other destination formats are
                // made from it by swapping or converting.
                if (d == OSIM_FMT_NV21) {
                    expected.Luma().copyTo(want.Luma());
                    expected.Chroma().copyTo(want.Chroma());
                }
                if (d == OSIM_FMT_NV12) CopySwapped(expected, want);
                if (d == OSIM_FMT_BGR888) BandedNV21toBGR888(nullptr, 1, &expected.desc, &want.desc);
                if (d == OSIM_FMT_RGB888) BandedNV21toRGB888(nullptr, 1, &expected.desc, &want.desc);
                ASSERT_TRUE(SameBytes(want.Pixels(), dst.Pixels()));
                // From level 50 up the render must change the picture, so the equality above
                // compares two real renders and not two copies.
                if (level >= 50) {
                    EXPECT_NE(expected.Pixels(), base.Pixels());
                }
            }
        }
    }
}

// A constant picture stays constant under blurring, so the only allowed deviation is the one-step
// rounding of the edge median.
TEST_F(RefocusDriver, ConstantImageComesOutUnchanged) {
    for (const cv::Mat& map : {RampMap(24, 32), StepMap(24, 32, 10, 20, 230), StepMap(48, 64, 30, 90, 110)}) {
        for (int32_t level : {1, 10, 50, 100}) {
            SCOPED_TRACE(level);
            TestImage src(OSIM_FMT_NV21, 64, 48), dst(OSIM_FMT_NV21, 64, 48, 9);
            src.Luma().setTo(173);
            src.Chroma().setTo(cv::Scalar(91, 140));
            Slot slot;
            ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 40, 20, level, &dst.desc), 0);
            // The edge median's blend weighs 255ths and rounds down by at most
            // one where the depth-edge mask is set; everything else is exact.
            EXPECT_EQ(cv::norm(dst.Chroma(), src.Chroma(), cv::NORM_INF), 0);
            const cv::Mat& mask = slot.object->edgeMask;
            for (int32_t y = 0; y < 48; ++y) {
                for (int32_t x = 0; x < 64; ++x) {
                    const int32_t v = dst.Luma().at<uint8_t>(y, x);
                    // The edge mask is at half resolution, so pixel (y, x) reads mask (y / 2, x /
                    // 2).
                    if (mask.at<uint8_t>(y / 2, x / 2) == 0) {
                        ASSERT_EQ(v, 173) << y << "," << x;
                    } else {
                        ASSERT_GE(v, 172) << y << "," << x;
                        ASSERT_LE(v, 173) << y << "," << x;
                    }
                }
            }
        }
    }
}

TEST_F(RefocusDriver, FocusBandKeepsTheSourceLumaAndTheRestIsBlurred) {
    TestImage src(OSIM_FMT_NV21, 160, 120, 3), dst(OSIM_FMT_NV21, 160, 120);
    PaintScene(src, 3);
    // Near on the left 40 map columns (160 image columns), far beyond.
    const cv::Mat map = StepMap(30, 80, 40, 200, 40);
    Slot slot;
    ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 20, 60, 60, &dst.desc), 0);
    const cv::Mat in = src.Luma(), out = dst.Luma();
    // Well inside the near region the luma is the source's, byte for byte.
    EXPECT_EQ(cv::norm(in(cv::Rect(0, 0, 40, 120)), out(cv::Rect(0, 0, 40, 120)), cv::NORM_INF), 0);
    // The far region is smoothed: its local variation drops.
    cv::Mat lapIn, lapOut;
    // A 40 × 100 window from x = 110, well inside the far region and away from the step.
    cv::Laplacian(in(cv::Rect(110, 10, 40, 100)), lapIn, CV_32F);
    cv::Laplacian(out(cv::Rect(110, 10, 40, 100)), lapOut, CV_32F);
    cv::Scalar meanIn, devIn, meanOut, devOut;
    cv::meanStdDev(lapIn, meanIn, devIn);
    cv::meanStdDev(lapOut, meanOut, devOut);
    EXPECT_LT(devOut[0], 0.5 * devIn[0]);
}

// Odd sizes and a chroma width of an odd pair count: every pixel of the
// result is written, first and later renders, under the sanitizers.
TEST_F(RefocusDriver, OddSizesWriteTheWholeResult) {
    // Odd widths and heights, and even widths whose halves are odd (66 → 33, 70 → 35).
    const std::pair<int32_t, int32_t> sizes[] = {{67, 49}, {68, 50}, {66, 52}, {70, 47}};
    for (const auto& [w, h] : sizes) {
        for (PixelFormat s : {OSIM_FMT_NV21, OSIM_FMT_BGR888}) {
            for (PixelFormat d : {OSIM_FMT_NV21, OSIM_FMT_RGB888}) {
                // NV21 needs even sizes, so odd sizes are only rendered to RGB.
                if (d == OSIM_FMT_NV21 && (w % 2 != 0 || h % 2 != 0)) continue;
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " " << std::hex << s << " -> " << d);
                TestImage src(s, w, h, 3);
                src.Fill(0);
                if (src.yuv()) {
                    src.Luma().setTo(120);
                    src.Chroma().setTo(cv::Scalar(128, 128));
                } else {
                    src.Packed().setTo(cv::Scalar(120, 120, 120));
                }
                Slot slot;
                for (int32_t level : {50, 100}) {
                    TestImage dst(d, w, h, 9);
                    // The map is a third of the image size here, not half: 67 × 49 gives a 22 × 16
                    // map.
                    ASSERT_EQ(RenderRefocus(&slot.object, engine_, RampMap(h / 3, w / 3), &src.desc, 3, 3, level,
                                            &dst.desc), 0);
                    // A grey source renders grey everywhere, the last row and
                    // column and the last chroma pair included.
                    const std::vector<uint8_t> px = dst.Pixels();
                    const auto [lo, hi] = std::minmax_element(px.begin(), px.end());
                    // Luma 120 with chroma 128 stays in 120..128 in NV21; a packed destination
                    // goes through a YUV-to-RGB conversion, so 118..122 is allowed.
                    EXPECT_GE(*lo, d == OSIM_FMT_NV21 ? 120 : 118);
                    EXPECT_LE(*hi, d == OSIM_FMT_NV21 ? 128 : 122);
                }
            }
        }
    }
}

// Without a task engine every step runs on the calling thread, with the
// same bytes as in bands on one engine or spread over three.
TEST_F(RefocusDriver, NullEngineRendersTheSameBytes) {
    // 130 × 98 halves to 65 × 49, the map's size, with odd counts on both axes.
    TestImage src(OSIM_FMT_NV21, 130, 98, 3);
    PaintScene(src, 3);
    const cv::Mat map = RampMap(49, 65);
    // engine_ belongs to the suite; the two extra engines are made here and released at the end of
    // the test.
    TaskEngine* engines[3] = {engine_, mcvParallelInit(nullptr, 2), mcvParallelInit(nullptr, 2)};
    for (int32_t level : {10, 100}) {
        TestImage banded(OSIM_FMT_NV21, 130, 98), serial(OSIM_FMT_NV21, 130, 98), spread(OSIM_FMT_NV21, 130, 98);
        Slot a, b, c;
        ASSERT_EQ(RenderRefocus(&a.object, engine_, map, &src.desc, 60, 20, level, &banded.desc), 0);
        ASSERT_EQ(RenderRefocus(&b.object, nullptr, map, &src.desc, 60, 20, level, &serial.desc), 0);
        ASSERT_EQ(RenderRefocus(&c.object, BandEngines(engines, 3), map, &src.desc, 60, 20, level, &spread.desc), 0);
        EXPECT_TRUE(SameBytes(banded.Pixels(), serial.Pixels())) << level;
        EXPECT_TRUE(SameBytes(banded.Pixels(), spread.Pixels())) << level;
    }
    mcvParallelUninit(engines[1]);
    mcvParallelUninit(engines[2]);
}

// A later render of the size already held makes no new work planes, and one
// that runs out of memory at any step keeps them (and the next render's
// bytes) as they were.
TEST_F(RefocusDriver, LaterRendersKeepTheirWorkPlanesThroughFailures) {
    // A later render of the size already held keeps the work block and reproduces the bytes. A
    // later render that fails any allocation returns 4, keeps that block, leaves the live count
    // unchanged, and the next render still matches.
    TestImage src(OSIM_FMT_NV21, 96, 64, 4);
    PaintScene(src, 4);
    const cv::Mat map = RampMap(32, 48);
    Slot slot;
    TestImage first(OSIM_FMT_NV21, 96, 64), expected(OSIM_FMT_NV21, 96, 64);
    ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 40, 30, 50, &first.desc), 0);
    const void* block = slot.object->work.Block();
    ASSERT_NE(block, nullptr);
    // Taken after the first render, so the object's own blocks are part of the baseline.
    const int64_t live = KitbaseLiveBlocks();
    const int64_t start = KitbaseAllocationCalls();
    ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 40, 30, 50, &expected.desc), 0);
    const int64_t calls = KitbaseAllocationCalls() - start;
    EXPECT_EQ(slot.object->work.Block(), block);
    EXPECT_TRUE(SameBytes(first.Pixels(), expected.Pixels()));
    // The later render still allocates at least once, so the failure loop has cases to run.
    ASSERT_GT(calls, 0);
    for (int64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        TestImage failed(OSIM_FMT_NV21, 96, 64), again(OSIM_FMT_NV21, 96, 64);
        KitbaseFailAllocation(static_cast<int32_t>(n));
        EXPECT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 40, 30, 50, &failed.desc), 4);
        KitbaseFailAllocation(0);
        EXPECT_EQ(slot.object->work.Block(), block);
        EXPECT_EQ(KitbaseLiveBlocks(), live);
        ASSERT_EQ(RenderRefocus(&slot.object, engine_, map, &src.desc, 40, 30, 50, &again.desc), 0);
        EXPECT_TRUE(SameBytes(expected.Pixels(), again.Pixels()));
    }
}

}  // namespace
