#include "bilateral_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cg_passes.h"
#include "fan_out.h"
#include "filter_support.h"
#include "osim_types.h"
#include "product_team.h"
#include "saturate_int.h"

namespace {

constexpr int32_t kNormaliseIterations = 10;
// The smoothness weight of a solve is the stored lambda times 2^14.
constexpr float kLambdaScale = 16384.0f;
constexpr float kTolerance = 1e-5f;
constexpr int32_t kMaxIterations = 250;

// Solves A x = b by the Jacobi-preconditioned conjugate-gradient iteration
// from the guess in x, in the operations of Eigen's ConjugateGradient on a
// matrix-free operator, with every dot product and norm in Eigen's reduction
// order: the same bits, with the products y = A p shared by the team.
void ConjugateGradient(ProductTeam& team, const Eigen::VectorXf& inverse, const Eigen::VectorXf& b,
                       Eigen::VectorXf& x, SolveWork& work) {
    const Eigen::Index n = b.size();
    Eigen::VectorXf& residual = work.residual;
    Eigen::VectorXf& p = work.direction;
    Eigen::VectorXf& product = work.product;
    residual.resize(n);
    p.resize(n);
    product.resize(n);

    team.Multiply(x.data(), product.data());
    residual = b - product;
    const float bNorm2 = b.squaredNorm();
    if (bNorm2 == 0.0f) {
        x.setZero();
        return;
    }
    const float threshold = std::max(kTolerance * kTolerance * bNorm2, std::numeric_limits<float>::min());
    float residualNorm2 = residual.squaredNorm();
    if (residualNorm2 < threshold) return;

    p = (inverse.array() * residual.array()).matrix();
    float absNew = residual.dot(p);
    for (int32_t i = 0; i < kMaxIterations; ++i) {
        team.Multiply(p.data(), product.data());
        const float alpha = absNew / p.dot(product);
        // The solution's and residual's updates and the residual's two sums
        // in one pass (cg_passes.h). z = inverse .* residual is never stored:
        // each of its elements is the same rounded product wherever it is formed.
        float preconditioned = 0.0f;
        residualNorm2 = UpdateResidual(alpha, p, product, inverse, x, residual, &preconditioned);
        if (residualNorm2 < threshold) break;
        const float absOld = absNew;
        absNew = preconditioned;
        const float beta = absNew / absOld;
        p = inverse.cwiseProduct(residual) + beta * p;
    }
}

Eigen::SparseMatrix<float> Diagonal(const Eigen::VectorXf& d) {
    const int32_t n = static_cast<int32_t>(d.size());
    Eigen::SparseMatrix<float> m(n, n);
    m.resizeNonZeros(n);
    for (int32_t i = 0; i < n; ++i) {
        m.outerIndexPtr()[i] = i;
        m.innerIndexPtr()[i] = i;
        m.valuePtr()[i] = d[i];
    }
    m.outerIndexPtr()[n] = n;
    return m;
}

// n = sqrt(m n / t), element by element (each operation rounded as the
// scalar one is, four at once on SSE2).
void NormaliseRound(const Eigen::VectorXf& m, const Eigen::VectorXf& t, Eigen::VectorXf* n) {
    const int32_t count = static_cast<int32_t>(n->size());
    float* out = n->data();
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4) {
        const __m128 q = _mm_div_ps(_mm_mul_ps(_mm_loadu_ps(m.data() + i), _mm_loadu_ps(out + i)),
                                    _mm_loadu_ps(t.data() + i));
        _mm_storeu_ps(out + i, _mm_sqrt_ps(q));
    }
#endif
    for (; i < count; ++i) out[i] = std::sqrt(m[i] * out[i] / t[i]);
}

bool FitsGrid(const BilateralGrid& grid, const cv::Mat& confidence, const cv::Mat& target) {
    return confidence.type() == CV_32SC1 && target.depth() == CV_8U && confidence.dims == 2 &&
           target.dims == 2 && confidence.rows == target.rows && confidence.cols == target.cols &&
           static_cast<int64_t>(target.rows) * target.cols == grid.pixelCount && grid.pixelCount > 0;
}

