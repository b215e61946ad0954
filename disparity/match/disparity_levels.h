// Post-processing of the block matcher's 8-bit levels (0 is a hole, 1 to 255
// are levels) and its confidence map (signed 32-bit, same size).
#ifndef DISPARITY_MATCH_DISPARITY_LEVELS_H
#define DISPARITY_MATCH_DISPARITY_LEVELS_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"

// Removes levels too rare to be real (their pixels and confidences become 0),
// moves pixels of rare-ish levels to the most common trustworthy level around
// them, and turns the scale round (v -> 255 - v) unless all the mass sits at
// one level. Both maps change in place.
void CleanDisparityLevels(cv::Mat& map, cv::Mat& confidence);

// Adds the levels of rows [y0, y1) of `map` to `counts`.
void CountLevels(const cv::Mat& map, int32_t y0, int32_t y1, int64_t counts[256]);

// Bands of rows of the light full-map passes.
constexpr int32_t kLevelBands = 6;

// CleanDisparityLevels of a map whose levels the caller has counted. When no
// pixel has to move to another level, bands of rows run on `engines`;
// otherwise, and with no engines, all runs on the calling thread. The same
// output either way.
void CleanCountedLevels(const BandEngines& engines, const int64_t counts[256], cv::Mat& map, cv::Mat& confidence);

// Stretches the map's range (0.01 % cut at each end) towards 176 levels and
// turns it round, in place.
void StretchInvertMap(cv::Mat& map);

// Gives the holes of the left border strip (columns below `borderWidth`),
// where block matching finds nothing, the most common level of same-coloured
// pixels of the same 64-row band (colour keyed on the top 4 bits of B, G and
// R of the guide image), with confidence 1024. Runs only for a border wider
// than 3 and at most a quarter of the guide's width; skipped when its work
// area cannot be had. Bands run on `engines` (none: the calling thread).
void FillBorderByColour(const BandEngines& engines, const cv::Mat& guide, int32_t borderWidth, cv::Mat& map,
                        cv::Mat& confidence);

#endif
