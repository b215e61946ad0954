// NV21 <-> NV41: full-resolution luma and one V/U pair per 4x4 luma block.
//
// Sizes must be multiples of 4 so that the NV41 blocks cover whole NV21 pairs
// and rows; the luma is copied row by row through both pitches (not at all
// when both descriptors share the luma plane). The `_2` forms may run inside
// one buffer: the NV21 chroma plane (height / 2 rows) then holds the NV41 rows
// at its start.
#include <cstring>
#include <initializer_list>

#include "kitbase.h"
#include "mcv_color.h"

namespace {

constexpr int32_t kBlock = 4;

// Checks of all four; the extent walked is the source's.
int32_t CheckNv41(const OSIM_OFFSCREEN* src, const OSIM_OFFSCREEN* dst, PixelFormat from, PixelFormat to) {
    if (src == nullptr || dst == nullptr) return MCV_ERR_NULL;
    if (src->format != from || dst->format != to) return MCV_ERR_ARG;
    if (dst->width <= 1 || dst->height <= 1 || src->height <= 1) return MCV_ERR_ARG;
    const int32_t w = src->width, h = src->height;
    if (w < kBlock || w % kBlock != 0 || h % kBlock != 0) return MCV_ERR_ARG;
    if (dst->width < w || dst->height < h) return MCV_ERR_ARG;
    for (const OSIM_OFFSCREEN* d : {src, dst}) {
        if (d->plane[0] == nullptr || d->plane[1] == nullptr) return MCV_ERR_ARG;
    }
    // Chroma row bytes: NV21 width, NV41 width / 2.
    auto chromaRow = [w](PixelFormat f) { return f == OSIM_FMT_NV21 ? w : w / 2; };
    if (src->pitch[0] < w || dst->pitch[0] < w || src->pitch[1] < chromaRow(from) || dst->pitch[1] < chromaRow(to)) {
        return MCV_ERR_ARG;
    }
    return MCV_OK;
}

void CopyLuma(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) {
    if (src->plane[0] == dst->plane[0]) return;
    for (int32_t y = 0; y < src->height; ++y) {
        std::memcpy(dst->plane[0] + ptrdiff_t{y} * dst->pitch[0], src->plane[0] + ptrdiff_t{y} * src->pitch[0],
                    static_cast<size_t>(src->width));
    }
}

// NV41 row k from NV21 rows 2k and 2k + 1: the rounded mean of the four pairs
// of each 4x4 block. Reads every pair of a pair index before writing it, so
// the two rows may be the NV41 row's own plane.
void Nv21RowsToNv41(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* a = r0 + 4 * i;
        const uint8_t* b = r1 + 4 * i;
        const int32_t v = a[0] + a[2] + b[0] + b[2];
        const int32_t u = a[1] + a[3] + b[1] + b[3];
        out[2 * i] = static_cast<uint8_t>((v + 2) >> 2);
        out[2 * i + 1] = static_cast<uint8_t>((u + 2) >> 2);
    }
}

int32_t Nv21ToNv41(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst, bool clearRest) {
    const int32_t rc = CheckNv41(src, dst, OSIM_FMT_NV21, OSIM_FMT_NV41);
    if (rc != MCV_OK) return rc;
    CopyLuma(src, dst);
    const int32_t w = src->width, h = src->height;
    const int32_t pairs = w / kBlock, rows = h / kBlock;
    const ptrdiff_t sp = src->pitch[1], dp = dst->pitch[1];
    for (int32_t k = 0; k < rows; ++k) {
        uint8_t* out = dst->plane[1] + k * dp;
        Nv21RowsToNv41(src->plane[1] + 2 * k * sp, src->plane[1] + (2 * k + 1) * sp, out, pairs);
        if (clearRest) std::memset(out + 2 * pairs, 0, static_cast<size_t>(dp - 2 * pairs));
    }
    // The rest of an NV21-sized chroma plane (height / 2 rows).
    if (clearRest) std::memset(dst->plane[1] + rows * dp, 0, static_cast<size_t>((h / 2 - rows) * dp));
    return MCV_OK;
}

