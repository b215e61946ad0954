// How well two impressions' bit images agree under a transform.
#ifndef FPM_TRANSFORM_SCORE_H
#define FPM_TRANSFORM_SCORE_H

#include <cstdint>

#include "records.h"
#include "transform.h"

namespace fpm {

struct ScoreParams {
    int32_t halfResolution;  // the template's familyFlagA: bit images and masks at half resolution
    int32_t border;          // source pixels this near the edge are not used (4 for chip types 1, 4, 5, 8)
    int32_t reserved;        // 0 from enrolment
};

// Comparison border by chip type.
constexpr int32_t ScoreBorder(int32_t chipType) {
    return chipType == 1 || chipType == 4 || chipType == 5 || chipType == 8 ? 4 : 0;
}

// The score that means "not trusted".
constexpr int32_t kUntrustedScore = 128;

// A byte image warped into a destination's frame: the box of the destination
// that the source covers, with its origin there. Pixels no usable source pixel
// reaches hold 255.
struct WarpedBox {
    CoreMat* image = nullptr;
    int32_t x0 = 0;
    int32_t y0 = 0;
};

// One byte (0 or 1) per element of a bit image; null when it cannot be allocated.
CoreMat* UnpackBits(const CoreMat* bits);
// A bit image whose size agrees with its element count.
bool IsBitImage(const CoreMat* m);

// WarpImage's results besides 0 and 0x80000004.
constexpr int32_t kWarpMissed = 1;  // the source does not reach the destination

// Warps `source` (8-bit) through `t` (pixel reading) into a cols2 x rows2
// frame: the box the source's corners (moved in by `margin`) span, clipped;
// each box pixel is the bilinear blend (Q10) of the four source pixels around
// its position when all lie at least `border` pixels inside the source, the
// mean of those that do when some do, else 255. A position on a pixel row or
// column has only the pixels it weighs around it. 0 with out->image a new
// matrix, kWarpMissed, or 0x80000004.
int32_t WarpImage(const CoreMat* source, const Transform& t, int32_t cols2, int32_t rows2, int32_t margin,
                  int32_t border, WarpedBox* out);

// ScoreTransform's results. score is 0 when A's image does not reach B's frame.
struct TransformScore {
    int32_t score = 0;
    int32_t firstScore = 0;
    int32_t secondScore = 0;
    int32_t agreement = 0;
    int32_t overlap = 0;
};

// Scores `t` (A into B) by the agreement of the bit images: 0, or 0x80000004
// when a work image cannot be allocated (what the score then says is void).
int32_t ScoreTransformChecked(const FingerFeature& a, const FingerFeature& b, const Transform& t,
                              const ScoreParams& params, TransformScore* out);

// The same with the outputs the matching stages take (any may be null); an
// allocation failure scores 0.
int32_t ScoreTransform(const FingerFeature& a, const FingerFeature& b, const Transform& t, const ScoreParams& params,
                       int32_t* firstScore, int32_t* secondScore, int32_t* agreement, int32_t* overlap);

}  // namespace fpm

#endif
