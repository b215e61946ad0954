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

// The system A x = b of one channel, formed with the team: each sum adds the
// terms the plain loops over all pixels and vertices add, in the same order.
struct SystemJob {
    const BilateralGrid* grid;
    const cv::Mat* target;
    const cv::Mat* confidence;
    int32_t channel;
    int64_t* wsum;
    float* b;
    float* guess;
    const RowGroups* groups;
    const float* smoothness;  // S's values
    float scale;              // of S in A
    float* a;                 // A in the row groups' layout
    float* inverse;           // of A's diagonal
};

// b splats target x confidence, each product converted to float as it is
// added, and on the first channel wsum the confidences (64-bit sums: no
// confidence image can overflow them), in pixel order as GridSplat adds.
void Splat(void* context) {
    const SystemJob& job = *static_cast<const SystemJob*>(context);
    const cv::Mat& target = *job.target;
    const int32_t rows = target.rows;
    const int32_t cols = target.cols;
    const int32_t channels = target.channels();
    const int32_t vertices = job.grid->vertexCount;
    const int32_t* index = job.grid->splatIndex.data();
    std::fill(job.b, job.b + vertices, 0.0f);
    if (job.channel == 0) std::fill(job.wsum, job.wsum + vertices, 0);
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* t = target.ptr<uint8_t>(r) + job.channel;
        const int32_t* c = job.confidence->ptr<int32_t>(r);
        const int32_t* at = index + static_cast<size_t>(r) * cols;
        if (job.channel == 0) {
            for (int32_t x = 0; x < cols; ++x) {
                job.wsum[at[x]] += c[x];
                job.b[at[x]] += static_cast<float>(static_cast<int64_t>(t[x * channels]) * c[x]);
            }
        } else {
            for (int32_t x = 0; x < cols; ++x) {
                job.b[at[x]] += static_cast<float>(static_cast<int64_t>(t[x * channels]) * c[x]);
            }
        }
    }
}

// lambda * 16384 * S on S's pattern for the rows of one band of the row
// groups: A's values but for the data term on the diagonal.
void SmoothnessBand(void* context, int32_t band) {
    const SystemJob& job = *static_cast<const SystemJob*>(context);
    const RowGroups& groups = *job.groups;
    const GroupSpan span = GroupsOfBand(groups, band);
    for (size_t g = span.first; g < span.end; ++g) {
        const RowGroup& group = groups.groups[g];
        const size_t last = static_cast<size_t>(group.offset) + static_cast<size_t>(group.count) * group.length;
        for (size_t e = static_cast<size_t>(group.offset); e < last; ++e) {
            job.a[e] = job.scale * job.smoothness[groups.source[e]];
        }
    }
}

// The vertices of one band of the row groups, after the splat: on the first
// channel A = diag(wsum) + lambda * 16384 * S (S holds every diagonal entry)
// and the inverse of its diagonal (as InverseDiagonal); on every channel the
// first guess, 0 at a vertex without confidence (no data term).
void VertexBand(void* context, int32_t band) {
    const SystemJob& job = *static_cast<const SystemJob*>(context);
    const RowGroups& groups = *job.groups;
    const GroupSpan span = GroupsOfBand(groups, band);
    for (size_t g = span.first; g < span.end; ++g) {
        const RowGroup& group = groups.groups[g];
        for (int32_t i = group.first; i < group.first + group.count; ++i) {
            const int32_t j = groups.rows[static_cast<size_t>(i)];
            if (job.channel == 0) {
                const int32_t d = groups.diagonal[static_cast<size_t>(j)];
                if (d >= 0) job.a[d] = static_cast<float>(job.wsum[j]) + job.a[d];
                const float diagonal = d >= 0 ? job.a[d] : 0.0f;
                job.inverse[j] = diagonal != 0.0f ? 1.0f / diagonal : 1.0f;
            }
            job.guess[j] = job.wsum[j] != 0 ? job.b[j] / static_cast<float>(job.wsum[j]) : 0.0f;
        }
    }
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
        const int32_t channels = target.channels();
        const int32_t vertices = grid.vertexCount;
        const RowGroups& groups = solver->groups;
        WorkArray<float>& a = work.a;
        a.resize(groups.source.size());
        // The helpers start first: they build the system with the calling thread.
        ProductTeam team(engines, groups, a.data(), ProductTeam::HelpersFor(engines));

        WorkArray<int64_t>& wsum = work.wsum;
        wsum.resize(static_cast<size_t>(vertices));
        Eigen::VectorXf& b = work.b;
        Eigen::VectorXf& guess = work.guess;
        b.resize(vertices);
        guess.resize(vertices);
        work.inverse.resize(vertices);
        solved->resize(static_cast<size_t>(channels));
        SystemJob job{&grid, &target, &confidence, 0, wsum.data(), b.data(), guess.data(), &groups,
                      solver->smoothness.valuePtr(), solver->lambda * kLambdaScale, a.data(), work.inverse.data()};
        for (int32_t ch = 0; ch < channels; ++ch) {
            // The calling thread splats while the helpers start on A.
            job.channel = ch;
            if (ch == 0) {
                team.Run(SmoothnessBand, &job, Splat);
            } else {
                Splat(&job);
            }
            team.Run(VertexBand, &job);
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
