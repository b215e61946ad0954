// The exported colour converters as tables of members: name, formats, the
// layouts of both sides and a call in descriptor form.
#ifndef MCV_TESTS_COLOR_MEMBER_TABLES_H
#define MCV_TESTS_COLOR_MEMBER_TABLES_H

#include <functional>
#include <initializer_list>
#include <vector>

#include "mcv_color.h"
#include "tests/color_test_images.h"

namespace colortest {

using Convert = std::function<int32_t(const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*)>;

// One table row: a converter, its two formats, the layout Make gives each side, and fn. fn wraps
// the call as descriptor in, descriptor out, so every member is invoked the same way.
struct Member {
    // Shown in trace messages and matched by the multi-threaded test when it looks members up. If
    // two members shared a name, that lookup would take the later one.
    const char* name;
    // The dispatch test requires mcvColorCvt on these two formats to match fn exactly, in return
    // value and in bytes.
    PixelFormat src, dst;
    // Passed to Make to lay out each side. With C the planes form one contiguous block, with no
    // pitch that a test could shorten.
    Lay srcLay, dstLay;
    // A std::function, so plain converters and the WithAlpha, Raw and Cvt instances all fit this
    // one field.
    Convert fn;
    // Re-packers: every row walked (else whole row pairs); 4:2:2 chroma taken
    // from the rows y for which height - y is even.
    bool everyRow = false;
    bool bottomAligned = false;
    // Takes raw buffers (plane 0 of each, the destination's size): no pitches.
    bool raw = false;
};

// WithAlpha and Cvt both pass this value, so direct and dispatched calls get the same alpha. Its
// low byte is 0xC3.
inline constexpr int32_t kAlpha = 0x1C3;  // only the low byte reaches the image
inline constexpr Lay P = Lay::kPitch, K = Lay::kPacked, C = Lay::kContiguous;

// Fixes the alpha argument at kAlpha, so converters that take alpha fit the two-argument Convert
// signature.
template <int32_t (*F)(const OSIM_OFFSCREEN*, OSIM_OFFSCREEN*, int32_t)>
int32_t WithAlpha(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) {
    return F(s, d, kAlpha);
}

// clang-format off
inline const std::vector<Member> kYuvToRgb = {
    {"NV21toBGR888", OSIM_FMT_NV21, OSIM_FMT_BGR888, P, P, mcvColorNV21toBGR888u8},
    {"NV21toRGB888", OSIM_FMT_NV21, OSIM_FMT_RGB888, P, P, mcvColorNV21toRGB888u8},
    {"NV21toBGRA8888", OSIM_FMT_NV21, OSIM_FMT_BGRA8888, P, P, WithAlpha<mcvColorNV21toBGRA8888u8>},
    {"NV21toRGBA8888", OSIM_FMT_NV21, OSIM_FMT_RGBA8888, P, P, WithAlpha<mcvColorNV21toRGBA8888u8>},
    {"NV12toBGRA8888", OSIM_FMT_NV12, OSIM_FMT_BGRA8888, P, P, WithAlpha<mcvColorNV12toBGRA8888u8>},
    {"NV12toRGBA8888", OSIM_FMT_NV12, OSIM_FMT_RGBA8888, P, P, WithAlpha<mcvColorNV12toRGBA8888u8>},
    {"I420toBGR888", OSIM_FMT_I420, OSIM_FMT_BGR888, P, P, mcvColorI420toBGR888u8},
    {"I420toRGB888", OSIM_FMT_I420, OSIM_FMT_RGB888, P, P, mcvColorI420toRGB888u8},
    {"I420toBGRA8888", OSIM_FMT_I420, OSIM_FMT_BGRA8888, P, P, WithAlpha<mcvColorI420toBGRA8888u8>},
    {"I420toRGBA8888", OSIM_FMT_I420, OSIM_FMT_RGBA8888, P, P, WithAlpha<mcvColorI420toRGBA8888u8>},
    {"LPI422HtoBGRA8888", OSIM_FMT_LPI422H, OSIM_FMT_BGRA8888, P, P, WithAlpha<mcvColorLPI422HtoBGRA8888u8>},
    {"LPI422HtoRGBA8888", OSIM_FMT_LPI422H, OSIM_FMT_RGBA8888, P, P, WithAlpha<mcvColorLPI422HtoRGBA8888u8>},
    {"YUYVtoBGR888", OSIM_FMT_YUYV, OSIM_FMT_BGR888, K, K, mcvColorYUYVtoBGR888u8},
    {"YUYVtoRGB888", OSIM_FMT_YUYV, OSIM_FMT_RGB888, K, K, mcvColorYUYVtoRGB888u8},
    {"YV12toBGR888", OSIM_FMT_YV12, OSIM_FMT_BGR888, C, K, mcvColorYV12toBGR888u8},
    {"YV12toRGB888", OSIM_FMT_YV12, OSIM_FMT_RGB888, C, K, mcvColorYV12toRGB888u8},
};
// None of these members is wrapped in WithAlpha; every destination here is a YUV format.
inline const std::vector<Member> kRgbToYuv = {
    {"BGR888toNV21", OSIM_FMT_BGR888, OSIM_FMT_NV21, P, P, mcvColorBGR888toNV21u8},
    {"RGB888toNV21", OSIM_FMT_RGB888, OSIM_FMT_NV21, P, P, mcvColorRGB888toNV21u8},
    {"BGRA8888toNV21", OSIM_FMT_BGRA8888, OSIM_FMT_NV21, P, P, mcvColorBGRA8888toNV21u8},
    {"RGBA8888toNV21", OSIM_FMT_RGBA8888, OSIM_FMT_NV21, P, P, mcvColorRGBA8888toNV21u8},
    {"BGRA8888toNV12", OSIM_FMT_BGRA8888, OSIM_FMT_NV12, P, P, mcvColorBGRA8888toNV12u8},
    {"RGBA8888toNV12", OSIM_FMT_RGBA8888, OSIM_FMT_NV12, P, P, mcvColorRGBA8888toNV12u8},
    {"BGR888toNV12", OSIM_FMT_BGR888, OSIM_FMT_NV12, K, K, mcvColorBGR888toNV12u8},
    {"RGB888toNV12", OSIM_FMT_RGB888, OSIM_FMT_NV12, K, K, mcvColorRGB888toNV12u8},
    {"BGRA8888toI420", OSIM_FMT_BGRA8888, OSIM_FMT_I420, P, P, mcvColorBGRA8888toI420u8},
    {"RGBA8888toI420", OSIM_FMT_RGBA8888, OSIM_FMT_I420, P, P, mcvColorRGBA8888toI420u8},
    {"BGR888toI420", OSIM_FMT_BGR888, OSIM_FMT_I420, P, P, mcvColorBGR888toI420u8},
    {"RGB888toI420", OSIM_FMT_RGB888, OSIM_FMT_I420, P, P, mcvColorRGB888toI420u8},
    {"BGRA8888toLPI422H", OSIM_FMT_BGRA8888, OSIM_FMT_LPI422H, P, P, mcvColorBGRA8888toLPI422Hu8},
    {"RGBA8888toLPI422H", OSIM_FMT_RGBA8888, OSIM_FMT_LPI422H, P, P, mcvColorRGBA8888toLPI422Hu8},
    {"RGB888toI422H", OSIM_FMT_RGB888, OSIM_FMT_I422H, K, K, mcvColorRGB888toI422Hu8},
    {"BGR888toI422H", OSIM_FMT_BGR888, OSIM_FMT_I422H, K, K, mcvColorBGR888toI422Hu8},
    {"RGB888toYV24", OSIM_FMT_RGB888, OSIM_FMT_YV24, K, C, mcvColorRGB888toYV24u8},
    {"RGB888toYUYV", OSIM_FMT_RGB888, OSIM_FMT_YUYV, K, K, mcvColorRGB888toYUYVu8},
    {"BGR888toYUYV", OSIM_FMT_BGR888, OSIM_FMT_YUYV, K, K, mcvColorBGR888toYUYVu8},
    {"BGR888toYVYU", OSIM_FMT_BGR888, OSIM_FMT_YVYU, K, K, mcvColorBGR888toYVYUu8},
    {"RGB888toYVYU", OSIM_FMT_RGB888, OSIM_FMT_YVYU, K, K, mcvColorRGB888toYVYUu8},
    {"BGR888toUYVY", OSIM_FMT_BGR888, OSIM_FMT_UYVY, K, K, mcvColorBGR888toUYVYu8},
    {"RGB888toUYVY", OSIM_FMT_RGB888, OSIM_FMT_UYVY, K, K, mcvColorRGB888toUYVYu8},
    {"BGR888toVYUY", OSIM_FMT_BGR888, OSIM_FMT_VYUY, K, K, mcvColorBGR888toVYUYu8},
    {"RGB888toVYUY", OSIM_FMT_RGB888, OSIM_FMT_VYUY, K, K, mcvColorRGB888toVYUYu8},
};
// clang-format on

template <int32_t (*F)(const uint8_t*, uint8_t*, int32_t, int32_t)>
int32_t Raw(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) {
    // Only the two plane 0 pointers and the destination's width and height reach the converter. No
    // source size and no pitch is passed, so nothing on this path checks the source against the
    // destination.
    return F(s->plane[0], d->plane[0], d->width, d->height);
}

// clang-format off
inline const std::vector<Member> kRepack = {
    {"I420toNV21", OSIM_FMT_I420, OSIM_FMT_NV21, P, P, mcvColorI420toNV21u8},
    {"NV21toI420", OSIM_FMT_NV21, OSIM_FMT_I420, P, P, mcvColorNV21toI420u8},
    {"NV12toI420", OSIM_FMT_NV12, OSIM_FMT_I420, P, P, mcvColorNV12toI420u8},
    {"NV12toNV21", OSIM_FMT_NV12, OSIM_FMT_NV21, P, P, mcvColorNV12toNV21u8},
    {"I420toYUYV", OSIM_FMT_I420, OSIM_FMT_YUYV, P, P, mcvColorI420toYUYVu8},
    {"I422HtoI420", OSIM_FMT_I422H, OSIM_FMT_I420, P, P, mcvColorI422HtoI420u8, true},
    {"I422HtoNV21", OSIM_FMT_I422H, OSIM_FMT_NV21, P, P, mcvColorI422HtoNV21u8, true},
    {"I422HtoNV12", OSIM_FMT_I422H, OSIM_FMT_NV12, P, P, mcvColorI422HtoNV12u8, true},
    {"I422HtoYUYV", OSIM_FMT_I422H, OSIM_FMT_YUYV, P, P, mcvColorI422HtoYUYVu8, true},
    {"I422HtoLPI422H", OSIM_FMT_I422H, OSIM_FMT_LPI422H, P, P, mcvColorI422HtoLPI422Hu8, true},
    {"I422VtoI420", OSIM_FMT_I422V, OSIM_FMT_I420, P, P, mcvColorI422VtoI420u8},
    {"I422VtoNV21", OSIM_FMT_I422V, OSIM_FMT_NV21, P, P, mcvColorI422VtoNV21u8},
    {"I422VtoNV12", OSIM_FMT_I422V, OSIM_FMT_NV12, P, P, mcvColorI422VtoNV12u8},
    {"I422VtoYUYV", OSIM_FMT_I422V, OSIM_FMT_YUYV, P, P, mcvColorI422VtoYUYVu8},
    {"I422VtoLPI422H", OSIM_FMT_I422V, OSIM_FMT_LPI422H, P, P, mcvColorI422VtoLPI422Hu8},
    {"I444toI420", OSIM_FMT_I444, OSIM_FMT_I420, P, P, mcvColorI444toI420u8},
    {"I444toNV21", OSIM_FMT_I444, OSIM_FMT_NV21, P, P, mcvColorI444toNV21u8},
    {"I444toNV12", OSIM_FMT_I444, OSIM_FMT_NV12, P, P, mcvColorI444toNV12u8},
    {"I444toYUYV", OSIM_FMT_I444, OSIM_FMT_YUYV, P, P, mcvColorI444toYUYVu8},
    {"I444toLPI422H", OSIM_FMT_I444, OSIM_FMT_LPI422H, P, P, mcvColorI444toLPI422Hu8, true},
    {"YUYVtoNV21", OSIM_FMT_YUYV, OSIM_FMT_NV21, K, C, Raw<mcvColorYUYVtoNV21u8>, true, false, true},
    {"YUYVtoNV12", OSIM_FMT_YUYV, OSIM_FMT_NV12, K, C, Raw<mcvColorYUYVtoNV12u8>, true, true, true},
    {"YUYVtoI420", OSIM_FMT_YUYV, OSIM_FMT_I420, K, C, Raw<mcvColorYUYVtoI420u8>, false, false, true},
    {"YV12toNV21", OSIM_FMT_YV12, OSIM_FMT_NV21, C, C, Raw<mcvColorYV12toNV21u8>, false, false, true},
};
// 24-bit RGB to 16-bit RGB, ARGB8888 and the other byte order.
inline const std::vector<Member> kRgbRepack = {
    {"RGB888toBGR565", OSIM_FMT_RGB888, OSIM_FMT_BGR565, K, K, mcvColorRGB888toBGR565u8},
    {"RGB888toRGB565", OSIM_FMT_RGB888, OSIM_FMT_RGB565, K, K, mcvColorRGB888toRGB565u8},
    {"BGR888toRGB565", OSIM_FMT_BGR888, OSIM_FMT_RGB565, K, K, mcvColorBGR888toRGB565u8},
    {"BGR888toBGR565", OSIM_FMT_BGR888, OSIM_FMT_BGR565, K, K, mcvColorBGR888toBGR565u8},
    {"BGR888toARGB8888", OSIM_FMT_BGR888, OSIM_FMT_ARGB8888, K, K, mcvColorBGR888toARGB8888u8},
    {"RGB888toARGB8888", OSIM_FMT_RGB888, OSIM_FMT_ARGB8888, K, K, mcvColorRGB888toARGB8888u8},
    {"RGB888toBGR888", OSIM_FMT_RGB888, OSIM_FMT_BGR888, K, K, Raw<mcvColorRGB888toBGR888u8>, false, false, true},
};

// The raw-buffer pairs as mcvColorCvt runs them: descriptors with a plane of
// their own for each plane of the format, reached through its pitch.
inline int32_t Cvt(const OSIM_OFFSCREEN* s, OSIM_OFFSCREEN* d) { return mcvColorCvt(s, d, kAlpha); }
// These keep the everyRow and bottomAligned flags of the raw kRepack members, but raw stays false.
// The null-plane and short-pitch test therefore spoils them through mcvColorCvt. The destination
// side is K here, where the raw members use C.
inline const std::vector<Member> kRepackThroughCvt = {
    {"YUYVtoNV21 by mcvColorCvt", OSIM_FMT_YUYV, OSIM_FMT_NV21, K, K, Cvt, true},
    {"YUYVtoNV12 by mcvColorCvt", OSIM_FMT_YUYV, OSIM_FMT_NV12, K, K, Cvt, true, true},
    {"YUYVtoI420 by mcvColorCvt", OSIM_FMT_YUYV, OSIM_FMT_I420, K, K, Cvt},
    {"YV12toNV21 by mcvColorCvt", OSIM_FMT_YV12, OSIM_FMT_NV21, C, K, Cvt},
};
// The descriptor counterpart of the raw RGB888toBGR888 member, checked by the same refusal tests.
inline const std::vector<Member> kRgbRepackThroughCvt = {
    {"RGB888toBGR888 by mcvColorCvt", OSIM_FMT_RGB888, OSIM_FMT_BGR888, K, K, Cvt},
};
// clang-format on

// The members of some tables, in order.
inline std::vector<const Member*> MembersOf(std::initializer_list<const std::vector<Member>*> tables) {
    // The pointers address elements of the inline const tables, which live for the whole program,
    // so the returned list stays valid after the call.
    std::vector<const Member*> out;
    for (const auto* t : tables) {
        // Tables are taken in the order given, and each table in its own order. The dispatch
        // test's pair set and trace output follow this order.
        for (const Member& m : *t) out.push_back(&m);
    }
    return out;
}

}  // namespace colortest

#endif
