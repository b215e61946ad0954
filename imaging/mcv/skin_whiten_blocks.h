// The 2 x 2 block arithmetic of the skin whitening, shared by the library's
// function and the verification build's variants. Products that take caller
// values (curve entries, strength) are formed in 64 bits.
#ifndef MCV_SKIN_WHITEN_BLOCKS_H
#define MCV_SKIN_WHITEN_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mcv_skin.h"

namespace mcvskin {

// Chroma pulls: U towards neutral by 102/256 of its distance, V away by
// 332/256, scaled by s / 256 and capped.
constexpr int32_t kUWeight = 102, kUCap = 9;
constexpr int32_t kVWeight = 332, kVCap = 4;

inline int64_t Shift(int64_t v, int32_t n) { return v >> n; }  // arithmetic: rounds toward minus infinity

inline uint8_t WhitenU(uint8_t u, int64_t s) {
    if (u > 127) return u;
    const int64_t du = Shift((int64_t{u} - 128) * kUWeight, 8) - u + 128;
    return static_cast<uint8_t>(u + std::min<int64_t>(std::max<int64_t>(Shift(s * du, 8), 0), kUCap));
}

// Saturates at 255: V from 252 up would otherwise wrap round to near 0.
inline uint8_t WhitenV(uint8_t v, int64_t s, int32_t cap = kVCap) {
    if (v < 129) return v;
    const int64_t dv = Shift((int64_t{v} - 128) * kVWeight, 8) - v + 128;
    return static_cast<uint8_t>(std::min<int64_t>(v + std::min<int64_t>(std::max<int64_t>(Shift(s * dv, 8), 0), cap), 255));
}

// The whitening's own chroma step: V (byte 0 of the pair) and U (byte 1).
struct WhitenPair {
    void operator()(uint8_t* vu, int64_t s) const {
        vu[0] = WhitenV(vu[0], s);
        vu[1] = WhitenU(vu[1], s);
    }
};

// The 2 x 2 blocks of pixel-pair columns [firstPair, endPair) of every row
// pair: the luma blend, then chroma(vu, s) on the block's V/U pair.
template <class Chroma>
void WhitenBlocks(const SkinWhitenImage& image, const uint8_t* mask, int32_t maskPitch, const int32_t* curve,
                  int32_t strength, int32_t firstPair, int32_t endPair, Chroma chroma) {
    const int32_t w = image.width, h = image.height;
    uint8_t* plane = image.luma + ptrdiff_t{w} * h;
    for (int32_t k = 0; k < h / 2; ++k) {
        uint8_t* y0 = image.luma + ptrdiff_t{2 * k} * image.lumaPitch;
        uint8_t* y1 = y0 + image.lumaPitch;
        const uint8_t* m0 = mask + ptrdiff_t{2 * k} * maskPitch;
        const uint8_t* m1 = m0 + maskPitch;
        uint8_t* vu = plane + ptrdiff_t{k} * image.chromaPitch;
        for (int32_t j = firstPair; j < endPair; ++j) {
            const int32_t x = 2 * j;
            const int32_t m = m0[x] + m0[x + 1] + m1[x] + m1[x + 1];
            const int32_t a = m >> 2;
            const int64_t s = Shift(int64_t{strength} * m, 10);
            for (uint8_t* p : {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1}) {
                const int64_t mixed = Shift(int64_t{*p} * (256 - a) + int64_t{curve[*p]} * a, 8);
                *p = static_cast<uint8_t>(static_cast<uint64_t>(mixed) & 0xFFu);
            }
            chroma(vu + x, s);
        }
    }
}

}  // namespace mcvskin

#endif
