/*
 * Checks and binds the caller's images for a render, and makes and frees the NV21 work images that
 * 24-bit images pass through. It converts between 24-bit and NV21 in row bands on the object's
 * task engine, and runs each render stage through Guarded. BindImages and RebindImages first check
 * both descriptors with CheckRefocusPair, then BindPair fills sourceImage and resultImage through
 * BindSlot and clears both when either side fails. PrepareGuide and SetBlurRadius come before
 * RenderBlur, and blurReady keeps Compose from reading integrals of a failed or skipped
 * RenderBlur. ConvertOutput then writes a 24-bit destination from the bound result.
 */
#include "refocus_object.h"

#include "banded_convert.h"
#include "image_buffer.h"
#include "kitbase.h"
#include "exception_guard.h"
#include "refocus_internal.h"

namespace {

// Row bands of the 24-bit conversions.
constexpr int32_t kConvertBands = 8;
// Below this the half-resolution guide has no room for the 4-pixel groups and
// chroma pairs of the composition.
constexpr int32_t kMinGuideSide = 4;

// A kitbase descriptor with an NV21 image of the given size, or null.
OSIM_OFFSCREEN* NewWorkImage(int32_t width, int32_t height, int32_t* rc) {
    auto* image = static_cast<OSIM_OFFSCREEN*>(MMemAlloc(nullptr, sizeof(OSIM_OFFSCREEN)));
    if (image == nullptr) {
        *rc = OSP_ERR_NO_MEMORY;
        return nullptr;
    }
    // Zeroed so that AllocImage starts from a blank descriptor.
    MMemSet(image, 0, sizeof(OSIM_OFFSCREEN));
    *rc = AllocImage(nullptr, width, height, OSIM_FMT_NV21, image);
    // On failure the descriptor is freed too, so the caller gets either a complete image or null,
    // with *rc holding AllocImage's own code.
    if (*rc != OSP_OK) {
        MMemFree(nullptr, image);
        return nullptr;
    }
    return image;
}

// The NV21 to 24-bit converters walk whole 2 x 2 blocks; an odd last column
// or row of the destination repeats its neighbour.
void FillOddEdges24(OSIM_OFFSCREEN* image) {
    const int32_t w = image->width, h = image->height;
    const ptrdiff_t pitch = image->pitch[0];
    // Example: width 5 copies the three bytes of pixel 3 (offset 9) over pixel 4 (offset 12) on
    // every row. Width 1 has no neighbour and is left alone.
    if (w % 2 != 0 && w > 1) {
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = image->plane[0] + y * pitch;
            MMemCpy(row + 3 * (w - 1), row + 3 * (w - 2), 3);
        }
    }
    // An odd height copies the whole row h - 2 over row h - 1, 3 * w bytes. Because this runs
    // after the column fill, the last row also gets the filled corner.
    if (h % 2 != 0 && h > 1) {
        MMemCpy(image->plane[0] + (h - 1) * pitch, image->plane[0] + (h - 2) * pitch, 3 * static_cast<size_t>(w));
    }
}

void DeleteWorkImage(OSIM_OFFSCREEN* image) {
    // Null is accepted, so the destructor can call this for a slot that never made a work image.
    // FreeImage releases the plane, then the descriptor block itself is freed.
    if (image == nullptr) return;
    FreeImage(nullptr, image);
    MMemFree(nullptr, image);
}

}  // namespace

int32_t CheckRefocusImage(const OSIM_OFFSCREEN* image) {
    if (image == nullptr) return OSP_ERR_INVALID_ARG;
    if (!IsSemiPlanar(image->format) && !Is24Bit(image->format)) return OSP_ERR_UNSUPPORTED;
    // w is widened to 64 bits so that 3 * w and 2 * ((w + 1) / 2) cannot overflow. Example: a
    // 24-bit width of 5 needs pitch[0] >= 15; a semi-planar width of 5 has 3 chroma pairs, so it
    // needs pitch[1] >= 6.
    const int64_t w = image->width;
    if (w < 1 || image->height < 1 || image->plane[0] == nullptr) return OSP_ERR_INVALID_ARG;
    if (Is24Bit(image->format)) return image->pitch[0] >= 3 * w ? OSP_OK : OSP_ERR_INVALID_ARG;
    const bool fits = image->plane[1] != nullptr && image->pitch[0] >= w && image->pitch[1] >= 2 * ((w + 1) / 2);
    return fits ? OSP_OK : OSP_ERR_INVALID_ARG;
}

