// Box mean of an 8-bit plane over a (2r + 1) x (2r + 1) window with replicated
// borders, in 16 row bands on the task engine (a null engine runs the whole
// plane on the calling thread with the same result).
//
// The window sum S is normalised with k = 2^22 / (2r + 1)^2 (truncated):
// destination = (S * k + 2^21) >> 22, exact for r = 0 and within one of the
// true mean for the radii the renderer uses.
#ifndef DISPARITY_KERNELS_BOX_FILTER_H
#define DISPARITY_KERNELS_BOX_FILTER_H

#include <cstddef>
#include <cstdint>

#include "band_dispatch.h"

// Largest radius whose weight k is not zero.
constexpr int32_t kBoxMaxRadius = 1023;

// 0; 2 for null or identical planes, a size below 1 or a radius outside
// 0 .. kBoxMaxRadius; 4 when the band scratch cannot be had (destination
// unchanged).
int32_t BoxMeanFilter(BandEngines engine, const uint8_t* source, int32_t sourcePitch,
                      uint8_t* destination, int32_t destinationPitch, int32_t width, int32_t height,
                      int32_t radius);

// The rows of a plane a band has at hand: `rows` is row `top` of the plane.
struct BoxRowSource {
    const uint8_t* rows;
    int32_t pitch;
    int32_t top;
};

// Rows [first, end) of the same box mean on the calling thread, for a band
// that runs several filters in a row over its own rows and their halo. The
// plane is width x height; every row the windows reach (first - radius to
// end - 1 + radius, clamped to the plane) must be at hand in `source`. Output
// row y goes to destination + (y - first) * destinationPitch. The arguments
// are the caller's to check (radius 0 .. kBoxMaxRadius, first < end within
// the plane); `scratch` holds BoxMeanRowsScratch(width, radius) bytes,
// aligned for 32-bit values.
size_t BoxMeanRowsScratch(int32_t width, int32_t radius);
void BoxMeanRows(const BoxRowSource& source, uint8_t* destination, int32_t destinationPitch, int32_t width,
                 int32_t height, int32_t first, int32_t end, int32_t radius, void* scratch);

#endif
