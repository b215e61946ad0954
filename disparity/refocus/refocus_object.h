// The refocus object of a disparity handle: the images of a render, the
// half-resolution guide planes and maps prepared at the first render, the
// aperture kernels and weighted integral images of the current blur radius,
// and the task engine every band step runs on.
//
// Ownership: the caller's source and destination descriptors (and their
// planes) stay the caller's and are only bound for the call that passed them.
// A 24-bit source or destination gets an NV21 work image of the object's own
// (a kitbase descriptor and one plane block, null memory context); a work
// image, once made, stays with the object until it is destroyed, also while a
// later render binds a caller's NV12 or NV21 image in its place. The matrices
// own their pixels (the work planes their one block); the kernel lists own
// their kernels. The task engines are borrowed.
//
// One object serves one image size: the first render fixes it.
//
// Every operation that allocates returns 4 when memory runs out (OpenCV's
// allocation failures included) and leaves the object destructible.
#ifndef DISPARITY_REFOCUS_REFOCUS_OBJECT_H
#define DISPARITY_REFOCUS_REFOCUS_OBJECT_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "aperture_kernel.h"
#include "band_dispatch.h"
#include "osim_types.h"
#include "render_planes.h"

class RefocusEngine {
public:
    explicit RefocusEngine(BandEngines engines) : taskEngine(engines) {}
    ~RefocusEngine();
    RefocusEngine(const RefocusEngine&) = delete;
    RefocusEngine& operator=(const RefocusEngine&) = delete;

    // Images of the first render: NV12/NV21 bound in place, 24-bit BGR/RGB
    // through NV21 work images (a source is converted into its work image).
    // 0; 2 for descriptors without planes, pitches too small, source and
    // destination of different sizes, or an image whose half-resolution guide
    // would be under 4 x 4; 3 for another format; 4 without memory.
    int32_t BindImages(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination);
    // Images of a later render, which must have the first render's size (5
    // otherwise; 2 and 3 as above). NV12/NV21 images are bound in place; a
    // 24-bit source binds the source work image with the pixels it got when it
    // was made (it is converted only then), a 24-bit destination the result
    // work image.
    int32_t RebindImages(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination);
    // The composed result into a 24-bit destination (NV12/NV21: nothing to do).
    // 0, or 3 for another destination format.
    int32_t ConvertOutput(OSIM_OFFSCREEN* destination);

    // Guide planes, highlight weights and the softened depth-edge mask from a
    // one-channel 8-bit map of any size. 0; 2 without a bound source or with
    // an unusable map; 4 without memory.
    int32_t PrepareGuide(const cv::Mat& map, uint8_t low, uint8_t high);
    // stretchedMap from the map's 5th and 95th percentiles. 0, or 4.
    int32_t StretchDisparityRange(const cv::Mat& map);
    // True when the edge mask has no set pixel on its even rows and columns
    // (found once, when PrepareGuide makes the mask).
    bool IsMaskEmpty() const { return maskEmpty_; }

    // Aperture diameter for a radius (at least 3, odd), kernel lists and
    // integral sizes. 0, or 4 (the object then holds no aperture).
    int32_t SetBlurRadius(int32_t radius);
    // Blur amounts, blend weights and the four weighted integral images for
    // the focus disparity. 0, 2 before PrepareGuide/SetBlurRadius, or 4.
    int32_t RenderBlur(const cv::Mat& map, int32_t focus);
    // The refocused image into the bound result. 0; 2 without bound images or
    // before RenderBlur; 4 without memory.
    int32_t Compose();

    int32_t lumaApertureSize = 0;
    int32_t chromaApertureSize = 0;
    int32_t lumaKernelCount = 0;
    int32_t chromaKernelCount = 0;
    int32_t focusTolerance = 0;
    int32_t blurRampEnd = 0;
    int32_t nearRange = 0;
    int32_t farRange = 0;
    uint8_t lowPercentile = 0;
    uint8_t highPercentile = 255;
    uint8_t maxRange = 255;
    int32_t highlightStrength = 3;
    int32_t highlightGain = 128;
    KernelList lumaKernels;
    KernelList chromaKernels;
    cv::Mat guideLuma;
    cv::Mat guideChroma;
    // The padded integrals of luma x weight and of the weight, interleaved
    // (CV_32SC2): the luma layer reads both at one place.
    cv::Mat lumaWeightedSum;
    cv::Mat chromaWeightedSum;
    cv::Mat chromaWeightSum;
    cv::Mat blurredLuma;
    cv::Mat blurredChroma;
    cv::Mat blurAmount;
    cv::Mat highlightWeight;
    cv::Mat highlightZone;
    cv::Mat edgeMask;
    cv::Mat stretchedMap;
    float rangeScale = 1.0f;
    const OSIM_OFFSCREEN* sourceImage = nullptr;
    OSIM_OFFSCREEN* resultImage = nullptr;
    int32_t sourceIsCallers = 0;
    int32_t resultIsCallers = 0;
    BandEngines taskEngine;  // borrowed

    // The work images (null until a 24-bit image needs one) and the size the
    // first render fixed.
    OSIM_OFFSCREEN* sourceWork = nullptr;
    OSIM_OFFSCREEN* resultWork = nullptr;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    // Set by RenderBlur once the integrals hold the current render's weights.
    bool blurReady = false;
    // The work planes of a render, made at the first render of a size.
    RenderPlanes work;

    // The work planes for this map and the guide planes: 0, 2 before
    // PrepareGuide, or 4 (the planes held stay as they were).
    int32_t ReservePlanes(const cv::Mat& map);

private:
    bool maskEmpty_ = true;

    int32_t BindSource(const OSIM_OFFSCREEN* source);
    int32_t BindResult(OSIM_OFFSCREEN* destination);
    // Both slots, or neither: a failure leaves nothing bound.
    int32_t BindPair(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination);
    static int32_t BindSlot(const OSIM_OFFSCREEN* image, const OSIM_OFFSCREEN** bound, int32_t* isCallers,
                            OSIM_OFFSCREEN** work, OSIM_OFFSCREEN** made);
    int32_t PrepareGuideImpl(const cv::Mat& map);
    bool ScanMaskEmpty() const;
    int32_t StretchImpl(const cv::Mat& map);
    int32_t SetBlurRadiusImpl(int32_t radius);
    int32_t RenderBlurImpl(const cv::Mat& map, int32_t focus);
    int32_t ComposeImpl();
    // An odd-sized result's planes, resized from the blurred ones. 0, or 4.
    int32_t WriteResultPlanes();
    // The source luma back into the result where the levels are in focus;
    // the result luma also into work.fullLuma, which the edge median reads.
    void RestoreFocus(const cv::Mat& levels);
    // An even-sized result in one banded pass: the enlarged blurred luma, the
    // restored focus and the median along depth edges, and the enlarged
    // chroma. 0, or 4.
    int32_t ComposeFullResult(const cv::Mat& levels);
    // Whether the result stores its chroma pairs in the other order than the
    // blurred chroma holds them.
    bool SwapsChromaOrder() const;
    // Chroma rows [first, end) of an even-sized result after their
    // enlargement: an odd last pair column repeats its neighbour, and the
    // pairs are swapped when `swap` is set.
    void FinishChromaRows(int32_t first, int32_t end, bool swap);
};

#endif
