#include "orsa.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include "cpu_relax.h"
#include "numerics_svd.h"

using ospNumerics::AMatrix;

namespace {

constexpr int32_t kSampleSize = 7;
constexpr int32_t kMinMatches = kSampleSize + 1;
constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr uint64_t kMultiplier = 4164903690u;  // multiply-with-carry factor
constexpr double kPi = 3.14159265358979323846;
// Residuals grouped by the top 12 bits of the float: sign, exponent and
// three mantissa bits, at most an eighth of a power of two wide.
constexpr uint32_t kKeyGroupShift = 20;
// The largest batch with an engine, in trials per evaluating thread.
constexpr int32_t kTrialsPerThread = 8;
// Pauses of an idle helper before it yields its processor.
constexpr int32_t kHelperSpins = 2000;

using FMatrix = AMatrix<float>;

// The multiply-with-carry generator: s = lo(s) * a + hi(s), from all ones.
class Generator {
public:
    uint32_t Next() {
        state_ = (state_ & 0xFFFFFFFFu) * kMultiplier + (state_ >> 32);
        return static_cast<uint32_t>(state_);
    }

private:
    uint64_t state_ = ~uint64_t{0};
};

}  // namespace

// In double from the single-precision Q and R.
int32_t CubicRoots(float a, float b, float c, float roots[3]) {
    const float q = (a * a - 3.0f * b) * 0.1111111119389534f;                 // 1/9
    const float r = (2.0f * a * a * a - 9.0f * a * b + 27.0f * c) * 0.018518518656492233f;  // 1/54
    const double dq = q;
    const double dr = r;
    const double q3 = dq * dq * dq;
    if (q3 - dr * dr >= 0) {
        if (dq == 0) {  // triple root (then R is 0 too)
            roots[0] = static_cast<float>(-a / 3.0);
            return 1;
        }
        const double sq = std::sqrt(dq);
        const double theta = std::acos(std::clamp(dr / std::sqrt(q3), -1.0, 1.0));
        const double pi2 = 2.0 * kPi;
        for (int32_t j = 0; j < 3; ++j) {
            roots[j] = static_cast<float>(-2.0 * sq * std::cos((theta + pi2 * j) / 3.0) - a / 3.0);
        }
        return 3;
    }
    double big = std::cbrt(std::sqrt(dr * dr - q3) + std::fabs(dr));
    if (dr > 0) big = -big;
    roots[0] = static_cast<float>(big + dq / big - a / 3.0);
    return 1;
}

namespace {

float Det3(const float m[9]) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Columns of `a`, with those set in `mask` taken from `b`.
float MixedDet(const float* a, const float* b, int32_t mask) {
    float m[9];
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) m[3 * i + j] = ((mask >> j) & 1) != 0 ? b[3 * i + j] : a[3 * i + j];
    }
    return Det3(m);
}

// Squared distances of every second point to the epipolar line of its first
// point, in the matches' order.
void ScoreResiduals(const FMatrix& f, const std::vector<PointMatch>& matches, float* errors) {
    const float* m = f.data;
    for (size_t i = 0; i < matches.size(); ++i) {
        const PointMatch& p = matches[i];
        const float l0 = m[0] * p.x1 + m[1] * p.y1 + m[2];
        const float l1 = m[3] * p.x1 + m[4] * p.y1 + m[5];
        const float l2 = m[6] * p.x1 + m[7] * p.y1 + m[8];
        const float d = p.x2 * l0 + p.y2 * l1 + l2;
        errors[i] = d * d / (l0 * l0 + l1 * l1);
    }
}

// The next 7-subset of 0..n-1 in lexicographic order; false after the last.
bool NextSubset(int32_t n, int32_t subset[kSampleSize]) {
    int32_t i = kSampleSize - 1;
    while (i >= 0 && subset[i] == n - kSampleSize + i) --i;
    if (i < 0) return false;
    ++subset[i];
    for (int32_t j = i + 1; j < kSampleSize; ++j) subset[j] = subset[j - 1] + 1;
    return true;
}

