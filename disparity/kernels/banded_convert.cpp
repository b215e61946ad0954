/*
 * Converts between 24-bit BGR or RGB and NV21 by splitting the rows of one checked image pair into
 * bands. Each public converter forwards to Banded with its check rule, checker and whole-image
 * converter. Banded checks once, then either calls the converter on the whole pair or hands
 * RunBands a plan whose callback converts one band on local copies of the two descriptors. The
 * caller's descriptors are only read, so the bands share no written state beyond their own rows of
 * the planes.
 */
#include "banded_convert.h"

#include "band_dispatch.h"
#include "color_family.h"
#include "mcv_color.h"

using namespace mcvcolor;

namespace {

using CheckFn = int32_t (*)(const OSIM_OFFSCREEN*, const OSIM_OFFSCREEN*, const Rule&, int32_t*, int32_t*);
using ConvertFn = int32_t (*)(const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*);

// Checks the whole pair once, then converts the walked extent in bands of an
// even number of rows: each band runs the converter on descriptors whose
// planes start at the band's first row; the last band takes the rest of both
// images.
template <class Src, class Dst>
void Banded(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, const Rule& rule,
            CheckFn check, ConvertFn convert) {
    int32_t w = 0, h = 0;
    // A refused pair returns before any band runs; the functions return void, so the caller sees
    // only an unchanged destination.
    if (check(s, d, rule, &w, &h) != MCV_OK) return;
    if (engine.Count() == 0) {
        convert(s, d);
        return;
    }
    const int32_t count = CountedBands(bands, h).count;
    // Rows per band are h / count with the low bit cleared, so every band boundary is an even row
    // and NV21 chroma rows split whole: h = 100 with 3 bands gives 33, cleared to 32.
    const BandPlan plan{count, (h / count) & ~1};
    RunBands(engine, plan, h, [&](const BandRows& b) {
        if (b.first == b.end) return;
        OSIM_OFFSCREEN sb = *s;
        OSIM_OFFSCREEN db = *d;
        const bool last = b.end == h;
        sb.height = last ? s->height - b.first : b.end - b.first;
        db.height = last ? d->height - b.first : b.end - b.first;
        Src::MoveToRow(&sb, b.first);
        Dst::MoveToRow(&db, b.first);
        convert(&sb, &db);
    });
}

}  // namespace

void BandedBGR888toNV21(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) {
    Banded<Bgr888, Nv21>(engine, bands, src, dst, kPitchedToYuv, CheckRgbToYuv<Bgr888, Nv21>, mcvColorBGR888toNV21u8);
}

void BandedRGB888toNV21(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) {
    Banded<Rgb888, Nv21>(engine, bands, src, dst, kPitchedToYuv, CheckRgbToYuv<Rgb888, Nv21>, mcvColorRGB888toNV21u8);
}

void BandedNV21toBGR888(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) {
    Banded<Nv21, Bgr888>(engine, bands, src, dst, kPitchedFromYuv, CheckYuvToRgb<Nv21, Bgr888>,
                         mcvColorNV21toBGR888u8);
}

void BandedNV21toRGB888(BandEngines engine, int32_t bands, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) {
    Banded<Nv21, Rgb888>(engine, bands, src, dst, kPitchedFromYuv, CheckYuvToRgb<Nv21, Rgb888>,
                         mcvColorNV21toRGB888u8);
}
