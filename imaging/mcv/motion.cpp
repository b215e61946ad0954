// Motion cues, luma extraction, the sums of an alignment step, and colour
// back-projection.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mcv_motion.h"

namespace {

// A rectangle clipped to a width x height image; empty when right < left or
// bottom < top.
struct Box {
    // Inclusive bounds in pixels, in the left, top, right, bottom order of the callers' rect
    // arrays.
    int32_t left, top, right, bottom;
    bool Empty() const { return right < left || bottom < top; }
};
// Clamps a caller rect (left, top, right, bottom, inclusive) to the image, and a null rect gives
// the whole image. For example, {-5, 2, 100, 7} on a 64 x 8 image becomes {0, 2, 63, 7}. A rect
// lying wholly outside comes out empty rather than being rejected.
Box Clip(const int32_t* rect, int32_t width, int32_t height) {
    if (rect == nullptr) return {0, 0, width - 1, height - 1};
    return {std::max(rect[0], 0), std::max(rect[1], 0), std::min(rect[2], width - 1), std::min(rect[3], height - 1)};
}

// Clears `width` bytes of each of `height` rows.
void ClearRows(uint8_t* p, ptrdiff_t pitch, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) std::memset(p + y * pitch, 0, static_cast<size_t>(width));
}

inline uint8_t AbsDiff(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : b - a); }

// Each output pixel is min(|a - c|, |b - c|), so it is large only where frame c differs from both
// other frames. For example, a = 10, b = 12, c = 40 gives min(30, 28) = 28, while a = 10, b = 40,
// c = 40 gives 0. Only pixels inside the box are written.
void ThreeFrameDiff(const uint8_t* a, ptrdiff_t pa, const uint8_t* b, ptrdiff_t pb, const uint8_t* c, ptrdiff_t pc,
                    uint8_t* dst, ptrdiff_t pd, const Box& box) {
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        const uint8_t* ra = a + y * pa;
        const uint8_t* rb = b + y * pb;
        const uint8_t* rc = c + y * pc;
        uint8_t* out = dst + y * pd;
        for (int32_t x = box.left; x <= box.right; ++x) out[x] = std::min(AbsDiff(ra[x], rc[x]), AbsDiff(rb[x], rc[x]));
    }
}

// True when every listed pitch holds at least one row of `width` bytes.
bool PitchesHold(int32_t width, std::initializer_list<int32_t> pitches) {
    for (int32_t p : pitches) {
        if (p < width) return false;
    }
    return true;
}

// The two (or five) alignment sums, in unsigned 32 bits so that they wrap.
struct Sums {
    // Products are also formed in uint32, so each term and each sum wraps modulo 2^32. The
    // exported functions then reinterpret the sums as int32.
    uint32_t bx = 0, by = 0, gxx = 0, gxy = 0, gyy = 0;
};
// Reads T one row and one column ahead (row y + 1 and column x + 1), so t must be readable for
// height + 1 rows and width + 1 columns. grad holds (dx, dy) pairs of int32 per pixel, and
// gradStride counts int32 elements.
int32_t AlignmentSums(const uint8_t* d, const uint8_t* t, int32_t pitch, int32_t width, int32_t height,
                      const int32_t* grad, int32_t gradStride, int32_t b, int32_t c, Sums* out) {
    // Only the pitch and the gradient stride are checked. A height of 0 or less leaves every sum
    // at zero.
    if (pitch < width || int64_t{gradStride} < 2 * int64_t{width}) return MCV_ERR_ARG;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* t0 = t + ptrdiff_t{y} * pitch;
        const uint8_t* t1 = t0 + pitch;
        const uint8_t* dr = d + ptrdiff_t{y} * pitch;
        const int32_t* g = grad + ptrdiff_t{y} * gradStride;
        // P(x): T blended vertically with weight c / 256 on row y.
        auto blend = [&](int32_t x) { return 256 * int64_t{t1[x]} + int64_t{c} * (t0[x] - t1[x]); };
        // Carrying the next column's vertical blend means each column is blended once per row, not
        // twice.
        int64_t next = blend(0);
        for (int32_t x = 0; x < width; ++x) {
            const int64_t here = next;
            next = blend(x + 1);
            // Blends horizontally with weight b / 256 on column x and the rest on column x + 1,
            // still scaled by 256. With b = c = 256, interp is 256 x t0[x], so the error below
            // becomes 256 x (d - t0[x]).
            const int64_t interp = next + ((int64_t{b} * (here - next)) >> 8);
            // The error carries the same 256 scale as interp. Casting to uint32 keeps its
            // two's-complement bits, so a negative error subtracts modulo 2^32 in the wrapping
            // sums.
            const uint32_t err = static_cast<uint32_t>(256 * int64_t{dr[x]} - interp);
            const uint32_t dx = static_cast<uint32_t>(g[2 * x]), dy = static_cast<uint32_t>(g[2 * x + 1]);
            out->bx += dx * err;
            out->by += dy * err;
            out->gxx += dx * dx;
            out->gxy += dx * dy;
            out->gyy += dy * dy;
        }
    }
    return MCV_OK;
}

