// Circular apertures as bands of equal rows, evaluated on padded integral
// images with four lookups per band.
//
// A kernel is built once per radius and shared through counted handles
// (std::shared_ptr, whose counts are atomic): the layer bands read the lists
// while they run, and the last handle to go frees the kernel.
#ifndef DISPARITY_REFOCUS_APERTURE_KERNEL_H
#define DISPARITY_REFOCUS_APERTURE_KERNEL_H

#include <cstdint>
#include <memory>
#include <vector>

struct ApertureKernel {
    int32_t radius = 0;
    int32_t area = 0;  // pixels covered by the bands
    // Four entries per band: top, bottom, left, right relative to the centre;
    // top and left inclusive, bottom and right exclusive.
    std::vector<int32_t> bounds;
    // Four entries per band, the corners in integral pixels: top*E + left,
    // top*E + right, bottom*E + left, bottom*E + right (E: row stride in pixels).
    std::vector<int32_t> pixelOffsets;
    // The same corners in 32-bit elements (pixel offset * channels).
    std::vector<int32_t> elementOffsets;

    int32_t BandCount() const { return static_cast<int32_t>(bounds.size() / 4); }
};

using KernelHandle = std::shared_ptr<const ApertureKernel>;
// Ascending radius: entry i has radius i + 1.
using KernelList = std::vector<KernelHandle>;

// The disc of radius r as drawn by cv::circle (filled, 8-connected), for an
// integral image whose rows are `stride` 32-bit elements of `channels`
// channels. From radius 4 on, rows of a single pixel are left out and the
// middle row joins the band above it; smaller discs keep every row.
KernelHandle BuildApertureKernel(int32_t radius, int32_t stride, int32_t channels);

// Replaces the list by the kernels of an aperture of diameter n (odd): radii
// 1 to n / 2, ascending. Returns the new count.
int32_t RebuildKernels(KernelList* list, int32_t diameter, int32_t stride, int32_t channels);

// Weighted disc means. `value` and `weight` point at the integral elements of
// the pixel in padded coordinates; sums wrap modulo 2^32, which is exact while
// no disc sum reaches 2^31. A disc without weight gives `fallback`.
uint8_t DiscMean(const ApertureKernel& kernel, const uint32_t* value, const uint32_t* weight,
                 uint8_t fallback);
// Moves `pixel` towards the disc mean by the fraction of `level`:
// ((65536 - f) * pixel + f * mean + 32768) >> 16, f = trunc(frac(level) * 65536).
uint8_t DiscMeanBlend(const ApertureKernel& kernel, const uint32_t* value, const uint32_t* weight,
                      uint8_t pixel, float level);
// The same two from interleaved sums: `sums` points at the pixel's (value,
// weight) pair of one integral of both, the kernel built for two channels.
uint8_t DiscMeanInterleaved(const ApertureKernel& kernel, const uint32_t* sums, uint8_t fallback);
uint8_t DiscMeanBlendInterleaved(const ApertureKernel& kernel, const uint32_t* sums, uint8_t pixel, float level);
// Both channels of an interleaved pair integral against a one-channel weight
// integral of the same pixel grid; a disc without weight leaves `pair` as it is.
void DiscMeanPair(const ApertureKernel& kernel, const uint32_t* pairs, const uint32_t* weight,
                  uint8_t pair[2]);

#endif
