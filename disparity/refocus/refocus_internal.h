// What the refocus object's files share: image-format helpers and views of
// descriptor planes.
#ifndef DISPARITY_REFOCUS_REFOCUS_INTERNAL_H
#define DISPARITY_REFOCUS_REFOCUS_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "box_filter.h"
#include "mcv_parallel.h"
#include "osim_types.h"

inline bool IsSemiPlanar(PixelFormat f) { return f == OSIM_FMT_NV12 || f == OSIM_FMT_NV21; }
inline bool Is24Bit(PixelFormat f) { return f == OSIM_FMT_BGR888 || f == OSIM_FMT_RGB888; }

// 3 for a format the renderer does not take (or a null image: 2), 2 for a
// descriptor whose planes cannot hold its image, else 0.
int32_t CheckRefocusImage(const OSIM_OFFSCREEN* image);
// Both images, which must also be of one size.
int32_t CheckRefocusPair(const OSIM_OFFSCREEN* source, const OSIM_OFFSCREEN* destination);

// Plane i of a descriptor as a matrix header of `rows` x `cols` elements of
// `type` (no copy; the descriptor keeps the pixels).
inline cv::Mat PlaneMat(const OSIM_OFFSCREEN* image, int32_t plane, int32_t rows, int32_t cols, int type) {
    return cv::Mat(rows, cols, type, image->plane[plane], static_cast<size_t>(image->pitch[plane]));
}

inline int32_t Step(const cv::Mat& m) { return static_cast<int32_t>(m.step[0]); }

// Box mean of one 8-bit matrix into another of its size.
inline int32_t Box(BandEngines engine, const cv::Mat& source, cv::Mat& destination, int32_t radius) {
    return BoxMeanFilter(engine, source.data, Step(source), destination.data, Step(destination), source.cols,
                         source.rows, radius);
}

// Source into destination (same size and type) in row bands.
inline void CopyRows(BandEngines engine, const cv::Mat& source, cv::Mat& destination) {
    const size_t bytes = static_cast<size_t>(source.cols) * source.elemSize();
    RunBands(engine, FixedBands(8, source.rows), source.rows, [&](const BandRows& band) {
        for (int32_t y = band.first; y < band.end; ++y) std::memcpy(destination.ptr(y), source.ptr(y), bytes);
    });
}

// Items 0, 1, ... handed out one at a time to whichever band asks next: a
// band that finishes early takes more, so bands whose rows differ in cost (or
// whose threads get less of a core) still end together. Every item goes to
// exactly one band; what an item writes must not depend on which.
class ItemCounter {
public:
    explicit ItemCounter(int32_t count) : count_(count) {}
    // The next item, or -1 when all are taken.
    int32_t Take() {
        const int32_t item = next_.fetch_add(1, std::memory_order_relaxed);
        return item < count_ ? item : -1;
    }

private:
    std::atomic<int32_t> next_{0};
    const int32_t count_;
};

// Items 0 .. count - 1 over as many bands as a call can run, each band
// taking the next item when it is done with one: perItem(item, scratch), with
// `scratchPerBand` bytes of the band's own. 0, or 4 when the scratch cannot be
// had (nothing is run then).
template <class PerItem>
int32_t RunItems(BandEngines engine, int32_t count, size_t scratchPerBand, const PerItem& perItem) {
    ItemCounter items(count);
    return RunBands(
        engine, FixedBands(kMaxBands, kMaxBands), kMaxBands,
        [&](const BandRows& band) {
            for (int32_t i = items.Take(); i >= 0; i = items.Take()) perItem(i, band.scratch);
        },
        scratchPerBand);
}

// Item `index` of `count` over `rows` rows: even row counts that differ by
// at most two (the last item also takes an odd last row), so that no item
// left for the end is much larger than the others; with the scratch of the
// task that runs it.
inline BandRows EvenItemOf(int32_t count, int32_t rows, int32_t index, uint8_t* scratch) {
    const int64_t pairs = rows / 2;
    const auto start = [&](int32_t i) { return static_cast<int32_t>(2 * (pairs * i / count)); };
    return {index, start(index), index + 1 == count ? rows : start(index + 1), scratch};
}

// Rows of the largest of `count` such items.
inline int32_t LargestEvenItem(int32_t count, int32_t rows) {
    return 2 * ((rows / 2 + count - 1) / count) + rows % 2;
}

#endif
