/*
 * Checks the single-plane, two-byte-pair and three-byte rotations and the 2x point subsampler
 * against hand-worked outputs and against OpenCV's rotate. The rotations take source, source
 * pitch, destination, destination pitch, source width, source height and angle. OpenCV sources are
 * cut from wider matrices, so their pitch is larger than a row. The last test lists the inputs
 * that are refused or left as a no-op.
 */
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "osim_types.h"
#include "rotate_plane.h"
#include "scaling.h"

namespace {

using RotateFn = int32_t (*)(TaskEngine*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                             int32_t);

TEST(RotatePlane, WorkedExamples) {
    const uint8_t src[] = {1, 2, 3, 4, 5, 6};  // 2 wide, 3 high
    std::vector<uint8_t> dst(6, 0);
    // Rotating 90 clockwise turns the 2x3 source into 3 wide by 2 high: the first output row reads
    // the first column bottom up (5, 3, 1).
    EXPECT_EQ(RotatePlane(nullptr, 8, src, 2, dst.data(), 3, 2, 3, 90), OSP_OK);
    EXPECT_EQ(dst, (std::vector<uint8_t>{5, 3, 1, 6, 4, 2}));
    EXPECT_EQ(RotatePlane(nullptr, 8, src, 2, dst.data(), 3, 2, 3, 270), OSP_OK);
    EXPECT_EQ(dst, (std::vector<uint8_t>{2, 4, 6, 1, 3, 5}));
    std::vector<uint8_t> before = dst;
    // A refused angle must leave the earlier 270 result in dst untouched.
    EXPECT_EQ(RotatePlane(nullptr, 8, src, 2, dst.data(), 3, 2, 3, 45), OSP_ERR_UNSUPPORTED);
    EXPECT_EQ(dst, before);

    // 180 puts the reversed row at the end of the destination pitch.
    const uint8_t row[] = {1, 2, 3};
    uint8_t out[4] = {9, 9, 9, 9};
    // A 3-byte row in a 4-byte pitch is written reversed into the last three bytes, so the leading
    // 9 survives.
    EXPECT_EQ(RotatePlane(nullptr, 8, row, 3, out, 4, 3, 1, 180), OSP_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{9, 3, 2, 1}));
    const uint8_t pairs[] = {1, 2, 3, 4};
    uint8_t swapped[4] = {};
    // Byte pairs move as units: (1,2)(3,4) becomes (3,4)(1,2), not a byte-reversed row.
    EXPECT_EQ(RotatePlaneUV(nullptr, 8, pairs, 4, swapped, 4, 2, 1, 180), OSP_OK);
    EXPECT_EQ(std::vector<uint8_t>(swapped, swapped + 4), (std::vector<uint8_t>{3, 4, 1, 2}));

    const uint8_t grid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    uint8_t sub[4] = {};
    // Keeps the even rows and even columns of the 4x4 grid, so the values are 0, 2, 8 and 10.
    Subsample2xPlane(grid, 4, 4, 4, sub, 2, 2, 2);
    EXPECT_EQ(std::vector<uint8_t>(sub, sub + 4), (std::vector<uint8_t>{0, 2, 8, 10}));
}

TEST(RotatePlane, EqualsOpenCvRotate) {
    const struct {
        int32_t angle;
        int code;
    } angles[] = {{90, cv::ROTATE_90_CLOCKWISE}, {180, cv::ROTATE_180}, {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
    const RotateFn fns[] = {RotatePlane, RotatePlaneUV, RotatePlaneBGR};
    for (const auto& a : angles) {
        for (int s = 1; s <= 3; ++s) {
            // The five spare bytes per row give a source pitch wider than its 41 * s used bytes.
            cv::Mat padded(23, 41 * s + 5, CV_8UC1);
            cv::randu(padded, 0, 256);
            const cv::Mat src = padded.colRange(0, 41 * s).reshape(s);
            cv::Mat expected;
            cv::rotate(src, expected, a.code);
            const int pad = a.angle == 180 ? 0 : 3;  // 180 fills the pitch from its end
            cv::Mat dst(expected.rows, expected.cols * s + pad, CV_8UC1, cv::Scalar(0));
            // The kernel is chosen by channel count: s = 1 uses RotatePlane, 2 uses RotatePlaneUV
            // and 3 uses RotatePlaneBGR.
            ASSERT_EQ(fns[s - 1](nullptr, 8, src.data, int32_t(src.step), dst.data, int32_t(dst.step), 41, 23, a.angle),
                      OSP_OK);
            const cv::Mat got = dst.colRange(0, expected.cols * s).reshape(s);
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << a.angle << " size " << s;
        }
    }
}

TEST(RotatePlane, RefusesPitchesThatCannotHoldARow) {
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> dst(12, 0);
    EXPECT_EQ(RotatePlane(nullptr, 8, src, 2, dst.data(), 2, 2, 3, 90), OSP_ERR_INVALID_ARG);   // row of 3
    EXPECT_EQ(RotatePlane(nullptr, 8, src, 1, dst.data(), 2, 2, 3, 180), OSP_ERR_INVALID_ARG);  // source
    // Two three-byte pixels need a 6-byte destination row, but the pitch is 5.
    EXPECT_EQ(RotatePlaneBGR(nullptr, 8, src, 6, dst.data(), 5, 2, 1, 180), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(RotatePlane(nullptr, 8, nullptr, 2, dst.data(), 3, 2, 3, 90), OSP_ERR_INVALID_ARG);
    EXPECT_EQ(RotatePlane(nullptr, 8, src, 2, dst.data(), 3, 2, 0, 90), OSP_OK);  // no rows: nothing to do
    EXPECT_EQ(dst, std::vector<uint8_t>(12, 0));
}

}  // namespace
