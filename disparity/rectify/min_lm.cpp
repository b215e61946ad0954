/*
 * Runs a damped Gauss-Newton (Levenberg-Marquardt) loop over a model's evaluate and jacobian. Each
 * pass solves the damped normal equations and expands the reduced step back to every parameter. It
 * optionally rejects the step by the plausibility bounds, and takes it only if the cost drops;
 * acceptance divides the damping by factor and rejection multiplies it. dropWeakParameters and
 * expandStep work as a pair through droppedIndices: the first shrinks the system and records what
 * it removed, the second restores zeros at those positions. A step must therefore be expanded
 * before the normal equations are rebuilt.
 */
#include "min_lm.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "numerics_svd.h"

namespace ospNumerics {

namespace {

// Plausibility bounds of the rectification parameters.
constexpr int32_t kAngleCount = 5;         // indices 0..4 are rotation angles
constexpr double kMaxAngle = 0.2;          // radians
constexpr double kFocalRelative = 0.1;     // focal exponents 5 and 6: 10 % of the start
constexpr double kPrincipalAbsolute = 0.1; // principal-point factors 7 and 8
constexpr double kMaxStep9 = 0.01;         // a tenth parameter may step this much
constexpr int32_t kBoundedCount = 9;       // indices that have a reference value

struct Bounds {
    double start[kBoundedCount];
};

bool OutOfBounds(const Vector& k, const Vector& step, const Bounds& b) {
    const int32_t p = k.rows;
    for (int32_t i = 5; i <= 6 && i < p; ++i) {
        if (std::fabs(k[i] - b.start[i]) > kFocalRelative * std::fabs(b.start[i])) {
            return true;
        }
    }
    for (int32_t i = 7; i <= 8 && i < p; ++i) {
        if (std::fabs(k[i] - b.start[i]) > kPrincipalAbsolute) {
            return true;
        }
    }
    // Index 9 is bounded by the size of its step, not by its distance from the start.
    if (p >= 10 && std::fabs(step[9]) > kMaxStep9) {
        return true;
    }
    // Angles are bounded absolutely, so no start values are recorded for indices 0..4.
    for (int32_t i = 0; i < kAngleCount && i < p; ++i) {
        if (std::fabs(k[i]) > kMaxAngle) {
            return true;
        }
    }
    return false;
}

Vector Residual(const Vector& target, const Vector& values) {
    Vector r(target.rows);
    for (int32_t i = 0; i < target.rows; ++i) {
        r[i] = target[i] - values[i];
    }
    return r;
}

}  // namespace

double MinLM::fit(Vector& params, const Vector& target, double goal, int32_t maxIterations) {
    return run(params, target, goal, maxIterations, true);
}

double MinLM::fitPlain(Vector& params, const Vector& target, double goal,
                       int32_t maxIterations) {
    return run(params, target, goal, maxIterations, false);
}

double MinLM::run(Vector& params, const Vector& target, double goal, int32_t maxIterations,
                  bool bounded) {
    const int32_t n = target.rows;
    const int32_t p = params.rows;

    Vector values(n);
    evaluate(params, values);
    Vector r = Residual(target, values);
    double f = SumOfSquares(n, r.data);

    // Zero-initialised; only indices 5 to 8 are filled below.
    Bounds bounds{};
    uint32_t frozen = 0;
    if (bounded) {
        for (int32_t i = 5; i < kBoundedCount && i < p; ++i) {
            bounds.start[i] = params[i];
        }
        // A focal exponent starting at 0 may not move at all: keep it out of
        // the solve so that the other parameters can still be fitted.
        for (int32_t i = 5; i <= 6 && i < p; ++i) {
            // At a start of 0 the allowed focal change, 10 % of |0|, is zero, so every step
            // touching it would be rejected.
            if (bounds.start[i] == 0.0) {
                frozen |= 1u << i;
            }
        }
    }

    Matrix jac(n, p);
    Matrix a(0, 0);
    Vector g(0);
    // Rebuilds J^T J and J^T r at the current params, using r as it stands, so r must be updated
    // before each call.
    auto normalEquations = [&]() {
        jacobian(params, jac);
        const Matrix jt = transpose(jac);
        a = jt * jac;
        g = jt * r;
        dropWeakParameters(a, g, frozen);
    };
    normalEquations();

    iterations = 0;
    double lam = lambda;
    // rms <= goal is the same as f <= goal^2 n; goal 0.5 with 100 values stops at a cost of 25.
    const double stopCost = goal * goal * static_cast<double>(n);
    Vector step(0);
    Vector candidate(p);
    while (f > stopCost && iterations < maxIterations) {
        Matrix damped(a);
        for (int32_t i = 0; i < damped.rows; ++i) {
            // Scaling the diagonal by 1 + lam: small lam gives a Gauss-Newton step, large lam a
            // short step along the scaled gradient.
            damped(i, i) *= 1.0 + lam;
        }
        bool rejected = !SolveLinear(damped, g, step);
        if (!rejected) {
            const Vector full = expandStep(step, p);
            for (int32_t i = 0; i < p; ++i) {
                candidate[i] = params[i] + full[i];
            }
            rejected = bounded && OutOfBounds(candidate, full, bounds);
        }
        if (!rejected) {
            evaluate(candidate, values);
            r = Residual(target, values);
            const double s = SumOfSquares(n, r.data);
            if (!std::isfinite(s)) {
                rejected = true;
            } else if (std::fabs(s - f) <= f * tolerance) {
                break;  // no real progress left; the candidate is not taken
            } else if (s > f) {
                rejected = true;
            } else {
                params = candidate;
                normalEquations();
                lam /= factor;
                f = s;
            }
        }
        if (rejected) {
            lam *= factor;
        }
        ++iterations;
    }
    // With no values the cost is 0 and no division is made.
    return n > 0 ? std::sqrt(f / static_cast<double>(n)) : 0.0;
}

void MinLM::dropWeakParameters(Matrix& a, Vector& g, uint32_t frozen) {
    droppedIndices.clear();
    const int32_t p = a.rows;
    if (p == 0) {
        return;
    }
    // Bits exist only for indices below 32, the width of the mask.
    auto isFrozen = [frozen](int32_t i) { return i < 32 && ((frozen >> i) & 1u) != 0; };
    double largest = 0.0;
    for (int32_t i = 0; i < p; ++i) {
        if (!isFrozen(i)) {
            largest = std::max(largest, a(i, i));
        }
    }
    // The threshold is relative: a largest diagonal of 4e6 drops entries at or below 4e-3; with
    // every index frozen it is 0.
    const double weak = largest * 1e-9;
    auto dropped = [&](int32_t i) { return isFrozen(i) || a(i, i) <= weak; };

    // Both index lists are sized up front: the library exports no
    // instantiation of the growing paths of std::vector.
    int32_t droppedCount = 0;
    for (int32_t i = 0; i < p; ++i) {
        droppedCount += dropped(i) ? 1 : 0;
    }
    if (droppedCount == 0) {
        return;
    }
    const int32_t kept = p - droppedCount;
    std::vector<int32_t> droppedList(static_cast<size_t>(droppedCount));
    std::vector<int32_t> keep(static_cast<size_t>(kept));
    // Indices are visited in order, so both lists come out increasing, as expandStep requires.
    for (int32_t i = 0, d = 0, k = 0; i < p; ++i) {
        if (dropped(i)) {
            droppedList[static_cast<size_t>(d++)] = i;
        } else {
            keep[static_cast<size_t>(k++)] = i;
        }
    }
    Matrix ar(kept, kept);
    Vector gr(kept);
    for (int32_t i = 0; i < kept; ++i) {
        const int32_t si = keep[static_cast<size_t>(i)];
        gr[i] = g[si];
        for (int32_t j = 0; j < kept; ++j) {
            ar(i, j) = a(si, keep[static_cast<size_t>(j)]);
        }
    }
    a = std::move(ar);
    g = std::move(gr);
    droppedIndices.swap(droppedList);
}

Vector MinLM::expandStep(const Vector& step, int32_t count) const {
    Vector full(count);
    size_t d = 0;
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Walks droppedIndices in step with i; a dropped index is skipped and left as full was
        // constructed, the others take the reduced step's entries in order.
        if (d < droppedIndices.size() && droppedIndices[d] == i) {
            ++d;
        } else {
            full[i] = step[next++];
        }
    }
    return full;
}

}  // namespace ospNumerics