int32_t CheckRefocusPair(const OSIM_OFFSCREEN* source, const OSIM_OFFSCREEN* destination) {
    int32_t rc = CheckRefocusImage(source);
    if (rc == OSP_OK) rc = CheckRefocusImage(destination);
    if (rc != OSP_OK) return rc;
    // Width and height must match exactly; the pitches may differ.
    if (source->width != destination->width || source->height != destination->height) return OSP_ERR_INVALID_ARG;
    return OSP_OK;
}

RefocusEngine::~RefocusEngine() {
    // Only the work images belong to the object; the caller's bound images are left alone.
    DeleteWorkImage(sourceWork);
    DeleteWorkImage(resultWork);
}

int32_t RefocusEngine::BindSource(const OSIM_OFFSCREEN* source) {
    OSIM_OFFSCREEN* made = nullptr;
    const int32_t rc = BindSlot(source, &sourceImage, &sourceIsCallers, &sourceWork, &made);
    // made is set only when BindSlot created the work image on this call, so a 24-bit source is
    // converted only on that call. An NV12/NV21 source, an existing work image and a failed
    // allocation all return here with rc.
    if (made == nullptr) return rc;
    // Every other 24-bit format that reached here goes through the RGB888 converter.
    if (source->format == OSIM_FMT_BGR888) {
        BandedBGR888toNV21(taskEngine, kConvertBands, source, made);
    } else {
        BandedRGB888toNV21(taskEngine, kConvertBands, source, made);
    }
    return rc;
}

int32_t RefocusEngine::BindResult(OSIM_OFFSCREEN* destination) {
    OSIM_OFFSCREEN* made = nullptr;
    const OSIM_OFFSCREEN* bound = nullptr;
    // made is not read: the result work image needs no conversion until ConvertOutput.
    const int32_t rc = BindSlot(destination, &bound, &resultIsCallers, &resultWork, &made);
    if (rc != OSP_OK) return rc;
    // The bound descriptor, writable: the caller's destination or the work image.
    resultImage = resultIsCallers ? destination : resultWork;
    return OSP_OK;
}

// NV12/NV21 images bind in place; a 24-bit image binds the slot's work image,
// made now (and reported in *made) when the slot has none yet.
int32_t RefocusEngine::BindSlot(const OSIM_OFFSCREEN* image, const OSIM_OFFSCREEN** bound, int32_t* isCallers,
                                OSIM_OFFSCREEN** work, OSIM_OFFSCREEN** made) {
    // *isCallers records whether the bound image is the caller's (1) or the slot's work image (0).
    if (IsSemiPlanar(image->format)) {
        *bound = image;
        *isCallers = 1;
        return OSP_OK;
    }
    // An existing work image is reused as it is, and *made stays null.
    if (*work == nullptr) {
        int32_t rc = OSP_OK;
        *work = NewWorkImage(image->width, image->height, &rc);
        if (*work == nullptr) return rc;
        *made = *work;
    }
    *bound = *work;
    *isCallers = 0;
    return OSP_OK;
}

int32_t RefocusEngine::BindPair(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination) {
    int32_t rc = BindSource(source);
    if (rc == OSP_OK) rc = BindResult(destination);
    // One bind may have succeeded before the other failed; clearing both leaves no half-bound pair
    // behind. A work image made before the failure stays in its slot until the destructor.
    if (rc != OSP_OK) {
        sourceImage = nullptr;
        resultImage = nullptr;
    }
    return rc;
}

int32_t RefocusEngine::BindImages(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination) {
    int32_t rc = CheckRefocusPair(source, destination);
    if (rc != OSP_OK) return rc;
    // Example: 16 x 9 gives a guide of 8 x 4 and passes, while a width of 7 gives 3 and fails.
    if (source->width / 2 < kMinGuideSide || source->height / 2 < kMinGuideSide) return OSP_ERR_INVALID_ARG;
    rc = BindPair(source, destination);
    if (rc != OSP_OK) return rc;
    // The size is recorded only after both binds succeed, so a failed first bind fixes no size.
    imageWidth = source->width;
    imageHeight = source->height;
    return OSP_OK;
}

