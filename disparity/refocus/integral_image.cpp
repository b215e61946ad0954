/*
 * Builds the integral of a weight plane and of a plane multiplied by it, over a reflect-101
 * padding, without making the padded or multiplied copies. PaddedRows maps each padded row and
 * column back to the source and adds products and weights to running column sums. IntegralPasses
 * turns those sums into integral rows over fixed row bands. A first step works within each band; a
 * second adds the totals of the bands above. Prepare must check the planes, pick the pass
 * functions and allocate the column table and band totals before any pass, and every first pass
 * must end before any second pass.
 */
#include "integral_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "kitbase.h"
#include "osim_types.h"
#include "u32_vector.h"

namespace {

// The padded source rows of both integrals at once: K channels of plane x
// weight (none for K = 0), then the weight itself when Weights is set; or,
// Interleaved (K = 1 with Weights), the product and the weight side by side.
template <int32_t K, bool Weights, bool Interleaved = false>
struct PaddedRows {
    static_assert(!Interleaved || (K == 1 && Weights), "one channel and its weight interleave");
    // These are the column sums per padded column: 2 for the interleaved luma form, 3 for two
    // channels with weights.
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
        // A padded row maps back by reflect-101: with pad 2, rows 0 and 1 read source rows 2 and
        // 1.
        const int32_t ry = cv::borderInterpolate(y - pad, weight->rows, cv::BORDER_REFLECT_101);
        const int16_t* w16 = weight->ptr<int16_t>(ry);
        // With K 0 no product is formed, so the plane is never read.
        const uint8_t* in = K != 0 ? plane->ptr<uint8_t>(ry) : nullptr;
        if (Interleaved) {
            AccumulatePairs(w16, in, sums);
            return;
        }
        // The layout is width * K products, channel by channel within each column, followed by
        // width weight sums.
        uint32_t* weights = sums + static_cast<ptrdiff_t>(width) * K;
        const auto at = [&](int32_t x, int32_t rx) {
            const int32_t w = w16[rx];
            // uint8 times int16 fits an int. A negative weight wraps in uint32, and the sums
            // modulo 2^32 stay exact.
            for (int32_t c = 0; c < K; ++c) sums[x * K + c] += static_cast<uint32_t>(in[rx * K + c] * w);
            if (Weights) weights[x] += static_cast<uint32_t>(w);
        };
        const int32_t inner = weight->cols;
        for (int32_t x = 0; x < pad; ++x) at(x, columns[x]);
        // Padded column pad + x is source column x, so the middle part needs no table.
        uint32_t* s = sums + static_cast<ptrdiff_t>(pad) * K;
        uint32_t* ws = weights + pad;
        for (int32_t x = 0; x < inner; ++x) {
            const int32_t w = w16[x];
            for (int32_t c = 0; c < K; ++c) s[x * K + c] += static_cast<uint32_t>(in[x * K + c] * w);
            if (Weights) ws[x] += static_cast<uint32_t>(w);
        }
        for (int32_t x = pad + inner; x < width; ++x) at(x, columns[x]);
    }

    // This takes the same three column ranges as Accumulate, writing the product and the weight of
    // column x to elements 2x and 2x + 1.
    void AccumulatePairs(const int16_t* w16, const uint8_t* in, uint32_t* sums) const {
        const auto at = [&](int32_t x, int32_t rx) {
            const int32_t w = w16[rx];
            sums[2 * x] += static_cast<uint32_t>(in[rx] * w);
            sums[2 * x + 1] += static_cast<uint32_t>(w);
        };
        const int32_t inner = weight->cols;
        for (int32_t x = 0; x < pad; ++x) at(x, columns[x]);
        uint32_t* s = sums + static_cast<ptrdiff_t>(pad) * 2;
        for (int32_t x = 0; x < inner; ++x) {
            const int32_t w = w16[x];
            s[2 * x] += static_cast<uint32_t>(in[x] * w);
            s[2 * x + 1] += static_cast<uint32_t>(w);
        }
        for (int32_t x = pad + inner; x < width; ++x) at(x, columns[x]);
    }
};

