// The stages of a render below the refocus object's operations: tables,
// per-pixel formulas, the blur-amount map and the layer evaluations. Internal;
// the object's files and the tests use them.
#ifndef DISPARITY_REFOCUS_REFOCUS_STAGES_H
#define DISPARITY_REFOCUS_REFOCUS_STAGES_H

#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

#include "aperture_kernel.h"
#include "band_dispatch.h"

class RefocusEngine;

// Highlight weight of every luma level: 0 up to level 255 - n, rising
// quadratically to `gain` at 255, where n grows with the scene's mean luma.
void BuildHighlightTable(int32_t meanLuma, int32_t strength, int32_t gain, uint8_t table[256]);
// Map level -> stretched level for the percentiles lo and hi; `scale` is the
// spread multiplier (1 when the map is copied, and then the table is the identity).
void BuildStretchTable(int32_t lo, int32_t hi, uint8_t table[256], float* scale);
// An 8-bit plane into another of its own size (copy), of twice its size (2x
// upscale) or of any other size (bilinear resize). 0, 2 or 4.
int32_t ResizeToPlane(BandEngines engine, const cv::Mat& source, cv::Mat& destination);

// Blend factor by blend row (0..127) and highlight weight (0..255): 32,768
// bytes of constant data.
extern const uint8_t (&kBlendTable)[128][256];

// Distance of one map value from the focus, as three bytes.
struct DefocusValues {
    uint8_t defocus;    // 1..127
    uint8_t blendRow;   // 127 well below the focus, falling to 0 above it
    uint8_t closeness;  // 1..126
};
// R = 65536 / D, D = max(1, 232 - max(focus, 120)).
int32_t BlendRowRate(int32_t focus);
DefocusValues Defocus(int32_t value, int32_t focus, int32_t rate);
// Blend weight of one pixel, at most `limit`.
int32_t BlendWeight(int32_t blendRow, int32_t highlight, int32_t closeness, int32_t limit);

// The blur amount of every half-resolution pixel before its repair along
// depth edges (into work.unrepaired and blurAmount), its blend weight (16-bit,
// h x w), the 0/255 mask of weights above 368 and, when `chromaWeight` is
// given, the weight on the chroma grid (cv::resize of the blend weight).
// `area` is that of the largest luma kernel. 0, 2 or 4.
int32_t BuildBlurAmount(RefocusEngine& engine, const cv::Mat& map, int32_t focus, cv::Mat& blendWeight,
                        cv::Mat& strongMask, int32_t area, cv::Mat* chromaWeight = nullptr);

// The boundary layer: a pixel whose blur amount `amount` is below twice the
// focus tolerance while the strongest amount around it (`dilated`) exceeds it
// by more than the tolerance.
bool InBoundaryLayer(int32_t dilated, int32_t amount, int32_t tolerance);

// Whether one of 16 bytes is below u, given as u in every byte of a word
// (u <= 128), eight bytes at a time: with no byte below u, x - u borrows
// nowhere and a top bit it sets comes from a byte >= 128, masked by ~x; the
// lowest byte below u sets its top bit. Exact as a yes or no.
constexpr uint64_t kEveryByte = 0x0101010101010101u;
inline bool SixteenHaveByteBelow(const uint8_t* bytes, uint64_t everyByteU) {
    uint64_t words[2];
    std::memcpy(words, bytes, sizeof(words));
    uint64_t below = 0;
    for (const uint64_t x : words) below |= (x - everyByteU) & ~x;
    return (below & (kEveryByte << 7)) != 0;
}
// A boundary pixel's luma: `rise` / `gap` of the way from the boundary layer's
// value to the blurred one (0 < gap, rise <= gap), in 20-bit fixed point with
// the fraction truncated and the result rounded.
uint8_t BoundaryBlend(uint8_t layer, uint8_t blurred, uint8_t rise, uint8_t gap);

// One flag per full group of four pixels of a row: 255 when the group's
// maximum exceeds its rounded mean + 1 or its minimum is below the mean - 1.
void VariationFlags(const cv::Mat& levels, cv::Mat& flags);
// The flags of one row's `groups` groups.
void VariationFlagRow(const uint8_t* levels, int32_t groups, uint8_t* flags);

// The kernel level of every blur amount, trunc((v - tolerance) / step)
// within 0..count, and that quotient itself (the blend fraction).
struct LevelTable {
    uint8_t level[256];
    float position[256];
};
void BuildLevelTable(int32_t tolerance, float step, int32_t count, LevelTable* table);

// What a luma layer reads: levels, guide luma, highlight zone, the
// interleaved weighted integrals at the pixel (0, 0) of the plane, kernels
// (built for two channels) and level step; the levels by table when one is
// given (the same values).
struct LumaLayer {
    const cv::Mat* levels;
    const cv::Mat* luma;
    const cv::Mat* zone;
    const uint32_t* sums;  // lumaWeightedSum pair of pixel (0, 0)
    int32_t stride;        // elements per integral row (two per pixel)
    const KernelList* kernels;
    int32_t kernelCount;
    int32_t tolerance;
    float step;  // K
    const LevelTable* table = nullptr;
};
uint8_t LumaLayerPixel(const LumaLayer& layer, int32_t y, int32_t x);
// Four pixels from x with the level of pixel x and the highlight test of
// pixel x or x + 3.
void LumaLayerGroup(const LumaLayer& layer, int32_t y, int32_t x, uint8_t out[4]);
// The groups at x and x + 4; two of one kernel without blending run as eight
// lanes over its bands.
void LumaLayerGroups(const LumaLayer& layer, int32_t y, int32_t x, uint8_t out[8]);

struct ChromaLayer {
    const cv::Mat* levels;  // the luma grid's levels: pair (i, j) reads (2i, 2j)
    const cv::Mat* chroma;
    const uint32_t* pairs;   // chromaWeightedSum element of pair (0, 0)
    const uint32_t* weight;  // chromaWeightSum element of pair (0, 0)
    int32_t pairStride;      // elements per row of the pair integral
    int32_t weightStride;    // elements per row of the weight integral
    const KernelList* kernels;
    int32_t kernelCount;
    int32_t tolerance;
    float step;  // K2
    const LevelTable* table = nullptr;
};
void ChromaLayerPixel(const ChromaLayer& layer, int32_t i, int32_t j, uint8_t out[2]);
// Pairs j, j + 1 with the level of column 2j, pairs j + 2, j + 3 with that of 2j + 4.
void ChromaLayerGroup(const ChromaLayer& layer, int32_t i, int32_t j, uint8_t out[8]);

#endif
