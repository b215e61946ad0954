#include "integral_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "kitbase.h"
#include "osim_types.h"

namespace {

constexpr int32_t kIntegralBands = 16;

// The padded source rows of both integrals at once: K channels of plane x
// weight (none for K = 0), then the weight itself when Weights is set.
template <int32_t K, bool Weights>
struct PaddedRows {
    static constexpr int32_t kLanes = K + (Weights ? 1 : 0);

    const cv::Mat* plane;
    const cv::Mat* weight;
    const int32_t* columns;  // reflected source column of every padded column
    int32_t pad;
    int32_t width;  // padded columns

    // Adds padded row y to the sums: width * K products, then width weights.
    // Columns [pad, pad + weight columns) read the source directly; only the
    // reflected borders go through the column table.
    void Accumulate(int32_t y, uint32_t* sums) const {
        const int32_t ry = cv::borderInterpolate(y - pad, weight->rows, cv::BORDER_REFLECT_101);
        const int16_t* w16 = weight->ptr<int16_t>(ry);
        const uint8_t* in = K != 0 ? plane->ptr<uint8_t>(ry) : nullptr;
        uint32_t* weights = sums + static_cast<ptrdiff_t>(width) * K;
        const auto at = [&](int32_t x, int32_t rx) {
            const int32_t w = w16[rx];
            for (int32_t c = 0; c < K; ++c) sums[x * K + c] += static_cast<uint32_t>(in[rx * K + c] * w);
            if (Weights) weights[x] += static_cast<uint32_t>(w);
        };
        const int32_t inner = weight->cols;
        for (int32_t x = 0; x < pad; ++x) at(x, columns[x]);
        uint32_t* s = sums + static_cast<ptrdiff_t>(pad) * K;
        uint32_t* ws = weights + pad;
        for (int32_t x = 0; x < inner; ++x) {
            const int32_t w = w16[x];
            for (int32_t c = 0; c < K; ++c) s[x * K + c] += static_cast<uint32_t>(in[x * K + c] * w);
            if (Weights) ws[x] += static_cast<uint32_t>(w);
        }
        for (int32_t x = pad + inner; x < width; ++x) at(x, columns[x]);
    }
};

// One integral row from the column sums of its channels.
void IntegralRow(const uint32_t* sums, int32_t span, int32_t channels, uint32_t* out) {
    for (int32_t c = 0; c < channels; ++c) out[c] = 0;
    for (int32_t i = 0; i < span; ++i) out[i + channels] = out[i] + sums[i];
}

// Two passes in row bands. The first makes each band's rows as if the plane
// began at the band (its own column sums), keeping the band's totals; the
// second adds to every row of a band the integral row of the totals of the
// bands above it. Integral rows are linear in the column sums, and all of it
// wraps modulo 2^32, so the sum is the integral row itself.
template <int32_t K, bool Weights>
int32_t RunPaddedIntegral(BandEngines engine, const PaddedRows<K, Weights>& rows, int32_t height, cv::Mat* weighted,
                          cv::Mat* weights, uint32_t* totals) {
    const int32_t width = rows.width;
    const int32_t span = width * PaddedRows<K, Weights>::kLanes;
    const BandPlan plan = FixedBands(kIntegralBands, height);
    const auto row = [](cv::Mat* integral, int32_t y) { return reinterpret_cast<uint32_t*>(integral->ptr<int32_t>(y)); };
    int32_t rc = RunBands(engine, plan, height, [&](const BandRows& band) {
        uint32_t* sums = totals + static_cast<ptrdiff_t>(band.index) * span;
        std::fill(sums, sums + span, 0u);
        if (band.index == 0) {
            if (K != 0) std::memset(row(weighted, 0), 0, sizeof(uint32_t) * (width + 1) * K);
            if (Weights) std::memset(row(weights, 0), 0, sizeof(uint32_t) * (width + 1));
        }
        for (int32_t y = band.first; y < band.end; ++y) {
            rows.Accumulate(y, sums);
            if (K != 0) IntegralRow(sums, width * K, K, row(weighted, y + 1));
            if (Weights) IntegralRow(sums + static_cast<ptrdiff_t>(width) * K, width, 1, row(weights, y + 1));
        }
    });
    if (rc != OSP_OK) return rc;
    const size_t offsetElements = static_cast<size_t>(width + 1) * PaddedRows<K, Weights>::kLanes;
    rc = RunBands(
        engine, plan, height,
        [&](const BandRows& band) {
            if (band.index == 0 || band.first >= band.end) return;
            uint32_t* above = reinterpret_cast<uint32_t*>(band.scratch);
            uint32_t* offset = above + span;
            std::fill(above, above + span, 0u);
            for (int32_t b = 0; b < band.index; ++b) {
                const uint32_t* sums = totals + static_cast<ptrdiff_t>(b) * span;
                for (int32_t i = 0; i < span; ++i) above[i] += sums[i];
            }
            const auto addTo = [&](cv::Mat* integral, const uint32_t* sums, int32_t elements, int32_t channels) {
                IntegralRow(sums, elements, channels, offset);
                for (int32_t y = band.first; y < band.end; ++y) {
                    uint32_t* out = row(integral, y + 1);
                    for (int32_t i = 0; i < elements + channels; ++i) out[i] += offset[i];
                }
            };
            if (K != 0) addTo(weighted, above, width * K, K);
            if (Weights) addTo(weights, above + static_cast<ptrdiff_t>(width) * K, width, 1);
        },
        sizeof(uint32_t) * (static_cast<size_t>(span) + offsetElements));
    return rc;
}

template <int32_t K, bool Weights>
int32_t PaddedIntegrals(BandEngines engine, const cv::Mat* plane, const cv::Mat& weight, int32_t pad,
                        cv::Mat* weighted, cv::Mat* weights) {
    const int32_t height = weight.rows + 2 * pad, width = weight.cols + 2 * pad;
    // The reflected columns, then every band's column sums.
    constexpr int32_t kLanes = PaddedRows<K, Weights>::kLanes;
    const size_t bytes = sizeof(int32_t) * (static_cast<size_t>(width) +
                                            static_cast<size_t>(kIntegralBands) * static_cast<size_t>(width) * kLanes);
    auto* block = static_cast<int32_t*>(MMemAlloc(nullptr, bytes));
    if (block == nullptr) return OSP_ERR_NO_MEMORY;
    for (int32_t x = 0; x < width; ++x) block[x] = cv::borderInterpolate(x - pad, weight.cols, cv::BORDER_REFLECT_101);
    const PaddedRows<K, Weights> rows{plane, &weight, block, pad, width};
    const int32_t rc =
        RunPaddedIntegral<K, Weights>(engine, rows, height, weighted, weights, reinterpret_cast<uint32_t*>(block + width));
    MMemFree(nullptr, block);
    return rc;
}

}  // namespace