// One integral row from the column sums of its C channels: a zero column,
// then each channel's running sums.
template <int32_t C>
void IntegralRowOf(const uint32_t* sums, int32_t span, uint32_t* out) {
    // Element 0 of each channel is the integral's zero column, so integral column x + 1 covers
    // padded columns 0..x.
    for (int32_t c = 0; c < C; ++c) out[c] = 0;
    u32vec::RunningSums<C>(sums, span, out + C);
}

void IntegralRow(const uint32_t* sums, int32_t span, int32_t channels, uint32_t* out) {
    if (channels == 2) {
        IntegralRowOf<2>(sums, span, out);
    } else {
        IntegralRowOf<1>(sums, span, out);
    }
}

// The CV_32S rows are read as uint32 so that sums wrap rather than overflow a signed value.
uint32_t* IntegralRowAt(cv::Mat* integral, int32_t y) { return reinterpret_cast<uint32_t*>(integral->ptr<int32_t>(y)); }

// Two passes in row bands. The first makes each band's rows as if the plane
// began at the band (its own column sums), keeping the band's totals; the
// second adds to every row of a band the integral row of the totals of the
// bands above it. Integral rows are linear in the column sums, and all of it
// wraps modulo 2^32, so the sum is the integral row itself.
template <int32_t K, bool Weights, bool Interleaved = false>
struct IntegralPasses {
    using Source = PaddedRows<K, Weights, Interleaved>;
    static constexpr int32_t kLanes = Source::kLanes;

    static Source Rows(const PaddedIntegral& job) {
        return {job.plane, job.weight, job.columns, job.pad, job.weight->cols + 2 * job.pad};
    }

    static void First(const PaddedIntegral& job, int32_t index) {
        const Source rows = Rows(job);
        const int32_t width = rows.width, span = width * kLanes;
        const BandRows band = job.Band(index);
        // Each band has its own totals slot, so bands can run First at the same time without
        // sharing sums.
        uint32_t* sums = job.totals + static_cast<ptrdiff_t>(index) * span;
        std::fill(sums, sums + span, 0u);
        // Band 0 also writes integral row 0, the zero row. Every other row y + 1 comes from padded
        // row y of the band that holds it.
        if (index == 0) {
            if (Interleaved) {
                std::memset(IntegralRowAt(job.weighted, 0), 0, sizeof(uint32_t) * (width + 1) * 2);
            } else {
                if (K != 0) std::memset(IntegralRowAt(job.weighted, 0), 0, sizeof(uint32_t) * (width + 1) * K);
                if (Weights) std::memset(IntegralRowAt(job.weights, 0), 0, sizeof(uint32_t) * (width + 1));
            }
        }
        // After row y the sums cover only rows first..y of this band. The integral rows written
        // here therefore lack everything above the band until Second adds it. When the loop ends,
        // sums holds the band's totals.
        for (int32_t y = band.first; y < band.end; ++y) {
            rows.Accumulate(y, sums);
            if (Interleaved) {
                IntegralRow(sums, width * 2, 2, IntegralRowAt(job.weighted, y + 1));
                continue;
            }
            if (K != 0) IntegralRow(sums, width * K, K, IntegralRowAt(job.weighted, y + 1));
            if (Weights) IntegralRow(sums + static_cast<ptrdiff_t>(width) * K, width, 1, IntegralRowAt(job.weights, y + 1));
        }
    }

    static size_t SecondScratch(const PaddedIntegral& job) {
        const int32_t width = job.weight->cols + 2 * job.pad;
        // This holds the summed totals above the band (width * kLanes) and one offset integral row
        // ((width + 1) per lane). The offset row is reused for each integral in turn.
        return sizeof(uint32_t) * (static_cast<size_t>(width) * kLanes + static_cast<size_t>(width + 1) * kLanes);
    }

