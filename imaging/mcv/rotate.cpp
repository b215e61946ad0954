// The exported right-angle rotations of 8-bit and interleaved chroma planes.
#include "mcv_rotate.h"
#include "rotate_pixels.h"

namespace {

// Pixel size S; source w x h pixels with its pitch; the destination's size in
// pixels. Nothing is written unless the destination has the rotated size and
// both pitches hold a row.
template <int32_t S>
void Rotate(int32_t angle, const uint8_t* src, int32_t srcPitch, int32_t w, int32_t h, uint8_t* dst,
            int32_t dstPitch, int32_t dstW, int32_t dstH) {
    if (src == nullptr || dst == nullptr || !mcvrotate::IsRightAngle(angle)) return;
    if (w <= 0 || h <= 0) return;
    const bool quarter = angle != 180;
    if (dstW != (quarter ? h : w) || dstH != (quarter ? w : h)) return;
    if (int64_t{srcPitch} < int64_t{w} * S || int64_t{dstPitch} < int64_t{dstW} * S) return;
    mcvrotate::RotatePixels<S>(angle, src, srcPitch, w, h, dst, dstPitch, 0);
}

}  // namespace

void mcvRotateYRestrictAngle(int32_t angle, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                             int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t dstWidth,
                             int32_t dstHeight) {
    Rotate<1>(angle, src, srcPitch, srcWidth, srcHeight, dst, dstPitch, dstWidth, dstHeight);
}

void mcvRotateUVRestrictAngle(int32_t angle, const uint8_t* src, int32_t srcPitch, int32_t srcWidth,
                              int32_t srcHeight, uint8_t* dst, int32_t dstPitch, int32_t dstWidth,
                              int32_t dstHeight) {
    // Widths are bytes; an odd last byte of a row is not part of a pair.
    Rotate<2>(angle, src, srcPitch, srcWidth / 2, srcHeight, dst, dstPitch, dstWidth / 2, dstHeight);
}
