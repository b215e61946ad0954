// YUV to 24-bit and 32-bit RGB: the members of the family, one line each.
#include "color_family.h"
#include "mcv_color.h"

using namespace mcvcolor;

namespace {

constexpr Addr P = Addr::kPitch;
constexpr Addr K = Addr::kPacked;
constexpr Addr C = Addr::kContiguous;
constexpr Extent kSrc = Extent::kSource;

uint8_t AlphaByte(int32_t alpha) { return static_cast<uint8_t>(static_cast<uint32_t>(alpha) & 0xFFu); }

}  // namespace

// clang-format off
int32_t mcvColorNV21toBGR888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Nv21, Bgr888>(s, d, kPitchedFromYuv, 0); }
int32_t mcvColorNV21toRGB888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Nv21, Rgb888>(s, d, kPitchedFromYuv, 0); }
int32_t mcvColorNV21toBGRA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return YuvToRgb<Nv21, Bgra8888>(s, d, kPitchedFromYuv, AlphaByte(a)); }
int32_t mcvColorNV21toRGBA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return YuvToRgb<Nv21, Rgba8888>(s, d, kPitchedFromYuv, AlphaByte(a)); }
int32_t mcvColorNV12toBGRA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return YuvToRgb<Nv12, Bgra8888>(s, d, kPitchedFromYuv, AlphaByte(a)); }
int32_t mcvColorNV12toRGBA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return YuvToRgb<Nv12, Rgba8888>(s, d, kPitchedFromYuv, AlphaByte(a)); }
int32_t mcvColorI420toBGR888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<I420, Bgr888>(s, d, kPitchedFromYuv, 0); }
int32_t mcvColorI420toRGB888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<I420, Rgb888>(s, d, kPitchedFromYuv, 0); }
int32_t mcvColorI420toBGRA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return YuvToRgb<I420, Bgra8888>(s, d, kPitchedFromYuv, AlphaByte(a)); }
int32_t mcvColorI420toRGBA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return YuvToRgb<I420, Rgba8888>(s, d, kPitchedFromYuv, AlphaByte(a)); }
int32_t mcvColorLPI422HtoBGRA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return YuvToRgb<Lpi422h, Bgra8888>(s, d, Rule{kBothFormatsAll2, P, P, kSrc}, AlphaByte(a)); }
int32_t mcvColorLPI422HtoRGBA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return YuvToRgb<Lpi422h, Rgba8888>(s, d, Rule{kBothFormatsAll2, P, P, kSrc}, AlphaByte(a)); }
int32_t mcvColorYUYVtoBGR888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Yuyv, Bgr888>(s, d, Rule{kNoFormatsPairRows, K, K, kSrc}, 0); }
int32_t mcvColorYUYVtoRGB888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Yuyv, Rgb888>(s, d, Rule{kNoFormatsPairRows, K, K, kSrc}, 0); }
int32_t mcvColorYV12toBGR888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Yv12, Bgr888>(s, d, Rule{kNoFormatsAll2, C, K, kSrc}, 0); }
int32_t mcvColorYV12toRGB888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Yv12, Rgb888>(s, d, Rule{kNoFormatsAll2, C, K, kSrc}, 0); }
// clang-format on
