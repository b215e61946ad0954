// 24-bit and 32-bit RGB to YUV: the members of the family, one line each.
#include "color_members.h"
#include "mcv_color.h"

using namespace mcvcolor;

namespace {

// Alias for the addressing mode passed as the second and third Rule fields (source, then
// destination); every RGB source and every destination below except YV24 uses it.
constexpr Addr K = Addr::kPacked;
// Used only for the YV24 destination, which the header lays out as one block from plane 0 (luma,
// then V, then U, rows without gaps) instead of separately pitched planes.
constexpr Addr C = Addr::kContiguous;

}  // namespace

// clang-format off
int32_t mcvColorBGR888toNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::BGR888toNV21::Run(s, d, 0); }
// Unlike its BGR888 twin, which runs a band worker, this member goes through RgbToYuv with the
// shared kPitchedToYuv rule rather than an inline Rule.
int32_t mcvColorRGB888toNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Rgb888, Nv21>(s, d, kPitchedToYuv); }
// Band members pass 0 in the third argument, the slot the YUV-to-32-bit-RGB members fill with the
// alpha byte; the header states that the A byte of a 32-bit source is not read.
int32_t mcvColorBGRA8888toNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::BGRA8888toNV21::Run(s, d, 0); }
int32_t mcvColorRGBA8888toNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::RGBA8888toNV21::Run(s, d, 0); }
int32_t mcvColorBGRA8888toNV12u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::BGRA8888toNV12::Run(s, d, 0); }
int32_t mcvColorRGBA8888toNV12u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::RGBA8888toNV12::Run(s, d, 0); }
// The first Rule field follows the destination's chroma layout: kNoFormatsAll2 for 4:2:0 NV12,
// kNoFormatsPairRows for the 4:2:2 targets, and kNoFormatsAll1 for 4:4:4 YV24. Extent::kSource
// walks the source, so the destination must be at least as large.
int32_t mcvColorBGR888toNV12u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Bgr888, Nv12>(s, d, Rule{kNoFormatsAll2, K, K, Extent::kSource}); }
int32_t mcvColorRGB888toNV12u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Rgb888, Nv12>(s, d, Rule{kNoFormatsAll2, K, K, Extent::kSource}); }
int32_t mcvColorBGRA8888toI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::BGRA8888toI420::Run(s, d, 0); }
int32_t mcvColorRGBA8888toI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::RGBA8888toI420::Run(s, d, 0); }
int32_t mcvColorBGR888toI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::BGR888toI420::Run(s, d, 0); }
int32_t mcvColorRGB888toI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::RGB888toI420::Run(s, d, 0); }
int32_t mcvColorBGRA8888toLPI422Hu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::BGRA8888toLPI422H::Run(s, d, 0); }
int32_t mcvColorRGBA8888toLPI422Hu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::RGBA8888toLPI422H::Run(s, d, 0); }
int32_t mcvColorRGB888toI422Hu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Rgb888, I422h>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
int32_t mcvColorBGR888toI422Hu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Bgr888, I422h>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
// YV24 is the only destination here with C addressing and with kNoFormatsAll1.
int32_t mcvColorRGB888toYV24u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Rgb888, Yv24>(s, d, Rule{kNoFormatsAll1, K, C, Extent::kSource}); }
// Chroma comes from the first pixel of each pair, not an average. For pixels p0 and p1, the U and
// V written beside their two Y bytes come from p0 alone.
int32_t mcvColorRGB888toYUYVu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Rgb888, Yuyv>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
int32_t mcvColorBGR888toYUYVu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Bgr888, Yuyv>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
int32_t mcvColorBGR888toYVYUu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Bgr888, Yvyu>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
int32_t mcvColorRGB888toYVYUu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Rgb888, Yvyu>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
int32_t mcvColorBGR888toUYVYu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Bgr888, Uyvy>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
int32_t mcvColorRGB888toUYVYu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Rgb888, Uyvy>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
int32_t mcvColorBGR888toVYUYu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Bgr888, Vyuy>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
// Each packed order has a BGR and an RGB member that differ only in the source type, Bgr888 or
// Rgb888, so a new order needs both lines with the same Rule.
int32_t mcvColorRGB888toVYUYu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return RgbToYuv<Rgb888, Vyuy>(s, d, Rule{kNoFormatsPairRows, K, K, Extent::kSource}); }
// clang-format on
