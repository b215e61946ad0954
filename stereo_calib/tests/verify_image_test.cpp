// The verification library's build of the image library: format-checking
// converters and the image functions only it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mcv_color.h"
#include "mcv_skin.h"
#include "mcv_verify_image.h"

namespace {

struct Buffer {
    std::vector<uint8_t> bytes;
    OSIM_OFFSCREEN desc{};
};

// A descriptor over enough bytes for any layout of w x h (planes reached
// through pitches of 4 w, or packed behind plane 0).
Buffer Make(PixelFormat format, int32_t w, int32_t h, uint8_t fill) {
    Buffer b;
    // Each of the three planes starts 4·w·h bytes after the previous one and spans h rows of pitch
    // 4·w, so 12·w·h bytes are reached; 16·w·h + 64 leaves spare room. For 6 x 4 this is 448
    // bytes, with planes at offsets 0, 96 and 192.
    b.bytes.assign(static_cast<size_t>(16) * w * h + 64, fill);
    b.desc.format = format;
    b.desc.width = w;
    b.desc.height = h;
    for (int k = 0; k < 3; ++k) {
        b.desc.plane[k] = b.bytes.data() + static_cast<size_t>(k) * 4 * w * h;
        b.desc.pitch[k] = 4 * w;
    }
    return b;
}

using Converter = int32_t (*)(const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*);

// Each checks that its source and destination carry exactly these codes.
struct Member {
    const char* name;
    Converter fn;
    PixelFormat src, dst;
};
// Every src differs from its dst, so the {src, src} pair in the test below is always a wrong
// destination.
const Member kChecked[] = {
    {"RGB888toYUYV", mcvColorRGB888toYUYVu8, OSIM_FMT_RGB888, OSIM_FMT_YUYV},
    {"BGR888toYUYV", mcvColorBGR888toYUYVu8, OSIM_FMT_BGR888, OSIM_FMT_YUYV},
    {"BGR888toYVYU", mcvColorBGR888toYVYUu8, OSIM_FMT_BGR888, OSIM_FMT_YVYU},
    {"RGB888toYVYU", mcvColorRGB888toYVYUu8, OSIM_FMT_RGB888, OSIM_FMT_YVYU},
    {"BGR888toUYVY", mcvColorBGR888toUYVYu8, OSIM_FMT_BGR888, OSIM_FMT_UYVY},
    {"RGB888toUYVY", mcvColorRGB888toUYVYu8, OSIM_FMT_RGB888, OSIM_FMT_UYVY},
    {"BGR888toVYUY", mcvColorBGR888toVYUYu8, OSIM_FMT_BGR888, OSIM_FMT_VYUY},
    {"RGB888toVYUY", mcvColorRGB888toVYUYu8, OSIM_FMT_RGB888, OSIM_FMT_VYUY},
    {"RGB888toYV24", mcvColorRGB888toYV24u8, OSIM_FMT_RGB888, OSIM_FMT_YV24},
    {"RGB888toI422H", mcvColorRGB888toI422Hu8, OSIM_FMT_RGB888, OSIM_FMT_I422H},
    {"BGR888toI422H", mcvColorBGR888toI422Hu8, OSIM_FMT_BGR888, OSIM_FMT_I422H},
    {"BGR888toNV12", mcvColorBGR888toNV12u8, OSIM_FMT_BGR888, OSIM_FMT_NV12},
    {"RGB888toNV12", mcvColorRGB888toNV12u8, OSIM_FMT_RGB888, OSIM_FMT_NV12},
    {"YUYVtoBGR888", mcvColorYUYVtoBGR888u8, OSIM_FMT_YUYV, OSIM_FMT_BGR888},
    {"YUYVtoRGB888", mcvColorYUYVtoRGB888u8, OSIM_FMT_YUYV, OSIM_FMT_RGB888},
    {"YV12toBGR888", mcvColorYV12toBGR888u8, OSIM_FMT_YV12, OSIM_FMT_BGR888},
    {"YV12toRGB888", mcvColorYV12toRGB888u8, OSIM_FMT_YV12, OSIM_FMT_RGB888},
    {"RGB888toBGR565", mcvColorRGB888toBGR565u8, OSIM_FMT_RGB888, OSIM_FMT_BGR565},
    {"BGR888toRGB565", mcvColorBGR888toRGB565u8, OSIM_FMT_BGR888, OSIM_FMT_RGB565},
    {"BGR888toBGR565", mcvColorBGR888toBGR565u8, OSIM_FMT_BGR888, OSIM_FMT_BGR565},
    {"RGB888toRGB565", mcvColorRGB888toRGB565u8, OSIM_FMT_RGB888, OSIM_FMT_RGB565},
    {"BGR888toARGB8888", mcvColorBGR888toARGB8888u8, OSIM_FMT_BGR888, OSIM_FMT_ARGB8888},
    {"RGB888toARGB8888", mcvColorRGB888toARGB8888u8, OSIM_FMT_RGB888, OSIM_FMT_ARGB8888},
};
// Adding or removing a table entry needs this count changed too.
static_assert(sizeof kChecked / sizeof kChecked[0] == 23, "the 23 format-checking converters");

// A wrong code on either side gives -2 and leaves the destination untouched;
// the right codes convert as before.
TEST(VerifyImageTest, ConvertersCheckBothFormatCodes) {
    for (const Member& m : kChecked) {
        // The wrong source swaps the two 24-bit orders, or is BGR888 for the YUYV and YV12
        // sources. The wrong destination is NV12's sibling NV21, or else GRAY8, which no entry
        // uses as its destination.
        const PixelFormat wrongSrc = m.src == OSIM_FMT_BGR888 ? OSIM_FMT_RGB888 : OSIM_FMT_BGR888;
        const PixelFormat wrongDst = m.dst == OSIM_FMT_NV12 ? OSIM_FMT_NV21 : OSIM_FMT_GRAY8;
        const PixelFormat pairs[][2] = {{wrongSrc, m.dst}, {m.src, wrongDst}, {m.src, m.src}};
        for (const auto& p : pairs) {
            Buffer s = Make(p[0], 6, 4, 0x40);
            Buffer d = Make(p[1], 6, 4, 0xA5);
            // The snapshot shows that a refused call wrote nothing at all, not merely that it
            // returned the error.
            const std::vector<uint8_t> before = d.bytes;
            EXPECT_EQ(MCV_ERR_ARG, m.fn(&s.desc, &d.desc)) << m.name << " " << std::hex << p[0] << "->" << p[1];
            EXPECT_EQ(before, d.bytes) << m.name;
        }
        Buffer s = Make(m.src, 6, 4, 0x40);
        Buffer d = Make(m.dst, 6, 4, 0xA5);
        const std::vector<uint8_t> before = d.bytes;
        // The 0x40 source against the 0xA5 destination fill makes the correct-code conversion show
        // up as a change in the destination bytes.
        EXPECT_EQ(MCV_OK, m.fn(&s.desc, &d.desc)) << m.name;
        EXPECT_NE(before, d.bytes) << m.name;
    }
}

// RGB888 to RGB565 asks 2 x 2 images in this build.
TEST(VerifyImageTest, Rgb888ToRgb565NeedsTwoByTwo) {
    struct Case {
        int32_t w, h, expected;
    };
    // A width or a height of 1 is refused on its own, and 2 x 2 is the smallest accepted size.
    for (const Case c : {Case{1, 4, MCV_ERR_ARG}, Case{4, 1, MCV_ERR_ARG}, Case{2, 2, MCV_OK}}) {
        Buffer s = Make(OSIM_FMT_RGB888, c.w, c.h, 0x40);
        Buffer d = Make(OSIM_FMT_RGB565, c.w, c.h, 0xA5);
        const std::vector<uint8_t> before = d.bytes;
        EXPECT_EQ(c.expected, mcvColorRGB888toRGB565u8(&s.desc, &d.desc)) << c.w << "x" << c.h;
        // The destination changes exactly when the call succeeds.
        EXPECT_EQ(c.expected != MCV_OK, before == d.bytes);
    }
}

// Weights: (v - 256) / (n - 1), the first 8 in single precision, the rest by
// integer division; records are 80 bytes (20 words) apart.
TEST(VerifyImageTest, MergeWeightMapWorkedExamples) {
    // There are ten records of 20 words each, filled with -7. Only word 0 of each record is set,
    // so the other words must be ignored.
    std::vector<int32_t> records(20 * 10, -7);
    auto set = [&](int i, int32_t v) { records[static_cast<size_t>(20 * i)] = v; };

    set(0, 258);
    set(1, 1000);
    uint8_t weights[10];
    std::memset(weights, 0xEE, sizeof weights);
    // With n = 3 the divisor is 2. So 258 gives (258 - 256) / 2 = 1, and 1000 gives 744 / 2 = 372,
    // saturated to 255. Only the first two weights are written.
    CalcMergeWeightMap_neon(records.data(), weights, 2, 3);
    EXPECT_EQ(1, weights[0]);
    EXPECT_EQ(255, weights[1]);
    EXPECT_EQ(0xEE, weights[2]);

    std::memset(weights, 0xEE, sizeof weights);
    // With n = 1 the divisor would be 0. The call writes no weight.
    CalcMergeWeightMap_neon(records.data(), weights, 2, 1);
    EXPECT_EQ(0xEE, weights[0]);

    // A block of 8 and two by division; values below 256 give 0 on both paths.
    const int32_t values[10] = {256, 257, 266, 100, 1 << 30, 511, 265, INT32_MIN, 274, 0};
    for (int i = 0; i < 10; ++i) set(i, values[i]);
    std::memset(weights, 0xEE, sizeof weights);
    // With nine weights and n = 10 the divisor is 9. Indices 0 to 7 take the single-precision
    // block: 266 gives 10 / 9 = 1, 511 gives 255 / 9 = 28, and 1 << 30 saturates to 255. Index 8
    // (274) goes by division to 18 / 9 = 2, and weights[9] stays untouched.
    CalcMergeWeightMap_neon(records.data(), weights, 9, 10);
    const uint8_t expected[10] = {0, 0, 1, 0, 255, 28, 1, 0, 2, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(expected[i], weights[i]) << i;
    EXPECT_EQ(0xEE, weights[9]);
    // Starting at record 8 makes 274 and 0 the first two values, with no block of 8 ahead of them.
    CalcMergeWeightMap_neon(records.data() + 20 * 8, weights, 2, 10);
    EXPECT_EQ(2, weights[0]);
    EXPECT_EQ(0, weights[1]);
}

TEST(VerifyImageTest, Nv21ToRgbaTailWorkedExample) {
    // Y = 10, V = 0, U = 200 gives 138, 78, 0 and the alpha byte.
    Buffer s = Make(OSIM_FMT_NV21, 36, 2, 10);
    Buffer d = Make(OSIM_FMT_RGBA8888, 36, 2, 0xEE);
    for (int32_t x = 0; x < 36; x += 2) {
        s.desc.plane[1][x] = 0;
        s.desc.plane[1][x + 1] = 200;
    }
    // Only the low byte 0xC3 of the alpha argument reaches the output.
    ASSERT_EQ(MCV_OK, mcvColorNV21ToRGBA8888u8_ARMv7a(&s.desc, &d.desc, 0x1C3));
    for (int32_t y = 0; y < 2; ++y) {
        const uint8_t* row = d.desc.plane[0] + y * d.desc.pitch[0];
        // For width 36 the covered columns run from 36 & ~15 = 32 to 36. Columns 0 to 31 keep
        // their 0xEE fill.
        for (int32_t x = 0; x < 32 * 4; ++x) ASSERT_EQ(0xEE, row[x]);
        for (int32_t x = 32; x < 36; ++x) {
            EXPECT_EQ(138, row[4 * x]);
            EXPECT_EQ(78, row[4 * x + 1]);
            EXPECT_EQ(0, row[4 * x + 2]);
            EXPECT_EQ(0xC3, row[4 * x + 3]);
        }
    }
}

// The covered columns equal the library's own NV21 to BGRA conversion (same
// byte order), on varied pixels, odd sizes and pitches; nothing else changes.
TEST(VerifyImageTest, Nv21ToRgbaTailEqualsTheLibraryConverterOnItsColumns) {
    struct Case {
        int32_t w, h;
    };
    // The covered span is [w & ~15, w & ~1). For 32 x 4 nothing is covered. For 47 x 5 it is
    // columns 32 to 45 in rows 0 to 3. For 2 x 2 it is the whole image.
    for (const Case c : {Case{32, 4}, Case{36, 4}, Case{47, 5}, Case{18, 3}, Case{2, 2}}) {
        Buffer s = Make(OSIM_FMT_NV21, c.w, c.h, 0);
        // The pattern fills luma and chroma alike, so neighbouring pixels and chroma pairs differ.
        for (size_t i = 0; i < s.bytes.size(); ++i) s.bytes[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
        Buffer tail = Make(OSIM_FMT_RGBA8888, c.w, c.h, 0xEE);
        Buffer whole = Make(OSIM_FMT_BGRA8888, c.w, c.h, 0xEE);
        ASSERT_EQ(MCV_OK, mcvColorNV21ToRGBA8888u8_ARMv7a(&s.desc, &tail.desc, 77));
        // The reference converter runs on the whole image and is labelled BGRA8888. Its bytes are
        // compared position by position with the RGBA8888 output.
        ASSERT_EQ(MCV_OK, mcvColorNV21toBGRA8888u8(&s.desc, &whole.desc, 77));
        const int32_t from = c.w & ~15;
        const int32_t to = c.w & ~1;
        for (int32_t y = 0; y < c.h; ++y) {
            const uint8_t* t = tail.desc.plane[0] + y * tail.desc.pitch[0];
            const uint8_t* ref = whole.desc.plane[0] + y * whole.desc.pitch[0];
            // Because the pitch is 4·w, x walks every column of the row.
            for (int32_t x = 0; x < tail.desc.pitch[0] / 4; ++x) {
                const bool covered = y < (c.h & ~1) && x >= from && x < to;
                for (int32_t k = 0; k < 4; ++k) {
                    ASSERT_EQ(covered ? ref[4 * x + k] : 0xEE, t[4 * x + k])
                        << c.w << "x" << c.h << " at " << x << "," << y;
                }
            }
        }
    }
    Buffer s = Make(OSIM_FMT_NV21, 36, 4, 0);
    Buffer d = Make(OSIM_FMT_BGRA8888, 36, 4, 0);
    // A BGRA8888 destination code is refused, even though its byte order matches.
    EXPECT_EQ(MCV_ERR_ARG, mcvColorNV21ToRGBA8888u8_ARMv7a(&s.desc, &d.desc, 0));
    Buffer small = Make(OSIM_FMT_RGBA8888, 36, 1, 0);
    // A destination with 1 row for a 4-row source is refused.
    EXPECT_EQ(MCV_ERR_ARG, mcvColorNV21ToRGBA8888u8_ARMv7a(&s.desc, &small.desc, 0));
    EXPECT_EQ(MCV_ERR_NULL, mcvColorNV21ToRGBA8888u8_ARMv7a(nullptr, &d.desc, 0));
}

}  // namespace

namespace {

// An NV21 image for the whitening, its mask and curve, with reproducible
// varied content.
struct SkinScene {
    int32_t w, h;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> mask;
    int32_t maskPitch;
    SkinWhitenImage rec{};

    SkinScene(int32_t width, int32_t height, int32_t pitch, uint32_t seed)
        : w(width), h(height), pixels(static_cast<size_t>(width) * height * 2), maskPitch(pitch) {
        mask.resize(static_cast<size_t>(pitch) * height);
        uint32_t x = seed;
        // A linear congruential step keeps bits 23 to 30. Equal seeds give byte-for-byte equal
        // scenes, which the comparison test relies on.
        auto next = [&x] { return static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23); };
        for (auto& p : pixels) p = next();
        for (auto& m : mask) m = next();
        rec.width = w;
        rec.height = h;
        rec.lumaPitch = w;
        rec.chromaPitch = w;
        rec.luma = pixels.data();
    }
    // Chroma row r starts w·h + r·w bytes in, and pair p is V at [0] and U at [1].
    uint8_t* Vu(int32_t row, int32_t pair) { return pixels.data() + static_cast<size_t>(w) * h + row * w + 2 * pair; }
};

std::vector<int32_t> BrightCurve() {
    std::vector<int32_t> curve(256);
    // The curve raises each level by 40, capped at 255, so 230 and above map to 255.
    for (int32_t i = 0; i < 256; ++i) curve[static_cast<size_t>(i)] = std::min(255, i + 40);
    return curve;
}

// Full mask, strength 256 (s = 255), identity curve: the library raises V = 200
// by 4 and U = 100 by 9; the 16-column blocks raise V by 9; the columns after
// them leave V and raise U = 125 by (255 x 2) >> 8 = 1 where the library's
// formula gives 0.
TEST(VerifyImageTest, SkinWhitenVariantsWorkedExample) {
    std::vector<int32_t> identity(256);
    // An identity curve lets the luma check below expect the 77 fill unchanged.
    for (int32_t i = 0; i < 256; ++i) identity[static_cast<size_t>(i)] = i;
    struct Expect {
        uint8_t v, u;
    };
    struct Case {
        int32_t (*fn)(const SkinWhitenImage*, const uint8_t*, int32_t, const int32_t*, int32_t);
        uint8_t u;
        Expect block, tail;  // pairs 0..7, pairs 8..9
    };
    // These are the expected results for V = 200 at U = 100 and at U = 125, per function. "block"
    // covers pairs 0 to 7 and "tail" covers pairs 8 and 9.
    const Case cases[] = {
        {_SkinWhitenByMask_YUV420_VUVU, 100, {204, 109}, {204, 109}},
        {_SkinWhitenByMask_YUV420_VUVU_neon, 100, {209, 109}, {200, 109}},
        {_SkinWhitenByMask_YUV420_VUVU_neon, 125, {209, 125}, {200, 126}},
        {_SkinWhitenByMask_YUV420_VUVU, 125, {204, 125}, {204, 125}},
    };
    for (const Case& c : cases) {
        // Width 20 gives ten chroma pairs per row. Pairs 0 to 7 lie in the single 16-column block
        // and pairs 8 and 9 lie after it.
        SkinScene scene(20, 2, 20, 1);
        std::fill(scene.mask.begin(), scene.mask.end(), 255);
        // The first 40 bytes are the whole 20 x 2 luma plane.
        std::fill(scene.pixels.begin(), scene.pixels.begin() + 40, 77);
        for (int32_t p = 0; p < 10; ++p) {
            scene.Vu(0, p)[0] = 200;
            scene.Vu(0, p)[1] = c.u;
        }
        // The last argument is the strength of 256, read as s = 255.
        ASSERT_EQ(MCV_OK, c.fn(&scene.rec, scene.mask.data(), scene.maskPitch, identity.data(), 256));
        for (int32_t p = 0; p < 10; ++p) {
            const Expect& e = p < 8 ? c.block : c.tail;
            EXPECT_EQ(e.v, scene.Vu(0, p)[0]) << p;
            EXPECT_EQ(e.u, scene.Vu(0, p)[1]) << p;
        }
        for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(77, scene.pixels[static_cast<size_t>(i)]);
    }
}

// _ARMv7 equals the library's function on the columns from the mask pitch
// rounded down to 16 and leaves the others; _neon blends luma and raises U
// as the library does in its blocks, and leaves V after them.
TEST(VerifyImageTest, SkinWhitenVariantsAgainstTheLibraryFunction) {
    const std::vector<int32_t> curve = BrightCurve();
    struct Case {
        int32_t w, h, maskPitch;
    };
    // Mask pitches differing from the width move the start of the ARMv7 columns. For 22 / 24 it is
    // 16. For 16 / 40 it is 32, past the width, so that case covers nothing.
    for (const Case c : {Case{22, 4, 24}, Case{37, 5, 37}, Case{16, 2, 40}, Case{50, 6, 50}}) {
        SkinScene ref(c.w, c.h, c.maskPitch, 7), armv7(c.w, c.h, c.maskPitch, 7), neon(c.w, c.h, c.maskPitch, 7);
        // The scene is rebuilt from the same seed and never processed, to show which bytes were
        // left alone.
        const SkinScene before(c.w, c.h, c.maskPitch, 7);
        // The strength of 300 is passed alike to all three functions.
        ASSERT_EQ(MCV_OK, _SkinWhitenByMask_YUV420_VUVU(&ref.rec, ref.mask.data(), c.maskPitch, curve.data(), 300));
        ASSERT_EQ(MCV_OK, _SkinWhitenByMask_YUV420_VUVU_ARMv7(&armv7.rec, armv7.mask.data(), c.maskPitch, curve.data(), 300));
        ASSERT_EQ(MCV_OK, _SkinWhitenByMask_YUV420_VUVU_neon(&neon.rec, neon.mask.data(), c.maskPitch, curve.data(), 300));
        // "blocks" marks where the _neon 16-column blocks end. "from" and "to" bound the ARMv7
        // columns.
        const int32_t from = c.maskPitch & ~15, to = c.w & ~1, blocks = c.w & ~15;
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) {
                const size_t i = static_cast<size_t>(y) * c.w + x;
                const bool covered = y < (c.h & ~1) && x >= from && x < to;
                ASSERT_EQ(covered ? ref.pixels[i] : before.pixels[i], armv7.pixels[i]) << c.w << " luma " << x << "," << y;
                // The _neon luma must match the library everywhere, including an odd last column
                // and row.
                ASSERT_EQ(ref.pixels[i], neon.pixels[i]) << c.w << " luma " << x << "," << y;
            }
        }
        for (int32_t r = 0; r < c.h / 2; ++r) {
            for (int32_t p = 0; p < c.w / 2; ++p) {
                // Since p < w / 2, 2·p is always below "to", so only the lower bound needs
                // checking.
                const bool covered = 2 * p >= from;
                for (int32_t k = 0; k < 2; ++k) {
                    // Vu is a non-const member, so reading the const scene needs the cast.
                    const uint8_t expected = covered ? ref.Vu(r, p)[k] : const_cast<SkinScene&>(before).Vu(r, p)[k];
                    ASSERT_EQ(expected, armv7.Vu(r, p)[k]) << c.w << " chroma " << p << "," << r;
                }
                // Inside the blocks U matches the library and V is at least the library's. After
                // the blocks V keeps its original value.
                if (2 * p < blocks) {
                    EXPECT_EQ(ref.Vu(r, p)[1], neon.Vu(r, p)[1]);
                    EXPECT_GE(neon.Vu(r, p)[0], ref.Vu(r, p)[0]);
                } else {
                    EXPECT_EQ(const_cast<SkinScene&>(before).Vu(r, p)[0], neon.Vu(r, p)[0]);
                }
            }
        }
    }
    // A null image record, a null mask and a null curve are each refused with MCV_ERR_NULL.
    SkinScene s(4, 2, 4, 1);
    EXPECT_EQ(MCV_ERR_NULL, _SkinWhitenByMask_YUV420_VUVU_neon(nullptr, s.mask.data(), 4, curve.data(), 1));
    EXPECT_EQ(MCV_ERR_NULL, _SkinWhitenByMask_YUV420_VUVU_ARMv7(&s.rec, nullptr, 4, curve.data(), 1));
    EXPECT_EQ(MCV_ERR_NULL, _SkinWhitenByMask_YUV420_VUVU_ARMv7(&s.rec, s.mask.data(), 4, nullptr, 1));
}

}  // namespace
