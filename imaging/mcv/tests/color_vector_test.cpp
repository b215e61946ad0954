#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "color_family.h"

using namespace mcvcolor;

namespace {

// Two rows through the vector form (plus the scalar tail, as the converters
// run it) against the scalar form alone: the same bytes at every width, with
// every byte value in luma and chroma so that both clamps are reached.
template <class Src, class Dst>
void CompareVectorWithScalar(const char* name) {
    std::mt19937 rng(17);
    for (int32_t pairs = 1; pairs <= 72; ++pairs) {
        const size_t px = 2 * size_t(pairs);
        std::vector<uint8_t> y0(px), y1(px), chroma(px);
        for (size_t i = 0; i < px; ++i) {
            y0[i] = uint8_t(rng()), y1[i] = uint8_t(i * 37), chroma[i] = uint8_t(rng() % 3 == 0 ? 255 * (i % 2) : rng());
        }
        const size_t bytes = px * Dst::kBpp;
        std::vector<uint8_t> fast0(bytes, 1), fast1(bytes, 1), ref0(bytes, 2), ref1(bytes, 2);
        const uint8_t* u = chroma.data() + Src::kUOff;
        const uint8_t* v = chroma.data() + Src::kVOff;
        YuvPairsToRgb<Src, Dst, true>(y0.data(), y1.data(), u, v, ref0.data(), ref1.data(), pairs, 0xC3);
        const int32_t done = YuvPairsToRgbVector<Src, Dst>(y0.data(), y1.data(), chroma.data(), fast0.data(),
                                                           fast1.data(), pairs, 0xC3);
        ASSERT_LE(done, pairs);
        YuvPairsToRgb<Src, Dst, true>(y0.data() + 2 * done, y1.data() + 2 * done, u + 2 * done, v + 2 * done,
                                      fast0.data() + 2 * done * Dst::kBpp, fast1.data() + 2 * done * Dst::kBpp,
                                      pairs - done, 0xC3);
        EXPECT_EQ(fast0, ref0) << name << " pairs " << pairs;
        EXPECT_EQ(fast1, ref1) << name << " pairs " << pairs;
#if defined(__SSE2__) || defined(__ARM_NEON)
        if (pairs >= 16) {
            EXPECT_GT(done, 0) << name << " pairs " << pairs;  // the vector form ran
        }
#endif
    }
}

TEST(ColorVector, SemiPlanarToRgbMatchesTheScalarForm) {
    CompareVectorWithScalar<Nv21, Bgr888>("NV21 to BGR888");
    CompareVectorWithScalar<Nv21, Rgb888>("NV21 to RGB888");
    CompareVectorWithScalar<Nv21, Bgra8888>("NV21 to BGRA8888");
    CompareVectorWithScalar<Nv21, Rgba8888>("NV21 to RGBA8888");
    CompareVectorWithScalar<Nv12, Bgra8888>("NV12 to BGRA8888");
    CompareVectorWithScalar<Nv12, Rgba8888>("NV12 to RGBA8888");
}

}  // namespace
