// How even the sensor's response is under a flat test object: the factory
// flat-input test hands over base frames (no touch) and raw frames (the flat
// object), and gets counts of pixels that differ from their neighbours, the
// worst 5 x 5 clusters, a line-defect flag and a verdict.
#ifndef PELLORFP_PIXEL_CONSISTENCY_H
#define PELLORFP_PIXEL_CONSISTENCY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Frames are rows x cols unsigned 16-bit pixels in row order.
typedef struct PixelConsistencyInput {
    int32_t rows;
    int32_t cols;
    int32_t unused;  // 8 by the caller, not read
    const uint16_t* const* base_frames;
    const uint16_t* const* raw_frames;
    int32_t base_count;
    int32_t raw_count;
} PixelConsistencyInput;

// The caller's record. work_map holds rows x cols bytes, cleared by the
// caller; every flagged pixel gets a 1.
typedef struct PixelConsistencyResult {
    uint16_t total;       // pixels whose relative neighbour difference exceeds 10
    uint16_t local;       // most of them in one 5 x 5 block
    uint16_t localworst;  // most pixels above 20 in one 5 x 5 block
    uint32_t sigular;     // sum of the relative differences above 7
    uint16_t inCircle;    // stays 0
    uint16_t bigBubble;   // stays 0
    uint16_t line;        // 1 when a line defect was found
    uint16_t avgDiffVal;  // mean base-minus-raw difference
    uint8_t* work_map;
} PixelConsistencyResult;

// 1 pass, 0 fail, -1 refused: null input, result or work map, a frame count
// of 0, a null frame, a size too small for the statistics window, or a
// working buffer that could not be allocated (no verdict then). With both
// frame lists null the record is judged as the caller gave it.
int32_t Pixel_GetConsistency(const PixelConsistencyInput* input, PixelConsistencyResult* result);

#ifdef __cplusplus
}
#endif

#endif
