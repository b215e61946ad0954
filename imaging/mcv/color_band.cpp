#include "color_band.h"

#include <type_traits>

#include "color_family.h"
#include "mcv_color.h"

using namespace mcvcolor;

namespace {

// The band's own descriptors: format, width, pitches and planes of the
// caller's, height end - first, planes moved to the band's first row.
template <class Src, class Dst, auto Convert>
void ColorBandWorker(void* arg) {
    const ColorCvtBand* band = static_cast<const ColorCvtBand*>(arg);
    if (band == nullptr || band->source == nullptr || band->destination == nullptr) return;
    // A band outside either image would move the planes off the image.
    if (band->first < 0 || band->end < band->first || band->end > band->source->height ||
        band->end > band->destination->height) {
        return;
    }
    OSIM_OFFSCREEN s = *band->source;
    OSIM_OFFSCREEN d = *band->destination;
    s.height = d.height = band->end - band->first;
    Src::MoveToRow(&s, band->first);
    Dst::MoveToRow(&d, band->first);
    if constexpr (std::is_invocable_v<decltype(Convert), const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*, int32_t>) {
        Convert(&s, &d, band->alpha != nullptr ? *band->alpha : 0xFF);
    } else {
        Convert(&s, &d);
    }
}

struct BandEntry {
    PixelFormat source;
    PixelFormat destination;
    TaskFunc worker;
};

template <class Src, class Dst, auto Convert>
constexpr BandEntry Entry() {
    return {Src::kFormat, Dst::kFormat, &ColorBandWorker<Src, Dst, Convert>};
}

// clang-format off
constexpr BandEntry kBandWorkers[] = {
    Entry<Nv21, Bgr888, mcvColorNV21toBGR888u8>(),
    Entry<Nv21, Rgb888, mcvColorNV21toRGB888u8>(),
    Entry<Nv21, Bgra8888, mcvColorNV21toBGRA8888u8>(),
    Entry<Nv21, Rgba8888, mcvColorNV21toRGBA8888u8>(),
    Entry<Nv12, Bgra8888, mcvColorNV12toBGRA8888u8>(),
    Entry<Nv12, Rgba8888, mcvColorNV12toRGBA8888u8>(),
    Entry<I420, Bgr888, mcvColorI420toBGR888u8>(),
    Entry<I420, Rgb888, mcvColorI420toRGB888u8>(),
    Entry<I420, Bgra8888, mcvColorI420toBGRA8888u8>(),
    Entry<I420, Rgba8888, mcvColorI420toRGBA8888u8>(),
    Entry<Lpi422h, Bgra8888, mcvColorLPI422HtoBGRA8888u8>(),
    Entry<Lpi422h, Rgba8888, mcvColorLPI422HtoRGBA8888u8>(),
    Entry<Bgr888, Nv21, mcvColorBGR888toNV21u8>(),
    Entry<Bgra8888, Nv21, mcvColorBGRA8888toNV21u8>(),
    Entry<Rgba8888, Nv21, mcvColorRGBA8888toNV21u8>(),
    Entry<Bgra8888, Nv12, mcvColorBGRA8888toNV12u8>(),
    Entry<Rgba8888, Nv12, mcvColorRGBA8888toNV12u8>(),
    Entry<Bgra8888, I420, mcvColorBGRA8888toI420u8>(),
    Entry<Rgba8888, I420, mcvColorRGBA8888toI420u8>(),
    Entry<Bgr888, I420, mcvColorBGR888toI420u8>(),
    Entry<Rgb888, I420, mcvColorRGB888toI420u8>(),
    Entry<Bgra8888, Lpi422h, mcvColorBGRA8888toLPI422Hu8>(),
    Entry<Rgba8888, Lpi422h, mcvColorRGBA8888toLPI422Hu8>(),
};
// clang-format on

}  // namespace

TaskFunc ColorBandWorkerFor(PixelFormat source, PixelFormat destination) {
    for (const BandEntry& e : kBandWorkers) {
        if (e.source == source && e.destination == destination) return e.worker;
    }
    return nullptr;
}
