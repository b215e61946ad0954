// The rows of the memory-colour pass. The portable row is the reference the
// vector rows are tested against. The vector row: eight V/U pairs per step in
// 8-lane 16-bit registers, the pairs left at the end of a row by the portable
// row. Every step is exact: the sector test compares G b with (128 - G) a,
// both within 16 bits for any boundary byte (G b <= 255 * 128, |(128 - G) a|
// <= 128 * 128), and the matrix products and sums are formed in 32 bits.
#include "zt_mcas.h"

#include <algorithm>

namespace {

int32_t Clamp8(int32_t x) { return std::min(127, std::max(-128, x)); }

}  // namespace

void ZtMcasRowPortable(const ZtMcasTables& t, const uint8_t* src, uint8_t* dst, size_t pairs) {
    for (size_t p = 0; p < pairs; ++p) {
        const int32_t v = src[2 * p] - 128;
        const int32_t u = src[2 * p + 1] - 128;
        int32_t q = 0;
        int32_t a = u;
        int32_t b = v;
        if (u <= 0 && v > 0) {
            q = 1, a = v, b = -u;
        } else if (u < 0 && v <= 0) {
            q = 2, a = -u, b = -v;
        } else if (u >= 0 && v < 0) {
            q = 3, a = -v, b = u;
        }
        int32_t k = 0;
        for (int i = 0; i < 4; ++i) {
            const int32_t g = t.boundary[4 * q + i];
            k += g * b - (128 - g) * a > 0 ? 1 : 0;
        }
        const int16_t* c = t.coef[5 * q + k];
        const int32_t un = Clamp8((c[0] * u + c[1] * v) >> 7);
        const int32_t vn = Clamp8((c[2] * u + c[3] * v) >> 7);
        dst[2 * p] = static_cast<uint8_t>(vn + 128);
        dst[2 * p + 1] = static_cast<uint8_t>(un + 128);
    }
}

#if defined(__ARM_NEON)

const bool kZtMcasRowIsVector = true;

namespace {

// A table lookup of 20 16-bit values by sector: low and high bytes apart.
struct CoefTable {
    uint8x8x3_t lo;
    uint8x8x3_t hi;
};

CoefTable MakeCoefTable(const ZtMcasTables& t, int j) {
    uint8_t lo[24] = {};
    uint8_t hi[24] = {};
    for (int s = 0; s < kZtMcasSectors; ++s) {
        const uint16_t c = static_cast<uint16_t>(t.coef[s][j]);
        lo[s] = static_cast<uint8_t>(c);
        hi[s] = static_cast<uint8_t>(c >> 8);
    }
    return {{{vld1_u8(lo), vld1_u8(lo + 8), vld1_u8(lo + 16)}}, {{vld1_u8(hi), vld1_u8(hi + 8), vld1_u8(hi + 16)}}};
}

int16x8_t Lookup(const CoefTable& c, uint8x8_t sector) {
    const uint16x8_t lo = vmovl_u8(vtbl3_u8(c.lo, sector));
    return vreinterpretq_s16_u16(vorrq_u16(lo, vshll_n_u8(vtbl3_u8(c.hi, sector), 8)));
}

// Clamp((c0 x + c1 y) >> 7, -128, 127) + 128 per lane, in 32 bits.
uint8x8_t Apply(int16x8_t c0, int16x8_t x, int16x8_t c1, int16x8_t y) {
    int32x4_t lo = vmlal_s16(vmull_s16(vget_low_s16(c0), vget_low_s16(x)), vget_low_s16(c1), vget_low_s16(y));
    int32x4_t hi = vmlal_s16(vmull_s16(vget_high_s16(c0), vget_high_s16(x)), vget_high_s16(c1), vget_high_s16(y));
    const int16x8_t r = vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, 7)), vqmovn_s32(vshrq_n_s32(hi, 7)));
    return veor_u8(vreinterpret_u8_s8(vqmovn_s16(r)), vdup_n_u8(0x80));
}

}  // namespace

