/*
 * Turns the filled disc drawn by cv::circle into bands of rows with equal extent, so that a disc
 * sum over an integral image costs four lookups per band. BuildApertureKernel stores each band's
 * corners as offsets from the centre, in pixels and in interleaved elements. The mean functions
 * add the box sums of a value integral and a weight integral and divide them. The blend forms then
 * mix that mean with the centre pixel.
 */
#include "aperture_kernel.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace {

// Discs up to this radius keep rows of one pixel and their middle row as any
// other row: a radius-1 disc stays a plus sign.
constexpr int32_t kSmallDiscRadius = 3;

// A run of disc rows in disc coordinates, 0 to 2r: x and width give the columns, y the first row,
// height the row count.
struct Band {
    int32_t x, y, width, height;
};

// The corners are top-left, top-right, bottom-left and bottom-right. Bottom-right plus top-left
// minus the other two is the sum over rows [top, bottom) and columns [left, right), modulo 2^32.
uint32_t BoxSum(const uint32_t* integral, const int32_t* corners) {
    return integral[corners[3]] + integral[corners[0]] - integral[corners[2]] - integral[corners[1]];
}

// The weighted mean over the bands whose corners are `corners` (four per
// band) in the elements of `value` and `weight`.
uint8_t MeanOverBands(const int32_t* corners, int32_t bands, const uint32_t* value, const uint32_t* weight,
                      uint8_t fallback) {
    uint32_t sum = 0, wsum = 0;
    for (int32_t b = 0; b < bands; ++b, corners += 4) {
        sum += BoxSum(value, corners);
        wsum += BoxSum(weight, corners);
    }
    // Integer division truncates: a value sum of 1000 over a weight sum of 300 gives 3.
    return wsum == 0 ? fallback : static_cast<uint8_t>(sum / wsum);
}

uint8_t BlendTowards(uint32_t mean, uint8_t pixel, float level) {
    // Only the fractional part of level counts: 2.25 gives f = 16384.
    const uint32_t f = static_cast<uint32_t>((level - static_cast<float>(static_cast<int32_t>(level))) * 65536.0f);
    // For pixel 100, mean 200 and f 16384: (49152 * 100 + 16384 * 200 + 32768) >> 16 = 125. The
    // 32768 rounds to nearest.
    return static_cast<uint8_t>(((65536u - f) * pixel + f * mean + 32768u) >> 16);
}

}  // namespace

KernelHandle BuildApertureKernel(int32_t radius, int32_t stride, int32_t channels) {
    const int32_t r = radius;
    const int32_t side = 2 * r + 1;
    cv::Mat disc = cv::Mat::zeros(side, side, CV_8UC1);
    cv::circle(disc, cv::Point(r, r), r, cv::Scalar(255), -1, cv::LINE_8, 0);

    auto kernel = std::make_shared<ApertureKernel>();
    kernel->radius = r;
    std::vector<Band> bands;
    for (int32_t j = 0; j < side; ++j) {
        const uint8_t* row = disc.ptr<uint8_t>(j);
        int32_t left = -1, right = -1;
        for (int32_t x = 0; x < side; ++x) {
            if (row[x] == 0) continue;
            if (left < 0) left = x;
            right = x;
        }
        // From radius 4 on, a row of one pixel is dropped. So is an empty row, where left and
        // right both stay -1 and their difference is 0.
        if (r > kSmallDiscRadius) {
            if (right - left < 1) continue;
            // The middle row lengthens the band above it by one row and adds that band's width to
            // area. Rows after the middle can then still merge into the band.
            if (j == r && !bands.empty()) {
                bands.back().height += 1;
                kernel->area += bands.back().width;
                continue;
            }
        }
        if (left < 0) continue;  // an empty row of a small disc (none are drawn)
        const int32_t width = right - left + 1;
        // A row joins the last band only when it starts at the same column, has the same width and
        // directly follows it.
        if (!bands.empty() && bands.back().x == left && bands.back().width == width &&
            bands.back().y + bands.back().height == j) {
            bands.back().height += 1;
        } else {
            bands.push_back({left, j, width, 1});
        }
        kernel->area += width;
    }

    // e is the row stride in pixels. With a stride of 2000 elements and 2 channels, e = 1000, so
    // the corner one row up and one column left is -1001 pixels, or -2002 elements.
    const int32_t e = stride / channels;
    for (const Band& b : bands) {
        const int32_t top = b.y - r, bottom = b.y + b.height - r;
        const int32_t left = b.x - r, right = b.x + b.width - r;
        kernel->bounds.insert(kernel->bounds.end(), {top, bottom, left, right});
        const int32_t corners[4] = {top * e + left, top * e + right, bottom * e + left, bottom * e + right};
        for (int32_t c : corners) {
            kernel->pixelOffsets.push_back(c);
            kernel->elementOffsets.push_back(c * channels);
        }
    }
    return kernel;
}

int32_t RebuildKernels(KernelList* list, int32_t diameter, int32_t stride, int32_t channels) {
    list->clear();
    // Diameter 7 gives radii 3, 2 and 1, reversed to 1, 2, 3 so that entry i has radius i + 1. A
    // diameter of 1 or less leaves the list empty.
    for (int32_t d = diameter; d > 1; d -= 2) list->push_back(BuildApertureKernel(d / 2, stride, channels));
    std::reverse(list->begin(), list->end());
    return static_cast<int32_t>(list->size());
}

uint8_t DiscMean(const ApertureKernel& kernel, const uint32_t* value, const uint32_t* weight,
                 uint8_t fallback) {
    return MeanOverBands(kernel.pixelOffsets.data(), kernel.BandCount(), value, weight, fallback);
}

uint8_t DiscMeanBlend(const ApertureKernel& kernel, const uint32_t* value, const uint32_t* weight,
                      uint8_t pixel, float level) {
    // The mean falls back to pixel itself, and blending pixel with itself returns pixel, so a disc
    // without weight leaves it unchanged.
    return BlendTowards(DiscMean(kernel, value, weight, pixel), pixel, level);
}

uint8_t DiscMeanInterleaved(const ApertureKernel& kernel, const uint32_t* sums, uint8_t fallback) {
    // Element offsets step over (value, weight) pairs, so sums + 1 reads each corner's weight
    // beside its value.
    return MeanOverBands(kernel.elementOffsets.data(), kernel.BandCount(), sums, sums + 1, fallback);
}

uint8_t DiscMeanBlendInterleaved(const ApertureKernel& kernel, const uint32_t* sums, uint8_t pixel, float level) {
    return BlendTowards(DiscMeanInterleaved(kernel, sums, pixel), pixel, level);
}

void DiscMeanPair(const ApertureKernel& kernel, const uint32_t* pairs, const uint32_t* weight,
                  uint8_t pair[2]) {
    uint32_t s0 = 0, s1 = 0, wsum = 0;
    const int32_t* px = kernel.pixelOffsets.data();
    const int32_t* el = kernel.elementOffsets.data();
    // The pairs are read through element offsets and the weight through pixel offsets, so both
    // integrals must share the row stride e in pixels.
    for (int32_t b = 0; b < kernel.BandCount(); ++b, px += 4, el += 4) {
        s0 += pairs[el[3]] + pairs[el[0]] - pairs[el[2]] - pairs[el[1]];
        s1 += pairs[el[3] + 1] + pairs[el[0] + 1] - pairs[el[2] + 1] - pairs[el[1] + 1];
        wsum += BoxSum(weight, px);
    }
    if (wsum == 0) return;
    pair[0] = static_cast<uint8_t>(s0 / wsum);
    pair[1] = static_cast<uint8_t>(s1 / wsum);
}
