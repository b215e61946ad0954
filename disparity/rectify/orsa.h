// A-contrario robust estimation of the fundamental matrix of a stereo pair.
//
// Random 7-match samples give one or three candidate matrices each (the
// 7-point algorithm); every candidate is scored against all matches by its
// number of false alarms (NFA) over every possible inlier count, with no
// fixed residual threshold. The best candidate's inliers are returned.
#ifndef DISPARITY_RECTIFY_ORSA_H
#define DISPARITY_RECTIFY_ORSA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mcv_parallel.h"
#include "numerics_matrix.h"

// Sampling modes.
enum OrsaMode : int32_t {
    kOrsaExhaustive = 0,  // every 7-subset in lexicographic order
    kOrsaRandom = 1,      // `ntrials` random samples (also any unknown mode)
    kOrsaNarrowing = 2,   // random, then from the best inliers once one is meaningful
    kOrsaAuto = 3,        // narrowing when C(n, 7) exceeds `ntrials`, else exhaustive
};

// Estimates F with (x2, y2, 1) F (x1, y1, 1)^T ~ 0 from at least 8 matches.
// `logalpha0` is log10 of the chance that a random point lies within
// distance 1 of a given line, in the units of the matches. On return
// `inliers` lists the best candidate's inliers by increasing residual (ties
// by index) and *precision is the square root of its largest inlier residual;
// both stay as they were when no candidate scored. Fewer than 8 matches:
// writes a line to standard error, empties `inliers` and returns zeros.
// The random sequence restarts on every call, so one list always gives the
// same result. A singular value decomposition that does not converge throws
// ospNumerics::SvdConvergenceError.
// With an engine, trials are evaluated ahead, side by side on its workers and
// the calling thread, and taken in order: the result is the same as without.
// The call queues one task per worker and waits for each before it returns.
ospNumerics::AMatrix<float> Orsa(const std::vector<PointMatch>& matches, int32_t ntrials,
                                 int32_t mode, bool stop, float logalpha0,
                                 std::vector<int32_t>& inliers, float* precision,
                                 TaskEngine* engine = nullptr);

// The same with `batch` trials (at least 1) drawn and evaluated at a time,
// on the engine when there is one: the result does not depend on either.
ospNumerics::AMatrix<float> OrsaInBatches(const std::vector<PointMatch>& matches, int32_t ntrials,
                                          int32_t mode, bool stop, float logalpha0,
                                          std::vector<int32_t>& inliers, float* precision,
                                          TaskEngine* engine, int32_t batch);

// log10 C(n, k), 0 for k outside 0..n.
float LogBinomial(int32_t k, int32_t n);

// The real roots of x^3 + a x^2 + b x + c (one, or three counted with
// multiplicity; a triple root once), each rounded to single precision.
int32_t CubicRoots(float a, float b, float c, float roots[3]);

// A squared epipolar distance and the index of its match.
struct OrsaResidual {
    float error;
    int32_t index;
};
// Sorts by increasing residual, stably (residuals scored in index order tie by
// index); residuals that are not finite (a match on the epipole gives 0 / 0)
// come after every finite one, in their input order. `work` is memory the
// caller keeps between sorts.
struct ResidualSortWork {
    std::vector<uint64_t> keys, spare;  // sort keys above input positions
    std::vector<OrsaResidual> sorted;   // swapped with the residuals at the end
};
void SortResiduals(std::vector<OrsaResidual>& residuals, ResidualSortWork& work);

// The NFA of a candidate from its residuals, for `n` matches (at least 8):
// the least over the inlier counts m = 8..n of
//   log10 (3 (n - 7)) + log10 C(n, m) + log10 C(m, 7)
//     + (m - 7) (logalpha0 + log10(e_m) / 2),
// e_m the m-th smallest residual, in single precision. Most candidates score
// far above the best one so far: per inlier count, a bound on e_m above which
// that count cannot score below a limit tells them apart before any sort, and
// only the others are sorted and scored.
struct OrsaScore {
    float nfa;      // the largest float when no count scores below it
    int32_t count;  // inlier count of the least NFA (the first on ties), 0 with none
};
class OrsaScorer {
public:
    OrsaScorer(int32_t n, float logalpha0);
    // Scores residuals sorted by increasing error (SortResiduals).
    OrsaScore Score(const std::vector<OrsaResidual>& sorted) const;
    // Sets the limit, the largest float until the first call.
    void SetLimit(float limit);
    // False only when Score would give no NFA below the limit.
    bool MayScoreBelowLimit(const std::vector<OrsaResidual>& sorted) const;
    // The same for the residuals before the sort, from where each residual
    // falls among the bounds: false only when MayScoreBelowLimit would be
    // false on the sorted list, and nearly always then; true (the sorted
    // form to decide) for a list with a residual that is negative or not
    // finite, or when residuals close to a bound leave it open.
    bool MayScoreBelowLimitUnsorted(const std::vector<OrsaResidual>& residuals);
    // The same for the residuals errors[0..count) in index order, with the
    // caller's scratch, for threads sharing one scorer.
    bool MayScoreBelowLimitUnsorted(const float* errors, size_t count, std::vector<int32_t>& tally) const;
    float LogBinomialOfN(int32_t k) const { return logcn_[static_cast<size_t>(k)]; }

private:
    float Offset(int32_t m) const { return (logcn_[m] + logc7_[m]) + loge0_; }

    int32_t n_;
    float logalpha0_;
    float loge0_ = 0;
    std::vector<float> logcn_, logc7_;  // log10 C(n, k) and log10 C(k, 7), k = 0..n
    std::vector<double> bounds_;        // per inlier count, the largest residual that may score below the limit
    // Whether the unsorted test can decide: a limit is set, and every bound
    // is a number and not negative.
    bool decides_ = false;
    // Per count m, the bits of the largest float at most the largest bound
    // of counts 8..m (for floats that are not negative, bit order is value
    // order): e_m is within a bound of a count up to m exactly when at least
    // m residuals are at most this float for some m.
    std::vector<uint32_t> reach_;
    // Residual bits grouped by their top bits, the groups holding a reach
    // being the slots. Per group, where its residuals are tallied: before
    // slot s at 2 s, in it at 2 s + 1 (after the last, above every reach);
    // per slot, the least count whose reach lies in it. The tallies
    // themselves are scratch.
    std::vector<int32_t> tallyAt_, slotCount_, tally_;
    // A first, looser test by blocks of counts: whether some block's least
    // count of residuals is at most its bound.
    bool WithinSomeBlock(const float* errors, size_t count) const;
    struct Block {
        int32_t first;  // least inlier count of the block
        float bound;    // at least every bound of its counts
    };
    std::vector<Block> blocks_;  // with a bound that is not a number: empty
};

// The candidate matrices of one 7-match sample, appended to `candidates` in
// the order they are scored (one, or three in reverse root order).
void SevenPointCandidates(const PointMatch* sample, std::vector<ospNumerics::AMatrix<float>>& candidates);

#endif
