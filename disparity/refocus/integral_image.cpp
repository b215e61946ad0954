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

// One padded weighted source row at a time; K channels, weight alone when
// the plane is null.
template <int32_t K>
struct PaddedRows {
    const cv::Mat* plane;
    const cv::Mat* weight;
    const int32_t* columns;  // reflected source column of every padded column
    int32_t pad;
    int32_t width;  // padded columns

    // Adds padded row y to the K-channel sums.
    void Accumulate(int32_t y, uint32_t* sums) const {
        const int32_t ry = cv::borderInterpolate(y - pad, weight->rows, cv::BORDER_REFLECT_101);
        const int16_t* wt = weight->ptr<int16_t>(ry);
        if (plane == nullptr) {
            for (int32_t x = 0; x < width; ++x) sums[x] += static_cast<uint32_t>(static_cast<int32_t>(wt[columns[x]]));
            return;
        }
        const uint8_t* in = plane->ptr<uint8_t>(ry);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t rx = columns[x];
            const int32_t w = wt[rx];
            for (int32_t c = 0; c < K; ++c) sums[x * K + c] += static_cast<uint32_t>(in[rx * K + c] * w);
        }
    }
};

template <int32_t K>
int32_t RunPaddedIntegral(BandEngines engine, const PaddedRows<K>& rows, int32_t height, cv::Mat& integral,
                          uint32_t* totals) {
    const int32_t span = rows.width * K;
    const BandPlan plan = FixedBands(kIntegralBands, height);
    // The column sums of every band.
    int32_t rc = RunBands(engine, plan, height, [&](const BandRows& band) {
        uint32_t* sums = totals + static_cast<ptrdiff_t>(band.index) * span;
        std::fill(sums, sums + span, 0u);
        for (int32_t y = band.first; y < band.end; ++y) rows.Accumulate(y, sums);
    });
    if (rc != OSP_OK) return rc;
    // Each band starts from the sums of the bands above it.
    rc = RunBands(
        engine, plan, height,
        [&](const BandRows& band) {
            uint32_t* sums = reinterpret_cast<uint32_t*>(band.scratch);
            std::fill(sums, sums + span, 0u);
            for (int32_t b = 0; b < band.index; ++b) {
                const uint32_t* above = totals + static_cast<ptrdiff_t>(b) * span;
                for (int32_t i = 0; i < span; ++i) sums[i] += above[i];
            }
            if (band.index == 0) std::memset(integral.ptr<int32_t>(0), 0, sizeof(int32_t) * (span + K));
            for (int32_t y = band.first; y < band.end; ++y) {
                rows.Accumulate(y, sums);
                uint32_t* out = reinterpret_cast<uint32_t*>(integral.ptr<int32_t>(y + 1));
                for (int32_t c = 0; c < K; ++c) out[c] = 0;
                for (int32_t i = 0; i < span; ++i) out[i + K] = out[i] + sums[i];
            }
        },
        sizeof(uint32_t) * static_cast<size_t>(span));
    return rc;
}

}  // namespace

int32_t PaddedWeightedIntegral(BandEngines engine, const cv::Mat* plane, const cv::Mat& weight, int32_t pad,
                               cv::Mat& integral) {
    const int32_t k = plane == nullptr ? 1 : plane->channels();
    if (weight.type() != CV_16SC1 || weight.empty() || pad < 0 || k > 2 ||
        (plane != nullptr && (plane->depth() != CV_8U || plane->size() != weight.size()))) {
        return OSP_ERR_INVALID_ARG;
    }
    const int32_t height = weight.rows + 2 * pad, width = weight.cols + 2 * pad;
    if (integral.type() != CV_MAKETYPE(CV_32S, k) || integral.rows != height + 1 || integral.cols != width + 1) {
        return OSP_ERR_INVALID_ARG;
    }
    // The reflected columns, then every band's column sums.
    const size_t bytes = sizeof(int32_t) * (static_cast<size_t>(width) +
                                            static_cast<size_t>(kIntegralBands) * static_cast<size_t>(width) * k);
    auto* block = static_cast<int32_t*>(MMemAlloc(nullptr, bytes));
    if (block == nullptr) return OSP_ERR_NO_MEMORY;
    for (int32_t x = 0; x < width; ++x) block[x] = cv::borderInterpolate(x - pad, weight.cols, cv::BORDER_REFLECT_101);
    uint32_t* totals = reinterpret_cast<uint32_t*>(block + width);
    int32_t rc = OSP_OK;
    if (k == 1) {
        rc = RunPaddedIntegral<1>(engine, PaddedRows<1>{plane, &weight, block, pad, width}, height, integral, totals);
    } else {
        rc = RunPaddedIntegral<2>(engine, PaddedRows<2>{plane, &weight, block, pad, width}, height, integral, totals);
    }
    MMemFree(nullptr, block);
    return rc;
}