// Seven distinct positions of a pool of `size` (at least 7), kept sorted.
void DrawSample(Generator& rng, int32_t size, int32_t positions[kSampleSize]) {
    for (int32_t k = 0; k < kSampleSize; ++k) {
        int32_t pos = static_cast<int32_t>((rng.Next() >> 3) % static_cast<uint32_t>(size - k));
        // The pos-th position not chosen yet.
        int32_t at = 0;
        for (; at < k && positions[at] <= pos; ++at) ++pos;
        for (int32_t j = k; j > at; --j) positions[j] = positions[j - 1];
        positions[at] = pos;
    }
}

}  // namespace

namespace {

// The order of the residuals as an unsigned key: the float's bits with the
// sign folded so that unsigned order is numeric order (-0 taken as +0, so
// that it ties with it), every value that is not finite the largest key.
uint32_t ResidualKey(float error) {
    if (!std::isfinite(error)) return 0xFFFFFFFFu;
    if (error == 0.0f) error = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &error, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

}  // namespace

void SortResiduals(std::vector<OrsaResidual>& residuals, ResidualSortWork& work) {
    // Each residual's key, computed once, above its position: the sort moves
    // these words by the key's bytes, least significant first. Each pass is
    // stable, so equal keys keep their input order; a byte that all keys
    // share needs no pass. The residuals are then gathered in that order.
    constexpr int32_t kPasses = 4;
    const size_t n = residuals.size();
    uint32_t counts[kPasses][256] = {};
    work.keys.resize(n);
    work.spare.resize(n);
    uint64_t* from = work.keys.data();
    uint64_t* to = work.spare.data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = ResidualKey(residuals[i].error);
        from[i] = (uint64_t{key} << 32) | i;
        for (int32_t pass = 0; pass < kPasses; ++pass) ++counts[pass][(key >> (8 * pass)) & 0xFFu];
    }
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        uint32_t* count = counts[pass];
        const uint32_t shift = 32u + 8u * static_cast<uint32_t>(pass);
        if (n == 0 || count[(from[0] >> shift) & 0xFFu] == n) continue;
        uint32_t start = 0;
        for (int32_t b = 0; b < 256; ++b) {
            const uint32_t c = count[b];
            count[b] = start;
            start += c;
        }
        for (size_t i = 0; i < n; ++i) to[count[(from[i] >> shift) & 0xFFu]++] = from[i];
        std::swap(from, to);
    }
    work.sorted.resize(n);
    for (size_t k = 0; k < n; ++k) work.sorted[k] = residuals[static_cast<uint32_t>(from[k])];
    residuals.swap(work.sorted);
}

float LogBinomial(int32_t k, int32_t n) {
    double sum = 0;
    for (int32_t i = 1; i <= std::min(k, n - k); ++i) {
        sum += std::log10(static_cast<double>(n - i + 1)) - std::log10(static_cast<double>(i));
    }
    return static_cast<float>(sum);
}

OrsaScorer::OrsaScorer(int32_t n, float logalpha0)
    : n_(n), logalpha0_(logalpha0), logcn_(static_cast<size_t>(std::max(n, 0)) + 1),
      logc7_(logcn_.size()), bounds_(logcn_.size(), std::numeric_limits<double>::infinity()) {
    loge0_ = std::log10(static_cast<float>(3 * (n - kSampleSize)));
    // log10 C(n, k) and log10 C(k, 7) for k = 0..n, from one table of log10 i.
    // log10 C(n, k) sums the same terms, in the same order, for every k up
    // to min(k, n - k): running sums of them serve every k.
    std::vector<double> l(logcn_.size());
    for (int32_t i = 0; i <= n; ++i) l[i] = std::log10(static_cast<double>(i));
    std::vector<double> running(logcn_.size() / 2 + 1);
    for (size_t i = 1; i < running.size(); ++i) running[i] = running[i - 1] + (l[n - i + 1] - l[i]);
    for (int32_t k = 0; k <= n; ++k) {
        logcn_[k] = static_cast<float>(running[static_cast<size_t>(std::max(std::min(k, n - k), 0))]);
        double sum = 0;
        for (int32_t i = 1; i <= std::min(k - kSampleSize, kSampleSize); ++i) sum += l[k - i + 1] - l[i];
        logc7_[k] = static_cast<float>(sum);
    }
}

