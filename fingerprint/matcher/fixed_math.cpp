#include "fixed_math.h"

namespace fpm {
namespace {

// CORDIC angles in 2^-24 radian.
constexpr int32_t kAngleShift = 24;
constexpr int64_t ToQ24(double radians) { return static_cast<int64_t>(radians * 16777216.0 + 0.5); }
constexpr int64_t kAtanTable[] = {
    ToQ24(0.78539816339744831), ToQ24(0.46364760900080612), ToQ24(0.24497866312686414),
    ToQ24(0.12435499454676144), ToQ24(0.06241880999595735), ToQ24(0.03123983343026828),
    ToQ24(0.01562372862047683), ToQ24(0.00781234106010111), ToQ24(0.00390623013196697),
    ToQ24(0.00195312251647882), ToQ24(0.00097656218955932), ToQ24(0.00048828121119490),
    ToQ24(0.00024414062014936), ToQ24(0.00012207031189367), ToQ24(0.00006103515617421),
    ToQ24(0.00003051757811553), ToQ24(0.00001525878906132), ToQ24(0.00000762939453110),
    ToQ24(0.00000381469726560), ToQ24(0.00000190734863281), ToQ24(0.00000095367431641),
    ToQ24(0.00000047683715820), ToQ24(0.00000023841857910), ToQ24(0.00000011920928955),
};
constexpr int kSteps = static_cast<int>(sizeof kAtanTable / sizeof kAtanTable[0]);
constexpr int64_t kQuarterQ24 = ToQ24(1.57079632679489662);
constexpr int64_t kHalfQ24 = ToQ24(3.14159265358979324);
// 1 / (the CORDIC gain) in Q30.
constexpr int64_t kInverseGainQ30 = 652032874;

int BitLength(uint64_t v) {
    int n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

uint64_t Magnitude(int64_t v) { return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

uint32_t IntSqrt(uint32_t v) { return IntSqrt64(v); }

uint32_t IntSqrt64(uint64_t v) {
    uint64_t root = 0;
    uint64_t bit = uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<uint32_t>(root);
}

int32_t FixedAtan2(int64_t y, int64_t x) {
    if (x == 0 && y == 0) return 0;
    // Work at about 2^40 whatever the inputs' size, so that small vectors keep
    // their precision and the rotations cannot overflow.
    const int length = BitLength(Magnitude(x) > Magnitude(y) ? Magnitude(x) : Magnitude(y));
    if (length > 40) {
        x /= int64_t{1} << (length - 40);
        y /= int64_t{1} << (length - 40);
    } else {
        x *= int64_t{1} << (40 - length);
        y *= int64_t{1} << (40 - length);
    }
    int64_t z = 0;
    if (x < 0) {  // turn into the right half-plane first
        const int64_t t = x;
        if (y >= 0) {
            x = y;
            y = -t;
            z = kQuarterQ24;
        } else {
            x = -y;
            y = t;
            z = -kQuarterQ24;
        }
    }
    for (int i = 0; i < kSteps; ++i) {
        // Arithmetic shifts (no 64-bit division on the 32-bit target).
        const int64_t dx = x >> i;
        const int64_t dy = y >> i;
        if (y > 0) {
            x += dy;
            y -= dx;
            z += kAtanTable[i];
        } else {
            x -= dy;
            y += dx;
            z -= kAtanTable[i];
        }
    }
    // 2^-24 to 2^-12 radian, rounded half away from zero.
    const int64_t unit = int64_t{1} << (kAngleShift - 12);
    int64_t angle = z >= 0 ? (z + unit / 2) / unit : -((-z + unit / 2) / unit);
    if (angle > kHalfTurn) angle = kHalfTurn;
    if (angle < -kHalfTurn) angle = -kHalfTurn;
    return static_cast<int32_t>(angle);
}

void FixedCosSin(int32_t angle, int32_t* cosine, int32_t* sine) {
    // Into (-half turn, half turn], then into the right half by a half turn.
    int64_t a = angle % kFullTurn;
    if (a > kHalfTurn) a -= kFullTurn;
    if (a <= -kHalfTurn) a += kFullTurn;
    int64_t z = a * (int64_t{1} << (kAngleShift - 12));
    int sign = 1;
    if (z > kQuarterQ24) {
        z -= kHalfQ24;
        sign = -1;
    } else if (z < -kQuarterQ24) {
        z += kHalfQ24;
        sign = -1;
    }
    int64_t x = kInverseGainQ30;
    int64_t y = 0;
    for (int i = 0; i < kSteps; ++i) {
        // Arithmetic shifts (no 64-bit division on the 32-bit target).
        const int64_t dx = x >> i;
        const int64_t dy = y >> i;
        if (z >= 0) {
            x -= dy;
            y += dx;
            z -= kAtanTable[i];
        } else {
            x += dy;
            y -= dx;
            z += kAtanTable[i];
        }
    }
    // Q30 to Q14, rounded half away from zero.
    auto toQ14 = [](int64_t v) {
        return static_cast<int32_t>(v >= 0 ? (v + (1 << 15)) >> 16 : -((-v + (1 << 15)) >> 16));
    };
    *cosine = sign * toQ14(x);
    *sine = sign * toQ14(y);
}

}  // namespace fpm