void ZtMcasRowVector(const ZtMcasTables& t, const uint8_t* src, uint8_t* dst, size_t pairs) {
    const uint8x8x2_t bounds = {{vld1_u8(t.boundary), vld1_u8(t.boundary + 8)}};
    const CoefTable coef[4] = {MakeCoefTable(t, 0), MakeCoefTable(t, 1), MakeCoefTable(t, 2), MakeCoefTable(t, 3)};
    const int16x8_t bias = vdupq_n_s16(128);
    const int16x8_t zero = vdupq_n_s16(0);
    const size_t steps = pairs / 8;
    for (size_t n = 0; n < steps; ++n) {
        const uint8x8x2_t vu = vld2_u8(src + 16 * n);
        const int16x8_t v = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vu.val[0])), bias);
        const int16x8_t u = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vu.val[1])), bias);
        const uint16x8_t upos = vcgtq_s16(u, zero);
        const uint16x8_t uneg = vcltq_s16(u, zero);
        const uint16x8_t vpos = vcgtq_s16(v, zero);
        const uint16x8_t vneg = vcltq_s16(v, zero);
        const uint16x8_t m1 = vbicq_u16(vpos, upos);  // u <= 0, v > 0
        const uint16x8_t m2 = vbicq_u16(uneg, vpos);  // u < 0, v <= 0
        const uint16x8_t m3 = vbicq_u16(vneg, uneg);  // u >= 0, v < 0
        const int16x8_t nu = vnegq_s16(u);
        const int16x8_t nv = vnegq_s16(v);
        const int16x8_t a = vbslq_s16(m1, v, vbslq_s16(m2, nu, vbslq_s16(m3, nv, u)));
        const int16x8_t b = vbslq_s16(m1, nu, vbslq_s16(m2, nv, vbslq_s16(m3, u, v)));
        const uint16x8_t q = vorrq_u16(vandq_u16(m1, vdupq_n_u16(1)),
                                       vorrq_u16(vandq_u16(m2, vdupq_n_u16(2)), vandq_u16(m3, vdupq_n_u16(3))));
        const uint8x8_t first = vmovn_u16(vshlq_n_u16(q, 2));
        uint16x8_t k = vdupq_n_u16(0);
        for (int i = 0; i < 4; ++i) {
            const uint8x8_t g8 = vtbl2_u8(bounds, vadd_u8(first, vdup_n_u8(static_cast<uint8_t>(i))));
            const int16x8_t g = vreinterpretq_s16_u16(vmovl_u8(g8));
            const uint16x8_t above = vcgtq_s16(vmulq_s16(g, b), vmulq_s16(vsubq_s16(bias, g), a));
            k = vsubq_u16(k, above);  // all-ones lanes count one
        }
        const uint8x8_t sector = vmovn_u16(vmlaq_n_u16(k, q, 5));
        const int16x8_t c0 = Lookup(coef[0], sector);
        const int16x8_t c1 = Lookup(coef[1], sector);
        const int16x8_t c2 = Lookup(coef[2], sector);
        const int16x8_t c3 = Lookup(coef[3], sector);
        uint8x8x2_t out;
        out.val[0] = Apply(c2, u, c3, v);
        out.val[1] = Apply(c0, u, c1, v);
        vst2_u8(dst + 16 * n, out);
    }
    const size_t done = steps * 8;
    ZtMcasRowPortable(t, src + 2 * done, dst + 2 * done, pairs - done);
}

#elif defined(__SSE2__)

const bool kZtMcasRowIsVector = true;

namespace {

__m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// -x where the mask is set, x elsewhere.
__m128i Negate(__m128i mask, __m128i x) { return _mm_sub_epi16(_mm_xor_si128(x, mask), mask); }

// The four coefficients of a sector in the order the multiply-add takes them
// against a V/U pair given twice: c3, c2 (V' = c3 v + c2 u), c1, c0 (U').
uint64_t Pack(const int16_t* c) {
    const int16_t order[4] = {c[3], c[2], c[1], c[0]};
    uint64_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 16 | static_cast<uint16_t>(order[i]);
    return v;
}

// V' and U' of two pairs: `pairs` holds V0 U0 V1 U1 in its low four 16-bit
// lanes; each pair meets its own sector's coefficients in one 64-bit half.
__m128i TwoPairs(__m128i pairs, int64_t coef0, int64_t coef1) {
    const __m128i twice = _mm_unpacklo_epi32(pairs, pairs);  // V0 U0 V0 U0 V1 U1 V1 U1
    return _mm_srai_epi32(_mm_madd_epi16(twice, _mm_set_epi64x(coef1, coef0)), 7);
}

}  // namespace