// Writes channel k of the sliced solutions, saturated to bytes, into channel k
// of `output`: each vertex's byte (as GridSlice converts its value, then
// clamped to 0..255) is formed once and gathered for its pixels.
void SliceChannels(const BilateralGrid& grid, const std::vector<Eigen::VectorXf>& solved, const cv::Mat& target,
                   cv::Mat& output, WorkArray<uint8_t>& vertexBytes) {
    output.create(target.size(), target.type());
    const int32_t rows = target.rows;
    const int32_t cols = target.cols;
    const int32_t channels = static_cast<int32_t>(solved.size());
    const int32_t* index = grid.splatIndex.data();
    vertexBytes.resize(static_cast<size_t>(grid.vertexCount));
    for (int32_t ch = 0; ch < channels; ++ch) {
        const float* v = solved[ch].data();
        for (int32_t j = 0; j < grid.vertexCount; ++j) {
            vertexBytes[static_cast<size_t>(j)] = static_cast<uint8_t>(std::clamp(SaturateToInt32(v[j]), 0, 255));
        }
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* o = output.ptr<uint8_t>(r) + ch;
            const int32_t* at = index + static_cast<size_t>(r) * cols;
            for (int32_t c = 0; c < cols; ++c) o[c * channels] = vertexBytes[static_cast<size_t>(at[c])];
        }
    }
}

int32_t SolveChannels(const BilateralSolver* solver, BandEngines engines, const cv::Mat& target,
                      const cv::Mat& confidence, cv::Mat& output, SolveWork* kept) {
    SolveWork local;
    SolveWork& work = kept != nullptr ? *kept : local;
    const int32_t result = SolveBilateralVertices(solver, engines, target, confidence, &work.solved, &work);
    if (result != OSP_OK) return result;
    try {
        SliceChannels(solver->grid, work.solved, target, output, work.vertexBytes);
    } catch (...) {
        return OSP_ERR_NO_MEMORY;
    }
    return OSP_OK;
}

}  // namespace

int32_t SolveBilateralVertices(const BilateralSolver* solver, BandEngines engines, const cv::Mat& target,
                               const cv::Mat& confidence, std::vector<Eigen::VectorXf>* solved, SolveWork* kept) {
    if (solver == nullptr) return 1;
    const BilateralGrid& grid = solver->grid;
    if (!FitsGrid(grid, confidence, target)) return OSP_ERR_INVALID_ARG;
    try {
        SolveWork local;
        SolveWork& work = kept != nullptr ? *kept : local;
        const int32_t rows = target.rows;
        const int32_t cols = target.cols;
        const int32_t channels = target.channels();
        const int32_t vertices = grid.vertexCount;
        const int32_t* index = grid.splatIndex.data();
        const RowGroups& groups = solver->groups;
        WorkArray<float>& a = work.a;
        a.resize(groups.source.size());
        // The helpers start while the system is built: they read its values
        // from the first product on.
        ProductTeam team(engines, groups, a.data(), ProductTeam::HelpersFor(engines));

        // 64-bit sums: no confidence image can overflow them. Pixels in
        // row-major order, as GridSplat adds them.
        WorkArray<int64_t>& wsum = work.wsum;
        wsum.assign(static_cast<size_t>(vertices), 0);
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t* c = confidence.ptr<int32_t>(r);
            const int32_t* at = index + static_cast<size_t>(r) * cols;
            for (int32_t x = 0; x < cols; ++x) wsum[static_cast<size_t>(at[x])] += c[x];
        }

        // A = diag(wsum) + lambda * 16384 * S, on S's pattern (which holds
        // every diagonal entry), in the layout of S's row groups.
        const float scale = solver->lambda * kLambdaScale;
        const float* s = solver->smoothness.valuePtr();
        for (size_t e = 0; e < a.size(); ++e) a[e] = scale * s[groups.source[e]];
        for (int32_t j = 0; j < vertices; ++j) {
            const int32_t d = groups.diagonal[static_cast<size_t>(j)];
            if (d >= 0) a[static_cast<size_t>(d)] = static_cast<float>(wsum[j]) + a[static_cast<size_t>(d)];
        }
        work.inverse = InverseDiagonal(groups, a.data());

        Eigen::VectorXf& b = work.b;
        Eigen::VectorXf& guess = work.guess;
        b.resize(vertices);
        guess.resize(vertices);
        solved->resize(static_cast<size_t>(channels));
        for (int32_t ch = 0; ch < channels; ++ch) {
            // b splats target x confidence, each product converted to float
            // as it is added, in pixel order.
            b.setZero();
            for (int32_t r = 0; r < rows; ++r) {
                const uint8_t* t = target.ptr<uint8_t>(r) + ch;
                const int32_t* c = confidence.ptr<int32_t>(r);
                const int32_t* at = index + static_cast<size_t>(r) * cols;
                for (int32_t x = 0; x < cols; ++x) {
                    b[at[x]] += static_cast<float>(static_cast<int64_t>(t[x * channels]) * c[x]);
                }
            }
            // A vertex without confidence has no data term: start it from 0.
            for (int32_t i = 0; i < vertices; ++i) {
                guess[i] = wsum[i] != 0 ? b[i] / static_cast<float>(wsum[i]) : 0.0f;
            }
            Eigen::VectorXf& x = (*solved)[static_cast<size_t>(ch)];
            x = guess;
            ConjugateGradient(team, work.inverse, b, x, work);
        }
    } catch (...) {
        return OSP_ERR_NO_MEMORY;
    }
    return OSP_OK;
}

