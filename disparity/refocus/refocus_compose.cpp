// Composition: the blurred luma and chroma layers from the weighted
// integrals, the repair of sharp pixels next to strong blur, the result at
// full resolution, the restored focus band and the median along depth edges.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "band_dispatch.h"
#include "box_filter.h"
#include "kitbase.h"
#include "masked_median.h"
#include "minmax_filter.h"
#include "refocus_object.h"
#include "refocus_internal.h"
#include "refocus_stages.h"
#include "scaling.h"
#include "u32_vector.h"

namespace {

constexpr int32_t kLayerBands = 16;
// The layer pass hands out chunks of this many rows (even: a chunk's chroma
// rows pair with its luma rows) to the bands as they ask.
constexpr int32_t kLayerChunk = 16;
constexpr int32_t kOutputBands = 8;
// Items of the full-resolution luma pass: the edge median's cost follows the
// depth edges, so small items keep the bands ending together.
constexpr int32_t kFullLumaItems = 64;
constexpr int32_t kDilateHalf = 5;  // an 11 x 11 maximum
// Median window radius along the depth edges of the full-resolution luma.
constexpr int32_t kEdgeMedianRadius = 4;
constexpr uint32_t kBlendOne = 1u << 20;

// Level of a blur amount: trunc((v - tolerance) / step) within 0..count.
int32_t LevelOf(float x, int32_t count) {
    return std::clamp(static_cast<int32_t>(x), 0, count);
}

float Position(int32_t v, int32_t tolerance, float step) {
    return static_cast<float>(v - tolerance) / step;
}

// The kernel level of blur amount v, and its position in *pos.
template <class Layer>
int32_t LevelAt(const Layer& layer, uint8_t v, float* pos) {
    if (layer.table != nullptr) {
        *pos = layer.table->position[v];
        return layer.table->level[v];
    }
    *pos = Position(v, layer.tolerance, layer.step);
    return LevelOf(*pos, layer.kernelCount);
}

// Pixels the boundary-layer rows test at a time before looking at each.
constexpr int32_t kBoundaryRun = 16;

// Whether any of n pixels is in the boundary layer (no branch per pixel).
bool AnyInBoundaryLayer(const uint8_t* dilated, const uint8_t* amount, int32_t n, int32_t tolerance) {
    int32_t any = 0;
    for (int32_t i = 0; i < n; ++i) {
        any |= static_cast<int32_t>(InBoundaryLayer(dilated[i], amount[i], tolerance));
    }
    return any != 0;
}

// Calls at(x) for every pixel x of a row of `width` in the boundary layer.
template <class At>
void ForBoundaryPixels(const uint8_t* dilated, const uint8_t* amount, int32_t width, int32_t tolerance, const At& at) {
    for (int32_t x = 0; x < width; x += kBoundaryRun) {
        const int32_t n = std::min(kBoundaryRun, width - x);
        if (!AnyInBoundaryLayer(dilated + x, amount + x, n, tolerance)) continue;
        for (int32_t i = x; i < x + n; ++i) {
            if (InBoundaryLayer(dilated[i], amount[i], tolerance)) at(i);
        }
    }
}

// A row of the smoothed blur amount raised to at least the amount itself.
void RaiseRow(uint8_t* smoothed, const uint8_t* amount, int32_t width) {
    for (int32_t x = 0; x < width; ++x) smoothed[x] = std::max(smoothed[x], amount[x]);
}

// Row bands over `rows` with a per-pixel function out(y, x).
template <class PerRow>
void Rows(BandEngines engine, int32_t bands, int32_t rows, const PerRow& perRow) {
    RunBands(engine, FixedBands(bands, rows), rows, [&](const BandRows& band) {
        for (int32_t y = band.first; y < band.end; ++y) perRow(y);
    });
}

// The source luma back where the levels (half resolution) are in focus:
// below `lower` the source pixel, up to `upper` a mix, above it the result as
// it is.
class FocusRestore {
public:
    FocusRestore(const cv::Mat& levels, int32_t tolerance, int32_t width)
        : levels_(levels),
          upper_(std::max(tolerance, 1) + 1),
          lower_(upper_ / 2),
          f_(kBlendOne / static_cast<uint32_t>(upper_ - lower_ + 1)),
          width_(width),
          wordTest_(upper_ <= 128),
          below_(kEveryByte * static_cast<uint64_t>(std::min(upper_, 128))) {}

