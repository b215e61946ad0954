/*
 * Checks the image-buffer helpers. AllocImage and AllocImageEven must lay out all planes of a
 * format in one block, with the expected pitches and plane offsets. FreeImage must release that
 * block and null plane 0. CopyImage and CopyImageRect must move exactly the bytes of each plane.
 * Allocation tests compare each descriptor with a table and count live blocks through the kitbase
 * hooks, including a forced allocation failure. Copy tests build patterned TestImage buffers with
 * padded rows, keep a copy of the destination, and check every byte, padding included, with
 * ExpectRegionCopied.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image_buffer.h"
#include "kitbase_test.h"

namespace {

// Zeroed descriptor: any field a test leaves unset reads as zero or null. The failure tests rely
// on this when they check that format and width are still 0.
OSIM_OFFSCREEN Blank() {
    OSIM_OFFSCREEN d;
    std::memset(&d, 0, sizeof d);
    return d;
}

// One expected layout. pitch1 serves every chroma plane, plane offsets are bytes from plane 0, and
// a plane1 of -1 skips all chroma checks.
struct AllocCase {
    PixelFormat format;
    int32_t width, height;
    int32_t pitch0, pitch1;
    ptrdiff_t plane1, plane2;  // offsets from plane 0 (plane2 -1: not set)
    size_t bytes;              // the whole block, every byte of it written below
};

TEST(AllocImage, LaysOutOneBlockPerFormat) {
    // Luma pitch is the row bytes rounded up to a multiple of 4 (641 → 644). Interleaved NV21/NV12
    // chroma keeps the luma pitch, while planar I420/YV12 chroma takes half of it. Chroma rows are
    // half the height rounded up: 1081 rows give 541. For I420 10 × 6 that is 72 luma bytes plus
    // two planes of 3 rows at pitch 6, 108 bytes in all.
    const AllocCase cases[] = {
        {OSIM_FMT_NV21, 641, 480, 644, 644, 480 * 644, -1, 644 * 480 + 240 * 644},
        {OSIM_FMT_NV21, 1922, 1081, 1924, 1924, 1924 * 1081, -1, 1924 * 1081 + 541 * 1924},
        {OSIM_FMT_NV12, 5, 3, 8, 8, 24, -1, 8 * 3 + 2 * 8},
        {OSIM_FMT_I420, 10, 6, 12, 6, 72, 72 + 3 * 6, 12 * 6 * 3 / 2},
        {OSIM_FMT_YV12, 16, 8, 16, 8, 128, 128 + 4 * 8, 192},
        {OSIM_FMT_GRAY8, 7, 2, 8, 0, -1, -1, 16},
    };
    for (const AllocCase& c : cases) {
        const int64_t live = KitbaseLiveBlocks();
        OSIM_OFFSCREEN img = Blank();
        ASSERT_EQ(AllocImage(nullptr, c.width, c.height, c.format, &img), OSP_OK);
        EXPECT_EQ(img.format, c.format);
        EXPECT_EQ(img.width, c.width);
        EXPECT_EQ(img.height, c.height);
        EXPECT_EQ(img.pitch[0], c.pitch0);
        // Single-plane formats mark plane1 -1, so their other pitches and pointers go unchecked.
        if (c.plane1 >= 0) {
            EXPECT_EQ(img.pitch[1], c.pitch1);
            EXPECT_EQ(img.plane[1] - img.plane[0], c.plane1);
        }
        if (c.plane2 >= 0) {
            EXPECT_EQ(img.plane[2] - img.plane[0], c.plane2);
            // Both planar chroma planes share one pitch.
            EXPECT_EQ(img.pitch[2], c.pitch1);
        }
        // Filling c.bytes from plane 0 also covers the chroma planes, because the whole layout is
        // one contiguous block after it.
        std::memset(img.plane[0], 0x5A, c.bytes);  // the address sanitizer checks the size
        // Exactly one new live block per image: the planes are not allocated separately.
        EXPECT_EQ(KitbaseLiveBlocks(), live + 1);
        FreeImage(nullptr, &img);
        EXPECT_EQ(img.plane[0], nullptr);
        EXPECT_EQ(KitbaseLiveBlocks(), live);
        FreeImage(nullptr, &img);  // a freed descriptor is left alone
    }
}

TEST(AllocImage, RefusesWhatItCannotMake) {
    const int64_t live = KitbaseLiveBlocks();
    uint8_t dummy = 0;
    OSIM_OFFSCREEN img = Blank();
    // Plane 0 is made non-null before each failing call, so the test shows that failure resets it
    // rather than leaving a stale pointer.
    img.plane[0] = &dummy;
    EXPECT_EQ(AllocImage(nullptr, 64, 64, OSIM_FMT_BGR888, &img), OSP_ERR_UNSUPPORTED);
    EXPECT_EQ(img.plane[0], nullptr);
    img.plane[0] = &dummy;
    EXPECT_EQ(AllocImage(nullptr, 0, 64, OSIM_FMT_NV21, &img), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(img.plane[0], nullptr);
    EXPECT_EQ(AllocImage(nullptr, 64, 64, OSIM_FMT_NV21, nullptr), OSP_ERR_INVALID_ARG);

    // With an allocation forced to fail, the call must report no memory, clear plane 0 and leave
    // the live-block count where it started.
    KitbaseFailAllocation(1);
    EXPECT_EQ(AllocImage(nullptr, 64, 64, OSIM_FMT_NV21, &img), OSP_ERR_NO_MEMORY);
    EXPECT_EQ(img.plane[0], nullptr);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

TEST(AllocImageEven, RoundsDownToEvenAndPadsPitches) {
    // Width and height lose their low bit first: NV21 9 × 7 becomes 8 × 6, giving 48 luma bytes
    // and 3 chroma rows of 8. Every pitch here, chroma included, is rounded up to a multiple of 4.
    // BGR888 with 6 pixels is 18 bytes, pitch 20; I420 chroma is 5 bytes, pitch 8, where
    // AllocImage gave 6. I422H chroma keeps all 6 rows, and LPI422H and TWO_PLANE keep a
    // full-height interleaved chroma plane of 32 bytes.
    const AllocCase cases[] = {
        {OSIM_FMT_GRAY8, 5, 3, 4, 0, -1, -1, 8},
        {OSIM_FMT_BGR888, 7, 5, 20, 0, -1, -1, 80},
        {OSIM_FMT_I420, 10, 6, 12, 8, 72, 72 + 24, 72 + 2 * 24},
        {OSIM_FMT_I422H, 10, 6, 12, 8, 72, 72 + 48, 72 + 2 * 48},
        {OSIM_FMT_NV21, 9, 7, 8, 8, 48, -1, 48 + 24},
        {OSIM_FMT_LPI422H, 6, 4, 8, 8, 32, -1, 64},
        {OSIM_FMT_TWO_PLANE, 6, 4, 8, 8, 32, -1, 64},
        {OSIM_FMT_YUYV, 7, 3, 12, 0, -1, -1, 24},
    };
    for (const AllocCase& c : cases) {
        OSIM_OFFSCREEN img = Blank();
        ASSERT_EQ(AllocImageEven(nullptr, c.width, c.height, c.format, &img), OSP_OK) << c.format;
        // & ~1 clears the low bit: 5 → 4, 7 → 6.
        EXPECT_EQ(img.width, c.width & ~1);
        EXPECT_EQ(img.height, c.height & ~1);
        EXPECT_EQ(img.pitch[0], c.pitch0) << c.format;
        if (c.plane1 >= 0) {
            EXPECT_EQ(img.plane[1] - img.plane[0], c.plane1) << c.format;
            EXPECT_EQ(img.pitch[1], c.pitch1) << c.format;
        }
        if (c.plane2 >= 0) {
            EXPECT_EQ(img.plane[2] - img.plane[0], c.plane2) << c.format;
        }
        std::memset(img.plane[0], 0x5A, c.bytes);
        FreeImage(nullptr, &img);
    }
}

TEST(AllocImageEven, RejectsBadArgumentsAndFormatsAndStoresNothingOnFailure) {
    const int64_t live = KitbaseLiveBlocks();
    OSIM_OFFSCREEN img = Blank();
    EXPECT_EQ(AllocImageEven(nullptr, 8, 8, OSIM_FMT_NV21, nullptr), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(AllocImageEven(nullptr, 0, 8, OSIM_FMT_NV21, &img), OSP_ERR_INVALID_ARG);
    // Width 1 rounds down to 0, so it is refused just like width 0.
    EXPECT_EQ(AllocImageEven(nullptr, 1, 8, OSIM_FMT_NV21, &img), OSP_ERR_INVALID_ARG);
    // YV12 is accepted by AllocImage but refused by AllocImageEven.
    EXPECT_EQ(AllocImageEven(nullptr, 8, 8, OSIM_FMT_YV12, &img), OSP_ERR_UNSUPPORTED);
    EXPECT_EQ(AllocImageEven(nullptr, 8, 8, OSIM_FMT_RGB888, &img), OSP_ERR_UNSUPPORTED);
    // After the forced failure the descriptor's format and width still read zero: nothing is
    // stored unless the allocation succeeds.
    KitbaseFailAllocation(1);
    EXPECT_EQ(AllocImageEven(nullptr, 8, 8, OSIM_FMT_NV21, &img), OSP_ERR_NO_MEMORY);
    EXPECT_EQ(img.plane[0], nullptr);
    EXPECT_EQ(img.format, 0u);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

// A test image with its own buffers, every byte distinct by plane and place.
struct TestImage {
    OSIM_OFFSCREEN d = Blank();
    std::vector<uint8_t> planes[3];

    // Each plane is a vector of pitch × rows, where pitch is the plane's row bytes plus padding.
    // The default is three bytes a pixel; I420 has full luma plus two w/2 × h/2 planes, NV21 full
    // luma plus w interleaved bytes over h/2 rows, and YUYV 2w bytes. The loop stops at the first
    // plane with no rows, whose pointer stays null.
    TestImage(PixelFormat format, int32_t w, int32_t h, int32_t padding, uint8_t seed) {
        d.format = format;
        d.width = w;
        d.height = h;
        struct Shape {
            int32_t bytes, rows;
        };
        Shape shapes[3] = {{w * 3, h}, {0, 0}, {0, 0}};
        switch (format) {
            case OSIM_FMT_I420: shapes[0] = {w, h}; shapes[1] = shapes[2] = {w / 2, h / 2}; break;
            case OSIM_FMT_NV21: shapes[0] = {w, h}; shapes[1] = {w, h / 2}; break;
            case OSIM_FMT_YUYV: shapes[0] = {2 * w, h}; break;
            default: break;
        }
        for (size_t i = 0; i < 3 && shapes[i].rows > 0; ++i) {
            d.pitch[i] = shapes[i].bytes + padding;
            planes[i].resize(static_cast<size_t>(d.pitch[i]) * shapes[i].rows);
            for (size_t k = 0; k < planes[i].size(); ++k) {
                // Step 7 is odd, so any two bytes of a plane fewer than 256 apart differ, and the
                // 50-per-plane offset shifts each plane's pattern. A byte read from the wrong row,
                // column or plane therefore shows.
                planes[i][k] = static_cast<uint8_t>(seed + 50 * i + k * 7);
            }
            d.plane[i] = planes[i].data();
        }
    }
    // The copy must aim its descriptor at its own vectors; a member-wise copy would leave d.plane
    // pointing into the other image's buffers. Empty planes keep the copied pointer.
    TestImage(const TestImage& other) : d(other.d) {
        for (int i = 0; i < 3; ++i) {
            planes[i] = other.planes[i];
            if (!planes[i].empty()) d.plane[i] = planes[i].data();
        }
    }
    // Indexes with the plane's own pitch, so padding bytes past the row width can be read too.
    uint8_t At(int plane, int32_t row, int32_t column) const {
        return planes[plane][static_cast<size_t>(row) * d.pitch[plane] + column];
    }
};

// Independent reference: byte (row, column) of `plane` in `dst` after a copy
// of `rect` from `src` at (sx, sy) into `dst` at (dx, dy).
void ExpectRegionCopied(const TestImage& dst, const TestImage& before, const TestImage& src, int plane,
                        int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t bytes, int32_t rows) {
    // The row count comes from the buffer size. Every byte up to the pitch is walked, so padding
    // outside the rectangle must match the saved image as well.
    const int32_t planeRows = static_cast<int32_t>(dst.planes[plane].size() / dst.d.pitch[plane]);
    for (int32_t r = 0; r < planeRows; ++r) {
        for (int32_t c = 0; c < dst.d.pitch[plane]; ++c) {
            const bool inside = r >= dy && r < dy + rows && c >= dx && c < dx + bytes;
            // Inside the rectangle a byte maps back to the source at the same offset from (sx,
            // sy). For example, with dx 2 and sx 6, destination column 5 reads source column 9.
            const uint8_t want = inside ? src.At(plane, r - dy + sy, c - dx + sx) : before.At(plane, r, c);
            // ASSERT stops at the first wrong byte, so a broken copy reports one position, not
            // thousands.
            ASSERT_EQ(dst.At(plane, r, c), want) << "plane " << plane << " row " << r << " column " << c;
        }
    }
}

TEST(CopyImage, CopiesEachPlaneWithItsOwnPitch) {
    // The pitches differ (13 against 17), so each row must be addressed with its own image's
    // pitch.
    const TestImage src(OSIM_FMT_NV21, 10, 6, 3, 1);
    TestImage dst(OSIM_FMT_NV21, 10, 6, 7, 99);
    const TestImage before = dst;
    ASSERT_EQ(CopyImage(&src.d, &dst.d), OSP_OK);
    ExpectRegionCopied(dst, before, src, 0, 0, 0, 0, 0, 10, 6);
    // NV21 chroma: 10 interleaved bytes over 6 / 2 = 3 rows.
    ExpectRegionCopied(dst, before, src, 1, 0, 0, 0, 0, 10, 3);

    const TestImage i420(OSIM_FMT_I420, 8, 4, 0, 3);
    TestImage i420dst(OSIM_FMT_I420, 8, 4, 5, 40);
    const TestImage i420before = i420dst;
    ASSERT_EQ(CopyImage(&i420.d, &i420dst.d), OSP_OK);
    // I420 chroma planes are 4 bytes by 2 rows each; luma is not rechecked here.
    for (int p = 1; p < 3; ++p) ExpectRegionCopied(i420dst, i420before, i420, p, 0, 0, 0, 0, 4, 2);
}

TEST(CopyImage, RejectsMismatchesAndChangesNothing) {
    const TestImage src(OSIM_FMT_NV21, 10, 6, 0, 1);
    TestImage narrow(OSIM_FMT_NV21, 8, 6, 2, 9);
    TestImage squeezed(OSIM_FMT_NV21, 10, 6, 0, 9);
    squeezed.d.pitch[1] = 9;  // a chroma row would overlap the next
    TestImage missing(OSIM_FMT_NV21, 10, 6, 0, 9);
    missing.d.plane[1] = nullptr;
    // Built as NV21 and relabelled, so its buffers exist and only the format can cause the
    // refusal.
    TestImage yv12(OSIM_FMT_NV21, 10, 6, 0, 9);
    yv12.d.format = OSIM_FMT_YV12;
    TestImage yv12src = yv12;

    EXPECT_EQ(CopyImage(&src.d, nullptr), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(CopyImage(&src.d, &narrow.d), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(CopyImage(&src.d, &squeezed.d), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(CopyImage(&src.d, &missing.d), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(CopyImage(&yv12src.d, &yv12.d), OSP_ERR_UNSUPPORTED);
    // Squeezed's luma is compared with a fresh image of the same seed: the refused copy wrote
    // nothing, not even to the luma plane whose pitch was fine.
    EXPECT_EQ(squeezed.planes[0], TestImage(OSIM_FMT_NV21, 10, 6, 0, 9).planes[0]);
}

TEST(CopyImageRect, CopiesTheRectangleOfEveryPlane) {
    {
        // I420: both chroma planes, each from and into its own plane.
        const TestImage src(OSIM_FMT_I420, 16, 8, 4, 1);
        TestImage dst(OSIM_FMT_I420, 16, 8, 2, 77);
        const TestImage before = dst;
        // Rectangles are left, top, right, bottom, with right and bottom excluded: 8 × 4 pixels
        // here.
        const ImageRect from = {6, 2, 14, 6};
        const ImageRect to = {2, 4, 10, 8};
        ASSERT_EQ(CopyImageRect(&src.d, &from, &dst.d, &to), OSP_OK);
        ExpectRegionCopied(dst, before, src, 0, 2, 4, 6, 2, 8, 4);
        // Chroma halves every coordinate: (6, 2)-(14, 6) becomes 4 × 2 bytes from (3, 1) into (1,
        // 2).
        ExpectRegionCopied(dst, before, src, 1, 1, 2, 3, 1, 4, 2);
        ExpectRegionCopied(dst, before, src, 2, 1, 2, 3, 1, 4, 2);
    }
    {
        // NV21 with an odd left edge: the chroma copy starts one byte to the left.
        const TestImage src(OSIM_FMT_NV21, 12, 8, 0, 5);
        TestImage dst(OSIM_FMT_NV21, 12, 8, 3, 60);
        const TestImage before = dst;
        const ImageRect from = {3, 2, 9, 6};
        const ImageRect to = {5, 4, 11, 8};
        ASSERT_EQ(CopyImageRect(&src.d, &from, &dst.d, &to), OSP_OK);
        ExpectRegionCopied(dst, before, src, 0, 5, 4, 3, 2, 6, 4);
        // Left edges round down to an even pixel, 3 → 2 in the source and 5 → 4 in the
        // destination. The width stays 6 bytes, and rows 2-6 halve to 1-3.
        ExpectRegionCopied(dst, before, src, 1, 4, 2, 2, 1, 6, 2);
    }
    {
        // Packed 4:2:2: two bytes a pixel.
        const TestImage src(OSIM_FMT_YUYV, 8, 4, 2, 5);
        TestImage dst(OSIM_FMT_YUYV, 8, 4, 0, 60);
        const TestImage before = dst;
        const ImageRect whole = {0, 0, 8, 4};
        const ImageRect corner = {0, 0, 2, 1};
        const ImageRect at = {6, 3, 8, 4};
        ASSERT_EQ(CopyImageRect(&src.d, &corner, &dst.d, &at), OSP_OK);
        // Two pixels are four bytes, so the 2 × 1 corner lands at byte column 12 of row 3.
        ExpectRegionCopied(dst, before, src, 0, 12, 3, 0, 0, 4, 1);
        // The whole-image copy covers every destination byte (pitch 16, no padding), even though
        // the source rows carry 2 extra bytes.
        ASSERT_EQ(CopyImageRect(&src.d, &whole, &dst.d, &whole), OSP_OK);
        ExpectRegionCopied(dst, before, src, 0, 0, 0, 0, 0, 16, 4);
    }
}

TEST(CopyImageRect, RejectsRectanglesThatDoNotFitAndChangesNothing) {
    const TestImage src(OSIM_FMT_NV21, 12, 8, 0, 5);
    TestImage dst(OSIM_FMT_NV21, 12, 8, 0, 60);
    const TestImage before = dst;
    const ImageRect ok = {0, 0, 4, 4};
    const ImageRect bad[] = {
        {-1, 0, 3, 4},   // left of the image
        {0, -2, 4, 2},   // above it
        {9, 0, 13, 4},   // past the right edge
        {0, 5, 4, 9},    // past the bottom
        {4, 0, 0, 4},    // reversed
        {0, 0, 4, 3},    // another height
        {0, 0, 5, 4},    // another width
    };
    // Each bad rectangle is tried both as source and as destination against the valid 4 × 4 one.
    for (const ImageRect& r : bad) {
        EXPECT_EQ(CopyImageRect(&src.d, &r, &dst.d, &ok), OSP_ERR_INVALID_ARG) << r.left << "," << r.top;
        EXPECT_EQ(CopyImageRect(&src.d, &ok, &dst.d, &r), OSP_ERR_INVALID_ARG) << r.left << "," << r.top;
    }
    EXPECT_EQ(CopyImageRect(&src.d, &ok, &dst.d, nullptr), OSP_ERR_INVALID_ARG);
    TestImage bgr(OSIM_FMT_BGR888, 4, 4, 0, 1);
    TestImage bgr2 = bgr;
    // CopyImageRect refuses BGR888 descriptors.
    EXPECT_EQ(CopyImageRect(&bgr2.d, &ok, &bgr.d, &ok), OSP_ERR_UNSUPPORTED);
    // None of the refused calls wrote a byte of either NV21 plane.
    EXPECT_EQ(dst.planes[0], before.planes[0]);
    EXPECT_EQ(dst.planes[1], before.planes[1]);
}

}  // namespace
