/*
 * Scores how well a Q8 transform aligns two fingerprint features by warping A's bit image into B's
 * frame and counting agreeing pixels where both masks are set. ScoreTransformChecked checks the
 * bit images and expanded masks, halves the translation at half resolution, then runs
 * CompareBitImages on the first image pair and, when sizes allow, on the second. CompareWork owns
 * every intermediate matrix and frees them on any return. WarpImage finds the target box from the
 * mapped source corners and fills it by bilinear sampling through a Q10 inverse.
 */
#include "transform_score.h"

#include <initializer_list>

#include "core_mat.h"
#include "image_stages.h"

namespace fpm {
namespace {

// Marks a warped pixel with no usable source neighbour; the comparison skips it.
constexpr uint8_t kNoSource = 255;

// Releases what a comparison made, however it ends.
struct CompareWork {
    CoreMat* maskA = nullptr;
    CoreMat* maskB = nullptr;
    CoreMat* unpackedA = nullptr;
    CoreMat* unpackedB = nullptr;
    WarpedBox warpedA;
    // Gets the same box as warpedA, since maskA matches A's bit image size and the transform is
    // unchanged; it is kept across ReleaseImages so the second comparison reuses it.
    WarpedBox warpedMask;
    ~CompareWork() {
        for (CoreMat** m : {&maskA, &maskB, &unpackedA, &unpackedB, &warpedA.image, &warpedMask.image}) MatRelease(*m);
    }
    void ReleaseImages() {
        for (CoreMat** m : {&unpackedA, &unpackedB, &warpedA.image}) MatRelease(*m);
    }
};

struct Comparison {
    int32_t score;
    int32_t agreement;
    int32_t overlap;
};

struct Offsets {
    int32_t o1;
    int32_t o2;
    int32_t o3;
};

// Compares A's bit image warped into B's frame with B's, where both masks
// are set. 0, kWarpMissed or 0x80000004.
int32_t CompareBitImages(const CoreMat* imageA, const CoreMat* imageB, CompareWork& w, const Transform& t,
                         const ScoreParams& params, const Offsets& offsets, Comparison* out) {
    w.unpackedA = UnpackBits(imageA);
    w.unpackedB = UnpackBits(imageB);
    if (w.unpackedA == nullptr || w.unpackedB == nullptr) return kErrNoMemory;
    const int32_t cols2 = imageB->cols;
    const int32_t rows2 = imageB->rows;
    int32_t warped = WarpImage(w.unpackedA, t, cols2, rows2, 0, params.border, &w.warpedA);
    if (warped != kOk) return warped;
    if (w.warpedMask.image == nullptr) {
        warped = WarpImage(w.maskA, t, cols2, rows2, 0, params.border, &w.warpedMask);
        if (warped != kOk) return warped;
    }
    const CoreMat* box = w.warpedA.image;
    const int32_t x0 = w.warpedA.x0;
    const int32_t y0 = w.warpedA.y0;
    // Indexed by vb + 2 va: c[0] both 0, c[1] only B is 1, c[2] only A is 1, c[3] both 1.
    uint32_t c[4] = {0, 0, 0, 0};
    for (int32_t y = 0; y < box->rows; ++y) {
        const uint8_t* va = Row8(box, y);
        const uint8_t* ma = Row8(w.warpedMask.image, y);
        const uint8_t* vb = Row8(w.unpackedB, y0 + y) + x0;
        const uint8_t* mb = Row8(w.maskB, y0 + y) + x0;
        for (int32_t x = 0; x < box->cols; ++x) {
            // The box lies inside B's frame because WarpImage clipped it to B's size, and maskB
            // matches B.
            if (va[x] > 1 || vb[x] > 1 || ma[x] == 0 || mb[x] == 0) continue;
            ++c[vb[x] + 2 * va[x]];
        }
    }
    const int32_t area = imageA->cols * imageA->rows;
    const uint32_t n = c[0] + c[1] + c[2] + c[3];
    const uint32_t h = static_cast<uint32_t>(area) / 2;
    // Counted pixels per 256 of A's area, rounded: n = 50 of area 100 gives 128.
    out->overlap = static_cast<int32_t>((256u * n + h) / static_cast<uint32_t>(area));
    const uint32_t m = c[0] + c[1] + c[2];
    // Share of both-0 among pixels where either is 0; the m + 1 denominator pulls small counts
    // down.
    int32_t agreement = m >= 1 ? static_cast<int32_t>((m / 2 + 256u * c[0]) / (m + 1)) : 0;
    const int32_t both = static_cast<int32_t>((n / 2 + 256u * c[3]) / (n + 1));
    // Few shared 1 pixels cost agreement: both = 5 takes off 3 + 5 = 8.
    if (both < 15) agreement -= 3 + (15 - both) / 2;
    out->agreement = agreement;
    if (n == 0) {
        out->score = kUntrustedScore;
        return kOk;
    }
    int32_t s;
    // At n = h the other branch applies, where 19 n / h adds 19, so with zero offsets both
    // branches give about the share plus 38 at the boundary.
    if (h < n) {
        s = static_cast<int32_t>((n / 2 + 256u * c[0]) / n) + offsets.o1 + 38;
    } else {
        s = static_cast<int32_t>((n / 2 + 256u * c[0]) / (n + 1) + (19u * n) / h) + offsets.o2 + 19;
    }
    const int32_t ones = static_cast<int32_t>((n / 2 + 256u * c[3]) / n) + offsets.o3;
    // The score is kept only with enough shared 1 pixels: over 23/256, or over 15/256 once s
    // reaches 231.
    out->score = ones > 23 || (s >= 231 && ones > 15) ? s : kUntrustedScore;
    return kOk;
}

}  // namespace

// Produces one byte per pixel holding 0 or 1; nullptr when allocation fails.
CoreMat* UnpackBits(const CoreMat* bits) {
    CoreMat* out = MatCreatNew(bits->cols, bits->rows, 1);
    if (out == nullptr) return nullptr;
    for (int32_t y = 0; y < bits->rows; ++y) {
        uint8_t* o = Row8(out, y);
        for (int32_t x = 0; x < bits->cols; ++x) o[x] = GetBit(bits, x, y) ? 1 : 0;
    }
    return out;
}

bool IsBitImage(const CoreMat* m) {
    return m != nullptr && m->elemCode == kBitElements && m->cols >= 1 && m->rows >= 1 &&
           m->size == (m->cols * m->rows + 7) / 8;
}


int32_t WarpImage(const CoreMat* source, const Transform& t, int32_t cols2, int32_t rows2, int32_t margin,
                  int32_t border, WarpedBox* out) {
    const int32_t cols = source->cols;
    const int32_t rows = source->rows;
    const int64_t left = margin;
    const int64_t top = margin;
    const int64_t right = int64_t{cols} - 1 - margin;
    const int64_t bottom = int64_t{rows} - 1 - margin;
    if (cols2 < 1 || rows2 < 1 || right < left || bottom < top) return kWarpMissed;
    const int64_t xs[4] = {left, right, right, left};
    const int64_t ys[4] = {top, top, bottom, bottom};
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    // Corners are mapped through the pixel reading of t (rounded); their bounding box holds the
    // whole affine image of the rectangle.
    for (int i = 0; i < 4; ++i) {
        const int64_t x = MapPixelX(t, xs[i], ys[i]);
        const int64_t y = MapPixelY(t, xs[i], ys[i]);
        minX = x < minX ? x : minX;
        maxX = x > maxX ? x : maxX;
        minY = y < minY ? y : minY;
        maxY = y > maxY ? y : maxY;
    }
    minX = minX < 0 ? 0 : minX;
    minY = minY < 0 ? 0 : minY;
    maxX = maxX > cols2 - 1 ? cols2 - 1 : maxX;
    maxY = maxY > rows2 - 1 ? rows2 - 1 : maxY;
    if (minX > maxX || minY > maxY) return kWarpMissed;
    const int32_t x0 = static_cast<int32_t>(minX);
    const int32_t y0 = static_cast<int32_t>(minY);
    CoreMat* box = MatCreatNew(static_cast<int32_t>(maxX - minX + 1), static_cast<int32_t>(maxY - minY + 1), 1);
    if (box == nullptr) return kErrNoMemory;

    // The inverse in Q10 of t moved by the box origin.
    const int64_t tx = int64_t{t.tx} - int64_t{x0} * 256;
    const int64_t ty = int64_t{t.ty} - int64_t{y0} * 256;
    const int64_t det = Determinant(t);
    // A singular t samples with the identity and no translation.
    int64_t ia = 1024, ib = 0, ic = 0, id = 1024, itx = 0, ity = 0;
    if (det != 0) {
        // Q8 over a Q16 determinant times 2^18 gives Q10: the identity yields 256 * 2^18 / 65536 =
        // 1024.
        ia = ScaledQuotient(t.d, 18, det);
        ib = ScaledQuotient(-int64_t{t.b}, 18, det);
        ic = ScaledQuotient(-int64_t{t.c}, 18, det);
        id = ScaledQuotient(t.a, 18, det);
        // Inverse translation in Q10 pixels for the box-relative translation, so box pixel (0, 0)
        // samples the source point that maps to (x0, y0).
        itx = ScaledQuotient(CrossDifference(ty, t.b, t.d, tx), 10, det);
        ity = ScaledQuotient(CrossDifference(t.c, tx, ty, t.a), 10, det);
    }
    const int64_t loX = border, hiX = int64_t{cols} - 1 - border;
    const int64_t loY = border, hiY = int64_t{rows} - 1 - border;
    for (int32_t y = 0; y < box->rows; ++y) {
        uint8_t* o = Row8(box, y);
        for (int32_t x = 0; x < box->cols; ++x) {
            const int64_t sx = ia * x + ib * y + itx;
            const int64_t sy = ic * x + id * y + ity;
            const int64_t px = sx >> 10;
            const int64_t py = sy >> 10;
            const int64_t fx = sx & 1023;
            const int64_t fy = sy & 1023;
            // Floored integer part and 0..1023 fraction; the four bilinear weights sum to 2^20,
            // with neighbour k at (px + bit 0 of k, py + bit 1 of k).
            const int64_t weight[4] = {(1024 - fx) * (1024 - fy), fx * (1024 - fy), (1024 - fx) * fy, fx * fy};
            int64_t blend = 0;
            uint32_t sum = 0;
            uint32_t usable = 0;
            uint32_t around = 0;
            for (int k = 0; k < 4; ++k) {
                // Zero weights are skipped, so a sample on a grid line is not spoiled by an unused
                // neighbour outside the source.
                if (weight[k] == 0) continue;
                ++around;
                const int64_t qx = px + (k & 1);
                const int64_t qy = py + (k >> 1);
                // Neighbours within border pixels of the source edge count as missing.
                if (qx < loX || qx > hiX || qy < loY || qy > hiY) continue;
                const uint8_t v = Row8(source, static_cast<int32_t>(qy))[qx];
                ++usable;
                sum += v;
                blend += weight[k] * v;
            }
            if (usable == 0) {
                o[x] = kNoSource;
            } else if (usable == around) {
                o[x] = static_cast<uint8_t>((blend + (1 << 19)) >> 20);
            } else {
                o[x] = static_cast<uint8_t>(sum / usable);
            }
        }
    }
    out->image = box;
    out->x0 = x0;
    out->y0 = y0;
    return kOk;
}

int32_t ScoreTransformChecked(const FingerFeature& a, const FingerFeature& b, const Transform& t,
                              const ScoreParams& params, TransformScore* out) {
    *out = TransformScore{};
    // Missing or malformed bit images give kOk with every score zero.
    if (!IsBitImage(a.bitImage1) || !IsBitImage(b.bitImage1)) return kOk;
    const bool half = params.halfResolution != 0;
    Transform scaled = t;
    Offsets offsets = {0, 0, 0};
    if (half) {
        // The translation is halved with truncating division, e.g. 3 gives 2; the linear part is
        // kept.
        scaled.tx = static_cast<int32_t>((int64_t{t.tx} + 1) / 2);
        scaled.ty = static_cast<int32_t>((int64_t{t.ty} + 1) / 2);
        offsets = {3, 2, 3};
    }
    CompareWork w;
    w.maskA = ExpandBlockMask(a.mask, half, a.height, a.width);
    w.maskB = ExpandBlockMask(b.mask, half, b.height, b.width);
    if (w.maskA == nullptr || w.maskB == nullptr) {
        // A feature of a size the library does not take has nothing to compare.
        return ImageSizeOk(a.width, a.height) && ImageSizeOk(b.width, b.height) ? kErrNoMemory : kOk;
    }
    // The masks must cover the bit images they go with.
    if (w.maskA->cols != a.bitImage1->cols || w.maskA->rows != a.bitImage1->rows ||
        w.maskB->cols != b.bitImage1->cols || w.maskB->rows != b.bitImage1->rows) {
        return kOk;
    }
    Comparison first;
    int32_t compared = CompareBitImages(a.bitImage1, b.bitImage1, w, scaled, params, offsets, &first);
    // Mapping A wholly outside B succeeds with the zeroed result; missing on the second pair keeps
    // the first results.
    if (compared == kWarpMissed) return kOk;
    if (compared != kOk) return compared;
    out->firstScore = first.score;
    out->agreement = first.agreement;
    out->overlap = first.overlap;
    out->score = first.score;
    if (!IsBitImage(a.bitImage2) || !IsBitImage(b.bitImage2) || a.bitImage2->cols != a.bitImage1->cols ||
        a.bitImage2->rows != a.bitImage1->rows || b.bitImage2->cols != b.bitImage1->cols ||
        b.bitImage2->rows != b.bitImage1->rows) {
        return kOk;
    }
    // Needed before the second call, which assigns these pointers afresh; the warped mask stays.
    w.ReleaseImages();
    Comparison second;
    compared = CompareBitImages(a.bitImage2, b.bitImage2, w, scaled, params, offsets, &second);
    if (compared == kWarpMissed) return kOk;
    if (compared != kOk) return compared;
    out->secondScore = second.score;
    // The second pair wins only when its score is higher and its agreement is above 195.
    if (second.score > first.score && second.agreement > 195) out->score = second.score;
    return kOk;
}

int32_t ScoreTransform(const FingerFeature& a, const FingerFeature& b, const Transform& t, const ScoreParams& params,
                       int32_t* firstScore, int32_t* secondScore, int32_t* agreement, int32_t* overlap) {
    TransformScore s;
    // Any error or zero score returns 0 and leaves the outputs untouched.
    if (ScoreTransformChecked(a, b, t, params, &s) != kOk || s.score == 0) return 0;
    if (firstScore != nullptr) *firstScore = s.firstScore;
    if (secondScore != nullptr) *secondScore = s.secondScore;
    if (agreement != nullptr) *agreement = s.agreement;
    if (overlap != nullptr) *overlap = s.overlap;
    return s.score;
}

}  // namespace fpm
