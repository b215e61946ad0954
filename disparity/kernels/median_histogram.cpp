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

constexpr int32_t kColumnGroup = 16;

// One column's window while it slides down the plane.
struct ColumnWindow {
    int32_t fine[kFineBins];
    int32_t median;
    int32_t below;  // samples below `median`
    int32_t lo;     // first and last window column inside the plane
    int32_t hi;
    int32_t leftExtra;   // window columns left of the plane (weight on column 0)
    int32_t rightExtra;  // and right of it (weight on the last column)
};

// The histogram method over columns [c0, c1) of one channel of an interleaved
// plane (`channels` bytes per pixel). Each column starts from an empty
// histogram and slides its window down the rows; window columns past the plane
// enter as extra weight on the edge column, so every window holds w * w
// samples. Columns are independent; they run in groups that walk down the
// plane together, so that each source row is fetched once per group.
//
// Down a column the median moves little from one row to the next, so instead
// of a fresh search per row a column keeps the current median m and the
// number of samples below it, updates that count with each sample entering or
// leaving, and walks m up or down until the k-th sample is at m again. This
// finds the same level as SelectMedian.
void HistogramColumns(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height, int32_t radius, int32_t c0, int32_t c1,
                      int32_t channels, int32_t channel) {
    const int32_t side = 2 * radius + 1;
    const int32_t k = (side * side) >> 1;
    const int32_t right = (width - 1) * channels;
    const auto row = [&](int32_t y) {
        return PlaneRow(src, std::clamp(y, 0, height - 1), srcPitch) + channel;
    };
    ColumnWindow group[kColumnGroup];
    for (int32_t g0 = c0; g0 < c1; g0 += kColumnGroup) {
        const int32_t count = std::min(kColumnGroup, c1 - g0);
        for (int32_t i = 0; i < count; ++i) {
            ColumnWindow& win = group[i];
            const int32_t c = g0 + i;
            win.lo = std::max(c - radius, 0);
            win.hi = std::min(c + radius, width - 1);
            win.leftExtra = win.lo - (c - radius);
            win.rightExtra = (c + radius) - win.hi;
            std::fill(win.fine, win.fine + kFineBins, 0);
            for (int32_t y = -radius; y <= radius; ++y) {
                const uint8_t* in = row(y);
                for (int32_t x = win.lo; x <= win.hi; ++x) ++win.fine[in[x * channels]];
                win.fine[in[0]] += win.leftExtra;
                win.fine[in[right]] += win.rightExtra;
            }
            win.median = 0;
            win.below = 0;
            while (win.below + win.fine[win.median] <= k) win.below += win.fine[win.median++];
        }
        uint8_t* out = dst + g0 * channels + channel;
        for (int32_t y = 0;; ++y) {
            uint8_t* outRow = PlaneRow(out, y, dstPitch);
            for (int32_t i = 0; i < count; ++i) outRow[i * channels] = static_cast<uint8_t>(group[i].median);
            if (y + 1 >= height) break;
            // Slide down one row; past the plane's edges the rows entering and
            // leaving are the same edge row.
            const uint8_t* in = row(y + radius + 1);
            const uint8_t* gone = row(y - radius);
            if (in == gone) continue;
            for (int32_t i = 0; i < count; ++i) {
                ColumnWindow& win = group[i];
                int32_t* fine = win.fine;
                const int32_t m = win.median;
                int32_t below = win.below;
                for (int32_t x = win.lo; x <= win.hi; ++x) {
                    const uint8_t a = in[x * channels];
                    const uint8_t b = gone[x * channels];
                    ++fine[a];
                    --fine[b];
                    below += static_cast<int32_t>(a < m) - static_cast<int32_t>(b < m);
                }
                if (win.leftExtra != 0) {
                    fine[in[0]] += win.leftExtra;
                    fine[gone[0]] -= win.leftExtra;
                    below += win.leftExtra * (static_cast<int32_t>(in[0] < m) - static_cast<int32_t>(gone[0] < m));
                }
                if (win.rightExtra != 0) {
                    fine[in[right]] += win.rightExtra;
                    fine[gone[right]] -= win.rightExtra;
                    below += win.rightExtra * (static_cast<int32_t>(in[right] < m) - static_cast<int32_t>(gone[right] < m));
                }
                int32_t median = m;
                while (below > k) below -= fine[--median];
                while (below + fine[median] <= k) below += fine[median++];
                win.median = median;
                win.below = below;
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
    RawPlanes p;
    int32_t window;

    // The dispatcher's "rows" are columns here.
    void operator()(const BandRows& band) const {
        HistogramMedianBand(p.src, p.srcPitch, p.dst, p.dstPitch, p.width, p.height, window, band.first,
                            band.end);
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

int32_t WindowMedian(const uint8_t* centre, ptrdiff_t pitch, int32_t radius) {
    MedianHistogram hist;
    return SlideWindowMedian(centre, pitch, radius, &hist, 0);
}

int32_t SlideWindowMedian(const uint8_t* centre, ptrdiff_t pitch, int32_t radius,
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

int32_t MedianFilter(BandEngines engine, int32_t bandCount, const uint8_t* source,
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
    if (window == 7 && !PlaneBelowRadius(width, height, 3)) {
        return MedianFilter7x7(engine, bandCount, source, sourcePitch, destination,
                               destinationPitch, width, height);
    }
    if (PlaneBelowRadius(width, height, window / 2)) return OSP_ERR_INVALID_ARG;
    const ColumnBandKernel kernel{{source, sourcePitch, destination, destinationPitch, width, height},
                                  window};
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
