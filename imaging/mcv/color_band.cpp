/*
 * Holds the band workers of the colour converters, one table entry per converter in worker-id
 * order, each joining a format pair to its task function and the converter's whole-image check. A
 * band worker copies the caller's descriptors, cuts them to the band's rows, moves their planes to
 * the band's first row and runs the whole-image converter on the copies. SplitEvenBands gives the
 * band bounds, and the lookups find a pair's id or worker by a linear search of the table.
 */
#include "color_band.h"

#include "color_members.h"

using namespace mcvcolor;

namespace {

// The band's own descriptors: format, width, pitches and planes of the
// caller's, height end - first, planes moved to the band's first row.
template <class Member>
void ColorBandWorker(void* arg) {
    const ColorCvtBand* band = static_cast<const ColorCvtBand*>(arg);
    // The worker returns void, so a null argument or descriptor just leaves both images untouched;
    // the caller's earlier whole-image check is what reports errors.
    if (band == nullptr || band->source == nullptr || band->destination == nullptr) return;
    // A band outside either image would move the planes off the image.
    if (band->first < 0 || band->end < band->first || band->end > band->source->height ||
        band->end > band->destination->height) {
        return;
    }
    // Copies, because every band shares the caller's descriptors: changing them in place would
    // move the planes and height under the other bands still running.
    OSIM_OFFSCREEN s = *band->source;
    OSIM_OFFSCREEN d = *band->destination;
    s.height = d.height = band->end - band->first;
    Member::Src::MoveToRow(&s, band->first);
    Member::Dst::MoveToRow(&d, band->first);
    // A null alpha gives 0xFF, an opaque A byte.
    Member::Run(&s, &d, band->alpha != nullptr ? *band->alpha : 0xFF);
}

template <class Member>
constexpr ColorBandMember Entry() {
    // Both formats come from the member's own types, so a table row cannot name a pair its worker
    // does not convert.
    return {Member::Src::kFormat, Member::Dst::kFormat, &ColorBandWorker<Member>, &Member::Check};
}

}  // namespace

// In worker-id order.
const ColorBandMember kColorBandMembers[kColorBandWorkers] = {
    Entry<band::NV21toRGBA8888>(),     // 0
    Entry<band::NV21toRGB888>(),       // 1
    Entry<band::NV21toBGR888>(),       // 2
    Entry<band::NV21toI420>(),         // 3
    Entry<band::NV21toBGRA8888>(),     // 4
    Entry<band::NV12toI420>(),         // 5
    Entry<band::NV12toRGBA8888>(),     // 6
    Entry<band::NV12toBGRA8888>(),     // 7
    Entry<band::I420toRGBA8888>(),     // 8
    Entry<band::I420toRGB888>(),       // 9
    Entry<band::I420toNV21>(),         // 10
    Entry<band::I420toYUYV>(),         // 11
    Entry<band::I420toBGRA8888>(),     // 12
    Entry<band::I420toBGR888>(),       // 13
    Entry<band::RGBA8888toNV21>(),     // 14
    Entry<band::RGBA8888toNV12>(),     // 15
    Entry<band::RGBA8888toI420>(),     // 16
    Entry<band::BGRA8888toNV21>(),     // 17
    Entry<band::BGRA8888toNV12>(),     // 18
    Entry<band::BGRA8888toI420>(),     // 19
    Entry<band::RGB888toI420>(),       // 20
    Entry<band::BGR888toI420>(),       // 21
    Entry<band::BGR888toNV21>(),       // 22
    Entry<band::I422HtoI420>(),        // 23
    Entry<band::I422HtoNV21>(),        // 24
    Entry<band::I422HtoNV12>(),        // 25
    Entry<band::I422HtoYUYV>(),        // 26
    Entry<band::I422HtoLPI422H>(),     // 27
    Entry<band::I422VtoI420>(),        // 28
    Entry<band::I422VtoNV21>(),        // 29
    Entry<band::I422VtoNV12>(),        // 30
    Entry<band::I422VtoYUYV>(),        // 31
    Entry<band::I422VtoLPI422H>(),     // 32
    Entry<band::I444toI420>(),         // 33
    Entry<band::I444toNV21>(),         // 34
    Entry<band::I444toNV12>(),         // 35
    Entry<band::I444toYUYV>(),         // 36
    Entry<band::I444toLPI422H>(),      // 37
    Entry<band::BGRA8888toLPI422H>(),  // 38
    Entry<band::LPI422HtoBGRA8888>(),  // 39
    Entry<band::RGBA8888toLPI422H>(),  // 40
    Entry<band::LPI422HtoRGBA8888>(),  // 41
};

void SplitEvenBands(int32_t height, int32_t bands, int32_t* first, int32_t* end) {
    int32_t pairs = height / 2;
    int32_t row = 0;
    // Example: height 9, bands 4 gives 4 row pairs and takes 1, 1 and 1 of them, so the bands are
    // [0,2), [2,4), [4,6) and [6,9). Height 2 and bands 4 gives [0,0) three times and then [0,2);
    // an empty band runs the converter on height 0.
    for (int32_t k = 0; k < bands; ++k) {
        first[k] = row;
        if (k < bands - 1) {
            const int32_t take = pairs / (bands - k);
            pairs -= take;
            row += 2 * take;
        } else {
            row = height;
        }
        end[k] = row;
    }
}

int32_t ColorBandWorkerId(PixelFormat source, PixelFormat destination) {
    // The first matching entry wins; the ids are the table's indices.
    for (int32_t i = 0; i < kColorBandWorkers; ++i) {
        if (kColorBandMembers[i].source == source && kColorBandMembers[i].destination == destination) return i;
    }
    return -1;
}

TaskFunc ColorBandWorkerFor(PixelFormat source, PixelFormat destination) {
    const int32_t id = ColorBandWorkerId(source, destination);
    return id >= 0 ? kColorBandMembers[id].worker : nullptr;
}