// NV21 rows 2k and 2k + 1 from NV41 rows A (k - 1, or k for k = 0) and B (k),
// for each component of the pair.
void Nv41RowsToNv21(const uint8_t* a, const uint8_t* b, uint8_t* o0, uint8_t* o1, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
        const int32_t prev = i > 0 ? i - 1 : 0;
        for (int32_t c = 0; c < 2; ++c) {
            const int32_t a1 = a[2 * i + c], b1 = b[2 * i + c];
            const int32_t a0 = a[2 * prev + c], b0 = b[2 * prev + c];
            o0[4 * i + c] = static_cast<uint8_t>((a0 + a1 + 1) >> 1);
            o0[4 * i + 2 + c] = static_cast<uint8_t>(a1);
            o1[4 * i + c] = static_cast<uint8_t>((a0 + a1 + b0 + b1 + 2) >> 2);
            o1[4 * i + 2 + c] = static_cast<uint8_t>((a0 + b0 + 1) >> 1);
        }
    }
}

// NV21 rows 2k and 2k + 1 of `dst` (or the two rows at o0, o1) from NV41 row k
// of `src` and the row above it.
void Nv41RowToNv21(const OSIM_OFFSCREEN* src, int32_t k, uint8_t* o0, uint8_t* o1) {
    const uint8_t* b = src->plane[1] + ptrdiff_t{k} * src->pitch[1];
    Nv41RowsToNv21(k > 0 ? b - src->pitch[1] : b, b, o0, o1, src->width / kBlock);
}
inline uint8_t* ChromaRow(OSIM_OFFSCREEN* dst, int32_t r) { return dst->plane[1] + ptrdiff_t{r} * dst->pitch[1]; }

}  // namespace

int32_t mcvColorNV21toNV41(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) { return Nv21ToNv41(src, dst, false); }

int32_t mcvColorNV21toNV41_2(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) { return Nv21ToNv41(src, dst, true); }

int32_t mcvColorNV41toNV21(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) {
    const int32_t rc = CheckNv41(src, dst, OSIM_FMT_NV41, OSIM_FMT_NV21);
    if (rc != MCV_OK) return rc;
    CopyLuma(src, dst);
    for (int32_t k = 0; k < src->height / kBlock; ++k) Nv41RowToNv21(src, k, ChromaRow(dst, 2 * k), ChromaRow(dst, 2 * k + 1));
    return MCV_OK;
}

// From the bottom up, so that every NV41 row is read before the NV21 rows
// written over it; the first two NV21 rows go through a temporary. Only the
// pairs of each row are touched: the bytes after them up to the pitch keep
// theirs, and the last row of a plane may end with its pairs.
int32_t mcvColorNV41toNV21_2(const OSIM_OFFSCREEN* src, OSIM_OFFSCREEN* dst) {
    const int32_t rc = CheckNv41(src, dst, OSIM_FMT_NV41, OSIM_FMT_NV21);
    if (rc != MCV_OK) return rc;
    CopyLuma(src, dst);
    const size_t row = static_cast<size_t>(src->width);  // the pairs of an NV21 chroma row
    auto* temp = static_cast<uint8_t*>(MMemAlloc(nullptr, 2 * row));
    if (temp == nullptr) return OSP_ERR_NO_MEMORY;
    for (int32_t k = src->height / kBlock - 1; k >= 1; --k) {
        Nv41RowToNv21(src, k, ChromaRow(dst, 2 * k), ChromaRow(dst, 2 * k + 1));
    }
    Nv41RowToNv21(src, 0, temp, temp + row);
    std::memcpy(ChromaRow(dst, 0), temp, row);
    std::memcpy(ChromaRow(dst, 1), temp + row, row);
    MMemFree(nullptr, temp);
    return MCV_OK;
}