    // Result row y from source row y.
    void Row(int32_t y, const uint8_t* src, uint8_t* out) const {
        // An odd last row or column takes the level of the block before it.
        const uint8_t* level = levels_.ptr<uint8_t>(std::min(y / 2, levels_.rows - 1));
        const int32_t cols = levels_.cols;
        int32_t c = 0;
        for (; c + kRestoreRun <= cols; c += kRestoreRun) {
            // Most of a picture is out of focus: a run with no level below
            // `upper` is left as it is without a test per pixel.
            if (wordTest_ && !SixteenHaveByteBelow(level + c, below_)) continue;
            for (int32_t i = c; i < c + kRestoreRun; ++i) MixPair(level[i], src, out, i);
        }
        for (; c < cols; ++c) MixPair(level[c], src, out, c);
        for (int32_t x = 2 * cols; x < width_; ++x) {
            if (level[cols - 1] < upper_) Mix(level[cols - 1], src[x], out[x]);
        }
    }

private:
    static constexpr int32_t kRestoreRun = 16;  // the word test's run

    // Columns 2c and 2c + 1 at level v.
    void MixPair(int32_t v, const uint8_t* src, uint8_t* out, int32_t c) const {
        if (v >= upper_) return;
        Mix(v, src[2 * c], out[2 * c]);
        Mix(v, src[2 * c + 1], out[2 * c + 1]);
    }

    void Mix(int32_t v, uint8_t src, uint8_t& out) const {
        if (v < lower_) {
            out = src;
            return;
        }
        const uint32_t mix = static_cast<uint32_t>(out) * static_cast<uint32_t>(v - lower_ + 1) +
                             static_cast<uint32_t>(src) * static_cast<uint32_t>(upper_ - v);
        out = static_cast<uint8_t>((f_ * mix + (kBlendOne >> 1)) >> 20);
    }

    const cv::Mat& levels_;
    int32_t upper_, lower_;
    uint32_t f_;
    int32_t width_;
    bool wordTest_;   // the word test holds for upper <= 128 (always, as tolerances go)
    uint64_t below_;  // upper in every byte
};

}  // namespace

bool InBoundaryLayer(int32_t dilated, int32_t amount, int32_t tolerance) {
    return dilated - amount > tolerance && amount < 2 * tolerance;
}

uint8_t BoundaryBlend(uint8_t layer, uint8_t blurred, uint8_t rise, uint8_t gap) {
    const uint32_t k = (static_cast<uint32_t>(rise) << 20) / gap;
    return static_cast<uint8_t>(((kBlendOne - k) * layer + k * blurred + (kBlendOne >> 1)) >> 20);
}

void VariationFlagRow(const uint8_t* levels, int32_t groups, uint8_t* flags) {
    for (int32_t g = 0; g < groups; ++g) {
        const uint8_t* p = levels + 4 * g;
        const int32_t mean = (p[0] + p[1] + p[2] + p[3] + 2) >> 2;
        const int32_t hi = std::max({p[0], p[1], p[2], p[3]});
        const int32_t lo = std::min({p[0], p[1], p[2], p[3]});
        flags[g] = hi > mean + 1 || lo < mean - 1 ? 255 : 0;
    }
}

void VariationFlags(const cv::Mat& levels, cv::Mat& flags) {
    flags.create(levels.rows, levels.cols / 4, CV_8UC1);
    for (int32_t y = 0; y < levels.rows; ++y) VariationFlagRow(levels.ptr<uint8_t>(y), flags.cols, flags.ptr<uint8_t>(y));
}

void BuildLevelTable(int32_t tolerance, float step, int32_t count, LevelTable* table) {
    for (int32_t v = 0; v < 256; ++v) {
        table->position[v] = Position(v, tolerance, step);
        table->level[v] = static_cast<uint8_t>(LevelOf(table->position[v], count));
    }
}

uint8_t LumaLayerPixel(const LumaLayer& layer, int32_t y, int32_t x) {
    float pos = 0.0f;
    const int32_t n = LevelAt(layer, layer.levels->ptr<uint8_t>(y)[x], &pos);
    const uint8_t luma = layer.luma->ptr<uint8_t>(y)[x];
    if (n == 0) return luma;
    const uint32_t* sums = layer.sums + static_cast<ptrdiff_t>(y) * layer.stride + 2 * x;
    const uint8_t mean = DiscMeanInterleaved(*(*layer.kernels)[n - 1], sums, luma);
    if (layer.zone->ptr<uint8_t>(y)[x] != 0 && n < layer.kernelCount) {
        return DiscMeanBlendInterleaved(*(*layer.kernels)[n], sums, mean, pos);
    }
    return mean;
}

