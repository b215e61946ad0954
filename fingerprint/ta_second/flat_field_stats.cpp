/*
 * Turns base frames and flat-object frames into flat-field statistics. Each pixel's base frames
 * are averaged, and the flat frames' mean absolute difference from that average forms a difference
 * image. Steps between neighbours in that image flag defective pixels, and Clusters adds
 * gradient-based marks to those flags. The step map also decides bad lines, and least-squares
 * plane fits of the smoothed image give the tilts. Work owns every scratch buffer from the secure
 * heap and frees it when it goes out of scope, while Grid turns row and column into row-major
 * indices shared by all the helpers.
 */
#include "flat_field_stats.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "pa_log.h"
#include "ta_util.h"

namespace {

// Drops the fraction, saturating to T's range; NaN gives 0.
template <typename T>
T Trunc(double v) {
    // Written as !(v > 0) so that NaN fails the test along with negatives and zero; e.g.
    // Trunc<uint16_t>(-3.0) is 0 and Trunc<uint16_t>(70000.7) is 65535.
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// The subtraction is done in 64 bits; callers here pass 16-bit pixel values, so the difference
// cannot overflow.
uint64_t AbsDiff(int64_t a, int64_t b) { return static_cast<uint64_t>(a > b ? a - b : b - a); }

// The working images, taken from the secure heap and given back at the end.
class Work {
public:
    ~Work() {
        for (int i = 0; i < count_; ++i) pz_free(blocks_[i]);
    }
    template <typename T>
    T* Take(size_t n) {
        // Returns null once 16 blocks are held or when the heap refuses, and callers check each
        // buffer before use.
        if (count_ == kMax) return nullptr;
        // The byte count is narrowed to 32 bits; PiexlTest caps images at 1 << 22 pixels, so even
        // a double buffer (32 MiB) fits.
        void* p = pz_malloc(static_cast<uint32_t>(n * sizeof(T)));
        if (p == nullptr) return nullptr;
        std::memset(p, 0, n * sizeof(T));
        // Only blocks recorded here are freed by the destructor, so a failed Take leaves nothing
        // to release.
        blocks_[count_++] = p;
        return static_cast<T*>(p);
    }

private:
    static constexpr int kMax = 16;
    void* blocks_[kMax] = {};
    int count_ = 0;
};

struct Grid {
    int32_t h;
    int32_t w;
    size_t At(int32_t r, int32_t c) const { return static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c); }
    size_t Size() const { return static_cast<size_t>(h) * static_cast<size_t>(w); }
    // Clamping replicates the edge row or column, so neighbourhood reads never leave the image.
    int32_t ClampR(int32_t r) const { return r < 0 ? 0 : (r >= h ? h - 1 : r); }
    int32_t ClampC(int32_t c) const { return c < 0 ? 0 : (c >= w ? w - 1 : c); }
};

// One cross-shaped pass: dilation (any) or erosion (all), coordinates clamped.
void CrossPass(const Grid& g, const uint8_t* in, uint8_t* out, bool dilate) {
    // Offsets of the centre pixel and its four direct neighbours.
    static const int32_t kDr[5] = {0, -1, 1, 0, 0};
    static const int32_t kDc[5] = {0, 0, 0, -1, 1};
    for (int32_t r = 0; r < g.h; ++r) {
        for (int32_t c = 0; c < g.w; ++c) {
            bool any = false;
            bool all = true;
            for (int k = 0; k < 5; ++k) {
                const bool set = in[g.At(g.ClampR(r + kDr[k]), g.ClampC(c + kDc[k]))] != 0;
                any = any || set;
                all = all && set;
            }
            out[g.At(r, c)] = (dilate ? any : all) ? 1 : 0;
        }
    }
}

// The cluster detection with threshold t on image (changed at its centre
// pixel); marks are added (set to 1) into `marks`. False when a work buffer
// could not be had.
bool Clusters(const Grid& g, uint16_t* image, double t, uint8_t* marks) {
    const int32_t cr = g.h / 2 - 1;
    const int32_t cc = g.w / 2 - 1;
    // The centre pixel (h/2 - 1, w/2 - 1) is replaced by the truncated mean of its four
    // neighbours; since those neighbours are never changed, repeated calls on the same image write
    // the same value. With the 5 x 5 minimum, cr and cc are at least 1, so the neighbours are in
    // range.
    image[g.At(cr, cc)] = static_cast<uint16_t>(
        (static_cast<uint32_t>(image[g.At(cr - 1, cc)]) + image[g.At(cr + 1, cc)] + image[g.At(cr, cc - 1)] +
         image[g.At(cr, cc + 1)]) /
        4u);
    Work work;
    uint32_t* grad = work.Take<uint32_t>(g.Size());
    uint8_t* region = work.Take<uint8_t>(g.Size());
    uint8_t* temp = work.Take<uint8_t>(g.Size());
    uint8_t* counts = work.Take<uint8_t>(g.Size());
    if (grad == nullptr || region == nullptr || temp == nullptr || counts == nullptr) return false;
    const auto px = [&](int32_t r, int32_t c) { return static_cast<int64_t>(image[g.At(g.ClampR(r), g.ClampC(c))]); };
    uint64_t grad_sum = 0;
    for (int32_t r = 0; r < g.h; ++r) {
        for (int32_t c = 0; c < g.w; ++c) {
            // Sobel responses in 64 bits, since each can reach four times 65535 and their squares
            // pass 32 bits.
            const int64_t hz = (px(r - 1, c - 1) + 2 * px(r, c - 1) + px(r + 1, c - 1)) -
                               (px(r - 1, c + 1) + 2 * px(r, c + 1) + px(r + 1, c + 1));
            const int64_t vt = (px(r - 1, c - 1) + 2 * px(r - 1, c) + px(r - 1, c + 1)) -
                               (px(r + 1, c - 1) + 2 * px(r + 1, c) + px(r + 1, c + 1));
            const uint32_t gm = Trunc<uint32_t>(std::sqrt(static_cast<double>(hz * hz + vt * vt)));
            grad[g.At(r, c)] = gm;
            grad_sum += gm;
        }
    }
    const uint64_t pixels = g.Size();
    // Marks pixels whose gradient exceeds three times the mean gradient, written as pixels * grad
    // > 3 * sum to avoid a division; e.g. 100 pixels with sum 1000 mark a gradient of 31 (3100 >
    // 3000) but not 30. The product stays below 2^54.
    for (size_t i = 0; i < pixels; ++i) region[i] = pixels * grad[i] > 3u * grad_sum ? 1 : 0;
    // Dilation followed by two erosions; the last result lands in temp and is copied back into
    // region.
    CrossPass(g, region, temp, true);
    CrossPass(g, temp, region, false);
    CrossPass(g, region, temp, false);
    std::memcpy(region, temp, pixels);

    uint32_t largest = 0;
    double in_sum = 0;
    double out_sum = 0;
    uint64_t in_count = 0;
    for (int32_t r = 0; r < g.h; ++r) {
        for (int32_t c = 0; c < g.w; ++c) {
            uint32_t n = 0;
            for (int32_t rr = r - 2; rr <= r + 2; ++rr) {
                for (int32_t cc2 = c - 2; cc2 <= c + 2; ++cc2) {
                    // n counts region pixels in the 5 x 5 window clipped to the image, at most 25,
                    // so it fits the uint8 count.
                    if (rr >= 0 && rr < g.h && cc2 >= 0 && cc2 < g.w) n += region[g.At(rr, cc2)];
                }
            }
            counts[g.At(r, c)] = static_cast<uint8_t>(n);
            const double v = image[g.At(r, c)];
            if (region[g.At(r, c)] != 0) {
                // largest is taken only over region pixels, and the background sum collects every
                // pixel outside the region.
                if (n > largest) largest = n;
                in_sum += v;
                ++in_count;
            } else {
                out_sum += v;
            }
        }
    }
    // With no region pixel having at least five region pixels near it, no marks are added and the
    // call still succeeds.
    if (largest < 5) return true;
    // An empty set gives NaN, which no comparison below accepts.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double background = in_count < pixels ? out_sum / static_cast<double>(pixels - in_count) : nan;
    const double foreground = in_count > 0 ? in_sum / static_cast<double>(in_count) : nan;
    // Centres run only where the whole 5 x 5 window lies inside the image, so no clamping is
    // needed below.
    for (int32_t r = 2; r <= g.h - 3; ++r) {
        for (int32_t c = 2; c <= g.w - 3; ++c) {
            if (region[g.At(r, c)] == 0 || counts[g.At(r, c)] <= 3) continue;
            for (int32_t rr = r - 2; rr <= r + 2; ++rr) {
                for (int32_t cc2 = c - 2; cc2 <= c + 2; ++cc2) {
                    const double v = image[g.At(rr, cc2)];
                    const double a = Trunc<uint32_t>(std::fabs(v - background));
                    const double b = Trunc<uint32_t>(std::fabs(v - foreground));
                    // A pixel is marked when it differs from the background by at least t + 0.05
                    // of the background and lies within 2.5% of the foreground; both differences
                    // are truncated to whole units first.
                    if (a / background >= t + 0.05 && b / foreground < 0.025) marks[g.At(rr, cc2)] = 1;
                }
            }
        }
    }
    return true;
}

// Largest number of flags in a 5 x 5 window whose top-left pixel is any pixel.
uint32_t LargestWindowCount(const Grid& g, const uint8_t* flags) {
    uint32_t largest = 0;
    for (int32_t r = 0; r < g.h; ++r) {
        for (int32_t c = 0; c < g.w; ++c) {
            uint32_t n = 0;
            // Windows are anchored at their top-left pixel and clipped at the bottom and right
            // edges, so windows near those edges hold fewer pixels.
            for (int32_t rr = r; rr < r + 5 && rr < g.h; ++rr) {
                for (int32_t cc = c; cc < c + 5 && cc < g.w; ++cc) n += flags[g.At(rr, cc)];
            }
            if (n > largest) largest = n;
        }
    }
    return largest;
}

// Tilt in degrees of the least-squares plane z = p0 + p1 i + p2 j over rows
// r0.. (rows) and columns c0.. (cols), i and j counted from 1.
float PlaneTilt(const Grid& g, const float* z, int32_t r0, int32_t c0, int32_t rows, int32_t cols) {
    double n = 0, si = 0, sj = 0, sii = 0, sij = 0, sjj = 0, sz = 0, siz = 0, sjz = 0;
    for (int32_t i = 1; i <= rows; ++i) {
        for (int32_t j = 1; j <= cols; ++j) {
            const double v = z[g.At(r0 + i - 1, c0 + j - 1)];
            n += 1;
            si += i;
            sj += j;
            sii += static_cast<double>(i) * i;
            sij += static_cast<double>(i) * j;
            sjj += static_cast<double>(j) * j;
            sz += v;
            siz += i * v;
            sjz += j * v;
        }
    }
    // The 3 x 3 normal equations, inverted by cofactors.
    const double m[3][3] = {{n, si, sj}, {si, sii, sij}, {sj, sij, sjj}};
    const double rhs[3] = {sz, siz, sjz};
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double c11 = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    const double c12 = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    const double c21 = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    const double c22 = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    // The inverse is the transposed cofactor matrix over the determinant; p0
    // is not needed.
    const double p1 = (c01 * rhs[0] + c11 * rhs[1] + c21 * rhs[2]) / det;
    const double p2 = (c02 * rhs[0] + c12 * rhs[1] + c22 * rhs[2]) / det;
    // The plane's normal is (-p1, -p2, 1), so the tilt from the z axis is acos(1 / sqrt(1 + p1² +
    // p2²)); e.g. p1 = 1, p2 = 0 gives 45 degrees.
    return static_cast<float>(std::acos(1.0 / std::sqrt(p1 * p1 + 1.0 + p2 * p2)) * 180.0 / 3.14159265359);
}

}  // namespace

