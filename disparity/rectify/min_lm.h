// Levenberg-Marquardt minimiser for non-linear least squares. A model
// derives from MinLM and supplies its values and their Jacobian; fit moves
// the parameters so that the values approach a target vector.
//
// fit carries the plausibility bounds of the rectification models: indices
// 0..4 are rotation angles (|value| <= 0.2 rad), 5 and 6 focal exponents
// (within 10 % of their start), 7 and 8 principal-point factors (within 0.1
// of their start), and from 10 parameters on a step of index 9 is at most
// 0.01. A bound applies only when the model has that parameter. A focal
// exponent that starts at exactly 0 has no room to move and is held fixed.
#ifndef DISPARITY_RECTIFY_MIN_LM_H
#define DISPARITY_RECTIFY_MIN_LM_H

#include <cstdint>
#include <vector>

#include "numerics_matrix.h"

namespace ospNumerics {

class MinLM {
public:
    MinLM() = default;
    MinLM(const MinLM&) = delete;
    MinLM& operator=(const MinLM&) = delete;
    virtual ~MinLM() = default;

    // Writes the n model values for `params` into `values` (sized n by the caller).
    virtual void evaluate(const Vector& params, Vector& values) = 0;
    // Writes J(i, k) = d value_i / d param_k into `jacobian` (sized n x p by the caller).
    virtual void jacobian(const Vector& params, Matrix& jacobian) = 0;

    // Minimises |target - values(P)|^2 from the parameters in `params`
    // (updated in place to the last accepted ones), until the root-mean-square
    // residual is at most `goal`, the relative change of the cost falls to
    // `tolerance`, or `maxIterations` passes have run. Returns the
    // root-mean-square residual of the parameters left in `params`.
    // A candidate is taken only when its cost is finite and strictly lower;
    // a singular damped system counts as a rejected candidate.
    double fit(Vector& params, const Vector& target, double goal, int32_t maxIterations);
    // The same loop without any plausibility bound.
    double fitPlain(Vector& params, const Vector& target, double goal, int32_t maxIterations);

    // Takes the parameters with a negligible normal-equation diagonal (at most
    // 1e-9 of the largest) and those set in `frozen` (bit k: parameter k) out
    // of a and g, listing them in droppedIndices in increasing order.
    void dropWeakParameters(Matrix& a, Vector& g, uint32_t frozen = 0);
    // The solved step back at full length, 0 at the dropped indices.
    Vector expandStep(const Vector& step, int32_t count) const;

    int32_t iterations = 0;
    double tolerance = 1e-4;
    double lambda = 1e-3;
    double factor = 10.0;
    std::vector<int32_t> droppedIndices;

private:
    double run(Vector& params, const Vector& target, double goal, int32_t maxIterations,
               bool bounded);
};

}  // namespace ospNumerics

#endif