namespace {

// L pixels from the integral pair `sums` through one kernel: the (value,
// weight) pairs of the L pixels as 2L lanes over the same bands, each corner
// one run of memory; a pixel without weight keeps its luma.
template <int32_t L>
void DiscMeanLanes(const ApertureKernel& kernel, const uint32_t* sums, const uint8_t* luma, uint8_t* out) {
    constexpr int32_t kVectors = 2 * L / u32vec::kLanes;
    static_assert(kVectors * u32vec::kLanes == 2 * L && kVectors % 2 == 0, "whole vectors");
    uint32_t both[2 * L], s[L], w[L];
    const int32_t* c = kernel.elementOffsets.data();
#if defined(U32VEC_WIDE)
    if (u32vec::HasWide()) {
        u32vec::BandSumsWide<kVectors>(sums, c, kernel.BandCount(), both);
    } else {
        u32vec::BandSums<kVectors>(sums, c, kernel.BandCount(), both);
    }
#else
    u32vec::BandSums<kVectors>(sums, c, kernel.BandCount(), both);
#endif
    for (int32_t i = 0; i < L; ++i) {
        s[i] = both[2 * i];
        w[i] = both[2 * i + 1];
    }
    for (int32_t lane = 0; lane < L; lane += u32vec::kLanes) {
        u32vec::QuotientBytes(s + lane, w + lane, luma + lane, out + lane);
    }
}

const uint32_t* PairAt(const LumaLayer& layer, int32_t y, int32_t x) {
    return layer.sums + static_cast<ptrdiff_t>(y) * layer.stride + 2 * x;
}

// The level of the group at x and whether its pixels blend towards the next kernel.
int32_t GroupLevel(const LumaLayer& layer, int32_t y, int32_t x, float* pos, bool* blend) {
    const int32_t n = LevelAt(layer, layer.levels->ptr<uint8_t>(y)[x], pos);
    const uint8_t* zone = layer.zone->ptr<uint8_t>(y) + x;
    *blend = (zone[0] != 0 || zone[3] != 0) && n < layer.kernelCount;
    return n;
}

}  // namespace

void LumaLayerGroup(const LumaLayer& layer, int32_t y, int32_t x, uint8_t out[4]) {
    float pos = 0.0f;
    bool blend = false;
    const int32_t n = GroupLevel(layer, y, x, &pos, &blend);
    const uint8_t* luma = layer.luma->ptr<uint8_t>(y) + x;
    if (n == 0) {
        std::copy(luma, luma + 4, out);
        return;
    }
    const uint32_t* sums = PairAt(layer, y, x);
    DiscMeanLanes<4>(*(*layer.kernels)[n - 1], sums, luma, out);
    if (!blend) return;
    for (int32_t i = 0; i < 4; ++i) out[i] = DiscMeanBlendInterleaved(*(*layer.kernels)[n], sums + 2 * i, out[i], pos);
}

void LumaLayerGroups(const LumaLayer& layer, int32_t y, int32_t x, uint8_t out[8]) {
    float pos0 = 0.0f, pos1 = 0.0f;
    bool blend0 = false, blend1 = false;
    const int32_t n0 = GroupLevel(layer, y, x, &pos0, &blend0);
    const int32_t n1 = GroupLevel(layer, y, x + 4, &pos1, &blend1);
    if (n0 != n1 || n0 == 0 || blend0 || blend1) {
        LumaLayerGroup(layer, y, x, out);
        LumaLayerGroup(layer, y, x + 4, out + 4);
        return;
    }
    DiscMeanLanes<8>(*(*layer.kernels)[n0 - 1], PairAt(layer, y, x), layer.luma->ptr<uint8_t>(y) + x, out);
}

void ChromaLayerPixel(const ChromaLayer& layer, int32_t i, int32_t j, uint8_t out[2]) {
    float pos = 0.0f;
    const int32_t n = LevelAt(layer, layer.levels->ptr<uint8_t>(2 * i)[2 * j], &pos);
    const uint8_t* pair = layer.chroma->ptr<uint8_t>(i) + 2 * j;
    out[0] = pair[0];
    out[1] = pair[1];
    if (n == 0) return;
    DiscMeanPair(*(*layer.kernels)[n - 1], layer.pairs + static_cast<ptrdiff_t>(i) * layer.pairStride + 2 * j,
                 layer.weight + static_cast<ptrdiff_t>(i) * layer.weightStride + j, out);
}

