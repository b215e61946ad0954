// HSL producers, 16-bit RGB packers, the 24-bit byte swap and the alpha fills:
// members of the RGB re-packing family (and, for I420 to HSL, of the YUV to
// RGB family with the 14-bit transform).
#include <limits>

#include "color_family.h"
#include "mcv_color.h"

using namespace mcvcolor;

namespace {

// RGB888 to RGB565 takes single pixels here; the verification library's build
// asks 2 x 2 of it, as of its 16-bit siblings.
constexpr Checks kRgb565Sizes = kFormatsOfAny ? kNoFormatsAll2 : kNoFormatsAll1;
constexpr uint32_t kMinHslSize = 3;
constexpr uint32_t kMaxSize = std::numeric_limits<int32_t>::max();

bool HslSizeOk(uint32_t width, uint32_t height) {
    return width >= kMinHslSize && height >= kMinHslSize && width <= kMaxSize && height <= kMaxSize;
}

// Rows of `width` pixels through the two pitches; pitches that do not hold a
// row are refused.
template <class Src>
int32_t HslFrom(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width, int32_t srcPitch,
                int32_t dstPitch) {
    if (src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    if (!HslSizeOk(width, height)) return MCV_ERR_ARG;
    const int64_t w = width;
    if (srcPitch < w * Src::kBpp || dstPitch < w * Hsl888::kBpp) return MCV_ERR_ARG;
    RgbRows<Src, Hsl888>(src, srcPitch, dst, dstPitch, static_cast<int32_t>(width), static_cast<int32_t>(height));
    return MCV_OK;
}

}  // namespace

// The 16-bit readers take each layout's bits the other way round from the
// packers below: the reader named BGR565 finds red in bits 11..15.
int32_t mcvColorBGR888toHSL888u8(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width, int32_t srcPitch,
                                 int32_t dstPitch) {
    return HslFrom<Bgr888>(src, dst, height, width, srcPitch, dstPitch);
}
int32_t mcvColorBGR565toHSL888u8(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width, int32_t srcPitch,
                                 int32_t dstPitch) {
    return HslFrom<Rgb565>(src, dst, height, width, srcPitch, dstPitch);
}
int32_t mcvColorRGB565toHSL888u8(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width, int32_t srcPitch,
                                 int32_t dstPitch) {
    return HslFrom<Bgr565>(src, dst, height, width, srcPitch, dstPitch);
}

// 2 x 2 blocks of the 14-bit YUV to RGB transform, each pixel then to HSL. An
// odd last column or row has no chroma of its own and is left untouched.
int32_t mcvColorI420toHSL888u8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height,
                               uint8_t* dst, int32_t yPitch, int32_t chromaPitch, int32_t dstPitch) {
    if (y == nullptr || u == nullptr || v == nullptr || dst == nullptr) return MCV_ERR_NULL;
    if (!HslSizeOk(width, height)) return MCV_ERR_ARG;
    const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    const OSIM_OFFSCREEN s{OSIM_FMT_I420, w, h, {const_cast<uint8_t*>(y), const_cast<uint8_t*>(u), const_cast<uint8_t*>(v)},
                           {yPitch, chromaPitch, chromaPitch}};
    OSIM_OFFSCREEN d{0, w, h, {dst}, {dstPitch}};
    const Rule rule{{false, 3, 3, 3, 3}, Addr::kPitch, Addr::kPitch, Extent::kDestination};
    return YuvToRgb<I420, Hsl888, Yuv14Bit>(&s, &d, rule, 0);
}

// clang-format off
int32_t mcvColorRGB888toBGR565u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbRepack<Rgb888, Bgr565>(s, d, kNoFormatsAll2); }
int32_t mcvColorRGB888toRGB565u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbRepack<Rgb888, Rgb565>(s, d, kRgb565Sizes); }
int32_t mcvColorBGR888toRGB565u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbRepack<Bgr888, Rgb565>(s, d, kNoFormatsAll2); }
int32_t mcvColorBGR888toBGR565u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbRepack<Bgr888, Bgr565>(s, d, kNoFormatsAll2); }
int32_t mcvColorBGR888toARGB8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbRepack<Bgr888, Argb8888>(s, d, kNoFormatsAll1); }
int32_t mcvColorRGB888toARGB8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbRepack<Rgb888, Argb8888>(s, d, kNoFormatsAll1); }
// clang-format on

// May run in place: each pixel is read whole before it is written.
int32_t mcvColorRGB888toBGR888u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
    if (src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    if (width < 1 || height < 1) return MCV_ERR_ARG;
    const ptrdiff_t pitch = ptrdiff_t{width} * 3;
    RgbRows<Rgb888, Bgr888>(src, pitch, dst, pitch, width, height);
    return MCV_OK;
}
