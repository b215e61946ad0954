// YUV to YUV re-packing: the members of the family, one line each.
#include "color_members.h"
#include "mcv_color.h"

using namespace mcvcolor;

// clang-format off
int32_t mcvColorI420toNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I420toNV21::Run(s, d, 0); }
// NV21 to I420 splits each interleaved V/U pair into the separate U and V planes. Like every band
// member here, it passes 0 as the third argument.
int32_t mcvColorNV21toI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::NV21toI420::Run(s, d, 0); }
int32_t mcvColorNV12toI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::NV12toI420::Run(s, d, 0); }
// NV12 and NV21 differ only in the order inside each chroma pair (U,V against V,U), so Repack
// copies the luma and reorders each pair under kRepackPairs.
int32_t mcvColorNV12toNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return Repack<Nv12, Nv21>(s, d, kRepackPairs); }
int32_t mcvColorI420toYUYVu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I420toYUYV::Run(s, d, 0); }
// I422H carries chroma on every row, so going to 4:2:0 keeps one row of each pair and drops the
// other, with no averaging.
int32_t mcvColorI422HtoI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422HtoI420::Run(s, d, 0); }
int32_t mcvColorI422HtoNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422HtoNV21::Run(s, d, 0); }
int32_t mcvColorI422HtoNV12u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422HtoNV12::Run(s, d, 0); }
int32_t mcvColorI422HtoYUYVu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422HtoYUYV::Run(s, d, 0); }
int32_t mcvColorI422HtoLPI422Hu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422HtoLPI422H::Run(s, d, 0); }
int32_t mcvColorI422VtoI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422VtoI420::Run(s, d, 0); }
int32_t mcvColorI422VtoNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422VtoNV21::Run(s, d, 0); }
int32_t mcvColorI422VtoNV12u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422VtoNV12::Run(s, d, 0); }
int32_t mcvColorI422VtoYUYVu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422VtoYUYV::Run(s, d, 0); }
int32_t mcvColorI422VtoLPI422Hu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I422VtoLPI422H::Run(s, d, 0); }
// I444 to 4:2:0 keeps one chroma sample per 2x2 block. Per the header, the I444 to LPI422H member
// below walks every row rather than row pairs.
int32_t mcvColorI444toI420u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I444toI420::Run(s, d, 0); }
int32_t mcvColorI444toNV21u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I444toNV21::Run(s, d, 0); }
int32_t mcvColorI444toNV12u8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I444toNV12::Run(s, d, 0); }
int32_t mcvColorI444toYUYVu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I444toYUYV::Run(s, d, 0); }
int32_t mcvColorI444toLPI422Hu8(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return band::I444toLPI422H::Run(s, d, 0); }
// Raw members take no descriptors, so w and h alone size the gap-free planes. For NV21 with w=4
// and h=2, the output is 8 luma bytes followed by 4 V/U bytes. Either size below 2 gives
// MCV_ERR_ARG.
int32_t mcvColorYUYVtoNV21u8(const uint8_t* s, uint8_t* d, int32_t w, int32_t h) { return raw::Run<raw::YUYVtoNV21>(s, d, w, h); }
// Chroma rows are those where h - y is even. With h=4 these are rows 0 and 2; with h=5 they are
// rows 1 and 3.
int32_t mcvColorYUYVtoNV12u8(const uint8_t* s, uint8_t* d, int32_t w, int32_t h) { return raw::Run<raw::YUYVtoNV12>(s, d, w, h); }
int32_t mcvColorYUYVtoI420u8(const uint8_t* s, uint8_t* d, int32_t w, int32_t h) { return raw::Run<raw::YUYVtoI420>(s, d, w, h); }
// The YV12 input is one block (luma, then V, then U), and its two chroma planes are interleaved
// into the V/U pairs of NV21.
int32_t mcvColorYV12toNV21u8(const uint8_t* s, uint8_t* d, int32_t w, int32_t h) { return raw::Run<raw::YV12toNV21>(s, d, w, h); }
// clang-format on
