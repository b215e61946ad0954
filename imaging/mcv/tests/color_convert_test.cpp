/*
 * Checks the colour converters in five ways: against floating-point reference transforms at many
 * sizes, against fixed worked examples, by refusing descriptors that do not fit, against OpenCV's
 * full-range YCrCb conversions, and by band workers that must rebuild the whole-image result. The
 * reference helpers return the planes that a member should leave behind. The images come from
 * Make, and the member tables and the run over every size come from the colortest helpers. Each
 * band test runs the workers over an image copy whose plane pointers are moved onto that copy's
 * own buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "color_band.h"
#include "mcv_color.h"
#include "tests/color_member_tables.h"
#include "tests/color_reference_run.h"
#include "tests/color_test_images.h"

using namespace colortest;

namespace {

// Reference transforms written with floating-point floors rather than shifts.
int32_t Clamp(double v) { return static_cast<int32_t>(std::min(255.0, std::max(0.0, v))); }
// A floor, not a truncation, so a negative quotient rounds toward minus infinity the way an
// arithmetic shift does: floor(-57/32) is -2, not -1.
int32_t Fl(double v) { return static_cast<int32_t>(std::floor(v)); }
struct Bgr {
    int32_t b, g, r;
};
Bgr RefYuvToRgb(int32_t y, int32_t u, int32_t v) {
    const double du = u - 128, dv = v - 128;
    // For y=100, u=127, v=128: du=-1 gives b=100+floor(-1.78)=98, g=100-0-floor(-0.34)=101 and
    // r=100. With u=129 it gives 101, 100, 100, so one level either side of 128 is not symmetric.
    return {Clamp(y + Fl(57 * du / 32)), Clamp(y - Fl(23 * dv / 32) - Fl(11 * du / 32)), Clamp(y + Fl(45 * dv / 32))};
}
struct Yuv {
    int32_t y, u, v;
};
Yuv RefRgbToYuv(int32_t r, int32_t g, int32_t b, bool wideV) {
    // The Y weights sum to 64, so grey stays grey: r=g=b=255 gives 255*64/64=255.
    const int32_t y = Fl((19.0 * r + 38.0 * g + 7.0 * b) / 64);
    const int32_t u = Clamp(Fl((b - y) * 9.0 / 16) + 128);
    // For green (0,255,0), y=151 and r-y=-151. 23/32 gives floor(-108.53)=-109, so V is 19; 91/128
    // gives floor(-107.35)=-108, so V is 20. These are the two V values in the worked-example
    // table.
    const int32_t v = Clamp((wideV ? Fl((r - y) * 23.0 / 32) : Fl((r - y) * 91.0 / 128)) + 128);
    return {y, u, v};
}


// Even and odd widths and heights, and the smallest images.
const std::vector<std::pair<int32_t, int32_t>> kSizes = {{2, 2}, {3, 3}, {5, 3}, {6, 4}, {17, 9}, {32, 7}, {71, 6}};

// The destination the member should produce: the source's pixels through the
// reference transform; pixels without a chroma sample of their own left as
// they were.
Planes ExpectYuvToRgb(const Member& m, Image& src, Image dst) {
    const int32_t w = src.d.width, h = src.d.height;
    // For a 5x3 NV21 image, 2 rows and 4 columns are converted; row 2 and column 4 keep the
    // destination's earlier bytes.
    const int32_t rows = SubY(m.src) == 2 ? h & ~1 : h;
    const RgbOrder o = OrderOf(m.dst);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < (w & ~1); ++x) {
            const YuvPtrs s = Locate(src, x, y);
            const Bgr c = RefYuvToRgb(*s.y, *s.u, *s.v);
            uint8_t* d = RgbAt(dst, x, y);
            d[o.b] = uint8_t(c.b), d[o.g] = uint8_t(c.g), d[o.r] = uint8_t(c.r);
            // Alpha is written as the low byte of kAlpha, the same byte the band test passes to
            // its workers.
            if (o.a >= 0) d[o.a] = uint8_t(kAlpha & 0xFF);
        }
    }
    return dst.planes;
}

// Every pixel's Y; chroma from the top-left pixel of each block, for the
// blocks the destination layout has room for.
Planes ExpectRgbToYuv(const Member& m, Image& src, Image dst) {
    const int32_t w = src.d.width, h = src.d.height;
    // Only LPI422H destinations take the wider 23/32 V rule.
    const bool wideV = m.dst == OSIM_FMT_LPI422H;
    const RgbOrder o = OrderOf(m.src);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = RgbAt(src, x, y);
            const Yuv c = RefRgbToYuv(p[o.r], p[o.g], p[o.b], wideV);
            const YuvPtrs d = Locate(dst, x, y);
            // The skip comes before Y is written, so that pixel's luma also keeps the value it was
            // made with.
            if (IsPacked422(m.dst) && d.u == nullptr) continue;  // a lone last pixel has no pair
            *d.y = uint8_t(c.y);
            // Chroma comes from the top-left pixel of each block alone, not from an average of the
            // block.
            if (x % SubX(m.dst) == 0 && y % SubY(m.dst) == 0 && d.u != nullptr) {
                *d.u = uint8_t(c.u);
                *d.v = uint8_t(c.v);
            }
        }
    }
    return dst.planes;
}

// Both families, every member, every size and pitch (color_reference_run.h).
TEST(ColorConvert, MembersMatchTheReferenceAtEverySize) {
    ExpectMembersMatch(MembersOf({&kYuvToRgb}), kSizes, ExpectYuvToRgb);
    ExpectMembersMatch(MembersOf({&kRgbToYuv}), kSizes, ExpectRgbToYuv);
}

// One uniform 2x2 NV21 image through the reference member.
Bgr Nv21Pixel(uint8_t y, uint8_t u, uint8_t v) {
    uint8_t luma[4] = {y, y, y, y};
    uint8_t chroma[2] = {v, u};
    uint8_t out[12] = {};
    OSIM_OFFSCREEN s{OSIM_FMT_NV21, 2, 2, {luma, chroma}, {2, 2}};
    OSIM_OFFSCREEN d{OSIM_FMT_BGR888, 2, 2, {out}, {6}};
    EXPECT_EQ(mcvColorNV21toBGR888u8(&s, &d), MCV_OK);
    // out[9..11] is the bottom-right pixel: row 1 starts at the pitch of 6, plus 3 bytes for
    // column 1.
    return {out[9], out[10], out[11]};
}

TEST(ColorConvert, YuvToRgbWorkedExamples) {
    struct Case {
        uint8_t y, u, v;
        Bgr bgr;
    };
    const Case cases[] = {
        {128, 128, 128, {128, 128, 128}}, {16, 128, 128, {16, 16, 16}},   {100, 127, 128, {98, 101, 100}},
        {100, 129, 128, {101, 100, 100}}, {0, 255, 0, {226, 49, 0}},      {255, 0, 255, {27, 208, 255}},
    };
    for (const Case& c : cases) {
        const Bgr got = Nv21Pixel(c.y, c.u, c.v);
        EXPECT_EQ(got.b, c.bgr.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(got.g, c.bgr.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(got.r, c.bgr.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    }
}

TEST(ColorConvert, RgbToYuvWorkedExamples) {
    struct Case {
        uint8_t r, g, b;
        Yuv yuv;
        uint8_t lpV;  // V of the LPI422H members
    };
    const Case cases[] = {
        {255, 255, 255, {255, 128, 128}, 128}, {0, 0, 0, {0, 128, 128}, 128},  {255, 0, 0, {75, 85, 255}, 255},
        {0, 0, 255, {27, 255, 108}, 108},      {0, 255, 0, {151, 43, 20}, 19}, {100, 50, 200, {81, 194, 141}, 141},
    };
    for (const Case& c : cases) {
        uint8_t rgba[16];
        // All four pixels are the same, so a block's chroma equals that of any one pixel; alpha is
        // 0.
        for (int i = 0; i < 4; ++i) rgba[4 * i] = c.r, rgba[4 * i + 1] = c.g, rgba[4 * i + 2] = c.b, rgba[4 * i + 3] = 0;
        uint8_t luma[4] = {}, chroma[2] = {}, lpChroma[4] = {};
        OSIM_OFFSCREEN s{OSIM_FMT_RGBA8888, 2, 2, {rgba}, {8}};
        OSIM_OFFSCREEN nv21{OSIM_FMT_NV21, 2, 2, {luma, chroma}, {2, 2}};
        ASSERT_EQ(mcvColorRGBA8888toNV21u8(&s, &nv21), MCV_OK);
        // luma[3] is the bottom-right Y. In NV21's pair V is byte 0 and U byte 1.
        EXPECT_EQ(luma[3], c.yuv.y);
        EXPECT_EQ(chroma[1], c.yuv.u);
        EXPECT_EQ(chroma[0], c.yuv.v);
        // The luma buffer is reused here; after this call only the LPI422H V is checked.
        OSIM_OFFSCREEN lp{OSIM_FMT_LPI422H, 2, 2, {luma, lpChroma}, {2, 2}};
        ASSERT_EQ(mcvColorRGBA8888toLPI422Hu8(&s, &lp), MCV_OK);
        EXPECT_EQ(lpChroma[3], c.lpV) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(ColorConvert, OddNv21LeavesTheLastColumnAndRow) {
    Image src = Make(OSIM_FMT_NV21, 5, 3, P, 7);
    Image dst = Make(OSIM_FMT_BGR888, 5, 3, P, 8);
    const Image before = dst;
    ASSERT_EQ(mcvColorNV21toBGR888u8(&src.d, &dst.d), MCV_OK);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            // Only the even 4x2 part has whole 2x2 chroma blocks; the member leaves the rest
            // untouched.
            const bool converted = y < 2 && x < 4;
            const uint8_t* now = RgbAt(dst, x, y);
            const uint8_t* was = RgbAt(const_cast<Image&>(before), x, y);
            EXPECT_EQ(std::equal(now, now + 3, was), !converted) << x << "," << y;
        }
    }
}

// Descriptors that do not fit: the result and an untouched destination.
TEST(ColorConvert, RejectsWhatDoesNotFitAndWritesNothing) {
    struct Case {
        const char* what;
        std::function<void(OSIM_OFFSCREEN& s, OSIM_OFFSCREEN& d)> spoil;
        int32_t result;
    };
    // Each case spoils one field of fresh 6x6 images. A pitch of 17 is below the 18 bytes of a
    // BGR888 row, and 5 is below the 6 bytes of an NV21 chroma row.
    const Case nv21ToBgr[] = {
        {"source format", [](OSIM_OFFSCREEN& s, OSIM_OFFSCREEN&) { s.format = OSIM_FMT_NV12; }, MCV_ERR_ARG},
        {"destination format", [](OSIM_OFFSCREEN&, OSIM_OFFSCREEN& d) { d.format = OSIM_FMT_RGB888; }, MCV_ERR_ARG},
        {"destination 1 wide", [](OSIM_OFFSCREEN&, OSIM_OFFSCREEN& d) { d.width = 1; }, MCV_ERR_ARG},
        {"source 1 high", [](OSIM_OFFSCREEN& s, OSIM_OFFSCREEN&) { s.height = 1; }, MCV_ERR_ARG},
        {"source narrower than the destination", [](OSIM_OFFSCREEN& s, OSIM_OFFSCREEN&) { s.width = 4; }, MCV_ERR_ARG},
        {"source lower than the destination", [](OSIM_OFFSCREEN& s, OSIM_OFFSCREEN&) { s.height = 4; }, MCV_ERR_ARG},
        {"chroma pitch below a row", [](OSIM_OFFSCREEN& s, OSIM_OFFSCREEN&) { s.pitch[1] = 5; }, MCV_ERR_ARG},
        {"destination pitch below a row", [](OSIM_OFFSCREEN&, OSIM_OFFSCREEN& d) { d.pitch[0] = 17; }, MCV_ERR_ARG},
        {"negative pitch", [](OSIM_OFFSCREEN& s, OSIM_OFFSCREEN&) { s.pitch[0] = -9; }, MCV_ERR_ARG},
    };
    for (const Case& c : nv21ToBgr) {
        SCOPED_TRACE(c.what);
        Image src = Make(OSIM_FMT_NV21, 6, 6, P, 1);
        Image dst = Make(OSIM_FMT_BGR888, 6, 6, P, 2);
        const auto before = dst.planes;
        c.spoil(src.d, dst.d);
        EXPECT_EQ(mcvColorNV21toBGR888u8(&src.d, &dst.d), c.result);
        // The refusal must come before any byte of the destination is written.
        EXPECT_EQ(dst.planes, before);
    }
    Image src = Make(OSIM_FMT_BGR888, 6, 6, K, 1);
    Image dst = Make(OSIM_FMT_YUYV, 6, 6, K, 2);
    // A null descriptor gives MCV_ERR_NULL, not MCV_ERR_ARG.
    EXPECT_EQ(mcvColorNV21toBGR888u8(nullptr, &dst.d), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorBGR888toNV21u8(&src.d, nullptr), MCV_ERR_NULL);
    // The packed members check the destination too: a smaller one is refused.
    const auto before = dst.planes;
    // A height of 5, then a width of 4, is each smaller than the 6x6 source.
    dst.d.height = 5;
    EXPECT_EQ(mcvColorBGR888toYUYVu8(&src.d, &dst.d), MCV_ERR_ARG);
    dst.d.height = 6;
    dst.d.width = 4;
    EXPECT_EQ(mcvColorBGR888toYUYVu8(&src.d, &dst.d), MCV_ERR_ARG);
    EXPECT_EQ(dst.planes, before);
}

// cv::cvtColor's full-range YCrCb conversions use the same family of
// coefficients (1.403, 0.714, 0.344, 1.773 and 0.299, 0.587, 0.114) that the
// converters approximate in 5 to 7 bits; the gap stays within 3 levels.
TEST(ColorConvert, AgreesWithOpenCvFullRangeYCrCb) {
    const int32_t w = 64, h = 48;
    Image nv21 = Make(OSIM_FMT_NV21, w, h, P, 11);
    Image bgr = Make(OSIM_FMT_BGR888, w, h, P, 12);
    ASSERT_EQ(mcvColorNV21toBGR888u8(&nv21.d, &bgr.d), MCV_OK);
    cv::Mat ycrcb(h, w, CV_8UC3);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const YuvPtrs p = Locate(nv21, x, y);
            // cvtColor's YCrCb order is Y, Cr, Cb, so V goes second and U third.
            ycrcb.at<cv::Vec3b>(y, x) = cv::Vec3b(*p.y, *p.v, *p.u);
        }
    }
    cv::Mat expected;
    cv::cvtColor(ycrcb, expected, cv::COLOR_YCrCb2BGR);
    const cv::Mat got(h, w, CV_8UC3, bgr.d.plane[0], bgr.d.pitch[0]);
    cv::Mat diff;
    cv::absdiff(got, expected, diff);
    double worst = 0;
    // reshape(1) turns the three channels into one, since minMaxLoc takes single-channel arrays;
    // the result is the worst gap over every channel.
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 3);

    // Back: a 4:4:4 image in YV24 against cvtColor per pixel.
    Image rgb = Make(OSIM_FMT_RGB888, w, h, K, 13);
    Image yv24 = Make(OSIM_FMT_YV24, w, h, C, 14);
    ASSERT_EQ(mcvColorRGB888toYV24u8(&rgb.d, &yv24.d), MCV_OK);
    const cv::Mat rgbMat(h, w, CV_8UC3, rgb.d.plane[0]);
    cv::Mat ref;
    cv::cvtColor(rgbMat, ref, cv::COLOR_RGB2YCrCb);
    int32_t worstY = 0, worstC = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const YuvPtrs p = Locate(yv24, x, y);
            const cv::Vec3b r = ref.at<cv::Vec3b>(y, x);
            worstY = std::max(worstY, std::abs(*p.y - r[0]));
            // The reference comes back as Y, Cr, Cb, so r[1] is set against V and r[2] against U.
            worstC = std::max({worstC, std::abs(*p.v - r[1]), std::abs(*p.u - r[2])});
        }
    }
    EXPECT_LE(worstY, 3);
    EXPECT_LE(worstC, 3);
}

// A band worker converts the rows of its band exactly as the whole image
// does, and nothing else.
TEST(ColorConvert, BandWorkersMatchTheWholeImage) {
    std::vector<const Member*> banded;
    for (const auto* list : {&kYuvToRgb, &kRgbToYuv, &kRepack}) {
        for (const Member& m : *list) {
            if (ColorBandWorkerFor(m.src, m.dst) != nullptr) banded.push_back(&m);
        }
    }
    // 42 members across the three lists have band workers. The two null checks pin pairs that have
    // none.
    ASSERT_EQ(banded.size(), 42u);
    EXPECT_EQ(ColorBandWorkerFor(OSIM_FMT_RGB888, OSIM_FMT_NV21), nullptr);
    EXPECT_EQ(ColorBandWorkerFor(OSIM_FMT_YUYV, OSIM_FMT_BGR888), nullptr);
    for (const Member* m : banded) {
        SCOPED_TRACE(m->name);
        // Odd and even heights. The cuts at 6 and 10 are even, so no 2-row chroma block is split
        // between bands, and the last band ends at 13 or 14.
        for (int32_t h : {13, 14}) {
            Image src = Make(m->src, 11, h, P, 21);
            Image whole = Make(m->dst, 11, h, P, 22);
            // The copy is taken before m->fn converts whole, so both start from the same bytes.
            // Its plane pointers are then moved onto its own vectors, so the band workers write
            // into the copy and not into whole.
            Image bands = whole;
            for (size_t k = 0; k < bands.planes.size(); ++k) bands.d.plane[k] = bands.planes[k].data();
            const uint8_t alpha = kAlpha & 0xFF;
            ASSERT_EQ(m->fn(&src.d, &whole.d), MCV_OK);
            const int32_t cuts[] = {0, 6, 10, h};
            // The three bands, [0,6), [6,10) and [10,h), run in order and together cover every row
            // once.
            for (int32_t i = 0; i < 3; ++i) {
                ColorCvtBand band{&src.d, &bands.d, cuts[i], cuts[i + 1], &alpha};
                ColorBandWorkerFor(m->src, m->dst)(&band);
            }
            EXPECT_EQ(bands.planes, whole.planes) << "height " << h;
        }
    }
}

TEST(ColorConvert, BandWorkerReadsOnlyTheChromaRowsOfItsBand) {
    Image src = Make(OSIM_FMT_NV21, 4, 12, P, 31);
    Image dst = Make(OSIM_FMT_BGR888, 4, 12, P, 32);
    const auto before = dst.planes;
    // Poison every chroma row but 3 and 4: rows 6..9 must not change with it.
    Image poisoned = src;
    for (size_t k = 0; k < poisoned.planes.size(); ++k) poisoned.d.plane[k] = poisoned.planes[k].data();
    for (int32_t r = 0; r < 6; ++r) {
        if (r == 3 || r == 4) continue;
        std::fill_n(poisoned.planes[1].begin() + r * poisoned.d.pitch[1], poisoned.d.pitch[1], 0);
    }
    Image other = dst;
    for (size_t k = 0; k < other.planes.size(); ++k) other.d.plane[k] = other.planes[k].data();
    // No alpha pointer, since BGR888 has no alpha byte.
    ColorCvtBand a{&src.d, &dst.d, 6, 10, nullptr};
    ColorCvtBand b{&poisoned.d, &other.d, 6, 10, nullptr};
    ColorBandWorkerFor(OSIM_FMT_NV21, OSIM_FMT_BGR888)(&a);
    ColorBandWorkerFor(OSIM_FMT_NV21, OSIM_FMT_BGR888)(&b);
    EXPECT_EQ(dst.planes, other.planes);
    const int32_t pitch = dst.d.pitch[0];
    for (int32_t y = 0; y < 12; ++y) {
        const bool inBand = y >= 6 && y < 10;
        const bool same = std::equal(dst.planes[0].begin() + y * pitch, dst.planes[0].begin() + (y + 1) * pitch,
                                     before[0].begin() + y * pitch);
        // Rows inside the band must differ from the initial fill, and every row outside it must
        // match that fill byte for byte.
        EXPECT_EQ(same, !inBand) << "row " << y;
    }
}

}  // namespace