Eigen::VectorXf InverseDiagonal(const RowGroups& groups, const float* values) {
    Eigen::VectorXf inverse(groups.size);
    for (int32_t j = 0; j < groups.size; ++j) {
        const int32_t at = groups.diagonal[static_cast<size_t>(j)];
        const float d = at >= 0 ? values[at] : 0.0f;
        inverse[j] = d != 0.0f ? 1.0f / d : 1.0f;
    }
    return inverse;
}

void BistochastizeGrid(BilateralSolver* solver, const BilateralGrid& grid, int32_t iterations) {
    const int32_t vertices = grid.vertexCount;
    // Pixels per vertex, counted from the splat index.
    WorkArray<int32_t> counts(static_cast<size_t>(vertices), 0);
    const int32_t* index = grid.splatIndex.data();
    for (int32_t p = 0; p < grid.pixelCount; ++p) ++counts[static_cast<size_t>(index[p])];
    Eigen::VectorXf m(vertices);
    for (int32_t i = 0; i < vertices; ++i) m[i] = static_cast<float>(counts[static_cast<size_t>(i)]);

    // The blur's products on its row groups, which serve the smoothness too
    // (it has the blur's pattern): the sums GridBlur forms, on four rows at once.
    RowGroups& groups = solver->groups;
    GroupRows(grid.blur, &groups);
    WorkArray<float> blur(groups.source.size());
    for (size_t e = 0; e < blur.size(); ++e) blur[e] = grid.blur.valuePtr()[groups.source[e]];
    Eigen::VectorXf n = Eigen::VectorXf::Ones(vertices);
    Eigen::VectorXf b(vertices), t(vertices);
    for (int32_t it = 0; it < iterations; ++it) {
        b.setZero();
        GroupedProduct(groups, blur.data(), n.data(), b.data());
        t = 10.0f * n;
        t += b;
        NormaliseRound(m, t, &n);
    }
    solver->dm = Diagonal(m);
    solver->dn = Diagonal(n);

    // Dm - Dn (10 Dn + B Dn) entry by entry over B's pattern, in the float
    // operations the sparse expression would perform: off the diagonal
    // -(n_i (B_ij n_j)), on it m_i - n_i (10 n_i + B_ii n_i).
    Eigen::SparseMatrix<float>& s = solver->smoothness;
    s = grid.blur;
    for (int32_t j = 0; j < s.outerSize(); ++j) {
        for (Eigen::SparseMatrix<float>::InnerIterator it(s, j); it; ++it) {
            const int32_t i = static_cast<int32_t>(it.index());
            const float bn = it.value() * n[j];
            it.valueRef() = i == j ? m[i] - n[i] * (10.0f * n[j] + bn) : -(n[i] * bn);
        }
    }
}

BilateralSolver* CreateBilateralSolver(TaskEngine* engine, const cv::Mat& luma, const cv::Mat& chroma,
                                       int32_t spatialStep, int32_t lumaStep, int32_t chromaStep,
                                       float lambda) {
    std::unique_ptr<BilateralSolver> solver(new (std::nothrow) BilateralSolver);
    if (solver == nullptr) return nullptr;
    if (BuildBilateralGrid(&solver->grid, engine, luma, chroma, spatialStep, lumaStep, chromaStep) != OSP_OK) {
        return nullptr;
    }
    try {
        solver->lambda = lambda;
        BistochastizeGrid(solver.get(), solver->grid, kNormaliseIterations);
    } catch (...) {
        return nullptr;
    }
    return solver.release();
}

void DestroyBilateralSolver(BilateralSolver* solver) { delete solver; }

int32_t SolveBilateral(BandEngines engines, const BilateralSolver* solver, const cv::Mat& confidence,
                       cv::Mat& target, SolveWork* work) {
    if (solver != nullptr && target.channels() != 1) return OSP_ERR_INVALID_ARG;
    return SolveChannels(solver, engines, target, confidence, target, work);
}

int32_t ConfidenceSolveChannels(const BilateralSolver* solver, BandEngines engines, const cv::Mat& target,
                                const cv::Mat& confidence, cv::Mat& output) {
    return SolveChannels(solver, engines, target, confidence, output, nullptr);
}
