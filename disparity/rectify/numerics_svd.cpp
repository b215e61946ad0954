/*
 * Computes a singular value decomposition in two stages: Householder reflections bring the matrix,
 * held in U, to bidiagonal form, with the superdiagonal in a scratch array and the diagonal in W.
 * Implicit-shift QR sweeps then drive that superdiagonal to zero. Each constructor copies the
 * input into U and calls decompose and then sortDescending, in that order. decompose leaves U
 * holding the left vectors, V the right vectors and W the singular values. sortDescending then
 * permutes the three together. luSolve factors a square system in place and substitutes;
 * SolveLinear runs it on copies.
 */
#include "numerics_svd.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace ospNumerics {

namespace {

// Double-precision machine epsilon, 2^-52.
constexpr double kEps = 2.220446049250313e-16;
// QR sweeps allowed per singular value, counted down to zero.
constexpr int kSweepBudget = 30;

// (p, q) of columns cp and cq of every row becomes (p c + q s, q c - p s).
void RotateColumns(Matrix& a, int32_t cp, int32_t cq, double c, double s) {
    // A Givens rotation of two columns, applied to every row; it serves both U and V. For example,
    // c = 0 and s = 1 turn (p, q) into (q, -p).
    for (int32_t r = 0; r < a.rows; ++r) {
        double* row = a.row(r);
        const double p = row[cp];
        const double q = row[cq];
        row[cp] = p * c + q * s;
        row[cq] = q * c - p * s;
    }
}

}  // namespace

// Dividing by the larger magnitude keeps the square at most 1, so it cannot overflow. For a = 3, b
// = 4: r = 0.75, and 4 * sqrt(1.5625) = 5. When both are zero the division is skipped and the
// result is 0.
double Hypot(double a, double b) {
    const double p = std::fabs(a);
    const double q = std::fabs(b);
    if (p > q) {
        const double r = q / p;
        return p * std::sqrt(1.0 + r * r);
    }
    if (q != 0.0) {
        const double r = p / q;
        return q * std::sqrt(1.0 + r * r);
    }
    return 0.0;
}

double CopySign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// U starts as a copy of the input and is overwritten in place; V is n x n zeros and W has length
// n. Sorting assumes a finished decomposition, so the two calls must stay in this order.
SvdDecomposition::SvdDecomposition(const Matrix& a) : U(a), V(a.cols, a.cols), W(a.cols) {
    decompose(true);
    sortDescending(true);
}

SvdDecomposition::SvdDecomposition(const Matrix& a, RightOnly) : U(a), V(a.cols, a.cols), W(a.cols) {
    decompose(false);
    sortDescending(false);
    // After a right-only decompose, U holds only the reduction's leftovers, so it is emptied.
    U = Matrix(0, 0);
}

