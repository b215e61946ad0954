/*
 * Median-filters only the pixels a mask selects, writing into a separate destination. RunMasked
 * checks the three planes, derives the mask size each kind needs, and hands row bands to
 * MaskedKernel. MaskedKernel trims each band to rows whose window lies inside the plane and picks
 * one of three row forms. The full and blend forms keep one histogram per row and slide it across
 * neighbouring selected pixels. The 5 x 5 form gathers each window and takes Median25.
 */
#include "masked_median.h"

#include <algorithm>

#include "band_dispatch.h"
#include "kitbase.h"
#include "median_filter.h"
#include "osim_types.h"
#include "plane_view.h"

namespace {

// Upper limit for the band count, applied in RunMasked.
constexpr int32_t kMaskedMaxBands = 16;

enum class MaskedKind { kFull, kBlend, kFixed5x5 };

struct MaskedKernel {
    MaskedKind kind;
    PlaneView src;
    PlaneView dst;
    PlaneView mask;
    int32_t radius;  // 2 for the 5 x 5 form

    void operator()(const BandRows& band) const {
        // Trims the band to rows whose window fits. With radius 3 and height 20, band [0, 10) runs
        // rows 3..9, and band [10, 20) runs rows 10..16.
        const int32_t first = std::max(band.first, radius);
        const int32_t end = std::min(band.end, src.height - radius);
        for (int32_t y = first; y < end; ++y) {
            switch (kind) {
                case MaskedKind::kFull: FullRow(y); break;
                case MaskedKind::kBlend: BlendRow(y); break;
                case MaskedKind::kFixed5x5: Fixed5x5Row(y); break;
            }
        }
    }

    void FullRow(int32_t y) const {
        MedianHistogram hist;
        const uint8_t* in = src.Row(y);
        const uint8_t* g = mask.Row(y);
        uint8_t* out = dst.Row(y);
        // Passed as the slide flag: the histogram is moved only when the pixel to the left was
        // selected, so it still holds that pixel's window. Otherwise it is rebuilt.
        uint8_t previous = 0;
        for (int32_t x = radius; x < src.width - radius; ++x) {
            if (g[x] != 0) {
                out[x] = static_cast<uint8_t>(SlideWindowMedian(in + x, src.step, radius, &hist, previous));
            }
            previous = g[x];
        }
    }

    // Weighted mix rounded to nearest. Median 200, weight 128, old 100: (25600 + 12700 + 128) >> 8
    // = 150.
    static uint8_t Blend(int32_t median, uint32_t g, uint8_t old) {
        return static_cast<uint8_t>((static_cast<uint32_t>(median) * g + old * (255u - g) + 128u) >> 8);
    }

    void BlendRow(int32_t y) const {
        MedianHistogram hist;
        const uint8_t* in = src.Row(y);
        const uint8_t* g = mask.Row(y >> 1);
        uint8_t* out = dst.Row(y);
        // Rounds the radius up to even so x stays even and x >> 1 addresses the pair's mask
        // column. Radius 3 gives d = 4.
        const int32_t d = (radius + 1) & ~1;
        uint8_t previous = 0;
        for (int32_t x = d; x < src.width - d; x += 2) {
            const uint8_t weight = g[x >> 1];
            if (weight != 0) {
                out[x] = Blend(SlideWindowMedian(in + x, src.step, radius, &hist, previous), weight, out[x]);
                if (x + 1 + radius < src.width) {
                    // Slide flag 1, because the histogram now holds the window at x.
                    out[x + 1] = Blend(SlideWindowMedian(in + x + 1, src.step, radius, &hist, 1),
                                       weight, out[x + 1]);
                }
            }
            previous = weight;
        }
    }

    void Fixed5x5Row(int32_t y) const {
        const uint8_t* g = mask.Row(y >> 1);
        uint8_t* out = dst.Row(y);
        for (int32_t x = 2; x < src.width - 2; ++x) {
            if (g[x >> 1] == 0) continue;
            uint8_t window[25];
            // Copies the window, because Median25 reorders the array it is given.
            for (int32_t r = 0; r < 5; ++r) MMemCpy(window + 5 * r, src.Row(y - 2 + r) + x - 2, 5);
            out[x] = Median25(window);
        }
    }
};

int32_t RunMasked(MaskedKind kind, BandEngines engine, int32_t bandCount, const cv::Mat& source,
                  const cv::Mat& mask, cv::Mat& destination, int32_t radius) {
    MaskedKernel kernel{kind, {}, {}, {}, radius};
    if (radius < 0 || !ViewPlane(source, &kernel.src) || !ViewPlane(destination, &kernel.dst) ||
        !ViewPlane(mask, &kernel.mask) || kernel.src.data == kernel.dst.data ||
        kernel.dst.width < kernel.src.width || kernel.dst.height < kernel.src.height) {
        return OSP_ERR_INVALID_ARG;
    }
    const bool halfMask = kind != MaskedKind::kFull;
    // One mask sample per 2 x 2 block, rounded up. A source width of 7 needs 4 mask columns.
    const int32_t maskWidth = halfMask ? (kernel.src.width + 1) / 2 : kernel.src.width;
    const int32_t maskHeight = halfMask ? (kernel.src.height + 1) / 2 : kernel.src.height;
    if (kernel.mask.width < maskWidth || kernel.mask.height < maskHeight) return OSP_ERR_INVALID_ARG;
    // A window wider or taller than the plane leaves nothing to process.
    if (radius > (std::min(kernel.src.width, kernel.src.height) - 1) / 2) return OSP_OK;
    const int32_t rows = kernel.src.height;
    return RunBands(engine, FixedBands(std::clamp(bandCount, 1, kMaskedMaxBands), rows), rows, kernel);
}

}  // namespace

int32_t MaskedMedian(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     const cv::Mat& mask, cv::Mat& destination, int32_t radius) {
    return RunMasked(MaskedKind::kFull, engine, bandCount, source, mask, destination, radius);
}

int32_t MaskedMedianBlendUV(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                            const cv::Mat& mask, cv::Mat& destination, int32_t radius) {
    return RunMasked(MaskedKind::kBlend, engine, bandCount, source, mask, destination, radius);
}

int32_t MaskedMedian5x5(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                        const cv::Mat& mask, cv::Mat& destination) {
    // Radius 2 makes the kernel skip two border rows and columns, matching the 5 x 5 window.
    return RunMasked(MaskedKind::kFixed5x5, engine, bandCount, source, mask, destination, 2);
}
