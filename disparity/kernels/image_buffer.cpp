/*
 * Allocates image descriptors as one MMemAlloc block and copies whole images or rectangles between
 * descriptors of one format. AllocImage and AllocImageEven size plane 0, carve the chroma planes
 * out of the same block and set the pitches, so FreeImage releases only plane 0. Copies look the
 * format up in kCopyFormats. Regions turns a rectangle into per-plane byte regions,
 * PlanesHoldImage checks both descriptors against the whole image, and CopyRegions copies row by
 * row with memcpy.
 */
#include "image_buffer.h"

#include <cstddef>
#include <cstring>

#include "kitbase.h"

namespace {

// Width raised to the next multiple of 4.
int64_t Pitch4(int64_t bytes) { return (bytes + 3) & ~int64_t{3}; }

// Takes one block of `bytes` for plane 0, or leaves it null and gives 4.
int32_t AllocBlock(void* context, int64_t bytes, OSIM_OFFSCREEN* image) {
    // Plane 0 is cleared first, so every failure leaves it null and a later FreeImage does
    // nothing.
    image->plane[0] = nullptr;
    // Sizes that are negative or beyond PTRDIFF_MAX are refused before the conversion to size_t.
    if (bytes < 0 || static_cast<uint64_t>(bytes) > PTRDIFF_MAX) return OSP_ERR_NO_MEMORY;
    image->plane[0] = static_cast<uint8_t*>(MMemAlloc(context, static_cast<size_t>(bytes)));
    return image->plane[0] != nullptr ? OSP_OK : OSP_ERR_NO_MEMORY;
}

// How the chroma of a copied format is laid out.
enum class Chroma {
    kNone,
    kPlanarHalfRows,  // planes 1 and 2, half width, half height (I420)
    kPlanarFullRows,  // planes 1 and 2, half width, full height (I422H)
    kPairsHalfRows,   // plane 1, interleaved pairs, half height (NV12, NV21)
    kPairsFullRows,   // plane 1, interleaved pairs, full height (0x803, 0x804)
};

struct CopyFormat {
    PixelFormat format;
    int32_t bytesPerPixel;  // of plane 0
    Chroma chroma;
    bool rectangles;  // CopyImageRect takes it too
};

// BGR888 and RGB888 are copied only as whole images, because their rectangles flag is false. A
// format missing from the table is refused by both copy functions.
constexpr CopyFormat kCopyFormats[] = {
    {OSIM_FMT_BGR888, 3, Chroma::kNone, false},
    {OSIM_FMT_RGB888, 3, Chroma::kNone, false},
    {OSIM_FMT_YUYV, 2, Chroma::kNone, true},
    {OSIM_FMT_UYVY, 2, Chroma::kNone, true},
    {OSIM_FMT_I420, 1, Chroma::kPlanarHalfRows, true},
    {OSIM_FMT_I422H, 1, Chroma::kPlanarFullRows, true},
    {OSIM_FMT_GRAY8, 1, Chroma::kNone, true},
    {OSIM_FMT_PLANE32, 4, Chroma::kNone, true},
    {OSIM_FMT_NV12, 1, Chroma::kPairsHalfRows, true},
    {OSIM_FMT_NV21, 1, Chroma::kPairsHalfRows, true},
    {OSIM_FMT_LPI422H, 1, Chroma::kPairsFullRows, true},
    {OSIM_FMT_TWO_PLANE, 1, Chroma::kPairsFullRows, true},
};

const CopyFormat* FindCopyFormat(PixelFormat format) {
    for (const CopyFormat& f : kCopyFormats) {
        if (f.format == format) return &f;
    }
    return nullptr;
}

// One plane's part of a copy: `rows` rows of `bytes` bytes from (column, row).
struct PlaneRegion {
    int32_t plane;
    int64_t column;  // in bytes
    int64_t row;
    int64_t bytes;
    int64_t rows;
};

// The regions of every plane that the rectangle covers; returns their number.
int32_t Regions(const CopyFormat& f, const ImageRect& r, PlaneRegion out[3]) {
    // Widths and offsets are taken in 64 bits, so a large rectangle multiplied by its bytes per
    // pixel does not overflow 32-bit arithmetic.
    const int64_t w = int64_t{r.right} - r.left;
    const int64_t h = int64_t{r.bottom} - r.top;
    out[0] = {0, int64_t{r.left} * f.bytesPerPixel, r.top, w * f.bytesPerPixel, h};
    switch (f.chroma) {
        case Chroma::kNone:
            return 1;
        case Chroma::kPlanarHalfRows:
        case Chroma::kPlanarFullRows: {
            const bool half = f.chroma == Chroma::kPlanarHalfRows;
            // Planar chroma halves the column and the width, and for I420 also the row and the
            // height: left 3, top 5, width and height 6 give column 1, row 2, 3 bytes and 3 rows.
            const PlaneRegion c = {1, r.left / 2, half ? r.top / 2 : r.top, w / 2, half ? h / 2 : h};
            out[1] = c;
            out[2] = c;
            out[2].plane = 2;
            return 3;
        }
        case Chroma::kPairsHalfRows:
        case Chroma::kPairsFullRows: {
            const bool half = f.chroma == Chroma::kPairsHalfRows;
            // Interleaved pairs take two bytes for every two pixels, so the byte width equals the
            // pixel width and the column is the left edge rounded down to even.
            out[1] = {1, r.left & ~1, half ? r.top / 2 : r.top, w, half ? h / 2 : h};
            return 2;
        }
    }
    return 1;
}

// Every plane the format uses is present and its pitch holds a whole row.
bool PlanesHoldImage(const CopyFormat& f, const OSIM_OFFSCREEN& image) {
    if (image.width < 0 || image.height < 0) return false;
    PlaneRegion whole[3];
    // The whole-image rectangle gives each plane's row length in bytes, which its pitch must
    // reach.
    const int32_t n = Regions(f, {0, 0, image.width, image.height}, whole);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = whole[i].plane;
        if (image.plane[p] == nullptr || image.pitch[p] < whole[i].bytes) return false;
    }
    return true;
}