int32_t PaddedWeightedIntegrals(BandEngines engine, const cv::Mat* plane, const cv::Mat& weight, int32_t pad,
                                cv::Mat* weighted, cv::Mat* weights) {
    if (weight.type() != CV_16SC1 || weight.empty() || pad < 0 || (weighted == nullptr && weights == nullptr) ||
        (weighted != nullptr && (plane == nullptr || plane->depth() != CV_8U || plane->channels() > 2 ||
                                 plane->size() != weight.size()))) {
        return OSP_ERR_INVALID_ARG;
    }
    const int32_t rows = weight.rows + 2 * pad + 1, cols = weight.cols + 2 * pad + 1;
    const int32_t k = weighted != nullptr ? plane->channels() : 0;
    const auto fits = [&](const cv::Mat* m, int32_t channels) {
        return m == nullptr || (m->type() == CV_MAKETYPE(CV_32S, channels) && m->rows == rows && m->cols == cols);
    };
    if (!fits(weighted, k) || !fits(weights, 1) || weighted == weights) return OSP_ERR_INVALID_ARG;
    const bool both = weights != nullptr;
    if (k == 0) return PaddedIntegrals<0, true>(engine, nullptr, weight, pad, nullptr, weights);
    if (k == 1) {
        return both ? PaddedIntegrals<1, true>(engine, plane, weight, pad, weighted, weights)
                    : PaddedIntegrals<1, false>(engine, plane, weight, pad, weighted, nullptr);
    }
    return both ? PaddedIntegrals<2, true>(engine, plane, weight, pad, weighted, weights)
                : PaddedIntegrals<2, false>(engine, plane, weight, pad, weighted, nullptr);
}
