#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "mcv_color.h"
#include "tests/color_member_tables.h"
#include "tests/color_reference_run.h"
#include "tests/color_test_images.h"

using namespace colortest;

namespace {

// Luma copied for the walked pixels; each destination chroma sample a copy of
// the source sample serving the top-left pixel of its area.
Planes ExpectRepack(const Member& m, Image& src, Image dst) {
    const int32_t w = dst.d.width, h = dst.d.height;
    const int32_t rows = m.everyRow ? h : h & ~1;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < (w & ~1); ++x) {
            const YuvPtrs d = Locate(dst, x, y);
            *d.y = *Locate(src, x, y).y;
            if (x % SubX(m.dst) != 0 || y % SubY(m.dst) != 0 || d.u == nullptr) continue;
            const YuvPtrs s = Locate(src, x, m.bottomAligned ? y + (h & 1) : y);
            *d.u = *s.u;
            *d.v = *s.v;
        }
    }
    return dst.planes;
}

// Every member, every size and pitch (color_reference_run.h); the raw members
// on their contiguous blocks, and their pairs through mcvColorCvt on planes of
// their own.
TEST(ColorRepack, MembersMatchTheReferenceAtEverySize) {
    ExpectMembersMatch(MembersOf({&kRepack, &kRepackThroughCvt}),
                       {{2, 2}, {3, 3}, {5, 3}, {6, 4}, {17, 9}, {32, 7}, {71, 6}}, ExpectRepack);
}

TEST(ColorRepack, WorkedExamplesAndRefusals) {
    // NV12 to NV21 swaps each pair.
    uint8_t luma[4] = {1, 2, 3, 4}, uv[2] = {10, 200}, outLuma[4] = {}, vu[2] = {};
    OSIM_OFFSCREEN nv12{OSIM_FMT_NV12, 2, 2, {luma, uv}, {2, 2}};
    OSIM_OFFSCREEN nv21{OSIM_FMT_NV21, 2, 2, {outLuma, vu}, {2, 2}};
    ASSERT_EQ(mcvColorNV12toNV21u8(&nv12, &nv21), MCV_OK);
    EXPECT_EQ(vu[0], 200);
    EXPECT_EQ(vu[1], 10);

    // I420 to YUYV: both rows of a pair carry the same U and V.
    Image i420 = Make(OSIM_FMT_I420, 4, 2, P, 5);
    Image yuyv = Make(OSIM_FMT_YUYV, 4, 2, P, 6);
    ASSERT_EQ(mcvColorI420toYUYVu8(&i420.d, &yuyv.d), MCV_OK);
    for (int32_t i : {1, 3, 5, 7}) EXPECT_EQ(yuyv.planes[0][i], yuyv.planes[0][yuyv.d.pitch[0] + i]);

    // The raw members refuse widths and heights below 2 and null buffers.
    std::vector<uint8_t> a(64), b(64);
    EXPECT_EQ(mcvColorYUYVtoNV21u8(a.data(), b.data(), 1, 4), MCV_ERR_ARG);
    EXPECT_EQ(mcvColorYUYVtoI420u8(a.data(), b.data(), 4, 1), MCV_ERR_ARG);
    EXPECT_EQ(mcvColorYV12toNV21u8(nullptr, b.data(), 4, 4), MCV_ERR_NULL);
    EXPECT_EQ(b, std::vector<uint8_t>(64));

    // A descriptor member refuses a wrong format, a low destination and a
    // chroma pitch below a row, and writes nothing.
    Image src = Make(OSIM_FMT_I422H, 6, 4, P, 7);
    Image dst = Make(OSIM_FMT_NV21, 6, 4, P, 8);
    const Planes before = dst.planes;
    src.d.format = OSIM_FMT_I422V;
    EXPECT_EQ(mcvColorI422HtoNV21u8(&src.d, &dst.d), MCV_ERR_ARG);
    src.d.format = OSIM_FMT_I422H;
    dst.d.height = 1;
    EXPECT_EQ(mcvColorI422HtoNV21u8(&src.d, &dst.d), MCV_ERR_ARG);
    dst.d.height = 4;
    src.d.pitch[2] = 2;
    EXPECT_EQ(mcvColorI422HtoNV21u8(&src.d, &dst.d), MCV_ERR_ARG);
    EXPECT_EQ(mcvColorI422HtoNV21u8(nullptr, &dst.d), MCV_ERR_NULL);
    EXPECT_EQ(dst.planes, before);
}

