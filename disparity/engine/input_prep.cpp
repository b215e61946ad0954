#include "input_prep.h"

#include <algorithm>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "fan_out.h"
#include "kitbase.h"
#include "mcv_color.h"
#include "rotate_pixels.h"
#include "scaling.h"
#include "tone_curve.h"

namespace {

constexpr int32_t kScaleBands = 8;
constexpr int32_t kChromaBands = 4;
constexpr int32_t kTurnBands = 4;  // bands of each plane a right-angle turn runs in

int32_t Even(int32_t v) { return v & ~1; }

// An NV12/NV21 image whose planes hold its size (chroma: height/2 rows of width/2 pairs).
bool HoldsItsSize(const OSIM_OFFSCREEN& image) {
    return image.width >= 2 && image.height >= 2 && image.plane[0] != nullptr && image.plane[1] != nullptr &&
           image.pitch[0] >= image.width && image.pitch[1] >= Even(image.width);
}

cv::Mat LumaOf(const OSIM_OFFSCREEN& image) {
    return cv::Mat(image.height, image.width, CV_8UC1, image.plane[0], static_cast<size_t>(image.pitch[0]));
}

// Area reduction: the 4x4 block mean when the size is exactly a quarter.
void Reduce(TaskEngine* engine, const cv::Mat& src, cv::Mat& dst, cv::Size size) {
    dst.create(size, CV_8UC1);
    if (src.cols == 4 * size.width && src.rows == 4 * size.height) {
        Downscale4xPlane(engine, kScaleBands, src, dst);
    } else {
        cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
    }
}

int32_t ResizeBilinear(TaskEngine* engine, const cv::Mat& src, cv::Mat& dst, cv::Size size) {
    ResizeTables tables{};
    if (BuildResizeTables(nullptr, src.cols, src.rows, 1, size.width, size.height, kScaleBands, &tables) != 0) {
        return OSP_ERR_NO_MEMORY;
    }
    dst.create(size, CV_8UC1);
    ResizeBilinearU8(engine, kScaleBands, src, dst, &tables);
    MMemFree(nullptr, tables.block);
    return OSP_OK;
}

// The smallest divisor that brings a side of `side` pixels to kMaxWorkSide
// or less (side / d <= 1080 exactly when d > side / 1081).
int32_t WorkDivisor(int32_t side) { return side / (kMaxWorkSide + 1) + 1; }

// How the luma planes reach the work size. A pair of different sizes takes
// it from one image (`fromLeft`), which is reduced (`reduce`) or copied; the
// other image is resized to it.
struct WorkPlan {
    cv::Size size;
    bool fromLeft;
    bool reduce;
};

WorkPlan PlanWork(const OSIM_OFFSCREEN& left, const OSIM_OFFSCREEN& right) {
    const int32_t longLeft = std::max(left.width, left.height), longRight = std::max(right.width, right.height);
    if (left.width == right.width && left.height == right.height) {
        const int32_t divisor = WorkDivisor(longLeft);
        return {cv::Size(Even(left.width / divisor), Even(left.height / divisor)), true, false};
    }
    const int32_t longest = std::max(longLeft, longRight);
    const int32_t divisor = WorkDivisor(longest);
    if (longest / divisor < std::min(longLeft, longRight)) {
        // The larger image is reduced (the left one when the longer sides are equal).
        const bool fromLeft = longLeft >= longRight;
        const OSIM_OFFSCREEN& large = fromLeft ? left : right;
        return {cv::Size(Even(large.width / divisor), Even(large.height / divisor)), fromLeft, true};
    }
    // The smaller image keeps its size (the left one when the longer sides are equal).
    const bool fromLeft = longLeft <= longRight;
    const OSIM_OFFSCREEN& small = fromLeft ? left : right;
    return {cv::Size(small.width, small.height), fromLeft, false};
}

// Brings both luma planes to the work size.
int32_t ScaleLuma(TaskEngine* engine, const OSIM_OFFSCREEN& left, const OSIM_OFFSCREEN& right, cv::Mat& leftLuma,
                  cv::Mat& rightLuma) {
    const cv::Mat l = LumaOf(left), r = LumaOf(right);
    const WorkPlan plan = PlanWork(left, right);
    if (left.width == right.width && left.height == right.height) {
        // Only the widths decide whether the planes are scaled.
        if (static_cast<float>(plan.size.width) / static_cast<float>(left.width) < 1.0f) {
            Reduce(engine, l, leftLuma, plan.size);
            Reduce(engine, r, rightLuma, plan.size);
        } else {
            l.copyTo(leftLuma);
            r.copyTo(rightLuma);
        }
        return OSP_OK;
    }
    const cv::Mat& own = plan.fromLeft ? l : r;
    const cv::Mat& other = plan.fromLeft ? r : l;
    cv::Mat& ownLuma = plan.fromLeft ? leftLuma : rightLuma;
    cv::Mat& otherLuma = plan.fromLeft ? rightLuma : leftLuma;
    if (plan.reduce) {
        Reduce(engine, own, ownLuma, plan.size);
        return ResizeBilinear(engine, other, otherLuma, plan.size);
    }
    own.copyTo(ownLuma);
    cv::resize(other, otherLuma, plan.size, 0, 0, cv::INTER_AREA);
    return OSP_OK;
}

void ScaleChroma(TaskEngine* engine, const OSIM_OFFSCREEN& left, cv::Size work, cv::Mat& leftChroma,
                 int32_t* fullChroma) {
    const cv::Mat plane(left.height / 2, left.width / 2, CV_8UC2, left.plane[1], static_cast<size_t>(left.pitch[1]));
    cv::Size size(work.width / 2, work.height / 2);
    if (plane.cols < work.width || plane.rows < work.height) {
        *fullChroma = 0;
    } else if (*fullChroma != 0) {
        size = work;
    }
    leftChroma.create(size, CV_8UC2);
    if (plane.cols == 4 * size.width && plane.rows == 4 * size.height) {
        Downscale4xUV(engine, kChromaBands, plane, leftChroma);
    } else if (plane.cols == 2 * size.width && plane.rows == 2 * size.height) {
        Downscale2xUV(engine, kChromaBands, plane, leftChroma);
    } else {
        cv::resize(plane, leftChroma, size, 0, 0, cv::INTER_LINEAR);  // also copies a plane of equal size
    }
}

// Converts the NV21 work pixels [x, x + width) x [y, y + height) into the
// guide image, the strip's first row pair taking chroma pair (chromaX, chromaY).
int32_t ConvertStrip(const cv::Mat& luma, const cv::Mat& chroma, cv::Mat& guide, int32_t x, int32_t y,
                     int32_t width, int32_t height, int32_t chromaX, int32_t chromaY) {
    OSIM_OFFSCREEN src{};
    src.format = OSIM_FMT_NV21;
    src.width = width;
    src.height = height;
    src.plane[0] = const_cast<uint8_t*>(luma.ptr<uint8_t>(y) + x);
    src.plane[1] = const_cast<uint8_t*>(chroma.ptr<uint8_t>(chromaY) + 2 * chromaX);
    src.pitch[0] = static_cast<int32_t>(luma.step[0]);
    src.pitch[1] = static_cast<int32_t>(chroma.step[0]);
    OSIM_OFFSCREEN dst{};
    dst.format = OSIM_FMT_BGR888;
    dst.width = width;
    dst.height = height;
    dst.plane[0] = guide.ptr<uint8_t>(y) + 3 * x;
    dst.pitch[0] = static_cast<int32_t>(guide.step[0]);
    return mcvColorNV21toBGR888u8(&src, &dst) == MCV_OK ? OSP_OK : OSP_ERR_INVALID_ARG;
}

// The guide image of the NV21 work planes. The converter leaves an odd last
// row or column without chroma of its own; it takes the chroma of the block
// beside it, converted as the two-pixel strip that ends the image (whose
// other half is converted again to the same values).
int32_t ConvertGuide(const cv::Mat& luma, const cv::Mat& chroma, cv::Mat& guide) {
    const int32_t w = luma.cols, h = luma.rows;
    const bool oddRow = (h & 1) != 0, oddColumn = (w & 1) != 0;
    int32_t result = ConvertStrip(luma, chroma, guide, 0, 0, w, h, 0, 0);
    if (result == OSP_OK && oddRow) result = ConvertStrip(luma, chroma, guide, 0, h - 2, w, 2, 0, h / 2 - 1);
    if (result == OSP_OK && oddColumn) result = ConvertStrip(luma, chroma, guide, w - 2, 0, 2, h, w / 2 - 1, 0);
    if (result == OSP_OK && oddRow && oddColumn) {
        result = ConvertStrip(luma, chroma, guide, w - 2, h - 2, 2, 2, w / 2 - 1, h / 2 - 1);
    }
    return result;
}

struct BrightnessTask {
    const cv::Mat* reference;
    cv::Mat* target;
    std::exception_ptr error;
};

void MatchBrightnessTask(void* arg) {
    BrightnessTask& task = *static_cast<BrightnessTask*>(arg);
    try {
        MatchBrightness(*task.reference, *task.target);
    } catch (...) {
        task.error = std::current_exception();
    }
}

// The left chroma plane at its size and, when wanted, the guide image
// (allocated, then filled for NV21 only: 3 otherwise).
int32_t ChromaAndGuide(TaskEngine* engine, const OSIM_OFFSCREEN& left, cv::Size work, cv::Mat* guideImage,
                       const cv::Mat& leftLuma, cv::Mat& leftChroma, int32_t* fullChroma) {
    ScaleChroma(engine, left, work, leftChroma, fullChroma);
    if (guideImage == nullptr) return OSP_OK;
    guideImage->create(work, CV_8UC3);
    if (left.format != OSIM_FMT_NV21) return OSP_ERR_UNSUPPORTED;  // only NV21 converts to BGR here
    return ConvertGuide(leftLuma, leftChroma, *guideImage);
}

// One band of a right-angle turn: a block of the source turned as a plane of
// its own, written where it lands in the whole turned plane.
struct TurnBand {
    int32_t angle;
    int32_t pixelBytes;  // 1, 2 or 3
    const uint8_t* src;  // the block's first pixel
    ptrdiff_t srcPitch;
    int32_t width;  // of the block
    int32_t rows;
    uint8_t* dst;  // where the block's first turned pixel lands
    ptrdiff_t dstPitch;
};

void TurnBandTask(void* arg) {
    const TurnBand& b = *static_cast<const TurnBand*>(arg);
    if (b.pixelBytes == 1) {
        mcvrotate::RotatePixels<1>(b.angle, b.src, b.srcPitch, b.width, b.rows, b.dst, b.dstPitch, 0);
    } else if (b.pixelBytes == 2) {
        mcvrotate::RotatePixels<2>(b.angle, b.src, b.srcPitch, b.width, b.rows, b.dst, b.dstPitch, 0);
    } else {
        mcvrotate::RotatePixels<3>(b.angle, b.src, b.srcPitch, b.width, b.rows, b.dst, b.dstPitch, 0);
    }
}

// Appends `count` bands (fewer for a smaller plane) of turning src into
// dst, which has the turned size. Each band fills whole rows of dst:
// for 180, source rows [y0, y1) land in rows [h - y1, h - y0); for 90,
// source columns [x0, x1) land in rows [x0, x1); for 270 in rows
// [w - x1, w - x0).
void AddTurnBands(int32_t angle, const cv::Mat& src, cv::Mat& dst, int32_t count, TurnBand* bands,
                  int32_t* bandCount) {
    const int32_t w = src.cols, h = src.rows;
    const int32_t bytes = static_cast<int32_t>(src.elemSize());
    const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(src.step[0]), dstPitch = static_cast<ptrdiff_t>(dst.step[0]);
    const int32_t extent = angle == 180 ? h : w;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t a = extent * i / count, b = extent * (i + 1) / count;
        if (a == b) continue;
        if (angle == 180) {
            bands[(*bandCount)++] = {angle, bytes, src.ptr<uint8_t>(a), srcPitch, w, b - a, dst.ptr<uint8_t>(h - b),
                                     dstPitch};
        } else {
            uint8_t* at = dst.ptr<uint8_t>(angle == 90 ? a : w - b);
            bands[(*bandCount)++] = {angle, bytes, src.data + static_cast<ptrdiff_t>(a) * bytes, srcPitch, b - a, h,
                                     at, dstPitch};
        }
    }
}

