// Segmentation by smoothed gradient energy, and equalisation over a mask.
#include "core_mat.h"
#include "image_stages.h"

namespace fpm {
namespace {

// Accepts only matrices with element code 1 whose size passes ImageSizeOk.
bool Is8(const CoreMat* m) { return m != nullptr && m->elemCode == 1 && ImageSizeOk(m->cols, m->rows); }
bool SameSize(const CoreMat* a, const CoreMat* b) { return a->cols == b->cols && a->rows == b->rows; }
int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// Returns the count of pixels whose smoothed gradient energy exceeds threshold, and writes them to
// the mask as `foreground` only when `write` is set.
int32_t SegmentFinger(const CoreMat* image, CoreMat* mask, bool write, int32_t threshold, uint8_t foreground) {
    if (!Is8(image) || (write && (!Is8(mask) || !SameSize(image, mask)))) return kErrNull;
    const int32_t cols = image->cols;
    const int32_t rows = image->rows;
    // The image is widened into a separate matrix so blurring never touches the caller's image.
    CoreMat* smooth = Widen(image);
    CoreMat* energy = MatCreatNew(cols, rows, 2);
    if (smooth == nullptr || energy == nullptr) {
        MatRelease(smooth);
        MatRelease(energy);
        return kErrNoMemory;
    }
    GaussianBlur(smooth, smooth, 7);
    // P is the smoothed image's high byte; the energy |h| / 2 + |v| / 2 of its
    // central differences (0 on the border) is smoothed as a work image.
    auto p = [&](int32_t x, int32_t y) { return static_cast<int32_t>(Row16(smooth, y)[x] >> 8); };
    for (int32_t y = 0; y < rows; ++y) {
        uint16_t* out = Row16(energy, y);
        for (int32_t x = 0; x < cols; ++x) {
            // Border pixels get a zero difference in that direction, since one neighbour is
            // missing.
            const int32_t h = (x == 0 || x == cols - 1) ? 0 : p(x + 1, y) - p(x - 1, y);
            const int32_t v = (y == 0 || y == rows - 1) ? 0 : p(x, y + 1) - p(x, y - 1);
            // Energy is stored shifted left by 8; for example, h = 20 and v = -10 give 10 + 5 =
            // 15, stored as 3840.
            out[x] = static_cast<uint16_t>((Abs(h) / 2 + Abs(v) / 2) << 8);
        }
    }
    GaussianBlur(energy, energy, 8);
    int32_t count = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const uint16_t* e = Row16(energy, y);
        uint8_t* out = write ? Row8(mask, y) : nullptr;
        for (int32_t x = 0; x < cols; ++x) {
            // threshold is compared with the blurred 16-bit energy, so it is on that shifted
            // scale, 256 per unit of energy.
            const bool on = static_cast<int32_t>(e[x]) > threshold;
            count += on ? 1 : 0;
            if (out != nullptr) out[x] = on ? foreground : 0;
        }
    }
    MatRelease(smooth);
    MatRelease(energy);
    return count;
}

// Counts only pixels whose mask byte is nonzero; the return value is how many there are.
uint32_t MaskedHistogram(const CoreMat* image, const CoreMat* mask, uint32_t histogram[256]) {
    for (int32_t v = 0; v < 256; ++v) histogram[v] = 0;
    uint32_t n = 0;
    for (int32_t y = 0; y < image->rows; ++y) {
        const uint8_t* in = Row8(image, y);
        const uint8_t* m = Row8(mask, y);
        for (int32_t x = 0; x < image->cols; ++x) {
            if (m[x] != 0) {
                ++histogram[in[x]];
                ++n;
            }
        }
    }
    return n;
}

int32_t EqualiseForeground(const CoreMat* image, CoreMat* out, const CoreMat* mask) {
    if (!Is8(image) || !Is8(out) || !Is8(mask) || !SameSize(image, out) || !SameSize(image, mask)) {
        return kErrNull;
    }
    uint32_t histogram[256];
    const uint32_t n = MaskedHistogram(image, mask, histogram);
    // k = 255 / n in Q8, rounded.
    const uint32_t k = n == 0 ? 65280u : (65280u + n / 2) / n;
    uint8_t map[256];
    uint32_t cumulative = 0;
    for (int32_t v = 0; v < 256; ++v) {
        cumulative += histogram[v];
        const uint32_t level = (cumulative * k) >> 8;
        map[v] = static_cast<uint8_t>(level > 255u ? 255u : level);
    }
    // Value 0 always maps to 0, so zero background stays zero whatever its count.
    map[0] = 0;
    for (int32_t y = 0; y < image->rows; ++y) {
        const uint8_t* in = Row8(image, y);
        uint8_t* o = Row8(out, y);
        for (int32_t x = 0; x < image->cols; ++x) o[x] = map[in[x]];
    }
    return kOk;
}

}  // namespace fpm
