// Test images for the colour converters: each plane in its own exactly sized
// buffer (so that AddressSanitizer sees any access past a plane), with the
// sample positions of every format written out from the format definitions.
#ifndef MCV_TESTS_COLOR_TEST_IMAGES_H
#define MCV_TESTS_COLOR_TEST_IMAGES_H

#include <cstdint>
#include <random>
#include <vector>

#include "osim_types.h"

namespace colortest {

enum class Lay { kPitch, kPacked, kContiguous };

inline int32_t BytesPerPixel(PixelFormat f) {
    switch (f) {
        case OSIM_FMT_BGR888:
        case OSIM_FMT_RGB888: return 3;
        case OSIM_FMT_BGRA8888:
        case OSIM_FMT_ARGB8888:
        case OSIM_FMT_RGBA8888: return 4;
        case OSIM_FMT_BGR565:
        case OSIM_FMT_RGB565: return 2;
        default: return 0;
    }
}
inline bool IsPacked422(PixelFormat f) { return (f >> 8) == 5; }

// Chroma subsampling of a YUV format.
inline int32_t SubX(PixelFormat f) { return f == OSIM_FMT_YV24 || f == OSIM_FMT_I444 || f == OSIM_FMT_I422V ? 1 : 2; }
inline int32_t SubY(PixelFormat f) {
    return f == OSIM_FMT_NV21 || f == OSIM_FMT_NV12 || f == OSIM_FMT_I420 || f == OSIM_FMT_YV12 ||
                   f == OSIM_FMT_I422V
               ? 2
               : 1;
}

struct Image {
    OSIM_OFFSCREEN d{};
    std::vector<std::vector<uint8_t>> planes;
    Lay lay = Lay::kPitch;
    int32_t pad = 0;  // bytes a row beyond what the layout needs
};

// Every plane in a buffer of its own, exactly pitch x rows bytes. Pitched
// planes hold the chroma of an odd last row or column and get 3 bytes of
// padding a row; packed ones have the format's rounded-down sizes and no
// padding; `extraPad` adds to both. A contiguous image is one block, with the
// plane pointers and pitches of its chroma planes set into it.
inline Image Make(PixelFormat f, int32_t w, int32_t h, Lay lay, uint32_t seed, int32_t extraPad = 0) {
    Image img;
    img.lay = lay;
    img.d.format = f;
    img.d.width = w;
    img.d.height = h;
    img.pad = (lay == Lay::kPitch ? 3 : 0) + extraPad;
    auto addPlane = [&](int32_t k, int32_t rowBytes, int32_t rows) {
        img.d.pitch[k] = rowBytes + img.pad;
        img.planes.emplace_back(static_cast<size_t>(img.d.pitch[k]) * rows);
    };
    const bool up = lay == Lay::kPitch;
    const int32_t cw = up ? (w + 1) / 2 : w / 2, ch = up ? (h + 1) / 2 : h / 2;
    if (BytesPerPixel(f) != 0) {
        addPlane(0, w * BytesPerPixel(f), h);
    } else if (IsPacked422(f)) {
        addPlane(0, 2 * w, h);
    } else if (lay == Lay::kContiguous) {
        img.pad = 0;
        const size_t luma = size_t(w) * h;
        size_t chroma = 0;
        int32_t chromaPitch = w / SubX(f);
        if (f == OSIM_FMT_NV12 || f == OSIM_FMT_NV21) chroma = size_t(w) * (h / 2), chromaPitch = w;
        if (f == OSIM_FMT_YV12 || f == OSIM_FMT_I420) chroma = size_t(w / 2) * (h / 2);
        if (f == OSIM_FMT_I422H) chroma = size_t(w / 2) * h;
        if (f == OSIM_FMT_YV24) chroma = size_t(w) * h;
        const bool planar = f != OSIM_FMT_NV12 && f != OSIM_FMT_NV21;
        img.planes.emplace_back(luma + (planar ? 2 : 1) * chroma);
        uint8_t* p0 = img.planes[0].data();
        img.d.pitch[0] = w;
        img.d.plane[1] = p0 + luma;
        img.d.pitch[1] = chromaPitch;
        if (planar) img.d.plane[2] = p0 + luma + chroma, img.d.pitch[2] = chromaPitch;
    } else if (f == OSIM_FMT_NV21 || f == OSIM_FMT_NV12) {
        addPlane(0, w, h);
        addPlane(1, 2 * cw, ch);
    } else if (f == OSIM_FMT_LPI422H) {
        addPlane(0, w, h);
        addPlane(1, 2 * cw, h);
    } else if (f == OSIM_FMT_I420 || f == OSIM_FMT_I422H || f == OSIM_FMT_I422V || f == OSIM_FMT_I444) {
        const int32_t pw = SubX(f) == 2 ? cw : w, ph = SubY(f) == 2 ? ch : h;
        addPlane(0, w, h);
        addPlane(1, pw, ph);
        addPlane(2, pw, ph);
    }
    std::mt19937 rng(seed);
    for (size_t k = 0; k < img.planes.size(); ++k) {
        for (uint8_t& b : img.planes[k]) b = static_cast<uint8_t>(rng());
        img.d.plane[k] = img.planes[k].data();
    }
    return img;
}

struct YuvPtrs {
    uint8_t* y;
    uint8_t* u;  // null where the pixel has no chroma sample in the layout
    uint8_t* v;
};

// Where the Y of pixel (x, y) and the U, V that serve it are.
inline YuvPtrs Locate(Image& img, int32_t x, int32_t y) {
    const PixelFormat f = img.d.format;
    const int32_t w = img.d.width, h = img.d.height;
    uint8_t* p0 = img.planes[0].data();
    if (IsPacked422(f)) {
        uint8_t* q = p0 + size_t(y) * img.d.pitch[0] + 4 * (x / 2);
        int32_t yo = 0, uo = 1, vo = 3;
        if (f == OSIM_FMT_YVYU) uo = 3, vo = 1;
        if (f == OSIM_FMT_UYVY) yo = 1, uo = 0, vo = 2;
        if (f == OSIM_FMT_VYUY) yo = 1, uo = 2, vo = 0;
        if (x / 2 >= w / 2) return {q + yo, nullptr, nullptr};  // a lone last pixel
        return {q + yo + 2 * (x % 2), q + uo, q + vo};
    }
    uint8_t* luma = p0 + size_t(y) * img.d.pitch[0] + x;
    const int32_t cx = x / SubX(f), cy = y / SubY(f);
    // Packed and contiguous chroma planes have the rounded-down sizes.
    const int32_t cwf = w / SubX(f), chf = h / SubY(f);
    if (img.lay != Lay::kPitch && (cx >= cwf || cy >= chf)) return {luma, nullptr, nullptr};
    if (img.lay == Lay::kContiguous) {
        uint8_t* c0 = p0 + size_t(w) * h;
        if (f == OSIM_FMT_NV12 || f == OSIM_FMT_NV21) {
            uint8_t* pair = c0 + size_t(cy) * w + 2 * cx;
            return f == OSIM_FMT_NV12 ? YuvPtrs{luma, pair, pair + 1} : YuvPtrs{luma, pair + 1, pair};
        }
        uint8_t* first = c0 + size_t(cy) * cwf + cx;
        uint8_t* second = first + size_t(cwf) * chf;
        // I420 and I422H keep U first; YV12 and YV24 keep V first.
        return f == OSIM_FMT_I422H || f == OSIM_FMT_I420 ? YuvPtrs{luma, first, second} : YuvPtrs{luma, second, first};
    }
    if ((f >> 8) == 6) {
        return {luma, img.planes[1].data() + size_t(cy) * img.d.pitch[1] + cx,
                img.planes[2].data() + size_t(cy) * img.d.pitch[2] + cx};
    }
    uint8_t* pair = img.planes[1].data() + size_t(cy) * img.d.pitch[1] + 2 * cx;
    return f == OSIM_FMT_NV21 ? YuvPtrs{luma, pair + 1, pair} : YuvPtrs{luma, pair, pair + 1};
}

// Byte offsets of R, G, B (and A, or -1) in an RGB pixel.
struct RgbOrder {
    int32_t r, g, b, a;
};
inline RgbOrder OrderOf(PixelFormat f) {
    switch (f) {
        case OSIM_FMT_BGR888: return {2, 1, 0, -1};
        case OSIM_FMT_RGB888: return {0, 1, 2, -1};
        case OSIM_FMT_BGRA8888: return {2, 1, 0, 3};
        case OSIM_FMT_ARGB8888: return {1, 2, 3, 0};
        default: return {0, 1, 2, 3};
    }
}
inline uint8_t* RgbAt(Image& img, int32_t x, int32_t y) {
    return img.planes[0].data() + ptrdiff_t{y} * img.d.pitch[0] + ptrdiff_t{x} * BytesPerPixel(img.d.format);
}

}  // namespace colortest

#endif
