// YUV to 24-bit and 32-bit RGB: the members of the family, one line each.
#include "color_members.h"
#include "mcv_color.h"

using namespace mcvcolor;

namespace {

constexpr Addr K = Addr::kPacked;
// Used only by the YV12 sources below, which are read as one block from plane 0 rather than three
// pitched planes.
constexpr Addr C = Addr::kContiguous;
// Every YuvToRgb member here walks the source extent, so the RGB destination must be at least as
// large.
constexpr Extent kSrc = Extent::kSource;

// Casting through uint32_t makes negative values wrap before the mask, so only the low byte
// survives. For example, -1 gives 255, 256 gives 0 and 300 gives 44.
uint8_t AlphaByte(int32_t alpha) { return static_cast<uint8_t>(static_cast<uint32_t>(alpha) & 0xFFu); }

}  // namespace

// clang-format off
int32_t mcvColorNV21toBGR888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::NV21toBGR888::Run(s, d, 0); }
int32_t mcvColorNV21toRGB888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::NV21toRGB888::Run(s, d, 0); }
// The 32-bit members pass AlphaByte(a) where the 24-bit ones pass 0, so every A byte written holds
// the low byte of a.
int32_t mcvColorNV21toBGRA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return band::NV21toBGRA8888::Run(s, d, AlphaByte(a)); }
int32_t mcvColorNV21toRGBA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return band::NV21toRGBA8888::Run(s, d, AlphaByte(a)); }
int32_t mcvColorNV12toBGRA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return band::NV12toBGRA8888::Run(s, d, AlphaByte(a)); }
int32_t mcvColorNV12toRGBA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return band::NV12toRGBA8888::Run(s, d, AlphaByte(a)); }
int32_t mcvColorI420toBGR888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I420toBGR888::Run(s, d, 0); }
int32_t mcvColorI420toRGB888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I420toRGB888::Run(s, d, 0); }
int32_t mcvColorI420toBGRA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return band::I420toBGRA8888::Run(s, d, AlphaByte(a)); }
int32_t mcvColorI420toRGBA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return band::I420toRGBA8888::Run(s, d, AlphaByte(a)); }
int32_t mcvColorLPI422HtoBGRA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return band::LPI422HtoBGRA8888::Run(s, d, AlphaByte(a)); }
int32_t mcvColorLPI422HtoRGBA8888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t a) { return band::LPI422HtoRGBA8888::Run(s, d, AlphaByte(a)); }
// The trailing 0 fills the alpha argument, just as the 0 of the band members does.
int32_t mcvColorYUYVtoBGR888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Yuyv, Bgr888>(s, d, Rule{kNoFormatsPairRows, K, K, kSrc}, 0); }
int32_t mcvColorYUYVtoRGB888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Yuyv, Rgb888>(s, d, Rule{kNoFormatsPairRows, K, K, kSrc}, 0); }
// YV12 is 4:2:0 and takes kNoFormatsAll2. An odd last row or column gets no chroma and is left
// untouched: for a 5x3 source, column 4 and row 2 of the destination keep their old bytes.
int32_t mcvColorYV12toBGR888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Yv12, Bgr888>(s, d, Rule{kNoFormatsAll2, C, K, kSrc}, 0); }
int32_t mcvColorYV12toRGB888u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return YuvToRgb<Yv12, Rgb888>(s, d, Rule{kNoFormatsAll2, C, K, kSrc}, 0); }
// clang-format on