int32_t RefocusEngine::RebindImages(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination) {
    // Nothing of an earlier call stays bound, whatever happens below.
    sourceImage = nullptr;
    resultImage = nullptr;
    int32_t rc = CheckRefocusPair(source, destination);
    if (rc != OSP_OK) return rc;
    // The guide, the work planes and the work images were all made for the first render's size.
    if (source->width != imageWidth || source->height != imageHeight) return OSP_ERR_STATE;
    return BindPair(source, destination);
}

int32_t RefocusEngine::ConvertOutput(OSIM_OFFSCREEN* destination) {
    if (destination == nullptr) return OSP_ERR_INVALID_ARG;
    switch (destination->format) {
        // An NV12/NV21 destination was bound in place, so Compose has already written into it.
        case OSIM_FMT_NV12:
        case OSIM_FMT_NV21:
            return OSP_OK;
        case OSIM_FMT_BGR888:
            if (resultImage == nullptr) return OSP_ERR_INVALID_ARG;
            // The converter walks whole 2 x 2 blocks, so an odd last column or row is filled
            // afterwards.
            BandedNV21toBGR888(taskEngine, kConvertBands, resultImage, destination);
            FillOddEdges24(destination);
            return OSP_OK;
        case OSIM_FMT_RGB888:
            if (resultImage == nullptr) return OSP_ERR_INVALID_ARG;
            BandedNV21toRGB888(taskEngine, kConvertBands, resultImage, destination);
            FillOddEdges24(destination);
            return OSP_OK;
        default:
            return OSP_ERR_UNSUPPORTED;
    }
}

int32_t RefocusEngine::PrepareGuide(const cv::Mat& map, uint8_t low, uint8_t high) {
    if (sourceImage == nullptr) return OSP_ERR_INVALID_ARG;
    // The percentiles are stored even when building the guide then fails.
    lowPercentile = low;
    highPercentile = high;
    const int32_t rc = Guarded([&] { return PrepareGuideImpl(map); });
    // Only PrepareGuide writes the mask: whether it is empty is known from now on.
    maskEmpty_ = ScanMaskEmpty();
    return rc;
}

int32_t RefocusEngine::StretchDisparityRange(const cv::Mat& map) {
    return Guarded([&] { return StretchImpl(map); });
}

int32_t RefocusEngine::SetBlurRadius(int32_t radius) {
    const int32_t rc = Guarded([&] { return SetBlurRadiusImpl(radius); });
    if (rc != OSP_OK) {
        // A half-built aperture must not be taken for the current one.
        lumaApertureSize = 0;
        lumaKernels.clear();
        chromaKernels.clear();
        lumaKernelCount = 0;
        chromaKernelCount = 0;
    }
    return rc;
}

int32_t RefocusEngine::RenderBlur(const cv::Mat& map, int32_t focus) {
    // Cleared before the attempt, so a render that fails part-way leaves Compose refusing instead
    // of reading partly written integrals.
    blurReady = false;
    const int32_t rc = Guarded([&] { return RenderBlurImpl(map, focus); });
    blurReady = rc == OSP_OK;
    return rc;
}

int32_t RefocusEngine::Compose() {
    if (sourceImage == nullptr || resultImage == nullptr || !blurReady) return OSP_ERR_INVALID_ARG;
    return Guarded([&] { return ComposeImpl(); });
}

int32_t RefocusEngine::ReservePlanes(const cv::Mat& map) {
    // guideLuma stays empty until PrepareGuide has made it.
    if (guideLuma.empty()) return OSP_ERR_INVALID_ARG;
    PlaneSizes sizes;
    sizes.mapRows = map.rows;
    sizes.mapCols = map.cols;
    sizes.halfRows = guideLuma.rows;
    sizes.halfCols = guideLuma.cols;
    // The map's grid sizes the blur-stage planes and the guide luma's grid sizes the
    // half-resolution ones. A set that already holds these sizes is kept without allocating.
    return work.Reserve(sizes);
}