// Without the left vectors: U then holds the reduction's work, and what
// only changes it (its accumulation and its rotations) is left out; W and V
// are computed exactly as with it.
void SvdDecomposition::decompose(bool withU) {
    Matrix& a = U;
    Matrix& v = V;
    double* w = W.data;
    const int32_t m = a.rows;
    const int32_t n = a.cols;
    // With no columns there is nothing to do: V and W are empty.
    if (n == 0) {
        return;
    }
    // e holds the superdiagonal of the bidiagonal form; e[i] lies above w[i].
    std::unique_ptr<double[]> work(new double[static_cast<size_t>(n)]);
    double* e = work.get();

    // Householder reduction to bidiagonal form.
    double g = 0.0;
    double scale = 0.0;
    double anorm = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t l = i + 1;
        // This picks up the previous row reflector's result. At i = 0, scale and g are still 0, so
        // e[0] = 0; the split search below relies on that.
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m) {
            // Column entries are divided by their absolute sum before squaring, so s can neither
            // overflow nor underflow.
            for (int32_t k = i; k < m; ++k) {
                scale += std::fabs(a(k, i));
            }
            if (scale != 0.0) {
                const double inv = 1.0 / scale;
                double s = 0.0;
                for (int32_t k = i; k < m; ++k) {
                    a(k, i) *= inv;
                    s += a(k, i) * a(k, i);
                }
                const double f = a(i, i);
                // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. With
                // f = 3 and s = 25: g = -5, h = -15 - 25 = -40, and a(i, i) becomes 8.
                g = -CopySign(std::sqrt(s), f);
                const double h = f * g - s;
                a(i, i) = f - g;
                for (int32_t j = l; j < n; ++j) {
                    double t = 0.0;
                    for (int32_t k = i; k < m; ++k) {
                        t += a(k, i) * a(k, j);
                    }
                    const double fj = t / h;
                    for (int32_t k = i; k < m; ++k) {
                        a(k, j) += fj * a(k, i);
                    }
                }
                for (int32_t k = i; k < m; ++k) {
                    a(k, i) *= scale;
                }
            }
        }
        w[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        // The row reflector acts on columns l and beyond; for the last column there is nothing to
        // its right.
        if (i < m && i != n - 1) {
            double* ai = a.row(i);
            for (int32_t k = l; k < n; ++k) {
                scale += std::fabs(ai[k]);
            }
            if (scale != 0.0) {
                double s = 0.0;
                for (int32_t k = l; k < n; ++k) {
                    ai[k] /= scale;
                    s += ai[k] * ai[k];
                }
                const double f = ai[l];
                g = -CopySign(std::sqrt(s), f);
                const double h = f * g - s;
                ai[l] = f - g;
                for (int32_t k = l; k < n; ++k) {
                    // e[l..n-1] is scratch for the reflector divided by h. Each entry is
                    // overwritten at the top of its own later iteration.
                    e[k] = ai[k] / h;
                }
                for (int32_t j = l; j < m; ++j) {
                    double* aj = a.row(j);
                    double t = 0.0;
                    for (int32_t k = l; k < n; ++k) {
                        t += aj[k] * ai[k];
                    }
                    for (int32_t k = l; k < n; ++k) {
                        aj[k] += t * e[k];
                    }
                }
                for (int32_t k = l; k < n; ++k) {
                    ai[k] *= scale;
                }
            }
        }
        // anorm bounds the bidiagonal's magnitude and sets the convergence tolerance below.
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(e[i]));
    }

    // Accumulation of the right-hand transformations.
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t l = i + 1;
        if (i < n - 1) {
            // g is e[i + 1]: non-zero only where row i was transformed, so i < m.
            if (g != 0.0) {
                // The divisor g * a(i, l) is the row reflector's h times scale squared. Dividing
                // the scaled row by it applies the same reflector that the reduction applied.
                const double inv = 1.0 / (g * a(i, l));
                for (int32_t j = l; j < n; ++j) {
                    v(j, i) = a(i, j) * inv;
                }
                for (int32_t j = l; j < n; ++j) {
                    double t = 0.0;
                    for (int32_t k = l; k < n; ++k) {
                        t += a(i, k) * v(k, j);
                    }
                    for (int32_t k = l; k < n; ++k) {
                        v(k, j) += t * v(k, i);
                    }
                }
            }
            for (int32_t j = l; j < n; ++j) {
                v(i, j) = 0.0;
                v(j, i) = 0.0;
            }
        }
        v(i, i) = 1.0;
        // g carries e[i] into the next, smaller i, where it is that row's e[i + 1].
        g = e[i];
    }

    // Accumulation of the left-hand transformations.
    for (int32_t i = withU ? std::min(m, n) - 1 : -1; i >= 0; --i) {
        const int32_t l = i + 1;
        const double gi = w[i];
        for (int32_t j = l; j < n; ++j) {
            a(i, j) = 0.0;
        }
        if (gi != 0.0) {
            const double inv = 1.0 / gi;
            for (int32_t j = l; j < n; ++j) {
                double t = 0.0;
                for (int32_t k = l; k < m; ++k) {
                    t += a(k, i) * a(k, j);
                }
                const double f = (inv / a(i, i)) * t;
                for (int32_t k = i; k < m; ++k) {
                    a(k, j) += f * a(k, i);
                }
            }
            for (int32_t j = i; j < m; ++j) {
                a(j, i) *= inv;
            }
        } else {
            for (int32_t j = i; j < m; ++j) {
                a(j, i) = 0.0;
            }
        }
        // Adding 1 to the diagonal completes column i of the product of left reflectors.
        a(i, i) += 1.0;
    }

    // Diagonalisation of the bidiagonal form by implicit-shift QR.
    const double tiny = kEps * anorm;
    for (int32_t k = n - 1; k >= 0; --k) {
        int sweeps = kSweepBudget;
        for (;;) {
            // Split point. l = 0 always stops (e[0] is 0), also when anorm is
            // NaN and no comparison holds.
            int32_t l = k;
            bool cancel = false;
            for (; l > 0; --l) {
                // A negligible e[l] splits off the block l..k. A negligible w[l - 1] instead needs
                // e[l] rotated away first.
                if (std::fabs(e[l]) <= tiny) {
                    break;
                }
                if (std::fabs(w[l - 1]) <= tiny) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                // These rotations chase e[l] out along the row through column nm. They touch U
                // only; V is unchanged.
                const int32_t nm = l - 1;
                double c = 0.0;
                double s = 1.0;
                for (int32_t i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) <= tiny) {
                        break;
                    }
                    const double gi = w[i];
                    const double h = Hypot(f, gi);
                    w[i] = h;
                    const double inv = 1.0 / h;
                    c = gi * inv;
                    s = -f * inv;
                    if (withU) RotateColumns(a, nm, i, c, s);
                }
            }
            double z = w[k];
            // The block has shrunk to one value. Negating a negative value together with its V
            // column leaves U diag(W) V^T unchanged.
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int32_t j = 0; j < n; ++j) {
                        v(j, k) = -v(j, k);
                    }
                }
                break;
            }
            // With a budget of 30, the 30th pass without convergence throws, so at most 29 sweeps
            // run for one k.
            if (--sweeps == 0) {
                throw SvdConvergenceError();
            }
            // Shift from the bottom 2 x 2 minor.
            double x = w[l];
            double y = w[k - 1];
            double gs = e[k - 1];
            double h = e[k];
            // The shift comes from the bottom 2 x 2 block of B^T B and speeds convergence of w[k].
            double f = ((y - z) * (y + z) + (gs - h) * (gs + h)) / (2.0 * h * y);
            gs = Hypot(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + CopySign(gs, f))) - h)) / x;
            // One QR sweep.
            double c = 1.0;
            double s = 1.0;
            // Each step rotates a bulge one position down the bidiagonal. The right rotation goes
            // to V and the left rotation to U.
            for (int32_t j = l; j < k; ++j) {
                const int32_t i = j + 1;
                gs = e[i];
                y = w[i];
                h = s * gs;
                gs = c * gs;
                z = Hypot(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + gs * s;
                gs = gs * c - x * s;
                h = y * s;
                y *= c;
                RotateColumns(v, j, i, c, s);
                z = Hypot(f, h);
                w[j] = z;
                // When z is zero, the previous c and s are kept.
                if (z != 0.0) {
                    c = f / z;
                    s = h / z;
                }
                f = c * gs + s * y;
                x = c * y - s * gs;
                if (withU) RotateColumns(a, j, i, c, s);
            }
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
}

