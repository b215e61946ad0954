/*
 * Builds the two-camera model behind rectification: each camera's frame is a y/z or x/y/z rotation
 * with centred intrinsics, and the fundamental matrix is F = (R1·K1⁻¹)ᵀ·E·(R2·K2⁻¹) with E fixed
 * for a pure x baseline. RotationJacobianTerms supplies F and its derivative for each angle,
 * SampsonDistances and SampsonJacobian turn those into residuals and Jacobian rows for the
 * Levenberg–Marquardt fit in FitToZeroDistance, and CentreHomographies turns the fitted rotations
 * into image homographies. Focal lengths are handled as an exponent of 3 times SizeSum, which
 * ModelFocal and FocalExponent convert back and forth.
 */
#include "rectify_geometry.h"

#include <cmath>

using ospNumerics::Matrix;
using ospNumerics::Vector;

namespace {

// The models' fit: down to a root-mean-square Sampson distance of 0.1 pixel,
// at most 300 passes.
constexpr double kFitGoalPixels = 0.1;
constexpr int32_t kFitMaxPasses = 300;

constexpr double kHalfPi = 1.5707963267948966;
// 1 / ln 3 rounded to single precision.
constexpr float kInvLn3f = 0.9102392f;

// Adding π/2 to theta turns cos into −sin and sin into cos, and the constant diagonal becomes 0,
// so derivative=true gives the entrywise derivative of the rotation with respect to theta. ySign
// only flips the sign of the two sine terms of the y rotation.
Matrix Rotation(char axis, bool derivative, double theta, double ySign) {
    Matrix r(3, 3);
    const double t = derivative ? theta + kHalfPi : theta;
    const double c = std::cos(t);
    const double s = std::sin(t);
    const double one = derivative ? 0.0 : 1.0;
    switch (axis) {
        case 'x':
            r(0, 0) = one;
            r(1, 1) = c;
            r(1, 2) = -s;
            r(2, 1) = s;
            r(2, 2) = c;
            break;
        case 'y':
            r(0, 0) = c;
            r(0, 2) = -ySign * s;
            r(1, 1) = one;
            r(2, 0) = ySign * s;
            r(2, 2) = c;
            break;
        case 'z':
            r(0, 0) = c;
            r(0, 1) = -s;
            r(1, 0) = s;
            r(1, 1) = c;
            r(2, 2) = one;
            break;
        default:
            break;
    }
    return r;
}

struct Projections {
    double a[3];  // F v
    double b[3];  // F^T u
    double n;     // u^T F v
    double d;     // the Sampson denominator
};

// u and v are homogeneous with a last entry of 1, so n is taken as u0·a0 + u1·a1 + a2. d uses only
// the first two entries of F·v and Fᵀ·u.
Projections Project(const double* f, const double* u, const double* v) {
    Projections p;
    ospNumerics::MulMat3Vec(f, v, p.a);
    ospNumerics::MulMat3TVec(f, u, p.b);
    p.n = u[0] * p.a[0] + u[1] * p.a[1] + p.a[2];
    p.d = std::sqrt(p.a[0] * p.a[0] + p.a[1] * p.a[1] + p.b[0] * p.b[0] + p.b[1] * p.b[1]);
    return p;
}

// Root-mean-square of the values (0 for none).
double RootMeanSquare(const Vector& values) {
    if (values.rows < 1) {
        return 0.0;
    }
    return std::sqrt(ospNumerics::SumOfSquares(values.rows, values.data) /
                     static_cast<double>(values.rows));
}

}  // namespace

Matrix AxisRotation(char axis, bool derivative, double theta) {
    return Rotation(axis, derivative, theta, 1.0);
}

Matrix AxisRotationVariant(char axis, bool derivative, double theta) {
    return Rotation(axis, derivative, theta, -1.0);
}

// The cross-product matrix of the unit x baseline (1, 0, 0).
Matrix RectifiedEssential() {
    Matrix e(3, 3);
    e(1, 2) = -1.0;
    e(2, 1) = 1.0;
    return e;
}

