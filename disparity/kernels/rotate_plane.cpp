/*
 * Routes three rotate entry points, differing only in bytes per pixel (1, 2 or 3), through one
 * template that checks angle, size, pointers and pitches before RotatePixels copies; the engine
 * and band arguments go unused.
 */
#include "rotate_plane.h"

#include "osim_types.h"
#include "rotate_pixels.h"

namespace {

template <int32_t S>
int32_t Rotate(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h,
               int32_t angle) {
    if (!mcvrotate::IsRightAngle(angle)) return OSP_ERR_UNSUPPORTED;
    // Empty sizes succeed before the pointer checks, so null planes with zero width are no error.
    if (w <= 0 || h <= 0) return OSP_OK;
    // Destination row bytes: width for 180, height otherwise; 640x480 pairs at 90 need 960.
    const int64_t dstRow = int64_t{angle == 180 ? w : h} * S;
    if (src == nullptr || dst == nullptr || int64_t{srcPitch} < int64_t{w} * S || dstPitch < dstRow) {
        return OSP_ERR_INVALID_ARG;
    }
    // For 180 the offset skips the leading pitch bytes beyond one row.
    mcvrotate::RotatePixels<S>(angle, src, srcPitch, w, h, dst, dstPitch, angle == 180 ? dstPitch - dstRow : 0);
    return OSP_OK;
}

}  // namespace

int32_t RotatePlane(TaskEngine*, int32_t, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                    int32_t width, int32_t height, int32_t angle) {
    return Rotate<1>(src, srcPitch, dst, dstPitch, width, height, angle);
}

int32_t RotatePlaneUV(TaskEngine*, int32_t, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height, int32_t angle) {
    return Rotate<2>(src, srcPitch, dst, dstPitch, width, height, angle);
}

int32_t RotatePlaneBGR(TaskEngine*, int32_t, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                       int32_t width, int32_t height, int32_t angle) {
    return Rotate<3>(src, srcPitch, dst, dstPitch, width, height, angle);
}
