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

// Batcher's odd-even merge sort for 32 inputs, restricted to the first 25 (a
// comparator that touches a padded position never moves a real value when the
// padding is taken as +infinity), then pruned backwards to what can still
// reach position 12: comparators whose outputs are both unused go, and one
// whose minimum (or maximum) alone is used keeps only that half. The result
// is an exact median-of-25 network of 202 minimum and maximum operations.
enum ExchangeKind : int8_t { kExchange, kMinOnly, kMaxOnly };
struct Comparator {
    int8_t lo;
    int8_t hi;
    ExchangeKind kind;
};
struct Network25 {
    Comparator step[160];
    int32_t count;
};

constexpr Network25 BuildMedian25() {
    constexpr int32_t kPadded = 32;
    constexpr int32_t kValues = 25;
    Comparator all[160] = {};
    int32_t n = 0;
    for (int32_t p = 1; p < kPadded; p += p) {
        for (int32_t k = p; k > 0; k /= 2) {
            for (int32_t j = k % p; j + k < kPadded; j += k + k) {
                for (int32_t i = 0; i < k && i + j + k < kPadded; ++i) {
                    if ((i + j) / (p + p) == (i + j + k) / (p + p) && i + j + k < kValues) {
                        all[n++] = {static_cast<int8_t>(i + j), static_cast<int8_t>(i + j + k), kExchange};
                    }
                }
            }
        }
    }
    bool keep[160] = {};
    uint32_t live = 1u << 12;
    for (int32_t c = n - 1; c >= 0; --c) {
        const bool lo = (live & (1u << all[c].lo)) != 0;
        const bool hi = (live & (1u << all[c].hi)) != 0;
        if (!lo && !hi) continue;
        keep[c] = true;
        all[c].kind = lo && hi ? kExchange : lo ? kMinOnly : kMaxOnly;
        live |= (1u << all[c].lo) | (1u << all[c].hi);
    }
    Network25 net = {};
    for (int32_t c = 0; c < n; ++c) {
        if (keep[c]) net.step[net.count++] = all[c];
    }
    return net;
}

constexpr Network25 kMedian25 = BuildMedian25();

template <int32_t kLo, int32_t kHi, ExchangeKind kKind, class T>
inline void Exchange(T* v) {
    if (kKind == kExchange) {
        Sort2(v[kLo], v[kHi]);
    } else if (kKind == kMinOnly) {
        v[kLo] = Min(v[kLo], v[kHi]);
    } else {
        v[kHi] = Max(v[kLo], v[kHi]);
    }
}

// The network written out comparator by comparator, so that the 25 values can
// stay in registers.
template <class T, size_t... I>
inline void RunNetwork(T* v, std::index_sequence<I...>) {
    (Exchange<kMedian25.step[I].lo, kMedian25.step[I].hi, kMedian25.step[I].kind>(v), ...);
}

template <class T>
T Median25Of(T* v) {
    RunNetwork(v, std::make_index_sequence<kMedian25.count>());
    return v[12];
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
                       int32_t width, int32_t height) {
    if (source == nullptr || destination == nullptr || source == destination || width < 1 ||
        height < 1) {
        return OSP_ERR_INVALID_ARG;
    }
    const FixedMedianKernel kernel{rows, {source, sourcePitch, destination, destinationPitch, width, height}};
    return RunBands(engine, FixedBands(std::clamp(bandCount, 1, kFixedMaxBands), height), height, kernel);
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

uint8_t Median25(uint8_t* values) { return Median25Of(values); }