namespace {

// The channel sums of four pairs and their weight sums through one kernel:
// eight channel lanes and four weight lanes over the same bands.
void ChromaGroupSums(const ApertureKernel& kernel, const uint32_t* pairs, const uint32_t* weight, uint32_t sum[8],
                     uint32_t wsum[4]) {
    u32vec::V low = u32vec::Zero(), high = u32vec::Zero(), weights = u32vec::Zero();
    const int32_t* px = kernel.pixelOffsets.data();
    const int32_t* el = kernel.elementOffsets.data();
    for (int32_t b = 0; b < kernel.BandCount(); ++b, px += 4, el += 4) {
        low = u32vec::Add(low, u32vec::BoxSum(pairs, el));
        high = u32vec::Add(high, u32vec::BoxSum(pairs + 4, el));
        weights = u32vec::Add(weights, u32vec::BoxSum(weight, px));
    }
    u32vec::Store(sum, low);
    u32vec::Store(sum + 4, high);
    u32vec::Store(wsum, weights);
}

}  // namespace

void ChromaLayerGroup(const ChromaLayer& layer, int32_t i, int32_t j, uint8_t out[8]) {
    const uint8_t* levels = layer.levels->ptr<uint8_t>(2 * i);
    float pos = 0.0f;
    const int32_t n0 = LevelAt(layer, levels[2 * j], &pos);
    const int32_t n1 = LevelAt(layer, levels[2 * j + 4], &pos);
    std::copy(layer.chroma->ptr<uint8_t>(i) + 2 * j, layer.chroma->ptr<uint8_t>(i) + 2 * j + 8, out);
    const uint32_t* pairs = layer.pairs + static_cast<ptrdiff_t>(i) * layer.pairStride + 2 * j;
    const uint32_t* weight = layer.weight + static_cast<ptrdiff_t>(i) * layer.weightStride + j;
    if (n0 != n1) {
        // Each half with its own kernel, pair by pair.
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t n = k < 2 ? n0 : n1;
            if (n != 0) DiscMeanPair(*(*layer.kernels)[n - 1], pairs + 2 * k, weight + k, out + 2 * k);
        }
        return;
    }
    if (n0 == 0) return;
    const ApertureKernel& kernel = *(*layer.kernels)[n0 - 1];
    uint32_t sum[8], wsum[4];
#if defined(U32VEC_WIDE)
    if (u32vec::HasWide()) {
        u32vec::BandSumsWide<2>(pairs, kernel.elementOffsets.data(), kernel.BandCount(), sum);
        u32vec::BandSums<1>(weight, kernel.pixelOffsets.data(), kernel.BandCount(), wsum);
    } else {
        ChromaGroupSums(kernel, pairs, weight, sum, wsum);
    }
#else
    ChromaGroupSums(kernel, pairs, weight, sum, wsum);
#endif
    // Each pair's two channels over its weight; a pair without weight keeps its bytes.
    const uint32_t divisors[8] = {wsum[0], wsum[0], wsum[1], wsum[1], wsum[2], wsum[2], wsum[3], wsum[3]};
    u32vec::QuotientBytes(sum, divisors, out, out);
    u32vec::QuotientBytes(sum + 4, divisors + 4, out + 4, out + 4);
}

namespace {

// What one band of the composition's smoothing pass holds in its scratch:
// the blur amount smoothed three times, each over the band's rows and the
// halo the next step reads.
struct LayerBandScratch {
    // Halos of the three smoothing boxes (radii 2, 2, 1) and of the final
    // box (radius 2) that makes the level map.
    static constexpr int32_t kFirstHalo = 5, kSecondHalo = 3, kThirdHalo = 2;

    static size_t Bytes(int32_t width, int32_t bandRows) {
        const size_t w = static_cast<size_t>(width);
        return Align(w * static_cast<size_t>(bandRows + 2 * kFirstHalo)) +
               Align(w * static_cast<size_t>(bandRows + 2 * kSecondHalo)) +
               Align(w * static_cast<size_t>(bandRows + 2 * kThirdHalo)) + Align(BoxMeanRowsScratch(width, 2));
    }
    static size_t Align(size_t n) { return (n + 15) & ~size_t{15}; }

