// The preprocessor: a raw 16-bit frame becomes an 8-bit fingerprint image
// rated with a quality and a coverage, against the per-pixel base level b of
// the calibration (the finger signal of a pixel is b - raw). Called while not
// calibrated, it calibrates from a base frame instead.
#ifndef FPM_PREPROCESS_H
#define FPM_PREPROCESS_H

#include <cstdint>

#include "records.h"

namespace fpm {

constexpr int32_t kRawRangeRefused = 10666;  // the raw range check failed (chip types 1, 8)
constexpr int32_t kFrameRefused = 20666;     // no finger, or too little of one (chip types 1, 8)
constexpr int32_t kDefaultQuality = 30;

// What preProcess reads besides the frame.
struct PreprocessArgs {
    uint32_t chipInfo;        // flagChipInfo
    int32_t thresholdSelect;  // PELLOR_THRESHOLD_SELECT_BMP
};

struct PreprocessResult {
    int32_t quality = 0;
    int32_t coverage = 0;
    int32_t statistic = 0;  // the normaliser's: touched pixels x 1000 + contrast (0 to 999)
};

// `raw` holds `length` bytes: rows x cols little-endian pixels (anything else
// is refused with 0x80000002). Calibrated: *image (made when null, reused
// when of the sensor's size) gets the image; 0, 10666 or 20666. Not
// calibrated: sets b from the frame and *calibrated, no image; 0 (also when a
// chip type 62 or 63 frame is refused and stays uncalibrated) or 10666.
// 0x80000004 when a work area cannot be allocated (nothing changed).
// `quality` in: the default (30 when above 100).
int32_t preProcess(CoreMat** image, const uint8_t* raw, uint32_t length, CalibParam* calib,
                   const PreprocessArgs& args, bool* calibrated, int32_t quality, PreprocessResult* out);

// ---- Stages, exposed for their tests ----

// Chip types 1 and 8: more than 96 % of the pixels inside a 2-pixel border
// lie in 51 ... 4049.
bool RawRangeOk(const uint8_t* raw, int32_t rows, int32_t cols);

// The level calibration adds to a base frame: 4095 (chip types 1, 5, 8), 4096
// (chip type 4), 0 (others); with pixel cancel 4095 - the frame's inner mean.
int32_t CalibrationOffset(int32_t chipType, bool pixelCancel, const uint8_t* raw, int32_t rows, int32_t cols);

// Whether image B replaces image A, from A's energy m, B's energy m2, their
// difference d, the threshold T and the chip type's limits.
bool TakeImageB(int32_t m, int32_t m2, int32_t d, int32_t threshold, int32_t chipType);

// Steps 9 and 10: chip type 8's contrast and artefact rules, then the weak-frame rule.
int32_t AdjustQuality(int32_t chipType, int32_t quality, int32_t statistic, bool artefact, bool weak);

// Mean gradient energy of an 8-bit image (cols x rows) over a mask's non-zero
// pixels: of squared central differences / 16 when `squared`, else of
// absolute ones x 32.
int32_t ImageEnergy(const uint8_t* image, const CoreMat* mask, bool squared);

// Rates an 8-bit image (0x80000003 for any other, 0x80000004 without memory):
// quality and coverage 0 to 100. A coverage input (pixels) caps the
// coverage; a quality input of 1 adds 10. `foreground`, when given, is the
// image's segmentation at threshold 120 (255 foreground) that the caller
// already made; else RateImage makes it.
int32_t RateImage(const CoreMat* image, int32_t coverageInput, int32_t qualityInput, int32_t* quality,
                  int32_t* coverage, const CoreMat* foreground = nullptr);

}  // namespace fpm

#endif
