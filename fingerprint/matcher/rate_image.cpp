// RateImage: quality and coverage of an 8-bit fingerprint image from its
// foreground, its grey-level co-occurrence, its gradient energy and the
// coherence of its ridge directions over 4 x 4 blocks.
#include "core_mat.h"
#include "fixed_math.h"
#include "image_stages.h"
#include "preprocess.h"

namespace fpm {
namespace {

constexpr int32_t kQ16 = 65536;
constexpr int32_t kBlock = 4;
constexpr int32_t kMaxBlocks = 32;
// Contrast in 1/9 of a squared level: a clean print's ridges then rate about
// two thirds of full quality, leaving room above and below.
constexpr int64_t kContrastScale = 9;
// A ridge block's directions agree at least this much (Q16).
constexpr int32_t kRidgeCoherence = kQ16 / 4;

struct Cooccurrence {
    int64_t contrast;     // first measure: mean squared level difference, Q16
    int64_t homogeneity;  // second measure: mean of 1 / (1 + difference squared), Q16
};

// The co-occurrence of the image reduced to 16 levels along (dx, dy), over
// pairs of foreground pixels.
Cooccurrence Measure(const CoreMat* image, const CoreMat* mask, int32_t dx, int32_t dy) {
    uint32_t counts[16][16] = {};
    int64_t pairs = 0;
    for (int32_t y = 0; y < image->rows; ++y) {
        const int32_t y2 = y + dy;
        if (y2 < 0 || y2 >= image->rows) continue;
        for (int32_t x = 0; x < image->cols; ++x) {
            const int32_t x2 = x + dx;
            if (x2 < 0 || x2 >= image->cols) continue;
            if (Row8(mask, y)[x] == 0 || Row8(mask, y2)[x2] == 0) continue;
            ++counts[Row8(image, y)[x] >> 4][Row8(image, y2)[x2] >> 4];
            ++pairs;
        }
    }
    Cooccurrence m{0, 0};
    if (pairs == 0) return m;
    int64_t contrast = 0;
    int64_t homogeneity = 0;
    for (int32_t i = 0; i < 16; ++i) {
        for (int32_t j = 0; j < 16; ++j) {
            const int64_t d2 = static_cast<int64_t>(i - j) * (i - j);
            contrast += counts[i][j] * d2;
            homogeneity += static_cast<int64_t>(counts[i][j]) * kQ16 / (1 + d2);
        }
    }
    m.contrast = contrast * kQ16 / (kContrastScale * pairs);
    m.homogeneity = homogeneity / pairs;
    return m;
}

// Coherence (Q16) of the gradient directions over a block's 8 x 8 neighbourhood.
int32_t BlockCoherence(const CoreMat* image, int32_t bx, int32_t by) {
    int64_t gxx = 0;
    int64_t gyy = 0;
    int64_t gxy = 0;
    for (int32_t y = by * kBlock - 2; y < by * kBlock + kBlock + 2; ++y) {
        if (y < 1 || y + 1 >= image->rows) continue;
        for (int32_t x = bx * kBlock - 2; x < bx * kBlock + kBlock + 2; ++x) {
            if (x < 1 || x + 1 >= image->cols) continue;
            const int64_t gx = Row8(image, y)[x + 1] - Row8(image, y)[x - 1];
            const int64_t gy = Row8(image, y + 1)[x] - Row8(image, y - 1)[x];
            gxx += gx * gx;
            gyy += gy * gy;
            gxy += gx * gy;
        }
    }
    const int64_t total = gxx + gyy;
    if (total == 0) return 0;
    const uint64_t spread = static_cast<uint64_t>((gxx - gyy) * (gxx - gyy) + 4 * gxy * gxy);
    return static_cast<int32_t>(static_cast<int64_t>(IntSqrt64(spread)) * kQ16 / total);
}

}  // namespace

int32_t ImageEnergy(const uint8_t* image, const CoreMat* mask, bool squared) {
    const int32_t cols = mask->cols;
    const int32_t rows = mask->rows;
    int64_t sum = 0;
    int64_t count = 0;
    for (int32_t y = 1; y + 1 < rows; ++y) {
        const uint8_t* m = Row8(mask, y);
        for (int32_t x = 1; x + 1 < cols; ++x) {
            if (m[x] == 0) continue;
            const int32_t dx = image[y * cols + x + 1] - image[y * cols + x - 1];
            const int32_t dy = image[(y + 1) * cols + x] - image[(y - 1) * cols + x];
            sum += squared ? (dx * dx + dy * dy) / 16 : (dx < 0 ? -dx : dx) * 32 + (dy < 0 ? -dy : dy) * 32;
            ++count;
        }
    }
    return count == 0 ? 0 : static_cast<int32_t>(sum / count);
}

int32_t RateImage(const CoreMat* image, int32_t coverageInput, int32_t qualityInput, int32_t* quality,
                  int32_t* coverage, const CoreMat* given) {
    if (image == nullptr || quality == nullptr || coverage == nullptr || image->elemCode != 1 ||
        !ImageSizeOk(image->cols, image->rows)) {
        return kErrEmpty;
    }
    const int32_t cols = image->cols;
    const int32_t rows = image->rows;
    const int32_t n = cols * rows;
    if (given != nullptr && (given->cols != cols || given->rows != rows || given->elemCode != 1)) return kErrEmpty;
    CoreMat* made = nullptr;
    int32_t foreground = 0;
    if (given == nullptr) {
        made = MatCreatNew(cols, rows, 1);
        if (made == nullptr) return kErrNoMemory;
        foreground = SegmentFinger(image, made, true, 120, 255);
        if (foreground < 0) {
            MatRelease(made);
            return foreground;
        }
    } else {
        for (int32_t i = 0; i < n; ++i) foreground += given->data[i] != 0 ? 1 : 0;
    }
    const CoreMat* mask = given != nullptr ? given : made;

    // a. Coverage in Q16, capped by the caller's count of touched pixels.
    int64_t c = static_cast<int64_t>(foreground) * kQ16 / n;
    if (coverageInput != 0) {
        const int64_t inner = static_cast<int64_t>(rows > 4 ? rows - 4 : 1) * (cols > 4 ? cols - 4 : 1);
        const int64_t cap = (static_cast<int64_t>(coverageInput) << 16) / inner;
        c = c < cap ? c : cap;
    }

    // b. Texture.
    const int32_t directions[4][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
    int64_t contrastSum = 0;
    int64_t b = INT64_MAX;
    for (int32_t d = 0; d < 4; ++d) {
        const Cooccurrence m = Measure(image, mask, directions[d][0], directions[d][1]);
        contrastSum += m.contrast;
        if (d < 3 && m.homogeneity < b) b = m.homogeneity;
    }
    const int64_t a = IntSqrt64(static_cast<uint64_t>(contrastSum / 4));

    // c. Energy: the absolute measure at a quarter of the image selection's
    // scale, plus the squared one; a clean print stays below 3,201, noise
    // lifts it into the range that weighs on a weak rating.
    const int64_t e =
        static_cast<int64_t>(ImageEnergy(image->data, mask, false)) / 4 + ImageEnergy(image->data, mask, true);
    const int64_t f = (e >= 3201 && e <= 10199) ? (10200 - e) * kQ16 / 10200 : 0;

    // d. Foreground and ridge measures over 4 x 4 blocks.
    const int32_t blocksX = cols / kBlock < kMaxBlocks ? cols / kBlock : kMaxBlocks;
    const int32_t blocksY = rows / kBlock < kMaxBlocks ? rows / kBlock : kMaxBlocks;
    int64_t foregroundBlocks = 0;
    int64_t coherenceSum = 0;
    int64_t ridgePixels = 0;
    for (int32_t by = 0; by < blocksY; ++by) {
        for (int32_t bx = 0; bx < blocksX; ++bx) {
            int32_t inside = 0;
            for (int32_t y = by * kBlock; y < by * kBlock + kBlock; ++y) {
                for (int32_t x = bx * kBlock; x < bx * kBlock + kBlock; ++x) inside += Row8(mask, y)[x] != 0 ? 1 : 0;
            }
            if (2 * inside < kBlock * kBlock) continue;
            ++foregroundBlocks;
            const int32_t coherence = BlockCoherence(image, bx, by);
            coherenceSum += coherence;
            if (coherence >= kRidgeCoherence) ridgePixels += inside;
        }
    }
    const int64_t blocks = static_cast<int64_t>(blocksX) * blocksY;
    const int64_t fMeasure = blocks == 0 ? 0 : foregroundBlocks * kQ16 / blocks;
    const int64_t r0 = foregroundBlocks == 0 ? 0 : coherenceSum / foregroundBlocks;

    // e. The rating: w weighs texture and coverage; t is the high half of a
    // 32-bit product, read as signed 16-bit.
    int64_t w = b + c;
    if (2 * c > kQ16 - fMeasure) w += fMeasure;
    w = w < 0 ? 0 : (w > kQ16 ? kQ16 : w);
    const uint32_t aw = static_cast<uint32_t>(a) * static_cast<uint32_t>(w) >> 16;
    const int16_t t = static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint32_t>(r0) * aw) >> 16));
    int64_t r = (r0 * t) / kQ16;
    // f. A weak rating of a noisy image sinks further.
    if (r < 180 && f > 0) r = (r * static_cast<int64_t>(IntSqrt64(static_cast<uint64_t>(f)))) / 256;

    // g. Quality and coverage in percent.
    int64_t q = r > 360 ? 100 : (r < 0 ? 0 : r * 100 / 360);
    bool limit = true;
    if (qualityInput == 1) {
        q += 10;
        if (q > 100) {
            q = 100;
            limit = false;
        }
    }
    // h. A middling quality is held to the share of the foreground in ridge blocks.
    if (limit && q >= 15 && q <= 45 && foreground > 0) {
        const int64_t agreement = ridgePixels * 100 / foreground;
        q = agreement < q ? agreement : q;
    }
    *quality = static_cast<int32_t>(q);
    *coverage = static_cast<int32_t>(c * 100 >> 16);
    MatRelease(made);
    return kOk;
}

}  // namespace fpm
