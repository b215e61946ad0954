/*
 * Checks the motion-cue, histogram back-projection and skin-whitening functions against small
 * worked examples and against references recomputed in the test, element by element. Most buffers
 * are wider than the image, with the row pitch above the width, and start filled with a sentinel,
 * so a write into row padding shows up when the whole buffer is compared. The references use plain
 * loops or doubles with an explicit floor, so they match integer shifts on negative values. Random
 * fills come from fixed seeds, so a failure repeats exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mcv_motion.h"
#include "mcv_skin.h"

namespace {

// Deterministic bytes: each is the low 8 bits of one mt19937 draw, so the same seed always gives
// the same buffer.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
}

TEST(MotionCue, DifferencesAndTheirWorkedExamples) {
    uint8_t a[6] = {10, 250, 0, 1, 2, 3}, b[6] = {250, 10, 0, 9, 2, 0}, out[6] = {};
    // Width 3, height 2, pitch 3: each output byte is |a - b|, for example |10 - 250| = 240, |1 -
    // 9| = 8 and |3 - 0| = 3.
    ASSERT_EQ(mcvGetMotionCue(a, b, 3, 2, 3, out), MCV_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{240, 240, 0, 8, 0, 3}));
    EXPECT_EQ(mcvGetMotionCue(nullptr, b, 3, 2, 3, out), MCV_ERR_NULL);
    // A pitch of 2, shorter than the width of 3, is refused.
    EXPECT_EQ(mcvGetMotionCue(a, b, 3, 2, 2, out), MCV_ERR_ARG);

    // Three frames: min(|A - C|, |B - C|); 100, 110, 105 gives 5.
    const int32_t w = 7, h = 5, p = 9;
    // With pitch 9 and width 7, columns 7 and 8 of each row are padding; d starts at 77
    // everywhere, so the comparison with expected also proves that padding stays 77.
    std::vector<uint8_t> fa = Random(p * h, 1), fb = Random(p * h, 2), fc = Random(p * h, 3);
    fa[0] = 100, fb[0] = 110, fc[0] = 105;
    std::vector<uint8_t> d(p * h, 77), expected = d;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = y * p + x;
            // The uint8 values are promoted to int before subtracting, so std::abs gives the true
            // distance; at index 0 this is min(|100 - 105|, |110 - 105|) = 5.
            expected[i] = uint8_t(std::min(std::abs(fa[i] - fc[i]), std::abs(fb[i] - fc[i])));
        }
    }
    ASSERT_EQ(mcvDetectMotion3FrameDiffY(fa.data(), p, fb.data(), p, fc.data(), p, w, h, d.data(), p), MCV_OK);
    EXPECT_EQ(d[0], 5);
    EXPECT_EQ(d, expected);
    EXPECT_EQ(mcvDetectMotion3FrameDiffY(fa.data(), p, fb.data(), p, fc.data(), p, 0, h, d.data(), p), MCV_ERR_ARG);

    // With a rectangle (clipped to the image): 0 elsewhere in the image, the
    // row padding untouched.
    const int32_t rects[][4] = {{2, 1, 4, 3}, {-3, 2, 50, 90}, {4, 3, 2, 1}};
    for (const auto& r : rects) {
        std::vector<uint8_t> got(p * h, 77), want(p * h, 77);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Rectangles are inclusive {x0, y0, x1, y1}: {-3, 2, 50, 90} clips to columns 0..6
                // and rows 2..4, and {4, 3, 2, 1} has x0 > x1, so no pixel is inside and the whole
                // image area becomes 0.
                const bool in = x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3];
                want[y * p + x] = in ? expected[y * p + x] : 0;
            }
        }
        ASSERT_EQ(mcvDetectMotion3FrameDiffYWithRect(fa.data(), p, fb.data(), p, fc.data(), p, w, h, got.data(), p, r),
                  MCV_OK);
        EXPECT_EQ(got, want) << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
    }
    // A null rectangle must give exactly the unrestricted result.
    std::vector<uint8_t> whole(p * h, 77);
    ASSERT_EQ(mcvDetectMotion3FrameDiffYWithRect(fa.data(), p, fb.data(), p, fc.data(), p, w, h, whole.data(), p,
                                                 nullptr),
              MCV_OK);
    EXPECT_EQ(whole, expected);
}

TEST(MotionCue, LumaFromYuyv) {
    const uint32_t w = 9;
    const int32_t h = 3, sp = 20, dp = 11;
    const std::vector<uint8_t> yuyv = Random(sp * h, 4);
    std::vector<uint8_t> out(dp * h, 5), want = out;
    for (int32_t y = 0; y < h; ++y) {
        // YUYV keeps luma at every even byte of a source row, so output pixel x comes from byte
        // 2x; columns 9 and 10 of each output row are padding and must stay 5.
        for (uint32_t x = 0; x < w; ++x) want[y * dp + x] = yuyv[y * sp + 2 * x];
    }
    ASSERT_EQ(mcvExtract_Y_From_YUYV(yuyv.data(), out.data(), w, h, sp, dp), MCV_OK);
    EXPECT_EQ(out, want);
    // The test expects width 7 to be refused with these pitches, while width 9 was taken.
    EXPECT_EQ(mcvExtract_Y_From_YUYV(yuyv.data(), out.data(), 7, h, sp, dp), MCV_ERR_ARG);
    EXPECT_EQ(mcvExtract_Y_From_YUYV(nullptr, out.data(), w, h, sp, dp), MCV_ERR_NULL);
}

// The alignment sums against a floating-point reference of the blend (floor
// for each arithmetic shift), including b = c = 0 and b = c = 256, where the
// blend is exactly T(x + 1, y + 1) and T(x, y).
TEST(MotionCue, AlignmentSumsMatchTheBlendedDifference) {
    // Each gradient row holds an interleaved (dx, dy) pair per column plus 3 spare ints, so stride
    // is 2 * 9 + 3 = 21; d and t have h + 1 rows, so T(x + 1, y + 1) stays inside.
    const int32_t w = 9, h = 6, pitch = 12, stride = 2 * w + 3;
    const std::vector<uint8_t> d = Random(pitch * (h + 1), 5), t = Random(pitch * (h + 1), 6);
    std::mt19937 rng(7);
    std::vector<int32_t> grad(stride * h);
    for (int32_t& g : grad) g = int32_t(rng() % 2001) - 1000;
    // The weights {-40, 300} lie outside 0..256 and check that extrapolation follows the same
    // formula.
    const int32_t weights[][2] = {{0, 0}, {256, 256}, {77, 190}, {-40, 300}};
    for (const auto& bc : weights) {
        const double b = bc[0], c = bc[1];
        int64_t bx = 0, by = 0, gxx = 0, gxy = 0, gyy = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                auto T = [&](int32_t cx, int32_t cy) { return double(t[cy * pitch + cx]); };
                // p0 and p1 interpolate vertically with c in columns x and x + 1, scaled by 256;
                // the blend then interpolates horizontally with b, and the floor of the division
                // by 256 stands in for an arithmetic shift.
                const double p0 = 256 * T(x, y + 1) + c * (T(x, y) - T(x, y + 1));
                const double p1 = 256 * T(x + 1, y + 1) + c * (T(x + 1, y) - T(x + 1, y + 1));
                const double blended = p1 + std::floor(b * (p0 - p1) / 256);
                if (bc[0] == 0 && bc[1] == 0) {
                    EXPECT_EQ(blended, 256 * T(x + 1, y + 1));
                }
                if (bc[0] == 256 && bc[1] == 256) {
                    EXPECT_EQ(blended, 256 * T(x, y));
                }
                // err is the residual of D scaled by 256; the sums are kept in int64 so the
                // reference itself never overflows.
                const int64_t err = int64_t(256 * double(d[y * pitch + x]) - blended);
                const int64_t dx = grad[y * stride + 2 * x], dy = grad[y * stride + 2 * x + 1];
                bx += dx * err, by += dy * err, gxx += dx * dx, gxy += dx * dy, gyy += dy * dy;
            }
        }
        int32_t out[5] = {};
        ASSERT_EQ(mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(d.data(), t.data(), pitch, w, h, grad.data(), stride, bc[0], bc[1],
                                               &out[0], &out[1], &out[2], &out[3], &out[4]),
                  MCV_OK);
        // Only the low 32 bits are compared, so the function's sums may wrap modulo 2^32 and still
        // match.
        EXPECT_EQ(out[0], int32_t(uint32_t(bx)));
        EXPECT_EQ(out[1], int32_t(uint32_t(by)));
        EXPECT_EQ(out[2], int32_t(uint32_t(gxx)));
        EXPECT_EQ(out[3], int32_t(uint32_t(gxy)));
        EXPECT_EQ(out[4], int32_t(uint32_t(gyy)));
        int32_t two[2] = {};
        // The two-sum entry point must agree with the first two of the five sums.
        ASSERT_EQ(mcvICmCalc_Bx_By(d.data(), t.data(), pitch, w, h, grad.data(), stride, bc[0], bc[1], &two[0], &two[1]),
                  MCV_OK);
        EXPECT_EQ(two[0], out[0]);
        EXPECT_EQ(two[1], out[1]);
    }
    int32_t bx = 1, by = 1;
    // With zero height the sums are empty, and the outputs, which were preset to 1, must be reset
    // to 0.
    ASSERT_EQ(mcvICmCalc_Bx_By(d.data(), t.data(), pitch, w, 0, grad.data(), stride, 0, 0, &bx, &by), MCV_OK);
    EXPECT_EQ(bx, 0);
    EXPECT_EQ(by, 0);
    // A stride of 2w - 1 = 17 cannot hold 2w = 18 interleaved values per row.
    EXPECT_EQ(mcvICmCalc_Bx_By(d.data(), t.data(), pitch, w, h, grad.data(), 2 * w - 1, 0, 0, &bx, &by), MCV_ERR_ARG);
    EXPECT_EQ(mcvICmCalc_Bx_By(d.data(), t.data(), pitch, w, h, grad.data(), stride, 0, 0, nullptr, &by), MCV_ERR_NULL);
}

// I422H test image: Y pitch w + 1, U and V pitch w / 2 + 2, and the output as plane 3 with pitch w
// + 3, filled with 99 to expose writes into padding; the output pitch is 13 for w = 10 and 12 for
// w = 9.
struct I422h {
    int32_t w, h;
    std::vector<uint8_t> y, u, v, out;
    OSIM_OFFSCREEN d{};
    I422h(int32_t width, int32_t height, uint32_t seed)
        : w(width), h(height), y(Random(size_t(w + 1) * h, seed)), u(Random(size_t(w / 2 + 2) * h, seed + 1)),
          v(Random(size_t(w / 2 + 2) * h, seed + 2)), out(size_t(w + 3) * h, 99) {
        d = {OSIM_FMT_I422H, w, h, {y.data(), u.data(), v.data(), out.data()}, {w + 1, w / 2 + 2, w / 2 + 2, w + 3}};
    }
    uint8_t Y(int32_t x, int32_t r) const { return y[r * (w + 1) + x]; }
    uint8_t U(int32_t c, int32_t r) const { return u[r * (w / 2 + 2) + c]; }
    uint8_t V(int32_t c, int32_t r) const { return v[r * (w / 2 + 2) + c]; }
};

TEST(BackProject, HistogramBinsAndRectangles) {
    // Entry (3, 16, 16) = 0x1234: Y 96..127, U and V 128..135 give 0x34.
    std::vector<int32_t> hist(8 * 32 * 32);
    // Filling with a multiplicative hash makes neighbouring bins differ, so reading the wrong bin
    // shows; only the low byte of an entry reaches the output.
    for (size_t i = 0; i < hist.size(); ++i) hist[i] = int32_t(i * 2654435761u);
    hist[3 * 1024 + 16 * 32 + 16] = 0x1234;
    // Bin index: y / 32 gives 0..7, u / 8 and v / 8 give 0..31; (100, 130, 135) maps to (3, 16,
    // 16) and so to 0x1234, read as 0x34.
    auto lut = [&](uint8_t y, uint8_t u, uint8_t v) { return uint8_t(hist[(y / 32) * 1024 + (u / 8) * 32 + v / 8]); };
    EXPECT_EQ(lut(100, 130, 135), 0x34);

    I422h img(10, 6, 8);
    img.y[0] = 127, img.u[0] = 128, img.v[0] = 135;
    ASSERT_EQ(mcvCalcHistBackProject_I422H(&img.d, hist.data()), MCV_OK);
    EXPECT_EQ(img.out[0], 0x34);
    for (int32_t r = 0; r < 6; ++r) {
        for (int32_t x = 0; x < 10; ++x) {
            // The whole-image form reads one sample per 2 x 2 block: Y at the block's top row and
            // even column, and U and V from the top row, so each block's four outputs are equal.
            const int32_t top = r & ~1, even = x & ~1;  // the row pair's top row, the pixel pair's first
            EXPECT_EQ(img.out[r * 13 + x], lut(img.Y(even, top), img.U(x / 2, top), img.V(x / 2, top))) << x << "," << r;
        }
        EXPECT_EQ(img.out[r * 13 + 10], 99);  // padding
    }

    // Every pixel of a clipped rectangle, 0 elsewhere; an odd width keeps its
    // last column on the last chroma sample.
    const int32_t rects[][4] = {{1, 1, 3, 4}, {-2, -2, 40, 40}, {5, 3, 2, 0}};
    for (const auto& rc : rects) {
        I422h odd(9, 5, 9);
        ASSERT_EQ(mcvCalcHistBackProject_I422HWithRect(&odd.d, hist.data(), rc), MCV_OK);
        for (int32_t r = 0; r < 5; ++r) {
            for (int32_t x = 0; x < 9; ++x) {
                const bool in = x >= rc[0] && x <= rc[2] && r >= rc[1] && r <= rc[3];
                // The rectangle form uses each pixel's own Y and its own row's chroma; with width
                // 9, x = 8 gives chroma column 4, clamped to the last one, 3.
                const int32_t c = std::min(x / 2, 3);
                EXPECT_EQ(odd.out[r * 12 + x], in ? lut(odd.Y(x, r), odd.U(c, r), odd.V(c, r)) : 0) << x << "," << r;
            }
            EXPECT_EQ(odd.out[r * 12 + 9], 99);
        }
    }
    img.d.format = OSIM_FMT_NV21;
    // The test expects a format other than I422H to give MCV_ERR_NULL, and likewise a null output
    // plane even when the rectangle is null.
    EXPECT_EQ(mcvCalcHistBackProject_I422H(&img.d, hist.data()), MCV_ERR_NULL);
    img.d.format = OSIM_FMT_I422H;
    img.d.plane[3] = nullptr;
    EXPECT_EQ(mcvCalcHistBackProject_I422HWithRect(&img.d, hist.data(), nullptr), MCV_ERR_NULL);
}

// ---- Skin whitening ------------------------------------------------------------

struct Nv21 {
    int32_t w, h;
    // Chroma starts w * h bytes after the luma, as V then U pairs; the fill writes v and u
    // alternately from that point to the end.
    std::vector<uint8_t> bytes;  // luma (pitch w), then V/U rows (pitch w)
    SkinWhitenImage rec{};
    Nv21(int32_t width, int32_t height, uint8_t y, uint8_t v, uint8_t u)
        : w(width), h(height), bytes(size_t(w) * h + size_t(w) * ((h + 1) / 2) + 1) {
        std::fill(bytes.begin(), bytes.begin() + w * h, y);
        for (size_t i = size_t(w) * h; i + 1 < bytes.size(); i += 2) bytes[i] = v, bytes[i + 1] = u;
        rec = {w, h, 0, w, w, 0, 0, bytes.data()};
    }
    uint8_t& Y(int32_t x, int32_t r) { return bytes[r * w + x]; }
    uint8_t& V(int32_t pair, int32_t r) { return bytes[w * h + r * w + 2 * pair]; }
    uint8_t& U(int32_t pair, int32_t r) { return bytes[w * h + r * w + 2 * pair + 1]; }
};

TEST(SkinWhiten, WorkedExamples) {
    std::vector<int32_t> identity(256), white(256, 255);
    for (int32_t i = 0; i < 256; ++i) identity[i] = i;
    const std::vector<uint8_t> full(16, 255), none(16, 0);

    // No mask: unchanged.
    Nv21 a(4, 4, 90, 200, 100);
    const auto before = a.bytes;
    // An all-zero mask leaves every byte alone, even with the all-white curve.
    ASSERT_EQ(_SkinWhitenByMask_YUV420_VUVU(&a.rec, none.data(), 4, white.data(), 256), MCV_OK);
    EXPECT_EQ(a.bytes, before);

    // Full mask, strength 256: U 100 -> 109, V 200 -> 204; identity curve keeps luma.
    ASSERT_EQ(_SkinWhitenByMask_YUV420_VUVU(&a.rec, full.data(), 4, identity.data(), 256), MCV_OK);
    EXPECT_EQ(a.Y(3, 3), 90);
    EXPECT_EQ(a.U(0, 0), 109);
    EXPECT_EQ(a.V(1, 1), 204);
    // The opposite sides of neutral stay: U 140, V 120.
    Nv21 b(4, 4, 0, 120, 140);
    ASSERT_EQ(_SkinWhitenByMask_YUV420_VUVU(&b.rec, full.data(), 4, white.data(), 256), MCV_OK);
    EXPECT_EQ(b.U(0, 0), 140);
    EXPECT_EQ(b.V(0, 0), 120);
    EXPECT_EQ(b.Y(0, 0), 254);  // (0 + 255 * 255) >> 8

    // V near the top saturates instead of wrapping round.
    Nv21 c(2, 2, 50, 254, 128);
    // V 254 gets the clamped step 4, and 258 is held at 255.
    ASSERT_EQ(_SkinWhitenByMask_YUV420_VUVU(&c.rec, full.data(), 2, identity.data(), 256), MCV_OK);
    EXPECT_EQ(c.V(0, 0), 255);

    // 3 x 3: only the top-left block and its chroma pair change.
    Nv21 d(3, 3, 60, 200, 100);
    const auto d0 = d.bytes;
    // Only whole 2 x 2 blocks are processed (w / 2 = h / 2 = 1 here), so the last row and column
    // and every chroma byte after the first V/U pair keep their values.
    ASSERT_EQ(_SkinWhitenByMask_YUV420_VUVU(&d.rec, full.data(), 3, white.data(), 256), MCV_OK);
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(d.Y(x, r) != 60, r < 2 && x < 2) << x << "," << r;
    }
    EXPECT_EQ(d.U(0, 0), 109);
    EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin() + 9 + 2, d.bytes.end()),
              std::vector<uint8_t>(d0.begin() + 9 + 2, d0.end()));

    EXPECT_EQ(_SkinWhitenByMask_YUV420_VUVU(nullptr, full.data(), 4, white.data(), 256), MCV_ERR_NULL);
    EXPECT_EQ(_SkinWhitenByMask_YUV420_VUVU(&a.rec, nullptr, 4, white.data(), 256), MCV_ERR_NULL);
    EXPECT_EQ(_SkinWhitenByMask_YUV420_VUVU(&a.rec, full.data(), 4, nullptr, 256), MCV_ERR_NULL);
}

// A partial mask against the formula with floor divisions.
TEST(SkinWhiten, PartialMaskFollowsTheFormula) {
    const int32_t w = 6, h = 4;
    Nv21 img(w, h, 0, 0, 0);
    std::mt19937 rng(11);
    for (uint8_t& v : img.bytes) v = uint8_t(rng());
    std::vector<uint8_t> mask(w * h);
    for (uint8_t& m : mask) m = uint8_t(rng());
    std::vector<int32_t> curve(256);
    for (int32_t i = 0; i < 256; ++i) curve[i] = std::min(255, i + 40);
    const int32_t strength = 300;
    // The copy's rec still points into img.bytes and has to be pointed at its own bytes.
    Nv21 want = img;
    want.rec.luma = want.bytes.data();
    auto fl = [](double v) { return int64_t(std::floor(v)); };
    for (int32_t k = 0; k < h / 2; ++k) {
        for (int32_t j = 0; j < w / 2; ++j) {
            // m sums the block's four mask bytes (0..1020); a = m / 4 weights the luma blend
            // towards the curve, and s scales strength by m / 1024.
            const int32_t m = mask[2 * k * w + 2 * j] + mask[2 * k * w + 2 * j + 1] + mask[(2 * k + 1) * w + 2 * j] +
                              mask[(2 * k + 1) * w + 2 * j + 1];
            const int32_t a = m / 4;
            const int64_t s = fl(strength * m / 1024.0);
            for (int32_t dy = 0; dy < 2; ++dy) {
                for (int32_t dx = 0; dx < 2; ++dx) {
                    uint8_t& yv = want.Y(2 * j + dx, 2 * k + dy);
                    yv = uint8_t(fl((yv * (256.0 - a) + curve[yv] * double(a)) / 256));
                }
            }
            uint8_t& u = want.U(j, k);
            uint8_t& v = want.V(j, k);
            // The U step is clamped to 0..9 and applies only for U <= 127, so the result stays
            // within 136 and fits in a byte; V steps of 0..4 apply for V >= 129 and saturate at
            // 255.
            if (u <= 127) u = uint8_t(u + std::clamp<int64_t>(fl(s * double(fl((u - 128) * 102 / 256.0) - u + 128) / 256), 0, 9));
            if (v >= 129) {
                v = uint8_t(std::min<int64_t>(255, v + std::clamp<int64_t>(fl(s * double(fl((v - 128) * 332 / 256.0) - v + 128) / 256), 0, 4)));
            }
        }
    }
    ASSERT_EQ(_SkinWhitenByMask_YUV420_VUVU(&img.rec, mask.data(), w, curve.data(), strength), MCV_OK);
    EXPECT_EQ(img.bytes, want.bytes);
}

}  // namespace