void ZtMcasRowVector(const ZtMcasTables& t, const uint8_t* src, uint8_t* dst, size_t pairs) {
    // One 64-bit load per pair instead of four 16-bit ones: the gather is the
    // step SSE2 has no vector instruction for.
    int64_t coef[kZtMcasSectors];
    for (int s = 0; s < kZtMcasSectors; ++s) coef[s] = static_cast<int64_t>(Pack(t.coef[s]));
    __m128i g[16];
    for (int i = 0; i < 16; ++i) g[i] = _mm_set1_epi16(t.boundary[i]);
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const size_t steps = pairs / 8;
    for (size_t n = 0; n < steps; ++n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * n));
        const __m128i v = _mm_sub_epi16(_mm_and_si128(x, low_byte), bias);
        const __m128i u = _mm_sub_epi16(_mm_srli_epi16(x, 8), bias);
        const __m128i upos = _mm_cmpgt_epi16(u, zero);
        const __m128i uneg = _mm_cmplt_epi16(u, zero);
        const __m128i vpos = _mm_cmpgt_epi16(v, zero);
        const __m128i vneg = _mm_cmplt_epi16(v, zero);
        const __m128i m1 = _mm_andnot_si128(upos, vpos);  // u <= 0, v > 0
        const __m128i m2 = _mm_andnot_si128(vpos, uneg);  // u < 0, v <= 0
        const __m128i m3 = _mm_andnot_si128(uneg, vneg);  // u >= 0, v < 0
        const __m128i m0 = _mm_xor_si128(_mm_or_si128(_mm_or_si128(m1, m2), m3), _mm_set1_epi16(-1));
        // (a, b): (u, v), (v, -u), (-u, -v), (-v, u) by quadrant, each >= 0.
        const __m128i m13 = _mm_or_si128(m1, m3);
        const __m128i a = Negate(_mm_or_si128(m2, m3), Select(m13, v, u));
        const __m128i b = Negate(_mm_or_si128(m1, m2), Select(m13, u, v));
        // G b > (128 - G) a is G (a + b) > 128 a: G (a + b) <= 255 * 256 fits
        // 16 bits unsigned and 128 a <= 16384, so an unsigned compare (both
        // sides offset by 0x8000) is exact.
        const __m128i sign = _mm_set1_epi16(static_cast<int16_t>(0x8000));
        const __m128i sum = _mm_add_epi16(a, b);
        const __m128i limit = _mm_xor_si128(_mm_slli_epi16(a, 7), sign);
        __m128i k = zero;
        for (int i = 0; i < 4; ++i) {
            const __m128i gi = _mm_or_si128(_mm_or_si128(_mm_and_si128(m0, g[i]), _mm_and_si128(m1, g[4 + i])),
                                            _mm_or_si128(_mm_and_si128(m2, g[8 + i]), _mm_and_si128(m3, g[12 + i])));
            const __m128i above = _mm_cmpgt_epi16(_mm_xor_si128(_mm_mullo_epi16(gi, sum), sign), limit);
            k = _mm_sub_epi16(k, above);
        }
        const __m128i q = _mm_or_si128(_mm_and_si128(m1, _mm_set1_epi16(1)),
                                       _mm_or_si128(_mm_and_si128(m2, _mm_set1_epi16(2)),
                                                    _mm_and_si128(m3, _mm_set1_epi16(3))));
        alignas(16) int16_t sector[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(sector),
                        _mm_add_epi16(_mm_mullo_epi16(q, _mm_set1_epi16(5)), k));
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(x, zero), bias);  // V0 U0 .. V3 U3
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), bias);  // V4 U4 .. V7 U7
        const __m128i r0 = TwoPairs(lo, coef[sector[0]], coef[sector[1]]);
        const __m128i r1 = TwoPairs(_mm_srli_si128(lo, 8), coef[sector[2]], coef[sector[3]]);
        const __m128i r2 = TwoPairs(hi, coef[sector[4]], coef[sector[5]]);
        const __m128i r3 = TwoPairs(_mm_srli_si128(hi, 8), coef[sector[6]], coef[sector[7]]);
        // Already in V/U order; the two saturating packs clamp to [-128, 127].
        const __m128i out = _mm_packs_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * n), _mm_xor_si128(out, _mm_set1_epi8(static_cast<char>(0x80))));
    }
    const size_t done = steps * 8;
    ZtMcasRowPortable(t, src + 2 * done, dst + 2 * done, pairs - done);
}

#else

const bool kZtMcasRowIsVector = false;

void ZtMcasRowVector(const ZtMcasTables& t, const uint8_t* src, uint8_t* dst, size_t pairs) {
    ZtMcasRowPortable(t, src, dst, pairs);
}

#endif
