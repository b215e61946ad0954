// The library's block matcher: OpenCV's block-matching stereo algorithm (a
// pre-filter, sums of absolute differences over square blocks, texture and
// uniqueness tests, sub-pixel interpolation, a left-right check and a speckle
// filter) with three changes the disparity pipeline depends on: its stripes run
// on task engines, compute() has a fourth output, the confidence map, and the
// left-right check and the speckle filter grade that map instead of only
// invalidating disparities (the check leaves the disparities as they are).
//
// Outputs: the disparity image, signed 16-bit with 4 fractional bits, invalid
// value (minimum disparity - 1) * 16; the confidence map, signed 32-bit, 0
// where nothing was graded or a speckle was removed, 1 for an invalid
// disparity that the check saw, 16384 for a consistent one and less for an
// inconsistent one (see stereo_confidence.h).
#ifndef DISPARITY_MATCH_STEREO_BM_H
#define DISPARITY_MATCH_STEREO_BM_H

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "mcv_parallel.h"

namespace ospcv {

class StereoMatcher : public cv::Algorithm {
public:
    enum { DISP_SHIFT = 4, DISP_SCALE = (1 << DISP_SHIFT) };

    // left and right: 8-bit single-channel planes of one size. disparity:
    // the disparity type (CV_16S unless set otherwise, or the output's fixed
    // type); confidence: CV_32S (or the output's fixed type). Both are written
    // in full.
    virtual void compute(cv::InputArray left, cv::InputArray right, cv::OutputArray disparity,
                         cv::OutputArray confidence) = 0;

    virtual int getMinDisparity() const = 0;
    virtual void setMinDisparity(int minDisparity) = 0;
    virtual int getNumDisparities() const = 0;
    virtual void setNumDisparities(int numDisparities) = 0;
    virtual int getBlockSize() const = 0;
    virtual void setBlockSize(int blockSize) = 0;
    virtual int getSpeckleWindowSize() const = 0;
    virtual void setSpeckleWindowSize(int speckleWindowSize) = 0;
    virtual int getSpeckleRange() const = 0;
    virtual void setSpeckleRange(int speckleRange) = 0;
    virtual int getDisp12MaxDiff() const = 0;
    virtual void setDisp12MaxDiff(int disp12MaxDiff) = 0;
};

class StereoBM : public StereoMatcher {
public:
    enum { PREFILTER_NORMALIZED_RESPONSE = 0, PREFILTER_XSOBEL = 1 };

    virtual int getPreFilterType() const = 0;
    virtual void setPreFilterType(int preFilterType) = 0;
    virtual int getPreFilterSize() const = 0;
    virtual void setPreFilterSize(int preFilterSize) = 0;
    virtual int getPreFilterCap() const = 0;
    virtual void setPreFilterCap(int preFilterCap) = 0;
    virtual int getTextureThreshold() const = 0;
    virtual void setTextureThreshold(int textureThreshold) = 0;
    virtual int getUniquenessRatio() const = 0;
    virtual void setUniquenessRatio(int uniquenessRatio) = 0;
    virtual int getSmallerBlockSize() const = 0;
    virtual void setSmallerBlockSize(int blockSize) = 0;
    virtual cv::Rect getROI1() const = 0;
    virtual void setROI1(cv::Rect roi1) = 0;
    virtual cv::Rect getROI2() const = 0;
    virtual void setROI2(cv::Rect roi2) = 0;
    // Stripes of rows the correspondence search is cut into (0: OpenCV's
    // rule, stripes of at least 10 block sizes). Any count gives the same
    // disparities: a stripe reads the rows around it that its sums need.
    virtual int getStripeCount() const = 0;
    virtual void setStripeCount(int stripeCount) = 0;

    // A matcher whose stripes and speckle filter run on `engines` and the
    // calling thread (none: OpenCV's own pool).
    // Starts with the x-Sobel pre-filter of size 9 and cap 31, minimum
    // disparity 0, texture threshold 10, uniqueness ratio 15, speckle filter
    // and left-right check off.
    static cv::Ptr<StereoBM> create(const BandEngines& engines, int numDisparities = 0, int blockSize = 21);
};

}  // namespace ospcv

#endif
