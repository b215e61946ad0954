// The bilateral solver: an edge-aware least-squares fit of an 8-bit map to
// the reference image, solved on the vertices of its bilateral grid.
//
// For a target t with per-pixel confidence c it solves, per grid vertex,
//   (diag(splat c) + lambda * 16384 * S) y = splat(c t)
// by preconditioned conjugate gradients, where S = Dm - Dn (10 I + B) Dn is the
// grid's smoothness matrix, normalised once at construction so that the
// blur is bistochastic (Dm: pixels per vertex, Dn: normalisation factors).
// The vertex values are sliced back to the pixels.
//
// A solver is built once per reference image (expensive, on the solver
// thread), read-only afterwards and used by any number of solves.
#ifndef DISPARITY_REFINE_BILATERAL_SOLVER_H
#define DISPARITY_REFINE_BILATERAL_SOLVER_H

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <opencv2/core.hpp>

#include "bilateral_grid.h"
#include "band_dispatch.h"
#include "row_groups.h"

struct BilateralSolver {
    BilateralGrid grid;                     // owned
    float lambda = 0.0f;                    // smoothness weight before the 16384 scale
    Eigen::SparseMatrix<float> dm;          // diagonal: pixels per vertex
    Eigen::SparseMatrix<float> dn;          // diagonal: normalisation factors
    Eigen::SparseMatrix<float> smoothness;  // Dm - Dn (10 I + B) Dn
    RowGroups groups;                       // smoothness's rows grouped for the products
};

// Work memory of the solves that a caller keeps from one solve to the next;
// each vector is sized and written by the solve that uses it.
struct SolveWork {
    WorkArray<int64_t> wsum;              // confidence per vertex
    WorkArray<float> a;                   // the system's values, in the row groups' layout
    Eigen::VectorXf b, guess;             // right-hand side and first guess
    Eigen::VectorXf inverse;              // the preconditioner: 1 / A(i, i)
    Eigen::VectorXf residual, direction, product;  // the iteration's vectors
    std::vector<Eigen::VectorXf> solved;  // vertex values of each channel
    WorkArray<uint8_t> vertexBytes;       // the solution at each vertex, saturated to a byte
};

// Builds the grid of the reference luma and chroma (see BuildBilateralGrid)
// and the normalised solver on it. Null when the grid cannot be built (bad
// images or steps) or memory runs out; nothing is left allocated then.
BilateralSolver* CreateBilateralSolver(TaskEngine* engine, const cv::Mat& luma, const cv::Mat& chroma,
                                       int32_t spatialStep, int32_t lumaStep, int32_t chromaStep,
                                       float lambda);

// Frees the solver and its grid; null is ignored.
void DestroyBilateralSolver(BilateralSolver* solver);

// Normalises the solver's smoothness so that Dn (10 I + B) Dn has row sums
// close to the pixel counts, by `iterations` rounds of n = sqrt(m n / blur(n))
// (blur as GridBlur), and groups the rows of the blur, which the smoothness
// shares with their positions, into the solver's row groups.
void BistochastizeGrid(BilateralSolver* solver, const BilateralGrid& grid, int32_t iterations);

// Solves for `target` (8-bit, one channel) weighted by `confidence` (signed
// 32-bit, one channel), both of the grid's pixel count, and writes the result
// into `target`, saturated to 0..255, with the work memory of `work` (null:
// its own). The conjugate-gradient products are shared with helpers on the
// engines, which must be otherwise idle (product_team.h); the result is the
// same bits on any engines or none.
// Returns 0; 1 for a null solver and 2 for images that do not fit the grid
// (target untouched); 4 when memory runs out (target untouched).
int32_t SolveBilateral(BandEngines engines, const BilateralSolver* solver, const cv::Mat& confidence,
                       cv::Mat& target, SolveWork* work = nullptr);

// The same solve for every channel of an 8-bit `target`, sharing the system
// matrix and preconditioner; channel k of `output` (made of the target's size
// and type, and may be the target) receives channel k's solution. Returns as
// SolveBilateral; `output` is written only on success.
int32_t ConfidenceSolveChannels(const BilateralSolver* solver, BandEngines engines, const cv::Mat& target,
                                const cv::Mat& confidence, cv::Mat& output);

// The vertex values of the solve of every channel of `target` (what the two
// functions above slice back), with the work memory of `work` (null: its
// own). Same results as SolveBilateral; on failure *solved may be partly
// written.
int32_t SolveBilateralVertices(const BilateralSolver* solver, BandEngines engines, const cv::Mat& target,
                               const cv::Mat& confidence, std::vector<Eigen::VectorXf>* solved,
                               SolveWork* work = nullptr);

// Jacobi preconditioner of a matrix given as row groups and values: 1 / A(i, i),
// or 1 where the diagonal entry is missing or zero, so that no infinity or NaN
// can enter the conjugate-gradient iteration.
Eigen::VectorXf InverseDiagonal(const RowGroups& groups, const float* values);

#endif
