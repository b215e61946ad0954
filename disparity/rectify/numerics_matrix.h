// Dense row-major matrices and vectors of the rectification numerics, with
// the 3 x 3 homography helpers and the point correspondence record.
//
// The types are deliberately plain: one heap block per object, value
// semantics, no expression templates and no shape checks beyond debug
// asserts (the callers in this library never mix shapes). Storage that
// cannot be had throws std::bad_alloc; the object being built then holds no
// block.
#ifndef DISPARITY_RECTIFY_NUMERICS_MATRIX_H
#define DISPARITY_RECTIFY_NUMERICS_MATRIX_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

// One point correspondence, in pixels: (x1, y1) in the first image,
// (x2, y2) in the second.
struct PointMatch {
    float x1;
    float y1;
    float x2;
    float y2;
};
static_assert(sizeof(PointMatch) == 16, "PointMatch is four packed floats");

namespace ospNumerics {

template <class T>
class AMatrix {
public:
    // n x n identity (n = 0 gives an empty matrix).
    explicit AMatrix(int32_t n) : AMatrix(n, n) {
        for (int32_t i = 0; i < n; ++i) {
            data[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(i)] = T(1);
        }
    }
    // rows x cols zeros.
    AMatrix(int32_t r, int32_t c) : rows(r), cols(c), data(new T[Count(r, c)]()) {
        assert(r >= 0 && c >= 0);
    }
    AMatrix(const AMatrix& m) : rows(m.rows), cols(m.cols), data(new T[m.size()]) {
        std::copy_n(m.data, m.size(), data);
    }
    AMatrix(AMatrix&& m) noexcept : rows(m.rows), cols(m.cols), data(m.data) {
        m.rows = 0;
        m.cols = 0;
        m.data = nullptr;
    }
    virtual ~AMatrix() { delete[] data; }

    // Reuses the block when the element counts agree (the shape is taken
    // from the source either way); a failed allocation leaves *this as it was.
    AMatrix& operator=(const AMatrix& m) {
        if (this == &m) {
            return *this;
        }
        if (size() != m.size()) {
            T* fresh = new T[m.size()];
            delete[] data;
            data = fresh;
        }
        rows = m.rows;
        cols = m.cols;
        std::copy_n(m.data, m.size(), data);
        return *this;
    }
    AMatrix& operator=(AMatrix&& m) noexcept {
        if (this != &m) {
            delete[] data;
            rows = m.rows;
            cols = m.cols;
            data = m.data;
            m.rows = 0;
            m.cols = 0;
            m.data = nullptr;
        }
        return *this;
    }

    size_t size() const { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }

    T& operator()(int32_t i, int32_t j) {
        assert(i >= 0 && i < rows && j >= 0 && j < cols);
        return data[static_cast<size_t>(i) * static_cast<size_t>(cols) + static_cast<size_t>(j)];
    }
    const T& operator()(int32_t i, int32_t j) const {
        assert(i >= 0 && i < rows && j >= 0 && j < cols);
        return data[static_cast<size_t>(i) * static_cast<size_t>(cols) + static_cast<size_t>(j)];
    }
    T* row(int32_t i) { return data + static_cast<size_t>(i) * static_cast<size_t>(cols); }
    const T* row(int32_t i) const {
        return data + static_cast<size_t>(i) * static_cast<size_t>(cols);
    }

    int32_t rows;
    int32_t cols;
    T* data;

private:
    static size_t Count(int32_t r, int32_t c) {
        return static_cast<size_t>(r) * static_cast<size_t>(c);
    }
};

// A column vector: rows = its length, cols = 1.
template <class T>
class AVector : public AMatrix<T> {
public:
    explicit AVector(int32_t n) : AMatrix<T>(n, 1) {}
    AVector(const AVector&) = default;
    AVector(AVector&&) noexcept = default;
    AVector& operator=(const AVector&) = default;
    AVector& operator=(AVector&&) noexcept = default;
    ~AVector() override = default;

    T& operator[](int32_t k) {
        assert(k >= 0 && k < this->rows);
        return this->data[k];
    }
    const T& operator[](int32_t k) const {
        assert(k >= 0 && k < this->rows);
        return this->data[k];
    }
};

extern template class AMatrix<double>;
extern template class AMatrix<float>;
extern template class AVector<double>;

using Matrix = AMatrix<double>;
using Vector = AVector<double>;

Matrix transpose(const Matrix& m);
// Sums accumulate in double, term by term in increasing k.
Matrix operator*(const Matrix& a, const Matrix& b);
Vector operator*(const Matrix& m, const Vector& v);
Vector column(const Matrix& m, int32_t j);
// m(i, j) = v(i) for every i < v.rows.
void setColumn(Matrix& m, int32_t j, const Vector& v);
// m without row r and column c.
Matrix minor(const Matrix& m, int32_t r, int32_t c);
// Laplace expansion along the first row; fine for the 3 x 3 matrices it serves.
double determinant(const Matrix& m);

// 3 x 3 homographies. No divisor is tested: a zero H(2, 2) or a point mapped
// to w = 0 gives IEEE infinities or NaN.
void normalizeHomography(Matrix& h);
void mapPoint(const Matrix& h, double& x, double& y);
void setIdentity3(Matrix& m);
void makeTranslation(Matrix& m, double tx, double ty);
void makeScale(Matrix& m, double sx, double sy);
Matrix composeHomography(const Matrix& a, const Matrix& b);
Matrix invertHomography(const Matrix& h);

// out = m a and out = m^T a, m a row-major 3 x 3 array.
void MulMat3Vec(const double* m, const double* a, double* out);
void MulMat3TVec(const double* m, const double* a, double* out);
// Sum of squares of the first n values; 0 when n < 1.
double SumOfSquares(int32_t n, const double* v);

}  // namespace ospNumerics

#endif
