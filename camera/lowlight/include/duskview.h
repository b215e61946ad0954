// Night-scene detector: tells from a frame's luma plane, ISO value and
// exposure time whether the frame shows a night scene, and how dark it is.
// All state is in the exported globals below; one detection at a time.
#ifndef CAMERA_LOWLIGHT_DUSKVIEW_H
#define CAMERA_LOWLIGHT_DUSKVIEW_H

#include <stdint.h>

#define DUSKVIEW_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

#define DUSKVIEW_TABLE_ROWS 9
#define DUSKVIEW_CELLS 9

// One tuning row, and the tuning chosen for the last frame.
struct DuskViewTuning {
    int32_t iso;
    float exposure;  // seconds
    float rate;      // share of a cell that must be dark
    int32_t grey;    // darkest luma counted as dark
};

struct DuskViewCurrent {
    float rate;
    int32_t grey;
};

struct DuskViewReal {
    float ratio;       // always 0
    int32_t quantile;  // first luma below which more than `rate` of the frame lies
};

DUSKVIEW_EXPORT extern struct DuskViewTuning table[DUSKVIEW_TABLE_ROWS];
DUSKVIEW_EXPORT extern struct DuskViewTuning result_t;
DUSKVIEW_EXPORT extern struct DuskViewCurrent CurrentValue;
DUSKVIEW_EXPORT extern struct DuskViewReal RealValue;
// Luma histogram of each cell of the 3 x 3 grid, cell index 3 * row + column.
DUSKVIEW_EXPORT extern int32_t PartImageHistogram[DUSKVIEW_CELLS][256];
DUSKVIEW_EXPORT extern int32_t WholeImageHistogram[256];
DUSKVIEW_EXPORT extern int32_t statistic_number_around;  // dark corner cells
DUSKVIEW_EXPORT extern int32_t statistic_number_part;    // dark cells
DUSKVIEW_EXPORT extern int32_t is_or_not_night_scene;

// Returns 1 for a night scene, else 0. `luma` has rows of `width` bytes and at
// least width * height bytes. A null plane or a width or height of 0 or less
// gives 0 with every result global cleared. A frame under 3 pixels a side has
// no whole grid cell: nothing is counted, no cell is dark, and it gives 0.
DUSKVIEW_EXPORT int32_t DuskViewDetection(const uint8_t* luma, int32_t iso, int32_t exposure_us, int32_t width,
                                          int32_t height);
// Darkness level 1 to 6 of the last detection's night scene; 0 when it was
// not one.
DUSKVIEW_EXPORT int32_t ConfirmDuskViewLevel(void);

// The steps of a detection, in the order it runs them.
DUSKVIEW_EXPORT void Interpolate(int32_t iso, int32_t exposure_us);
DUSKVIEW_EXPORT void CutImageAndCalHistogramPart(const uint8_t* luma, int32_t width, int32_t height);
DUSKVIEW_EXPORT void CalculateHistogram(const uint8_t* luma, int32_t width, int32_t height);
DUSKVIEW_EXPORT void JudgementPartImage(void);
DUSKVIEW_EXPORT int32_t JudgementWholeImage(int32_t width, int32_t height);

// `pairs` holds nine {distance, row} pairs of 32-bit values.
DUSKVIEW_EXPORT void CalculateDistance(int32_t* pairs);
DUSKVIEW_EXPORT void QuickSort(int32_t* pairs, int32_t low, int32_t high);
DUSKVIEW_EXPORT void InitResult(int32_t* pairs);

#ifdef __cplusplus
}
#endif

#endif
