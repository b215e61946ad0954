// The Gaussian table and the separable filter over 16-bit work images.
#include "core_mat.h"
#include "image_stages.h"

namespace fpm {

// Q16 coefficients; they sum to 65,536 (the two box kernels to 65,535).
const GaussianKernel kGaussianKernels[kGaussianKernelCount] = {
    {9, {84, 957, 5433, 15399, 21790, 15399, 5433, 957, 84}},
    {7, {139, 2672, 15742, 28430, 15742, 2672, 139}},
    {9, {58, 791, 5088, 15549, 22564, 15549, 5088, 791, 58}},
    {11, {51, 420, 2169, 7008, 14165, 17910, 14165, 7008, 2169, 420, 51}},
    {13, {70, 353, 1337, 3761, 7873, 12265, 14218, 12265, 7873, 3761, 1337, 353, 70}},
    {15, {118, 396, 1102, 2547, 4886, 7783, 10289, 11294, 10289, 7783, 4886, 2547, 1102, 396, 118}},
    {3, {21845, 21845, 21845}},
    {5, {3571, 16004, 26386, 16004, 3571}},
    {15, {4369, 4369, 4369, 4369, 4369, 4369, 4369, 4369, 4369, 4369, 4369, 4369, 4369, 4369, 4369}},
    {5, {7869, 15328, 19142, 15328, 7869}},
    {3, {6980, 51576, 6980}},
};

namespace {

// Filters `count` samples spaced `stride` apart in place, edges repeated.
void FilterLine(uint16_t* line, int32_t count, int32_t stride, const GaussianKernel& k) {
    // r is the kernel's half-width: 4 for 9 taps, 7 for the 15-tap kernels, so padded needs count
    // + 14 entries at most.
    const int32_t r = k.taps / 2;
    uint16_t padded[kMaxSide + 14];
    for (int32_t i = 0; i < count + 2 * r; ++i) {
        int32_t src = i - r;
        src = src < 0 ? 0 : (src >= count ? count - 1 : src);
        padded[i] = line[src * stride];
    }
    for (int32_t i = 0; i < count; ++i) {
        uint64_t sum = 0;
        // The 64-bit sum cannot overflow: at most 15 taps of 65,536 times 65,535.
        for (int32_t t = 0; t < k.taps; ++t) sum += static_cast<uint64_t>(k.coefficients[t]) * padded[i + t];
        // Adding 0x8000 rounds the Q16 product to nearest. Because the coefficients sum to 65,536,
        // a flat line of value v comes back as exactly v.
        line[i * stride] = static_cast<uint16_t>((sum + 0x8000u) >> 16);
    }
}

bool Is16(const CoreMat* m) { return m != nullptr && m->elemCode == 2 && ImageSizeOk(m->cols, m->rows); }

}  // namespace

CoreMat* Widen(const CoreMat* image) {
    if (image == nullptr || image->elemCode != 1) return nullptr;
    CoreMat* wide = MatCreatNew(image->cols, image->rows, 2);
    if (wide == nullptr) return nullptr;
    for (int32_t y = 0; y < image->rows; ++y) {
        const uint8_t* in = Row8(image, y);
        uint16_t* out = Row16(wide, y);
        // Shifting by 8 puts the byte in the high byte: 255 becomes 65,280, and Narrow's shift by
        // 8 returns 255.
        for (int32_t x = 0; x < image->cols; ++x) out[x] = static_cast<uint16_t>(in[x] << 8);
    }
    return wide;
}

int32_t Narrow(const CoreMat* wide, CoreMat* image) {
    if (wide == nullptr || image == nullptr || wide->elemCode != 2 || image->elemCode != 1 ||
        wide->cols != image->cols || wide->rows != image->rows) {
        return kErrNull;
    }
    for (int32_t y = 0; y < wide->rows; ++y) {
        const uint16_t* in = Row16(wide, y);
        uint8_t* out = Row8(image, y);
        // Only the high byte is kept, so values a blur leaves below 256 become 0.
        for (int32_t x = 0; x < wide->cols; ++x) out[x] = static_cast<uint8_t>(in[x] >> 8);
    }
    return kOk;
}

int32_t GaussianBlur(const CoreMat* source, CoreMat* destination, int32_t kernelIndex) {
    if (!Is16(source) || !Is16(destination) || source->cols != destination->cols ||
        source->rows != destination->rows || kernelIndex < 0 || kernelIndex >= kGaussianKernelCount) {
        return kErrNull;
    }
    const GaussianKernel& k = kGaussianKernels[kernelIndex];
    const int32_t cols = source->cols;
    const int32_t rows = source->rows;
    for (int32_t y = 0; y < rows; ++y) {
        uint16_t* out = Row16(destination, y);
        // When filtering in place, the rows already hold the source.
        if (source != destination) {
            const uint16_t* in = Row16(source, y);
            for (int32_t x = 0; x < cols; ++x) out[x] = in[x];
        }
        FilterLine(out, cols, 1, k);
    }
    // The column pass steps step / 2 uint16 values per row, one row down each time.
    const int32_t stride = destination->step / 2;
    // The columns are filtered after every row is done, so each column pass reads row-smoothed
    // values.
    for (int32_t x = 0; x < cols; ++x) FilterLine(Row16(destination, 0) + x, rows, stride, k);
    return kOk;
}

}  // namespace fpm
