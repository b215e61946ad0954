/*
 * Tests mcvRotateYRestrictAngle on single-byte planes and mcvRotateUVRestrictAngle on interleaved
 * two-byte chroma pairs, for turns of 90, 180 and 270 degrees. Expected pixels come from
 * hand-worked cases and from cv::rotate. Widths for the chroma call are given in bytes, twice the
 * pair count. The last test checks several cases: other angles, destinations that are not the
 * rotated size, pitches shorter than a row and empty planes write nothing, and a null destination
 * does not crash.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "mcv_rotate.h"

namespace {

TEST(McvRotate, WorkedExamples) {
    // Rows are [1 2], [3 4], [5 6]. A clockwise 90 degree turn makes the first output row the left
    // column read bottom-up (5 3 1). A 270 degree turn makes it the right column read top-down (2
    // 4 6).
    const uint8_t src[] = {1, 2, 3, 4, 5, 6};  // 2 wide, 3 high
    struct Case {
        int32_t angle, w, h;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {90, 3, 2, {5, 3, 1, 6, 4, 2}},
        {270, 3, 2, {2, 4, 6, 1, 3, 5}},
        {180, 2, 3, {6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(6, 0);
        // Arguments are angle, source, source pitch, width and height, then destination, its
        // pitch, width and height. Here the pitch equals the width.
        mcvRotateYRestrictAngle(c.angle, src, 2, 2, 3, dst.data(), c.w, c.w, c.h);
        EXPECT_EQ(dst, c.expected) << c.angle;
    }
    const uint8_t pairs[] = {10, 20, 30, 40};  // (V0, U0), (V1, U1)
    uint8_t out[4] = {};
    // A 180 degree turn of one row of two pairs swaps the pairs but keeps V before U inside each,
    // giving 30 40 10 20 rather than a plain byte reversal.
    mcvRotateUVRestrictAngle(180, pairs, 4, 4, 1, out, 4, 4, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{30, 40, 10, 20}));
}

// Against cv::rotate on odd sizes with padded pitches; chroma as a
// two-channel matrix.
TEST(McvRotate, EqualsOpenCvRotate) {
    std::mt19937 rng(5);
    const struct {
        int32_t angle;
        int code;
    } angles[] = {{90, cv::ROTATE_90_CLOCKWISE}, {180, cv::ROTATE_180}, {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
    for (const auto& a : angles) {
        for (int channels : {1, 2}) {
            const int w = 37, h = 19;
            // Five spare bytes per row make the pitch larger than the row; the column view keeps
            // that pitch in src.step.
            cv::Mat padded(h, w * channels + 5, CV_8UC1);
            cv::randu(padded, 0, 256);
            const cv::Mat src = padded.colRange(0, w * channels).reshape(channels);
            cv::Mat expected;
            cv::rotate(src, expected, a.code);
            // The destination has three padding bytes per row; only the columns before them are
            // compared.
            cv::Mat dst(expected.rows, expected.cols * channels + 3, CV_8UC1, cv::Scalar(0));
            if (channels == 1) {
                mcvRotateYRestrictAngle(a.angle, src.data, int32_t(src.step), w, h, dst.data, int32_t(dst.step),
                                        expected.cols, expected.rows);
            } else {
                // Chroma widths are passed in bytes: 37 pairs become 2 * 37 = 74.
                mcvRotateUVRestrictAngle(a.angle, src.data, int32_t(src.step), 2 * w, h, dst.data,
                                         int32_t(dst.step), 2 * expected.cols, expected.rows);
            }
            const cv::Mat got = dst.colRange(0, expected.cols * channels).reshape(channels);
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << a.angle << " channels " << channels;
        }
    }
}

// Another angle, a destination of the wrong size, a pitch below a row or a
// null plane: nothing is written.
TEST(McvRotate, WritesNothingForWhatDoesNotFit) {
    std::vector<uint8_t> src(6, 7);
    struct Case {
        int32_t angle, srcPitch, dstPitch, dstW, dstH;
    };
    // The source is 2 by 3, so only a 3 by 2 destination fits 90 degrees, and 180 needs 2 by 3. A
    // source pitch of 1 is shorter than its 2-byte rows, and a destination pitch of 2 is shorter
    // than its 3-byte rows.
    const Case cases[] = {
        {45, 2, 3, 3, 2}, {-90, 2, 3, 3, 2}, {90, 2, 3, 2, 3},  // not rotated size
        {180, 2, 3, 3, 2}, {90, 1, 3, 3, 2}, {90, 2, 2, 3, 2},  // pitches
    };
    for (const Case& c : cases) {
        // Eight bytes leave room beyond the six a valid call would write, so any write shows.
        std::vector<uint8_t> dst(8, 0);
        mcvRotateYRestrictAngle(c.angle, src.data(), c.srcPitch, 2, 3, dst.data(), c.dstPitch, c.dstW, c.dstH);
        EXPECT_EQ(dst, std::vector<uint8_t>(8, 0)) << c.angle << " " << c.dstW << "x" << c.dstH;
    }
    std::vector<uint8_t> dst(8, 0);
    mcvRotateYRestrictAngle(90, nullptr, 2, 2, 3, dst.data(), 3, 3, 2);
    mcvRotateUVRestrictAngle(90, src.data(), 4, 4, 1, dst.data(), 2, 2, 1);  // needs 2 rows of 1 pair
    mcvRotateYRestrictAngle(90, src.data(), 2, 2, 0, dst.data(), 0, 0, 2);   // no rows
    EXPECT_EQ(dst, std::vector<uint8_t>(8, 0));
    mcvRotateYRestrictAngle(90, src.data(), 2, 2, 3, nullptr, 3, 3, 2);  // no crash
}

}  // namespace
