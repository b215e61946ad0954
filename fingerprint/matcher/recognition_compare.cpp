// The recognition's comparison of a probe with one impression under a fitted
// transform: how the warped probe's ridges and valleys fall on the
// impression's, discounted when the inliers bunch together (a small patch
// proves little) and when the probe shows ridges where the impression has none.
#include <initializer_list>

#include "core_mat.h"
#include "fixed_math.h"
#include "image_stages.h"
#include "recognition.h"

namespace fpm {
namespace {

constexpr int32_t kCornerMargin = 4;
constexpr int64_t kQ16 = 65536;
constexpr int64_t kNearPixels = 10;

// Holds the work images so that every early return of RecognitionCompare releases all five of
// them, including the two warped boxes.
struct Work {
    CoreMat* mask = nullptr;
    CoreMat* probe = nullptr;
    CoreMat* impression = nullptr;
    WarpedBox warped;
    WarpedBox warpedMask;
    ~Work() {
        for (CoreMat** m : {&mask, &probe, &impression, &warped.image, &warpedMask.image}) MatRelease(*m);
    }
};

// Euclidean length of (dx, dy), in the same units as the inputs; the callers pass 1/256-pixel
// differences and shift the result by 8 to get pixels.
int64_t PixelDistance(int64_t dx, int64_t dy) { return IntSqrt64(static_cast<uint64_t>(dx * dx + dy * dy)); }

// How the inliers spread: kept (those not far out) and near (kept ones
// within 10 pixels of the kept ones' centroid).
void Spread(const InlierPairs& pairs, int64_t* kept, int64_t* near) {
    *kept = 0;
    *near = 0;
    // First pass: the centroid of every pair whose flag is not -1.
    int64_t m = 0, sx = 0, sy = 0;
    for (int32_t i = 0; i < kMaxPairs; ++i) {
        if (pairs.flag[i] == -1) continue;
        ++m;
        sx += pairs.coord[i][0];
        sy += pairs.coord[i][1];
    }
    if (m == 0) return;
    const int64_t cx = sx / m, cy = sy / m;
    int64_t d[kMaxPairs] = {};
    int64_t sum = 0;
    for (int32_t i = 0; i < kMaxPairs; ++i) {
        if (pairs.flag[i] == -1) continue;
        // Distances are rounded to whole pixels, so the mean is 0 when every inlier lies within
        // half a pixel of the centroid.
        d[i] = (PixelDistance(pairs.coord[i][0] - cx, pairs.coord[i][1] - cy) + 128) >> 8;
        sum += d[i];
    }
    const int64_t mean = (sum + m / 2) / m;
    int64_t kx = 0, ky = 0, k = 0;
    for (int32_t i = 0; i < kMaxPairs; ++i) {
        // A pair is far out at three times the mean distance or more; with a mean of 0 every pair
        // is, which is the k == 0 case below.
        if (pairs.flag[i] == -1 || d[i] >= 3 * mean) continue;
        ++k;
        kx += pairs.coord[i][0];
        ky += pairs.coord[i][1];
    }
    if (k == 0) {
        *kept = m;
        return;
    }
    *kept = k;
    // Second centroid, rounded, over the kept pairs only, so outliers do not pull it away from the
    // cluster.
    const int64_t ccx = (kx + k / 2) / k, ccy = (ky + k / 2) / k;
    for (int32_t i = 0; i < kMaxPairs; ++i) {
        if (pairs.flag[i] == -1 || d[i] >= 3 * mean) continue;
        if ((PixelDistance(pairs.coord[i][0] - ccx, pairs.coord[i][1] - ccy) >> 8) < kNearPixels) ++*near;
    }
}

// Half the area the probe's image can cover, its columns cut down when the
// transform turns it so far that its rows span less width.
int64_t HalfArea(const Transform& boxed, int64_t cols, int64_t rows) {
    // The image of pixel (1, 1) under the transform gives the direction the probe's diagonal
    // takes.
    const int64_t x = MapPixelX(boxed, 1, 1);
    const int64_t y = MapPixelY(boxed, 1, 1);
    int64_t q = kQ16;
    const int64_t sq = x * x + y * y;
    // q is the squared cosine between (x, y) and the diagonal, in Q16; for example (x, y) = (1, 0)
    // gives 65,536 / 2 = 32,768.
    if (sq != 0) q = ((x + y) * (x + y) * kQ16 + sq) / (2 * sq);
    const int64_t rest = q < kQ16 ? kQ16 - q : 0;
    const int64_t r = IntSqrt64(static_cast<uint64_t>(rest * kQ16));
    int64_t effective = cols;
    // r is the sine in Q16. For example, r = 32,768 with 200 columns and 80 rows: 200 x 32,768 >=
    // 80 x 65,536, so the width becomes 160 and the result 80 x 80 = 6,400.
    if (r != 0 && r <= kQ16 && cols * r >= rows * kQ16) effective = rows * kQ16 / r;
    return effective / 2 * rows;
}

}  // namespace

int32_t RecognitionCompare(const CoreMat* probeBits, const CoreMat* impressionBits, const Transform& t,
                           const FingerFeature& probe, const InlierPairs& inliers, int32_t probeQuality,
                           RecognitionStats* stats, const ScoreParams& params, int32_t* score) {
    *score = 0;
    stats->word[kStatsScore] = 0;
    // The score stays 0 when either image is not a bit image.
    if (!IsBitImage(probeBits) || !IsBitImage(impressionBits)) return kOk;
    const bool half = params.halfResolution != 0;
    Transform scaled = t;
    if (half) {
        // The translation is halved, rounding up, for half-resolution images; the linear part is
        // left as it is.
        scaled.tx = static_cast<int32_t>((int64_t{t.tx} + 1) / 2);
        scaled.ty = static_cast<int32_t>((int64_t{t.ty} + 1) / 2);
    }
    Work w;
    w.mask = ExpandBlockMask(probe.mask, half, probe.height, probe.width);
    // A failed mask counts as out of memory only when the probe's size is valid; otherwise the
    // comparison gives score 0.
    if (w.mask == nullptr) return ImageSizeOk(probe.width, probe.height) ? kErrNoMemory : kOk;
    // The mask must cover the bit image it goes with.
    if (w.mask->cols != probeBits->cols || w.mask->rows != probeBits->rows) return kOk;
    w.probe = UnpackBits(probeBits);
    w.impression = UnpackBits(impressionBits);
    if (w.probe == nullptr || w.impression == nullptr) return kErrNoMemory;
    const int32_t cols2 = impressionBits->cols, rows2 = impressionBits->rows;
    int32_t warped = WarpImage(w.probe, scaled, cols2, rows2, kCornerMargin, params.border, &w.warped);
    if (warped == kOk) warped = WarpImage(w.mask, scaled, cols2, rows2, kCornerMargin, params.border, &w.warpedMask);
    // The probe does not reach the impression's frame, so the score stays 0.
    if (warped == kWarpMissed) return kOk;
    if (warped != kOk) return warped;

    int64_t kept = 0, near = 0;
    Spread(inliers, &kept, &near);

    const CoreMat* box = w.warped.image;
    uint64_t c[4] = {0, 0, 0, 0};  // c[2 w + b]
    for (int32_t y = 0; y < box->rows; ++y) {
        const uint8_t* pw = Row8(box, y);
        const uint8_t* pm = Row8(w.warpedMask.image, y);
        const uint8_t* pb = Row8(w.impression, w.warped.y0 + y) + w.warped.x0;
        for (int32_t x = 0; x < box->cols; ++x) {
            // Only probe pixels of value 0 or 1 under a mask value of 1 are counted, against the
            // impression pixel at the same place in the box.
            if (pw[x] > 1 || pm[x] != 1) continue;
            ++c[2 * pw[x] + pb[x]];
        }
    }
    const int64_t c00 = static_cast<int64_t>(c[0]), c10 = static_cast<int64_t>(c[2]);
    const int64_t c11 = static_cast<int64_t>(c[3]);
    const int64_t n = static_cast<int64_t>(c[0] + c[1] + c[2] + c[3]);
    const int64_t cols = probeBits->cols, rows = probeBits->rows;

    Transform boxed = scaled;
    // Moves the translation (1/256 pixels) so the warped box's corner is the origin.
    boxed.tx = static_cast<int32_t>(int64_t{scaled.tx} - int64_t{w.warped.x0} * 256);
    boxed.ty = static_cast<int32_t>(int64_t{scaled.ty} - int64_t{w.warped.y0} * 256);
    const int64_t h = HalfArea(boxed, cols, rows);

    const int64_t p00 = n == 0 ? 256 * c00 : (256 * c00 + n / 2) / n;
    int64_t s;
    if (h < n) {
        // Covering more than half the probe's area earns the full 38-point bonus.
        s = p00 + 38;
    } else {
        // Otherwise the bonus grows with coverage: n = h / 2 gives about 10 + 19.
        s = (h == 0 ? 19 * n : (19 * n + h / 2) / h) + p00 + 19;
    }
    // Bunched inliers cost points: kept 8 and near 6 subtract 19 x 6 / 8 = 14.
    if (kept > 0 && 2 * near > kept) s -= 19 * near / kept;
    const int64_t ones = n == 0 ? 0 : (256 * c11 + n / 2) / n;
    // Too few shared ridges (below 24 per 256) leave the score untrusted, unless the score is at
    // least 231 with 16 or more per 256.
    if (ones < 24 && !(s >= 231 && ones >= 16)) {
        s = kUntrustedScore;
    } else if (14 * c10 > n && probeQuality > 40) {
        // Probe ridges over impression valley cost points once they exceed one in 14 compared
        // pixels for a probe of quality above 40; for example c10 = n / 10 subtracts about 10.
        s -= 102 * c10 / (n + 1);
    }
    const int64_t area = cols * rows;
    // The +1 in the denominator keeps this defined when n is 0.
    stats->word[kStatsAgreement] = static_cast<int32_t>(256 * (c00 + c11) / (n + 1) + 1);
    // Overlap and whole agreement are per 256 pixels of the probe's own area, not of the compared
    // pixels.
    stats->word[kStatsOverlap] = static_cast<int32_t>(256 * n / area);
    stats->word[kStatsProbeOnly] = static_cast<int32_t>(c10);
    stats->word[kStatsWholeAgreement] = static_cast<int32_t>(256 * (c00 + c11) / area);
    stats->word[kStatsCompared] = n > 0 ? static_cast<int32_t>(kQ16) : 0;
    stats->word[kStatsScore] = static_cast<int32_t>(s);
    *score = static_cast<int32_t>(s);
    return kOk;
}

}  // namespace fpm
