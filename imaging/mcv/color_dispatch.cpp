// The generic entry points of the colour converters: mcvColorCvt picks the
// converter of a format pair and runs it on the calling thread; the
// multi-threaded conversion cuts an image into bands on even rows and runs the
// pair's band worker on a 4-worker engine of its own.
#include <algorithm>
#include <cstdio>

#include "color_band.h"
#include "color_members.h"
#include "fan_out.h"
#include "kitbase.h"
#include "mcv_color.h"

namespace {

using namespace mcvcolor;

using DescFn = int32_t (*)(const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*);
using AlphaFn = int32_t (*)(const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*, int32_t);

// One pair and its converter in one of two calling forms.
struct Pair {
    PixelFormat source, destination;
    DescFn desc;
    AlphaFn alpha;
};
constexpr Pair D(PixelFormat s, PixelFormat d, DescFn f) { return {s, d, f, nullptr}; }
constexpr Pair A(PixelFormat s, PixelFormat d, AlphaFn f) { return {s, d, nullptr, f}; }

// The converters that take raw buffers run here on the descriptors: a raw
// call has one size and plane 0 of each image, and could neither check the
// source against the destination nor find a chroma plane of its own.
template <class Member>
int32_t RawPair(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) {
    return Member::Run(s, d, 0);
}
// May run in place, as the raw swap.
int32_t Rgb888ToBgr888(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) {
    return RgbRepack<Rgb888, Bgr888>(s, d, kNoFormatsAll1, Extent::kDestination);
}

// clang-format off
constexpr Pair kPairs[] = {
    D(OSIM_FMT_BGR888, OSIM_FMT_BGR565, mcvColorBGR888toBGR565u8),
    D(OSIM_FMT_BGR888, OSIM_FMT_RGB565, mcvColorBGR888toRGB565u8),
    D(OSIM_FMT_BGR888, OSIM_FMT_ARGB8888, mcvColorBGR888toARGB8888u8),
    D(OSIM_FMT_BGR888, OSIM_FMT_YUYV, mcvColorBGR888toYUYVu8),
    D(OSIM_FMT_BGR888, OSIM_FMT_YVYU, mcvColorBGR888toYVYUu8),
    D(OSIM_FMT_BGR888, OSIM_FMT_UYVY, mcvColorBGR888toUYVYu8),
    D(OSIM_FMT_BGR888, OSIM_FMT_VYUY, mcvColorBGR888toVYUYu8),
    D(OSIM_FMT_BGR888, OSIM_FMT_I420, mcvColorBGR888toI420u8),
    D(OSIM_FMT_BGR888, OSIM_FMT_I422H, mcvColorBGR888toI422Hu8),
    D(OSIM_FMT_BGR888, OSIM_FMT_NV12, mcvColorBGR888toNV12u8),
    D(OSIM_FMT_BGR888, OSIM_FMT_NV21, mcvColorBGR888toNV21u8),
    D(OSIM_FMT_RGB888, OSIM_FMT_BGR565, mcvColorRGB888toBGR565u8),
    D(OSIM_FMT_RGB888, OSIM_FMT_RGB565, mcvColorRGB888toRGB565u8),
    D(OSIM_FMT_RGB888, OSIM_FMT_BGR888, Rgb888ToBgr888),
    D(OSIM_FMT_RGB888, OSIM_FMT_ARGB8888, mcvColorRGB888toARGB8888u8),
    D(OSIM_FMT_RGB888, OSIM_FMT_YUYV, mcvColorRGB888toYUYVu8),
    D(OSIM_FMT_RGB888, OSIM_FMT_YVYU, mcvColorRGB888toYVYUu8),
    D(OSIM_FMT_RGB888, OSIM_FMT_UYVY, mcvColorRGB888toUYVYu8),
    D(OSIM_FMT_RGB888, OSIM_FMT_VYUY, mcvColorRGB888toVYUYu8),
    D(OSIM_FMT_RGB888, OSIM_FMT_I420, mcvColorRGB888toI420u8),
    D(OSIM_FMT_RGB888, OSIM_FMT_I422H, mcvColorRGB888toI422Hu8),
    D(OSIM_FMT_RGB888, OSIM_FMT_YV24, mcvColorRGB888toYV24u8),
    D(OSIM_FMT_RGB888, OSIM_FMT_NV12, mcvColorRGB888toNV12u8),
    D(OSIM_FMT_RGB888, OSIM_FMT_NV21, mcvColorRGB888toNV21u8),
    D(OSIM_FMT_BGRA8888, OSIM_FMT_I420, mcvColorBGRA8888toI420u8),
    D(OSIM_FMT_BGRA8888, OSIM_FMT_NV12, mcvColorBGRA8888toNV12u8),
    D(OSIM_FMT_BGRA8888, OSIM_FMT_NV21, mcvColorBGRA8888toNV21u8),
    D(OSIM_FMT_BGRA8888, OSIM_FMT_LPI422H, mcvColorBGRA8888toLPI422Hu8),
    D(OSIM_FMT_RGBA8888, OSIM_FMT_I420, mcvColorRGBA8888toI420u8),
    D(OSIM_FMT_RGBA8888, OSIM_FMT_NV12, mcvColorRGBA8888toNV12u8),
    D(OSIM_FMT_RGBA8888, OSIM_FMT_NV21, mcvColorRGBA8888toNV21u8),
    D(OSIM_FMT_RGBA8888, OSIM_FMT_LPI422H, mcvColorRGBA8888toLPI422Hu8),
    D(OSIM_FMT_YUYV, OSIM_FMT_BGR888, mcvColorYUYVtoBGR888u8),
    D(OSIM_FMT_YUYV, OSIM_FMT_RGB888, mcvColorYUYVtoRGB888u8),
    D(OSIM_FMT_YUYV, OSIM_FMT_I420, RawPair<raw::YUYVtoI420>),
    D(OSIM_FMT_YUYV, OSIM_FMT_NV12, RawPair<raw::YUYVtoNV12>),
    D(OSIM_FMT_YUYV, OSIM_FMT_NV21, RawPair<raw::YUYVtoNV21>),
    D(OSIM_FMT_I420, OSIM_FMT_BGR888, mcvColorI420toBGR888u8),
    D(OSIM_FMT_I420, OSIM_FMT_RGB888, mcvColorI420toRGB888u8),
    A(OSIM_FMT_I420, OSIM_FMT_BGRA8888, mcvColorI420toBGRA8888u8),
    A(OSIM_FMT_I420, OSIM_FMT_RGBA8888, mcvColorI420toRGBA8888u8),
    D(OSIM_FMT_I420, OSIM_FMT_YUYV, mcvColorI420toYUYVu8),
    D(OSIM_FMT_I420, OSIM_FMT_NV21, mcvColorI420toNV21u8),
    D(OSIM_FMT_I422V, OSIM_FMT_YUYV, mcvColorI422VtoYUYVu8),
    D(OSIM_FMT_I422V, OSIM_FMT_I420, mcvColorI422VtoI420u8),
    D(OSIM_FMT_I422V, OSIM_FMT_NV12, mcvColorI422VtoNV12u8),
    D(OSIM_FMT_I422V, OSIM_FMT_NV21, mcvColorI422VtoNV21u8),
    D(OSIM_FMT_I422V, OSIM_FMT_LPI422H, mcvColorI422VtoLPI422Hu8),
    D(OSIM_FMT_I422H, OSIM_FMT_YUYV, mcvColorI422HtoYUYVu8),
    D(OSIM_FMT_I422H, OSIM_FMT_I420, mcvColorI422HtoI420u8),
    D(OSIM_FMT_I422H, OSIM_FMT_NV12, mcvColorI422HtoNV12u8),
    D(OSIM_FMT_I422H, OSIM_FMT_NV21, mcvColorI422HtoNV21u8),
    D(OSIM_FMT_I422H, OSIM_FMT_LPI422H, mcvColorI422HtoLPI422Hu8),
    D(OSIM_FMT_I444, OSIM_FMT_YUYV, mcvColorI444toYUYVu8),
    D(OSIM_FMT_I444, OSIM_FMT_I420, mcvColorI444toI420u8),
    D(OSIM_FMT_I444, OSIM_FMT_NV12, mcvColorI444toNV12u8),
    D(OSIM_FMT_I444, OSIM_FMT_NV21, mcvColorI444toNV21u8),
    D(OSIM_FMT_I444, OSIM_FMT_LPI422H, mcvColorI444toLPI422Hu8),
    D(OSIM_FMT_YV12, OSIM_FMT_BGR888, mcvColorYV12toBGR888u8),
    D(OSIM_FMT_YV12, OSIM_FMT_RGB888, mcvColorYV12toRGB888u8),
    D(OSIM_FMT_YV12, OSIM_FMT_NV21, RawPair<raw::YV12toNV21>),
    A(OSIM_FMT_NV12, OSIM_FMT_BGRA8888, mcvColorNV12toBGRA8888u8),
    A(OSIM_FMT_NV12, OSIM_FMT_RGBA8888, mcvColorNV12toRGBA8888u8),
    D(OSIM_FMT_NV12, OSIM_FMT_I420, mcvColorNV12toI420u8),
    D(OSIM_FMT_NV12, OSIM_FMT_NV21, mcvColorNV12toNV21u8),
    D(OSIM_FMT_NV21, OSIM_FMT_BGR888, mcvColorNV21toBGR888u8),
    D(OSIM_FMT_NV21, OSIM_FMT_RGB888, mcvColorNV21toRGB888u8),
    A(OSIM_FMT_NV21, OSIM_FMT_BGRA8888, mcvColorNV21toBGRA8888u8),
    A(OSIM_FMT_NV21, OSIM_FMT_RGBA8888, mcvColorNV21toRGBA8888u8),
    D(OSIM_FMT_NV21, OSIM_FMT_I420, mcvColorNV21toI420u8),
    A(OSIM_FMT_LPI422H, OSIM_FMT_BGRA8888, mcvColorLPI422HtoBGRA8888u8),
    A(OSIM_FMT_LPI422H, OSIM_FMT_RGBA8888, mcvColorLPI422HtoRGBA8888u8),
};
// clang-format on
static_assert(sizeof kPairs / sizeof kPairs[0] == 72, "every dispatched pair");

constexpr uint32_t kWorkers = 4;
constexpr int32_t kMaxBands = 16;

}  // namespace

