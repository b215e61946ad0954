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
#include "mcv_parallel.h"

struct BilateralSolver {
    BilateralGrid grid;                     // owned
    float lambda = 0.0f;                    // smoothness weight before the 16384 scale
    Eigen::SparseMatrix<float> dm;          // diagonal: pixels per vertex
    Eigen::SparseMatrix<float> dn;          // diagonal: normalisation factors
    Eigen::SparseMatrix<float> smoothness;  // Dm - Dn (10 I + B) Dn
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
// close to the pixel counts, by `iterations` rounds of n = sqrt(m n / blur(n)).
void BistochastizeGrid(BilateralSolver* solver, const BilateralGrid& grid, int32_t iterations);

// Solves for `target` (8-bit, one channel) weighted by `confidence` (signed
// 32-bit, one channel), both of the grid's pixel count, and writes the result
// into `target`, saturated to 0..255. The matrix products run on `engine`
// (null: on the calling thread, same result).
// Returns 0; 1 for a null solver and 2 for images that do not fit the grid
// (target untouched); 4 when memory runs out (target untouched).
int32_t SolveBilateral(TaskEngine* engine, const BilateralSolver* solver, const cv::Mat& confidence,
                       cv::Mat& target);

// The same solve for every channel of an 8-bit `target`, sharing the system
// matrix and preconditioner; channel k of `output` (made of the target's size
// and type, and may be the target) receives channel k's solution. Returns as
// SolveBilateral; `output` is written only on success.
int32_t ConfidenceSolveChannels(const BilateralSolver* solver, TaskEngine* engine, const cv::Mat& target,
                                const cv::Mat& confidence, cv::Mat& output);

// The vertex values of the solve of every channel of `target` (what the two
// functions above slice back). Same results as SolveBilateral.
int32_t SolveBilateralVertices(const BilateralSolver* solver, TaskEngine* engine, const cv::Mat& target,
                               const cv::Mat& confidence, std::vector<Eigen::VectorXf>* solved);

// Jacobi preconditioner of a compressed matrix: 1 / A(i, i), or 1 where the
// diagonal entry is missing or zero, so that no infinity or NaN can enter the
// conjugate-gradient iteration.
Eigen::VectorXf InverseDiagonal(const Eigen::SparseMatrix<float>& a);

// y[r] += sum of value * x[k] over the stored entries (k, value) of outer slot
// r (for a column-major matrix: y += M^T x). With an engine the outer slots are
// cut into min(extraTasks, 3) + 1 ranges, all but the first run as tasks. The
// matrix must be compressed.
void ParallelSparseMatVec(const Eigen::SparseMatrix<float>& m, const float* x, float* y,
                          TaskEngine* engine, int32_t extraTasks);

// The operator the conjugate-gradient iteration multiplies with: a symmetric
// compressed matrix whose products go through ParallelSparseMatVec. Small
// matrices (fewer than 20,000 stored entries) are multiplied on the calling
// thread, where the tasks would cost more than they save.
class SparseMatVecView;

namespace Eigen {
namespace internal {
template <>
struct traits<SparseMatVecView> : public traits<SparseMatrix<float>> {};
}  // namespace internal
}  // namespace Eigen

class SparseMatVecView : public Eigen::EigenBase<SparseMatVecView> {
public:
    using Scalar = float;
    using RealScalar = float;
    using StorageIndex = int;
    enum { ColsAtCompileTime = Eigen::Dynamic, MaxColsAtCompileTime = Eigen::Dynamic, IsRowMajor = false };

    static constexpr int32_t kExtraTasks = 3;
    static constexpr Eigen::Index kParallelNonZeros = 20000;

    SparseMatVecView(const Eigen::SparseMatrix<float>* matrix, TaskEngine* engine)
        : matrix_(matrix), engine_(matrix->nonZeros() < kParallelNonZeros ? nullptr : engine) {}

    Eigen::Index rows() const { return matrix_->rows(); }
    Eigen::Index cols() const { return matrix_->cols(); }
    const Eigen::SparseMatrix<float>& matrix() const { return *matrix_; }
    TaskEngine* engine() const { return engine_; }

    template <typename Rhs>
    Eigen::Product<SparseMatVecView, Rhs, Eigen::AliasFreeProduct> operator*(
        const Eigen::MatrixBase<Rhs>& x) const {
        return Eigen::Product<SparseMatVecView, Rhs, Eigen::AliasFreeProduct>(*this, x.derived());
    }

private:
    const Eigen::SparseMatrix<float>* matrix_;
    TaskEngine* engine_;
};

namespace Eigen {
namespace internal {
template <typename Rhs>
struct generic_product_impl<SparseMatVecView, Rhs, SparseShape, DenseShape, GemvProduct>
    : generic_product_impl_base<SparseMatVecView, Rhs, generic_product_impl<SparseMatVecView, Rhs>> {
    using Scalar = typename Product<SparseMatVecView, Rhs>::Scalar;

    // dst += alpha * lhs * rhs.
    template <typename Dest>
    static void scaleAndAddTo(Dest& dst, const SparseMatVecView& lhs, const Rhs& rhs, const Scalar& alpha) {
        const Ref<const VectorXf> x(rhs);
        if (alpha == Scalar(1)) {
            Ref<VectorXf> y(dst);
            ParallelSparseMatVec(lhs.matrix(), x.data(), y.data(), lhs.engine(),
                                 SparseMatVecView::kExtraTasks);
        } else {
            VectorXf t = VectorXf::Zero(dst.size());
            ParallelSparseMatVec(lhs.matrix(), x.data(), t.data(), lhs.engine(),
                                 SparseMatVecView::kExtraTasks);
            dst += alpha * t;
        }
    }
};
}  // namespace internal
}  // namespace Eigen

#endif
