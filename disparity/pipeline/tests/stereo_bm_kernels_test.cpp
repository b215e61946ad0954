/*
 * Checks that SlideRowSums16 and HasRival16 give exactly the results of the plain SlideRowSums and
 * HasRival on random rows. For each row length and value range, 300 rows are built whose slid sums
 * land in a known range. The slide is compared on the updated row, the minimum and its index. The
 * rival test is then compared on the plain result over several thresholds and candidate indices.
 */
#include "stereo_bm_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The 8-lane kernels against the plain ones on sums with many ties (values
// drawn from a small range) and on the largest 16-bit block sums.
TEST(StereoBMKernels, SixteenBitKernelsMatchThePlainOnes) {
    std::mt19937 rng(5);
    for (int n : {16, 64, 128}) {
        for (int range : {3, 40, 27343}) {
            for (int trial = 0; trial < 300; ++trial) {
                std::uniform_int_distribution<int> value(0, range - 1);
                std::vector<uint16_t> sad(n), add(n), sub(n);
                for (int d = 0; d < n; ++d) {
                    // sad + add - sub stays a block sum in [0, range).
                    const int target = value(rng);
                    sub[d] = static_cast<uint16_t>(value(rng) % 1303);
                    add[d] = static_cast<uint16_t>(value(rng) % 1303);
                    // When add[d] exceeds target + sub[d] the cast wraps modulo 65536, yet sad +
                    // add - sub still equals target modulo 2^16.
                    sad[d] = static_cast<uint16_t>(target - add[d] + sub[d]);
                }
                std::vector<uint16_t> plain = sad, lanes = sad;
                // Both indices start equal, so only a difference in what the two kernels write can
                // fail the check below.
                int mindPlain = -2, mindLanes = -2;
                const int minPlain = ospcv::SlideRowSums(plain.data(), add.data(), sub.data(), n, &mindPlain);
                const int minLanes = ospcv::SlideRowSums16(lanes.data(), add.data(), sub.data(), n, &mindLanes);
                ASSERT_EQ(lanes, plain);
                ASSERT_EQ(minLanes, minPlain);
                ASSERT_EQ(mindLanes, mindPlain) << n << " " << range;
                for (int ratio : {0, 5, 15, 25, 400}) {
                    // For minPlain 200 and ratio 15 the threshold is 200 + 30 = 230; ratio 0 puts
                    // it at the minimum itself.
                    const int thresh = minPlain + minPlain * ratio / 100;
                    for (int mind : {mindPlain, 0, n - 1}) {
                        ASSERT_EQ(ospcv::HasRival16(plain.data(), n, mind, thresh),
                                  ospcv::HasRival(plain.data(), n, mind, thresh))
                            << n << " " << range << " " << thresh << " " << mind;
                    }
                }
                // 40000 lies above every slid sum here, since range is at most 27343.
                ASSERT_EQ(ospcv::HasRival16(plain.data(), n, mindPlain, 40000),
                          ospcv::HasRival(plain.data(), n, mindPlain, 40000));
            }
        }
    }
}

}  // namespace
