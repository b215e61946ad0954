// The rectification model for pairs whose cameras may differ: each camera
// has its own focal length and the second camera's principal point may move
// away from its image centre. Both images are mapped into the first camera's
// intrinsics. Nothing in the disparity road uses it; it is kept beside the
// shared-focal model for modules with unequal lenses.
#ifndef DISPARITY_RECTIFY_LM_RECTIFY_LRD_H
#define DISPARITY_RECTIFY_LM_RECTIFY_LRD_H

#include <cstdint>
#include <vector>

#include "min_lm.h"
#include "numerics_matrix.h"

// Parameters: 0..4 the angles of the shared-focal model; 5 and 6 the focal
// exponents of the first and second camera (f = 3^g (width + height)); 7 and
// 8 the horizontal and vertical principal-point factors of the second camera
// (1 puts it at the image centre). Rotations about y use the opposite sign
// convention to the shared-focal model.
class LMRectify_LRD : public ospNumerics::MinLM {
public:
    // The model keeps a pointer to the caller's list, which must outlive it.
    LMRectify_LRD(const std::vector<PointMatch>& matchList, int32_t imageWidth,
                  int32_t imageHeight);
    LMRectify_LRD(std::vector<PointMatch>&&, int32_t, int32_t) = delete;

    void evaluate(const ospNumerics::Vector& params, ospNumerics::Vector& values) override;
    void jacobian(const ospNumerics::Vector& params, ospNumerics::Matrix& jac) override;

    double firstFocal(const ospNumerics::Vector& params) const;
    double secondFocal(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix firstIntrinsics(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix firstInverseIntrinsics(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix secondInverseIntrinsics(const ospNumerics::Vector& params) const;
    // Derivative of the second inverse intrinsics by parameter 6, 7 or 8.
    ospNumerics::Matrix secondInverseIntrinsicsDerivative(const ospNumerics::Vector& params,
                                                          int32_t index) const;
    ospNumerics::Matrix leftRotation(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix rightRotation(const ospNumerics::Vector& params) const;
    ospNumerics::Matrix fundamentalMatrix(const ospNumerics::Vector& params) const;

    void CentreRectificationLRD(const ospNumerics::Vector& params, ospNumerics::Matrix& hl,
                                ospNumerics::Matrix& hr) const;

    const std::vector<PointMatch>* matches;
    int32_t width;
    int32_t height;
    // Positive values are the focal lengths themselves; parameters 5 and 6
    // then have no effect.
    float fixedFocal1 = -1.0f;
    float fixedFocal2 = -1.0f;
};

// As FitRectification, with one starting focal length per camera (> 0).
float* FitRectificationLRD(float* result, int32_t width, int32_t height,
                           const std::vector<PointMatch>& matches, float initialFocal1,
                           float initialFocal2, ospNumerics::Matrix& hl, ospNumerics::Matrix& hr);

#endif
