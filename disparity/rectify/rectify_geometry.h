// What the two rectification models share: the axis rotations, the
// fundamental matrix of a rectified pair, the signed Sampson distance of each
// correspondence with its derivative, and the centring of the homographies.
#ifndef DISPARITY_RECTIFY_RECTIFY_GEOMETRY_H
#define DISPARITY_RECTIFY_RECTIFY_GEOMETRY_H

#include <cstdint>
#include <vector>

#include "min_lm.h"
#include "numerics_matrix.h"

// ln 3: the derivative of 3^g is ln 3 * 3^g.
constexpr double kLn3 = 1.0986122886681098;

// Rotation by theta about axis 'x', 'y' or 'z' (any other character gives
// the zero matrix). This convention has Ry(0, 2) = -sin theta. With
// `derivative` set it is the derivative by theta instead: theta + pi/2 in cos
// and sin and 0 on the axis's own diagonal element.
ospNumerics::Matrix AxisRotation(char axis, bool derivative, double theta);
// The same with the opposite convention about y: Ry(0, 2) = +sin theta.
ospNumerics::Matrix AxisRotationVariant(char axis, bool derivative, double theta);

// The cross-product matrix of the x unit vector: the fundamental matrix of a
// rectified pair, whose corresponding points share a row.
ospNumerics::Matrix RectifiedEssential();

// Element-wise a + b.
ospNumerics::Matrix MatrixSum(const ospNumerics::Matrix& a, const ospNumerics::Matrix& b);

// values[i] = signed Sampson distance of match i to u^T F v = 0, with
// u = (x1, y1, 1) and v = (x2, y2, 1).
void SampsonDistances(const ospNumerics::Matrix& f, const std::vector<PointMatch>& matches,
                      ospNumerics::Vector& values);
// J(i, k) = derivative of that distance when F moves along dF[k], k < count.
void SampsonJacobian(const ospNumerics::Matrix& f, const ospNumerics::Matrix* dF, int32_t count,
                     const std::vector<PointMatch>& matches, ospNumerics::Matrix& jacobian);

// The part of both models' Jacobians that the rotations make. With
// R1 = Rz(p1) Ry(p0), R2 = Rz(p4) Ry(p3) Rx(p2) (by `rotation`, one of the two
// conventions above), A = (R1 K1inv)^T E and B = R2 K2inv, the fundamental
// matrix is F = A B and dF holds its derivatives by p0..p4. The model appends
// its intrinsics' columns from the terms kept: dF by a first-camera intrinsic
// is (R1 dK1inv)^T E B, by a second-camera one A (R2 dK2inv).
struct RotationJacobian {
    ospNumerics::Matrix r1, r2, a, eb, f;
    std::vector<ospNumerics::Matrix> dF;
};
using AxisRotationFn = ospNumerics::Matrix (*)(char axis, bool derivative, double theta);
RotationJacobian RotationJacobianTerms(AxisRotationFn rotation, const ospNumerics::Vector& params,
                                       const ospNumerics::Matrix& k1inv, const ospNumerics::Matrix& k2inv);

// Turns HL = K R1 K1inv and HR = K R2 K2inv about the x axis so that the
// first image's centre maps back onto the middle row, then shifts each
// principal point so that each image's mapped centre lands on the middle
// column. `k` is the common target intrinsics, its focal length k(0, 0).
void CentreHomographies(const ospNumerics::Matrix& k, const ospNumerics::Matrix& r1,
                        const ospNumerics::Matrix& k1inv, const ospNumerics::Matrix& r2,
                        const ospNumerics::Matrix& k2inv, int32_t width, int32_t height,
                        ospNumerics::Matrix& hl, ospNumerics::Matrix& hr);

// Fits `model` from `params` towards all-zero distances: result[0] = the
// root-mean-square distance before, result[1] after the fit (0.1 pixel goal,
// at most 300 passes).
void FitToZeroDistance(ospNumerics::MinLM& model, ospNumerics::Vector& params, int32_t count,
                       float* result);

// The focal length of a model camera: `fixed` when positive, else
// 3^exponent (width + height) pixels.
double ModelFocal(float fixed, double exponent, int32_t width, int32_t height);
// K = [[f, 0, w/2], [0, f, h/2], [0, 0, 1]], its inverse, and the derivative
// of the inverse by the focal exponent (zero when `fixed` holds the focal).
ospNumerics::Matrix CentredIntrinsics(double f, int32_t width, int32_t height);
ospNumerics::Matrix CentredInverseIntrinsics(double f, int32_t width, int32_t height);
ospNumerics::Matrix CentredInverseIntrinsicsDerivative(bool fixed, double f, int32_t width,
                                                       int32_t height);

// width + height as a double, summed without overflow.
inline double SizeSum(int32_t width, int32_t height) {
    return static_cast<double>(static_cast<int64_t>(width) + static_cast<int64_t>(height));
}

// The starting focal exponent g with 3^g (width + height) = focal, computed
// in single precision.
double FocalExponent(float focal, int32_t width, int32_t height);

#endif