cv::Mat TurnedImage(const cv::Mat& m, int32_t angle) {
    return angle == 180 ? cv::Mat(m.rows, m.cols, m.type()) : cv::Mat(m.cols, m.rows, m.type());
}

// Turns up to 4 non-empty planes of 1 to 3 bytes a pixel clockwise by 90,
// 180 or 270 degrees into new images, all their bands as one fan-out on the
// engine (without one, each plane in one piece).
void TurnPlanes(TaskEngine* engine, int32_t angle, const cv::Mat* const* planes, cv::Mat* turned, int32_t count) {
    TurnBand bands[4 * kTurnBands];
    int32_t bandCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        turned[i] = TurnedImage(*planes[i], angle);
        AddTurnBands(angle, *planes[i], turned[i], engine != nullptr ? kTurnBands : 1, bands, &bandCount);
    }
    FanOut(engine, TurnBandTask, bands, bandCount, 1);
}

}  // namespace

cv::Size WorkSizeOf(const OSIM_OFFSCREEN& left, const OSIM_OFFSCREEN& right) { return PlanWork(left, right).size; }

int32_t PrepareInputs(TaskEngine* engine, const OSIM_OFFSCREEN* left, const OSIM_OFFSCREEN* right,
                      cv::Mat* guideImage, cv::Mat* leftLuma, cv::Mat* leftChroma, cv::Mat* rightLuma,
                      int32_t* fullChroma) {
    if (engine == nullptr) return OSP_ERR_INVALID_ARG;
    if (left == nullptr || right == nullptr || leftLuma == nullptr || leftChroma == nullptr ||
        rightLuma == nullptr || fullChroma == nullptr || !HoldsItsSize(*left) || !HoldsItsSize(*right)) {
        return OSP_ERR_INVALID_ARG;
    }
    const int32_t scaled = ScaleLuma(engine, *left, *right, *leftLuma, *rightLuma);
    if (scaled != OSP_OK) return scaled;

    // The brightness match changes only the second plane: it runs as a task
    // beside the chroma and the guide image (not at all for a guide that
    // cannot be converted).
    BrightnessTask brightness{leftLuma, rightLuma, nullptr};
    const bool converts = guideImage == nullptr || left->format == OSIM_FMT_NV21;
    const int32_t id = converts ? mcvAddTask(engine, MatchBrightnessTask, &brightness) : -1;
    if (converts && id < 0) MatchBrightnessTask(&brightness);
    int32_t result = OSP_OK;
    try {
        result = ChromaAndGuide(engine, *left, leftLuma->size(), guideImage, *leftLuma, *leftChroma, fullChroma);
    } catch (...) {
        if (id >= 0) mcvWaitTask(engine, id);
        throw;
    }
    if (id >= 0) mcvWaitTask(engine, id);
    if (brightness.error) std::rethrow_exception(brightness.error);
    return result;
}

int32_t RotateInputs(TaskEngine* engine, cv::Mat* leftLuma, cv::Mat* leftChroma, cv::Mat* rightLuma,
                     cv::Mat* guideImage, int32_t angle) {
    if (angle == 0) return OSP_OK;
    if (angle != 90 && angle != 180 && angle != 270) return OSP_ERR_UNSUPPORTED;
    // The planes are turned together, then all replaced (an empty guide
    // image stays empty).
    cv::Mat* images[4] = {};
    const cv::Mat* planes[4] = {};
    int32_t count = 0;
    for (cv::Mat* image : {leftLuma, rightLuma, leftChroma, guideImage}) {
        if (image == nullptr || image->empty()) continue;
        images[count] = image;
        planes[count++] = image;
    }
    cv::Mat turned[4];
    TurnPlanes(engine, angle, planes, turned, count);
    for (int32_t i = 0; i < count; ++i) *images[i] = turned[i];
    return OSP_OK;
}
