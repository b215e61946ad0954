// The 24-bit <-> NV21 converters run in row bands on a task engine (null:
// the whole image on the calling thread). Bands hold an even number of rows,
// so NV21 chroma rows split exactly, and the last band takes the rest; the
// output is that of the whole-image converter. A pair of descriptors the
// converter refuses is not converted at all (no band is run).
#ifndef DISPARITY_KERNELS_BANDED_CONVERT_H
#define DISPARITY_KERNELS_BANDED_CONVERT_H

#include <cstdint>

#include "band_dispatch.h"
#include "osim_types.h"

void BandedBGR888toNV21(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
void BandedRGB888toNV21(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
void BandedNV21toBGR888(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);
void BandedNV21toRGB888(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst);

#endif
