// Scan-line flood fill of an 8-bit plane on the calling thread.
#ifndef DISPARITY_KERNELS_FLOOD_FILL_H
#define DISPARITY_KERNELS_FLOOD_FILL_H

#include <cstdint>

// One pending row segment: the run [l, r] of row y found from the run
// [prevl, prevr] of row y + dir.
struct FillSegment {
    uint16_t y;
    uint16_t l;
    uint16_t r;
    uint16_t prevl;
    uint16_t prevr;
    int16_t dir;
};

// Area (filled pixels) and the inclusive bounds of the filled region.
struct FillRegion {
    int32_t area;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Largest width or height: coordinates are kept in 16 bits.
constexpr int32_t kFillMaxSide = 65535;

// Replaces the 4- or 8-connected region of pixels equal to the seed pixel by
// the low byte of `newValue` (8-connected when the low byte of `connectivity`,
// read as a signed byte, is 8) and writes `report` when it is not null.
//
// The caller's ring holds the pending segments; when a fill needs more than
// `capacity` at once, the pending segments move to a larger ring taken with
// MMemAlloc and released before the call returns.
//
// 0 after a fill. 2, with nothing changed, for a null plane or ring, a
// capacity below 1, a width or height outside 1 .. 65535, a seed outside the
// plane, or a seed pixel that already holds the new value. 4 when a larger ring
// cannot be had: the fill stops there, part of the region is filled and the
// report is not written.
int32_t FloodFillRegion(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t seedX,
                        int32_t seedY, int32_t newValue, FillRegion* report, FillSegment* ring,
                        int32_t capacity, int32_t connectivity);

#endif