bool RectInside(const ImageRect& r, const OSIM_OFFSCREEN& image) {
    // Right and bottom are exclusive, so an empty rectangle passes and copies nothing.
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
           r.right <= image.width && r.bottom <= image.height;
}

void CopyRegions(OSIM_OFFSCREEN* dst, const ImageRect& dstRect, const OSIM_OFFSCREEN* src,
                 const ImageRect& srcRect, const CopyFormat& f) {
    PlaneRegion to[3];
    PlaneRegion from[3];
    // Both rectangles share the format and, as the callers check, the size, so the source regions
    // match the destination ones in count, bytes and rows.
    const int32_t n = Regions(f, dstRect, to);
    Regions(f, srcRect, from);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = to[i].plane;
        for (int64_t k = 0; k < to[i].rows; ++k) {
            uint8_t* d = dst->plane[p] + (to[i].row + k) * dst->pitch[p] + to[i].column;
            const uint8_t* s = src->plane[p] + (from[i].row + k) * src->pitch[p] + from[i].column;
            std::memcpy(d, s, static_cast<size_t>(to[i].bytes));
        }
    }
}

bool SameShape(const OSIM_OFFSCREEN& a, const OSIM_OFFSCREEN& b) {
    return a.width == b.width && a.height == b.height && a.format == b.format;
}

}  // namespace

int32_t AllocImage(void* context, int32_t width, int32_t height, PixelFormat format,
                   OSIM_OFFSCREEN* image) {
    if (image == nullptr) return OSP_ERR_INVALID_ARG;
    image->format = format;
    image->width = width;
    image->height = height;
    if (width < 1 || height < 1) {
        image->plane[0] = nullptr;
        return OSP_ERR_INVALID_ARG;
    }
    // Rows are padded to a multiple of four bytes: width 10 gives pitch 12.
    const int64_t p = Pitch4(width);
    const int64_t h = height;
    int32_t result;
    switch (format) {
        case OSIM_FMT_NV12:
        case OSIM_FMT_NV21:
            // The converters write a last chroma row for an odd height.
            result = AllocBlock(context, p * h + (h + 1) / 2 * p, image);
            if (result != OSP_OK) return result;
            image->plane[1] = image->plane[0] + p * h;
            image->pitch[0] = image->pitch[1] = static_cast<int32_t>(p);
            return OSP_OK;
        case OSIM_FMT_I420:
        case OSIM_FMT_YV12:
            // Planes 1 and 2 are the chroma planes in memory order.
            result = AllocBlock(context, (p * h * 3) >> 1, image);
            if (result != OSP_OK) return result;
            image->plane[1] = image->plane[0] + p * h;
            image->plane[2] = image->plane[1] + (h / 2) * (p / 2);
            image->pitch[0] = static_cast<int32_t>(p);
            image->pitch[1] = image->pitch[2] = static_cast<int32_t>(p / 2);
            return OSP_OK;
        case OSIM_FMT_GRAY8:
            result = AllocBlock(context, p * h, image);
            if (result != OSP_OK) return result;
            image->pitch[0] = static_cast<int32_t>(p);
            return OSP_OK;
        default:
            image->plane[0] = nullptr;
            return OSP_ERR_UNSUPPORTED;
    }
}

