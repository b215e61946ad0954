#include "domain_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "band_dispatch.h"
#include "filter_support.h"
#include "kitbase.h"
#include "osim_types.h"
#include "saturate_int.h"

namespace {

constexpr int32_t kDerivativeBands = 16;
constexpr int32_t kPrefixBands = 16;
constexpr int32_t kBoxBands = 16;
constexpr int32_t kTableSamples = 100;  // window sizes with a table reciprocal
constexpr float kSqrt3 = 1.7320508f;    // box radius = sqrt(3) x standard deviation
// Rows whose vertical derivatives are written together, so that each write
// fills consecutive elements of a row of the transposed plane.
constexpr int32_t kRowGroup = 8;
constexpr int32_t kTabledSteps = 256;  // the steps of 8-bit images come from a table

// Entry n = floor(32768 / n) for n = 2..100; entries 0 and 1 = 32768.
constexpr std::array<uint32_t, kTableSamples + 1> MakeReciprocals() {
    std::array<uint32_t, kTableSamples + 1> t{};
    t[0] = 32768;
    t[1] = 32768;
    for (uint32_t n = 2; n <= kTableSamples; ++n) t[n] = 32768 / n;
    return t;
}
constexpr std::array<uint32_t, kTableSamples + 1> kReciprocal = MakeReciprocals();

std::array<float, kTableSamples + 1> MakeFloatReciprocals() {
    std::array<float, kTableSamples + 1> t{};
    t[0] = 1.0f;
    t[1] = 1.0f;
    for (int32_t n = 2; n <= kTableSamples; ++n) t[n] = 1.0f / static_cast<float>(n);
    return t;
}
const std::array<float, kTableSamples + 1> kFloatReciprocal = MakeFloatReciprocals();

// Transformed-coordinate step for a sample difference of d.
inline int32_t Step(float ratio, int32_t d) { return SaturateToInt32(1.0f + ratio * static_cast<float>(d)); }

struct StepTable {
    float ratio;
    int32_t steps[kTabledSteps];

    explicit StepTable(float r) : ratio(r) {
        for (int32_t d = 0; d < kTabledSteps; ++d) steps[d] = Step(r, d);
    }
    int32_t operator()(int32_t a, int32_t b) const {
        const int32_t d = a > b ? a - b : b - a;
        return d < kTabledSteps ? steps[d] : Step(ratio, d);
    }
};

// Running sums of one row in place, of steps that cannot pass INT32_MAX.
void PrefixBoundedRow(int32_t* row, int32_t w) {
    for (int32_t x = 1; x < w; ++x) row[x] += row[x - 1];
}

// Running sums of one row in place.
void PrefixRow(int32_t* row, int32_t w) {
    // Rows whose sums cannot reach the 32-bit range need no saturation.
    uint32_t largest = 0;
    for (int32_t x = 0; x < w; ++x) {
        largest = std::max(largest, row[x] < 0 ? 0u - static_cast<uint32_t>(row[x]) : static_cast<uint32_t>(row[x]));
    }
    if (static_cast<uint64_t>(largest) * static_cast<uint64_t>(w) <= INT32_MAX) {
        PrefixBoundedRow(row, w);
        return;
    }
    int64_t sum = 0;
    for (int32_t x = 0; x < w; ++x) {
        sum = std::min<int64_t>(sum + row[x], INT32_MAX);
        row[x] = static_cast<int32_t>(sum);
    }
}

// Derivatives of rows [first, end) (each below rows - 1): the horizontal ones
// of row y into h, summed along the row there and then, the vertical ones
// between rows y and y + 1 into column y + 1 of the transposed plane t.
// `bounded`: every step comes from the table and no row's sum can pass
// INT32_MAX, so that a row's steps are summed as they are found.
struct DerivativeKernel {
    const cv::Mat* j;
    cv::Mat* h;
    cv::Mat* t;
    const StepTable* step;
    bool bounded;

    void HorizontalRow(int32_t y) const {
        const int16_t* a = j->ptr<int16_t>(y);
        int32_t* d = h->ptr<int32_t>(y);
        const int32_t w = j->cols;
        d[0] = 1;
        if (bounded) {
            for (int32_t x = 1; x < w; ++x) d[x] = d[x - 1] + step->steps[std::abs(a[x] - a[x - 1])];
            return;
        }
        for (int32_t x = 1; x < w; ++x) d[x] = (*step)(a[x], a[x - 1]);
        PrefixRow(d, w);
    }

