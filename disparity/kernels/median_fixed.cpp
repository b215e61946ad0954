#include <algorithm>
#include <utility>

#include "band_dispatch.h"
#include "median_filter.h"
#include "osim_types.h"
#include "plane_view.h"
#include "u8_vector.h"

namespace {

using u8vec::kLanes;
using u8vec::Max;
using u8vec::Median3;
using u8vec::Min;
using u8vec::Sort2;

constexpr int32_t kFixedMaxBands = 4;

// Median of a 3 x 3 window given as three rows of three (left, centre, right):
// sort each row, then the median of (largest row minimum, median of the row
// middles, smallest row maximum). Exact for all inputs, no branches.
template <class T>
T Median9(T a0, T a1, T a2, T b0, T b1, T b2, T c0, T c1, T c2) {
    Sort2(a0, a1), Sort2(a1, a2), Sort2(a0, a1);
    Sort2(b0, b1), Sort2(b1, b2), Sort2(b0, b1);
    Sort2(c0, c1), Sort2(c1, c2), Sort2(c0, c1);
    return Median3(Max(Max(a0, b0), c0), Median3(a1, b1, c1), Min(Min(a2, b2), c2));
}

// 3 x 3 median of rows [first, end) of a plane of `step` interleaved channels
// (`width` pixels of `step` bytes); each byte's neighbours are `step` bytes
// away, the first and last pixel using themselves in place of the missing one.
template <int32_t step>
void Median3x3Generic(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height, int32_t first, int32_t end, bool simd) {
    const int32_t bytes = width * step;
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* a = PlaneRow(src, std::max(y - 1, 0), srcPitch);
        const uint8_t* b = PlaneRow(src, y, srcPitch);
        const uint8_t* c = PlaneRow(src, std::min(y + 1, height - 1), srcPitch);
        uint8_t* out = PlaneRow(dst, y - first, dstPitch);
        const auto scalar = [&](int32_t i) {
            const int32_t l = i >= step ? i - step : i;
            const int32_t r = i + step < bytes ? i + step : i;
            out[i] = Median9(a[l], a[i], a[r], b[l], b[i], b[r], c[l], c[i], c[r]);
        };
        int32_t i = 0;
        if (simd) {
            for (; i < step && i < bytes; ++i) scalar(i);
            for (; i + kLanes + step <= bytes; i += kLanes) {
                using u8vec::Load;
                const u8vec::V m = Median9(Load(a + i - step), Load(a + i), Load(a + i + step),
                                           Load(b + i - step), Load(b + i), Load(b + i + step),
                                           Load(c + i - step), Load(c + i), Load(c + i + step));
                u8vec::Store(out + i, m);
            }
        }
        for (; i < bytes; ++i) scalar(i);
    }
}

// Selection networks cut from Batcher's odd-even merge sort of `kPadded`
// positions. Position p starts with value `slot` (a register of the caller's
// array) or with padding taken as +infinity. Merging starts at block size
// `firstBlock`: the blocks below it must already be sorted. A comparator
// against padding moves no value: one with the padding on top does nothing,
// one with it below swaps the two, which is done by renaming the registers.
// The comparators are then pruned backwards to what can still reach the kept
// positions (`keepFrom` to the last real one): those whose outputs are both
// unused go, one whose minimum (or maximum) alone is used keeps only that half.
enum ExchangeKind : int8_t { kExchange, kMinOnly, kMaxOnly };
struct Comparator {
    int8_t lo;
    int8_t hi;
    ExchangeKind kind;
};
constexpr int32_t kMaxComparators = 300;
constexpr int32_t kMaxPositions = 64;
struct Network {
    Comparator step[kMaxComparators];
    int32_t count;
    int8_t result[kMaxPositions];  // register holding sorted position i
};

constexpr int8_t kPad = -1;