// Indexes a histogram of 8 x 32 x 32 bins: Y in steps of 32, U and V in steps of 8. For Y 200, U
// 100, V 40 the index is 6 x 1024 + 12 x 32 + 5 = 6533, and only the low byte of that entry is
// returned.
inline uint8_t BackProjected(const int32_t* hist, uint8_t y, uint8_t u, uint8_t v) {
    return static_cast<uint8_t>(static_cast<uint32_t>(hist[(y >> 5) * 1024 + (u >> 3) * 32 + (v >> 3)]) & 0xFFu);
}

// Holds the checks shared by both back-projections: format I422H, planes 0 to 2 as Y, U, V with
// half-width chroma rows, and plane 3 as a full-width output. A wrong format reports MCV_ERR_NULL,
// not MCV_ERR_ARG.
int32_t CheckBackProject(const OSIM_OFFSCREEN* image, const int32_t* hist) {
    if (image == nullptr || hist == nullptr || image->format != OSIM_FMT_I422H) return MCV_ERR_NULL;
    for (int32_t k = 0; k < 4; ++k) {
        if (image->plane[k] == nullptr) return MCV_ERR_NULL;
    }
    const int32_t w = image->width;
    // A width below 2 would leave no chroma sample to read.
    if (w < 2 || image->height < 0 || image->pitch[0] < w || image->pitch[1] < w / 2 || image->pitch[2] < w / 2 ||
        image->pitch[3] < w) {
        return MCV_ERR_ARG;
    }
    return MCV_OK;
}

}  // namespace

// All three planes share one pitch. A height of 0 or less writes nothing and still returns MCV_OK.
int32_t mcvGetMotionCue(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, int32_t pitch,
                        uint8_t* dst) {
    if (a == nullptr || b == nullptr || dst == nullptr) return MCV_ERR_NULL;
    if (pitch < width) return MCV_ERR_ARG;
    for (int32_t y = 0; y < height; ++y) {
        const ptrdiff_t row = ptrdiff_t{y} * pitch;
        for (int32_t x = 0; x < width; ++x) dst[row + x] = AbsDiff(a[row + x], b[row + x]);
    }
    return MCV_OK;
}

int32_t mcvDetectMotion3FrameDiffY(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB,
                                   const uint8_t* c, int32_t pitchC, int32_t width, int32_t height, uint8_t* dst,
                                   int32_t dstPitch) {
    if (a == nullptr || b == nullptr || c == nullptr || dst == nullptr) return MCV_ERR_NULL;
    if (width <= 0 || height <= 0 || !PitchesHold(width, {pitchA, pitchB, pitchC, dstPitch})) return MCV_ERR_ARG;
    ThreeFrameDiff(a, pitchA, b, pitchB, c, pitchC, dst, dstPitch, Clip(nullptr, width, height));
    return MCV_OK;
}

int32_t mcvDetectMotion3FrameDiffYWithRect(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB,
                                           const uint8_t* c, int32_t pitchC, int32_t width, int32_t height,
                                           uint8_t* dst, int32_t dstPitch, const int32_t* rect) {
    if (a == nullptr || b == nullptr || c == nullptr || dst == nullptr) return MCV_ERR_NULL;
    // Returning here, before the pitch check, lets a non-positive size succeed whatever the
    // pitches are.
    if (width <= 0 || height <= 0) return MCV_OK;  // nothing to clear or compute
    if (!PitchesHold(width, {pitchA, pitchB, pitchC, dstPitch})) return MCV_ERR_ARG;
    // The whole destination is cleared first, so pixels outside the rect read 0.
    ClearRows(dst, dstPitch, width, height);
    const Box box = Clip(rect, width, height);
    if (!box.Empty()) ThreeFrameDiff(a, pitchA, b, pitchB, c, pitchC, dst, dstPitch, box);
    return MCV_OK;
}

int32_t mcvExtract_Y_From_YUYV(const uint8_t* yuyv, uint8_t* dst, uint32_t width, int32_t height, int32_t yuyvPitch,
                               int32_t dstPitch) {
    if (yuyv == nullptr || dst == nullptr) return MCV_ERR_NULL;
    // Y is every even byte of a YUYV row, which is why the source pitch must hold twice the width.
    if (width < 8 || int64_t{yuyvPitch} < 2 * int64_t{width} || int64_t{dstPitch} < int64_t{width}) return MCV_ERR_ARG;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = yuyv + ptrdiff_t{y} * yuyvPitch;
        uint8_t* out = dst + ptrdiff_t{y} * dstPitch;
        for (uint32_t x = 0; x < width; ++x) out[x] = in[2 * x];
    }
    return MCV_OK;
}

