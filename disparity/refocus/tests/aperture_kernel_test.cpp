/*
 * Tests the aperture kernels, the padded weighted integrals and the disc means read from them.
 * Covered turns a kernel's bands back into pixels, so that coverage, overlap, symmetry and area
 * are checked directly. SetBlurRadius is driven through a RefocusEngine with only guideLuma set,
 * which checks the aperture sizes, kernel counts and integral shapes. PaddedWeightedIntegrals is
 * compared against OpenCV's border, product and integral in double, reduced modulo 2^32. DiscMean,
 * DiscMeanPair and DiscMeanBlend are compared against brute-force weighted means over the covered
 * pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>
#include <set>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "aperture_kernel.h"
#include "integral_image.h"
#include "refocus_object.h"

namespace {

// Pixels a kernel covers, relative to its centre.
std::set<std::pair<int32_t, int32_t>> Covered(const ApertureKernel& k) {
    std::set<std::pair<int32_t, int32_t>> pixels;
    // Each band holds four bounds: rows [bd[0], bd[1]) and columns [bd[2], bd[3]). A pixel
    // inserted twice fails the test, so the set's size equals the area only when no two bands
    // overlap.
    for (int32_t b = 0; b < k.BandCount(); ++b) {
        const int32_t* bd = &k.bounds[4 * b];
        for (int32_t y = bd[0]; y < bd[1]; ++y) {
            for (int32_t x = bd[2]; x < bd[3]; ++x) EXPECT_TRUE(pixels.insert({y, x}).second) << "overlap";
        }
    }
    return pixels;
}

TEST(ApertureKernel, RadiusOneIsAPlus) {
    // In a 10-wide integral the band of row -1, columns [0, 1), has its corners on rows -1 and 0
    // at columns 0 and 1, which gives -10, -9, 0 and 1.
    const KernelHandle k = BuildApertureKernel(1, 10, 1);
    EXPECT_EQ(k->area, 5);
    EXPECT_EQ(Covered(*k), (std::set<std::pair<int32_t, int32_t>>{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}));
    // Corner offsets of the first band (row -1, column 0) in a 10-wide integral.
    EXPECT_EQ(std::vector<int32_t>(k->pixelOffsets.begin(), k->pixelOffsets.begin() + 4),
              (std::vector<int32_t>{-10, -9, 0, 1}));
}

TEST(ApertureKernel, BandsAreSymmetricDiscsAndCountTheirArea) {
    for (int32_t r = 1; r <= 40; ++r) {
        SCOPED_TRACE(r);
        // The stride is given for 3 channels, so that elementOffsets can be checked as three times
        // pixelOffsets. The bound is a circle of radius r + 1, so the disc may reach slightly past
        // r.
        const KernelHandle k = BuildApertureKernel(r, 3 * (2 * r + 9), 3);
        const auto pixels = Covered(*k);
        EXPECT_EQ(static_cast<int32_t>(pixels.size()), k->area);
        for (const auto& [y, x] : pixels) {
            EXPECT_TRUE(pixels.count({y, -x})) << "left-right at " << y << "," << x;
            EXPECT_TRUE(pixels.count({-y, x})) << "top-bottom at " << y << "," << x;
            EXPECT_LE(y * y + x * x, (r + 1) * (r + 1));
        }
        // Element offsets are the pixel offsets times the channel count.
        for (size_t i = 0; i < k->pixelOffsets.size(); ++i) EXPECT_EQ(k->elementOffsets[i], 3 * k->pixelOffsets[i]);
        // Rows of one pixel are dropped from radius 4 on.
        bool single = false;
        // A band one column wide is a row of a single pixel. From r = 4 on none may exist; radii 1
        // to 3 may keep them, as the plus of radius 1 does.
        for (int32_t b = 0; b < k->BandCount(); ++b) single |= k->bounds[4 * b + 3] - k->bounds[4 * b + 2] == 1;
        if (r > 3) {
            EXPECT_FALSE(single);
        }
    }
}

struct ApertureCase {
    int32_t radius, size, lumaCount, chromaSize, chromaCount;
};

TEST(ApertureKernel, BlurRadiusSetsSizesCountsAndIntegrals) {
    // Each case lists radius, luma aperture size, luma kernel count, chroma size and chroma count.
    // Sizes are odd and at least 3 (radius 10 gives 11, and 70 gives 71), and each count is size /
    // 2, so 35 gives 17 kernels of radii 1 to 17.
    const ApertureCase cases[] = {{1, 3, 1, 3, 1},    {2, 3, 1, 3, 1},    {3, 3, 1, 3, 1},   {7, 7, 3, 3, 1},
                                  {10, 11, 5, 5, 2},  {35, 35, 17, 17, 8}, {70, 71, 35, 35, 17}};
    for (const ApertureCase& c : cases) {
        SCOPED_TRACE(c.radius);
        RefocusEngine e(nullptr);
        // A guide of 21 x 30 gives a chroma grid of 10 x 15, which sizes the chroma integrals.
        e.guideLuma.create(21, 30, CV_8UC1);
        ASSERT_EQ(e.SetBlurRadius(c.radius), 0);
        EXPECT_EQ(e.lumaApertureSize, c.size);
        EXPECT_EQ(e.lumaKernelCount, c.lumaCount);
        EXPECT_EQ(static_cast<int32_t>(e.lumaKernels.size()), c.lumaCount);
        EXPECT_EQ(e.chromaApertureSize, c.chromaSize);
        EXPECT_EQ(e.chromaKernelCount, c.chromaCount);
        for (int32_t i = 0; i < c.lumaCount; ++i) EXPECT_EQ(e.lumaKernels[i]->radius, i + 1);
        for (int32_t i = 0; i < c.chromaCount; ++i) EXPECT_EQ(e.chromaKernels[i]->radius, i + 1);
        const int32_t p = c.size / 2;
        // The luma integral is the plane padded by p on each side, plus one row and one column:
        // size 11 gives p = 5, so 41 columns by 32 rows.
        EXPECT_EQ(e.lumaWeightedSum.size(), cv::Size(30 + 2 * p + 1, 21 + 2 * p + 1));
        EXPECT_EQ(e.lumaWeightedSum.type(), CV_32SC2);
        // The chroma integral adds the odd chroma size to the 15 x 10 grid, which is again 2 *
        // border + 1: size 5 gives 20 x 15.
        EXPECT_EQ(e.chromaWeightedSum.size(), cv::Size(15 + c.chromaSize, 10 + c.chromaSize));
        EXPECT_EQ(e.chromaWeightedSum.type(), CV_32SC2);

        // From every pixel of the plane each kernel stays inside the padded integral.
        for (const KernelList* list : {&e.lumaKernels, &e.chromaKernels}) {
            const bool chroma = list == &e.chromaKernels;
            const cv::Mat& integral = chroma ? e.chromaWeightSum : e.lumaWeightedSum;
            const int32_t border = chroma ? (c.chromaSize - 1) / 2 : p;
            // Taking away the padding and the extra row and column leaves the plane's own size.
            const int32_t rows = integral.rows - 2 * border - 1, cols = integral.cols - 2 * border - 1;
            for (const KernelHandle& k : *list) {
                for (const auto& [y, x] : {std::pair{0, 0}, std::pair{rows - 1, cols - 1}, std::pair{0, cols - 1}}) {
                    // at is a pixel index, with integral.cols pixels per row. The top-left,
                    // bottom-right and top-right plane pixels are tested, and every offset of
                    // every kernel must land inside the integral.
                    const int32_t at = (y + border) * integral.cols + x + border;
                    for (int32_t o : k->pixelOffsets) {
                        EXPECT_GE(at + o, 0);
                        EXPECT_LT(at + o, integral.rows * integral.cols);
                    }
                }
            }
        }

        // The same radius again keeps the kernels.
        const ApertureKernel* first = e.lumaKernels[0].get();
        ASSERT_EQ(e.SetBlurRadius(c.radius), 0);
        // Equal pointers show that the list was kept, not rebuilt with equal kernels.
        EXPECT_EQ(e.lumaKernels[0].get(), first);
    }
}

template <class T>
cv::Mat RandomMat(int32_t rows, int32_t cols, int type, int64_t lo, int64_t hi, uint32_t seed) {
    // Every channel of every pixel is drawn uniformly from [lo, hi] with a fixed seed, so a
    // failure repeats. T must be the element type of `type`.
    cv::Mat m(rows, cols, type);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> d(lo, hi);
    for (int32_t y = 0; y < rows; ++y) {
        T* row = m.ptr<T>(y);
        for (int32_t x = 0; x < cols * m.channels(); ++x) row[x] = static_cast<T>(d(rng));
    }
    return m;
}

// Integral with the OpenCV reference in double, reduced modulo 2^32.
void ExpectIntegralMatches(const cv::Mat& source, const cv::Mat& integral) {
    cv::Mat reference;
    cv::Mat wide;
    source.convertTo(wide, CV_MAKETYPE(CV_64F, source.channels()));
    cv::integral(wide, reference, CV_64F);
    // The reference is one row and one column larger than its source, as the integral under test
    // must be.
    ASSERT_EQ(reference.size(), integral.size());
    for (int32_t y = 0; y < integral.rows; ++y) {
        for (int32_t x = 0; x < integral.cols * integral.channels(); ++x) {
            // Double holds these sums exactly. The cast through int64 to uint32 keeps their low 32
            // bits, negative sums included, which matches what a 32-bit integral keeps when it
            // wraps.
            const auto expected = static_cast<uint32_t>(static_cast<int64_t>(reference.ptr<double>(y)[x]));
            ASSERT_EQ(static_cast<uint32_t>(integral.ptr<int32_t>(y)[x]), expected) << y << "," << x;
        }
    }
}

// The padded weighted integral against OpenCV's padding, product and integral
// (in double, reduced modulo 2^32): one and two channels, weights alone,
// borders wider than the plane (reflected more than once), on the calling
// thread and in bands.
TEST(IntegralImage, PaddedWeightedEqualsOpenCvModulo2To32) {
    TaskEngine* engine = mcvParallelInit(nullptr, 3);
    struct Case {
        int32_t rows, cols, pad, channels;  // channels 0: the weight alone
    };
    // Pads of 13 on 9 x 6 and of 17 on 4 x 5 exceed the plane, pad 0 gives the plain integral, and
    // 1 x 1 is the smallest plane.
    const Case cases[] = {{37, 53, 5, 1}, {37, 53, 5, 0}, {9, 6, 13, 2}, {4, 5, 17, 1}, {1, 1, 2, 0}, {40, 33, 0, 2}};
    uint32_t seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.cols << " pad " << c.pad << " k " << c.channels);
        // The weights span the whole int16 range, negatives included, so the sums both go negative
        // and wrap.
        const cv::Mat weight = RandomMat<int16_t>(c.rows, c.cols, CV_16SC1, -32768, 32767, ++seed);
        const cv::Mat plane =
            c.channels == 0 ? cv::Mat() : RandomMat<uint8_t>(c.rows, c.cols, CV_8UC(c.channels), 0, 255, ++seed);
        cv::Mat paddedWeight, padded;
        cv::copyMakeBorder(weight, paddedWeight, c.pad, c.pad, c.pad, c.pad, cv::BORDER_REFLECT_101);
        paddedWeight.convertTo(padded, CV_32S);
        if (c.channels != 0) {
            cv::Mat paddedPlane, wide;
            cv::copyMakeBorder(plane, paddedPlane, c.pad, c.pad, c.pad, c.pad, cv::BORDER_REFLECT_101);
            paddedPlane.convertTo(wide, CV_32S);
            std::vector<cv::Mat> channels;
            cv::split(wide, channels);
            // Each padded channel is multiplied by the padded weight in 32 bits, giving the
            // reference input for the integral.
            for (cv::Mat& ch : channels) ch = ch.mul(padded);
            cv::merge(channels, padded);
        }
        const int32_t k = std::max(1, c.channels);
        // Each case runs on the calling thread (null engine) and on the engine, and both must give
        // the same exact values.
        for (TaskEngine* e : {static_cast<TaskEngine*>(nullptr), engine}) {
            const int32_t rows = c.rows + 2 * c.pad + 1, cols = c.cols + 2 * c.pad + 1;
            // The output is filled with 7 first, so any cell the call leaves unwritten fails
            // against the reference.
            cv::Mat integral(rows, cols, CV_32SC(k), cv::Scalar::all(7)), weights(rows, cols, CV_32SC1);
            if (c.channels == 0) {
                ASSERT_EQ(PaddedWeightedIntegrals(e, nullptr, weight, c.pad, nullptr, &integral), 0);
            } else {
                // With and without the weights' integral beside it.
                ASSERT_EQ(PaddedWeightedIntegrals(e, &plane, weight, c.pad, &integral, &weights), 0);
                ExpectIntegralMatches(paddedWeight, weights);
                ExpectIntegralMatches(padded, integral);
                // It is refilled with 7, so the next check sees only the writes of the call
                // without the weights' integral.
                integral.setTo(cv::Scalar::all(7));
                ASSERT_EQ(PaddedWeightedIntegrals(e, &plane, weight, c.pad, &integral, nullptr), 0);
            }
            ExpectIntegralMatches(padded, integral);
        }
    }

    // Planes that do not fit write nothing.
    const cv::Mat weight(6, 8, CV_16SC1, cv::Scalar(3)), plane(6, 8, CV_8UC1, cv::Scalar(1));
    cv::Mat untouched(6 + 2 * 2 + 1, 8 + 2 * 2 + 1, CV_32SC1, cv::Scalar(7)), spare = untouched.clone();
    const cv::Mat otherSize(5, 8, CV_8UC1), threeChannels(6, 8, CV_8UC3), wrongWeight(6, 8, CV_32SC1);
    // The outputs are sized for pad 2 (11 x 13). Each call below gets one thing wrong: pad 3, one
    // matrix as both outputs, a missing plane with a plane output, no output at all, a plane of
    // another size, three channels, a 32-bit weight, or a negative pad.
    EXPECT_EQ(PaddedWeightedIntegrals(engine, &plane, weight, 3, &untouched, nullptr), 2);
    EXPECT_EQ(PaddedWeightedIntegrals(engine, &plane, weight, 2, &untouched, &untouched), 2);
    EXPECT_EQ(PaddedWeightedIntegrals(engine, nullptr, weight, 2, &untouched, &spare), 2);
    EXPECT_EQ(PaddedWeightedIntegrals(engine, &plane, weight, 2, nullptr, nullptr), 2);
    EXPECT_EQ(PaddedWeightedIntegrals(engine, &otherSize, weight, 2, &untouched, nullptr), 2);
    EXPECT_EQ(PaddedWeightedIntegrals(engine, &threeChannels, weight, 2, &untouched, nullptr), 2);
    EXPECT_EQ(PaddedWeightedIntegrals(engine, nullptr, wrongWeight, 2, nullptr, &untouched), 2);
    EXPECT_EQ(PaddedWeightedIntegrals(engine, &plane, weight, -1, &untouched, nullptr), 2);
    // Every rejected call must leave both outputs all 7.
    EXPECT_EQ(cv::countNonZero(untouched != 7), 0);
    EXPECT_EQ(cv::countNonZero(spare != 7), 0);
    mcvParallelUninit(engine);
}

TEST(ApertureKernel, DiscMeansEqualBruteForceWeightedMeans) {
    const int32_t border = 9, rows = 23, cols = 31;
    const int32_t pr = rows + 2 * border, pc = cols + 2 * border;
    // Weights from 1 to 756 keep every disc's weight sum above zero. The border of 9 keeps kernels
    // up to radius 9 inside the planes from every sampled centre, so pad 0 is enough.
    const cv::Mat weights = RandomMat<int16_t>(pr, pc, CV_16SC1, 1, 756, 11);
    const cv::Mat values = RandomMat<uint8_t>(pr, pc, CV_8UC2, 0, 255, 12);
    cv::Mat luma;
    cv::extractChannel(values, luma, 0);
    cv::Mat iw(pr + 1, pc + 1, CV_32SC1), iv(pr + 1, pc + 1, CV_32SC1), ip(pr + 1, pc + 1, CV_32SC2);
    // iv and iw are the integrals of the luma channel and of the weight, and ip holds both
    // channels interleaved.
    ASSERT_EQ(PaddedWeightedIntegrals(nullptr, &luma, weights, 0, &iv, &iw), 0);
    ASSERT_EQ(PaddedWeightedIntegrals(nullptr, &values, weights, 0, &ip, nullptr), 0);

    std::mt19937 rng(5);
    for (int32_t r = 1; r <= border; ++r) {
        // ip's elements per row with 2 channels are as many pixels as a row of iv or iw has, so
        // one kernel serves all three.
        const KernelHandle k = BuildApertureKernel(r, static_cast<int32_t>(ip.step1(0)), 2);
        for (int32_t trial = 0; trial < 20; ++trial) {
            const int32_t y = static_cast<int32_t>(rng() % rows) + border, x = static_cast<int32_t>(rng() % cols) + border;
            uint64_t sw = 0, s0 = 0, s1 = 0;
            for (const auto& [dy, dx] : Covered(*k)) {
                const int64_t wt = weights.ptr<int16_t>(y + dy)[x + dx];
                sw += wt;
                s0 += wt * values.ptr<uint8_t>(y + dy)[2 * (x + dx)];
                s1 += wt * values.ptr<uint8_t>(y + dy)[2 * (x + dx) + 1];
            }
            // The integrals are read at (y, x) with no + 1, since the kernel's offsets are taken
            // from the integral index of the centre pixel, as in the radius-one corners.
            const uint32_t* w0 = reinterpret_cast<const uint32_t*>(iw.ptr<int32_t>(y)) + x;
            const uint32_t* v0 = reinterpret_cast<const uint32_t*>(iv.ptr<int32_t>(y)) + x;
            const uint32_t* p0 = reinterpret_cast<const uint32_t*>(ip.ptr<int32_t>(y)) + 2 * x;
            // The brute-force means are floors of the weighted sums, so DiscMean must truncate.
            ASSERT_EQ(DiscMean(*k, v0, w0, 0), s0 / sw) << r;
            uint8_t pair[2] = {};
            DiscMeanPair(*k, p0, w0, pair);
            ASSERT_EQ(pair[0], s0 / sw);
            ASSERT_EQ(pair[1], s1 / sw);
            // Blend: a quarter of the way from 200 to the mean.
            const uint32_t mean = static_cast<uint32_t>(s0 / sw);
            // With 3.25 the expected value weighs 200 by 49152 and the mean by 16384 out of 65536,
            // plus 32768 to round. A mean of 100 gives (9830400 + 1638400 + 32768) >> 16 = 175.
            EXPECT_EQ(DiscMeanBlend(*k, v0, w0, 200, 3.25f), ((49152u * 200 + 16384u * mean + 32768u) >> 16));
        }
    }
}

TEST(ApertureKernel, DiscWithoutWeightGivesItsFallback) {
    // Radius 2 on an 8-wide single-channel integral: index 27 is row 3, column 3, which leaves
    // room for its offsets on either side within the 64 zeros.
    const KernelHandle k = BuildApertureKernel(2, 8, 1);
    std::vector<uint32_t> zeros(64, 0);
    // All-zero integrals give a weight sum of zero, and then the fallback comes back unchanged.
    EXPECT_EQ(DiscMean(*k, zeros.data() + 27, zeros.data() + 27, 77), 77);
    EXPECT_EQ(DiscMeanBlend(*k, zeros.data() + 27, zeros.data() + 27, 77, 1.5f), 77);
    uint8_t pair[2] = {3, 4};
    const KernelHandle k2 = BuildApertureKernel(2, 16, 2);
    std::vector<uint32_t> zeros2(128, 0);
    // The pair integral uses 16-element rows (8 pixels of 2 channels), so index 54 = 2 x 27 is the
    // same pixel. The weights still come from the one-channel zeros.
    DiscMeanPair(*k2, zeros2.data() + 54, zeros.data() + 27, pair);
    // With no weight the pair is left as it was, 3 and 4.
    EXPECT_EQ(pair[0], 3);
    EXPECT_EQ(pair[1], 4);
}

}  // namespace
