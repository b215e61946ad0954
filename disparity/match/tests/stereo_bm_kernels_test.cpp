#include "stereo_bm_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A row of block sums with many ties (values drawn from a small range) or up
// to the largest 16-bit block sums, and the row sums that slide it.
struct RowCase {
    int n, range;
    std::vector<uint16_t> sad, add, sub;
};

template <class Check>
void ForEachRowCase(const Check& check) {
    std::mt19937 rng(5);
    for (int n : {16, 64, 96, 128}) {
        for (int range : {3, 40, 27343}) {
            for (int trial = 0; trial < 300; ++trial) {
                std::uniform_int_distribution<int> value(0, range - 1);
                RowCase c{n, range, std::vector<uint16_t>(n), std::vector<uint16_t>(n), std::vector<uint16_t>(n)};
                for (int d = 0; d < n; ++d) {
                    // sad + add - sub stays a block sum in [0, range).
                    const int target = value(rng);
                    c.sub[d] = static_cast<uint16_t>(value(rng) % 1303);
                    c.add[d] = static_cast<uint16_t>(value(rng) % 1303);
                    c.sad[d] = static_cast<uint16_t>(target - c.add[d] + c.sub[d]);
                }
                check(c);
            }
        }
    }
}

// A vector form of the row kernels against the plain ones: slid sums, the
// smallest and its first index, and the rival test at several thresholds.
template <class Slide, class Rival>
void ExpectRowKernelsOfThePlainOnes(const Slide& slide, const Rival& rival) {
    ForEachRowCase([&](const RowCase& c) {
        const int n = c.n;
        std::vector<uint16_t> plain = c.sad, lanes = c.sad;
        int mindPlain = -2, mindLanes = -2;
        const int minPlain = ospcv::SlideRowSums(plain.data(), c.add.data(), c.sub.data(), n, &mindPlain);
        const int minLanes = slide(lanes.data(), c.add.data(), c.sub.data(), n, &mindLanes);
        ASSERT_EQ(lanes, plain);
        ASSERT_EQ(minLanes, minPlain);
        ASSERT_EQ(mindLanes, mindPlain) << n << " " << c.range;
        for (int ratio : {0, 5, 15, 25, 400}) {
            const int thresh = minPlain + minPlain * ratio / 100;
            for (int mind : {mindPlain, 0, n - 1}) {
                ASSERT_EQ(rival(plain.data(), n, mind, thresh), ospcv::HasRival(plain.data(), n, mind, thresh))
                    << n << " " << c.range << " " << thresh << " " << mind;
            }
        }
        ASSERT_EQ(rival(plain.data(), n, mindPlain, 40000), ospcv::HasRival(plain.data(), n, mindPlain, 40000));
    });
}

TEST(StereoBMKernels, SixteenBitKernelsMatchThePlainOnes) {
    ExpectRowKernelsOfThePlainOnes(
        [](uint16_t* sad, const uint16_t* add, const uint16_t* sub, int n, int* mind) {
            return ospcv::SlideRowSums16(sad, add, sub, n, mind);
        },
        [](const uint16_t* sad, int n, int mind, int thresh) { return ospcv::HasRival16(sad, n, mind, thresh); });
}

TEST(StereoBMKernels, SixteenLaneKernelsMatchThePlainOnes) {
#if defined(STEREO_BM_WIDE)
    if (!ospcv::HasWideKernels()) GTEST_SKIP() << "no AVX2 on this processor";
    ExpectRowKernelsOfThePlainOnes(
        [](uint16_t* sad, const uint16_t* add, const uint16_t* sub, int n, int* mind) {
            return ospcv::SlideRowSumsWide(sad, add, sub, n, mind);
        },
        [](const uint16_t* sad, int n, int mind, int thresh) { return ospcv::HasRivalWide(sad, n, mind, thresh); });
#else
    GTEST_SKIP() << "no sixteen-lane kernels on this target";
#endif
}

}  // namespace