void SvdDecomposition::sortDescending(bool withU) {
    const int32_t n = W.rows;
    // Each singular value is paired with its original column index. std::sort is not stable, so
    // equal values may end up in either order.
    std::vector<std::pair<double, int32_t>> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        order[static_cast<size_t>(i)] = {W[i], i};
    }
    // Decreasing; a NaN (never produced by a converged decomposition) sorts
    // last so that the order stays strict and weak.
    std::sort(order.begin(), order.end(), [](const auto& p, const auto& q) {
        if (std::isnan(p.first)) {
            return false;
        }
        return std::isnan(q.first) || p.first > q.first;
    });

    // Position p receives the singular triple of order[p].second; each cycle
    // of the permutation is followed once, from the last position down.
    std::vector<bool> placed(static_cast<size_t>(n), false);
    // savedU is empty without U; the loops that use it are guarded by withU.
    std::vector<double> savedU(withU ? static_cast<size_t>(U.rows) : 0);
    std::vector<double> savedV(static_cast<size_t>(V.rows));
    auto copyColumn = [](Matrix& mat, int32_t to, int32_t from) {
        for (int32_t r = 0; r < mat.rows; ++r) {
            mat(r, to) = mat(r, from);
        }
    };
    // For example, with sources [2, 0, 1]: position 2 is saved, then column 1 moves to 2, column 0
    // moves to 1, and the saved column lands at 0.
    for (int32_t p = n - 1; p >= 0; --p) {
        if (placed[static_cast<size_t>(p)]) {
            continue;
        }
        for (int32_t r = 0; withU && r < U.rows; ++r) {
            savedU[static_cast<size_t>(r)] = U(r, p);
        }
        for (int32_t r = 0; r < V.rows; ++r) {
            savedV[static_cast<size_t>(r)] = V(r, p);
        }
        const double savedW = W[p];
        int32_t q = p;
        for (;;) {
            placed[static_cast<size_t>(q)] = true;
            const int32_t src = order[static_cast<size_t>(q)].second;
            if (src == p) {
                break;
            }
            if (withU) copyColumn(U, q, src);
            copyColumn(V, q, src);
            W[q] = W[src];
            q = src;
        }
        for (int32_t r = 0; withU && r < U.rows; ++r) {
            U(r, q) = savedU[static_cast<size_t>(r)];
        }
        for (int32_t r = 0; r < V.rows; ++r) {
            V(r, q) = savedV[static_cast<size_t>(r)];
        }
        W[q] = savedW;
    }
}