OrsaScore OrsaScorer::Score(const std::vector<OrsaResidual>& sorted) const {
    OrsaScore score{kLargestFloat, 0};
    for (int32_t m = kMinMatches; m <= n_; ++m) {
        const float logDistance = 0.5f * std::log10(sorted[m - 1].error);
        const float value = Offset(m) + static_cast<float>(m - kSampleSize) * (logalpha0_ + logDistance);
        if (value < score.nfa) score = {value, m};
    }
    return score;
}

void OrsaScorer::SetLimit(float limit) {
    // value(m) < limit needs (m - 7) (logalpha0 + log10(e) / 2) < limit - offset(m)
    // in exact arithmetic give or take the rounding of the float formula: a
    // few thousandths at the most (terms below 3e4, log10f within an ulp),
    // far inside the margin.
    for (int32_t m = kMinMatches; m <= n_; ++m) {
        const double offset = Offset(m);
        const double margin = 0.5 + 1e-4 * (std::fabs(static_cast<double>(limit)) + std::fabs(offset));
        const double reach = (static_cast<double>(limit) + margin - offset) / (m - kSampleSize) - logalpha0_;
        bounds_[m] = std::pow(10.0, 2.0 * reach) * (1.0 + 1e-9);
    }
    // Blocks of inlier counts growing by half, each with the largest bound
    // in it as a float no smaller.
    blocks_.clear();
    for (int32_t first = kMinMatches; first <= n_;) {
        const int32_t end = std::min(first + std::max(first / 2, 1), n_ + 1);
        double largest = bounds_[first];
        for (int32_t m = first; m < end && !std::isnan(largest); ++m) {
            largest = std::isnan(bounds_[m]) ? bounds_[m] : std::max(largest, bounds_[m]);
        }
        if (std::isnan(largest)) {
            blocks_.clear();  // no bound to count against
            break;
        }
        const float infinity = std::numeric_limits<float>::infinity();
        float bound = largest < kLargestFloat ? static_cast<float>(largest) : infinity;
        if (static_cast<double>(bound) < largest) bound = std::nextafter(bound, infinity);
        blocks_.push_back({first, bound});
        first = end;
    }
    // e_m <= bounds[m] for some m exactly when, with T_m the largest of
    // bounds[8..m], at least m residuals are at most T_m for some m (each m
    // of the first form gives the second; a T_m reached at m' <= m gives
    // e_m' <= bounds[m']). T_m is rounded down to a float.
    decides_ = n_ >= kMinMatches;
    if (!decides_) return;
    double largest = 0;
    reach_.assign(static_cast<size_t>(n_) + 1, 0);
    for (int32_t m = kMinMatches; m <= n_; ++m) {
        if (!(bounds_[m] >= 0)) {
            decides_ = false;  // lets every residual through: the sorted form decides
            return;
        }
        largest = std::max(largest, bounds_[m]);
        float below = kLargestFloat;
        if (largest < static_cast<double>(kLargestFloat)) {
            below = static_cast<float>(largest);
            if (static_cast<double>(below) > largest) below = std::nextafter(below, 0.0f);
        }
        std::memcpy(&reach_[m], &below, sizeof below);
    }
    // The slots, and where each group's residuals are tallied; the group
    // after the widest reach's takes those above it.
    const uint32_t top = reach_[n_] >> kKeyGroupShift;
    tallyAt_.assign(top + 2, 0);
    slotCount_.clear();
    uint32_t next = 0;  // the first group not placed yet
    for (int32_t m = kMinMatches; m <= n_; ++m) {
        const uint32_t group = reach_[m] >> kKeyGroupShift;
        if (group < next) continue;  // in the last slot
        const int32_t slot = static_cast<int32_t>(slotCount_.size());
        for (; next < group; ++next) tallyAt_[next] = 2 * slot;
        tallyAt_[group] = 2 * slot + 1;
        next = group + 1;
        slotCount_.push_back(m);
    }
    tallyAt_[top + 1] = static_cast<int32_t>(2 * slotCount_.size());
}

