// The two post-steps of the block matcher that grade its disparities: the
// left-right consistency check, which writes a confidence instead of
// invalidating disparities, and the speckle filter, which clears both the
// disparity and the confidence of small regions.
//
// Disparities are fixed point with 4 fractional bits; the invalid value is
// (minimum disparity - 1) * 16.
#ifndef DISPARITY_MATCH_STEREO_CONFIDENCE_H
#define DISPARITY_MATCH_STEREO_CONFIDENCE_H

#include <cstdint>

#include "band_dispatch.h"

namespace cv {
class Mat;
}

namespace ospcv {

// Entry k = max(1, round(16384 * e^-k)): the confidence of a pixel whose
// left-right deviation beyond the allowed difference is about k pixels.
extern const int32_t kConfidenceTable[32];

// Grades one row. For columns x0 = max(minDisparity + numDisparities, 0) up to
// x1 = width + min(minDisparity, 0): confidence 1 for an invalid disparity,
// 16384 for a disparity consistent with the best right-view match within
// 16 * maxDiff, and kConfidenceTable[k] for an inconsistent one. Other
// columns are not written. `best` and `bestCost` are scratch of `width` ints.
void ConsistencyConfidence(const int16_t* disparity, const int16_t* cost, int32_t* confidence, int32_t width,
                           int32_t minDisparity, int32_t numDisparities, int32_t maxDiff, int32_t* best,
                           int32_t* bestCost);

// Regions grown over 4-neighbours whose disparities differ by at most
// `maxDiff` (invalid pixels excluded); every pixel of a region of at most
// `maxSpeckleSize` pixels gets `newValue` and confidence 0. `disparity` is
// CV_16SC1 or CV_8UC1, `confidence` CV_32SC1 of the same size. `buffer` is
// work memory, grown as needed and kept by the caller for the next call.
// Bands of rows run on `engines` (none: all on the calling thread); the
// output is the same on any engines.
void FilterSpecklesWithConfidence(const BandEngines& engines, cv::Mat& disparity, cv::Mat& confidence,
                                  int32_t newValue, int32_t maxSpeckleSize, int32_t maxDiff, cv::Mat& buffer);

// The same filter in steps, for a caller that labels bands of rows as they are
// made: label every band (bands side by side), join every seam between two
// bands (one thread), then clear every band, the bands as labelled (side by
// side). The regions, and so the output, are the same for any bands.
class SpeckleRegions {
public:
    // Work memory for a width x height disparity in `buffer`, grown as
    // needed and kept by the caller for the next call.
    SpeckleRegions(cv::Mat& buffer, int32_t width, int32_t height);

    // Labels rows [y0, y1) of `disparity` on their own.
    void LabelRows(const cv::Mat& disparity, int32_t y0, int32_t y1, int32_t newValue, int32_t maxDiff) const;
    // Joins the regions that meet across the seam between rows y - 1 and y.
    void JoinAt(const cv::Mat& disparity, int32_t y, int32_t maxDiff) const;
    // Sets rows [y0, y1) of every region of at most maxSpeckleSize pixels to
    // newValue, and their confidence to 0.
    void ClearRows(cv::Mat& disparity, cv::Mat& confidence, int32_t y0, int32_t y1, int32_t newValue,
                   int32_t maxSpeckleSize) const;

private:
    int32_t* parent_;
    int32_t* link_;
};

}  // namespace ospcv

#endif
