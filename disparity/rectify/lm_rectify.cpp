/*
 * Implements the shared-focal rotation model and its fitting driver. Each parameter vector yields
 * a focal length, centred intrinsics and one rotation per camera. These combine into the
 * fundamental matrix whose Sampson distances evaluate returns and whose parameter derivatives
 * jacobian feeds to the minimiser. FitRectification seeds the focal exponent, fits, and turns the
 * fitted model into the homographies K R K^-1 before centring them. MatchDisparityRange then
 * measures the matches' disparity span under those homographies.
 */
#include "lm_rectify.h"

#include <cfloat>
#include <cmath>

#include "rectify_geometry.h"
#include "saturate_int.h"

using ospNumerics::Matrix;
using ospNumerics::Vector;

LMRectify::LMRectify(const std::vector<PointMatch>& matchList, int32_t imageWidth,
                     int32_t imageHeight)
    : matches(&matchList), width(imageWidth), height(imageHeight) {}

double LMRectify::focal(const Vector& params) const {
    return ModelFocal(fixedFocal, params[5], width, height);
}

Matrix LMRectify::intrinsics(const Vector& params) const {
    return CentredIntrinsics(focal(params), width, height);
}

Matrix LMRectify::inverseIntrinsics(const Vector& params) const {
    return CentredInverseIntrinsics(focal(params), width, height);
}

Matrix LMRectify::inverseIntrinsicsDerivative(const Vector& params) const {
    return CentredInverseIntrinsicsDerivative(fixedFocal > 0.0f, focal(params), width, height);
}

Matrix LMRectify::leftRotation(const Vector& params) const {
    // The y rotation acts first and z second; the left camera has no x angle because the shared x
    // rotation is fixed by the centring.
    return AxisRotation('z', false, params[1]) * AxisRotation('y', false, params[0]);
}

Matrix LMRectify::rightRotation(const Vector& params) const {
    return AxisRotation('z', false, params[4]) * AxisRotation('y', false, params[3]) *
           AxisRotation('x', false, params[2]);
}

Matrix LMRectify::fundamentalMatrix(const Vector& params) const {
    const Matrix kinv = inverseIntrinsics(params);
    // Both cameras share K^-1, so F = (R_l K^-1)^T E (R_r K^-1) with E the essential matrix of a
    // rectified pair.
    return transpose(leftRotation(params) * kinv) * RectifiedEssential() *
           (rightRotation(params) * kinv);
}

void LMRectify::evaluate(const Vector& params, Vector& values) {
    SampsonDistances(fundamentalMatrix(params), *matches, values);
}

void LMRectify::jacobian(const Vector& params, Matrix& jac) {
    const Matrix kinv = inverseIntrinsics(params);
    const Matrix dkinv = inverseIntrinsicsDerivative(params);
    RotationJacobian t = RotationJacobianTerms(AxisRotation, params, kinv, kinv);
    // One focal for both cameras: its column has both cameras' terms.
    t.dF.push_back(MatrixSum(transpose(t.r1 * dkinv) * t.eb, t.a * (t.r2 * dkinv)));
    // The focal column was pushed last, so with six terms it lines up with params[5].
    SampsonJacobian(t.f, t.dF.data(), 6, *matches, jac);
}

void LMRectify::CentreRectification(const Vector& params, Matrix& hl, Matrix& hr) const {
    const Matrix kinv = inverseIntrinsics(params);
    CentreHomographies(intrinsics(params), leftRotation(params), kinv, rightRotation(params), kinv,
                       width, height, hl, hr);
}

float* FitRectification(float* result, int32_t width, int32_t height,
                        const std::vector<PointMatch>& matches, float initialFocal, Matrix& hl,
                        Matrix& hr) {
    LMRectify model(matches, width, height);
    Vector params(6);
    // Only the focal exponent is seeded, from initialFocal through FocalExponent; the fit then
    // moves it together with the angles.
    params[5] = FocalExponent(initialFocal, width, height);

    FitToZeroDistance(model, params, static_cast<int32_t>(matches.size()), result);

    const Matrix k = model.intrinsics(params);
    const Matrix kinv = model.inverseIntrinsics(params);
    // K R K^-1 re-projects each image as if its camera were turned by R, keeping the common
    // intrinsics K on both sides.
    hl = k * model.leftRotation(params) * kinv;
    hr = k * model.rightRotation(params) * kinv;
    model.CentreRectification(params, hl, hr);
    return result;
}

int32_t MatchDisparityRange(const std::vector<PointMatch>& matches, const Matrix& hl,
                            const Matrix& hr, int32_t* minOut, int32_t* maxOut) {
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    bool any = false;
    for (const PointMatch& m : matches) {
        double xl = m.x1;
        double yl = m.y1;
        double xr = m.x2;
        double yr = m.y2;
        ospNumerics::mapPoint(hl, xl, yl);
        ospNumerics::mapPoint(hr, xr, yr);
        const double d = xl - xr;
        // A point mapped onto the line at infinity gives an infinite or NaN coordinate; such a
        // match adds nothing to the range.
        if (!std::isfinite(d)) {
            continue;
        }
        lo = std::fmin(lo, d);
        hi = std::fmax(hi, d);
        any = true;
    }
    // Storing a minimum above the maximum marks an empty range for the caller.
    if (!any) {
        *minOut = INT32_MAX;
        *maxOut = INT32_MIN;
        return *minOut;
    }
    *minOut = SaturatingMagnitude(SaturateToInt32(std::floor(lo)));
    *maxOut = SaturatingMagnitude(SaturateToInt32(std::ceil(hi)));
    return *minOut;
}