bool OrsaScorer::WithinSomeBlock(const float* errors, size_t count) const {
    // If e_m <= bounds[m] for an m of a block, at least m >= the block's first
    // count residuals are at most the block's bound: a block with fewer rules
    // out all its counts.
    // A residual that is not a number passes any bound.
    int32_t nan = 0;
    for (size_t i = 0; i < count; ++i) nan += errors[i] != errors[i];
    if (nan != 0) return true;
    for (const Block& block : blocks_) {
        int32_t within = 0;
        for (size_t i = 0; i < count; ++i) within += errors[i] <= block.bound;
        if (within >= block.first) return true;
    }
    return false;
}

bool OrsaScorer::MayScoreBelowLimitUnsorted(const std::vector<OrsaResidual>& residuals) {
    std::vector<float> errors(residuals.size());
    for (size_t i = 0; i < residuals.size(); ++i) errors[i] = residuals[i].error;
    return MayScoreBelowLimitUnsorted(errors.data(), errors.size(), tally_);
}

bool OrsaScorer::MayScoreBelowLimitUnsorted(const float* errors, size_t count, std::vector<int32_t>& tally) const {
    // Residuals are tallied by group. A count m whose reach lies in slot s
    // admits every residual before s and perhaps some in it: reaching m with
    // the first is a yes; falling short of m with both, for every slot's
    // least count (which decides for the slot's other counts), a no. Anything
    // else is left to the sorted form.
    if (!decides_) return true;
    if (!WithinSomeBlock(errors, count)) return false;
    tally.assign(2 * (2 * slotCount_.size() + 1), 0);
    // Two tallies, for even and odd positions, so that neighbours in one
    // group do not wait on each other's count.
    const size_t half = tally.size() / 2;
    int32_t* even = tally.data();
    int32_t* odd = even + half;
    const uint32_t widest = reach_[n_];
    const uint32_t above = (widest >> kKeyGroupShift) + 1;
    uint32_t invalid = 0;
    auto groupOf = [&](float error) {
        uint32_t bits;
        std::memcpy(&bits, &error, sizeof bits);
        bits = (bits & 0x7FFFFFFFu) == 0 ? 0 : bits;  // either zero
        invalid |= static_cast<uint32_t>(bits >= 0x7F800000u);  // negative or not finite
        return bits > widest ? above : bits >> kKeyGroupShift;
    };
    size_t i = 0;
    for (; i + 1 < count; i += 2) {
        ++even[tallyAt_[groupOf(errors[i])]];
        ++odd[tallyAt_[groupOf(errors[i + 1])]];
    }
    if (i < count) ++even[tallyAt_[groupOf(errors[i])]];
    if (invalid != 0) return true;  // left to the sorted form
    int32_t admitted = 0;
    bool unsure = false;
    for (size_t s = 0; s < slotCount_.size(); ++s) {
        const int32_t m = slotCount_[s];
        admitted += even[2 * s] + odd[2 * s];
        if (admitted >= m) return true;
        admitted += even[2 * s + 1] + odd[2 * s + 1];
        unsure = unsure || admitted >= m;
    }
    return unsure;
}

bool OrsaScorer::MayScoreBelowLimit(const std::vector<OrsaResidual>& sorted) const {
    // Not-greater, so that a bound that is not a number lets the residual through.
    for (int32_t m = kMinMatches; m <= n_; ++m) {
        if (!(static_cast<double>(sorted[m - 1].error) > bounds_[m])) return true;
    }
    return false;
}

