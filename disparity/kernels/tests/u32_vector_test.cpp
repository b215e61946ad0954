// The four-lane quotient against plain integer division: the vector form
// (SSE2 on the host, NEON on the ARM build) must give its bytes everywhere,
// including the lanes it hands back to integer division.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "u32_vector.h"

namespace {

struct Lanes {
    uint32_t s[4], w[4];
};

void ExpectPlainQuotients(const Lanes& c) {
    const uint8_t fallback[4] = {11, 22, 33, 44};
    uint8_t out[4];
    u32vec::QuotientBytes(c.s, c.w, fallback, out);
    for (int32_t i = 0; i < 4; ++i) {
        const uint8_t expected = c.w[i] == 0 ? fallback[i] : static_cast<uint8_t>(c.s[i] / c.w[i]);
        ASSERT_EQ(out[i], expected) << c.s[i] << " / " << c.w[i];
    }
}

TEST(U32Vector, QuotientBytesEqualIntegerDivision) {
    // Edges: exact multiples and one below, zero divisors beside others,
    // quotients past a byte and past 2^16, operands at and above 2^31.
    const std::vector<Lanes> edges = {
        {{0, 255, 254, 1}, {1, 1, 255, 255}},
        {{255u * 1000, 255u * 1000 - 1, 7, 0}, {1000, 1000, 0, 9}},
        {{65536u * 3, 65535u * 7 + 6, 1u << 30, 123456789}, {3, 7, 1, 1}},
        {{0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 5}, {1, 3, 0x7FFFFFFFu, 0x80000000u}},
        {{2147483647u, 2147483646u, 1000000007u, 999999999u}, {8421504, 8421505, 3921569, 3921568}},
    };
    for (const Lanes& c : edges) ExpectPlainQuotients(c);
    // Disc means as the layers make them: weights up to 2^23, means up to 255,
    // and sums within a few units of a multiple of the weight.
    uint32_t state = 12345;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int32_t n = 0; n < 200000; ++n) {
        Lanes c{};
        for (int32_t i = 0; i < 4; ++i) {
            c.w[i] = 1 + next() % (1u << (1 + next() % 23));
            const uint32_t mean = next() % 256;
            const uint32_t base = mean * c.w[i];
            const uint32_t jitter = next() % 5;
            c.s[i] = next() % 2 == 0 ? base + jitter : (base >= jitter ? base - jitter : base);
        }
        ExpectPlainQuotients(c);
    }
}

}  // namespace
