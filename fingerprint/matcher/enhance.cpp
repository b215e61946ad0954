// Ridge enhancement: each pixel smoothed along its local ridge direction.
#include "core_mat.h"
#include "fixed_math.h"
#include "image_stages.h"

namespace fpm {

// Bins of 0, 15, ..., 165 degrees from the x axis towards increasing rows.
const LineTap kEnhanceLines[12][7] = {
    {{-3, 0}, {-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}},
    {{-3, -1}, {-2, -1}, {-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}},
    {{-3, -2}, {-2, -1}, {-1, -1}, {0, 0}, {1, 1}, {2, 1}, {3, 2}},
    {{-3, -3}, {-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 3}},
    {{-2, -3}, {-1, -2}, {-1, -1}, {0, 0}, {1, 1}, {1, 2}, {2, 3}},
    {{-1, -3}, {-1, -2}, {0, -1}, {0, 0}, {0, 1}, {1, 2}, {1, 3}},
    {{0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}},
    {{-1, 3}, {-1, 2}, {0, 1}, {0, 0}, {0, -1}, {1, -2}, {1, -3}},
    {{-2, 3}, {-1, 2}, {-1, 1}, {0, 0}, {1, -1}, {1, -2}, {2, -3}},
    {{-3, 3}, {-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}, {3, -3}},
    {{-3, 2}, {-2, 1}, {-1, 1}, {0, 0}, {1, -1}, {2, -1}, {3, -2}},
    {{-3, 1}, {-2, 1}, {-1, 0}, {0, 0}, {1, 0}, {2, -1}, {3, -1}},
};

namespace {

constexpr int32_t kWindowRadius = 6;  // 13 x 13 window
// Tap weights along the line, heaviest at the centre. They sum to 22 when all seven taps lie
// inside the image.
constexpr int32_t kTapWeights[7] = {1, 2, 4, 8, 4, 2, 1};

bool Is8(const CoreMat* m) { return m != nullptr && m->elemCode == 1 && ImageSizeOk(m->cols, m->rows); }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Writes one byte per pixel, row-major over cols x rows, to bins: values 0 to 11 index
// kEnhanceLines. Each direction comes from doubled-angle gradient sums over a 13 x 13 window
// clipped at the image edges, read from two summed-area tables. Both tables are released before
// returning, and a failed allocation returns kErrNoMemory without writing bins.
int32_t RidgeDirectionBins(const CoreMat* image, uint8_t* bins) {
    if (!Is8(image) || bins == nullptr) return kErrNull;
    const int32_t cols = image->cols;
    const int32_t rows = image->rows;
    // Summed-area tables of 2 sx sy and sx^2 - sy^2 in wrapping unsigned 32-bit:
    // a table entry may pass 32 bits, but every 13 x 13 window sum fits in 31
    // bits, and a difference of wrapped entries is exact modulo 2^32.
    CoreMat* sumXY = MatCreatNew(cols + 1, rows + 1, 4);
    CoreMat* sumXX = MatCreatNew(cols + 1, rows + 1, 4);
    if (sumXY == nullptr || sumXX == nullptr) {
        MatRelease(sumXY);
        MatRelease(sumXX);
        return kErrNoMemory;
    }
    auto at = [](CoreMat* m, int32_t x, int32_t y) -> uint32_t& {
        return reinterpret_cast<uint32_t*>(m->data + y * m->step)[x];
    };
    auto pixel = [&](int32_t x, int32_t y) {
        return static_cast<int32_t>(Row8(image, Clamp(y, 0, rows - 1))[Clamp(x, 0, cols - 1)]);
    };
    for (int32_t y = 0; y < rows; ++y) {
        uint32_t rowXY = 0;
        uint32_t rowXX = 0;
        for (int32_t x = 0; x < cols; ++x) {
            // 3 x 3 Sobel, edges repeated.
            const int32_t sx = (pixel(x + 1, y - 1) + 2 * pixel(x + 1, y) + pixel(x + 1, y + 1)) -
                               (pixel(x - 1, y - 1) + 2 * pixel(x - 1, y) + pixel(x - 1, y + 1));
            const int32_t sy = (pixel(x - 1, y + 1) + 2 * pixel(x, y + 1) + pixel(x + 1, y + 1)) -
                               (pixel(x - 1, y - 1) + 2 * pixel(x, y - 1) + pixel(x + 1, y - 1));
            rowXY += static_cast<uint32_t>(2 * sx * sy);
            rowXX += static_cast<uint32_t>(sx * sx - sy * sy);
            // Entry (x+1, y+1) holds the sum over rows 0..y and columns 0..x: the entry above plus
            // this row's running sum.
            at(sumXY, x + 1, y + 1) = at(sumXY, x + 1, y) + rowXY;
            at(sumXX, x + 1, y + 1) = at(sumXX, x + 1, y) + rowXX;
        }
    }
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t y0 = y - kWindowRadius < 0 ? 0 : y - kWindowRadius;
        const int32_t y1 = y + kWindowRadius + 1 > rows ? rows : y + kWindowRadius + 1;
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t x0 = x - kWindowRadius < 0 ? 0 : x - kWindowRadius;
            const int32_t x1 = x + kWindowRadius + 1 > cols ? cols : x + kWindowRadius + 1;
            auto window = [&](CoreMat* s) {
                // Applies inclusion-exclusion over the clipped window. Near an edge the window
                // shrinks; at x = 0 it uses columns 0 to 6.
                return static_cast<int32_t>(at(s, x1, y1) - at(s, x0, y1) - at(s, x1, y0) + at(s, x0, y0));
            };
            const int32_t gx = window(sumXY);
            const int32_t gy = window(sumXX);
            int32_t angle = FixedAtan2(gy, gx);
            if (angle < 0) angle += kFullTurn;
            // Half the angle in degrees (0 to 179); the ridge runs 90 degrees
            // from the mean gradient.
            const int32_t g = static_cast<int32_t>((static_cast<uint32_t>(angle) * 7334u) >> 20);
            // Maps the half angle g to a ridge angle from 0 to 179: g = 0 gives 135, g = 135 gives
            // 0 and g = 136 gives 179.
            const int32_t direction = g > 135 ? 315 - g : 135 - g;
            // Bin k covers 15k - 7 to 15k + 7 degrees: direction 30 gives (30 - 8) / 15 + 1 = 2.
            // Directions 0 to 7 and 173 to 179 fall to bin 0, the horizontal line.
            bins[y * cols + x] =
                static_cast<uint8_t>(direction >= 8 && direction <= 172 ? (direction - 8) / 15 + 1 : 0);
        }
    }
    MatRelease(sumXY);
    MatRelease(sumXX);
    return kOk;
}