void SevenPointCandidates(const PointMatch* sample, std::vector<FMatrix>& candidates) {
    ospNumerics::Matrix a(kSampleSize, 9);
    for (int32_t i = 0; i < kSampleSize; ++i) {
        const PointMatch& p = sample[i];
        double* row = a.row(i);
        row[0] = p.x2 * p.x1;  // single-precision products
        row[1] = p.x2 * p.y1;
        row[2] = p.x2;
        row[3] = p.y2 * p.x1;
        row[4] = p.y2 * p.y1;
        row[5] = p.y2;
        row[6] = p.x1;
        row[7] = p.y1;
        row[8] = 1.0;
    }
    const ospNumerics::SvdDecomposition svd(a, ospNumerics::SvdDecomposition::RightOnly{});
    // The null space of the 7 x 9 system: the last two right singular vectors.
    const ospNumerics::Vector v7 = ospNumerics::column(svd.V, 7);
    const ospNumerics::Vector v8 = ospNumerics::column(svd.V, 8);
    float f7[9];
    float dd[9];
    for (int32_t k = 0; k < 9; ++k) {
        f7[k] = static_cast<float>(v7[k]);
        dd[k] = static_cast<float>(v8[k]) - f7[k];
    }
    // det(F7 + alpha D) = c3 alpha^3 + c2 alpha^2 + c1 alpha + c0.
    const float c0 = Det3(f7);
    const float c1 = MixedDet(f7, dd, 1) + MixedDet(f7, dd, 2) + MixedDet(f7, dd, 4);
    const float c2 = MixedDet(f7, dd, 6) + MixedDet(f7, dd, 5) + MixedDet(f7, dd, 3);
    const float c3 = Det3(dd);
    const float inv = 1.0f / c3;
    float roots[3];
    const int32_t count = CubicRoots(c2 * inv, c1 * inv, c0 * inv, roots);
    for (int32_t j = count - 1; j >= 0; --j) {
        FMatrix f(3, 3);
        for (int32_t k = 0; k < 9; ++k) f.data[k] = f7[k] + roots[j] * dd[k];
        candidates.push_back(std::move(f));
    }
}

namespace {

// One trial drawn ahead: its sample, the generator as the draw left it, and
// its candidates with their scores and, for those that scored, their
// inliers by increasing residual and the largest inlier residual.
struct Trial {
    int32_t sample[kSampleSize];
    Generator after;
    std::vector<FMatrix> candidates;
    OrsaScore scores[3];
    std::vector<int32_t> inliers[3];
    float worstInlier[3];
    std::exception_ptr failure;
};

// What the calling thread and its helpers share in one call. The batch's
// state is one word: the trial count above the next trial to take, with a
// bit that sends the helpers home.
struct TrialBoard {
    const std::vector<PointMatch>* matches;
    const OrsaScorer* scorer;
    Trial* trials;
    std::atomic<uint64_t> claim{0};
    std::atomic<int32_t> finished{0};  // trials of the batch evaluated
};
constexpr uint64_t kBoardClosed = uint64_t{1} << 63;
constexpr uint32_t kCountShift = 16;
constexpr uint64_t kIndexMask = (uint64_t{1} << kCountShift) - 1;

// One evaluating thread's scratch.
struct TrialScratch {
    std::vector<float> errors;
    std::vector<OrsaResidual> residuals;
    ResidualSortWork work;
    std::vector<int32_t> tally;

    // Room for the residuals of n matches.
    void Size(int32_t n) {
        errors.resize(static_cast<size_t>(n));
        residuals.resize(static_cast<size_t>(n));
    }
};

// Takes the next trial of the batch into *t; false when none is left.
bool TakeTrial(TrialBoard& board, int32_t* t) {
    uint64_t c = board.claim.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t index = c & kIndexMask;
        if ((c & kBoardClosed) != 0 || index >= ((c >> kCountShift) & kIndexMask)) return false;
        if (board.claim.compare_exchange_weak(c, c + 1, std::memory_order_acquire)) {
            *t = static_cast<int32_t>(index);
            return true;
        }
    }
}

