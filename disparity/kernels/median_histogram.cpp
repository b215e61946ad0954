#include <algorithm>
#include <cstring>

#include "band_dispatch.h"
#include "kitbase.h"
#include "median_filter.h"
#include "osim_types.h"
#include "plane_view.h"

namespace {

constexpr int32_t kCoarseBins = 16;
constexpr int32_t kFineBins = 256;

inline void Add(MedianHistogram* h, uint8_t v, int32_t weight) {
    h->fine[v] += weight;
    h->coarse[v >> 4] += weight;
}

void Clear(MedianHistogram* h) { MMemSet(h, 0, sizeof(*h)); }

bool ValidWindow(int32_t window) { return window > 0 && window % 2 == 1; }

// The histogram method over columns [c0, c1) of one channel of an interleaved
// plane (`channels` bytes per pixel). Each column starts from an empty
// histogram and slides its window down the rows; window columns past the plane
// enter as extra weight on the edge column, so every window holds w * w samples.
void HistogramColumns(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height, int32_t radius, int32_t c0, int32_t c1,
                      int32_t channels, int32_t channel) {
    const int32_t side = 2 * radius + 1;
    const int32_t k = (side * side) >> 1;
    MedianHistogram hist;
    for (int32_t c = c0; c < c1; ++c) {
        const int32_t lo = std::max(c - radius, 0);
        const int32_t hi = std::min(c + radius, width - 1);
        const int32_t leftExtra = lo - (c - radius);
        const int32_t rightExtra = (c + radius) - hi;
        const auto row = [&](int32_t y) {
            return PlaneRow(src, std::clamp(y, 0, height - 1), srcPitch) + channel;
        };
        const auto addRow = [&](const uint8_t* in, int32_t sign) {
            for (int32_t x = lo; x <= hi; ++x) Add(&hist, in[x * channels], sign);
            if (leftExtra != 0) Add(&hist, in[0], sign * leftExtra);
            if (rightExtra != 0) Add(&hist, in[(width - 1) * channels], sign * rightExtra);
        };
        Clear(&hist);
        for (int32_t y = -radius; y <= radius; ++y) addRow(row(y), 1);
        uint8_t* out = dst + c * channels + channel;
        for (int32_t y = 0;; ++y) {
            PlaneRow(out, y, dstPitch)[0] = static_cast<uint8_t>(SelectMedian(hist, k));
            if (y + 1 >= height) break;
            // Slide down one row; past the plane's edges the rows entering and
            // leaving are the same edge row.
            const uint8_t* in = row(y + radius + 1);
            const uint8_t* gone = row(y - radius);
            if (in == gone) continue;
            for (int32_t x = lo; x <= hi; ++x) {
                Add(&hist, in[x * channels], 1);
                Add(&hist, gone[x * channels], -1);
            }
            if (leftExtra != 0) {
                Add(&hist, in[0], leftExtra);
                Add(&hist, gone[0], -leftExtra);
            }
            if (rightExtra != 0) {
                Add(&hist, in[(width - 1) * channels], rightExtra);
                Add(&hist, gone[(width - 1) * channels], -rightExtra);
            }
        }
    }
}

bool PlaneBelowRadius(int32_t width, int32_t height, int32_t radius) {
    return height < radius || width < radius;
}

void CopyRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
              int32_t rowBytes, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        MMemCpy(PlaneRow(dst, y, dstPitch), PlaneRow(src, y, srcPitch), static_cast<size_t>(rowBytes));
    }
}

struct ColumnBandKernel {
    const uint8_t* src;
    int32_t srcPitch;
    uint8_t* dst;
    int32_t dstPitch;
    int32_t width;
    int32_t height;
    int32_t window;

    // The dispatcher's "rows" are columns here.
    void operator()(const BandRows& band) const {
        HistogramMedianBand(src, srcPitch, dst, dstPitch, width, height, window, band.first, band.end);
    }
};

}  // namespace