extern "C" int32_t PiexlTest(const PiexlTestInput* input, PiexlTestOutput* output, const PiexlTestSize* size) {
    // Images above 1 << 22 pixels are refused, which bounds every buffer size and every 64-bit
    // product computed later.
    if (input == nullptr || output == nullptr || size == nullptr || input->base_frames == nullptr ||
        input->flat_frames == nullptr || input->base_count < 1 || input->flat_count < 1 || size->height < 5 ||
        size->width < 5 || static_cast<int64_t>(size->height) * size->width > (1 << 22)) {
        return -1;
    }
    for (int32_t k = 0; k < input->base_count; ++k) {
        if (input->base_frames[k] == nullptr) return -1;
    }
    for (int32_t k = 0; k < input->flat_count; ++k) {
        if (input->flat_frames[k] == nullptr) return -1;
    }
    const Grid g{size->height, size->width};
    const size_t pixels = g.Size();
    Work work;
    // Nine buffers, within Work's limit of 16.
    double* base_mean = work.Take<double>(pixels);
    uint16_t* diff = work.Take<uint16_t>(pixels);
    uint16_t* steps = work.Take<uint16_t>(pixels);
    uint16_t* copy = work.Take<uint16_t>(pixels);
    uint8_t* bad = work.Take<uint8_t>(pixels);
    uint8_t* small = work.Take<uint8_t>(pixels);
    uint8_t* big = work.Take<uint8_t>(pixels);
    float* z = work.Take<float>(pixels);
    uint16_t* smooth = work.Take<uint16_t>(pixels);
    if (base_mean == nullptr || diff == nullptr || steps == nullptr || copy == nullptr || bad == nullptr ||
        small == nullptr || big == nullptr || z == nullptr || smooth == nullptr) {
        pz_algo_log(PA_LOG_ERROR, "\"pz_Malloc failed.\"");
        return -1;
    }
    const double kb = input->base_count;
    const double kf = input->flat_count;
    double noise_sum = 0;
    uint64_t diff_sum = 0;
    for (size_t p = 0; p < pixels; ++p) {
        uint64_t sum = 0;
        for (int32_t k = 0; k < input->base_count; ++k) sum += input->base_frames[k][p];
        base_mean[p] = static_cast<double>(sum) / kb;
        // The base average is truncated to 16 bits before the flat frames are compared with it.
        const int64_t base = Trunc<uint16_t>(base_mean[p]);
        uint64_t d_sum = 0;
        uint64_t d2_sum = 0;
        for (int32_t k = 0; k < input->flat_count; ++k) {
            const uint64_t d = AbsDiff(input->flat_frames[k][p], base);
            d_sum += d;
            d2_sum += d * d;
        }
        const double m = static_cast<double>(d_sum) / kf;
        diff[p] = Trunc<uint16_t>(m);
        // Variance as the mean of squares minus the squared mean; e.g. differences 2 and 4 give m
        // = 3, a mean square of 10 and a variance of 1, adding 6 to noise_sum.
        const double variance = static_cast<double>(d2_sum) / kf - m * m;
        noise_sum += 6.0 * std::sqrt(variance > 0 ? variance : 0.0);
        diff_sum += diff[p];
    }
    // Integer mean, truncated.
    output->m_avgDiffVal = static_cast<uint16_t>(diff_sum / pixels);
    output->m_noise = noise_sum / static_cast<double>(pixels);

    // Step map: the largest relative step charged to each pixel.
    const double mean = static_cast<double>(diff_sum) / static_cast<double>(pixels);
    // The step is delta as a percentage of the mean difference and is charged to whichever pixel
    // lies farther from the mean, with ties going to b; e.g. mean 50, diff[a] = 60 and diff[b] =
    // 45 give step 30 charged to a. A zero mean with equal pixels gives NaN, which Trunc turns
    // into 0.
    const auto charge = [&](size_t a, size_t b) {
        const float delta = static_cast<float>(std::abs(static_cast<int32_t>(diff[a]) - static_cast<int32_t>(diff[b])));
        const uint16_t step = Trunc<uint16_t>(static_cast<double>(delta * 100.0f) / mean);
        const size_t at = std::fabs(diff[a] - mean) > std::fabs(diff[b] - mean) ? a : b;
        // Each pixel keeps the largest step over its horizontal and vertical neighbour pairs.
        if (step > steps[at]) steps[at] = step;
    };
    for (int32_t r = 0; r < g.h; ++r) {
        for (int32_t c = 0; c + 1 < g.w; ++c) charge(g.At(r, c), g.At(r, c + 1));
    }
    for (int32_t r = 0; r + 1 < g.h; ++r) {
        for (int32_t c = 0; c < g.w; ++c) charge(g.At(r, c), g.At(r + 1, c));
    }
    for (size_t p = 0; p < pixels; ++p) {
        // The flags start from the step thresholds, and Clusters then only adds marks to them.
        bad[p] = small[p] = steps[p] > 10 ? 1 : 0;
        big[p] = steps[p] > 20 ? 1 : 0;
    }
    std::memcpy(copy, diff, pixels * sizeof(uint16_t));
    // The calls stop at the first failure; m_avgDiffVal and m_noise have already been written by
    // then.
    if (!Clusters(g, copy, 0.1, bad) || !Clusters(g, copy, 0.1, small) || !Clusters(g, copy, 0.2, big)) {
        pz_algo_log(PA_LOG_ERROR, "\"pz_Malloc failed.\"");
        return -1;
    }
    uint32_t bad_count = 0;
    for (size_t p = 0; p < pixels; ++p) bad_count += bad[p];
    output->m_badPixelNum = bad_count;
    output->m_localsmallbadpixelNum = LargestWindowCount(g, small);
    output->m_localbigbadpixelNum = LargestWindowCount(g, big);

    int32_t bad_line = 0;
    // Scans columns 2 to w - 3, then rows 1 to h - 2, and stops at the first line with more than a
    // third of its pixels stepping above 6.
    for (int32_t c = 2; c <= g.w - 3 && bad_line == 0; ++c) {
        int32_t n = 0;
        for (int32_t r = 0; r < g.h; ++r) n += steps[g.At(r, c)] > 6 ? 1 : 0;
        if (n > g.h / 3) bad_line = 1;
    }
    for (int32_t r = 1; r <= g.h - 2 && bad_line == 0; ++r) {
        int32_t n = 0;
        for (int32_t c = 0; c < g.w; ++c) n += steps[g.At(r, c)] > 6 ? 1 : 0;
        if (n > g.w / 3) bad_line = 1;
    }
    output->m_isBadLine = bad_line;

    // Tilts: the difference image smoothed of its outliers, normalised, and
    // fitted whole and in nine blocks.
    uint64_t smooth_sum = 0;
    for (int32_t r = 0; r < g.h; ++r) {
        for (int32_t c = 0; c < g.w; ++c) {
            uint64_t sum = 0;
            uint32_t count = 0;
            // Mean of the 11 x 11 window clipped to the image.
            for (int32_t rr = r - 5; rr <= r + 5; ++rr) {
                for (int32_t cc = c - 5; cc <= c + 5; ++cc) {
                    if (rr < 0 || rr >= g.h || cc < 0 || cc >= g.w) continue;
                    sum += diff[g.At(rr, cc)];
                    ++count;
                }
            }
            const float m = static_cast<float>(sum) / static_cast<float>(count);
            const float v = diff[g.At(r, c)];
            uint16_t out = diff[g.At(r, c)];
            // A pixel more than 10% from its window mean is replaced by the mean of the window
            // pixels within 10% of that mean, or by the truncated mean when none qualify. Reads
            // come from diff, not smooth, so earlier replacements do not affect later ones.
            if (std::fabs(m - v) > 0.1f * m) {
                uint64_t kept = 0;
                uint32_t kept_count = 0;
                for (int32_t rr = r - 5; rr <= r + 5; ++rr) {
                    for (int32_t cc = c - 5; cc <= c + 5; ++cc) {
                        if (rr < 0 || rr >= g.h || cc < 0 || cc >= g.w) continue;
                        const float p = diff[g.At(rr, cc)];
                        if (std::fabs(m - p) < 0.1f * m) {
                            kept += diff[g.At(rr, cc)];
                            ++kept_count;
                        }
                    }
                }
                out = kept_count > 0 ? Trunc<uint16_t>(static_cast<double>(kept) / kept_count) : Trunc<uint16_t>(m);
            }
            smooth[g.At(r, c)] = out;
            smooth_sum += out;
        }
    }
    const float smooth_mean = static_cast<float>(smooth_sum) / static_cast<float>(pixels);
    // Dividing by the mean makes the fitted slopes, and so the tilts, independent of the image's
    // overall level.
    for (size_t p = 0; p < pixels; ++p) z[p] = static_cast<float>(smooth[p]) / smooth_mean;
    output->m_allTiltAngle = PlaneTilt(g, z, 0, 0, g.h, g.w);
    // Blocks are h/3 by w/3 from the top-left, so leftover rows and columns are left out; e.g. h =
    // 100 gives blocks at rows 0, 33 and 66, and row 99 is not fitted.
    const int32_t bh = g.h / 3;
    const int32_t bw = g.w / 3;
    float largest = 0;
    for (int32_t u = 0; u < 3; ++u) {
        for (int32_t v = 0; v < 3; ++v) {
            const float tilt = PlaneTilt(g, z, u * bh, v * bw, bh, bw);
            // The first block seeds the running value, so the result is the largest of the nine
            // tilts.
            if (tilt > largest || v + u == 0) largest = tilt;
        }
    }
    output->m_blockTiltAngleMax = largest;
    return 0;
}
