// Right-angle rotation of a plane of S-byte pixels (1: luma, masks, maps;
// 2: interleaved chroma pairs; 3: 24-bit pixels), clockwise in image
// coordinates. Shared by the exported rotations and the kit's.
#ifndef IMAGING_INTERNAL_ROTATE_PIXELS_H
#define IMAGING_INTERNAL_ROTATE_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mcvrotate {

inline bool IsRightAngle(int32_t angle) { return angle == 90 || angle == 180 || angle == 270; }

// Source w x h pixels. 90: source (x, y) to destination row x, column h-1-y;
// 270: to row w-1-x, column y; 180: to row h-1-y, column w-1-x, the row's
// pixels starting `offset180` bytes into the destination row. The caller
// has checked the angle, the sizes and the pitches.
template <int32_t S>
void RotatePixels(int32_t angle, const uint8_t* src, ptrdiff_t srcPitch, int32_t w, int32_t h, uint8_t* dst,
                  ptrdiff_t dstPitch, ptrdiff_t offset180) {
    if (angle == 180) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = src + y * srcPitch;
            uint8_t* d = dst + (h - 1 - y) * dstPitch + offset180 + ptrdiff_t{w - 1} * S;
            for (int32_t x = 0; x < w; ++x) {
                for (int32_t k = 0; k < S; ++k) d[-ptrdiff_t{x} * S + k] = s[ptrdiff_t{x} * S + k];
            }
        }
        return;
    }
    // 90 and 270 walk the source in tiles so that the destination rows being
    // written stay in cache.
    constexpr int32_t kTile = 32;
    for (int32_t y0 = 0; y0 < h; y0 += kTile) {
        const int32_t y1 = y0 + kTile < h ? y0 + kTile : h;
        for (int32_t x0 = 0; x0 < w; x0 += kTile) {
            const int32_t x1 = x0 + kTile < w ? x0 + kTile : w;
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* s = src + y * srcPitch;
                for (int32_t x = x0; x < x1; ++x) {
                    uint8_t* d = angle == 90 ? dst + x * dstPitch + ptrdiff_t{h - 1 - y} * S
                                             : dst + (w - 1 - x) * dstPitch + ptrdiff_t{y} * S;
                    std::memcpy(d, s + ptrdiff_t{x} * S, S);
                }
            }
        }
    }
}

}  // namespace mcvrotate

#endif
