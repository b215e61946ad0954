// The NEON rows of the verification build's vector functions (the merge
// weights' blocks of eight and the skin whitening's 16-column blocks), in a
// file of their own: the build's only instruction-set code. Where the
// compiler does not target NEON they are not built and kAvailable is false;
// the functions then run their portable forms (verify_portable.h), which give
// the same bytes.
#ifndef MCV_VERIFY_ROWS_NEON_H
#define MCV_VERIFY_ROWS_NEON_H

#include <cstdint>

namespace verifyneon {

#if defined(__ARM_NEON)
constexpr bool kAvailable = true;
#else
constexpr bool kAvailable = false;
#endif

// Eight merge weights from the records' first values v[0..7].
void MergeWeightBlock(const int32_t* v, uint8_t* weights, float r);

// The skin whitening's 16-column blocks of one row pair (rows y0 and y1, mask
// rows m0 and m1, chroma row vu), `pairs` pixel pairs, a multiple of 8.
void WhitenRowPair(uint8_t* y0, uint8_t* y1, const uint8_t* m0, const uint8_t* m1, uint8_t* vu,
                   const int32_t* curve, int32_t strength, int32_t pairs);

}  // namespace verifyneon

#endif