    void operator()(const BandRows& band) const {
        const size_t tStep = t->step1();
        for (int32_t y = band.first; y < band.end; ++y) HorizontalRow(y);
        for (int32_t y0 = band.first; y0 < band.end; y0 += kRowGroup) {
            const int32_t g = std::min(kRowGroup, band.end - y0);
            const int16_t* rows[kRowGroup + 1];
            for (int32_t k = 0; k <= g; ++k) rows[k] = j->ptr<int16_t>(y0 + k);
            int32_t* v = t->ptr<int32_t>(0) + y0 + 1;
            for (int32_t x = 0; x < j->cols; ++x, v += tStep) {
                for (int32_t k = 0; k < g; ++k) v[k] = (*step)(rows[k + 1][x], rows[k][x]);
            }
        }
    }
};

struct PrefixKernel {
    cv::Mat* m;
    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) PrefixRow(m->ptr<int32_t>(y), m->cols);
    }
};

// Window of one row: [lo, hi) holds the samples whose coordinate lies in
// [c[x] - r, c[x] + r); both ends only move forward, so a row costs linear
// time. The bounds are formed in `Wide` so that c +- r cannot overflow.
template <class Sample, class Coord, class Wide, class Sum, class Mean>
void BoxFilterRow(const Sample* s, const Coord* c, int32_t w, Wide r, Sample* out, size_t outStep,
                  const Mean& mean) {
    int32_t lo = 0;
    int32_t hi = 0;
    Sum sum = 0;
    for (int32_t x = 0; x < w; ++x) {
        const Wide low = static_cast<Wide>(c[x]) - r;
        const Wide high = static_cast<Wide>(c[x]) + r;
        while (lo < w - 1 && c[lo] < low) sum -= s[lo++];
        while (hi < w && c[hi] < high) sum += s[hi++];
        out[x * outStep] = mean(sum, hi - lo);
    }
}

inline int16_t TableMean(int64_t sum, int32_t n) {
    if (n > kTableSamples) return static_cast<int16_t>((sum + n / 2) / n);
    // The product as unsigned 32 bits, bits 15 to 30 kept.
    const uint32_t product = static_cast<uint32_t>(sum) * kReciprocal[n];
    return static_cast<int16_t>(static_cast<uint16_t>(product >> 15));
}

// The same windows found by counting instead of walking: with cnt[t] the
// number of samples whose coordinate is below t, the window of x is
// [min(cnt[c[x] - r], w - 1), cnt[c[x] + r]), and its sum a difference of
// running sums. The walking loops above move each end by none to a few
// samples per output in a pattern no branch predictor follows; here every
// output costs the same few loads. `counts` holds `span` entries, which must
// cover c[w - 1] - c[0] + 2r + 1; `sums` holds w + 1. w at most 65535, r >= 0.
void CountedBoxRow(const int16_t* s, const int32_t* c, int32_t w, int64_t r, int16_t* out, size_t outStep,
                   uint16_t* counts, int32_t* sums) {
    const int64_t origin = static_cast<int64_t>(c[0]) - r;
    const size_t span = static_cast<size_t>(static_cast<int64_t>(c[w - 1]) + r - origin + 1);
    std::fill(counts, counts + span, uint16_t{0});
    sums[0] = 0;
    for (int32_t k = 0; k < w; ++k) {
        ++counts[c[k] - origin];
        // Below 2^31 in size for w <= 65535.
        sums[k + 1] = sums[k] + s[k];
    }
    // counts[t] becomes the number of samples below origin + t.
    uint32_t below = 0;
    for (size_t t = 0; t < span; ++t) {
        const uint32_t here = counts[t];
        counts[t] = static_cast<uint16_t>(below);
        below += here;
    }
    for (int32_t x = 0; x < w; ++x) {
        const int64_t at = static_cast<int64_t>(c[x]) - origin;
        const int32_t lo = std::min<int32_t>(counts[at - r], w - 1);
        const int32_t hi = counts[at + r];
        out[x * outStep] = TableMean(static_cast<int64_t>(sums[hi]) - sums[lo], hi - lo);
    }
}

// Entries of the counting table per band, and whether a row fits it.
size_t CountSpan(int32_t w) { return 8 * static_cast<size_t>(w) + 1024; }
bool RowFitsCounts(const int32_t* c, int32_t w, int64_t r, size_t span) {
    return w <= 65535 && r >= 0 && r <= 65535 &&
           static_cast<uint64_t>(static_cast<int64_t>(c[w - 1]) - c[0]) + 2 * static_cast<uint64_t>(r) + 1 <= span;
}

