// Edge-preserving smoothing by the domain transform with normalised box
// filtering, guided by the image itself.
//
// Each row is mapped to a transformed coordinate that grows by
// 1 + (sigma_s / sigma_r) |I(x) - I(x - 1)| per pixel, so that a box window
// of fixed radius in that coordinate covers many pixels in flat regions and
// stops at strong edges. A horizontal pass filters the rows into a transposed
// image, a vertical pass filters the columns of the original (now the rows of
// the transposed image) back. Samples and means are 16-bit, coordinates and
// window sums wider, window means of up to 100 samples use a reciprocal table.
#ifndef DISPARITY_REFINE_DOMAIN_TRANSFORM_H
#define DISPARITY_REFINE_DOMAIN_TRANSFORM_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "mcv_parallel.h"

// Filters a single-channel `image` in place (it keeps its type; results are
// saturated to it). Every pass runs in row bands on `engines` (none: on the
// calling thread, same result). Returns 0; 2 when the image is empty or has
// several channels, when a sigma is not a positive number or when
// sigma_s / sigma_r is not a whole number (image untouched); 4 when the work
// planes cannot be allocated (image untouched).
int32_t DomainTransformFilter(BandEngines engines, cv::Mat& image, float sigmaS, float sigmaR,
                              uint32_t iterations);

// Replaces every row of a signed 32-bit matrix by its running sums
// (saturated at INT32_MAX), in row bands. Returns 0, or 2 for another type.
int32_t RowPrefixSums(cv::Mat& m, BandEngines engines);

// For every row y of `source` (signed 16-bit) and every column x, writes into
// `destination` (the source's transpose in size, signed 16-bit) at row x,
// column y the mean of the row's samples whose coordinate (signed 32-bit,
// non-decreasing along the row, same size as the source) lies in
// [c[x] - radius, c[x] + radius). Sixteen row bands, each with a work tile
// of its rows' results and a table that counts the samples below each
// coordinate (rows spanning more than it holds find their windows by
// walking). Returns 0; 2 for mismatched arguments; 4 when the tiles cannot
// be had (destination untouched).
int32_t TransformedDomainBoxFilter(const cv::Mat& source, cv::Mat& destination, const cv::Mat& coordinates,
                                   int32_t radius, BandEngines engines);

// The float form of the box filter over all rows on the calling thread: the
// window mean is the window sum times 1/n (from a table up to 100 samples).
// Same argument checks and result as above, with float matrices.
int32_t TransformedDomainBoxFilterFloat(const cv::Mat& source, cv::Mat& destination,
                                        const cv::Mat& coordinates, float radius);

#endif
