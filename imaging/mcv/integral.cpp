// Integral images. Sums are kept in unsigned 32 bits, so that an image whose
// total passes 2^31 wraps instead of overflowing a signed sum.
#include <algorithm>
#include <cstddef>

#include "mcv_warp.h"

namespace {

// Row r of a destination of 32-bit entries.
inline int32_t* Row(int32_t* dst, ptrdiff_t pitchBytes, int32_t r) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(dst) + r * pitchBytes);
}

inline int32_t AsEntry(uint32_t v) { return static_cast<int32_t>(v); }

// Rows top..bottom and columns left..right (inclusive, inside the image):
// entry (i + 1, c + 1) = running sum of row i from `left` + entry (i, c + 1).
void Accumulate(const uint8_t* src, ptrdiff_t srcPitch, int32_t* dst, ptrdiff_t dstPitch, int32_t left, int32_t top,
                int32_t right, int32_t bottom) {
    for (int32_t i = top; i <= bottom; ++i) {
        const uint8_t* s = src + i * srcPitch;
        const int32_t* above = Row(dst, dstPitch, i);
        int32_t* out = Row(dst, dstPitch, i + 1);
        out[left] = 0;
        uint32_t sum = 0;
        for (int32_t c = left; c <= right; ++c) {
            sum += s[c];
            out[c + 1] = AsEntry(sum + static_cast<uint32_t>(above[c + 1]));
        }
    }
}

bool PitchesOk(int32_t srcPitch, int32_t dstPitch, uint32_t width) {
    return width <= static_cast<uint32_t>(INT32_MAX / 4) - 1 && int64_t{srcPitch} >= int64_t{width} &&
           int64_t{dstPitch & ~3} >= (int64_t{width} + 1) * 4;
}

}  // namespace

int32_t mcvIntegral(const uint8_t* src, uint32_t width, uint32_t height, int32_t srcPitch, int32_t* dst,
                    int32_t dstPitch) {
    if (src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    if (!PitchesOk(srcPitch, dstPitch, width) || height > static_cast<uint32_t>(INT32_MAX) - 1) return MCV_ERR_ARG;
    const ptrdiff_t dp = dstPitch & ~3;
    std::fill_n(dst, width + 1, 0);
    Accumulate(src, srcPitch, dst, dp, 0, 0, static_cast<int32_t>(width) - 1, static_cast<int32_t>(height) - 1);
    return MCV_OK;
}

int32_t mcvIntegralWithRect(const uint8_t* src, int32_t srcPitch, int32_t* dst, int32_t dstPitch, uint32_t width,
                            uint32_t height, const int32_t* rect) {
    if (src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    if (!PitchesOk(srcPitch, dstPitch, width) || height > static_cast<uint32_t>(INT32_MAX) - 1) return MCV_ERR_ARG;
    const ptrdiff_t dp = dstPitch & ~3;
    for (uint32_t r = 0; r <= height; ++r) std::fill_n(Row(dst, dp, static_cast<int32_t>(r)), width + 1, 0);
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    int32_t left = 0, top = 0, right = w - 1, bottom = h - 1;
    if (rect != nullptr) {
        left = std::max(rect[0], 0);
        top = std::max(rect[1], 0);
        right = std::min(rect[2], w - 1);
        bottom = std::min(rect[3], h - 1);
    }
    if (bottom < top || right < left) return MCV_OK;
    Accumulate(src, srcPitch, dst, dp, left, top, right, bottom);
    return MCV_OK;
}