// Each band filters its rows into a transposed tile of its own, then copies
// the tile's rows into its columns of the destination: written in place, the
// bands' narrow column strips would share the destination's cache lines
// with their neighbours' for the whole pass.
//
// `prefixAlso`, when not null, is a coordinate matrix whose running sums the
// bands form beside their filtering, each its share of its rows: the next
// pass's coordinates, without a dispatch of their own.
struct BoxKernel {
    const cv::Mat* source;
    cv::Mat* destination;
    const cv::Mat* coordinates;
    int64_t radius;
    size_t tileBytes;
    cv::Mat* prefixAlso;
    bool prefixBounded;  // its sums cannot pass INT32_MAX

    void operator()(const BandRows& band) const {
        const int32_t n = band.end - band.first;
        if (n <= 0) return;
        const int32_t w = source->cols;
        auto* tile = reinterpret_cast<int16_t*>(band.scratch);
        auto* sums = reinterpret_cast<int32_t*>(band.scratch + tileBytes);
        auto* counts = reinterpret_cast<uint16_t*>(sums + w + 1);
        const size_t span = CountSpan(w);
        for (int32_t y = band.first; y < band.end; ++y) {
            const int16_t* s = source->ptr<int16_t>(y);
            const int32_t* c = coordinates->ptr<int32_t>(y);
            int16_t* out = tile + (y - band.first);
            if (RowFitsCounts(c, w, radius, span)) {
                CountedBoxRow(s, c, w, radius, out, static_cast<size_t>(n), counts, sums);
            } else {
                BoxFilterRow<int16_t, int32_t, int64_t, int64_t>(s, c, w, radius, out, static_cast<size_t>(n),
                                                                 TableMean);
            }
        }
        for (int32_t x = 0; x < w; ++x) {
            MMemCpy(destination->ptr<int16_t>(x) + band.first, tile + static_cast<ptrdiff_t>(x) * n,
                    static_cast<size_t>(n) * sizeof(int16_t));
        }
        if (prefixAlso != nullptr) {
            const int64_t rows = source->rows, other = prefixAlso->rows;
            const int32_t first = static_cast<int32_t>(band.first * other / rows);
            const int32_t end = static_cast<int32_t>(band.end * other / rows);
            for (int32_t y = first; y < end; ++y) {
                int32_t* row = prefixAlso->ptr<int32_t>(y);
                if (prefixBounded) {
                    PrefixBoundedRow(row, prefixAlso->cols);
                } else {
                    PrefixRow(row, prefixAlso->cols);
                }
            }
        }
    }
};

bool TransposedPair(const cv::Mat& source, const cv::Mat& destination, const cv::Mat& coordinates) {
    return source.dims == 2 && coordinates.size() == source.size() && destination.rows == source.cols &&
           destination.cols == source.rows;
}

float Radius(float sigmaS, uint32_t i, uint32_t n) {
    return ((sigmaS * kSqrt3) * std::pow(2.0f, static_cast<float>(i))) /
               std::sqrt(std::pow(4.0f, static_cast<float>(n)) - 1.0f) * kSqrt3 +
           0.5f;
}

// sigma_s / sigma_r when both are positive and the ratio is a whole number.
bool WholeRatio(float sigmaS, float sigmaR, float* ratio) {
    if (!(sigmaS > 0.0f) || !(sigmaR > 0.0f)) return false;
    const float r = sigmaS / sigmaR;
    if (!(r < 2147483648.0f)) return false;
    *ratio = r;
    return static_cast<float>(static_cast<int32_t>(r)) == r;
}

}  // namespace

int32_t RowPrefixSums(cv::Mat& m, BandEngines engines) {
    if (m.type() != CV_32SC1 || m.dims != 2) return OSP_ERR_INVALID_ARG;
    const PrefixKernel kernel{&m};
    return RunBands(engines, FixedBands(kPrefixBands, m.rows), m.rows, kernel);
}

namespace {

int32_t BoxPass(const cv::Mat& source, cv::Mat& destination, const cv::Mat& coordinates, int32_t radius,
                BandEngines engines, cv::Mat* prefixAlso, bool prefixBounded) {
    if (source.type() != CV_16SC1 || destination.type() != CV_16SC1 || coordinates.type() != CV_32SC1 ||
        !TransposedPair(source, destination, coordinates)) {
        return OSP_ERR_INVALID_ARG;
    }
    const BandPlan plan = FixedBands(kBoxBands, source.rows);
    // A band's tile, rounded to whole 16-byte units, then its running sums and counting table.
    const size_t w = static_cast<size_t>(source.cols);
    const size_t tileBytes = (static_cast<size_t>(LargestBand(engines, plan, source.rows)) * w * sizeof(int16_t) + 15) &
                             ~static_cast<size_t>(15);
    const BoxKernel kernel{&source, &destination, &coordinates, radius, tileBytes, prefixAlso, prefixBounded};
    return RunBands(engines, plan, source.rows, kernel,
                    tileBytes + (w + 1) * sizeof(int32_t) + CountSpan(source.cols) * sizeof(uint16_t));
}

}  // namespace

