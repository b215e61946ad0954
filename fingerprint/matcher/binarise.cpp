// Bit images and block masks.
#include "core_mat.h"
#include "image_stages.h"

namespace fpm {
namespace {

// The threshold used when adaptive is off or there is no mask: only pixels brighter than 200
// become set bits.
constexpr int32_t kFixedLevel = 200;

// Only images with elemCode 1, read a byte per pixel through Row8, and of an accepted size pass.
bool Is8(const CoreMat* m) { return m != nullptr && m->elemCode == 1 && ImageSizeOk(m->cols, m->rows); }

// A bit image of cols x rows in *holder, made or remade as needed, all zero.
int32_t PrepareBits(int32_t cols, int32_t rows, CoreMat** holder) {
    // An existing holder is reused only when it is already a bit image of the same size; otherwise
    // it is freed and made again.
    if (*holder != nullptr &&
        ((*holder)->elemCode != kBitElements || (*holder)->cols != cols || (*holder)->rows != rows)) {
        MatFree(holder);
    }
    if (*holder == nullptr) {
        *holder = MatCreatNew(cols, rows, kBitElements);
        if (*holder == nullptr) return kErrNoMemory;
    }
    // Cleared every time, because callers only ever set bits.
    for (int32_t i = 0; i < (*holder)->size; ++i) (*holder)->data[i] = 0;
    return kOk;
}

// The number of 4-pixel blocks in a row, rounded up: 10 columns give 3.
int32_t BlocksAcross(int32_t cols) { return (cols + 3) / 4; }

}  // namespace

// Returns the lowest level whose cumulative masked count reaches about 80 % of the masked pixels;
// for example, 1000 pixels give a target of (205000 + 128) >> 8 = 801.
int32_t BinariseThreshold(const CoreMat* image, const CoreMat* mask, bool adaptive) {
    if (!adaptive || mask == nullptr) return kFixedLevel;
    uint32_t histogram[256];
    const uint32_t n = MaskedHistogram(image, mask, histogram);
    // About 80 % of the masked pixels: 205 / 256.
    const uint32_t target = (n * 205u + 128u) >> 8;
    uint32_t below = 0;
    for (int32_t level = 0; level < 256; ++level) {
        const uint32_t cumulative = below + histogram[level];
        if (cumulative >= target) {
            // One level lower when the target lies strictly nearer to its count.
            if (level > 0 && target - below < cumulative - target) return level - 1;
            return level;
        }
        below = cumulative;
    }
    return 0;
}

int32_t Binarise(const CoreMat* image, const CoreMat* mask, CoreMat** holder, bool adaptive) {
    if (!Is8(image) || holder == nullptr) return kErrNull;
    // The mask must be 8-bit and match the image's size; a wrong mask is also reported as
    // kErrNull.
    if (mask != nullptr && (!Is8(mask) || mask->cols != image->cols || mask->rows != image->rows)) return kErrNull;
    if (PrepareBits(image->cols, image->rows, holder) != kOk) return kErrNoMemory;
    const int32_t level = BinariseThreshold(image, mask, adaptive);
    for (int32_t y = 0; y < image->rows; ++y) {
        const uint8_t* in = Row8(image, y);
        for (int32_t x = 0; x < image->cols; ++x) {
            // The comparison is strict, so a pixel equal to the level stays clear.
            if (in[x] > level) SetBit(*holder, x, y, true);
        }
    }
    return kOk;
}

// Keeps the top-left pixel of each 2x2 cell without averaging; an odd last row or column is
// dropped.
CoreMat* ReduceHalf(const CoreMat* image) {
    if (!Is8(image)) return nullptr;
    CoreMat* half = MatCreatNew(image->cols / 2, image->rows / 2, 1);
    if (half == nullptr) return nullptr;
    for (int32_t y = 0; y < half->rows; ++y) {
        const uint8_t* in = Row8(image, 2 * y);
        uint8_t* out = Row8(half, y);
        for (int32_t x = 0; x < half->cols; ++x) out[x] = in[2 * x];
    }
    return half;
}

// Accepts any elemCode-1 image, without the size check that Is8 applies; every non-zero pixel
// becomes a set bit.
int32_t PackBits(const CoreMat* image, CoreMat** holder) {
    if (image == nullptr || image->elemCode != 1 || holder == nullptr) return kErrNull;
    if (PrepareBits(image->cols, image->rows, holder) != kOk) return kErrNoMemory;
    for (int32_t y = 0; y < image->rows; ++y) {
        const uint8_t* in = Row8(image, y);
        for (int32_t x = 0; x < image->cols; ++x) {
            if (in[x] != 0) SetBit(*holder, x, y, true);
        }
    }
    return kOk;
}

// One bit per 4x4 block, numbered row by row and low bit first; all bits start set. Edge blocks
// count only the pixels they have. A block is cleared when its values average below one half, for
// example 7 ones out of 16: 14 < 16.
int32_t BlockMaskFromPixels(const CoreMat* mask, uint8_t blockMask[kBlockMaskBytes]) {
    if (!Is8(mask) || blockMask == nullptr) return kErrNull;
    for (int32_t i = 0; i < kBlockMaskBytes; ++i) blockMask[i] = 0xFF;
    const int32_t across = BlocksAcross(mask->cols);
    for (int32_t by = 0; by * 4 < mask->rows; ++by) {
        for (int32_t bx = 0; bx < across; ++bx) {
            int32_t sum = 0;
            int32_t pixels = 0;
            for (int32_t y = by * 4; y < by * 4 + 4 && y < mask->rows; ++y) {
                const uint8_t* m = Row8(mask, y);
                for (int32_t x = bx * 4; x < bx * 4 + 4 && x < mask->cols; ++x) {
                    sum += m[x];
                    ++pixels;
                }
            }
            const int32_t bit = by * across + bx;
            if (2 * sum < pixels) blockMask[bit >> 3] = static_cast<uint8_t>(blockMask[bit >> 3] & ~(1u << (bit & 7)));
        }
    }
    return kOk;
}

// Each output pixel takes its block's bit. With half, blocks are 2 pixels wide in an image of half
// the size, while across still comes from the full cols, so the bit numbering matches
// BlockMaskFromPixels.
CoreMat* ExpandBlockMask(const uint8_t blockMask[kBlockMaskBytes], bool half, int32_t rows, int32_t cols) {
    if (blockMask == nullptr || !ImageSizeOk(cols, rows)) return nullptr;
    const int32_t outCols = half ? cols / 2 : cols;
    const int32_t outRows = half ? rows / 2 : rows;
    const int32_t blockSide = half ? 2 : 4;
    const int32_t across = BlocksAcross(cols);
    CoreMat* out = MatCreatNew(outCols, outRows, 1);
    if (out == nullptr) return nullptr;
    for (int32_t y = 0; y < outRows; ++y) {
        uint8_t* o = Row8(out, y);
        for (int32_t x = 0; x < outCols; ++x) {
            const int32_t bit = (y / blockSide) * across + x / blockSide;
            o[x] = static_cast<uint8_t>((blockMask[bit >> 3] >> (bit & 7)) & 1u);
        }
    }
    return out;
}

}  // namespace fpm