    LayerBandScratch(uint8_t* scratch, int32_t width, int32_t bandRows) {
        const size_t w = static_cast<size_t>(width);
        first = scratch;
        second = first + Align(w * static_cast<size_t>(bandRows + 2 * kFirstHalo));
        third = second + Align(w * static_cast<size_t>(bandRows + 2 * kSecondHalo));
        box = third + Align(w * static_cast<size_t>(bandRows + 2 * kThirdHalo));
    }

    uint8_t* first;
    uint8_t* second;
    uint8_t* third;
    uint8_t* box;
};

// Rows [first, end) of a plane's maximum over (2 half + 1)^2 windows cut at
// the plane's edges (the same as `half` passes of the 3 x 3 maximum).
void DilateRows(const cv::Mat& source, int32_t half, int32_t first, int32_t end, cv::Mat& destination,
                uint8_t* combined) {
    const uint8_t* rows[2 * 32 + 1];
    const int32_t count = 2 * half + 1;
    for (int32_t y = first; y < end; ++y) {
        for (int32_t k = 0; k < count; ++k) rows[k] = source.ptr<uint8_t>(std::clamp(y - half + k, 0, source.rows - 1));
        CombineRows(rows, count, combined, source.cols, true, true);
        HorizontalRun(combined, destination.ptr<uint8_t>(y), source.cols, half, true, true);
    }
}

}  // namespace