template <class SlotOf>
constexpr Network BuildNetwork(int32_t padded, int32_t firstBlock, int32_t keepFrom, int32_t keepEnd,
                               SlotOf slotOf) {
    int8_t at[kMaxPositions] = {};
    for (int32_t i = 0; i < padded; ++i) at[i] = static_cast<int8_t>(slotOf(i));
    Comparator all[kMaxComparators] = {};
    int32_t n = 0;
    for (int32_t p = firstBlock; p < padded; p += p) {
        for (int32_t k = p; k > 0; k /= 2) {
            for (int32_t j = k % p; j + k < padded; j += k + k) {
                for (int32_t i = 0; i < k && i + j + k < padded; ++i) {
                    if ((i + j) / (p + p) != (i + j + k) / (p + p)) continue;
                    int8_t& lo = at[i + j];
                    int8_t& hi = at[i + j + k];
                    if (hi == kPad) continue;
                    if (lo == kPad) {
                        lo = hi;
                        hi = kPad;
                        continue;
                    }
                    all[n++] = {lo, hi, kExchange};
                }
            }
        }
    }
    bool keep[kMaxComparators] = {};
    uint64_t live = 0;
    for (int32_t i = keepFrom; i < keepEnd; ++i) live |= uint64_t{1} << at[i];
    for (int32_t c = n - 1; c >= 0; --c) {
        const bool lo = (live & (uint64_t{1} << all[c].lo)) != 0;
        const bool hi = (live & (uint64_t{1} << all[c].hi)) != 0;
        if (!lo && !hi) continue;
        keep[c] = true;
        all[c].kind = lo && hi ? kExchange : lo ? kMinOnly : kMaxOnly;
        live |= (uint64_t{1} << all[c].lo) | (uint64_t{1} << all[c].hi);
    }
    Network net = {};
    for (int32_t c = 0; c < n; ++c) {
        if (keep[c]) net.step[net.count++] = all[c];
    }
    for (int32_t i = 0; i < padded; ++i) net.result[i] = at[i];
    return net;
}

// The median of 25 values from scratch: 202 minimum and maximum operations.
constexpr Network kMedian25 = BuildNetwork(32, 1, 12, 13, [](int32_t i) { return i < 25 ? i : kPad; });
// A full sort of 7 values (16 comparators).
constexpr Network kSort7 = BuildNetwork(8, 1, 0, 7, [](int32_t i) { return i < 7 ? i : kPad; });
// The median of a 7 x 7 window whose 7 columns are each sorted already:
// register 7c + r holds rank r of column c. Each column sits in a block of
// eight positions, the eighth block is all padding.
constexpr int32_t kSide7 = 7;
constexpr Network kMedian49 = BuildNetwork(64, 8, 24, 25, [](int32_t i) {
    return i / 8 < kSide7 && i % 8 < kSide7 ? (i / 8) * kSide7 + i % 8 : kPad;
});

template <int8_t kLo, int8_t kHi, ExchangeKind kKind, class T>
inline void Exchange(T* v) {
    if (kKind == kExchange) {
        Sort2(v[kLo], v[kHi]);
    } else if (kKind == kMinOnly) {
        v[kLo] = Min(v[kLo], v[kHi]);
    } else {
        v[kHi] = Max(v[kLo], v[kHi]);
    }
}

// A network written out comparator by comparator, so that the values can
// stay in registers.
template <const Network& kNet, class T, size_t... I>
inline void RunNetwork(T* v, std::index_sequence<I...>) {
    (Exchange<kNet.step[I].lo, kNet.step[I].hi, kNet.step[I].kind>(v), ...);
}

template <const Network& kNet, class T>
inline void Run(T* v) {
    RunNetwork<kNet>(v, std::make_index_sequence<kNet.count>());
}

template <class T>
T Median25Of(T* v) {
    Run<kMedian25>(v);
    return v[kMedian25.result[12]];
}

