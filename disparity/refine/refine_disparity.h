// Refinement of the raw disparity map: an edge-aware least-squares fit in
// bilateral space, repairs of what block matching gets wrong (saturated
// streaks, small isolated patches of one depth, holes), a 7 x 7 median and a
// final edge-preserving smoothing.
//
// Maps are 8-bit, one channel, level 0 a hole. The region repairs run on the
// calling thread; the solve uses the first engine, the colour fill, the
// median and the smoothing hand bands to all the engines given.
#ifndef DISPARITY_REFINE_REFINE_DISPARITY_H
#define DISPARITY_REFINE_REFINE_DISPARITY_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "mcv_parallel.h"

struct BilateralSolver;
struct SolveWork;

// Refines `map` in place. `luma` is the unrectified reference luma, `guideImage`
// (24-bit BGR, may be null) the reference colour image and `confidence` the
// signed 32-bit weights of the solve, all of the map's size. A null solver
// skips the solve, which uses the work memory of `solveWork` (null: its own).
// 0; 2 for images of other sizes or types (map untouched); 4 when a work
// buffer cannot be had; the median's or the smoothing's code. The solve runs
// on the first of `engines`, the banded stages on all of them.
int32_t RefineDisparity(BandEngines engines, const BilateralSolver* solver, const cv::Mat& luma,
                        const cv::Mat* guideImage, const cv::Mat& confidence, cv::Mat& map,
                        SolveWork* solveWork = nullptr);

// Saturated regions (luma >= 253) of more than minArea and at most maxArea
// pixels that are over three times wider than high take the level that the
// brightest 1 % of their unsaturated surroundings reach. 0, or 4 when a work
// buffer cannot be had (map untouched).
int32_t FillBrightStreaks(void* context, const uint8_t* luma, int32_t width, int32_t height, int32_t lumaPitch,
                          uint8_t* map, int32_t mapPitch, int32_t minArea, int32_t maxArea,
                          int32_t connectivity);

// Each connected region of one level index (1 to maxLevel, at most 253) of
// `levels` whose area is minArea to maxArea becomes a hole in the map, as do
// the pixels of index 0. The rows are read in bands on `engines` (none: on
// the calling thread). 0; 2 for a bad argument (also a side above 65535); 4
// when the work memory cannot be had (map untouched).
int32_t EraseSmallLevelRegions(void* context, const uint8_t* levels, int32_t width, int32_t height, int32_t levelPitch,
                               uint8_t* map, int32_t mapPitch, int32_t maxLevel, int32_t minArea, int32_t maxArea,
                               int32_t connectivity, BandEngines engines = BandEngines());

// Each zero pixel takes the value before it in its row; zeros at the start of
// a row take the first value after them. A row of zeros stays.
void FillHolesAlongRows(cv::Mat& map);

// The level image of the refinement: for each map pixel the index 1 to 9 of
// the ninth of the map's range [min, max] its level falls into.
cv::Mat LevelBands(const cv::Mat& map);

// Holes of `source` take the mean level of the samples of a disc (radius half
// the window width) whose guide colour lies within `threshold` of theirs,
// or of the others when fewer than three are alike; in very dark or bright
// places the larger of the two damped means. Samples come from the source as
// it was, so `destination` may be the source; an empty destination is made a
// copy of the source first. A guide that is not 24-bit of
// the source's size, or an empty window, changes nothing. Runs in row bands
// on `engines` (none: on the calling thread).
void FillHolesByColour(BandEngines engines, const cv::Mat& source, const cv::Mat& guideImage, cv::Mat& destination,
                       cv::Size window, int32_t threshold);

#endif
