// Singular value decomposition (Golub-Reinsch) and the LU solve of a small
// square system, on the dense matrices of numerics_matrix.h.
#ifndef DISPARITY_RECTIFY_NUMERICS_SVD_H
#define DISPARITY_RECTIFY_NUMERICS_SVD_H

#include <cstdint>

#include "numerics_matrix.h"

namespace ospNumerics {

// Root of the numerics errors; thrown by value.
class NumericsException {};
// Some singular value did not converge within its QR sweeps.
class SvdConvergenceError : public NumericsException {};

// A = U diag(W) V^T for an m x n matrix A (m < n allowed: then the last
// n - m singular values are 0 up to rounding and only V and W carry meaning
// beyond column m). W is non-negative and non-increasing; column j of U and
// V belongs to W[j].
class SvdDecomposition {
public:
    // Throws SvdConvergenceError (also for input holding NaN or infinities).
    explicit SvdDecomposition(const Matrix& a);
    // W and V only, the same as the full decomposition's; U is left empty.
    struct RightOnly {};
    SvdDecomposition(const Matrix& a, RightOnly);

    Matrix compose() const;

    Matrix U;
    Matrix V;
    Vector W;

private:
    void decompose(bool withU);
    void sortDescending(bool withU);
};

// Gaussian elimination with implicit scaled partial pivoting, in place: on
// true m holds its LU factors and x the solution; false (a zero row or a zero
// pivot column) leaves x as it was.
bool luSolve(Matrix& m, Vector& x);
// x := b, then luSolve on a copy of a.
bool SolveLinear(const Matrix& a, const Vector& b, Vector& x);

// sqrt(a^2 + b^2) without destructive overflow or underflow.
double Hypot(double a, double b);
// |a| with the sign of b (b = -0.0 counts as non-negative).
double CopySign(double a, double b);

}  // namespace ospNumerics

#endif
