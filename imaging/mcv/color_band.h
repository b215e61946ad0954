// Band workers of the colour converters: task functions that convert the
// rows [first, end) of an image by running the whole-image converter on
// descriptors moved to the band. Bands start on even rows, so the half-height
// chroma rows of two bands never coincide; a band of odd height is converted
// as an image of odd height.
#ifndef MCV_COLOR_BAND_H
#define MCV_COLOR_BAND_H

#include <cstdint>

#include "mcv_parallel.h"
#include "osim_types.h"

// The argument of one band worker; the caller's, alive until the worker returns.
struct ColorCvtBand {
    const OSIM_OFFSCREEN* source;
    OSIM_OFFSCREEN* destination;
    int32_t first;        // first image row
    int32_t end;          // one past the last image row
    const uint8_t* alpha; // A byte of the 32-bit RGB outputs (null: 0xFF)
};

// The converters with band workers, by worker id.
constexpr int32_t kColorBandWorkers = 42;
struct ColorBandMember {
    PixelFormat source;
    PixelFormat destination;
    TaskFunc worker;
    // The converter's checks on the whole image: MCV_OK, MCV_ERR_NULL or MCV_ERR_ARG.
    int32_t (*check)(const OSIM_OFFSCREEN* source, const OSIM_OFFSCREEN* destination);
};
extern const ColorBandMember kColorBandMembers[kColorBandWorkers];

// Cuts `height` rows into `bands` bands on even rows: band k < bands - 1 takes
// (row pairs left) / (bands - k) row pairs, the last band the rest, an odd last
// row included. Writes [first[k], end[k]) for each band.
void SplitEvenBands(int32_t height, int32_t bands, int32_t* first, int32_t* end);

// The worker id of a format pair, or -1 when its converter has no band worker.
int32_t ColorBandWorkerId(PixelFormat source, PixelFormat destination);

// The band worker of the converter for a format pair, or null when that
// converter has none.
TaskFunc ColorBandWorkerFor(PixelFormat source, PixelFormat destination);

#endif
