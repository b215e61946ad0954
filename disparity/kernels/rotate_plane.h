// Right-angle rotations of raw planes. They take the kit's engine and
// band-count arguments but run on the calling thread.
#ifndef DISPARITY_KERNELS_ROTATE_PLANE_H
#define DISPARITY_KERNELS_ROTATE_PLANE_H

#include <cstdint>

#include "mcv_parallel.h"

// Source width x height pixels (pairs for RotatePlaneUV, 3-byte pixels for
// RotatePlaneBGR). 90 and 270 write a destination of height x width pixels;
// 180 reverses each row into the last width pixels of its destination row
// (the bytes before them stay as they were). 0; 3 for another angle; 2 for a
// null plane or a pitch that cannot hold a row (nothing written then). A
// width or height of 0 or less writes nothing.
int32_t RotatePlane(TaskEngine* engine, int32_t bands, const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                    int32_t dstPitch, int32_t width, int32_t height, int32_t angle);
int32_t RotatePlaneUV(TaskEngine* engine, int32_t bands, const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                      int32_t dstPitch, int32_t width, int32_t height, int32_t angle);
int32_t RotatePlaneBGR(TaskEngine* engine, int32_t bands, const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                       int32_t dstPitch, int32_t width, int32_t height, int32_t angle);

#endif
