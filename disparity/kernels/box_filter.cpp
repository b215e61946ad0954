#include "box_filter.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "band_dispatch.h"
#include "osim_types.h"
#include "plane_view.h"
#include "u32_vector.h"
#include "u8_vector.h"

namespace {

constexpr int32_t kBoxBands = 16;
constexpr uint32_t kWeightOne = 1u << 22;  // k for a window of one pixel
constexpr uint32_t kHalf = 1u << 21;       // rounds the 22-bit product half up

// Each band keeps the column sums V of its current window (2r + 1 rows, rows
// outside the plane replaced by the edge row) and slides them down one row
// per output row. For a row, P holds the prefix sums of V extended by r copies
// of its first and last column (P[0] = 0), and the window sum of column x is
// S = P[x + 2r + 1] - P[x]. P is kept in wrapping unsigned arithmetic, whose
// differences stay exact, so the order of summation does not change a result.
//
// Windows up to 15 x 15 keep their sums in 16 bits (255 * 15^2 < 2^16), twice
// as many lanes per vector. Their rounding is taken in two steps that give the
// same byte: with T = (S * k) >> 16, (S * k + 2^21) >> 22 == (T + 32) >> 6, and
// T = S * kh + ((S * kl) >> 16) for k = kh * 2^16 + kl, where every term stays
// below 2^16 because T <= 255 * 64.
constexpr int32_t kNarrowMaxRadius = 7;

struct BoxKernel {
    BoxRowSource source;
    uint8_t* dst;
    int32_t dstPitch;
    int32_t width;
    int32_t height;
    int32_t radius;
    uint32_t weight;

    static size_t Scratch(int32_t width, int32_t radius) {
        return sizeof(uint32_t) * (2 * static_cast<size_t>(width) + 4 * static_cast<size_t>(radius) + 1);
    }

    // Source row y, clamped to the plane, within the rows given.
    const uint8_t* SourceRow(int32_t y) const {
        return PlaneRow(source.rows, std::clamp(y, 0, height - 1) - source.top, source.pitch);
    }

    // Output of a row from its window sums S = sumAt(x).
    template <class SumAt>
    static void Output(const SumAt& sumAt, uint32_t weight, uint8_t* out, int32_t w, uint32_t*) {
        for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((sumAt(x) * weight + kHalf) >> 22);
    }

    // The sums go to `sums` (w entries) first, then to bytes sixteen lanes at a time.
    template <class SumAt>
    static void Output(const SumAt& sumAt, uint32_t weight, uint8_t* out, int32_t w, uint16_t* sums) {
        const uint16_t high = static_cast<uint16_t>(weight >> 16);
        const uint16_t low = static_cast<uint16_t>(weight);
        for (int32_t x = 0; x < w; ++x) sums[x] = sumAt(x);
        int32_t x = 0;
        for (; x + u8vec::kLanes <= w; x += u8vec::kLanes) u8vec::Store(out + x, u8vec::ScaledMeans(sums + x, high, low));
        for (; x < w; ++x) out[x] = u8vec::ScaledMean(sums[x], high, low);
    }

