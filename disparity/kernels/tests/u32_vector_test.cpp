// The four-lane quotient against plain integer division: the vector form
// (SSE2 on the host, NEON on the ARM build) must give its bytes everywhere,
// including the lanes it hands back to integer division. The band sums
// (four-lane, and eight-lane where the processor has it) against plain
// per-lane sums. The running sums of one and two channels against a plain
// running sum, in place and not.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "u32_vector.h"

namespace {

// A xorshift generator: the same numbers on every target.
struct XorShift {
    uint32_t state;
    uint32_t operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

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
    XorShift next{12345};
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

// Plain wrap-around band sums of `lanes` lanes from p.
std::vector<uint32_t> PlainBandSums(const uint32_t* p, const std::vector<int32_t>& corners, int32_t lanes) {
    std::vector<uint32_t> out(static_cast<size_t>(lanes), 0u);
    for (size_t b = 0; b + 4 <= corners.size(); b += 4) {
        for (int32_t i = 0; i < lanes; ++i) {
            out[i] += p[corners[b + 3] + i] + p[corners[b] + i] - p[corners[b + 2] + i] - p[corners[b + 1] + i];
        }
    }
    return out;
}

TEST(U32Vector, BandSumsEqualPlainSums) {
    // Values over the whole 32-bit range, so that sums wrap; corners anywhere
    // in the block, with band counts from none to many.
    constexpr int32_t kElements = 4096, kLanes = 16;
    std::vector<uint32_t> data(kElements + kLanes);
    XorShift next{2463534242u};
    for (uint32_t& v : data) v = next();
    for (int32_t trial = 0; trial < 500; ++trial) {
        std::vector<int32_t> corners(4 * static_cast<size_t>(trial % 40));
        for (int32_t& c : corners) c = static_cast<int32_t>(next() % kElements);
        const uint32_t* p = data.data();
        const std::vector<uint32_t> plain = PlainBandSums(p, corners, kLanes);
        const int32_t bands = static_cast<int32_t>(corners.size() / 4);
        uint32_t four[kLanes] = {};
        u32vec::BandSums<kLanes / u32vec::kLanes>(p, corners.data(), bands, four);
        ASSERT_EQ(std::vector<uint32_t>(four, four + kLanes), plain) << "trial " << trial;
#if defined(U32VEC_WIDE)
        if (u32vec::HasWide()) {
            uint32_t eight[kLanes] = {};
            u32vec::BandSumsWide<kLanes / u32vec::kLanes>(p, corners.data(), bands, eight);
            ASSERT_EQ(std::vector<uint32_t>(eight, eight + kLanes), plain) << "trial " << trial;
            uint32_t two[8] = {};
            u32vec::BandSumsWide<2>(p, corners.data(), bands, two);
            ASSERT_EQ(std::vector<uint32_t>(two, two + 8), std::vector<uint32_t>(plain.begin(), plain.begin() + 8));
        }
#endif
    }
}

// Running sums of `channels` interleaved channels, one entry at a time.
std::vector<uint32_t> PlainRunningSums(const std::vector<uint32_t>& in, int32_t channels) {
    std::vector<uint32_t> out(in);
    for (size_t i = static_cast<size_t>(channels); i < out.size(); ++i) out[i] += out[i - channels];
    return out;
}

TEST(U32Vector, RunningSumsEqualPlainRunningSums) {
    // Every length up to a few vectors past the tails, values over the whole
    // 32-bit range so that sums wrap, written to another row and in place.
    XorShift next{88172645u};
    for (int32_t n = 0; n <= 37; ++n) {
        for (int32_t trial = 0; trial < 20; ++trial) {
            std::vector<uint32_t> in(static_cast<size_t>(n));
            for (uint32_t& v : in) v = trial % 2 == 0 ? next() : next() % 256;
            for (const int32_t channels : {1, 2}) {
                const std::vector<uint32_t> plain = PlainRunningSums(in, channels);
                // One guard entry after the row: nothing past n is written.
                std::vector<uint32_t> out(static_cast<size_t>(n) + 1, 0xA5A5A5A5u);
                std::vector<uint32_t> inPlace(in);
                if (channels == 1) {
                    u32vec::RunningSums<1>(in.data(), n, out.data());
                    u32vec::RunningSums<1>(inPlace.data(), n, inPlace.data());
                } else {
                    u32vec::RunningSums<2>(in.data(), n, out.data());
                    u32vec::RunningSums<2>(inPlace.data(), n, inPlace.data());
                }
                ASSERT_EQ(out.back(), 0xA5A5A5A5u) << n;
                out.pop_back();
                ASSERT_EQ(out, plain) << "n " << n << " channels " << channels;
                ASSERT_EQ(inPlace, plain) << "n " << n << " channels " << channels;
            }
        }
    }
}

}  // namespace