int32_t SelectMedian(const MedianHistogram& histogram, int32_t k) {
    int32_t total = 0;
    int32_t j = 0;
    while (j < kCoarseBins && total + histogram.coarse[j] <= k) total += histogram.coarse[j++];
    for (int32_t v = j * 16; v < kFineBins; ++v) {
        total += histogram.fine[v];
        if (total > k) return v;
    }
    return kFineBins - 1;
}

int32_t WindowMedian(const uint8_t* centre, int32_t radius, ptrdiff_t pitch) {
    MedianHistogram hist;
    return SlideWindowMedian(centre, radius, pitch, &hist, 0);
}

int32_t SlideWindowMedian(const uint8_t* centre, int32_t radius, ptrdiff_t pitch,
                          MedianHistogram* histogram, int32_t slide) {
    const int32_t side = 2 * radius + 1;
    if (slide == 0) {
        Clear(histogram);
        for (int32_t dy = -radius; dy <= radius; ++dy) {
            const uint8_t* row = centre + dy * pitch;
            for (int32_t dx = -radius; dx <= radius; ++dx) Add(histogram, row[dx], 1);
        }
    } else {
        for (int32_t dy = -radius; dy <= radius; ++dy) {
            const uint8_t* row = centre + dy * pitch;
            Add(histogram, row[-radius - 1], -1);
            Add(histogram, row[radius], 1);
        }
    }
    return SelectMedian(*histogram, (side * side) >> 1);
}

int32_t HistogramMedianBand(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                            int32_t destinationPitch, int32_t width, int32_t height,
                            int32_t window, int32_t firstColumn, int32_t endColumn) {
    if (!ValidWindow(window)) return OSP_ERR_INVALID_ARG;
    const int32_t radius = window / 2;
    if (PlaneBelowRadius(width, height, radius)) return OSP_ERR_INVALID_ARG;
    HistogramColumns(source, sourcePitch, destination, destinationPitch, width, height, radius,
                     std::max(firstColumn, 0), std::min(endColumn, width), 1, 0);
    return OSP_OK;
}

int32_t MedianFilter(TaskEngine* engine, int32_t bandCount, const uint8_t* source,
                     int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                     int32_t width, int32_t height, int32_t window) {
    if (source == nullptr || destination == nullptr || source == destination || width < 1 ||
        height < 1 || !ValidWindow(window)) {
        return OSP_ERR_INVALID_ARG;
    }
    if (window == 1) {
        CopyRows(source, sourcePitch, destination, destinationPitch, width, height);
        return OSP_OK;
    }
    // The fixed networks give the same medians as the histograms, much faster.
    if (window == 3) {
        return MedianFilter3x3(engine, bandCount, source, sourcePitch, destination,
                               destinationPitch, width, height);
    }
    if (window == 5 && !PlaneBelowRadius(width, height, 2)) {
        return MedianFilter5x5(engine, bandCount, source, sourcePitch, destination,
                               destinationPitch, width, height);
    }
    if (PlaneBelowRadius(width, height, window / 2)) return OSP_ERR_INVALID_ARG;
    const ColumnBandKernel kernel{source, sourcePitch, destination, destinationPitch,
                                  width,  height,      window};
    return RunBands(engine, CappedBands(bandCount, width), width, kernel);
}

int32_t MedianFilterChannels(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                             int32_t destinationPitch, int32_t width, int32_t height,
                             int32_t window, int32_t channels) {
    if (!ValidWindow(window) || !(channels == 1 || channels == 3 || channels == 4) ||
        source == nullptr || destination == nullptr || source == destination || width < 1 ||
        height < 1 || PlaneBelowRadius(width, height, window / 2)) {
        return OSP_ERR_INVALID_ARG;
    }
    if (window == 1) {
        CopyRows(source, sourcePitch, destination, destinationPitch, width * channels, height);
        return OSP_OK;
    }
    for (int32_t j = 0; j < channels; ++j) {
        HistogramColumns(source, sourcePitch, destination, destinationPitch, width, height,
                         window / 2, 0, width, channels, j);
    }
    return OSP_OK;
}