    // Output rows [first, end) to dst (row first at dst). R > 0: the radius,
    // known when compiled, and the window sums taken directly (a few adds a
    // pixel, in vector lanes); R = 0: any radius, through prefix sums.
    template <class Sum, int32_t R>
    void Rows(int32_t first, int32_t end, uint8_t* scratch) const {
        const int32_t w = width;
        const int32_t r = radius;
        const int32_t n = w + 2 * r;
        Sum* padded = reinterpret_cast<Sum*>(scratch);  // n entries
        Sum* columns = padded + r;                       // the w real columns
        Sum* prefix = padded + n;                        // n + 1 entries
        Sum* sums = prefix + n + 1;                      // w entries, for 16-bit sums
        const int32_t span = 2 * r + 1;
        const auto prefixSum = [&](int32_t x) { return static_cast<Sum>(prefix[x + span] - prefix[x]); };
        const auto directSum = [&](int32_t x) {
            Sum sum = padded[x];
            for (int32_t k = 1; k <= 2 * R; ++k) sum = static_cast<Sum>(sum + padded[x + k]);
            return sum;
        };

        std::fill(columns, columns + w, Sum{0});
        for (int32_t t = first - r; t <= first + r; ++t) {
            const uint8_t* row = SourceRow(t);
            for (int32_t x = 0; x < w; ++x) columns[x] = static_cast<Sum>(columns[x] + row[x]);
        }
        for (int32_t y = first;; ++y) {
            std::fill(padded, columns, columns[0]);
            std::fill(columns + w, padded + n, columns[w - 1]);
            uint8_t* out = PlaneRow(dst, y - first, dstPitch);
            if (R > 0) {
                Output(directSum, weight, out, w, sums);
            } else {
                prefix[0] = 0;
                if constexpr (std::is_same<Sum, uint32_t>::value) {
                    u32vec::RunningSums<1>(padded, n, prefix + 1);
                } else {
                    Sum p = 0;
                    for (int32_t i = 0; i < n; ++i) prefix[i + 1] = p = static_cast<Sum>(p + padded[i]);
                }
                Output(prefixSum, weight, out, w, sums);
            }
            if (y + 1 >= end) break;
            const uint8_t* add = SourceRow(y + r + 1);
            const uint8_t* remove = SourceRow(y - r);
            for (int32_t x = 0; x < w; ++x) columns[x] = static_cast<Sum>(columns[x] + add[x] - remove[x]);
        }
    }

    void Run(int32_t first, int32_t end, uint8_t* scratch) const {
        if (first >= end) return;
        switch (radius) {
            case 1: Rows<uint16_t, 1>(first, end, scratch); return;
            case 2: Rows<uint16_t, 2>(first, end, scratch); return;
            case 3: Rows<uint16_t, 3>(first, end, scratch); return;
            default:
                if (radius <= kNarrowMaxRadius) {
                    Rows<uint16_t, 0>(first, end, scratch);
                } else {
                    Rows<uint32_t, 0>(first, end, scratch);
                }
        }
    }

    void operator()(const BandRows& band) const {
        BoxKernel rows = *this;
        rows.dst = PlaneRow(dst, band.first, dstPitch);
        rows.Run(band.first, band.end, band.scratch);
    }
};

uint32_t BoxWeight(int32_t radius) {
    const uint32_t side = 2u * static_cast<uint32_t>(radius) + 1u;
    return kWeightOne / (side * side);
}

}  // namespace

int32_t BoxMeanFilter(BandEngines engine, const uint8_t* source, int32_t sourcePitch,
                      uint8_t* destination, int32_t destinationPitch, int32_t width, int32_t height,
                      int32_t radius) {
    if (source == nullptr || destination == nullptr || source == destination || width < 1 ||
        height < 1 || radius < 0 || radius > kBoxMaxRadius) {
        return OSP_ERR_INVALID_ARG;
    }
    const BoxKernel kernel{{source, sourcePitch, 0}, destination, destinationPitch, width, height, radius,
                           BoxWeight(radius)};
    return RunBands(engine, FixedBands(kBoxBands, height), height, kernel, BoxKernel::Scratch(width, radius));
}

size_t BoxMeanRowsScratch(int32_t width, int32_t radius) { return BoxKernel::Scratch(width, radius); }

void BoxMeanRows(const BoxRowSource& source, uint8_t* destination, int32_t destinationPitch, int32_t width,
                 int32_t height, int32_t first, int32_t end, int32_t radius, void* scratch) {
    const BoxKernel kernel{source, destination, destinationPitch, width, height, radius, BoxWeight(radius)};
    kernel.Run(first, end, static_cast<uint8_t*>(scratch));
}