// Width and height are rounded down to even, so 7 x 5 becomes 6 x 4, and every plane of the format
// is carved from one block; sizes below 2 are refused.
int32_t AllocImageEven(void* context, int32_t width, int32_t height, PixelFormat format,
                       OSIM_OFFSCREEN* image) {
    if (image == nullptr || width < 2 || height < 2) return OSP_ERR_INVALID_ARG;
    const int64_t w = width & ~1;
    const int64_t h = height & ~1;
    int64_t pitch0 = 0;
    int64_t chromaPitch = 0;
    int64_t chromaRows = 0;
    int64_t bytes = 0;
    switch (format) {
        case OSIM_FMT_BGR888:
        case OSIM_FMT_GRAY8:
            // BGR888 rows take three bytes a pixel, padded to four: width 6 gives 18, padded to
            // 20.
            pitch0 = Pitch4(w * (format == OSIM_FMT_BGR888 ? 3 : 1));
            bytes = pitch0 * h;
            break;
        case OSIM_FMT_I420:
        case OSIM_FMT_I422H:
            pitch0 = Pitch4(w);
            chromaPitch = Pitch4(w / 2);
            chromaRows = format == OSIM_FMT_I420 ? h / 2 : h;
            // Two chroma planes follow the luma: I420 at width 6 and height 4 gives pitch 8,
            // chroma pitch 4 and 32 + 2 * 4 * 2 = 48 bytes.
            bytes = pitch0 * h + 2 * chromaPitch * chromaRows;
            break;
        case OSIM_FMT_NV12:
        case OSIM_FMT_NV21:
        case OSIM_FMT_LPI422H:
        case OSIM_FMT_TWO_PLANE:
            pitch0 = chromaPitch = Pitch4(w);
            chromaRows = format == OSIM_FMT_NV12 || format == OSIM_FMT_NV21 ? h / 2 : h;
            bytes = pitch0 * h + chromaPitch * chromaRows;
            break;
        case OSIM_FMT_YUYV:
        case OSIM_FMT_UYVY:
            // With an even width, 2 * w is already a multiple of four, so no padding is added.
            pitch0 = 2 * w;
            bytes = pitch0 * h;
            break;
        default:
            return OSP_ERR_UNSUPPORTED;
    }
    const int32_t result = AllocBlock(context, bytes, image);
    if (result != OSP_OK) return result;

    // The descriptor is filled only after the block has been allocated; on failure only plane 0
    // has been cleared.
    image->format = format;
    image->width = static_cast<int32_t>(w);
    image->height = static_cast<int32_t>(h);
    image->pitch[0] = static_cast<int32_t>(pitch0);
    switch (format) {
        case OSIM_FMT_BGR888:
        case OSIM_FMT_GRAY8:
            image->plane[1] = image->plane[2] = nullptr;
            image->pitch[1] = image->pitch[2] = 0;
            break;
        case OSIM_FMT_I420:
        case OSIM_FMT_I422H:
            image->plane[1] = image->plane[0] + pitch0 * h;
            image->plane[2] = image->plane[1] + chromaPitch * chromaRows;
            image->pitch[1] = image->pitch[2] = static_cast<int32_t>(chromaPitch);
            break;
        // Packed 4:2:2 uses plane 0 alone; planes 1 and 2 and their pitches keep whatever they
        // held.
        case OSIM_FMT_YUYV:
        case OSIM_FMT_UYVY:
            break;
        default:
            // The interleaved formats place the chroma plane right after the luma rows and share
            // the luma pitch; plane 2 is not set.
            image->plane[1] = image->plane[0] + pitch0 * h;
            image->pitch[1] = static_cast<int32_t>(chromaPitch);
            break;
    }
    return OSP_OK;
}

void FreeImage(void* context, OSIM_OFFSCREEN* image) {
    // Only plane 0 is freed because the other planes point into its block; clearing it makes a
    // second call do nothing.
    if (image == nullptr || image->plane[0] == nullptr) return;
    MMemFree(context, image->plane[0]);
    image->plane[0] = nullptr;
}

int32_t CopyImage(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination) {
    if (destination == nullptr || source == nullptr || !SameShape(*destination, *source)) {
        return OSP_ERR_INVALID_ARG;
    }
    const CopyFormat* f = FindCopyFormat(source->format);
    if (f == nullptr) return OSP_ERR_UNSUPPORTED;
    if (!PlanesHoldImage(*f, *destination) || !PlanesHoldImage(*f, *source)) {
        return OSP_ERR_INVALID_ARG;
    }
    const ImageRect whole = {0, 0, source->width, source->height};
    CopyRegions(destination, whole, source, whole, *f);
    return OSP_OK;
}

int32_t CopyImageRect(const OSIM_OFFSCREEN* source, const ImageRect* sourceRect,
                      OSIM_OFFSCREEN* destination, const ImageRect* destinationRect) {
    if (destination == nullptr || destinationRect == nullptr || source == nullptr ||
        sourceRect == nullptr || !SameShape(*destination, *source)) {
        return OSP_ERR_INVALID_ARG;
    }
    const CopyFormat* f = FindCopyFormat(source->format);
    if (f == nullptr || !f->rectangles) return OSP_ERR_UNSUPPORTED;
    const ImageRect& d = *destinationRect;
    const ImageRect& s = *sourceRect;
    // Both rectangles must lie inside their images and have equal sizes, and both descriptors must
    // hold the whole image, before any row is copied.
    if (!RectInside(d, *destination) || !RectInside(s, *source) ||
        d.right - d.left != s.right - s.left || d.bottom - d.top != s.bottom - s.top ||
        !PlanesHoldImage(*f, *destination) || !PlanesHoldImage(*f, *source)) {
        return OSP_ERR_INVALID_ARG;
    }
    CopyRegions(destination, d, source, s, *f);
    return OSP_OK;
}