    static void Second(const PaddedIntegral& job, int32_t index, uint8_t* scratch) {
        const int32_t width = job.weight->cols + 2 * job.pad, span = width * kLanes;
        const BandRows band = job.Band(index);
        // Band 0 has nothing above it, and an empty band has no rows to offset.
        if (index == 0 || band.first >= band.end) return;
        uint32_t* above = reinterpret_cast<uint32_t*>(scratch);
        uint32_t* offset = above + span;
        std::fill(above, above + span, 0u);
        // This reads the totals that every earlier band left in First, which is why all first
        // passes must be finished; band 3, for instance, adds the totals of bands 0, 1 and 2.
        for (int32_t b = 0; b < index; ++b) {
            const uint32_t* sums = job.totals + static_cast<ptrdiff_t>(b) * span;
            for (int32_t i = 0; i < span; ++i) above[i] += sums[i];
        }
        const auto addTo = [&](cv::Mat* integral, const uint32_t* sums, int32_t elements, int32_t channels) {
            // Integral rows are linear in the column sums, so adding the integral row of the sums
            // above turns each band-local row into the full one.
            IntegralRow(sums, elements, channels, offset);
            for (int32_t y = band.first; y < band.end; ++y) {
                uint32_t* out = IntegralRowAt(integral, y + 1);
                for (int32_t i = 0; i < elements + channels; ++i) out[i] += offset[i];
            }
        };
        if (Interleaved) {
            addTo(job.weighted, above, width * 2, 2);
            return;
        }
        if (K != 0) addTo(job.weighted, above, width * K, K);
        // The weight sums follow the width * K product sums in above, as they do in the totals.
        if (Weights) addTo(job.weights, above + static_cast<ptrdiff_t>(width) * K, width, 1);
    }
};

template <int32_t K, bool Weights, bool Interleaved = false>
void SetPasses(PaddedIntegral* job) {
    using Passes = IntegralPasses<K, Weights, Interleaved>;
    job->firstStep = Passes::First;
    job->secondStep = Passes::Second;
    // SecondScratch reads weight and pad, so Check must have stored them before this runs.
    job->secondScratch = Passes::SecondScratch(*job);
    job->lanes = Passes::kLanes;
}

}  // namespace

PaddedIntegral::~PaddedIntegral() { MMemFree(nullptr, block_); }

BandRows PaddedIntegral::Band(int32_t index) const {
    // Bands split the padded rows, not the source rows.
    const int32_t height = weight->rows + 2 * pad;
    const BandPlan plan = FixedBands(kBands, height);
    const int32_t top = std::min(index * plan.rowsPerBand, height);
    // The last band runs to the end and takes any remainder. If the plan gives 6 rows per band for
    // 100 padded rows, bands 0 to 14 take rows 0 to 90 and band 15 takes rows 90 to 100. Bands
    // that start past the last row come out empty.
    const int32_t end = index + 1 == kBands ? height : std::min((index + 1) * plan.rowsPerBand, height);
    return {index, top, end, nullptr};
}

int32_t PaddedIntegral::Prepare(const cv::Mat* source, const cv::Mat& weightPlane, int32_t border,
                                cv::Mat* weightedOut, cv::Mat* weightsOut) {
    // Without a weighted output or a source, k is 0 and only the weights integral is built.
    const int32_t k = weightedOut != nullptr && source != nullptr ? source->channels() : 0;
    const int32_t rc = Check(source, weightPlane, border, weightedOut, k, weightsOut);
    if (rc != OSP_OK) return rc;
    const bool both = weightsOut != nullptr;
    if (k == 0) {
        // This is reached only with a weights output, because Check refuses two null outputs.
        SetPasses<0, true>(this);
    } else if (k == 1) {
        both ? SetPasses<1, true>(this) : SetPasses<1, false>(this);
    } else {
        both ? SetPasses<2, true>(this) : SetPasses<2, false>(this);
    }
    // The table sizes depend on lanes, which SetPasses has just set.
    return TakeTables();
}

int32_t PaddedIntegral::PrepareInterleaved(const cv::Mat* source, const cv::Mat& weightPlane, int32_t border,
                                           cv::Mat* sums) {
    if (source == nullptr || source->channels() != 1 || sums == nullptr) return OSP_ERR_INVALID_ARG;
    // The interleaved matrix must be CV_32SC2, and there is no separate weights integral.
    const int32_t rc = Check(source, weightPlane, border, sums, 2, nullptr);
    if (rc != OSP_OK) return rc;
    SetPasses<1, true, true>(this);
    return TakeTables();
}