// Scales each column j of U by W[j], then multiplies by V^T.
Matrix SvdDecomposition::compose() const {
    Matrix us(U);
    for (int32_t i = 0; i < us.rows; ++i) {
        for (int32_t j = 0; j < us.cols; ++j) {
            us(i, j) *= W[j];
        }
    }
    return us * transpose(V);
}

// Each row is weighted by the inverse of its largest magnitude. Pivots are chosen by scaled size,
// so a row's overall scale does not sway the choice.
bool luSolve(Matrix& m, Vector& x) {
    const int32_t n = m.rows;
    assert(m.cols == n && x.rows == n);
    std::vector<double> scales(static_cast<size_t>(n));
    std::vector<int32_t> pivots(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        double big = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            big = std::max(big, std::fabs(m(i, j)));
        }
        if (big == 0.0) {
            return false;
        }
        scales[static_cast<size_t>(i)] = 1.0 / big;
    }
    for (int32_t j = 0; j < n; ++j) {
        double best = 0.0;
        int32_t r = j;
        for (int32_t k = j; k < n; ++k) {
            const double t = std::fabs(m(k, j)) * scales[static_cast<size_t>(k)];
            if (t > best) {
                best = t;
                r = k;
            }
        }
        if (best == 0.0) {
            return false;
        }
        if (r != j) {
            double* a = m.row(r);
            double* b = m.row(j);
            for (int32_t c = 0; c < n; ++c) {
                std::swap(a[c], b[c]);
            }
            // Once row j is fixed, its scale is never read again, so only row r's entry needs the
            // swap.
            scales[static_cast<size_t>(r)] = scales[static_cast<size_t>(j)];
        }
        pivots[static_cast<size_t>(j)] = r;
        // The multipliers are stored below the diagonal; together with the upper part they form
        // the LU factors.
        const double d = 1.0 / m(j, j);
        for (int32_t k = j + 1; k < n; ++k) {
            const double mult = d * m(k, j);
            m(k, j) = mult;
            for (int32_t c = j + 1; c < n; ++c) {
                m(k, c) -= mult * m(j, c);
            }
        }
    }
    // Forward substitution applies the recorded row exchanges in order, as it goes. x is untouched
    // until this point, so both false returns leave it as it was.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = pivots[static_cast<size_t>(i)];
        double t = x[p];
        x[p] = x[i];
        for (int32_t c = 0; c < i; ++c) {
            t -= m(i, c) * x[c];
        }
        x[i] = t;
    }
    // Back substitution divides by the pivots; these are non-zero because a zero pivot column
    // returned false.
    for (int32_t i = n - 1; i >= 0; --i) {
        double t = x[i];
        for (int32_t c = i + 1; c < n; ++c) {
            t -= m(i, c) * x[c];
        }
        x[i] = t / m(i, i);
    }
    return true;
}

bool SolveLinear(const Matrix& a, const Vector& b, Vector& x) {
    // Because b is copied first, x holds b when the solve fails.
    x = b;
    Matrix lu(a);
    return luSolve(lu, x);
}

}  // namespace ospNumerics
