#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "banded_convert.h"
#include "image_buffer.h"
#include "kitbase_test.h"
#include "mcv_color.h"

namespace {

struct Pair {
    const char* name;
    PixelFormat src, dst;
    void (*banded)(BandEngines, int32_t, const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*);
    int32_t (*whole)(const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*);
};
const Pair kPairs[] = {
    {"BGR888toNV21", OSIM_FMT_BGR888, OSIM_FMT_NV21, BandedBGR888toNV21, mcvColorBGR888toNV21u8},
    {"RGB888toNV21", OSIM_FMT_RGB888, OSIM_FMT_NV21, BandedRGB888toNV21, mcvColorRGB888toNV21u8},
    {"NV21toBGR888", OSIM_FMT_NV21, OSIM_FMT_BGR888, BandedNV21toBGR888, mcvColorNV21toBGR888u8},
    {"NV21toRGB888", OSIM_FMT_NV21, OSIM_FMT_RGB888, BandedNV21toRGB888, mcvColorNV21toRGB888u8},
};

// A work image: NV21 from AllocImage (chroma rows for an odd last row), or a
// padded 24-bit image.
struct Image {
    OSIM_OFFSCREEN d{};
    std::vector<uint8_t> bytes;
    Image(PixelFormat f, int32_t w, int32_t h, uint32_t seed) {
        d.format = f;
        d.width = w;
        d.height = h;
        const int32_t pitch = f == OSIM_FMT_NV21 ? (w + 4) & ~3 : 3 * w + 5;
        const int32_t rows = f == OSIM_FMT_NV21 ? h + (h + 1) / 2 : h;
        bytes.resize(size_t(pitch) * rows);
        std::mt19937 rng(seed);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        d.plane[0] = bytes.data();
        d.pitch[0] = pitch;
        if (f == OSIM_FMT_NV21) {
            d.plane[1] = bytes.data() + size_t(pitch) * h;
            d.pitch[1] = pitch;
        }
    }
    Image(const Image& o) : d(o.d), bytes(o.bytes) {
        const ptrdiff_t off = d.plane[1] != nullptr ? o.d.plane[1] - o.bytes.data() : 0;
        d.plane[0] = bytes.data();
        if (d.plane[1] != nullptr) d.plane[1] = bytes.data() + off;
    }
};

// Null engine and 1, 4, 8 and 20 bands give the whole-image converter's
// bytes, at odd sizes and with fewer rows than bands.
TEST(BandedConvert, MatchesTheWholeImageConverter) {
    TaskEngine* engine = mcvParallelInit(nullptr, 4);
    ASSERT_NE(engine, nullptr);
    struct Size {
        int32_t w, h;
    };
    for (const Pair& p : kPairs) {
        for (const Size s : {Size{37, 45}, Size{64, 10}, Size{16, 1080}, Size{5, 3}}) {
            const Image src(p.src, s.w, s.h, 1);
            const Image initial(p.dst, s.w, s.h, 2);
            Image whole = initial;
            ASSERT_EQ(p.whole(&src.d, &whole.d), MCV_OK);
            for (int32_t n : {0, 1, 4, 8, 20}) {
                Image banded = initial;
                p.banded(n == 0 ? nullptr : engine, n == 0 ? 8 : n, &src.d, &banded.d);
                EXPECT_EQ(banded.bytes, whole.bytes) << p.name << " " << s.w << "x" << s.h << " bands " << n;
            }
        }
    }
    mcvParallelUninit(engine);
}

// Bands never depend on an allocation: with the allocator failing, the
// whole image is still converted.
TEST(BandedConvert, ConvertsWhenMemoryRunsOut) {
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    ASSERT_NE(engine, nullptr);
    const Image src(OSIM_FMT_NV21, 40, 30, 3);
    Image whole(OSIM_FMT_BGR888, 40, 30, 4);
    Image banded = whole;
    ASSERT_EQ(mcvColorNV21toBGR888u8(&src.d, &whole.d), MCV_OK);
    KitbaseFailAllocation(1);
    BandedNV21toBGR888(engine, 8, &src.d, &banded.d);
    KitbaseFailAllocation(0);
    EXPECT_EQ(banded.bytes, whole.bytes);
    mcvParallelUninit(engine);
}

// A pair the converter refuses is not converted at all: no band writes.
TEST(BandedConvert, RefusedPairWritesNothing) {
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    ASSERT_NE(engine, nullptr);
    const Image src(OSIM_FMT_BGR888, 40, 30, 5);
    Image dst(OSIM_FMT_NV21, 40, 30, 6);
    dst.d.height = 20;  // too low for the source it would walk
    const std::vector<uint8_t> before = dst.bytes;
    for (TaskEngine* e : {engine, static_cast<TaskEngine*>(nullptr)}) {
        BandedBGR888toNV21(e, 8, &src.d, &dst.d);
        BandedBGR888toNV21(e, 8, nullptr, &dst.d);
        BandedRGB888toNV21(e, 8, &src.d, &dst.d);  // wrong source format
        EXPECT_EQ(dst.bytes, before);
    }
    mcvParallelUninit(engine);
}

}  // namespace
