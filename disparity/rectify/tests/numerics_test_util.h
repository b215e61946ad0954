// Small builders shared by the numerics tests.
#ifndef DISPARITY_RECTIFY_TESTS_NUMERICS_TEST_UTIL_H
#define DISPARITY_RECTIFY_TESTS_NUMERICS_TEST_UTIL_H

#include <cstdint>
#include <initializer_list>
#include <opencv2/core.hpp>
#include <random>

#include "numerics_matrix.h"

namespace numerics_test {

// Elements uniform in [-range, range), reproducible from the seed.
inline ospNumerics::Matrix RandomMatrix(int32_t rows, int32_t cols, uint32_t seed,
                                        double range = 1.0) {
    // A fixed seed makes each call with the same arguments return the same matrix.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-range, range);
    ospNumerics::Matrix m(rows, cols);
    // Draws go into m.data in storage order, so Matrix's layout decides which element receives
    // which value.
    for (size_t k = 0; k < m.size(); ++k) {
        m.data[k] = u(rng);
    }
    return m;
}

inline ospNumerics::Vector MakeVector(std::initializer_list<double> values) {
    ospNumerics::Vector v(static_cast<int32_t>(values.size()));
    int32_t k = 0;
    for (double d : values) {
        v[k++] = d;
    }
    return v;
}

inline cv::Mat ToCv(const ospNumerics::Matrix& m) {
    // CV_64F matches Matrix's doubles, so at<double> is the correct accessor. Copying by index
    // keeps the result independent of Matrix's storage.
    cv::Mat c(m.rows, m.cols, CV_64F);
    for (int32_t i = 0; i < m.rows; ++i) {
        for (int32_t j = 0; j < m.cols; ++j) {
            c.at<double>(i, j) = m(i, j);
        }
    }
    return c;
}

}  // namespace numerics_test

#endif