void Median5x5Generic(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height, int32_t first, int32_t end, bool simd) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* rows[5];
        for (int32_t d = -2; d <= 2; ++d) rows[d + 2] = PlaneRow(src, std::clamp(y + d, 0, height - 1), srcPitch);
        uint8_t* out = PlaneRow(dst, y - first, dstPitch);
        const auto scalar = [&](int32_t x) {
            uint8_t v[25];
            for (int32_t r = 0; r < 5; ++r) {
                for (int32_t d = -2; d <= 2; ++d) v[r * 5 + d + 2] = rows[r][std::clamp(x + d, 0, width - 1)];
            }
            out[x] = Median25Of(v);
        };
        int32_t x = 0;
        if (simd) {
            for (; x < 2 && x < width; ++x) scalar(x);
            for (; x + kLanes + 2 <= width; x += kLanes) {
                u8vec::V v[25];
                for (int32_t r = 0; r < 5; ++r) {
                    for (int32_t d = -2; d <= 2; ++d) v[r * 5 + d + 2] = u8vec::Load(rows[r] + x + d);
                }
                u8vec::Store(out + x, Median25Of(v));
            }
        }
        for (; x < width; ++x) scalar(x);
    }
}

// The 7 x 7 median of one output row. Each window column is sorted once and
// shared by the seven windows that hold it: rank r of column x goes to
// ranks[r][x - x0 + 3] for the columns of a chunk of outputs [x0, x1), those
// past the plane's edges copied from the edge column. Each output then needs
// only the merge of its seven sorted columns down to the median.
constexpr int32_t kChunk7 = 256;                     // outputs per chunk at most
constexpr int32_t kRankStride = kChunk7 + 2 * 3 + 16;  // a chunk's columns and margin

uint8_t Median49Scalar(const uint8_t* const* rows, int32_t x, int32_t width) {
    uint8_t v[kSide7 * kSide7];
    for (int32_t c = 0; c < kSide7; ++c) {
        const int32_t column = std::clamp(x + c - 3, 0, width - 1);
        for (int32_t r = 0; r < kSide7; ++r) v[c * kSide7 + r] = rows[r][column];
        Run<kSort7>(v + c * kSide7);
    }
    Run<kMedian49>(v);
    return v[kMedian49.result[24]];
}

// Sorted columns [c0, c1) of the window rows, 16 at a time (c1 - c0 >= 16),
// into the rank rows from `base` on.
void SortColumns(const uint8_t* const* rows, int32_t c0, int32_t c1, uint8_t (*ranks)[kRankStride], int32_t base) {
    for (int32_t c = c0;; c += kLanes) {
        c = std::min(c, c1 - kLanes);
        u8vec::V v[kSide7];
        for (int32_t r = 0; r < kSide7; ++r) v[r] = u8vec::Load(rows[r] + c);
        Run<kSort7>(v);
        for (int32_t r = 0; r < kSide7; ++r) u8vec::Store(ranks[r] + base + c, v[kSort7.result[r]]);
        if (c + kLanes >= c1) break;
    }
}

void Median7x7Row(const uint8_t* const* rows, uint8_t* out, int32_t width) {
    // Chunks of equal size within one, none above kChunk7: at least 16
    // outputs each (width >= 16), so that every block of 16 fits in one.
    const int32_t chunks = (width + kChunk7 - 1) / kChunk7;
    uint8_t ranks[kSide7][kRankStride];
    for (int32_t i = 0; i < chunks; ++i) {
        const int32_t x0 = static_cast<int32_t>(int64_t{i} * width / chunks);
        const int32_t x1 = static_cast<int32_t>(int64_t{i + 1} * width / chunks);
        const int32_t base = 3 - x0;  // rank-row index of column 0
        const int32_t c0 = std::max(x0 - 3, 0), c1 = std::min(x1 + 3, width);
        SortColumns(rows, c0, c1, ranks, base);
        for (int32_t c = x0 - 3; c < c0; ++c) {
            for (int32_t r = 0; r < kSide7; ++r) ranks[r][base + c] = ranks[r][base];
        }
        for (int32_t c = c1; c < x1 + 3; ++c) {
            for (int32_t r = 0; r < kSide7; ++r) ranks[r][base + c] = ranks[r][base + width - 1];
        }
        for (int32_t x = x0;; x += kLanes) {
            x = std::min(x, x1 - kLanes);
            u8vec::V v[kSide7 * kSide7];
            for (int32_t c = 0; c < kSide7; ++c) {
                for (int32_t r = 0; r < kSide7; ++r) v[c * kSide7 + r] = u8vec::Load(ranks[r] + base + x + c - 3);
            }
            Run<kMedian49>(v);
            u8vec::Store(out + x, v[kMedian49.result[24]]);
            if (x + kLanes >= x1) break;
        }
    }
}

