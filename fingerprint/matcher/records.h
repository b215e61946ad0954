// The records of the matching library, in the field order and types the
// trusted applications and the packed template rely on. Records that hold
// pointers are asserted at their target sizes where pointers are 4 bytes;
// allocations use sizeof.
#ifndef FPM_RECORDS_H
#define FPM_RECORDS_H

#include <cstdint>

#include "fp_matcher.h"

namespace fpm {

// Core result codes (the wrapper maps them onto its four).
constexpr int32_t kOk = 0;
constexpr int32_t kErrLiveness = static_cast<int32_t>(0x80000001u);
constexpr int32_t kErrNull = static_cast<int32_t>(0x80000002u);
constexpr int32_t kErrEmpty = static_cast<int32_t>(0x80000003u);
constexpr int32_t kErrNoMemory = static_cast<int32_t>(0x80000004u);
constexpr int32_t kErrFull = static_cast<int32_t>(0x80000005u);
constexpr int32_t kErrNoPoint = static_cast<int32_t>(0x80000006u);

constexpr int32_t kMaxImpressions = 50;
// Impression k > 0 relates to the k before it: 1 + 49 * 50 / 2 entries.
constexpr int32_t kPairEntries = 1226;
constexpr int32_t kBlockMaskBytes = 200;
constexpr int32_t kVersionBytes = 64;
constexpr int32_t kTextBytes = 1024;
constexpr int32_t kDescriptorBytes = 24;
constexpr int32_t kMaxSide = FP_MATCHER_MAX_SIDE;
constexpr int32_t kMaxPixels = FP_MATCHER_MAX_PIXELS;
// Q8 fixed point: 256 = 1.0.
constexpr int32_t kQ8One = 256;

// Whether an image of this size is one the library takes.
constexpr bool ImageSizeOk(int32_t cols, int32_t rows) {
    return cols >= 1 && cols <= kMaxSide && rows >= 1 && rows <= kMaxSide && cols * rows <= kMaxPixels;
}

}  // namespace fpm

// A matrix: one allocation of this header followed by its data. elemCode is
// the bytes per element, or 8 for a bit matrix (one bit per element, least
// significant bit first, step -1, size ceil(cols * rows / 8)).
struct CoreMat {
    int32_t cols;
    int32_t rows;
    int32_t step;
    int32_t size;
    int32_t elemCode;
    uint8_t* data;
};

// One extracted point. Coordinates in 1/256 pixel (x = coordA, the column),
// direction in 1/4096 radian; the descriptor is 20 bytes and a zero word
// (variant B) or 24 bytes (variant A).
struct FeaturePoint {
    uint16_t type;
    uint16_t coordA;
    uint16_t coordB;
    int16_t direction;
    int32_t ranking;  // the response negated: the strongest point ranks first
    uint8_t descriptor[fpm::kDescriptorBytes];
};

// A Q8 transform mapping (x, y) to ((a x + b y) >> 8 + tx, (c x + d y) >> 8 + ty);
// valid -1 means no relation.
struct PairEntry {
    int32_t valid;
    int32_t a;
    int32_t b;
    int32_t tx;
    int32_t c;
    int32_t d;
    int32_t ty;
};

// Per row, the first and last covered column (start = cols, end = 0: empty).
struct CoverageRegion {
    int32_t firstRow;
    int32_t lastRow;
    int32_t* rowStart;
    int32_t* rowEnd;
};

struct FingerFeature {
    int32_t width;
    int32_t height;
    CoreMat* bitImage1;  // the smoothed image, thresholded
    CoreMat* bitImage2;  // the enhanced image thresholded, or null
    CoreMat* maskImage;  // segmentation mask at the bit images' resolution (working data)
    uint8_t mask[fpm::kBlockMaskBytes];  // one bit per 4 x 4 block
    int32_t pointCount;
    FeaturePoint* points;  // room for maxPoints entries
    int32_t stitched;
    int32_t pairBase;
    int32_t typeZeroCount;  // type-0 points lead the array
    int32_t quality;
    int32_t coverage;
    int32_t featWord6;
    int32_t maskArea;
    int32_t slotIndex;
    int32_t featWord9;
    int32_t hitCount;
    int32_t featWord11;
    int32_t gscValue;
    CoreMat* pixelMask;  // bit-packed pixel mask (working data)
    int32_t stitchArea;
    int32_t featWord15;
};

struct FingerTemplate {
    int32_t chipType;
    int32_t sensorCols;
    int32_t sensorRows;
    int32_t familyFlagA;
    int32_t familyFlagB;
    int32_t maxPoints;
    int32_t maxPointsAlloc;
    int32_t curTempNum;
    int32_t maxTempNum;
    int32_t pairCount;
    FingerFeature* pFeature[fpm::kMaxImpressions];
    PairEntry pairs[fpm::kPairEntries];
    int32_t stitchWord0;
    int32_t stitchAnchor;
    int32_t stitchWord1;
    int32_t stitchWord2;
    int32_t stitchCount;
    CoverageRegion region;
    int32_t searchOrder[fpm::kMaxImpressions];  // -1: unused
    int32_t orderWord;
    char versionText[fpm::kVersionBytes];
    char text[fpm::kTextBytes];
    int32_t tailWord0;
    int32_t tailWord1;
    int32_t tailWord2;
    int32_t tailWord3;
    int32_t tailWord4;
};

// One compiled-in preprocessing parameter set.
struct PplibParamSet {
    int32_t index;
    int32_t isFloating;          // PELLOR_ISFLOATING
    int32_t pixelCancel;         // PELLOR_PIXEL_CANCEL
    int32_t isCoating;           // PELLOR_IS_COATING: 0 or 4
    int32_t thresholdSelectBmp;  // PELLOR_THRESHOLD_SELECT_BMP
    int32_t sensorRow;           // SENSOR_ROW
    int32_t sensorCol;           // SENSOR_COL
    int32_t chipType;
};

static_assert(sizeof(FeaturePoint) == 36, "FeaturePoint is 36 bytes");
static_assert(sizeof(PairEntry) == 28, "PairEntry is 28 bytes");
static_assert(sizeof(PplibParamSet) == 32, "PplibParamSet is eight words");
static_assert(sizeof(CalibParam) == FP_CALIB_PARAM_BYTES, "CalibParam has the same bytes on every target");
static_assert(sizeof(HbdResult) == 28, "HbdResult is 28 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CoreMat) == 24, "CoreMat header");
static_assert(sizeof(CoverageRegion) == 16, "CoverageRegion");
static_assert(sizeof(FingerFeature) == 288, "FingerFeature");
static_assert(sizeof(FingerTemplate) == 35916, "FingerTemplate");
static_assert(sizeof(SensorImage) == 36, "SensorImage");
static_assert(sizeof(EnrolSession) == 24, "EnrolSession");
static_assert(sizeof(TemplateHandle) == 4, "TemplateHandle");
#endif

#endif
