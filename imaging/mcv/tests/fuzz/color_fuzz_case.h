// One colour conversion read from a fuzzer's bytes, for the converter fuzz
// targets: a converter, two test images made for its layouts (every plane in
// a buffer of its own, exactly as large as its descriptor says), and, for a
// dishonest case, what to spoil in the descriptors: a null plane, a pitch
// shorter than the plane's (down to 0, negative or INT32_MIN), a width or
// height below the planes' (down to negative). Nothing ever claims more than
// its planes hold: no converter could tell.
//
// Bytes, in order: converter, mode bits (1 dishonest, 2 direct call with
// fuzzed format codes, 4 a destination size of its own, 8 null alpha
// pointer), source width and height, destination width and height, source
// and destination padding, 4 bytes of pixel seed, alpha, the two format
// choices, then 3 bytes for each of four spoils (two a descriptor).
#ifndef MCV_TESTS_FUZZ_COLOR_FUZZ_CASE_H
#define MCV_TESTS_FUZZ_COLOR_FUZZ_CASE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "mcv_color.h"
#include "tests/color_member_tables.h"
#include "tests/color_test_images.h"
#include "tests/fuzz/guarded_image.h"
#if defined(MCV_FUZZ_VERIFY_BUILD)
#include "mcv_verify_image.h"
#endif

namespace colorfuzz {

using colortest::Member;

inline void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "oracle failed: %s\n", what);
    std::abort();
}

// A converter and how the target may call it.
struct Converter {
    const Member* member;
    bool cvtOnly;  // a pair of mcvColorCvt without a descriptor converter of its own
};

#if defined(MCV_FUZZ_VERIFY_BUILD)
// The verification library's own converter, called directly only.
inline const Member kVerifyTail{"NV21toRGBA8888 ARMv7a tail", OSIM_FMT_NV21, OSIM_FMT_RGBA8888, colortest::P,
                                colortest::P, colortest::WithAlpha<mcvColorNV21ToRGBA8888u8_ARMv7a>};
#endif

// Every pair of mcvColorCvt (72) with the layouts its converter is made for,
// and in the verification library's build its own converter as well.
inline std::vector<Converter> AllConverters() {
    using namespace colortest;
    std::vector<Converter> out;
    for (const Member* m : MembersOf({&kYuvToRgb, &kRgbToYuv, &kRepack, &kRgbRepack})) {
        if (!m->raw) out.push_back({m, false});
    }
    for (const Member* m : MembersOf({&kRepackThroughCvt, &kRgbRepackThroughCvt})) out.push_back({m, true});
#if defined(MCV_FUZZ_VERIFY_BUILD)
    out.push_back({&kVerifyTail, false});
#endif
    return out;
}

inline const PixelFormat kCodes[] = {
    OSIM_FMT_BGR565, OSIM_FMT_RGB565, OSIM_FMT_BGR888, OSIM_FMT_RGB888, OSIM_FMT_BGRA8888, OSIM_FMT_ARGB8888,
    OSIM_FMT_RGBA8888, OSIM_FMT_YUYV, OSIM_FMT_YVYU, OSIM_FMT_UYVY, OSIM_FMT_VYUY, OSIM_FMT_I420,
    OSIM_FMT_I422V, OSIM_FMT_I422H, OSIM_FMT_I444, OSIM_FMT_YV12, OSIM_FMT_YV24, OSIM_FMT_GRAY8,
    OSIM_FMT_PLANE32, OSIM_FMT_NV12, OSIM_FMT_NV21, OSIM_FMT_LPI422H, OSIM_FMT_TWO_PLANE, OSIM_FMT_NV41};
constexpr int32_t kMaxSide = 48;
constexpr int32_t kMaxPad = 8;

struct Spoil {
    uint8_t what, which, amount;

    void Apply(OSIM_OFFSCREEN* d) const {
        const int32_t k = which % 4;
        // Down by 1 to 64, no lower than INT32_MIN.
        auto lower = [this](int32_t& v) {
            v = static_cast<int32_t>(std::max<int64_t>(int64_t{v} - 1 - amount % 64, std::numeric_limits<int32_t>::min()));
        };
        switch (what % 7) {
            case 1: d->plane[k] = nullptr; break;
            case 2: lower(d->pitch[k]); break;
            case 3: d->pitch[k] = amount % 2 == 0 ? 0 : std::numeric_limits<int32_t>::min(); break;
            case 4: lower(d->width); break;
            case 5: lower(d->height); break;
            case 6: (amount % 2 == 0 ? d->width : d->height) = std::numeric_limits<int32_t>::min(); break;
            default: break;
        }
    }
    bool Spoils() const { return what % 7 != 0; }
};