// Evaluates trial t; what it throws is kept for the calling thread.
void EvaluateTrial(TrialBoard& board, TrialScratch& scratch, int32_t t) {
    const std::vector<PointMatch>& matches = *board.matches;
    Trial& trial = board.trials[t];
    try {
        PointMatch sample[kSampleSize];
        for (int32_t k = 0; k < kSampleSize; ++k) sample[k] = matches[trial.sample[k]];
        trial.candidates.clear();
        SevenPointCandidates(sample, trial.candidates);
        std::vector<float>& errors = scratch.errors;
        std::vector<OrsaResidual>& residuals = scratch.residuals;
        for (size_t c = 0; c < trial.candidates.size(); ++c) {
            ScoreResiduals(trial.candidates[c], matches, errors.data());
            // Only a candidate that scores below the limit can be recorded:
            // the others need no sort and no score.
            OrsaScore& score = trial.scores[c];
            score = {kLargestFloat, 0};
            if (board.scorer->MayScoreBelowLimitUnsorted(errors.data(), errors.size(), scratch.tally)) {
                for (size_t i = 0; i < errors.size(); ++i) residuals[i] = {errors[i], static_cast<int32_t>(i)};
                SortResiduals(residuals, scratch.work);
                if (board.scorer->MayScoreBelowLimit(residuals)) score = board.scorer->Score(residuals);
            }
            if (score.count == 0) continue;
            trial.inliers[c].resize(static_cast<size_t>(score.count));
            for (int32_t k = 0; k < score.count; ++k) trial.inliers[c][k] = residuals[k].index;
            trial.worstInlier[c] = residuals[score.count - 1].error;
        }
    } catch (...) {
        trial.failure = std::current_exception();
    }
    board.finished.fetch_add(1, std::memory_order_release);
}

struct Helper {
    TrialBoard* board;
    TrialScratch scratch;
};

// A helper task: takes trials of every batch until the board closes.
void HelpWithTrials(void* arg) {
    Helper& helper = *static_cast<Helper*>(arg);
    TrialBoard& board = *helper.board;
    int32_t idle = 0;
    while ((board.claim.load(std::memory_order_acquire) & kBoardClosed) == 0) {
        int32_t t;
        if (TakeTrial(board, &t)) {
            EvaluateTrial(board, helper.scratch, t);
            idle = 0;
        } else if (++idle < kHelperSpins) {
            CpuRelax();
        } else {
            std::this_thread::yield();  // the calling thread is between batches
        }
    }
}

// The helpers of one call on the engine's workers; closes the board and
// waits for them when it goes, exception or not.
class Helpers {
public:
    Helpers(TaskEngine* engine, TrialBoard& board, int32_t n) : engine_(engine), board_(board) {
        const int32_t workers = engine == nullptr ? 0 : static_cast<int32_t>(mcvParallelEngineCores(engine));
        helpers_.resize(static_cast<size_t>(workers));
        ids_.reserve(helpers_.size());
        for (Helper& helper : helpers_) {
            helper.board = &board;
            helper.scratch.Size(n);
        }
        for (Helper& helper : helpers_) {
            const int32_t id = mcvAddTask(engine, HelpWithTrials, &helper);
            if (id >= 0) ids_.push_back(id);  // a full queue: fewer helpers
        }
    }
    ~Helpers() {
        board_.claim.store(kBoardClosed, std::memory_order_release);
        for (int32_t id : ids_) mcvWaitTask(engine_, id);
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    // The evaluating threads, this one included.
    int32_t Count() const { return static_cast<int32_t>(ids_.size()) + 1; }

private:
    TaskEngine* engine_;
    TrialBoard& board_;
    std::vector<Helper> helpers_;
    std::vector<int32_t> ids_;
};

// The two scorers of a call: a batch is tested against one while the calling
// thread brings the other's limit down to the best so far, when that moved;
// after the batch the two change places. The limit a batch is tested against
// may so lag behind the best, never fall below it.
class LaggingScorers {
public:
    explicit LaggingScorers(const OrsaScorer& scorer) : scorers_{scorer, scorer} {}
    const OrsaScorer& Active() const { return scorers_[active_]; }
    void BestMoved() { behind_ = true; }
    // While a batch runs on the active scorer.
    void CatchUp(float bestNfa) {
        if (behind_) scorers_[1 - active_].SetLimit(bestNfa);
    }
    // After the batch: the scorer brought down takes over.
    void Swap() {
        if (!behind_) return;
        active_ = 1 - active_;
        behind_ = false;
    }

private:
    OrsaScorer scorers_[2];
    int32_t active_ = 0;
    bool behind_ = false;
};

// Opens trials [0, drawn) of the board to the helpers, evaluates trials here
// too while the idle scorer catches up, and waits for those the helpers took.
void RunBatch(TrialBoard& board, TrialScratch& scratch, LaggingScorers& scorers, float bestNfa, int32_t drawn) {
    board.scorer = &scorers.Active();
    board.finished.store(0, std::memory_order_relaxed);
    board.claim.store(static_cast<uint64_t>(drawn) << kCountShift, std::memory_order_release);
    scorers.CatchUp(bestNfa);
    int32_t taken;
    while (TakeTrial(board, &taken)) EvaluateTrial(board, scratch, taken);
    while (board.finished.load(std::memory_order_acquire) < drawn) CpuRelax();
    scorers.Swap();
}

// The course of one search: how the next trials are drawn (every subset in
// turn, or samples of a pool that narrows to the best inliers) and the best
// candidate so far, whose inliers the caller's list holds.
class OrsaSearch {
public:
    OrsaSearch(int32_t n, int32_t ntrials, int32_t mode, bool stop, std::vector<int32_t>& inliers)
        : n_(n),
          ntrials_(ntrials),
          mode_(mode),
          stop_(stop),
          budget_(mode == kOrsaNarrowing ? ntrials - ntrials / 10 : ntrials),
          pool_(static_cast<size_t>(n)),
          inliers_(inliers) {
        for (int32_t i = 0; i < n; ++i) pool_[i] = i;
    }

