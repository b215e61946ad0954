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

// The band worker of the converter for a format pair, or null when that
// converter has none.
TaskFunc ColorBandWorkerFor(PixelFormat source, PixelFormat destination);

#endif
