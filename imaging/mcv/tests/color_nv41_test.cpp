#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kitbase_test.h"
#include "mcv_color.h"

namespace {

// A semi-planar image in one block: luma rows, then `chromaRows` chroma rows,
// each plane with its own pitch; the block ends `lastRowBytes` into the last
// chroma row (by default at its pitch).
struct Semi {
    std::vector<uint8_t> bytes;
    OSIM_OFFSCREEN d{};
    Semi(PixelFormat f, int32_t w, int32_t h, int32_t lumaPitch, int32_t chromaPitch, int32_t chromaRows,
         uint32_t seed, int32_t lastRowBytes = -1) {
        if (lastRowBytes < 0) lastRowBytes = chromaPitch;
        bytes.resize(size_t(lumaPitch) * h + size_t(chromaPitch) * (chromaRows - 1) + size_t(lastRowBytes));
        std::mt19937 rng(seed);
        for (uint8_t& b : bytes) b = uint8_t(rng());
        d = {f, w, h, {bytes.data(), bytes.data() + size_t(lumaPitch) * h}, {lumaPitch, chromaPitch}};
    }
    Semi(const Semi& o) : bytes(o.bytes), d(o.d) {
        d.plane[0] = bytes.data();
        d.plane[1] = bytes.data() + (o.d.plane[1] - o.d.plane[0]);
    }
    uint8_t& C(int32_t row, int32_t byte) { return d.plane[1][ptrdiff_t{row} * d.pitch[1] + byte]; }
    uint8_t& Y(int32_t row, int32_t x) { return d.plane[0][ptrdiff_t{row} * d.pitch[0] + x]; }
};

struct Size {
    int32_t w, h;
};
const Size kSizes[] = {{4, 4}, {8, 8}, {16, 12}, {20, 8}, {12, 20}};

TEST(ColorNv41, Nv21ToNv41AveragesEachBlock) {
    for (const Size& s : kSizes) {
        Semi nv21(OSIM_FMT_NV21, s.w, s.h, s.w + 3, s.w + 5, s.h / 2, 1);
        Semi nv41(OSIM_FMT_NV41, s.w, s.h, s.w + 1, s.w / 2 + 3, s.h / 4, 2);
        Semi expected = nv41;
        for (int32_t y = 0; y < s.h; ++y) {
            for (int32_t x = 0; x < s.w; ++x) expected.Y(y, x) = nv21.Y(y, x);
        }
        for (int32_t k = 0; k < s.h / 4; ++k) {
            for (int32_t i = 0; i < s.w / 4; ++i) {
                for (int32_t c = 0; c < 2; ++c) {
                    int32_t sum = 0;
                    for (int32_t r = 0; r < 2; ++r) {
                        for (int32_t p = 0; p < 2; ++p) sum += nv21.C(2 * k + r, 2 * (2 * i + p) + c);
                    }
                    expected.C(k, 2 * i + c) = uint8_t((sum + 2) / 4);
                }
            }
        }
        ASSERT_EQ(mcvColorNV21toNV41(&nv21.d, &nv41.d), MCV_OK);
        EXPECT_EQ(nv41.bytes, expected.bytes) << s.w << "x" << s.h;
    }
    // The worked block: V 10, 20 over 30, 40 gives 25.
    Semi nv21(OSIM_FMT_NV21, 8, 8, 8, 8, 4, 3);
    Semi nv41(OSIM_FMT_NV41, 8, 8, 8, 4, 2, 4);
    nv21.C(0, 0) = 10, nv21.C(0, 2) = 20, nv21.C(1, 0) = 30, nv21.C(1, 2) = 40;
    ASSERT_EQ(mcvColorNV21toNV41(&nv21.d, &nv41.d), MCV_OK);
    EXPECT_EQ(nv41.C(0, 0), 25);
}

// The interpolation written per NV21 pair: pair q of row r belongs to NV41
// pair i = q / 2 of row k = r / 2, A the NV41 row above (k itself for k = 0).
Semi ExpectNv21(Semi& nv41, Semi nv21) {
    const int32_t w = nv41.d.width, h = nv41.d.height;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) nv21.Y(y, x) = nv41.Y(y, x);
    }
    for (int32_t r = 0; r < h / 2; ++r) {
        for (int32_t q = 0; q < w / 2; ++q) {
            const int32_t k = r / 2, i = q / 2, ka = k > 0 ? k - 1 : 0, ip = i > 0 ? i - 1 : 0;
            for (int32_t c = 0; c < 2; ++c) {
                const int32_t a1 = nv41.C(ka, 2 * i + c), a0 = nv41.C(ka, 2 * ip + c);
                const int32_t b1 = nv41.C(k, 2 * i + c), b0 = nv41.C(k, 2 * ip + c);
                int32_t v;
                if (r % 2 == 0) {
                    v = q % 2 == 0 ? (a0 + a1 + 1) / 2 : a1;
                } else {
                    v = q % 2 == 0 ? (a0 + a1 + b0 + b1 + 2) / 4 : (a0 + b0 + 1) / 2;
                }
                nv21.C(r, 2 * q + c) = uint8_t(v);
            }
        }
    }
    return nv21;
}