    bool Done() const { return done_; }
    float BestNfa() const { return bestNfa_; }

    // Draws up to `size` trials in order; the count drawn, 0 when the
    // subsets or the budget are used up.
    int32_t Draw(Trial* trials, int32_t size) {
        int32_t drawn = 0;
        for (; drawn < size && !exhausted_; ++drawn) {
            const int32_t number = iteration_ + drawn + 1;
            Trial& trial = trials[drawn];
            if (mode_ == kOrsaExhaustive) {
                if (number > 1 && !NextSubset(n_, subset_)) {
                    exhausted_ = true;
                    break;
                }
                std::copy(subset_, subset_ + kSampleSize, trial.sample);
            } else {
                if (number > budget_) break;
                int32_t positions[kSampleSize];
                DrawSample(rng_, static_cast<int32_t>(pool_.size()), positions);
                for (int32_t k = 0; k < kSampleSize; ++k) trial.sample[k] = pool_[positions[k]];
                trial.after = rng_;
            }
            trial.failure = nullptr;
        }
        return drawn;
    }

    // Takes the evaluated trials [0, drawn) in order until the search is
    // done. True when a new pool dropped the trials after the one that set
    // it: the generator goes back to where that trial left it.
    bool TakeInOrder(Trial* trials, int32_t drawn, LaggingScorers& scorers) {
        for (int32_t t = 0; t < drawn && !done_; ++t) {
            Trial& trial = trials[t];
            ++iteration_;
            if (trial.failure) std::rethrow_exception(trial.failure);
            bool poolMoved = false;
            for (size_t c = 0; c < trial.candidates.size(); ++c) {
                const bool recorded = Record(trial, c, scorers);
                if (mode_ == kOrsaNarrowing && Narrow(recorded && trial.scores[c].nfa < 0)) poolMoved = true;
            }
            done_ = (stop_ && bestNfa_ < 0) || (mode_ != kOrsaExhaustive && iteration_ >= budget_);
            if (poolMoved && t + 1 < drawn) {
                rng_ = trial.after;
                return true;
            }
        }
        return false;
    }

    // The best candidate (zeros when none scored); *precision gets the
    // root of its largest inlier residual, when one did.
    FMatrix Result(float* precision) const {
        if (recordedAny_) *precision = std::sqrt(worstInlier_);
        return best_;
    }

private:
    // Records candidate c of the trial when it beats the best so far.
    bool Record(const Trial& trial, size_t c, LaggingScorers& scorers) {
        const OrsaScore& score = trial.scores[c];
        if (score.count == 0 || !(score.nfa < bestNfa_)) return false;
        inliers_.assign(trial.inliers[c].begin(), trial.inliers[c].end());
        worstInlier_ = trial.worstInlier[c];
        best_ = trial.candidates[c];
        bestNfa_ = score.nfa;
        recordedAny_ = true;
        scorers.BestMoved();
        return true;
    }

