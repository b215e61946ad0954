// Integral images with 32-bit wrap-around sums: element (y + 1, x + 1, c) is
// the sum of channel c over rows 0..y and columns 0..x modulo 2^32; row 0 and
// column 0 are 0. Box sums taken as the wrap-around difference of four
// elements are exact while they stay below 2^31.
#ifndef DISPARITY_REFOCUS_INTEGRAL_IMAGE_H
#define DISPARITY_REFOCUS_INTEGRAL_IMAGE_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"

// The integrals of a plane's weighted copy and of the weights, padded by
// `pad` on every side (reflect-101, as cv::copyMakeBorder), without making
// that copy, both in one pass: padded element (y, x, c) of `weighted` sums
// plane(ry, rx, c) * weight(ry, rx), of `weights` weight(ry, rx), with ry, rx
// the reflected row and column of y - pad and x - pad. Either integral may be
// null (not both); `weight` is CV_16SC1, `plane` CV_8UC1 or CV_8UC2 of its
// size (needed for `weighted` only), each integral (rows + 2 pad + 1) x
// (cols + 2 pad + 1) of CV_32S with its channel count. In row bands on the
// engines: each band's column sums first, then every band from the sums of
// the bands above it (wrap-around sums, so the order does not matter).
// 0; 2 for planes that do not fit; 4 without memory.
int32_t PaddedWeightedIntegrals(BandEngines engine, const cv::Mat* plane, const cv::Mat& weight, int32_t pad,
                                cv::Mat* weighted, cv::Mat* weights);

// The same integrals as two steps of kBands bands each that a caller runs
// inside band passes of its own, beside other work: every FirstPass(i), then
// every SecondPass(i) (each band i once, in any order and on any thread within
// a step). Prepare checks the planes as above (2) and takes the column table
// and the band totals (4 without memory); the object frees them. The planes
// are borrowed and must outlive the steps.
struct PaddedIntegral {
    static constexpr int32_t kBands = 16;

    PaddedIntegral() = default;
    ~PaddedIntegral();
    PaddedIntegral(const PaddedIntegral&) = delete;
    PaddedIntegral& operator=(const PaddedIntegral&) = delete;

    int32_t Prepare(const cv::Mat* source, const cv::Mat& weightPlane, int32_t border, cv::Mat* weightedOut,
                    cv::Mat* weightsOut);
    // The luma form: one matrix of CV_32SC2 whose element (y, x) holds the
    // weighted plane's integral and the weights' side by side, so that one
    // read serves both.
    int32_t PrepareInterleaved(const cv::Mat* source, const cv::Mat& weightPlane, int32_t border, cv::Mat* sums);
    void FirstPass(int32_t band) const { firstStep(*this, band); }
    // `scratch`: SecondPassScratch() bytes of the calling band, aligned for 32-bit values.
    void SecondPass(int32_t band, uint8_t* scratch) const { secondStep(*this, band, scratch); }
    size_t SecondPassScratch() const { return secondScratch; }
    // Padded rows [first, end) of band `index`.
    BandRows Band(int32_t index) const;

    // Set by Prepare.
    const cv::Mat* plane = nullptr;
    const cv::Mat* weight = nullptr;
    int32_t pad = 0;
    cv::Mat* weighted = nullptr;
    cv::Mat* weights = nullptr;
    const int32_t* columns = nullptr;  // reflected source column of every padded column
    uint32_t* totals = nullptr;        // each band's column sums, one after another
    int32_t lanes = 0;                 // column sums per padded column
    size_t secondScratch = 0;
    void (*firstStep)(const PaddedIntegral&, int32_t) = nullptr;
    void (*secondStep)(const PaddedIntegral&, int32_t, uint8_t*) = nullptr;

private:
    int32_t Check(const cv::Mat* source, const cv::Mat& weightPlane, int32_t border, cv::Mat* weightedOut,
                  int32_t weightedChannels, cv::Mat* weightsOut);
    // The column table and the band totals. 0, or 4.
    int32_t TakeTables();

    int32_t* block_ = nullptr;
};

#endif