TEST(ColorRepack, Nv12AndNv21RoundTripExactly) {
    for (const auto& [w, h] : {std::pair{16, 8}, std::pair{6, 4}, std::pair{34, 18}}) {
        Image nv12 = Make(OSIM_FMT_NV12, w, h, P, 9);
        Image nv21 = Make(OSIM_FMT_NV21, w, h, P, 10);
        Image back = Make(OSIM_FMT_NV21, w, h, P, 11);
        ASSERT_EQ(mcvColorNV12toNV21u8(&nv12.d, &nv21.d), MCV_OK);
        // NV21 to NV12 is no pair of its own: swapping the pairs once more
        // (reading the NV21 planes as NV12) must give the NV12 bytes back.
        OSIM_OFFSCREEN asNv12 = nv21.d;
        asNv12.format = OSIM_FMT_NV12;
        ASSERT_EQ(mcvColorNV12toNV21u8(&asNv12, &back.d), MCV_OK);
        back.d.format = OSIM_FMT_NV12;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const YuvPtrs a = Locate(nv12, x, y), b = Locate(back, x, y);
                ASSERT_EQ(*a.y, *b.y);
                ASSERT_EQ(*a.u, *b.u) << x << "," << y;
                ASSERT_EQ(*a.v, *b.v) << x << "," << y;
            }
        }
    }
}

// ---- HSL and 16-bit RGB -------------------------------------------------------

struct Hsl {
    int32_t h, s, l;
};
Hsl HslOf(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t bgr[27], hsl[27];
    for (int32_t i = 0; i < 9; ++i) bgr[3 * i] = b, bgr[3 * i + 1] = g, bgr[3 * i + 2] = r;
    EXPECT_EQ(mcvColorBGR888toHSL888u8(bgr, hsl, 3, 3, 9, 9), MCV_OK);
    return {hsl[24], hsl[25], hsl[26]};
}

TEST(ColorHsl, WorkedExamples) {
    const struct {
        uint8_t r, g, b;
        Hsl hsl;
    } cases[] = {
        {255, 0, 0, {0, 255, 128}},     {0, 255, 0, {85, 255, 128}},    {0, 0, 255, {170, 255, 128}},
        {255, 255, 0, {43, 255, 128}},  {0, 255, 255, {127, 255, 128}}, {255, 0, 255, {0, 255, 128}},
        {128, 128, 128, {170, 0, 128}}, {0, 0, 0, {170, 0, 0}},         {255, 255, 255, {170, 0, 255}},
        {1, 0, 0, {0, 254, 1}},         {2, 0, 0, {0, 255, 1}},         {200, 100, 50, {14, 153, 125}},
        {255, 255, 254, {44, 254, 255}},
    };
    for (const auto& c : cases) {
        const Hsl got = HslOf(c.r, c.g, c.b);
        EXPECT_EQ(got.h, c.hsl.h) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(got.s, c.hsl.s) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(got.l, c.hsl.l) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

// OpenCV's full-range HLS (hue 0..255 from red) is the same quantity in
// floating point; away from grey and from the hues below red (which the
// converter clamps to 0 rather than wrapping) the two agree within 2 levels.
TEST(ColorHsl, AgreesWithOpenCvFullRangeHls) {
    const int32_t w = 61, h = 37;
    Image bgr = Make(OSIM_FMT_BGR888, w, h, P, 21);
    std::vector<uint8_t> hsl(size_t(w) * 3 * h + 5);
    ASSERT_EQ(mcvColorBGR888toHSL888u8(bgr.planes[0].data(), hsl.data(), h, w, bgr.d.pitch[0], w * 3), MCV_OK);
    const cv::Mat in(h, w, CV_8UC3, bgr.planes[0].data(), bgr.d.pitch[0]);
    cv::Mat ref;
    cv::cvtColor(in, ref, cv::COLOR_BGR2HLS_FULL);
    int32_t compared = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const cv::Vec3b r = ref.at<cv::Vec3b>(y, x);  // H, L, S
            const uint8_t* got = &hsl[size_t(y) * w * 3 + 3 * x];
            EXPECT_NEAR(got[2], r[1], 1) << x << "," << y;
            const cv::Vec3b p = in.at<cv::Vec3b>(y, x);
            const int32_t delta = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            if (delta < 16 || r[0] > 200 || r[0] < 4) continue;
            EXPECT_NEAR(got[0], r[0], 2) << x << "," << y;
            EXPECT_NEAR(got[1], r[2], 2) << x << "," << y;
            ++compared;
        }
    }
    EXPECT_GT(compared, w * h / 2);
}

