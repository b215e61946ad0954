// Post-processing of the block matcher's 8-bit levels (0 is a hole, 1 to 255
// are levels) and its confidence map (signed 32-bit, same size).
#ifndef DISPARITY_PIPELINE_DISPARITY_LEVELS_H
#define DISPARITY_PIPELINE_DISPARITY_LEVELS_H

#include <cstdint>

#include <opencv2/core.hpp>

// Removes levels too rare to be real (their pixels and confidences become 0),
// moves pixels of rare-ish levels to the most common trustworthy level around
// them, and turns the scale round (v -> 255 - v) unless all the mass sits at
// one level. Both maps change in place.
void CleanDisparityLevels(cv::Mat& map, cv::Mat& confidence);

// Each zero pixel takes the value before it in its row; zeros at the start of
// a row take the first value after them. A row of zeros stays.
void FillHolesAlongRows(cv::Mat& map);

// Stretches the map's range (0.01 % cut at each end) towards 176 levels and
// turns it round, in place.
void StretchInvertMap(cv::Mat& map);

// Gives the holes of the left border strip (columns below `borderWidth`),
// where block matching finds nothing, the most common level of same-coloured
// pixels of the same 64-row band (colour keyed on the top 4 bits of B, G and
// R of the guide image), with confidence 1024. Runs only for a border wider
// than 3 and at most a quarter of the guide's width; skipped when its work
// area cannot be had.
void FillBorderByColour(const cv::Mat& guide, int32_t borderWidth, cv::Mat& map, cv::Mat& confidence);

#endif
