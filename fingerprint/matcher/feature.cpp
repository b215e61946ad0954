/*
 * Turns a packed 8-bit fingerprint image into a FingerFeature. getFeature copies the pixels into a
 * matrix and picks one of two pipelines by chip type. Both pipelines segment the finger into a
 * mask, smooth the image and binarise it into the feature's bit images, at half resolution when
 * familyFlagA is set. ExtractPoints then fills the point array under parameters that depend on the
 * chip. Intermediate matrices live in a Work record whose destructor releases them on every exit,
 * so each stage only returns its error code.
 */
#include "feature.h"

#include <initializer_list>

#include "core_mat.h"
#include "cpl.h"
#include "finger_template.h"
#include "gsc.h"
#include "image_stages.h"
#include "keypoints.h"
#include "params.h"

namespace fpm {
namespace {

// The work matrices of one extraction, released however it ends.
struct Work {
    CoreMat* image = nullptr;
    CoreMat* enhanced = nullptr;
    CoreMat* mask = nullptr;
    CoreMat* smooth = nullptr;
    CoreMat* pixelMask = nullptr;
    ~Work() {
        for (CoreMat** m : {&image, &enhanced, &mask, &smooth, &pixelMask}) MatRelease(*m);
    }
};

// Allocates the record and room for cap points; if the second allocation fails, the first is freed
// and null is returned.
FingerFeature* NewFeature(int32_t cap) {
    auto* f = static_cast<FingerFeature*>(FPM_MALLOC(sizeof(FingerFeature), 0));
    if (f == nullptr) return nullptr;
    f->points = static_cast<FeaturePoint*>(FPM_MALLOC(static_cast<uint32_t>(cap) * sizeof(FeaturePoint), 0));
    if (f->points == nullptr) {
        cpl_free(f);
        return nullptr;
    }
    return f;
}

// The image brought to `cols` columns about its centre: columns dropped
// evenly on both sides, or edge columns repeated.
CoreMat* ToWidth(const CoreMat* image, int32_t cols) {
    CoreMat* out = MatCreatNew(cols, image->rows, 1);
    if (out == nullptr) return nullptr;
    // Columns are read from x + shift, clamped to the image. Going from 108 to 104 gives shift 2,
    // dropping two columns on each side. Going from 118 to 120 gives shift -1, so output columns 0
    // and 1 both read column 0 and column 119 reads column 117.
    const int32_t shift = (image->cols - cols) / 2;
    for (int32_t y = 0; y < image->rows; ++y) {
        const uint8_t* in = Row8(image, y);
        uint8_t* o = Row8(out, y);
        for (int32_t x = 0; x < cols; ++x) {
            int32_t src = x + shift;
            src = src < 0 ? 0 : (src >= image->cols ? image->cols - 1 : src);
            o[x] = in[src];
        }
    }
    return out;
}

// Widen, smooth with the three-tap box, narrow: a new image.
CoreMat* Smooth(const CoreMat* image) {
    CoreMat* wide = Widen(image);
    CoreMat* out = MatCreatNew(image->cols, image->rows, 1);
    if (wide == nullptr || out == nullptr) {
        MatRelease(wide);
        MatRelease(out);
        return nullptr;
    }
    // Blurred in place on the widened copy; the narrowed result goes into out, which the caller
    // then owns.
    GaussianBlur(wide, wide, 6);
    Narrow(wide, out);
    MatRelease(wide);
    return out;
}

// The bit images and mask matrix of the feature, at full resolution or (with
// familyFlagA) at half.
int32_t BinariseFeature(FingerFeature* f, const CoreMat* smooth, const CoreMat* enhanced, const CoreMat* mask,
                        bool half) {
    if (!half) {
        if (Binarise(smooth, mask, &f->bitImage1, true) != kOk) return kErrNoMemory;
        if (enhanced != nullptr && Binarise(enhanced, mask, &f->bitImage2, true) != kOk) return kErrNoMemory;
        // At full resolution the mask is copied, and the copy's result is the function's result.
        return MatCopy(mask, &f->maskImage);
    }
    // An image of one row or column has no half: refused, as a size outside
    // the limits is.
    if (smooth->cols < 2 || smooth->rows < 2) return kErrNull;
    Work reduced;
    reduced.smooth = ReduceHalf(smooth);
    reduced.mask = ReduceHalf(mask);
    if (reduced.smooth == nullptr || reduced.mask == nullptr) return kErrNoMemory;
    if (enhanced != nullptr) {
        reduced.enhanced = ReduceHalf(enhanced);
        if (reduced.enhanced == nullptr) return kErrNoMemory;
    }
    // The half-size smooth image is binarised without a mask, while the enhanced one uses the
    // reduced mask.
    if (Binarise(reduced.smooth, nullptr, &f->bitImage1, false) != kOk) return kErrNoMemory;
    if (reduced.enhanced != nullptr && Binarise(reduced.enhanced, reduced.mask, &f->bitImage2, true) != kOk) {
        return kErrNoMemory;
    }
    // The reduced mask moves into the feature, and its Work slot is cleared so the destructor does
    // not release it.
    MatRelease(f->maskImage);
    f->maskImage = reduced.mask;
    reduced.mask = nullptr;
    return kOk;
}

// Type-0 points to the front (the order within each type is not kept);
// gives their number.
int32_t TypeZeroFirst(FeaturePoint* points, int32_t count) {
    // Two indices walk in from both ends, swapping a non-zero point at front with a type-0 point
    // at back. Types [1,0,1,0] become [0,0,1,1] after one swap; front then stops at 2 and back at
    // 1, giving 2. A count of 0 gives 0.
    int32_t front = 0;
    int32_t back = count - 1;
    while (true) {
        while (front < count && points[front].type == 0) ++front;
        while (back >= 0 && points[back].type != 0) --back;
        if (front >= back) break;
        const FeaturePoint t = points[front];
        points[front] = points[back];
        points[back] = t;
    }
    return front;
}

int32_t ExtractVariantA(FingerFeature* f, Work& w, const FingerTemplate* tmpl, int32_t cap) {
    const int32_t cols = w.image->cols;
    const int32_t rows = w.image->rows;
    w.enhanced = EnhanceImage(w.image);
    w.mask = MatCreatNew(cols, rows, 1);
    w.smooth = MatCreatNew(cols, rows, 1);
    if (w.enhanced == nullptr || w.mask == nullptr || w.smooth == nullptr) return kErrNoMemory;
    if (SegmentFinger(w.image, w.mask, true, 110, 1) < 0) return kErrNoMemory;
    EqualiseForeground(w.image, w.smooth, w.mask);
    // EqualiseForeground fills w.smooth. That matrix is set aside, smoothed into a new one and
    // released, so a failed Smooth leaves w.smooth null and nothing is freed twice.
    CoreMat* equalised = w.smooth;
    w.smooth = Smooth(equalised);
    MatRelease(equalised);
    if (w.smooth == nullptr) return kErrNoMemory;
    const int32_t binarised = BinariseFeature(f, w.smooth, nullptr, w.mask, tmpl->familyFlagA != 0);
    if (binarised != kOk) return binarised;
    // Every block is marked before the block mask is expanded to pixels and packed into
    // f->pixelMask.
    for (uint8_t& byte : f->mask) byte = 0xFF;
    w.pixelMask = ExpandBlockMask(f->mask, tmpl->familyFlagA != 0, rows, cols);
    if (w.pixelMask == nullptr || PackBits(w.pixelMask, &f->pixelMask) != kOk) return kErrNoMemory;
    const ExtractParams params = {cap, tmpl->chipType == 1 ? 400 : 4000, 64, 2, 300};
    const int32_t extracted = ExtractPoints(w.enhanced, w.smooth, f->points, &f->pointCount, params);
    f->width = cols;
    f->height = rows;
    return extracted;
}

int32_t ExtractVariantB(FingerFeature* f, Work& w, const FingerTemplate* tmpl, int32_t cap) {
    // For these chip types the image is first brought to the template's width, and the size limits
    // are checked against that width. The original matrix is released once it is replaced.
    if (tmpl->chipType == 0 || tmpl->chipType == 63) {
        if (!ImageSizeOk(tmpl->sensorCols, w.image->rows)) return kErrNull;
        CoreMat* original = w.image;
        w.image = ToWidth(original, tmpl->sensorCols);
        MatRelease(original);
        if (w.image == nullptr) return kErrNoMemory;
    }
    const int32_t cols = w.image->cols;
    const int32_t rows = w.image->rows;
    f->width = cols;
    f->height = rows;
    w.mask = MatCreatNew(cols, rows, 1);
    if (w.mask == nullptr) return kErrNoMemory;
    if (SegmentFinger(w.image, w.mask, true, 110, 1) < 0) return kErrNoMemory;
    // An enhanced image is only made when familyFlagB is set; without it, the smoothed image
    // serves both roles in ExtractPoints.
    if (tmpl->familyFlagB != 0) {
        w.enhanced = EnhanceImage(w.image);
        if (w.enhanced == nullptr) return kErrNoMemory;
    }
    w.smooth = Smooth(w.image);
    if (w.smooth == nullptr) return kErrNoMemory;
    const int32_t binarised = BinariseFeature(f, w.smooth, w.enhanced, w.mask, tmpl->familyFlagA != 0);
    if (binarised != kOk) return binarised;
    BlockMaskFromPixels(w.mask, f->mask);
    // Chip type 3 gives 600, chip type 2 gives 450, and every other type gives 300.
    const int32_t emission = tmpl->chipType == 3 ? 600 : (tmpl->chipType == 2 ? 450 : 300);
    const ExtractParams params = {cap, 40, 32, 4, emission};
    const CoreMat* detail = w.enhanced != nullptr ? w.enhanced : w.smooth;
    return ExtractPoints(detail, w.smooth, f->points, &f->pointCount, params);
}

}  // namespace

int32_t getFeature(FingerFeature** holder, const uint8_t* pixels, int32_t width, int32_t height, int32_t quality,
                   int32_t coverage, int32_t mode, const FingerTemplate* tmpl, const int32_t* gsc) {
    if (holder == nullptr || pixels == nullptr || tmpl == nullptr) return kErrNull;
    if (!ImageSizeOk(width, height) || (mode != kModeEnrol && mode != kModeVerify)) return kErrNull;
    // Enrol mode caps points at maxPoints and verify mode at maxPointsAlloc. The cap sizes the
    // point array, so it must lie in 1 to kMaxPointCap.
    const int32_t cap = mode == kModeEnrol ? tmpl->maxPoints : tmpl->maxPointsAlloc;
    if (cap < 1 || cap > kMaxPointCap) return kErrNull;

    FingerFeature* f = NewFeature(cap);
    if (f == nullptr) return kErrNoMemory;
    f->quality = quality;
    f->coverage = coverage;
    int32_t result;
    {
        Work w;
        w.image = MatCreatNew(width, height, 1);
        if (w.image == nullptr) {
            result = kErrNoMemory;
        } else {
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) Row8(w.image, y)[x] = pixels[y * width + x];
            }
            result = UsesVariantA(tmpl->chipType) ? ExtractVariantA(f, w, tmpl, cap)
                                                  : ExtractVariantB(f, w, tmpl, cap);
        }
    }
    if (result != kOk) {
        FreeFeature(f);
        return result;
    }
    f->typeZeroCount = TypeZeroFirst(f->points, f->pointCount);
    f->stitched = f->pairBase = f->featWord6 = f->maskArea = 0;
    f->slotIndex = f->featWord9 = f->hitCount = f->featWord11 = 0;
    f->gscValue = GscValue(gsc);
    // The previous feature is released only after the new one is complete; on any error above,
    // *holder is left as it was.
    FreeFeature(*holder);
    *holder = f;
    return kOk;
}

}  // namespace fpm