int32_t RefocusEngine::ComposeImpl() {
    const int32_t h = blurAmount.rows, w = blurAmount.cols;
    const int32_t ft = focusTolerance;
    int32_t rc = ReservePlanes(stretchedMap);
    if (rc != OSP_OK) return rc;
    RenderPlanes& planes = work;
    cv::Mat& dilated = planes.dilated;
    cv::Mat& boundaryLayer = planes.boundaryLayer;
    cv::Mat& levelMap = planes.levelMap;

    const int32_t p = lumaApertureSize / 2;
    const float step = static_cast<float>(blurRampEnd - ft) / static_cast<float>(lumaKernelCount);
    const float chromaStep = static_cast<float>(blurRampEnd - ft) / static_cast<float>(chromaKernelCount + 1);
    LevelTable lumaLevels, chromaLevels;
    BuildLevelTable(ft, step, lumaKernelCount, &lumaLevels);
    BuildLevelTable(ft, chromaStep, chromaKernelCount, &chromaLevels);
    const LumaLayer luma{&blurAmount,
                         &guideLuma,
                         &highlightZone,
                         reinterpret_cast<const uint32_t*>(lumaWeightedSum.ptr<int32_t>(p)) + 2 * p,
                         static_cast<int32_t>(lumaWeightedSum.step1(0)),
                         &lumaKernels,
                         lumaKernelCount,
                         ft,
                         step,
                         &lumaLevels};
    // Sharp pixels next to strong blur are re-blurred with the strongest level around them.
    LumaLayer boundary = luma;
    boundary.levels = &dilated;
    const int32_t t = std::max(1, lumaApertureSize / 4);
    const ChromaLayer chroma{&blurAmount,
                             &guideChroma,
                             reinterpret_cast<const uint32_t*>(chromaWeightedSum.ptr<int32_t>(t)) + 2 * t,
                             reinterpret_cast<const uint32_t*>(chromaWeightSum.ptr<int32_t>(t)) + t,
                             static_cast<int32_t>(chromaWeightedSum.step1(0)),
                             static_cast<int32_t>(chromaWeightSum.step1(0)),
                             &chromaKernels,
                             chromaKernelCount,
                             ft,
                             chromaStep,
                             &chromaLevels};
    const int32_t pairs = guideChroma.cols;

    // The layers, row by row: a row reads only the blur amounts, the guide
    // planes and the integrals, so chunks of rows go to the bands as they
    // ask (near and far rows differ much in cost), and the bands finish
    // together.
    // Chroma row i, with the flags of luma row 2i (pair j reads those of column 2j).
    const auto chromaRow = [&](int32_t i, const uint8_t* flag) {
        uint8_t* out = blurredChroma.ptr<uint8_t>(i);
        int32_t j = 0;
        for (; j + 4 <= pairs; j += 4) {
            if (flag[j / 2] != 0 || flag[j / 2 + 1] != 0) {
                for (int32_t c = 0; c < 4; ++c) ChromaLayerPixel(chroma, i, j + c, out + 2 * (j + c));
            } else {
                ChromaLayerGroup(chroma, i, j, out + 2 * j);
            }
        }
        for (; j < pairs; ++j) ChromaLayerPixel(chroma, i, j, out + 2 * j);
    };
    const auto layerRows = [&](int32_t chunk, uint8_t* scratch) {
        uint8_t* combined = scratch;
        uint8_t* flag = scratch + ((w + 15) & ~15);
        for (int32_t y = chunk * kLayerChunk; y < std::min(h, (chunk + 1) * kLayerChunk); ++y) {
            // dilated: the strongest blur amount within 5 pixels.
            DilateRows(blurAmount, kDilateHalf, y, y + 1, dilated, combined);
            VariationFlagRow(blurAmount.ptr<uint8_t>(y), w / 4, flag);
            uint8_t* out = blurredLuma.ptr<uint8_t>(y);
            int32_t x = 0;
            for (; x + 8 <= w; x += 8) {
                if (flag[x / 4] != 0 || flag[x / 4 + 1] != 0) {
                    for (int32_t i = 0; i < 8; ++i) out[x + i] = LumaLayerPixel(luma, y, x + i);
                } else {
                    LumaLayerGroups(luma, y, x, out + x);
                }
            }
            for (; x < w; ++x) out[x] = LumaLayerPixel(luma, y, x);

            uint8_t* layer = boundaryLayer.ptr<uint8_t>(y);
            ForBoundaryPixels(dilated.ptr<uint8_t>(y), blurAmount.ptr<uint8_t>(y), w, ft,
                              [&](int32_t i) { layer[i] = LumaLayerPixel(boundary, y, i); });
            // The chroma pairs of an even row, with its flags.
            if (y % 2 == 0 && y / 2 < guideChroma.rows) chromaRow(y / 2, flag);
        }
    };
    rc = RunItems(taskEngine, (h + kLayerChunk - 1) / kLayerChunk,
                  static_cast<size_t>((w + 15) & ~15) + static_cast<size_t>(w / 4 + 1), layerRows);
    if (rc != OSP_OK) return rc;

    // Then in items of rows, each reading the rows around it and writing
    // only its own.
    const int32_t bandRows = LargestEvenItem(kLayerBands, h);
    const auto smoothBand = [&](int32_t item, uint8_t* scratch) {
        const BandRows band = EvenItemOf(kLayerBands, h, item, scratch);
        if (band.first >= band.end) return;
        const int32_t first = band.first, end = band.end;
        LayerBandScratch s(band.scratch, w, bandRows);

        // The blur amount smoothed by boxes of radius 2, 2 and 1 and raised
        // to at least itself, over the band and the two rows either side that
        // the level map's box reads.
        const auto rowsAround = [&](int32_t halo, int32_t* top, int32_t* bottom) {
            *top = std::max(0, first - halo);
            *bottom = std::min(h, end + halo);
        };
        int32_t top1, bottom1, top2, bottom2, top3, bottom3;
        rowsAround(LayerBandScratch::kFirstHalo, &top1, &bottom1);
        rowsAround(LayerBandScratch::kSecondHalo, &top2, &bottom2);
        rowsAround(LayerBandScratch::kThirdHalo, &top3, &bottom3);
        BoxMeanRows({blurAmount.data, Step(blurAmount), 0}, s.first, w, w, h, top1, bottom1, 2, s.box);
        BoxMeanRows({s.first, w, top1}, s.second, w, w, h, top2, bottom2, 2, s.box);
        BoxMeanRows({s.second, w, top2}, s.third, w, w, h, top3, bottom3, 1, s.box);
        for (int32_t y = top3; y < bottom3; ++y) {
            RaiseRow(s.third + static_cast<ptrdiff_t>(y - top3) * w, blurAmount.ptr<uint8_t>(y), w);
        }
        // The boundary pixels move from their layer towards the blurred luma
        // by how far the smoothed amount rises into the gap to the dilated one.
        for (int32_t y = first; y < end; ++y) {
            const uint8_t* smoothed = s.third + static_cast<ptrdiff_t>(y - top3) * w;
            const uint8_t* a = blurAmount.ptr<uint8_t>(y);
            const uint8_t* d = dilated.ptr<uint8_t>(y);
            const uint8_t* layer = boundaryLayer.ptr<uint8_t>(y);
            uint8_t* out = blurredLuma.ptr<uint8_t>(y);
            ForBoundaryPixels(d, a, w, ft, [&](int32_t x) {
                // gap > focusTolerance >= 0 where the mask is set; rise <= gap.
                const auto gap = static_cast<uint8_t>(d[x] - a[x]);
                const auto rise = static_cast<uint8_t>(d[x] - smoothed[x]);
                out[x] = BoundaryBlend(layer[x], out[x], rise, gap);
            });
        }
        // The levels of the focus restore.
        BoxMeanRows({s.third, w, top3}, levelMap.ptr<uint8_t>(first), Step(levelMap), w, h, first, end, 2, s.box);
    };
    rc = RunItems(taskEngine, kLayerBands, LayerBandScratch::Bytes(w, bandRows), smoothBand);
    if (rc != OSP_OK) return rc;

    if (resultImage->width == 2 * w && resultImage->height == 2 * h) return ComposeFullResult(levelMap);
    rc = WriteResultPlanes();
    if (rc != OSP_OK) return rc;
    RestoreFocus(levelMap);

    // Median along depth edges, over the full-resolution rows and columns
    // that the half-resolution mask covers.
    cv::Mat resultLuma = PlaneMat(resultImage, 0, 2 * h, 2 * w, CV_8UC1);
    return MaskedMedianBlendUV(taskEngine, kLayerBands, planes.fullLuma.rowRange(0, 2 * h), edgeMask, resultLuma,
                               kEdgeMedianRadius);
}

