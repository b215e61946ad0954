/*
 * Turns one-channel 8-bit planes into 0/255 masks by running a per-row kernel over row bands
 * through RunBands. BinarizeMask rewrites a raw plane in place. ThresholdBelowMask reads one
 * matrix and writes another of the same size. Each kernel holds only the plane description, and
 * its loop covers just the rows [first, end) of the band it is handed.
 */
#include "mask_threshold.h"

#include "band_dispatch.h"
#include "osim_types.h"
#include "plane_view.h"

namespace {

struct BinarizeKernel {
    uint8_t* plane;
    int32_t width;
    int32_t pitch;

    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) BinarizeRow(PlaneRow(plane, y, pitch), width);
    }
};

struct ThresholdKernel {
    PlaneView src;
    PlaneView dst;
    int32_t threshold;

    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) ThresholdBelowRow(src.Row(y), dst.Row(y), src.width, threshold);
    }
};

}  // namespace

void BinarizeRow(uint8_t* row, int32_t width) {
    for (int32_t x = 0; x < width; ++x) row[x] = row[x] != 0 ? 255 : 0;
}

void ThresholdBelowRow(const uint8_t* source, uint8_t* destination, int32_t width, int32_t threshold) {
    // Clamping keeps the comparison in byte range. A threshold of 0 or below gives 0, which no
    // byte is under, so nothing is marked.
    const uint8_t below = static_cast<uint8_t>(threshold < 0 ? 0 : threshold > 255 ? 255 : threshold);
    // A threshold above 255 clamps to 255, and a byte of 255 is not below 255, so this flag is
    // what marks it. For example, a threshold of 300 marks every byte.
    const bool all = threshold > 255;  // every byte is marked
    for (int32_t x = 0; x < width; ++x) destination[x] = all || source[x] < below ? 255 : 0;
}

int32_t BinarizeMask(BandEngines engine, int32_t bandCount, uint8_t* plane, int32_t pitch,
                     int32_t width, int32_t height) {
    if (plane == nullptr || width < 1 || height < 1) return OSP_ERR_INVALID_ARG;
    const BinarizeKernel kernel{plane, width, pitch};
    return RunBands(engine, CountedBands(bandCount, height), height, kernel);
}

int32_t ThresholdBelowMask(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                           cv::Mat& destination, int32_t threshold) {
    ThresholdKernel kernel{};
    // All checks run before any band starts, so a rejected call leaves the destination untouched.
    if (!ViewPlane(source, &kernel.src) || !ViewPlane(destination, &kernel.dst) ||
        kernel.src.width != kernel.dst.width || kernel.src.height != kernel.dst.height) {
        return OSP_ERR_INVALID_ARG;
    }
    kernel.threshold = threshold;
    const int32_t rows = kernel.src.height;
    return RunBands(engine, CountedBands(bandCount, rows), rows, kernel);
}
