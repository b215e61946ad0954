// The NEON rows of the verification build (see verify_rows_neon.h). Built
// only where the compiler targets NEON.
#include "verify_rows_neon.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "skin_whiten_blocks.h"

using namespace mcvskin;

namespace verifyneon {

// The same eight weights in NEON lanes. The subtraction saturates instead of
// widening: only values that are negative already can saturate, and they give
// 0 either way. The conversion to integers truncates toward zero and
// saturates, like the portable form's truncation and clamp.
void MergeWeightBlock(const int32_t* v, uint8_t* weights, float r) {
    const int32x4_t bias = vdupq_n_s32(256);
    const int32x4_t zero = vdupq_n_s32(0), top = vdupq_n_s32(255);
    int32x4_t lo = vcvtq_s32_f32(vmulq_n_f32(vcvtq_f32_s32(vqsubq_s32(vld1q_s32(v), bias)), r));
    int32x4_t hi = vcvtq_s32_f32(vmulq_n_f32(vcvtq_f32_s32(vqsubq_s32(vld1q_s32(v + 4), bias)), r));
    lo = vminq_s32(vmaxq_s32(lo, zero), top);
    hi = vminq_s32(vmaxq_s32(hi, zero), top);
    const int16x8_t both = vcombine_s16(vmovn_s32(lo), vmovn_s32(hi));
    vst1_u8(weights, vqmovun_s16(both));
}

namespace {

// One chroma pull in NEON lanes: clamp((s x d) >> 8, 0, 9) from the 32-bit s
// and d of four pairs. s x d needs 64 bits (s reaches 2^31); the saturating
// narrow keeps every value the clamp could see.
int32x4_t Raise(int32x4_t s, int32x4_t d) {
    const int64x2_t lo = vshrq_n_s64(vmull_s32(vget_low_s32(s), vget_low_s32(d)), 8);
    const int64x2_t hi = vshrq_n_s64(vmull_s32(vget_high_s32(s), vget_high_s32(d)), 8);
    const int32x4_t r = vcombine_s32(vqmovn_s64(lo), vqmovn_s64(hi));
    return vminq_s32(vmaxq_s32(r, vdupq_n_s32(0)), vdupq_n_s32(kUCap));
}

// s = (strength x m) >> 10 of four pairs; it fits 32 bits because
// |strength| <= 2^31 and m <= 1020.
int32x4_t Strength(int32x2_t strength, uint16x4_t m) {
    const int32x4_t m32 = vreinterpretq_s32_u32(vmovl_u16(m));
    return vcombine_s32(vmovn_s64(vshrq_n_s64(vmull_s32(strength, vget_low_s32(m32)), 10)),
                        vmovn_s64(vshrq_n_s64(vmull_s32(strength, vget_high_s32(m32)), 10)));
}

int32x4_t Widen(uint16x4_t v) { return vreinterpretq_s32_u32(vmovl_u16(v)); }

// d = ((c - 128) x weight >> 8) - c + 128 of four chroma values.
int32x4_t Pull(int32x4_t c, int32_t weight) {
    const int32x4_t c128 = vdupq_n_s32(128);
    return vaddq_s32(vsubq_s32(vshrq_n_s32(vmulq_n_s32(vsubq_s32(c, c128), weight), 8), c), c128);
}

uint8x8_t Narrow(int32x4_t lo, int32x4_t hi) {
    return vmovn_u16(vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(lo)), vmovn_u32(vreinterpretq_u32_s32(hi))));
}

}  // namespace

// The 16-column blocks of one row pair, eight pixel pairs at a time: the same
// arithmetic as BlockPair over WhitenBlocks. The luma blend keeps only bits 8
// to 15 of y x (256 - a) + curve[y] x a, so it is done modulo 2^16 in 16-bit
// lanes; the curve entries are looked up one by one.
void WhitenRowPair(uint8_t* y0, uint8_t* y1, const uint8_t* m0, const uint8_t* m1, uint8_t* vu,
                       const int32_t* curve, int32_t strength, int32_t pairs) {
    const uint16x8_t full = vdupq_n_u16(256);
    const int32x2_t k = vdup_n_s32(strength);
    for (int32_t j = 0; j < pairs; j += 8) {
        const int32_t x = 2 * j;
        const uint16x8_t m = vaddq_u16(vpaddlq_u8(vld1q_u8(m0 + x)), vpaddlq_u8(vld1q_u8(m1 + x)));
        const uint16x8x2_t a = vzipq_u16(vshrq_n_u16(m, 2), vshrq_n_u16(m, 2));  // each pair's weight, twice
        for (uint8_t* row : {y0 + x, y1 + x}) {
            uint16_t c[16];
            for (int32_t i = 0; i < 16; ++i) c[i] = static_cast<uint16_t>(curve[row[i]]);
            const uint8x16_t y = vld1q_u8(row);
            uint16x8_t lo = vmulq_u16(vmovl_u8(vget_low_u8(y)), vsubq_u16(full, a.val[0]));
            uint16x8_t hi = vmulq_u16(vmovl_u8(vget_high_u8(y)), vsubq_u16(full, a.val[1]));
            lo = vmlaq_u16(lo, vld1q_u16(c), a.val[0]);
            hi = vmlaq_u16(hi, vld1q_u16(c + 8), a.val[1]);
            vst1q_u8(row, vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8)));
        }
        const int32x4_t s[2] = {Strength(k, vget_low_u16(m)), Strength(k, vget_high_u16(m))};
        uint8x8x2_t chroma = vld2_u8(vu + x);  // val[0]: V, val[1]: U
        const uint16x8_t v16 = vmovl_u8(chroma.val[0]), u16 = vmovl_u8(chroma.val[1]);
        int32x4_t v[2] = {Widen(vget_low_u16(v16)), Widen(vget_high_u16(v16))};
        int32x4_t u[2] = {Widen(vget_low_u16(u16)), Widen(vget_high_u16(u16))};
        for (int32_t h = 0; h < 2; ++h) {
            // V from 129 up is raised, at most to 255; U up to 127 is raised.
            const int32x4_t vRaised = vminq_s32(vaddq_s32(v[h], Raise(s[h], Pull(v[h], kVWeight))), vdupq_n_s32(255));
            const int32x4_t uRaised = vaddq_s32(u[h], Raise(s[h], Pull(u[h], kUWeight)));
            v[h] = vbslq_s32(vcgtq_s32(v[h], vdupq_n_s32(128)), vRaised, v[h]);
            u[h] = vbslq_s32(vcltq_s32(u[h], vdupq_n_s32(128)), uRaised, u[h]);
        }
        chroma.val[0] = Narrow(v[0], v[1]);
        chroma.val[1] = Narrow(u[0], u[1]);
        vst2_u8(vu + x, chroma);
    }
}

}  // namespace verifyneon

#endif