bool RefocusEngine::SwapsChromaOrder() const {
    // The pairs keep the source's order unless the result stores the other one.
    const PixelFormat nv21 = OSIM_FMT_NV21;
    const PixelFormat sourceOrder = sourceIsCallers ? sourceImage->format : nv21;
    const PixelFormat resultOrder = resultIsCallers ? resultImage->format : nv21;
    return sourceOrder != resultOrder;
}

void RefocusEngine::FinishChromaRows(int32_t first, int32_t end, bool swap) {
    const int32_t pairCols = (resultImage->width + 1) / 2;
    // An odd pair count: the last pair column repeats its neighbour.
    const bool oddColumn = pairCols > 2 * blurredChroma.cols;
    for (int32_t y = first; y < end; ++y) {
        uint8_t* row = resultImage->plane[1] + static_cast<ptrdiff_t>(y) * resultImage->pitch[1];
        if (oddColumn) {
            row[2 * pairCols - 2] = row[2 * pairCols - 4];
            row[2 * pairCols - 1] = row[2 * pairCols - 3];
        }
        if (swap) {
            for (int32_t x = 0; x < pairCols; ++x) std::swap(row[2 * x], row[2 * x + 1]);
        }
    }
}

int32_t RefocusEngine::ComposeFullResult(const cv::Mat& levels) {
    const int32_t width = resultImage->width, height = resultImage->height;
    const int32_t h = blurredLuma.rows, w = blurredLuma.cols;
    const int32_t r = kEdgeMedianRadius;
    static_assert(2 * kEdgeMedianRadius * kFullLumaItems <= RenderPlanes::kFullLumaSpareRows, "item halos fit");
    const FocusRestore restore(levels, focusTolerance, width);
    cv::Mat resultLuma = PlaneMat(resultImage, 0, height, width, CV_8UC1);
    const int32_t chromaRows = blurredChroma.rows, pairRows = (height + 1) / 2;
    const bool swap = SwapsChromaOrder();
    int32_t results[kFullLumaItems] = {};
    const auto fullBand = [&](const BandRows& band) {
        if (band.first == band.end) return;
        // The item's rows and r rows either side, in its own part of
        // fullLuma: the rows before it hold the earlier items and their halos.
        const int32_t top = std::max(0, band.first - r), bottom = std::min(height, band.end + r);
        const int32_t start = top + 2 * r * band.index;
        cv::Mat rows = work.fullLuma.rowRange(start, start + bottom - top);
        Upscale2xPlaneRows(blurredLuma.data, Step(blurredLuma), w, h, rows.data, Step(rows), top, bottom,
                           reinterpret_cast<int16_t*>(band.scratch));
        for (int32_t y = top; y < bottom; ++y) {
            restore.Row(y, sourceImage->plane[0] + static_cast<ptrdiff_t>(y) * sourceImage->pitch[0],
                        rows.ptr<uint8_t>(y - top));
        }
        for (int32_t y = band.first; y < band.end; ++y) {
            std::memcpy(resultLuma.ptr<uint8_t>(y), rows.ptr<uint8_t>(y - top), static_cast<size_t>(width));
        }
        // The median writes only the band's own rows of the result.
        cv::Mat out = resultLuma.rowRange(top, bottom);
        results[band.index] =
            MaskedMedianBlendUV(BandEngines(), 1, rows, edgeMask.rowRange(top / 2, bottom / 2), out, r);

        // The chroma rows enlarged from the source rows whose first
        // result row falls on a luma row 4y of this band.
        const int32_t first = std::min(chromaRows, (band.first + 3) / 4);
        const int32_t end = band.end == height ? chromaRows : std::min(chromaRows, (band.end + 3) / 4);
        if (first >= end) return;
        uint8_t* uv = resultImage->plane[1];
        const int32_t pitch = resultImage->pitch[1];
        Upscale2xUVRows(blurredChroma.data, Step(blurredChroma), blurredChroma.cols, chromaRows,
                        uv + static_cast<ptrdiff_t>(2 * first) * pitch, pitch, first, end);
        int32_t finished = 2 * end;
        if (end == chromaRows && pairRows == 2 * chromaRows + 1) {
            // An odd row count: the last row repeats the one above (the
            // enlarged pairs only: the padding after a row may not be ours).
            uint8_t* last = uv + static_cast<ptrdiff_t>(2 * chromaRows) * pitch;
            std::memcpy(last, last - pitch, 4 * static_cast<size_t>(blurredChroma.cols));
            finished = pairRows;
        }
        FinishChromaRows(2 * first, finished, swap);
    };
    const size_t upscaleScratch = 2 * sizeof(int16_t) * static_cast<size_t>(width);
    const int32_t rc = RunItems(taskEngine, kFullLumaItems, upscaleScratch, [&](int32_t i, uint8_t* itemScratch) {
        fullBand(EvenItemOf(kFullLumaItems, height, i, itemScratch));
    });
    if (rc != OSP_OK) return rc;
    for (const int32_t bandResult : results) {
        if (bandResult != OSP_OK) return bandResult;
    }
    return OSP_OK;
}