TEST(ColorNv41, Nv41ToNv21InterpolatesAndTheInPlaceFormAgrees) {
    for (const Size& s : kSizes) {
        Semi nv41(OSIM_FMT_NV41, s.w, s.h, s.w + 2, s.w / 2 + 1, s.h / 4, 5);
        Semi nv21(OSIM_FMT_NV21, s.w, s.h, s.w + 3, s.w + 1, s.h / 2, 6);
        const Semi expected = ExpectNv21(nv41, nv21);
        ASSERT_EQ(mcvColorNV41toNV21(&nv41.d, &nv21.d), MCV_OK);
        EXPECT_EQ(nv21.bytes, expected.bytes) << s.w << "x" << s.h;

        // In one buffer: NV41 rows at the start of an NV21-sized chroma plane.
        Semi shared(OSIM_FMT_NV21, s.w, s.h, s.w, s.w, s.h / 2, 7);
        for (int32_t k = 0; k < s.h / 4; ++k) {
            for (int32_t b = 0; b < s.w / 2; ++b) shared.C(k, b) = nv41.C(k, b);
        }
        OSIM_OFFSCREEN in = shared.d;
        in.format = OSIM_FMT_NV41;
        ASSERT_EQ(mcvColorNV41toNV21_2(&in, &shared.d), MCV_OK);
        for (int32_t r = 0; r < s.h / 2; ++r) {
            for (int32_t b = 0; b < s.w; ++b) ASSERT_EQ(shared.C(r, b), nv21.C(r, b)) << r << "," << b;
        }
    }
}