TEST(ColorHsl, SixteenBitReadersAndI420) {
    // The reader named BGR565 finds red in bits 11..15, the RGB565 one in 0..4.
    std::vector<uint8_t> px(18), out(27);
    for (int32_t i = 0; i < 9; ++i) px[2 * i] = 0x00, px[2 * i + 1] = 0xF8;
    ASSERT_EQ(mcvColorBGR565toHSL888u8(px.data(), out.data(), 3, 3, 6, 9), MCV_OK);
    EXPECT_EQ(out[0], 0);  // red
    EXPECT_EQ(out[2], 124);
    ASSERT_EQ(mcvColorRGB565toHSL888u8(px.data(), out.data(), 3, 3, 6, 9), MCV_OK);
    EXPECT_EQ(out[0], 170);  // blue
    EXPECT_EQ(mcvColorRGB565toHSL888u8(px.data(), out.data(), 2, 3, 6, 9), MCV_ERR_ARG);
    EXPECT_EQ(mcvColorBGR888toHSL888u8(px.data(), out.data(), 3, 2, 9, 9), MCV_ERR_ARG);
    EXPECT_EQ(mcvColorBGR888toHSL888u8(nullptr, out.data(), 3, 3, 9, 9), MCV_ERR_NULL);

    // I420: per pixel the 14-bit rounded transform, then the HSL of that BGR.
    for (const auto& [w, h] : {std::pair{8, 6}, std::pair{7, 5}}) {
        Image i420 = Make(OSIM_FMT_I420, w, h, P, 23);
        std::vector<uint8_t> hsl(size_t(w) * 3 * h, 7), expected = hsl;
        for (int32_t y = 0; y < (h & ~1); ++y) {
            for (int32_t x = 0; x < (w & ~1); ++x) {
                const YuvPtrs p = Locate(i420, x, y);
                const double du = *p.u - 128.0, dv = *p.v - 128.0;
                auto c = [](double v) { return uint8_t(std::min(255.0, std::max(0.0, std::floor(v / 16384)))); };
                const uint8_t bgrPx[27] = {c(*p.y * 16384.0 + 29049 * du + 8192),
                                           c(*p.y * 16384.0 - 11698 * dv - 5636 * du + 8192),
                                           c(*p.y * 16384.0 + 22987 * dv + 8192)};
                const Hsl e = HslOf(bgrPx[2], bgrPx[1], bgrPx[0]);
                uint8_t* o = &expected[size_t(y) * w * 3 + 3 * x];
                o[0] = uint8_t(e.h), o[1] = uint8_t(e.s), o[2] = uint8_t(e.l);
            }
        }
        ASSERT_EQ(mcvColorI420toHSL888u8(i420.d.plane[0], i420.d.plane[1], i420.d.plane[2], w, h, hsl.data(),
                                         i420.d.pitch[0], i420.d.pitch[1], w * 3),
                  MCV_OK);
        EXPECT_EQ(hsl, expected) << w << "x" << h;
    }
}

// 16-bit words, alpha fills and the swap against the bit layouts written out.
Planes ExpectRgbRepack(const Member& m, Image& src, Image dst) {
    Planes expected = dst.planes;
    const RgbOrder so = OrderOf(m.src);
    for (int32_t y = 0; y < src.d.height; ++y) {
        for (int32_t x = 0; x < src.d.width; ++x) {
            const uint8_t* s = RgbAt(src, x, y);
            uint8_t* e = expected[0].data() + (RgbAt(dst, x, y) - dst.planes[0].data());
            const uint32_t r = s[so.r], g = s[so.g], b = s[so.b];
            if (m.dst == OSIM_FMT_RGB565 || m.dst == OSIM_FMT_BGR565) {
                const uint32_t hi = m.dst == OSIM_FMT_RGB565 ? r : b, lo = m.dst == OSIM_FMT_RGB565 ? b : r;
                const uint32_t word = (hi >> 3) << 11 | (g >> 2) << 5 | lo >> 3;
                e[0] = uint8_t(word), e[1] = uint8_t(word >> 8);
            } else {
                const RgbOrder o = OrderOf(m.dst);
                e[o.r] = uint8_t(r), e[o.g] = uint8_t(g), e[o.b] = uint8_t(b);
                if (o.a >= 0) e[o.a] = 255;
            }
        }
    }
    return expected;
}

TEST(ColorRgbRepack, MembersMatchTheReference) {
    ExpectMembersMatch(MembersOf({&kRgbRepack, &kRgbRepackThroughCvt}), {{2, 2}, {5, 3}, {17, 4}}, ExpectRgbRepack);
    // Yellow packs to E0 FF (RGB565) and FF 07 (BGR565), low byte first.
    uint8_t rgb[12] = {255, 255, 0, 255, 255, 0, 255, 255, 0, 255, 255, 0}, out[8] = {};
    OSIM_OFFSCREEN s{OSIM_FMT_RGB888, 2, 2, {rgb}, {6}}, d{OSIM_FMT_RGB565, 2, 2, {out}, {4}};
    ASSERT_EQ(mcvColorRGB888toRGB565u8(&s, &d), MCV_OK);
    EXPECT_EQ(out[0], 0xE0);
    EXPECT_EQ(out[1], 0xFF);
    d.format = OSIM_FMT_BGR565;  // the verification library's build checks it
    ASSERT_EQ(mcvColorRGB888toBGR565u8(&s, &d), MCV_OK);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x07);
    // The swap runs in place, raw and through mcvColorCvt.
    ASSERT_EQ(mcvColorRGB888toBGR888u8(rgb, rgb, 2, 2), MCV_OK);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2], 255);
    OSIM_OFFSCREEN asBgr = s;
    asBgr.format = OSIM_FMT_BGR888;
    ASSERT_EQ(mcvColorCvt(&s, &asBgr, 0), MCV_OK);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[2], 0);
    EXPECT_EQ(mcvColorRGB888toBGR888u8(rgb, rgb, 0, 2), MCV_ERR_ARG);
    d.width = 1;
    EXPECT_EQ(mcvColorRGB888toBGR565u8(&s, &d), MCV_ERR_ARG);
}

}  // namespace