int32_t mcvICmCalc_Bx_By(const uint8_t* d, const uint8_t* t, int32_t pitch, int32_t width, int32_t height,
                         const int32_t* grad, int32_t gradStride, int32_t b, int32_t c, int32_t* bx, int32_t* by) {
    if (d == nullptr || t == nullptr || grad == nullptr || bx == nullptr || by == nullptr) return MCV_ERR_NULL;
    // The sums start at zero. They are written back only when AlignmentSums succeeds, so the
    // outputs stay untouched on MCV_ERR_ARG.
    Sums s;
    const int32_t rc = AlignmentSums(d, t, pitch, width, height, grad, gradStride, b, c, &s);
    if (rc != MCV_OK) return rc;
    *bx = static_cast<int32_t>(s.bx);
    *by = static_cast<int32_t>(s.by);
    return MCV_OK;
}

int32_t mcvIcmCalc_Bx_By_Gxx_Gxy_Gyy(const uint8_t* d, const uint8_t* t, int32_t pitch, int32_t width, int32_t height,
                                     const int32_t* grad, int32_t gradStride, int32_t b, int32_t c, int32_t* bx,
                                     int32_t* by, int32_t* gxx, int32_t* gxy, int32_t* gyy) {
    if (d == nullptr || t == nullptr || grad == nullptr || bx == nullptr || by == nullptr || gxx == nullptr ||
        gxy == nullptr || gyy == nullptr) {
        return MCV_ERR_NULL;
    }
    Sums s;
    const int32_t rc = AlignmentSums(d, t, pitch, width, height, grad, gradStride, b, c, &s);
    if (rc != MCV_OK) return rc;
    *bx = static_cast<int32_t>(s.bx);
    *by = static_cast<int32_t>(s.by);
    *gxx = static_cast<int32_t>(s.gxx);
    *gxy = static_cast<int32_t>(s.gxy);
    *gyy = static_cast<int32_t>(s.gyy);
    return MCV_OK;
}

int32_t mcvCalcHistBackProject_I422H(const OSIM_OFFSCREEN* image, const int32_t* histogram) {
    const int32_t rc = CheckBackProject(image, histogram);
    if (rc != MCV_OK) return rc;
    const OSIM_OFFSCREEN& im = *image;
    // Works on row pairs, producing one value per 2 x 2 block from the luma at its top-left pixel
    // and the chroma of its top row. The value goes to both columns, then the row is copied to the
    // odd row below. With an odd height or width, the last row or column is not written: height 5
    // writes rows 0 to 3 only.
    for (int32_t k = 0; k < im.height / 2; ++k) {
        const int32_t y = 2 * k;
        const uint8_t* luma = im.plane[0] + ptrdiff_t{y} * im.pitch[0];
        const uint8_t* u = im.plane[1] + ptrdiff_t{y} * im.pitch[1];
        const uint8_t* v = im.plane[2] + ptrdiff_t{y} * im.pitch[2];
        uint8_t* out = im.plane[3] + ptrdiff_t{y} * im.pitch[3];
        for (int32_t i = 0; i < im.width / 2; ++i) out[2 * i] = out[2 * i + 1] = BackProjected(histogram, luma[2 * i], u[i], v[i]);
        // Copies the even output row just written into output row y + 1.
        std::memcpy(out + im.pitch[3], out, static_cast<size_t>(2 * (im.width / 2)));
    }
    return MCV_OK;
}

int32_t mcvCalcHistBackProject_I422HWithRect(const OSIM_OFFSCREEN* image, const int32_t* histogram,
                                             const int32_t* rect) {
    const int32_t rc = CheckBackProject(image, histogram);
    if (rc != MCV_OK) return rc;
    const OSIM_OFFSCREEN& im = *image;
    // Clears the whole output plane so pixels outside the rect stay 0.
    ClearRows(im.plane[3], im.pitch[3], im.width, im.height);
    const Box box = Clip(rect, im.width, im.height);
    // An odd last column shares the last chroma sample of its row.
    const int32_t lastChroma = im.width / 2 - 1;
    // Unlike the whole-image form, each pixel in the rect uses its own luma and its own row's
    // chroma. An empty box leaves the cleared plane as the result.
    for (int32_t y = box.top; y <= box.bottom && !box.Empty(); ++y) {
        const uint8_t* luma = im.plane[0] + ptrdiff_t{y} * im.pitch[0];
        const uint8_t* u = im.plane[1] + ptrdiff_t{y} * im.pitch[1];
        const uint8_t* v = im.plane[2] + ptrdiff_t{y} * im.pitch[2];
        uint8_t* out = im.plane[3] + ptrdiff_t{y} * im.pitch[3];
        for (int32_t x = box.left; x <= box.right; ++x) {
            // Clamping keeps an odd last column inside the chroma row of width / 2 samples. For
            // example, width 5 gives lastChroma 1, so column 4 reads sample 1 instead of 2.
            const int32_t cx = std::min(x / 2, lastChroma);
            out[x] = BackProjected(histogram, luma[x], u[cx], v[cx]);
        }
    }
    return MCV_OK;
}
