// Integer square roots and fixed-point angles: the same bits on every target.
#ifndef FPM_FIXED_MATH_H
#define FPM_FIXED_MATH_H

#include <cstdint>

namespace fpm {

// Angles in 1/4096 radian: a full turn is 25,736, half a turn 12,868.
constexpr int32_t kFullTurn = 25736;
constexpr int32_t kHalfTurn = 12868;

// floor(sqrt(v)).
uint32_t IntSqrt(uint32_t v);
uint32_t IntSqrt64(uint64_t v);

// The angle of the vector (x, y) in 1/4096 radian, -12,868 to 12,868 (0 for
// the zero vector), as atan2(y, x).
int32_t FixedAtan2(int64_t y, int64_t x);

// cos and sin of an angle in 1/4096 radian, in Q14 (16384 = 1.0).
void FixedCosSin(int32_t angle, int32_t* cosine, int32_t* sine);

}  // namespace fpm

#endif
