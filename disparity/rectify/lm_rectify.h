// Rectification of an uncalibrated pair by a two-camera rotation model with
// one shared focal length and the principal points at the image centres.
// The rotations and the focal length are fitted so that every correspondence
// meets the epipolar constraint of a rectified pair (equal rows); the error
// of a correspondence is its signed Sampson distance to that constraint.
#ifndef DISPARITY_RECTIFY_LM_RECTIFY_H
#define DISPARITY_RECTIFY_LM_RECTIFY_H

#include <cstdint>
#include <vector>

#include "min_lm.h"
#include "numerics_matrix.h"

// Parameters: 0, 1 the first camera's angles about y and z; 2, 3, 4 the
// second camera's about x, y and z (radians); 5 the focal exponent g, the
// focal length being 3^g (width + height) pixels. The rotation about x that
// both cameras share is set by the centring afterwards.
class LMRectify : public ospNumerics::MinLM {
public:
    // The model keeps a pointer to the caller's list, which must outlive it.
    LMRectify(const std::vector<PointMatch>& matchList, int32_t imageWidth, int32_t imageHeight);
    LMRectify(std::vector<PointMatch>&&, int32_t, int32_t) = delete;

    void evaluate(const ospNumerics::Vector& params, ospNumerics::Vector& values) override;
    void jacobian(const ospNumerics::Vector& params, ospNumerics::Matrix& jac) override;

    double focal(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix intrinsics(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix inverseIntrinsics(const ospNumerics::Vector& params) const;
    // The derivative of inverseIntrinsics by parameter 5.
    ospNumerics::Matrix inverseIntrinsicsDerivative(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix leftRotation(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix rightRotation(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix fundamentalMatrix(const ospNumerics::Vector& params) const;

    // Turns HL and HR (as built from `params`) so that the first image's
    // centre maps onto itself and the second's onto the middle column.
    void CentreRectification(const ospNumerics::Vector& params, ospNumerics::Matrix& hl,
                             ospNumerics::Matrix& hr) const;

    const std::vector<PointMatch>* matches;
    int32_t width;
    int32_t height;
    // A positive value is the focal length itself; parameter 5 then has no
    // effect (its Jacobian column is zero, so the fit leaves it alone).
    float fixedFocal = -1.0f;
};

// Fits the model to `matches` (at least one), starting from `initialFocal`
// pixels (> 0), and writes the centred homographies of the first and second
// image into hl and hr (not normalised). result[0] is the root-mean-square
// Sampson distance before the fit, result[1] after it. Returns result.
float* FitRectification(float* result, int32_t width, int32_t height,
                        const std::vector<PointMatch>& matches, float initialFocal,
                        ospNumerics::Matrix& hl, ospNumerics::Matrix& hr);

// Bounds the horizontal disparities x(HL p1) - x(HR p2) of the matches:
// stores |floor(lowest)| in *minOut and |ceil(highest)| in *maxOut and
// returns *minOut. The conversions saturate as the 32-bit target's do;
// matches whose disparity is not finite are skipped. With no finite disparity
// it stores INT32_MAX and INT32_MIN.
int32_t MatchDisparityRange(const std::vector<PointMatch>& matches, const ospNumerics::Matrix& hl,
                            const ospNumerics::Matrix& hr, int32_t* minOut, int32_t* maxOut);

#endif