int32_t TransformedDomainBoxFilter(const cv::Mat& source, cv::Mat& destination, const cv::Mat& coordinates,
                                   int32_t radius, BandEngines engines) {
    return BoxPass(source, destination, coordinates, radius, engines, nullptr, false);
}

int32_t TransformedDomainBoxFilterFloat(const cv::Mat& source, cv::Mat& destination,
                                        const cv::Mat& coordinates, float radius) {
    if (source.type() != CV_32FC1 || destination.type() != CV_32FC1 || coordinates.type() != CV_32FC1 ||
        !TransposedPair(source, destination, coordinates)) {
        return OSP_ERR_INVALID_ARG;
    }
    const auto mean = [](float sum, int32_t n) {
        return sum * (n <= kTableSamples ? kFloatReciprocal[n] : 1.0f / static_cast<float>(n));
    };
    for (int32_t y = 0; y < source.rows; ++y) {
        BoxFilterRow<float, float, float, float>(source.ptr<float>(y), coordinates.ptr<float>(y), source.cols, radius,
                                          destination.ptr<float>(0) + y, destination.step1(), mean);
    }
    return OSP_OK;
}

int32_t DomainTransformFilter(BandEngines engines, cv::Mat& image, float sigmaS, float sigmaR,
                              uint32_t iterations) {
    float ratio = 0.0f;
    if (image.empty() || image.dims != 2 || image.channels() != 1 || !WholeRatio(sigmaS, sigmaR, &ratio)) {
        return OSP_ERR_INVALID_ARG;
    }
    const int32_t rows = image.rows;
    const int32_t cols = image.cols;
    const size_t pixels = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    // J and T2 of 16-bit samples, H and T1 of 32-bit coordinates.
    constexpr size_t kBytesPerPixel = 2 * sizeof(int16_t) + 2 * sizeof(int32_t);
    if (pixels > SIZE_MAX / kBytesPerPixel) return OSP_ERR_NO_MEMORY;
    uint8_t* block = static_cast<uint8_t*>(MMemAlloc(nullptr, pixels * kBytesPerPixel));
    if (block == nullptr) return OSP_ERR_NO_MEMORY;

    int32_t result = OSP_OK;
    try {
        cv::Mat h(rows, cols, CV_32SC1, block);
        cv::Mat t1(cols, rows, CV_32SC1, block + pixels * sizeof(int32_t));
        cv::Mat j(rows, cols, CV_16SC1, block + 2 * pixels * sizeof(int32_t));
        cv::Mat t2(cols, rows, CV_16SC1, block + 2 * pixels * sizeof(int32_t) + pixels * sizeof(int16_t));
        image.convertTo(j, CV_16S);

        // Coordinates, once from the input: the first vertical step of every
        // column is 1, the last row's horizontal steps follow the bands.
        t1.col(0).setTo(1);
        const StepTable steps(ratio);
        // An 8-bit image's differences all have a tabled step, the largest
        // the last; then a row of either direction sums at most that many.
        const bool bounded = image.depth() == CV_8U && static_cast<uint64_t>(steps.steps[kTabledSteps - 1]) *
                                                               static_cast<uint64_t>(std::max(rows, cols)) <=
                                                           INT32_MAX;
        const DerivativeKernel derivatives{&j, &h, &t1, &steps, bounded};
        RunBands(engines, FixedBands(kDerivativeBands, rows), rows - 1, derivatives);
        derivatives.HorizontalRow(rows - 1);
        // The vertical coordinates are summed along their rows by the first
        // horizontal pass, before any vertical pass needs them.

        for (uint32_t i = iterations; i-- > 0;) {
            const int32_t radius = SaturateToInt32(Radius(sigmaS, i, iterations));
            result = BoxPass(j, t2, h, radius, engines, i + 1 == iterations ? &t1 : nullptr, bounded);
            if (result == OSP_OK) result = TransformedDomainBoxFilter(t2, j, t1, radius, engines);
            if (result != OSP_OK) break;
        }
        if (result == OSP_OK) j.convertTo(image, image.type());
    } catch (...) {
        result = OSP_ERR_NO_MEMORY;
    }
    MMemFree(nullptr, block);
    return result;
}
