// The bilateral grid: the reduced problem space of the edge-aware disparity
// solver. Every pixel of the reference image falls into a vertex of a
// five-dimensional lattice (column / s, row / s, luma / sl, two chroma bytes
// / sc, all truncating); only occupied vertices are kept, numbered in
// ascending order of their coordinate hash
//   x + 255 y + 255^2 L + 255^3 C0 + 255^4 C1,
// i.e. lexicographically by (C1, C0, L, y, x). The blur matrix B holds 10 on
// its diagonal and 1 between every two occupied lattice neighbours.
//
// Values move between pixels and vertices by splatting (summing each pixel's
// value into its vertex) and slicing (reading each pixel's vertex back).
#ifndef DISPARITY_REFINE_BILATERAL_GRID_H
#define DISPARITY_REFINE_BILATERAL_GRID_H

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <opencv2/core.hpp>

#include "filter_support.h"
#include "mcv_parallel.h"

struct BilateralGrid {
    int32_t vertexCount = 0;
    int32_t pixelCount = 0;             // rows x columns of the luma image
    WorkArray<int32_t> splatIndex;    // vertex of each pixel, row-major
    Eigen::SparseMatrix<float> blur;    // column-major, vertexCount square
};

// Grid size bounds: the blur neighbourhood is searched on the lattice, so
// every coordinate must stay below 255 (the base of the coordinate hash).
constexpr int32_t kGridCoordinateLimit = 255;

// Fills an empty grid from an 8-bit luma image and an interleaved 8-bit
// two-channel chroma image, either of the luma's size or of half its size
// (then each pixel uses the sample at (row / 2, column / 2), clamped to the
// chroma plane for odd sizes). The spatial step loses its lowest bit. The
// chroma step is adapted once so that the vertex count lands in
// 50,000..100,000 if it can (judged by the count at the given step, which is
// counted without building that grid); then the rows are hashed in two
// halves, the lower one as a task on `engine` (null: on the calling thread,
// same grid).
// Returns 0; 2 for images or steps the lattice cannot hold (the grid is left
// empty); 4 when memory runs out (the grid is left empty).
int32_t BuildBilateralGrid(BilateralGrid* grid, TaskEngine* engine, const cv::Mat& luma,
                           const cv::Mat& chroma, int32_t spatialStep, int32_t lumaStep,
                           int32_t chromaStep);

// The same grid built entirely on the calling thread from one list of all
// pixels, without the chroma-step adaptation. Same results as above.
int32_t BuildBilateralGridSingle(BilateralGrid* grid, const cv::Mat& luma, const cv::Mat& chroma,
                                 int32_t spatialStep, int32_t lumaStep, int32_t chromaStep);

// The chroma step the adaptation moves to after a first pass with
// `vertexCount` vertices at `chromaStep`, or `chromaStep` itself when the
// first pass is kept.
int32_t AdaptedChromaStep(int32_t vertexCount, int32_t chromaStep);

// Zeroes `vertexValues` (vertexCount entries) and adds each of the
// pixelCount `pixelValues` into its vertex, in pixel order, after converting
// it to the vertex type.
template <class In, class Out>
void GridSplat(const BilateralGrid& grid, const In* pixelValues, Out* vertexValues) {
    for (int32_t v = 0; v < grid.vertexCount; ++v) vertexValues[v] = Out(0);
    const int32_t* index = grid.splatIndex.data();
    for (int32_t p = 0; p < grid.pixelCount; ++p) {
        vertexValues[index[p]] += static_cast<Out>(pixelValues[p]);
    }
}

// Pixel p receives the value of its vertex. Float values become integers
// truncated toward zero and saturated to the 32-bit range (NaN becomes 0).
void GridSlice(const BilateralGrid& grid, const float* vertexValues, int32_t* pixelValues);
void GridSlice(const BilateralGrid& grid, const int32_t* vertexValues, int32_t* pixelValues);

// output = 10 v + B v, resized to v's length (v of the grid's vertex count).
void GridBlur(const BilateralGrid& grid, const Eigen::VectorXf& v, Eigen::VectorXf* output);

#endif
