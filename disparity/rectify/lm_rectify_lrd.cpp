/*
 * Implements the unequal-camera model: separate focal exponents for the two cameras and a movable
 * principal point for the second. The first camera's intrinsics are centred as in the shared-focal
 * model, while the second's are built here from parameters 6 to 8. The fundamental matrix combines
 * each camera's rotation with its own inverse intrinsics. jacobian extends the angle terms with
 * one column per focal and per principal-point factor, in parameter order. FitRectificationLRD
 * maps both images into the first camera's intrinsics before centring.
 */
#include "lm_rectify_lrd.h"

#include <cmath>

#include "rectify_geometry.h"

using ospNumerics::Matrix;
using ospNumerics::Vector;

LMRectify_LRD::LMRectify_LRD(const std::vector<PointMatch>& matchList, int32_t imageWidth,
                             int32_t imageHeight)
    : matches(&matchList), width(imageWidth), height(imageHeight) {}

double LMRectify_LRD::firstFocal(const Vector& params) const {
    return ModelFocal(fixedFocal1, params[5], width, height);
}

double LMRectify_LRD::secondFocal(const Vector& params) const {
    return ModelFocal(fixedFocal2, params[6], width, height);
}

Matrix LMRectify_LRD::firstIntrinsics(const Vector& params) const {
    return CentredIntrinsics(firstFocal(params), width, height);
}

Matrix LMRectify_LRD::firstInverseIntrinsics(const Vector& params) const {
    return CentredInverseIntrinsics(firstFocal(params), width, height);
}

Matrix LMRectify_LRD::secondInverseIntrinsics(const Vector& params) const {
    const double g = 1.0 / secondFocal(params);
    Matrix k(3);
    k(0, 0) = g;
    k(1, 1) = g;
    // The principal point sits at params[7] * width / 2; with width 640 and factor 1 this entry is
    // -320 / f2.
    k(0, 2) = static_cast<double>(width) * -0.5 * params[7] * g;
    k(1, 2) = static_cast<double>(height) * -0.5 * params[8] * g;
    return k;
}

Matrix LMRectify_LRD::secondInverseIntrinsicsDerivative(const Vector& params,
                                                        int32_t index) const {
    // ln 3 / 2, the derivative of 0.5 * 3^-g by -g.
    constexpr double kHalfLn3 = 0.5493061443340549;
    Matrix d(3, 3);
    const double f2 = secondFocal(params);
    const double g = 1.0 / f2;
    switch (index) {
        case 6:
            // A fixed second focal leaves the derivative all zero, so its Jacobian column is zero
            // and the fit does not move parameter 6.
            if (fixedFocal2 > 0.0f) {
                break;
            }
            // With f = 3^g (width + height), d(1/f)/dg = -ln 3 / f on the diagonal, and the
            // offsets -0.5 width params[7] / f change by +0.5 width params[7] ln 3 / f.
            d(0, 0) = -kLn3 * g;
            d(1, 1) = -kLn3 * g;
            d(0, 2) = static_cast<double>(width) * kHalfLn3 * params[7] * g;
            d(1, 2) = static_cast<double>(height) * kHalfLn3 * params[8] * g;
            break;
        case 7:
            // Only the x offset holds params[7], and linearly, so its derivative is the constant
            // -0.5 width / f2.
            d(0, 2) = static_cast<double>(width) * -0.5 / f2;
            break;
        case 8:
            d(1, 2) = static_cast<double>(height) * -0.5 / f2;
            break;
        default:
            break;
    }
    return d;
}

Matrix LMRectify_LRD::leftRotation(const Vector& params) const {
    return AxisRotationVariant('z', false, params[1]) * AxisRotationVariant('y', false, params[0]);
}

Matrix LMRectify_LRD::rightRotation(const Vector& params) const {
    return AxisRotationVariant('z', false, params[4]) * AxisRotationVariant('y', false, params[3]) *
           AxisRotationVariant('x', false, params[2]);
}

Matrix LMRectify_LRD::fundamentalMatrix(const Vector& params) const {
    return transpose(leftRotation(params) * firstInverseIntrinsics(params)) *
           RectifiedEssential() * (rightRotation(params) * secondInverseIntrinsics(params));
}

void LMRectify_LRD::evaluate(const Vector& params, Vector& values) {
    SampsonDistances(fundamentalMatrix(params), *matches, values);
}

void LMRectify_LRD::jacobian(const Vector& params, Matrix& jac) {
    // Each camera's own inverse intrinsics enter the angle terms, since here the two differ.
    RotationJacobian t = RotationJacobianTerms(AxisRotationVariant, params, firstInverseIntrinsics(params),
                                               secondInverseIntrinsics(params));
    const Matrix dk1inv =
        CentredInverseIntrinsicsDerivative(fixedFocal1 > 0.0f, firstFocal(params), width, height);
    // The first focal reaches only the left factor of F; this becomes column 5.
    t.dF.push_back(transpose(t.r1 * dk1inv) * t.eb);
    // Parameters 6 to 8 reach only the right factor, giving columns 6, 7 and 8 of the nine.
    for (int32_t k = 6; k < 9; ++k) t.dF.push_back(t.a * (t.r2 * secondInverseIntrinsicsDerivative(params, k)));
    SampsonJacobian(t.f, t.dF.data(), 9, *matches, jac);
}

void LMRectify_LRD::CentreRectificationLRD(const Vector& params, Matrix& hl, Matrix& hr) const {
    CentreHomographies(firstIntrinsics(params), leftRotation(params),
                       firstInverseIntrinsics(params), rightRotation(params),
                       secondInverseIntrinsics(params), width, height, hl, hr);
}

float* FitRectificationLRD(float* result, int32_t width, int32_t height,
                           const std::vector<PointMatch>& matches, float initialFocal1,
                           float initialFocal2, Matrix& hl, Matrix& hr) {
    LMRectify_LRD model(matches, width, height);
    Vector params(9);
    params[5] = FocalExponent(initialFocal1, width, height);
    params[6] = FocalExponent(initialFocal2, width, height);
    params[7] = 1.0;
    params[8] = 1.0;

    FitToZeroDistance(model, params, static_cast<int32_t>(matches.size()), result);

    const Matrix k1 = model.firstIntrinsics(params);
    hl = k1 * model.leftRotation(params) * model.firstInverseIntrinsics(params);
    // hr pairs the second camera's rotation and inverse intrinsics with k1, the same outer
    // intrinsics as hl.
    hr = k1 * model.rightRotation(params) * model.secondInverseIntrinsics(params);
    model.CentreRectificationLRD(params, hl, hr);
    return result;
}