int32_t PaddedIntegral::Check(const cv::Mat* source, const cv::Mat& weightPlane, int32_t border, cv::Mat* weightedOut,
                              int32_t weightedChannels, cv::Mat* weightsOut) {
    if (weightPlane.type() != CV_16SC1 || weightPlane.empty() || border < 0 ||
        (weightedOut == nullptr && weightsOut == nullptr) ||
        (weightedOut != nullptr && (source == nullptr || source->depth() != CV_8U || source->channels() > 2 ||
                                    source->size() != weightPlane.size()))) {
        return OSP_ERR_INVALID_ARG;
    }
    // The integrals have one more row and one more column than the padded plane, for the zero row
    // and column. A 10 x 20 weight plane with border 3 needs 17 x 27.
    const int32_t rows = weightPlane.rows + 2 * border + 1, cols = weightPlane.cols + 2 * border + 1;
    const auto fits = [&](const cv::Mat* m, int32_t channels) {
        return m == nullptr || (m->type() == CV_MAKETYPE(CV_32S, channels) && m->rows == rows && m->cols == cols);
    };
    // The two integrals are written independently, so one matrix cannot serve as both.
    if (!fits(weightedOut, weightedChannels) || !fits(weightsOut, 1) || weightedOut == weightsOut) {
        return OSP_ERR_INVALID_ARG;
    }
    // Members change only after every check passes, so a refused call leaves an already prepared
    // object as it was.
    plane = source;
    weight = &weightPlane;
    pad = border;
    weighted = weightedOut;
    weights = weightsOut;
    return OSP_OK;
}

int32_t PaddedIntegral::TakeTables() {
    // The reflected columns, then every band's column sums.
    const int32_t border = pad;
    const cv::Mat& weightPlane = *weight;
    const int32_t width = weightPlane.cols + 2 * border;
    const size_t bytes =
        sizeof(int32_t) * (static_cast<size_t>(width) + static_cast<size_t>(kBands) * static_cast<size_t>(width) * lanes);
    // This drops the block of an earlier Prepare, so the same object can be prepared again.
    MMemFree(nullptr, block_);
    block_ = static_cast<int32_t*>(MMemAlloc(nullptr, bytes));
    if (block_ == nullptr) {
        firstStep = nullptr;
        return OSP_ERR_NO_MEMORY;
    }
    // The column table uses reflect-101: with 5 source columns and border 2, padded columns 0..8
    // read source columns 2, 1, 0, 1, 2, 3, 4, 3, 2.
    for (int32_t x = 0; x < width; ++x) block_[x] = cv::borderInterpolate(x - border, weightPlane.cols, cv::BORDER_REFLECT_101);
    columns = block_;
    // The band totals follow the width column entries: kBands * width * lanes 32-bit values, one
    // band after another.
    totals = reinterpret_cast<uint32_t*>(block_ + width);
    return OSP_OK;
}

int32_t PaddedWeightedIntegrals(BandEngines engine, const cv::Mat* plane, const cv::Mat& weight, int32_t pad,
                                cv::Mat* weighted, cv::Mat* weights) {
    PaddedIntegral job;
    int32_t rc = job.Prepare(plane, weight, pad, weighted, weights);
    if (rc != OSP_OK) return rc;
    // This plan splits the kBands band indices, not image rows, so each item runs whole integral
    // bands.
    const BandPlan plan = FixedBands(PaddedIntegral::kBands, PaddedIntegral::kBands);
    rc = RunBands(engine, plan, PaddedIntegral::kBands, [&](const BandRows& band) {
        for (int32_t i = band.first; i < band.end; ++i) job.FirstPass(i);
    });
    // The second step reads the totals of every band, so it starts only after the first RunBands
    // has returned.
    if (rc != OSP_OK) return rc;
    return RunBands(
        engine, plan, PaddedIntegral::kBands,
        [&](const BandRows& band) {
            // Each call needs SecondPassScratch() bytes of scratch, the size requested from
            // RunBands just below.
            for (int32_t i = band.first; i < band.end; ++i) job.SecondPass(i, band.scratch);
        },
        job.SecondPassScratch());
}