int32_t RefocusEngine::WriteResultPlanes() {
    const BandEngines& engine = taskEngine;
    const int32_t width = resultImage->width, height = resultImage->height;
    // Every chroma pair of the result: (width + 1) / 2 by (height + 1) / 2.
    const int32_t pairCols = (width + 1) / 2, pairRows = (height + 1) / 2;
    cv::Mat lumaOut = PlaneMat(resultImage, 0, height, width, CV_8UC1);
    cv::Mat chromaOut = PlaneMat(resultImage, 1, pairRows, pairCols, CV_8UC2);
    int32_t rc = ResizeToPlane(engine, blurredLuma, lumaOut);
    if (rc != OSP_OK) return rc;
    ResizeTables tables{};
    rc = BuildResizeTables(nullptr, blurredChroma.cols, blurredChroma.rows, 2, pairCols, pairRows, kOutputBands,
                           &tables);
    if (rc == OSP_OK) ResizeBilinearU8(engine, kOutputBands, blurredChroma, chromaOut, &tables);
    MMemFree(nullptr, tables.block);
    if (rc != OSP_OK) return rc;
    if (SwapsChromaOrder()) {
        Rows(engine, kOutputBands, pairRows, [&](int32_t y) {
            uint8_t* row = resultImage->plane[1] + static_cast<ptrdiff_t>(y) * resultImage->pitch[1];
            for (int32_t x = 0; x < pairCols; ++x) std::swap(row[2 * x], row[2 * x + 1]);
        });
    }
    return OSP_OK;
}

void RefocusEngine::RestoreFocus(const cv::Mat& levels) {
    const int32_t width = resultImage->width, height = resultImage->height;
    const FocusRestore restore(levels, focusTolerance, width);
    cv::Mat copy = work.fullLuma.rowRange(0, 2 * blurredLuma.rows);
    RunBands(taskEngine, FixedEvenBands(kOutputBands, height), height, [&](const BandRows& band) {
        for (int32_t y = band.first; y < band.end; ++y) {
            uint8_t* out = resultImage->plane[0] + static_cast<ptrdiff_t>(y) * resultImage->pitch[0];
            restore.Row(y, sourceImage->plane[0] + static_cast<ptrdiff_t>(y) * sourceImage->pitch[0], out);
            if (y < copy.rows) std::memcpy(copy.ptr(y), out, static_cast<size_t>(copy.cols));
        }
    });
}