// Adds element by element over a's size, so b must hold at least as many entries.
Matrix MatrixSum(const Matrix& a, const Matrix& b) {
    Matrix s(a);
    for (size_t k = 0; k < s.size(); ++k) {
        s.data[k] += b.data[k];
    }
    return s;
}

// Writes the signed distance n/d for each match; values must have at least matches.size() rows.
void SampsonDistances(const Matrix& f, const std::vector<PointMatch>& matches, Vector& values) {
    for (size_t i = 0; i < matches.size(); ++i) {
        const PointMatch& m = matches[i];
        const double u[3] = {m.x1, m.y1, 1.0};
        const double v[3] = {m.x2, m.y2, 1.0};
        const Projections p = Project(f.data, u, v);
        values[static_cast<int32_t>(i)] = p.n / p.d;
    }
}

// params holds five angles: 0–1 are y and z for the first camera (R1 = Rz·Ry), 2–4 are x, y and z
// for the second (R2 = Rz·Ry·Rx). In each dF entry, one factor is replaced by its derivative
// rotation.
RotationJacobian RotationJacobianTerms(AxisRotationFn rotation, const Vector& params, const Matrix& k1inv,
                                       const Matrix& k2inv) {
    const Matrix ry0 = rotation('y', false, params[0]);
    const Matrix rz1 = rotation('z', false, params[1]);
    const Matrix rx2 = rotation('x', false, params[2]);
    const Matrix ry3 = rotation('y', false, params[3]);
    const Matrix rz4 = rotation('z', false, params[4]);
    const Matrix r1 = rz1 * ry0;
    const Matrix r2 = rz4 * ry3 * rx2;
    const Matrix e = RectifiedEssential();
    const Matrix a = transpose(r1 * k1inv) * e;
    const Matrix b = r2 * k2inv;
    const Matrix eb = e * b;
    const Matrix f = a * b;
    RotationJacobian t{r1, r2, a, eb, f, {}};
    t.dF.reserve(9);
    t.dF.push_back(transpose(rz1 * rotation('y', true, params[0]) * k1inv) * eb);
    t.dF.push_back(transpose(rotation('z', true, params[1]) * ry0 * k1inv) * eb);
    t.dF.push_back(a * (rz4 * ry3 * rotation('x', true, params[2]) * k2inv));
    t.dF.push_back(a * (rz4 * rotation('y', true, params[3]) * rx2 * k2inv));
    t.dF.push_back(a * (rotation('z', true, params[4]) * ry3 * rx2 * k2inv));
    return t;
}

// Row i, column k is d(n/d)/dθk = n'/d − n·(a·c + b·d)/d³, where c = dF·v and d = dFᵀ·u. It is the
// derivative of SampsonDistances' residual, so jacobian needs matches.size() rows and count
// columns.
void SampsonJacobian(const Matrix& f, const Matrix* dF, int32_t count,
                     const std::vector<PointMatch>& matches, Matrix& jacobian) {
    for (size_t i = 0; i < matches.size(); ++i) {
        const PointMatch& m = matches[i];
        const double u[3] = {m.x1, m.y1, 1.0};
        const double v[3] = {m.x2, m.y2, 1.0};
        const Projections p = Project(f.data, u, v);
        const double scale = p.n / (p.d * p.d * p.d);
        double* row = jacobian.row(static_cast<int32_t>(i));
        for (int32_t k = 0; k < count; ++k) {
            double c[3];
            double d[3];
            ospNumerics::MulMat3Vec(dF[k].data, v, c);
            ospNumerics::MulMat3TVec(dF[k].data, u, d);
            row[k] = (u[0] * c[0] + u[1] * c[1] + c[2]) / p.d -
                     scale * (p.a[0] * c[0] + p.a[1] * c[1] + p.b[0] * d[0] + p.b[1] * d[1]);
        }
    }
}