// The context of the multi-threaded conversion, in the caller's hands between
// Init and UnInit.
struct ColorCvtContext {
    TaskEngine* engine;
    int32_t initialised;
    int32_t bandCount;  // 4 x the engine's workers
    TaskFunc workers[kColorBandWorkers];
};

int32_t mcvColorCvt(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, int32_t alpha) {
    if (src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    for (const Pair& p : kPairs) {
        if (p.source != src->format || p.destination != dst->format) continue;
        return p.desc != nullptr ? p.desc(src, dst) : p.alpha(src, dst, alpha);
    }
    return MCV_ERR_ARG;
}

int32_t mcvColorCvtFunc(const OSIM_OFFSCREEN* src, const OSIM_OFFSCREEN* dst) {
    if (src == nullptr || dst == nullptr) return -1;
    return ColorBandWorkerId(src->format, dst->format);
}

ColorCvtContext* mcvColorCvtInit_MultiThreads(void) {
    TaskEngine* engine = mcvParallelInit(nullptr, kWorkers);
    if (engine == nullptr) {
        std::puts("[ERROR] Parallel engine init failed!!");
        return nullptr;
    }
    mcvTryFireCpu(engine);
    auto* context = static_cast<ColorCvtContext*>(MMemAlloc(nullptr, sizeof(ColorCvtContext)));
    if (context == nullptr) {
        std::puts("[ERROR] mcvColorCvt init failed!!");
        mcvTryRestoreCpu(engine);
        mcvParallelUninit(engine);
        return nullptr;
    }
    context->engine = engine;
    context->initialised = 1;
    context->bandCount = std::min(static_cast<int32_t>(4 * mcvParallelEngineCores(engine)), kMaxBands);
    for (int32_t i = 0; i < kColorBandWorkers; ++i) context->workers[i] = kColorBandMembers[i].worker;
    return context;
}

int32_t mcvColorCvtProcess_MultiThreads(ColorCvtContext* context, const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst,
                                        const uint8_t* alpha) {
    if (context == nullptr || src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    const int32_t id = mcvColorCvtFunc(src, dst);
    if (id < 0) {
        std::printf("[ERROR] mcvColorCvtForBigImageProcess error funcID!! %d\n", id);
        return MCV_ERR_ARG;
    }
    // The whole image is checked once, so that no band is converted of an
    // image that its converter would refuse.
    const int32_t rc = kColorBandMembers[id].check(src, dst);
    if (rc != MCV_OK) return rc;

    // Bands on even rows over the rows both images have (the converters walk
    // one image and require the other to be at least as large).
    const int32_t height = std::min(src->height, dst->height);
    const int32_t bands = std::max(1, std::min(context->bandCount, kMaxBands));
    int32_t first[kMaxBands], end[kMaxBands];
    SplitEvenBands(height, bands, first, end);
    ColorCvtBand band[kMaxBands];
    for (int32_t k = 0; k < bands; ++k) band[k] = {src, dst, first[k], end[k], alpha};
    FanOut(context->engine, context->workers[id], band, bands);
    return MCV_OK;
}

int32_t mcvColorCvtUnInit_MultiThreads(ColorCvtContext* context) {
    if (context == nullptr) return MCV_ERR_NULL;
    if (context->initialised == 0) return MCV_OK;
    TaskEngine* engine = context->engine;
    context->initialised = 0;
    MMemFree(nullptr, context);
    mcvTryRestoreCpu(engine);
    if (mcvParallelUninit(engine) < 0) {
        std::puts("[ERROR] Parallel engine UnInit failed!!");
        return MCV_ERR_STOP;
    }
    return MCV_OK;
}