using RowsFunc = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t,
                          int32_t, bool);

struct FixedMedianKernel {
    RowsFunc rows;
    RawPlanes p;

    void operator()(const BandRows& band) const {
        if (band.first >= band.end) return;
        rows(p.src, p.srcPitch, PlaneRow(p.dst, band.first, p.dstPitch), p.dstPitch, p.width, p.height,
             band.first, band.end, true);
    }
};

int32_t RunFixedMedian(RowsFunc rows, BandEngines engine, int32_t bandCount, const uint8_t* source,
                       int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                       int32_t width, int32_t height, int32_t maxBands = kFixedMaxBands) {
    if (source == nullptr || destination == nullptr || source == destination || width < 1 ||
        height < 1) {
        return OSP_ERR_INVALID_ARG;
    }
    const FixedMedianKernel kernel{rows, {source, sourcePitch, destination, destinationPitch, width, height}};
    return RunBands(engine, FixedBands(std::clamp(bandCount, 1, maxBands), height), height, kernel);
}

}  // namespace

void Median3x3Rows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                   int32_t destinationPitch, int32_t width, int32_t height, int32_t first,
                   int32_t end, bool simd) {
    Median3x3Generic<1>(source, sourcePitch, destination, destinationPitch, width, height, first, end, simd);
}

void Median3x3UVRows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                     int32_t destinationPitch, int32_t width, int32_t height, int32_t first,
                     int32_t end, bool simd) {
    Median3x3Generic<2>(source, sourcePitch, destination, destinationPitch, width, height, first, end, simd);
}

void Median5x5Rows(const uint8_t* source, int32_t sourcePitch, uint8_t* destination,
                   int32_t destinationPitch, int32_t width, int32_t height, int32_t first,
                   int32_t end, bool simd) {
    Median5x5Generic(source, sourcePitch, destination, destinationPitch, width, height, first, end, simd);
}

int32_t MedianFilter3x3(BandEngines engine, int32_t bandCount, const uint8_t* source,
                        int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                        int32_t width, int32_t height) {
    return RunFixedMedian(Median3x3Rows, engine, bandCount, source, sourcePitch, destination,
                          destinationPitch, width, height);
}

int32_t MedianFilter3x3UV(BandEngines engine, int32_t bandCount, const uint8_t* source,
                          int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                          int32_t width, int32_t height) {
    return RunFixedMedian(Median3x3UVRows, engine, bandCount, source, sourcePitch, destination,
                          destinationPitch, width, height);
}

int32_t MedianFilter5x5(BandEngines engine, int32_t bandCount, const uint8_t* source,
                        int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                        int32_t width, int32_t height) {
    return RunFixedMedian(Median5x5Rows, engine, bandCount, source, sourcePitch, destination,
                          destinationPitch, width, height);
}

void Median7x7Rows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                   int32_t width, int32_t height, int32_t first, int32_t end, bool simd) {
    for (int32_t y = first; y < end; ++y) {
        const uint8_t* rows[kSide7];
        for (int32_t d = -3; d <= 3; ++d) rows[d + 3] = PlaneRow(src, std::clamp(y + d, 0, height - 1), srcPitch);
        uint8_t* out = PlaneRow(dst, y - first, dstPitch);
        if (simd && width >= kLanes) {
            Median7x7Row(rows, out, width);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) out[x] = Median49Scalar(rows, x, width);
    }
}

int32_t MedianFilter7x7(BandEngines engine, int32_t bandCount, const uint8_t* source,
                        int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                        int32_t width, int32_t height) {
    return RunFixedMedian(Median7x7Rows, engine, bandCount, source, sourcePitch, destination,
                          destinationPitch, width, height, kMaxBands);
}

uint8_t Median25(uint8_t* values) { return Median25Of(values); }
