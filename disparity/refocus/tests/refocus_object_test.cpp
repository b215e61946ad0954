/*
 * Tests the refocus engine object and its work planes. They cover binding and rebinding caller
 * images, where NV21 and NV12 are used in place and BGR888 or RGB888 sides go through NV21 work
 * images the engine owns. They also cover output conversion, the half-resolution guide planes, the
 * highlight and stretch tables, the depth-edge mask, and the reuse or replacement of the plane
 * set. Kitbase live-block counts check ownership and that every failure path releases what it
 * took. KitbaseFailAllocation(n) injects a failing allocation, and 0 turns it off before checks
 * run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "banded_convert.h"
#include "kitbase_test.h"
#include "refocus_object.h"
#include "refocus_stages.h"
#include "render_planes.h"
#include "refocus_test_util.h"

namespace {

using RefocusObject = RefocusSuite;

// One row of the binding table: a source and destination format, the expected return code, the
// block growth, and whether each side stays the caller's descriptor.
struct BindCase {
    PixelFormat source, destination;
    int32_t rc;
    int64_t blocks;  // kitbase blocks the object holds after binding
    // 1 means the engine points at the caller's descriptor, and 0 means it points at a work image
    // of its own.
    int32_t sourceIsCallers, resultIsCallers;
};

TEST_F(RefocusObject, BindingOwnsWorkImagesOnlyFor24BitImages) {
    // The two NV21/NV12 pairs cost no blocks. BGR888 to RGB888 costs four, two for each 24-bit
    // side, and a single 24-bit side costs two. An I420 source or a YUYV destination returns 3 and
    // holds nothing.
    const BindCase cases[] = {
        {OSIM_FMT_NV21, OSIM_FMT_NV21, 0, 0, 1, 1},   {OSIM_FMT_NV12, OSIM_FMT_NV12, 0, 0, 1, 1},
        {OSIM_FMT_BGR888, OSIM_FMT_RGB888, 0, 4, 0, 0}, {OSIM_FMT_RGB888, OSIM_FMT_NV21, 0, 2, 0, 1},
        {OSIM_FMT_NV21, OSIM_FMT_BGR888, 0, 2, 1, 0},   {OSIM_FMT_I420, OSIM_FMT_NV21, 3, 0, 0, 0},
        {OSIM_FMT_NV21, OSIM_FMT_YUYV, 3, 0, 0, 0},
    };
    for (const BindCase& c : cases) {
        // Prints both format values in hex so a failing case names its pair.
        SCOPED_TRACE(::testing::Message() << std::hex << c.source << " -> " << c.destination);
        TestImage src(c.source, 40, 30), dst(c.destination, 40, 30);
        // Taken before the engine exists, so the difference counts only what binding itself
        // allocates.
        const int64_t before = KitbaseLiveBlocks();
        {
            // The inner scope destroys the engine before the final check, which then shows that
            // its destructor released every work image.
            RefocusEngine e(engine_);
            ASSERT_EQ(e.BindImages(&src.desc, &dst.desc), c.rc);
            EXPECT_EQ(KitbaseLiveBlocks() - before, c.blocks);
            // A refused pair binds nothing, so only the zero block difference above is checked.
            // The continue still destroys the engine but skips the final count.
            if (c.rc != 0) continue;
            EXPECT_EQ(e.sourceIsCallers, c.sourceIsCallers);
            EXPECT_EQ(e.resultIsCallers, c.resultIsCallers);
            // Pointer identity must agree with the flags: a side flagged as the caller's is that
            // descriptor, and any other side is a work image.
            EXPECT_EQ(e.sourceImage == &src.desc, c.sourceIsCallers == 1);
            EXPECT_EQ(e.resultImage == &dst.desc, c.resultIsCallers == 1);
            if (!c.sourceIsCallers) {
                // The work image holds the source converted to NV21.
                TestImage expected(OSIM_FMT_NV21, 40, 30);
                // The expected NV21 comes from the same banded converter with one band and no task
                // engine, so the comparison must be exact.
                if (c.source == OSIM_FMT_BGR888) BandedBGR888toNV21(nullptr, 1, &src.desc, &expected.desc);
                if (c.source == OSIM_FMT_RGB888) BandedRGB888toNV21(nullptr, 1, &src.desc, &expected.desc);
                const OSIM_OFFSCREEN* work = e.sourceImage;
                EXPECT_EQ(work->format, static_cast<PixelFormat>(OSIM_FMT_NV21));
                for (int32_t y = 0; y < 30; ++y) {
                    // Rows are read through the work image's own pitch, 40 luma bytes at a time;
                    // chroma is not compared here.
                    ASSERT_EQ(0, memcmp(work->plane[0] + y * work->pitch[0], expected.Luma().ptr(y), 40));
                }
            }
        }
        EXPECT_EQ(KitbaseLiveBlocks(), before);
    }
}

// Every refusal returns 2. The cases are a destination 2 pixels wider than the source, a
// 7-pixel-wide pair, a missing chroma plane, a luma pitch of 39 under a width of 40, and a BGR
// pitch of 119 under 3 x 40 = 120.
TEST_F(RefocusObject, BindingRefusesImagesThatDoNotFit) {
    TestImage src(OSIM_FMT_NV21, 40, 30), dst(OSIM_FMT_NV21, 40, 30), other(OSIM_FMT_NV21, 42, 30);
    TestImage tiny(OSIM_FMT_NV21, 7, 30), tinyDst(OSIM_FMT_NV21, 7, 30);
    RefocusEngine e(engine_);
    EXPECT_EQ(e.BindImages(&src.desc, &other.desc), 2);
    EXPECT_EQ(e.BindImages(&tiny.desc, &tinyDst.desc), 2);
    OSIM_OFFSCREEN noChroma = dst.desc;
    noChroma.plane[1] = nullptr;
    EXPECT_EQ(e.BindImages(&src.desc, &noChroma), 2);
    OSIM_OFFSCREEN shortPitch = src.desc;
    shortPitch.pitch[0] = 39;
    EXPECT_EQ(e.BindImages(&shortPitch, &dst.desc), 2);
    TestImage bgr(OSIM_FMT_BGR888, 40, 30);
    OSIM_OFFSCREEN shortBgr = bgr.desc;
    shortBgr.pitch[0] = 119;
    EXPECT_EQ(e.BindImages(&shortBgr, &dst.desc), 2);
    // Refused binds leave neither a bound source nor a work image behind.
    EXPECT_EQ(e.sourceImage, nullptr);
    EXPECT_EQ(e.sourceWork, nullptr);

    // A later render must bring the first render's size.
    ASSERT_EQ(e.BindImages(&src.desc, &dst.desc), 0);
    TestImage other2(OSIM_FMT_NV21, 42, 30);
    // Both images at 42 x 30 differ from the first bind's 40 x 30 and return 5. A rebind whose own
    // pair disagrees returns 2, as a first bind would.
    EXPECT_EQ(e.RebindImages(&other.desc, &other2.desc), 5);
    EXPECT_EQ(e.RebindImages(&src.desc, &other.desc), 2);
    EXPECT_EQ(e.sourceImage, nullptr);  // nothing of an earlier call stays bound
}

TEST_F(RefocusObject, LaterRendersBindTheirOwnImages) {
    TestImage bgr(OSIM_FMT_BGR888, 40, 30, 1), rgbOut(OSIM_FMT_RGB888, 40, 30);
    TestImage nv21(OSIM_FMT_NV21, 40, 30, 2), nv21Out(OSIM_FMT_NV21, 40, 30);
    TestImage bgr2(OSIM_FMT_BGR888, 40, 30, 3);
    const int64_t before = KitbaseLiveBlocks();
    {
        RefocusEngine e(engine_);
        ASSERT_EQ(e.BindImages(&bgr.desc, &rgbOut.desc), 0);
        // The work image pointer and its first luma row are kept to show that later rebinds reuse
        // that image and do not rewrite it.
        OSIM_OFFSCREEN* work = e.sourceWork;
        const std::vector<uint8_t> firstLuma(work->plane[0], work->plane[0] + 40);

        // NV21 in and out: the caller's images; the work images stay owned.
        ASSERT_EQ(e.RebindImages(&nv21.desc, &nv21Out.desc), 0);
        EXPECT_EQ(e.sourceImage, &nv21.desc);
        EXPECT_EQ(e.resultImage, &nv21Out.desc);
        EXPECT_EQ(e.sourceWork, work);
        // The four blocks from the BGR-to-RGB bind stay alive while the caller's NV21 images are
        // in use.
        EXPECT_EQ(KitbaseLiveBlocks() - before, 4);

        // A 24-bit source again: the object's own work image with the first
        // render's pixels, never the NV21 descriptor of the call before.
        ASSERT_EQ(e.RebindImages(&bgr2.desc, &rgbOut.desc), 0);
        EXPECT_EQ(e.sourceImage, work);
        EXPECT_EQ(e.sourceIsCallers, 0);
        // An RGB888 destination again sends the result to the owned result work image.
        EXPECT_EQ(e.resultImage, e.resultWork);
        EXPECT_EQ(std::vector<uint8_t>(work->plane[0], work->plane[0] + 40), firstLuma);
    }
    EXPECT_EQ(KitbaseLiveBlocks(), before);

    // NV21 first, a 24-bit source later: a work image made and converted then.
    {
        // The second scenario has no 24-bit side at first bind, so the work image only appears at
        // the rebind and must be converted from bgr2.
        RefocusEngine e(engine_);
        ASSERT_EQ(e.BindImages(&nv21.desc, &nv21Out.desc), 0);
        ASSERT_EQ(e.RebindImages(&bgr2.desc, &nv21Out.desc), 0);
        ASSERT_NE(e.sourceWork, nullptr);
        TestImage expected(OSIM_FMT_NV21, 40, 30);
        BandedBGR888toNV21(nullptr, 1, &bgr2.desc, &expected.desc);
        EXPECT_EQ(0, memcmp(e.sourceWork->plane[0], expected.Luma().ptr(0), 40));
    }
    EXPECT_EQ(KitbaseLiveBlocks(), before);
}

// Each of the first four allocations of a BGR-to-RGB bind fails in turn. The bind must return 4,
// leave both sides unbound, and release every block it had already taken.
TEST_F(RefocusObject, BindingWithoutMemoryReturns4AndLeaksNothing) {
    TestImage bgr(OSIM_FMT_BGR888, 40, 30), rgb(OSIM_FMT_RGB888, 40, 30);
    const int64_t before = KitbaseLiveBlocks();
    for (int32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        {
            RefocusEngine e(engine_);
            KitbaseFailAllocation(n);
            EXPECT_EQ(e.BindImages(&bgr.desc, &rgb.desc), 4);
            KitbaseFailAllocation(0);
            EXPECT_EQ(e.sourceImage, nullptr);
            EXPECT_EQ(e.resultImage, nullptr);
        }
        EXPECT_EQ(KitbaseLiveBlocks(), before);
    }
}

TEST_F(RefocusObject, ConvertOutputWritesTheDestinationsOrder) {
    TestImage nv21(OSIM_FMT_NV21, 40, 30), bgr(OSIM_FMT_BGR888, 40, 30), rgb(OSIM_FMT_RGB888, 40, 30);
    RefocusEngine e(engine_);
    // With a BGR888 destination the result is an owned NV21 work image, which is filled below by
    // hand.
    ASSERT_EQ(e.BindImages(&nv21.desc, &bgr.desc), 0);
    // Put a known NV21 result into the work image.
    for (int32_t y = 0; y < 30; ++y) memcpy(e.resultImage->plane[0] + y * e.resultImage->pitch[0], nv21.Luma().ptr(y), 40);
    // 15 chroma rows of 40 interleaved bytes cover the half-height chroma of a 40 x 30 NV21 image.
    for (int32_t y = 0; y < 15; ++y) memcpy(e.resultImage->plane[1] + y * e.resultImage->pitch[1], nv21.Chroma().ptr(y), 40);
    ASSERT_EQ(e.ConvertOutput(&bgr.desc), 0);
    // Either 24-bit destination of the bound size is accepted, whatever format was named at
    // binding.
    ASSERT_EQ(e.ConvertOutput(&rgb.desc), 0);
    TestImage expected(OSIM_FMT_BGR888, 40, 30);
    BandedNV21toBGR888(nullptr, 1, &nv21.desc, &expected.desc);
    cv::Mat swapped;
    // The RGB output is swapped back to BGR so that both outputs are checked against one expected
    // image.
    cv::cvtColor(rgb.Packed(), swapped, cv::COLOR_RGB2BGR);
    EXPECT_EQ(cv::norm(bgr.Packed(), expected.Packed(), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(swapped, expected.Packed(), cv::NORM_INF), 0);

    // The NV21 destination is the bound source itself, so returning 0 without a write leaves its
    // pixels as they were.
    const std::vector<uint8_t> untouched = nv21.Pixels();
    EXPECT_EQ(e.ConvertOutput(&nv21.desc), 0);
    EXPECT_EQ(nv21.Pixels(), untouched);
    OSIM_OFFSCREEN yuyv = nv21.desc;
    yuyv.format = OSIM_FMT_YUYV;
    // A YUYV destination returns 3, matching the binding refusal of that format.
    EXPECT_EQ(e.ConvertOutput(&yuyv), 3);
}

// The guide of an NV21 source: 2 x 2 means and pair subsampling for even
// sizes, area resizing otherwise.
TEST_F(RefocusObject, GuidePlanesAtHalfAndQuarterResolution) {
    // An even and an odd width both give a 2000 x 1500 guide, so the odd width must take the
    // area-resize path.
    for (const auto& [w, h] : {std::pair{4000, 3000}, std::pair{4001, 3000}}) {
        SCOPED_TRACE(w);
        TestImage src(OSIM_FMT_NV21, w, h, 7), dst(OSIM_FMT_NV21, w, h);
        RefocusEngine e(engine_);
        ASSERT_EQ(e.BindImages(&src.desc, &dst.desc), 0);
        ASSERT_EQ(e.PrepareGuide(RampMap(750, 1000), 40, 200), 0);
        ASSERT_EQ(e.guideLuma.size(), cv::Size(2000, 1500));
        ASSERT_EQ(e.guideChroma.size(), cv::Size(1000, 750));
        EXPECT_EQ(e.guideChroma.type(), CV_8UC2);
        // Every per-pixel plane the guide step produces has the guide luma's size.
        for (const cv::Mat* m : {&e.blurredLuma, &e.blurAmount, &e.highlightWeight, &e.highlightZone, &e.edgeMask}) {
            EXPECT_EQ(m->size(), cv::Size(2000, 1500));
        }
        cv::Mat luma, chroma;
        if (w % 2 == 0) {
            luma.create(1500, 2000, CV_8UC1);
            chroma.create(750, 1000, CV_8UC2);
            const cv::Mat l = src.Luma(), c = src.Chroma();
            for (int32_t y = 0; y < 1500; ++y) {
                for (int32_t x = 0; x < 2000; ++x) {
                    const int32_t s = l.at<uint8_t>(2 * y, 2 * x) + l.at<uint8_t>(2 * y, 2 * x + 1) +
                                      l.at<uint8_t>(2 * y + 1, 2 * x) + l.at<uint8_t>(2 * y + 1, 2 * x + 1);
                    // Rounded mean of a 2 x 2 block; for example 1 + 2 + 2 + 2 = 7 gives (7 + 2)
                    // >> 2 = 2.
                    luma.at<uint8_t>(y, x) = static_cast<uint8_t>((s + 2) >> 2);
                }
            }
            for (int32_t y = 0; y < 750; ++y) {
                // Pair subsampling keeps the top-left chroma pair of each 2 x 2 group of chroma
                // samples.
                for (int32_t x = 0; x < 1000; ++x) chroma.at<cv::Vec2b>(y, x) = c.at<cv::Vec2b>(2 * y, 2 * x);
            }
        } else {
            cv::resize(src.Luma(), luma, cv::Size(2000, 1500), 0, 0, cv::INTER_AREA);
            // The odd-width chroma is first cropped to 2000 x 1500 chroma samples, so the area
            // resize halves it exactly.
            cv::resize(src.Chroma()(cv::Rect(0, 0, 2000, 1500)), chroma, cv::Size(1000, 750), 0, 0, cv::INTER_AREA);
        }
        EXPECT_EQ(cv::norm(luma, e.guideLuma, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(chroma, e.guideChroma, cv::NORM_INF), 0);
    }
}

TEST(RefocusGuide, HighlightTableRisesOverTheBrightestLevels) {
    struct Case {
        int32_t mean, firstLevel;  // levels below firstLevel weigh 0
        std::vector<std::pair<int32_t, int32_t>> entries;
    };
    // n = 5 for a mean up to 100 (levels 251..255 on the ramp), 20 for 255.
    const Case cases[] = {
        {40, 251, {{251, 0}, {252, 2}, {253, 5}, {254, 10}, {255, 16}}},
        {100, 251, {{252, 2}, {253, 5}, {255, 16}}},
        {255, 236, {{239, 0}, {240, 1}, {245, 4}, {250, 9}, {254, 14}, {255, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mean);
        uint8_t table[256];
        // Levels below firstLevel must be 0 and levels from there up must be non-decreasing; every
        // case ends at 16 on level 255.
        BuildHighlightTable(c.mean, 2, 16, table);
        for (int32_t i = 0; i < c.firstLevel; ++i) ASSERT_EQ(table[i], 0) << i;
        for (int32_t i = c.firstLevel; i < 255; ++i) ASSERT_LE(table[i], table[i + 1]);
        for (const auto& [level, value] : c.entries) EXPECT_EQ(table[level], value) << level;
    }
}

TEST(RefocusGuide, StretchTableWidensNarrowSpreads) {
    struct Case {
        int32_t lo, hi;
        float scale;
        int32_t base, top;
    };
    const Case cases[] = {
        {100, 112, 19.0f / 12.0f, 97, 115},  // 12 -> trunc(128 * 144 / 961) = 19
        {100, 130, 119.0f / 30.0f, 56, 174},
        {60, 124, 2.0f, 28, 156},            // 64 -> 128
        {2, 14, 19.0f / 12.0f, 0, 18},       // would start below 0: shifted up
        {243, 255, 19.0f / 12.0f, 237, 255}, // would end above 255: shifted down
        {20, 220, 1.0f, -1, -1},             // 200: copied
        {50, 50, 1.0f, -1, -1},              // no spread: copied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lo);
        uint8_t table[256];
        float scale = 0.0f;
        BuildStretchTable(c.lo, c.hi, table, &scale);
        // Exact float equality, so the table's scale must be the same float quotient as the
        // expected value.
        EXPECT_EQ(scale, c.scale);
        // A base of -1 marks cases whose spread is left alone: the table is the identity and the
        // scale is 1.
        if (c.base < 0) {
            for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
            continue;
        }
        EXPECT_EQ(table[0], c.base);
        EXPECT_EQ(table[c.lo], c.base);
        EXPECT_EQ(table[c.hi], c.top);
        EXPECT_EQ(table[255], c.top);
        for (int32_t i = c.lo + 1; i < c.hi; ++i) {
            // Interior entries are base + (i - lo) x scale truncated. Entries at or below lo hold
            // base, and entries at or above hi hold top.
            ASSERT_EQ(table[i], static_cast<int32_t>(static_cast<float>(c.base) + static_cast<float>(i - c.lo) * c.scale));
        }
    }
}

TEST_F(RefocusObject, EdgeMaskMarksDepthEdgesWithinOnePixel) {
    TestImage src(OSIM_FMT_NV21, 128, 96), dst(OSIM_FMT_NV21, 128, 96);
    // A flat map has no depth edge.
    {
        RefocusEngine e(engine_);
        ASSERT_EQ(e.BindImages(&src.desc, &dst.desc), 0);
        // A 48 x 64 map matches the 64 x 48 guide of a 128 x 96 source, and a constant map gives
        // an empty mask.
        ASSERT_EQ(e.PrepareGuide(cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), 90, 90), 0);
        EXPECT_TRUE(e.IsMaskEmpty());
        EXPECT_EQ(cv::countNonZero(e.edgeMask), 0);
    }
    // A map of the guide's size with a vertical step at column 20: the
    // softened mask is 255 on Canny's edge pixels, set within one pixel of
    // them, fading out over the next and 0 from three pixels away.
    for (int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        RefocusEngine e(engine_);
        ASSERT_EQ(e.BindImages(&src.desc, &dst.desc), 0);
        // At scale 2 the map is half the guide's size, and only a non-empty mask is checked, since
        // the upscaled step has no exact reference here.
        const cv::Mat map = StepMap(48 / scale, 64 / scale, 20 / scale, 200, 60);
        ASSERT_EQ(e.PrepareGuide(map, 60, 200), 0);
        EXPECT_FALSE(e.IsMaskEmpty());
        if (scale != 1) continue;
        cv::Mat edges;
        // Reference edges come from Canny with thresholds 10 and 30, aperture 3 and the L1
        // gradient, run on the same map.
        cv::Canny(map, edges, 10, 30, 3, false);
        for (int32_t y = 0; y < 48; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                // Chebyshev distance to the nearest reference edge within three rows. It stays 64
                // when none is found, which counts as far away.
                int32_t distance = 64;
                for (int32_t ex = 0; ex < 64; ++ex) {
                    for (int32_t ey = std::max(0, y - 3); ey <= std::min(47, y + 3); ++ey) {
                        if (edges.at<uint8_t>(ey, ex) != 0) distance = std::min(distance, std::max(std::abs(ex - x), std::abs(ey - y)));
                    }
                }
                if (distance == 0) {
                    ASSERT_EQ(e.edgeMask.at<uint8_t>(y, x), 255) << y << "," << x;
                }
                // A distance of 2 is left unchecked because there the mask is still fading.
                if (distance == 1) {
                    ASSERT_GE(e.edgeMask.at<uint8_t>(y, x), 170) << y << "," << x;
                }
                if (distance >= 3) {
                    ASSERT_EQ(e.edgeMask.at<uint8_t>(y, x), 0) << y << "," << x;
                }
            }
        }
    }
}

TEST_F(RefocusObject, PrepareGuideNeedsASourceAndMemory) {
    RefocusEngine unbound(engine_);
    // Without a bound source the guide cannot be built, and the call returns 2.
    EXPECT_EQ(unbound.PrepareGuide(RampMap(24, 32), 40, 200), 2);
    TestImage src(OSIM_FMT_NV21, 128, 96), dst(OSIM_FMT_NV21, 128, 96);
    const int64_t before = KitbaseLiveBlocks();
    // Map half the guide (2x upscale buffer) and map of another size (tables).
    for (const cv::Mat& map : {RampMap(24, 32), RampMap(30, 40)}) {
        int32_t failures = 0;
        for (int32_t n = 1; n <= 8; ++n) {
            RefocusEngine e(engine_);
            ASSERT_EQ(e.BindImages(&src.desc, &dst.desc), 0);
            KitbaseFailAllocation(n);
            const int32_t rc = e.PrepareGuide(map, 40, 200);
            KitbaseFailAllocation(0);
            // An injected failure either misses every allocation of the call or makes it return 4;
            // no other code is allowed.
            ASSERT_TRUE(rc == 0 || rc == 4) << rc;
            failures += rc == 4;
        }
        // At least two of the eight injected positions must hit an allocation.
        EXPECT_GE(failures, 2);  // the upscale or resize buffer and a box filter
    }
    EXPECT_EQ(KitbaseLiveBlocks(), before);
}

}  // namespace

// The work planes: kept while the sizes stay, a whole new set for others,
// and the held set untouched by a failed or refused reservation.
TEST(RenderPlanes, ReserveKeepsOrReplacesTheWholeSet) {
    const int64_t live = KitbaseLiveBlocks();
    {
        RenderPlanes planes;
        // In each PlaneSizes, the first pair gives the rows and columns of the wide-sized planes.
        // The second pair gives those of the blend-sized planes, and fullLuma doubles the second
        // pair plus spare rows.
        const PlaneSizes small{12, 16, 24, 32}, large{30, 41, 61, 83};
        ASSERT_EQ(planes.Reserve(small), 0);
        // The whole set lives in one Kitbase block, which is why the live count grows by exactly
        // 1.
        const void* block = planes.Block();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(planes.wide.size(), cv::Size(16, 12));
        EXPECT_EQ(planes.blendWeight.size(), cv::Size(32, 24));
        EXPECT_EQ(planes.blendWeight.type(), CV_16SC1);
        EXPECT_EQ(planes.chromaWeight.size(), cv::Size(16, 12));
        EXPECT_EQ(planes.fullLuma.size(), cv::Size(64, 48 + RenderPlanes::kFullLumaSpareRows));

        // The same sizes allocate nothing.
        const int64_t calls = KitbaseAllocationCalls();
        ASSERT_EQ(planes.Reserve(small), 0);
        EXPECT_EQ(KitbaseAllocationCalls(), calls);
        EXPECT_EQ(planes.Block(), block);

        // Refused or without memory: the small set stays as it was.
        KitbaseFailAllocation(1);
        EXPECT_EQ(planes.Reserve(large), 4);
        KitbaseFailAllocation(0);
        // A set of sizes that is refused returns 2 and, like the failed one above, keeps the held
        // set and block.
        EXPECT_EQ(planes.Reserve(PlaneSizes{12, 16, 1, 32}), 2);
        EXPECT_TRUE(planes.Holds(small));
        EXPECT_EQ(planes.Block(), block);
        EXPECT_EQ(planes.fullLuma.size(), cv::Size(64, 48 + RenderPlanes::kFullLumaSpareRows));
        EXPECT_EQ(KitbaseLiveBlocks(), live + 1);

        ASSERT_EQ(planes.Reserve(large), 0);
        EXPECT_TRUE(planes.Holds(large));
        EXPECT_EQ(planes.wide.size(), cv::Size(41, 30));
        EXPECT_EQ(planes.dilated.size(), cv::Size(83, 61));
        EXPECT_EQ(planes.fullLuma.size(), cv::Size(166, 122 + RenderPlanes::kFullLumaSpareRows));
        // Still one block after replacement, so the small set's block was released.
        EXPECT_EQ(KitbaseLiveBlocks(), live + 1);
        // Within a stage no two planes share a byte.
        const auto disjoint = [](std::initializer_list<const cv::Mat*> stage) {
            std::vector<std::pair<const uint8_t*, const uint8_t*>> spans;
            for (const cv::Mat* m : stage) spans.emplace_back(m->datastart, m->dataend);
            std::sort(spans.begin(), spans.end());
            for (size_t i = 1; i < spans.size(); ++i) {
                if (spans[i].first < spans[i - 1].second) return false;
            }
            return true;
        };
        EXPECT_TRUE(disjoint({&planes.wide, &planes.smoothDefocus, &planes.smoothCloseness, &planes.rowMean,
                              &planes.halfRow, &planes.halfCloseness, &planes.unrepaired, &planes.strongMask,
                              &planes.blendWeight, &planes.chromaWeight}));
        // Only planes within one stage are checked; planes of different stages are not compared
        // with each other.
        EXPECT_TRUE(disjoint({&planes.dilated, &planes.levelMap, &planes.boundaryLayer, &planes.fullLuma}));
    }
    // Destroying the planes releases their single block.
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}