    // Once a meaningful candidate appears, or at the first budget's end,
    // trials sample the best inliers only, for the full budget. Whether the
    // pool changed.
    bool Narrow(bool meaningful) {
        if (!meaningful && (iteration_ != budget_ || narrowed_)) return false;
        budget_ = ntrials_;
        narrowed_ = true;
        if (static_cast<int32_t>(inliers_.size()) < kMinMatches) return false;
        pool_ = inliers_;
        return true;
    }

    const int32_t n_;
    const int32_t ntrials_;
    const int32_t mode_;
    const bool stop_;
    int32_t budget_;
    std::vector<int32_t> pool_;
    std::vector<int32_t>& inliers_;
    FMatrix best_{3, 3};  // zeros until a candidate is recorded
    float bestNfa_ = kLargestFloat;
    float worstInlier_ = 0;
    bool recordedAny_ = false;
    bool narrowed_ = false;
    bool done_ = false;
    int32_t iteration_ = 0;
    Generator rng_;
    int32_t subset_[kSampleSize] = {0, 1, 2, 3, 4, 5, 6};
    bool exhausted_ = false;
};

// The automatic mode: every subset when there are no more of them than
// trials, narrowing samples otherwise.
int32_t ResolveMode(const OrsaScorer& scorer, int32_t mode, int32_t ntrials) {
    if (mode != kOrsaAuto) return mode;
    return scorer.LogBinomialOfN(kSampleSize) > std::log10(static_cast<double>(ntrials)) ? kOrsaNarrowing
                                                                                     : kOrsaExhaustive;
}

}  // namespace

FMatrix Orsa(const std::vector<PointMatch>& matches, int32_t ntrials, int32_t mode, bool stop,
             float logalpha0, std::vector<int32_t>& inliers, float* precision, TaskEngine* engine) {
    // Without an engine, trial by trial: nothing is evaluated ahead in vain.
    const int32_t threads = static_cast<int32_t>(mcvParallelEngineCores(engine)) + 1;
    return OrsaInBatches(matches, ntrials, mode, stop, logalpha0, inliers, precision, engine,
                         engine == nullptr ? 1 : threads * kTrialsPerThread);
}

// Trials are drawn a batch at a time, in order, evaluated side by side (this
// thread and the engine's helpers), and taken in order. A candidate is tested
// against a limit that may lag behind the best so far, never below it; the
// scorer's tests never turn away a candidate that scores below their limit,
// so a candidate is recorded exactly when its score is below the best so far,
// whichever limit it was tested against. A new pool drops the trials after
// the one that set it, and the next batch draws on from there. Batches start
// at one trial per evaluating thread and double while the pool stays, up to
// `batch`.
FMatrix OrsaInBatches(const std::vector<PointMatch>& matches, int32_t ntrials, int32_t mode, bool stop,
                      float logalpha0, std::vector<int32_t>& inliers, float* precision, TaskEngine* engine,
                      int32_t batch) {
    const int32_t n = static_cast<int32_t>(matches.size());
    if (n < kMinMatches) {
        std::fputs("orsa:: error, more than 7 correspondences are needed.\n", stderr);
        inliers.clear();
        return FMatrix(3, 3);
    }
    const OrsaScorer scorer(n, logalpha0);
    OrsaSearch search(n, ntrials, ResolveMode(scorer, mode, ntrials), stop, inliers);

    batch = std::clamp(batch, 1, static_cast<int32_t>(kIndexMask));
    std::vector<Trial> trials(static_cast<size_t>(batch));
    TrialBoard board;
    board.matches = &matches;
    board.trials = trials.data();
    LaggingScorers scorers(scorer);
    TrialScratch scratch;
    scratch.Size(n);
    const Helpers helpers(batch > 1 ? engine : nullptr, board, n);
    const int32_t first = std::min(helpers.Count(), batch);
    int32_t size = first;
    while (!search.Done()) {
        const int32_t drawn = search.Draw(trials.data(), size);
        if (drawn == 0) break;
        RunBatch(board, scratch, scorers, search.BestNfa(), drawn);
        const bool restart = search.TakeInOrder(trials.data(), drawn, scorers);
        size = restart ? first : std::min(2 * size, batch);
    }
    return search.Result(precision);
}
