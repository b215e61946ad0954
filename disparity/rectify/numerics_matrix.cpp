/*
 * Provides the dense double matrix and vector arithmetic used by the rectification code, together
 * with 3x3 homography helpers. Products, transposes and columns go element by element through
 * operator() and row pointers. determinant and invertHomography are built on minor, and the
 * homography helpers normalise so that the bottom-right entry is 1. The raw-pointer routines near
 * the end work on row-major 3x3 arrays.
 */
#include "numerics_matrix.h"

namespace ospNumerics {

// Explicit instantiations emit these templates' members in this unit.
template class AMatrix<double>;
template class AMatrix<float>;
template class AVector<double>;

Matrix transpose(const Matrix& m) {
    Matrix t(m.cols, m.rows);
    for (int32_t i = 0; i < m.rows; ++i) {
        for (int32_t j = 0; j < m.cols; ++j) {
            t(j, i) = m(i, j);
        }
    }
    return t;
}

Matrix operator*(const Matrix& a, const Matrix& b) {
    assert(a.cols == b.rows);
    Matrix p(a.rows, b.cols);
    for (int32_t i = 0; i < a.rows; ++i) {
        const double* ar = a.row(i);
        for (int32_t j = 0; j < b.cols; ++j) {
            double s = 0.0;
            for (int32_t k = 0; k < a.cols; ++k) {
                s += ar[k] * b(k, j);
            }
            p(i, j) = s;
        }
    }
    return p;
}

Vector operator*(const Matrix& m, const Vector& v) {
    assert(m.cols == v.rows);
    Vector p(m.rows);
    for (int32_t i = 0; i < m.rows; ++i) {
        const double* mr = m.row(i);
        double s = 0.0;
        for (int32_t k = 0; k < m.cols; ++k) {
            s += mr[k] * v[k];
        }
        p[i] = s;
    }
    return p;
}

Vector column(const Matrix& m, int32_t j) {
    assert(j >= 0 && j < m.cols);
    Vector c(m.rows);
    for (int32_t i = 0; i < m.rows; ++i) {
        c[i] = m(i, j);
    }
    return c;
}

void setColumn(Matrix& m, int32_t j, const Vector& v) {
    assert(v.rows <= m.rows);
    for (int32_t i = 0; i < v.rows; ++i) {
        m(i, j) = v[i];
    }
}

// Row r and column c are skipped while out's indices oi and oj advance only on kept entries.
Matrix minor(const Matrix& m, int32_t r, int32_t c) {
    assert(m.rows > 0 && m.cols > 0);
    Matrix out(m.rows - 1, m.cols - 1);
    int32_t oi = 0;
    for (int32_t i = 0; i < m.rows; ++i) {
        if (i == r) {
            continue;
        }
        int32_t oj = 0;
        for (int32_t j = 0; j < m.cols; ++j) {
            if (j != c) {
                out(oi, oj++) = m(i, j);
            }
        }
        ++oi;
    }
    return out;
}

// Cofactor expansion along row 0 recurses into minors one size smaller, so its cost grows
// factorially; invertHomography calls it on 3x3 and 2x2 matrices.
double determinant(const Matrix& m) {
    assert(m.rows == m.cols && m.rows > 0);
    if (m.rows == 1) {
        return m(0, 0);
    }
    if (m.rows == 2) {
        return m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1);
    }
    double d = 0.0;
    double sign = 1.0;
    for (int32_t i = 0; i < m.cols; ++i) {
        d += sign * m(0, i) * determinant(minor(m, 0, i));
        sign = -sign;
    }
    return d;
}

void normalizeHomography(Matrix& h) {
    // h(2,2) must be nonzero; afterwards it is 1.
    const double inv = 1.0 / h(2, 2);
    for (size_t k = h.size(); k-- > 0;) {
        h.data[k] *= inv;
    }
}

void mapPoint(const Matrix& h, double& x, double& y) {
    const double u = h(0, 0) * x + h(0, 1) * y + h(0, 2);
    const double v = h(1, 0) * x + h(1, 1) * y + h(1, 2);
    const double w = h(2, 0) * x + h(2, 1) * y + h(2, 2);
    // If w is 0, IEEE division makes x and y infinite or NaN, which MatchDisparityRange screens
    // out.
    const double inv = 1.0 / w;
    x = u * inv;
    y = v * inv;
}

void setIdentity3(Matrix& m) { m = Matrix(3); }

void makeTranslation(Matrix& m, double tx, double ty) {
    setIdentity3(m);
    m(0, 2) = tx;
    m(1, 2) = ty;
}

void makeScale(Matrix& m, double sx, double sy) {
    setIdentity3(m);
    m(0, 0) = sx;
    m(1, 1) = sy;
}

// Normalising the product fixes the composition's scale with a bottom-right entry of 1.
Matrix composeHomography(const Matrix& a, const Matrix& b) {
    Matrix p = a * b;
    normalizeHomography(p);
    return p;
}

Matrix invertHomography(const Matrix& h) {
    assert(h.rows == 3 && h.cols == 3);
    const double invDet = 1.0 / determinant(h);
    Matrix inv(3);
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            const double sign = ((i + j) & 1) != 0 ? -1.0 : 1.0;
            // The adjugate takes the cofactor at (j, i); the 1/det factor is cancelled again by
            // the normalisation below.
            inv(i, j) = sign * determinant(minor(h, j, i)) * invDet;
        }
    }
    normalizeHomography(inv);
    return inv;
}

// m is row-major: out = m a.
void MulMat3Vec(const double* m, const double* a, double* out) {
    for (int i = 0; i < 3; ++i) {
        out[i] = m[3 * i] * a[0] + m[3 * i + 1] * a[1] + m[3 * i + 2] * a[2];
    }
}

// Reads m by columns, giving out = m^T a without forming the transpose.
void MulMat3TVec(const double* m, const double* a, double* out) {
    for (int j = 0; j < 3; ++j) {
        out[j] = a[0] * m[j] + a[1] * m[3 + j] + a[2] * m[6 + j];
    }
}

double SumOfSquares(int32_t n, const double* v) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        s += v[i] * v[i];
    }
    return s;
}

}  // namespace ospNumerics