// hl must hold a homography on entry. The image centre mapped through it sets the x rotation
// atan2(y − cy, k(0,0)) that both outputs share.
void CentreHomographies(const Matrix& k, const Matrix& r1, const Matrix& k1inv, const Matrix& r2,
                        const Matrix& k2inv, int32_t width, int32_t height, Matrix& hl,
                        Matrix& hr) {
    const double w = width;
    const double h = height;
    const double cx = w * 0.5;
    const double cy = h * 0.5;

    double x = cx;
    double y = cy;
    ospNumerics::mapPoint(hl, x, y);
    const Matrix rx = AxisRotation('x', false, std::atan2(y - cy, k(0, 0)));
    // Products from the left, K first.
    auto build = [&rx](const Matrix& kk, const Matrix& r, const Matrix& kinv) {
        return kk * rx * r * kinv;
    };
    hl = build(k, r1, k1inv);
    hr = build(k, r2, k2inv);

    Matrix shifted(k);
    x = cx;
    y = cy;
    ospNumerics::mapPoint(hl, x, y);
    // Mapped x equals f·X/Z + K(0,2). With K(0,2) = w − x, the centre maps to w − cx = cx, so each
    // image's centre lands on the horizontal centre.
    shifted(0, 2) = w - x;
    hl = build(shifted, r1, k1inv);

    x = cx;
    y = cy;
    ospNumerics::mapPoint(hr, x, y);
    shifted(0, 2) = w - x;
    hr = build(shifted, r2, k2inv);
}

// Example: exponent 1 gives 3·SizeSum, exponent 0 gives SizeSum. A positive fixed value overrides
// the exponent.
double ModelFocal(float fixed, double exponent, int32_t width, int32_t height) {
    if (fixed > 0.0f) {
        return fixed;
    }
    return std::pow(3.0, exponent) * SizeSum(width, height);
}

Matrix CentredIntrinsics(double f, int32_t width, int32_t height) {
    Matrix k(3);
    k(0, 0) = f;
    k(1, 1) = f;
    k(0, 2) = static_cast<double>(width) * 0.5;
    k(1, 2) = static_cast<double>(height) * 0.5;
    return k;
}

// The inverse of CentredIntrinsics: 1/f on the diagonal, and −(w/2)/f and −(h/2)/f as the offsets.
Matrix CentredInverseIntrinsics(double f, int32_t width, int32_t height) {
    Matrix k(3);
    k(0, 0) = 1.0 / f;
    k(1, 1) = 1.0 / f;
    k(0, 2) = -static_cast<double>(width) / (f + f);
    k(1, 2) = -static_cast<double>(height) / (f + f);
    return k;
}

// With f = 3^e·SizeSum, each entry is the derivative of CentredInverseIntrinsics with respect to
// e, scaled by kLn3. A fixed focal gives the unchanged d(3, 3).
Matrix CentredInverseIntrinsicsDerivative(bool fixed, double f, int32_t width, int32_t height) {
    Matrix d(3, 3);
    if (fixed) {
        return d;
    }
    d(0, 0) = -kLn3 / f;
    d(1, 1) = -kLn3 / f;
    d(0, 2) = static_cast<double>(width) * kLn3 / (f + f);
    d(1, 2) = static_cast<double>(height) * kLn3 / (f + f);
    return d;
}

// result needs two floats: [0] is the root-mean-square distance before the fit, and [1] is what
// fit returns while driving every residual toward a zero vector.
void FitToZeroDistance(ospNumerics::MinLM& model, Vector& params, int32_t count, float* result) {
    Vector values(count);
    model.evaluate(params, values);
    result[0] = static_cast<float>(RootMeanSquare(values));
    result[1] = static_cast<float>(model.fit(params, Vector(count), kFitGoalPixels, kFitMaxPasses));
}


// The inverse of ModelFocal in single precision. Example: focal = 3·SizeSum gives log 3 · (1/ln
// 3), about 1.
double FocalExponent(float focal, int32_t width, int32_t height) {
    return static_cast<double>(std::log(focal / static_cast<float>(SizeSum(width, height))) *
                               kInvLn3f);
}