// The in-place form touches only the pairs of each row: on a chroma plane
// that ends with the last row's pairs (no padding after them) it stays inside,
// and the padding of the other rows keeps its bytes.
TEST(ColorNv41, InPlaceNv41ToNv21StaysInsideAPlaneWithoutLastPadding) {
    for (const Size& s : {Size{4, 4}, Size{16, 4}, Size{8, 8}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const int32_t pitch = s.w + 6;
        Semi nv41(OSIM_FMT_NV41, s.w, s.h, s.w, s.w / 2, s.h / 4, 13);
        // NV41 rows at the start of the NV21 chroma plane, at its pitch.
        Semi nv21(OSIM_FMT_NV21, s.w, s.h, s.w, pitch, s.h / 2, 14, s.w);
        Semi shared(OSIM_FMT_NV21, s.w, s.h, s.w, pitch, s.h / 2, 15, s.w);
        for (int32_t k = 0; k < s.h / 4; ++k) {
            for (int32_t b = 0; b < s.w / 2; ++b) shared.C(k, b) = nv41.C(k, b);
        }
        const std::vector<uint8_t> before = shared.bytes;
        ASSERT_EQ(mcvColorNV41toNV21(&nv41.d, &nv21.d), MCV_OK);
        OSIM_OFFSCREEN in = shared.d;
        in.format = OSIM_FMT_NV41;
        ASSERT_EQ(mcvColorNV41toNV21_2(&in, &shared.d), MCV_OK);
        for (int32_t r = 0; r < s.h / 2; ++r) {
            for (int32_t b = 0; b < pitch && (r + 1 < s.h / 2 || b < s.w); ++b) {
                const size_t at = size_t(shared.d.plane[1] - shared.d.plane[0]) + size_t(r) * pitch + b;
                ASSERT_EQ(shared.bytes[at], b < s.w ? nv21.C(r, b) : before[at]) << r << "," << b;
            }
        }
    }
}

TEST(ColorNv41, InPlaceNv21ToNv41ClearsTheFreedChroma) {
    Semi img(OSIM_FMT_NV21, 16, 16, 16, 20, 8, 8);
    Semi copy = img;
    Semi separate(OSIM_FMT_NV41, 16, 16, 16, 20, 4, 9);
    ASSERT_EQ(mcvColorNV21toNV41(&copy.d, &separate.d), MCV_OK);
    OSIM_OFFSCREEN out = img.d;
    out.format = OSIM_FMT_NV41;
    ASSERT_EQ(mcvColorNV21toNV41_2(&img.d, &out), MCV_OK);
    for (int32_t r = 0; r < 8; ++r) {
        for (int32_t b = 0; b < 20; ++b) {
            const bool pair = r < 4 && b < 8;
            EXPECT_EQ(img.C(r, b), pair ? separate.C(r, b) : 0) << r << "," << b;
        }
    }
}

TEST(ColorNv41, RoundTripsAndRefusals) {
    // Luma round-trips exactly; so does a constant chroma plane.
    Semi nv21(OSIM_FMT_NV21, 12, 8, 12, 12, 4, 10);
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t b = 0; b < 12; ++b) nv21.C(r, b) = b % 2 == 0 ? 77 : 201;
    }
    Semi nv41(OSIM_FMT_NV41, 12, 8, 12, 6, 2, 11);
    Semi back(OSIM_FMT_NV21, 12, 8, 12, 12, 4, 12);
    ASSERT_EQ(mcvColorNV21toNV41(&nv21.d, &nv41.d), MCV_OK);
    ASSERT_EQ(mcvColorNV41toNV21(&nv41.d, &back.d), MCV_OK);
    EXPECT_EQ(back.bytes, nv21.bytes);

    // Refused without writing: height 1, a size that is not a multiple of 4,
    // a destination smaller than the source, a chroma pitch below a row.
    const std::vector<uint8_t> before = back.bytes;
    OSIM_OFFSCREEN s = nv41.d;
    s.height = 1;
    EXPECT_EQ(mcvColorNV41toNV21(&s, &back.d), MCV_ERR_ARG);
    s = nv41.d;
    s.width = 6;
    EXPECT_EQ(mcvColorNV41toNV21(&s, &back.d), MCV_ERR_ARG);
    s = nv41.d;
    back.d.height = 4;
    EXPECT_EQ(mcvColorNV41toNV21_2(&s, &back.d), MCV_ERR_ARG);
    back.d.height = 8;
    s.pitch[1] = 5;
    EXPECT_EQ(mcvColorNV41toNV21(&s, &back.d), MCV_ERR_ARG);
    EXPECT_EQ(mcvColorNV41toNV21(nullptr, &back.d), MCV_ERR_NULL);
    // A null plane on either side, for each of the four.
    using Fn = int32_t (*)(const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*);
    const std::pair<Fn, bool> fns[] = {{mcvColorNV21toNV41, true}, {mcvColorNV21toNV41_2, true},
                                       {mcvColorNV41toNV21, false}, {mcvColorNV41toNV21_2, false}};
    for (const auto& [fn, fromNv21] : fns) {
        for (int32_t which = 0; which < 4; ++which) {
            OSIM_OFFSCREEN from = fromNv21 ? back.d : nv41.d;
            OSIM_OFFSCREEN to = fromNv21 ? nv41.d : back.d;
            (which < 2 ? from : to).plane[which % 2] = nullptr;
            EXPECT_EQ(fn(&from, &to), MCV_ERR_ARG) << "plane " << which;
        }
    }
    EXPECT_EQ(mcvColorNV21toNV41(&nv21.d, &back.d), MCV_ERR_ARG);  // destination not NV41
    EXPECT_EQ(back.bytes, before);

    // No scratch: 4, and nothing kept.
    const int64_t live = KitbaseLiveBlocks();
    KitbaseFailAllocation(1);
    EXPECT_EQ(mcvColorNV41toNV21_2(&nv41.d, &back.d), OSP_ERR_NO_MEMORY);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

}  // namespace