struct Case {
    Converter converter;
    bool dishonest, direct, nullAlpha;
    colortest::Image src, dst;
    uint8_t alpha;
    PixelFormat srcFormat, dstFormat;  // what the descriptors say
    Spoil spoils[2][2];                // [source, destination][first, second]

    Case() = default;
    Case(Case&&) = default;  // the images' plane pointers go with their buffers
    Case(const Case&) = delete;

    static Case Read(Reader& r, const std::vector<Converter>& converters) {
        Case c;
        c.converter = converters[r.U8() % converters.size()];
        const Member& m = *c.converter.member;
        const uint8_t mode = r.U8();
        c.dishonest = (mode & 1) != 0;
        c.direct = (mode & 2) != 0 && !c.converter.cvtOnly;
        c.nullAlpha = (mode & 8) != 0;
        const int32_t sw = r.U8() % kMaxSide, sh = r.U8() % kMaxSide;
        int32_t dw = r.U8() % kMaxSide, dh = r.U8() % kMaxSide;
        if ((mode & 4) == 0) dw = sw, dh = sh;
        const int32_t srcPad = r.U8() % kMaxPad, dstPad = r.U8() % kMaxPad;
        const uint32_t seed = r.U32();
        c.src = colortest::Make(m.src, sw, sh, m.srcLay, seed, srcPad);
        c.dst = colortest::Make(m.dst, dw, dh, m.dstLay, seed + 1, dstPad);
        c.alpha = r.U8();
        const uint8_t fs = r.U8(), fd = r.U8();
        constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
        // Mostly the member's own codes, so that the conversion itself is reached.
        c.srcFormat = c.direct && fs % 4 == 0 ? kCodes[fs / 4 % kCodeCount] : m.src;
        c.dstFormat = c.direct && fd % 4 == 0 ? kCodes[fd / 4 % kCodeCount] : m.dst;
        for (auto& side : c.spoils) {
            for (Spoil& s : side) {
                s = {r.U8(), r.U8(), r.U8()};
                if (!c.dishonest) s.what = 0;
            }
        }
        return c;
    }

    // The descriptors as this case hands them over.
    void PrepareSource(OSIM_OFFSCREEN* s) const {
        s->format = srcFormat;
        for (const Spoil& sp : spoils[0]) sp.Apply(s);
    }
    void PrepareDestination(OSIM_OFFSCREEN* d) const {
        d->format = dstFormat;
        for (const Spoil& sp : spoils[1]) sp.Apply(d);
    }

    bool FormatsChanged() const {
        return srcFormat != converter.member->src || dstFormat != converter.member->dst;
    }
    // Honest descriptors of one size that every converter takes.
    bool MustConvert() const {
        for (const auto& side : spoils) {
            for (const Spoil& s : side) {
                if (s.Spoils()) return false;
            }
        }
        return !FormatsChanged() && src.d.width == dst.d.width && src.d.height == dst.d.height &&
               src.d.width >= 2 && src.d.height >= 2;
    }
};

// The oracles every conversion keeps: a result code, no guard byte touched,
// the source never written, and a refused conversion writes nothing.
inline void CheckConversion(const Case& c, int32_t rc, const GuardedImage& src, const std::vector<Bytes>& srcBefore,
                            const GuardedImage& dst, const std::vector<Bytes>& dstBefore) {
    Check(rc == MCV_OK || rc == MCV_ERR_ARG, "result is 0 or -2");
    Check(src.Intact() && dst.Intact(), "guard bytes intact");
    Check(src.Planes() == srcBefore, "source planes unchanged");
    if (rc != MCV_OK) Check(dst.Planes() == dstBefore, "a refused conversion writes nothing");
    if (c.MustConvert()) Check(rc == MCV_OK, "honest descriptors of one size convert");
}

}  // namespace colorfuzz

#endif