// Returns a new 8-bit image, which the caller frees, with each pixel the weighted mean along its
// ridge line. Returns null when the input is not a valid 8-bit image or when an allocation fails.
CoreMat* EnhanceImage(const CoreMat* image) {
    if (!Is8(image)) return nullptr;
    CoreMat* out = MatCreatNew(image->cols, image->rows, 1);
    if (out == nullptr) return nullptr;
    // The bins go into the output first: each pixel reads only its own bin.
    if (RidgeDirectionBins(image, out->data) != kOk) {
        MatRelease(out);
        return nullptr;
    }
    const int32_t cols = image->cols;
    const int32_t rows = image->rows;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* o = Row8(out, y);
        for (int32_t x = 0; x < cols; ++x) {
            const LineTap* line = kEnhanceLines[o[x]];
            int32_t sum = 0;
            int32_t weight = 0;
            for (int32_t t = 0; t < 7; ++t) {
                const int32_t px = x + line[t].dx;
                const int32_t py = y + line[t].dy;
                // Taps off the image are dropped along with their weight: at x = 0 on the
                // horizontal line only the centre and right taps count, for a weight of 15.
                if (px < 0 || px >= cols || py < 0 || py >= rows) continue;
                sum += kTapWeights[t] * Row8(image, py)[px];
                weight += kTapWeights[t];
            }
            // The centre tap is always inside, so weight is at least 8 and the mean stays within 0
            // to 255.
            o[x] = static_cast<uint8_t>(sum / weight);
        }
    }
    return out;
}

}  // namespace fpm
