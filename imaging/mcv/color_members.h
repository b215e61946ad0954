// The member table of the colour converters: the 42 members with band workers
// and the raw-buffer re-packers, each named once with its rule.
#ifndef IMAGING_MCV_COLOR_MEMBERS_H
#define IMAGING_MCV_COLOR_MEMBERS_H

#include <cstdint>

#include "color_family.h"
#include "osim_types.h"

namespace mcvcolor {

// A member named once with its rule, so that the exported converter, its band
// worker and the whole-image check of the multi-threaded conversion agree.
// Run takes the alpha byte of the 32-bit RGB outputs (ignored by the others).
template <class S, class D, const Rule& R>
struct YuvToRgbMember {
    using Src = S;
    using Dst = D;
    static int32_t Check(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d) {
        int32_t w = 0, h = 0;
        return CheckYuvToRgb<S, D>(s, d, R, &w, &h);
    }
    static int32_t Run(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, uint8_t alpha) { return YuvToRgb<S, D>(s, d, R, alpha); }
};
template <class S, class D, const Rule& R>
struct RgbToYuvMember {
    using Src = S;
    using Dst = D;
    static int32_t Check(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d) {
        int32_t w = 0, h = 0;
        return CheckRgbToYuv<S, D>(s, d, R, &w, &h);
    }
    static int32_t Run(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, uint8_t) { return RgbToYuv<S, D>(s, d, R); }
};
template <class S, class D, const RepackRule& R>
struct RepackMember {
    using Src = S;
    using Dst = D;
    static constexpr const RepackRule& kRule = R;
    static int32_t Check(const OSIM_OFFSCREEN* s, const OSIM_OFFSCREEN* d) {
        int32_t w = 0, h = 0;
        return CheckRepack<S, D>(s, d, R, &w, &h);
    }
    static int32_t Run(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d, uint8_t) { return Repack<S, D>(s, d, R); }
};

// Re-packing rules of the descriptor members (the source width unchecked: the
// walked destination bounds it).
inline constexpr Checks kBothFormatsRows2{true, 0, 2, 2, 2};
inline constexpr RepackRule kRepackPairs{{kBothFormatsAll2, Addr::kPitch, Addr::kPitch, Extent::kDestination}, false, false};
inline constexpr RepackRule kRepackPairsLoose{{kBothFormatsRows2, Addr::kPitch, Addr::kPitch, Extent::kDestination}, false, false};
inline constexpr RepackRule kRepackEveryRow{{kBothFormatsRows2, Addr::kPitch, Addr::kPitch, Extent::kDestination}, true, false};

// The 42 members with band workers.
namespace band {
using NV21toBGR888 = YuvToRgbMember<Nv21, Bgr888, kPitchedFromYuv>;
using NV21toRGB888 = YuvToRgbMember<Nv21, Rgb888, kPitchedFromYuv>;
using NV21toBGRA8888 = YuvToRgbMember<Nv21, Bgra8888, kPitchedFromYuv>;
using NV21toRGBA8888 = YuvToRgbMember<Nv21, Rgba8888, kPitchedFromYuv>;
using NV12toBGRA8888 = YuvToRgbMember<Nv12, Bgra8888, kPitchedFromYuv>;
using NV12toRGBA8888 = YuvToRgbMember<Nv12, Rgba8888, kPitchedFromYuv>;
using I420toBGR888 = YuvToRgbMember<I420, Bgr888, kPitchedFromYuv>;
using I420toRGB888 = YuvToRgbMember<I420, Rgb888, kPitchedFromYuv>;
using I420toBGRA8888 = YuvToRgbMember<I420, Bgra8888, kPitchedFromYuv>;
using I420toRGBA8888 = YuvToRgbMember<I420, Rgba8888, kPitchedFromYuv>;
using LPI422HtoBGRA8888 = YuvToRgbMember<Lpi422h, Bgra8888, kPitchedFromYuvSourceExtent>;
using LPI422HtoRGBA8888 = YuvToRgbMember<Lpi422h, Rgba8888, kPitchedFromYuvSourceExtent>;
using BGR888toNV21 = RgbToYuvMember<Bgr888, Nv21, kPitchedToYuv>;
using BGRA8888toNV21 = RgbToYuvMember<Bgra8888, Nv21, kPitchedToYuv>;
using RGBA8888toNV21 = RgbToYuvMember<Rgba8888, Nv21, kPitchedToYuv>;
using BGRA8888toNV12 = RgbToYuvMember<Bgra8888, Nv12, kPitchedToYuv>;
using RGBA8888toNV12 = RgbToYuvMember<Rgba8888, Nv12, kPitchedToYuv>;
using BGRA8888toI420 = RgbToYuvMember<Bgra8888, I420, kPitchedToYuv>;
using RGBA8888toI420 = RgbToYuvMember<Rgba8888, I420, kPitchedToYuv>;
using BGR888toI420 = RgbToYuvMember<Bgr888, I420, kPitchedToYuv>;
using RGB888toI420 = RgbToYuvMember<Rgb888, I420, kPitchedToYuv>;
using BGRA8888toLPI422H = RgbToYuvMember<Bgra8888, Lpi422h, kPitchedToYuv>;
using RGBA8888toLPI422H = RgbToYuvMember<Rgba8888, Lpi422h, kPitchedToYuv>;
using I420toNV21 = RepackMember<I420, Nv21, kRepackPairs>;
using NV21toI420 = RepackMember<Nv21, I420, kRepackPairsLoose>;
using NV12toI420 = RepackMember<Nv12, I420, kRepackPairs>;
using I420toYUYV = RepackMember<I420, Yuyv, kRepackPairs>;
using I422HtoI420 = RepackMember<I422h, I420, kRepackEveryRow>;
using I422HtoNV21 = RepackMember<I422h, Nv21, kRepackEveryRow>;
using I422HtoNV12 = RepackMember<I422h, Nv12, kRepackEveryRow>;
using I422HtoYUYV = RepackMember<I422h, Yuyv, kRepackEveryRow>;
using I422HtoLPI422H = RepackMember<I422h, Lpi422h, kRepackEveryRow>;
using I422VtoI420 = RepackMember<I422v, I420, kRepackPairsLoose>;
using I422VtoNV21 = RepackMember<I422v, Nv21, kRepackPairsLoose>;
using I422VtoNV12 = RepackMember<I422v, Nv12, kRepackPairsLoose>;
using I422VtoYUYV = RepackMember<I422v, Yuyv, kRepackPairsLoose>;
using I422VtoLPI422H = RepackMember<I422v, Lpi422h, kRepackPairsLoose>;
using I444toI420 = RepackMember<I444, I420, kRepackPairsLoose>;
using I444toNV21 = RepackMember<I444, Nv21, kRepackPairsLoose>;
using I444toNV12 = RepackMember<I444, Nv12, kRepackPairsLoose>;
using I444toYUYV = RepackMember<I444, Yuyv, kRepackPairsLoose>;
using I444toLPI422H = RepackMember<I444, Lpi422h, kRepackEveryRow>;
}  // namespace band

// The raw-buffer re-packers, named once. mcvColorCvt runs them on its
// descriptors as they stand: the destination's extent (the size a raw call
// is given), the source at least as large, every plane through its own
// pointer and pitch (YV12 is one block from plane 0 by definition).
namespace raw {
inline constexpr Rule kPair{kNoFormatsAll2, Addr::kPacked, Addr::kPacked, Extent::kDestination};
inline constexpr Rule kFromYv12{kNoFormatsAll2, Addr::kContiguous, Addr::kPacked, Extent::kDestination};
inline constexpr RepackRule kEveryRow{kPair, true, false};
inline constexpr RepackRule kEveryRowBottomAligned{kPair, true, true};
inline constexpr RepackRule kRowPairs{kPair, false, false};
inline constexpr RepackRule kYv12RowPairs{kFromYv12, false, false};
using YUYVtoNV21 = RepackMember<Yuyv, Nv21, kEveryRow>;
using YUYVtoNV12 = RepackMember<Yuyv, Nv12, kEveryRowBottomAligned>;
using YUYVtoI420 = RepackMember<Yuyv, I420, kRowPairs>;
using YV12toNV21 = RepackMember<Yv12, Nv21, kYv12RowPairs>;

// The raw call: both images `width` x `height`, contiguous behind `src` and
// `dst` (planes behind one another, rows without gaps).
template <class Member>
int32_t Run(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
    using Src = typename Member::Src;
    using Dst = typename Member::Dst;
    if (src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    const OSIM_OFFSCREEN s{Src::kFormat, width, height, {const_cast<uint8_t*>(src)}, {}};
    OSIM_OFFSCREEN d{Dst::kFormat, width, height, {dst}, {}};
    RepackRule rule = Member::kRule;
    rule.rule.src = rule.rule.dst = Addr::kContiguous;
    return Repack<Src, Dst>(&s, &d, rule);
}
}  // namespace raw

}  // namespace mcvcolor

#endif
