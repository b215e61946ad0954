// The NV21 to 32-bit conversion of the columns that 16-column vector blocks
// leave over, a member of the YUV-to-RGB family on a column range.
#include "color_family.h"
#include "mcv_verify_image.h"

using namespace mcvcolor;

int32_t mcvColorNV21ToRGBA8888u8_ARMv7a(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, int32_t alpha) {
    int32_t w = 0;
    int32_t h = 0;
    // Format codes 0x802 and 0x305, both images at least 2 x 2.
    const int32_t rc = CheckYuvToRgb<Nv21, Rgba8888>(s, d, kPitchedFromYuv, &w, &h);
    if (rc != MCV_OK) return rc;
    const int32_t firstPair = (w & ~15) / 2;
    const int32_t pairs = w / 2 - firstPair;
    if (pairs <= 0) return MCV_OK;
    const YuvPlanes in = Nv21::Resolve(*s, Addr::kPitch);
    const ptrdiff_t outPitch = d->pitch[0];
    const uint8_t a = static_cast<uint8_t>(alpha & 0xFF);
    // The bytes go out blue first, whatever the descriptor's format says.
    using Out = Bgra8888;
    for (int32_t y = 0; y + 1 < h; y += 2) {
        const uint8_t* y0 = in.y + y * in.yPitch + 2 * firstPair;
        const uint8_t* u = in.u + (y / 2) * in.uPitch + firstPair * Nv21::kChromaStep;
        const uint8_t* v = in.v + (y / 2) * in.vPitch + firstPair * Nv21::kChromaStep;
        uint8_t* d0 = d->plane[0] + y * outPitch + 2 * firstPair * Out::kBpp;
        YuvPairsToRgb<Nv21, Out, true>(y0, y0 + in.yPitch, u, v, d0, d0 + outPitch, pairs, a);
    }
    return MCV_OK;
}
