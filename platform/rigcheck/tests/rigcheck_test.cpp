/*
 * Drives the rig-check C interface end to end on synthetic stereo chessboards. ImageSet and
 * AddViews fill an image set with left and right renders of the same board poses, and Calibrate
 * runs the session calls in their required order: locate, calibrate, optimise, read the record,
 * release. The 256-byte record is read and written here as 32 little-endian doubles by slot index.
 * The fixture resets the test controls around every test and then requires that no session is left
 * open. The tests cover the recovered rig, the verification offsets, refused arguments and states,
 * and the controls that force failures and record calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "board_scene.h"
#include "rigcheck.h"
#include "rigcheck_test.h"

namespace {

using board_scene::Rig;

// Radians per degree; the rotation tolerances and the one-degree change to the record are given in
// these units.
constexpr double kDegree = 3.14159265358979323846 / 180;

// Owns one image set for the length of a test; the destructor always destroys the id, even when a
// check in the test has failed.
struct ImageSet {
    uint32_t id = 0;
    ImageSet() { EXPECT_EQ(RGCK_OK, RGCK_CreateImageSet(&id)); }
    ~ImageSet() { RGCK_DestroyImageSet(id); }
    void Add(const cv::Mat& left, const cv::Mat& right) {
        OSIM_OFFSCREEN l = board_scene::GreyImage(left);
        OSIM_OFFSCREEN r = board_scene::GreyImage(right);
        // A fatal assertion here returns from Add only, so the test keeps running after a refused
        // pair and reports it as a failure.
        ASSERT_EQ(RGCK_OK, RGCK_AddImagePair(id, &l, &r));
    }
};

// Adds at most the seven calibration poses, whatever count is asked for; each pair is the same
// pose seen by the rig's left and right cameras.
void AddViews(const Rig& rig, size_t count, ImageSet* set) {
    const auto poses = board_scene::CalibrationPoses();
    for (size_t i = 0; i < count && i < poses.size(); ++i) {
        set->Add(board_scene::RenderView(rig, poses[i].rotation, poses[i].translation, false),
                 board_scene::RenderView(rig, poses[i].rotation, poses[i].translation, true));
    }
}

// Runs the whole calibration; returns the first failing code.
int32_t Calibrate(uint32_t setId, uint8_t* record) {
    // A handle that is still zero after the locate call is taken as failure, because the call's
    // own result is not checked.
    uint32_t handle = 0;
    RGCK_StereoLocateMemory(static_cast<int32_t>(setId), board_scene::kColumns,
                            board_scene::kRows, 25000, 0, 0, 0, 0, &handle);
    if (handle == 0) {
        return RGCK_ERR_MEMORY;
    }
    int32_t result = RGCK_StereoCameraCalibration(static_cast<int32_t>(setId),
                                                  board_scene::kColumns, board_scene::kRows,
                                                  25000, 0, 0, 0, 0, handle);
    if (result == RGCK_OK) {
        result = RGCK_StereoOptimization(handle);
    }
    if (result == RGCK_OK) {
        result = RGCK_getParams(handle, record);
    }
    // The release runs for every handle that was created, including when calibration, optimisation
    // or the record read has failed.
    RGCK_StereoReleaseMemory(handle);
    return result;
}

// Bytes are taken most significant first, from index * 8 + 7 down to index * 8, so the record is
// little-endian: slot 22 is bytes 176 to 183, and bytes 00 00 00 00 00 00 F0 3F give 1.0.
double RecordDouble(const uint8_t* record, int index) {
    uint64_t bits = 0;
    for (int b = 7; b >= 0; --b) {
        bits = (bits << 8) | record[index * 8 + b];
    }
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The inverse of RecordDouble: byte b of the slot takes bits 8b to 8b + 7 of the double.
void SetRecordDouble(uint8_t* record, int index, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    for (int b = 0; b < 8; ++b) {
        record[index * 8 + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
}

class RigcheckTest : public ::testing::Test {
protected:
    void SetUp() override { RgckResetControls(); }
    void TearDown() override {
        RgckResetControls();
        EXPECT_EQ(0, RgckLiveSessions());
    }
};

// The record of a calibration of the synthetic rig holds the rig's own
// cameras, rotation and translation, in the documented slots.
TEST_F(RigcheckTest, CalibrationRecoversTheSyntheticRig) {
    const Rig rig;
    ImageSet set;
    AddViews(rig, 7, &set);
    uint8_t record[RGCK_RECORD_BYTES];
    ASSERT_EQ(RGCK_OK, Calibrate(set.id, record));

    // Each camera takes ten slots, the left from slot 0 and the right from slot 10: fx, fy, cx,
    // cy, a slot that must hold exactly zero, then five distortion coefficients.
    for (int camera : {0, 10}) {
        EXPECT_NEAR(600, RecordDouble(record, camera + 0), 6);
        EXPECT_NEAR(600, RecordDouble(record, camera + 1), 6);
        EXPECT_NEAR(320, RecordDouble(record, camera + 2), 5);
        EXPECT_NEAR(240, RecordDouble(record, camera + 3), 5);
        EXPECT_EQ(0.0, RecordDouble(record, camera + 4));
        // The rig has no distortion: the five coefficients may trade off
        // against each other, but together they move no point of the part of
        // the image the board covered by more than a fraction of a pixel.
        const cv::Matx33d m(RecordDouble(record, camera), 0, RecordDouble(record, camera + 2), 0,
                            RecordDouble(record, camera + 1), RecordDouble(record, camera + 3), 0,
                            0, 1);
        std::vector<double> d;
        for (int k = 5; k < 10; ++k) {
            d.push_back(RecordDouble(record, camera + k));
        }
        std::vector<cv::Point2f> grid;
        // A grid of 10 by 7 points, x from 140 to 500 and y from 120 to 360 in steps of 40, inside
        // the image area the poses put the board in.
        for (int y = 120; y <= 360; y += 40) {
            for (int x = 140; x <= 500; x += 40) {
                grid.emplace_back(static_cast<float>(x), static_cast<float>(y));
            }
        }
        std::vector<cv::Point2f> undistorted;
        // Passing the camera matrix again as the new projection keeps the undistorted points in
        // pixels, so each difference is a shift in pixels.
        cv::undistortPoints(grid, undistorted, m, d, cv::noArray(), m);
        for (size_t i = 0; i < grid.size(); ++i) {
            EXPECT_LT(cv::norm(grid[i] - undistorted[i]), 0.5) << camera << " " << grid[i];
        }
    }
    // Slots 20, 21 and 29 must each stay below 0.3, and slot 22 must equal the seven pairs that
    // were added.
    EXPECT_LT(RecordDouble(record, 20), 0.3);
    EXPECT_LT(RecordDouble(record, 21), 0.3);
    EXPECT_EQ(7.0, RecordDouble(record, 22));
    for (int k = 0; k < 3; ++k) {
        // Slots 23 to 25 hold the rotation vector in radians and must match the rig within 0.15
        // degree per component.
        EXPECT_NEAR(rig.rotation[k], RecordDouble(record, 23 + k), 0.15 * kDegree) << k;
    }
    // Slots 26 to 28 hold the translation in millimetres, with a wider tolerance along the viewing
    // axis; slots 30 and 31 hold the image width and height.
    EXPECT_NEAR(rig.translation[0], RecordDouble(record, 26), 1.0);
    EXPECT_NEAR(rig.translation[1], RecordDouble(record, 27), 1.0);
    EXPECT_NEAR(rig.translation[2], RecordDouble(record, 28), 2.0);
    EXPECT_LT(RecordDouble(record, 29), 0.3);
    EXPECT_EQ(640.0, RecordDouble(record, 30));
    EXPECT_EQ(480.0, RecordDouble(record, 31));
}

// Verification of a pair seen by the rig finds its corners rectified onto the
// same rows; a record whose rotation is off by one degree about the baseline's
// normal leaves them several pixels apart.
TEST_F(RigcheckTest, VerificationMeasuresTheVerticalOffsetsLeftByTheRecord) {
    const Rig rig;
    // A single tilted pose, so the measured offsets are spread over rows and columns of the image.
    const auto pose = board_scene::CalibrationPoses()[1];
    const cv::Mat left = board_scene::RenderView(rig, pose.rotation, pose.translation, false);
    const cv::Mat right = board_scene::RenderView(rig, pose.rotation, pose.translation, true);
    OSIM_OFFSCREEN l = board_scene::GreyImage(left);
    OSIM_OFFSCREEN r = board_scene::GreyImage(right);

    // The rig's true record, made in the test.
    uint8_t record[RGCK_RECORD_BYTES] = {};
    // Only the focal lengths, principal points, rotation and translation are set; the distortion
    // and every other slot stay zero, matching the distortion-free rig.
    for (int camera : {0, 10}) {
        SetRecordDouble(record, camera + 0, 600);
        SetRecordDouble(record, camera + 1, 600);
        SetRecordDouble(record, camera + 2, 320);
        SetRecordDouble(record, camera + 3, 240);
    }
    for (int k = 0; k < 3; ++k) {
        SetRecordDouble(record, 23 + k, rig.rotation[k]);
        SetRecordDouble(record, 26 + k, rig.translation[k]);
    }
    double result[RGCK_RESULT_COUNT];
    ASSERT_EQ(RGCK_OK, RGCK_ModeVerification(&l, &r, board_scene::kColumns, board_scene::kRows,
                                             record, 1, result));
    // The count of corners used is 9 x 6 = 54.
    EXPECT_EQ(54.0, result[0]);
    EXPECT_LT(std::fabs(result[1]), 0.1);
    EXPECT_LT(result[7], 0.15);
    EXPECT_LT(result[6], 0.4);
    EXPECT_LE(result[3], result[1]);
    EXPECT_GE(result[4], result[1]);
    // This holds when result[1] is the mean, result[2] the standard deviation over all 54 corners
    // and result[7] the root mean square: the mean of the squares equals the mean squared plus the
    // variance.
    EXPECT_NEAR(result[7] * result[7], result[1] * result[1] + result[2] * result[2], 1e-9);

    // Slot 23 is the x component of the rotation vector; adding one degree tilts the rectified
    // right view, and 600 x tan(1°) ≈ 10.5 pixels of row offset.
    SetRecordDouble(record, 23, rig.rotation[0] + kDegree);
    double altered[RGCK_RESULT_COUNT];
    ASSERT_EQ(RGCK_OK, RGCK_ModeVerification(&l, &r, board_scene::kColumns, board_scene::kRows,
                                             record, 1, altered));
    // About focal length x tan(1 degree) = 10 pixels.
    EXPECT_GT(altered[5], 5.0);
    EXPECT_GT(altered[8], 5.0);
    EXPECT_LT(altered[5], 15.0);
}

TEST_F(RigcheckTest, CallsRefuseWhatTheyCannotUse) {
    const Rig rig;
    ImageSet two;
    // Two pairs are fewer than a calibration accepts, which the last case below relies on.
    AddViews(rig, 2, &two);
    uint32_t handle = 0;
    EXPECT_EQ(RGCK_ERR_PARAM, RGCK_StereoLocateMemory(0, 0, 0, 0, 0, 0, 0, 0, nullptr));
    // Locating with all-zero words still opens a session; only the null handle pointer is refused.
    ASSERT_EQ(RGCK_OK, RGCK_StereoLocateMemory(0, 0, 0, 0, 0, 0, 0, 0, &handle));
    ASSERT_NE(0u, handle);
    const int32_t set = static_cast<int32_t>(two.id);
    struct Case {
        int32_t w0, w1, w2, w3;
        uint32_t handle;
        int32_t expected;
    };
    // Unknown handle, unknown set, one column, zero fourth word, and too few views, in turn; each
    // case differs from the working arguments in one field.
    const Case cases[] = {
        {set, 9, 6, 25000, handle + 1000, RGCK_ERR_HANDLE},
        {set + 1000, 9, 6, 25000, handle, RGCK_ERR_HANDLE},
        {set, 1, 6, 25000, handle, RGCK_ERR_PARAM},
        {set, 9, 6, 0, handle, RGCK_ERR_PARAM},
        {set, 9, 6, 25000, handle, RGCK_ERR_VIEWS},  // two pairs only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected,
                  RGCK_StereoCameraCalibration(c.w0, c.w1, c.w2, c.w3, 0, 0, 0, 0, c.handle));
    }
    // Optimisation and the record read need a calibration that succeeded first; this session has
    // none.
    EXPECT_EQ(RGCK_ERR_STATE, RGCK_StereoOptimization(handle));
    uint8_t record[RGCK_RECORD_BYTES];
    // The 0xAB fill shows that a refused record read still writes every byte of the record as
    // zero.
    std::memset(record, 0xAB, sizeof record);
    EXPECT_EQ(RGCK_ERR_STATE, RGCK_getParams(handle, record));
    for (uint8_t b : record) {
        ASSERT_EQ(0, b);
    }
    EXPECT_EQ(RGCK_OK, RGCK_StereoReleaseMemory(handle));
    // Once released, the handle is unknown to every call.
    EXPECT_EQ(RGCK_ERR_HANDLE, RGCK_StereoReleaseMemory(handle));
    EXPECT_EQ(RGCK_ERR_HANDLE, RGCK_StereoOptimization(handle));

    // Images: only grey, NV12 and NV21 of one size.
    cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(128));
    cv::Mat small(240, 320, CV_8UC1, cv::Scalar(128));
    OSIM_OFFSCREEN g = board_scene::GreyImage(grey);
    OSIM_OFFSCREEN s = board_scene::GreyImage(small);
    OSIM_OFFSCREEN rgb = g;
    rgb.format = OSIM_FMT_RGB888;
    EXPECT_EQ(RGCK_ERR_FORMAT, RGCK_AddImagePair(two.id, &g, &rgb));
    EXPECT_EQ(RGCK_ERR_FORMAT, RGCK_AddImagePair(two.id, &g, &s));
    // A pair of equal size is still refused when its size differs from the 640 x 480 pairs already
    // in the set.
    EXPECT_EQ(RGCK_ERR_FORMAT, RGCK_AddImagePair(two.id, &s, &s));  // set holds 640 x 480
    EXPECT_EQ(RGCK_ERR_PARAM, RGCK_AddImagePair(two.id, nullptr, &g));
    double result[RGCK_RESULT_COUNT] = {};
    uint8_t zero[RGCK_RECORD_BYTES] = {};
    // A record that is otherwise all zero gets nonzero focal lengths and a baseline so that it
    // passes the record checks and the image checks are reached.
    SetRecordDouble(zero, 0, 500);
    SetRecordDouble(zero, 1, 500);
    SetRecordDouble(zero, 10, 500);
    SetRecordDouble(zero, 11, 500);
    SetRecordDouble(zero, 26, -60);
    EXPECT_EQ(RGCK_ERR_FORMAT, RGCK_ModeVerification(&g, &rgb, 9, 6, zero, 1, result));
    EXPECT_EQ(RGCK_ERR_FORMAT, RGCK_ModeVerification(&g, &s, 9, 6, zero, 1, result));
    // Only a record count of 1 is accepted.
    EXPECT_EQ(RGCK_ERR_PARAM, RGCK_ModeVerification(&g, &g, 9, 6, zero, 2, result));
    // A flat grey image holds no board, so the corner search fails.
    EXPECT_EQ(RGCK_ERR_PATTERN, RGCK_ModeVerification(&g, &g, 9, 6, zero, 1, result));
    SetRecordDouble(zero, 0, 0);
    // With a zero focal length the record is refused even though the images would fail the corner
    // search, so the record check wins over the pattern search.
    EXPECT_EQ(RGCK_ERR_PARAM, RGCK_ModeVerification(&g, &g, 9, 6, zero, 1, result));
    // The results start at zero and must still be zero after every refused call.
    for (double v : result) {
        EXPECT_EQ(0.0, v);
    }
}

TEST_F(RigcheckTest, ControlsFailCallsZeroTheHandleAndRecordTheVerification) {
    // Starting from 77 shows that the call writes zero into the handle, rather than leaving it as
    // it was.
    uint32_t handle = 77;
    // With this control set, the locate call hands back a zero handle and opens no session.
    RgckZeroHandle(1);
    RGCK_StereoLocateMemory(0, 0, 0, 0, 0, 0, 0, 0, &handle);
    EXPECT_EQ(0u, handle);
    EXPECT_EQ(0, RgckLiveSessions());
    RgckZeroHandle(0);

    RgckFailCall(RGCK_CALL_LOCATE_MEMORY, 9);
    handle = 77;
    // A forced failure returns the chosen code and also zeroes the handle.
    EXPECT_EQ(9, RGCK_StereoLocateMemory(0, 0, 0, 0, 0, 0, 0, 0, &handle));
    EXPECT_EQ(0u, handle);
    RgckFailCall(RGCK_CALL_LOCATE_MEMORY, 0);

    ASSERT_EQ(RGCK_OK, RGCK_StereoLocateMemory(0, 0, 0, 0, 0, 0, 0, 0, &handle));
    RgckFailCall(RGCK_CALL_RELEASE_MEMORY, 11);
    EXPECT_EQ(11, RGCK_StereoReleaseMemory(handle));
    EXPECT_EQ(1, RgckLiveSessions());  // a failed release keeps the session
    RgckFailCall(RGCK_CALL_RELEASE_MEMORY, 0);
    EXPECT_EQ(RGCK_OK, RGCK_StereoReleaseMemory(handle));
    // The counts include the zero-handle and failed calls as well as the successful ones, starting
    // from the reset in SetUp.
    EXPECT_EQ(3, RgckCallCount(RGCK_CALL_LOCATE_MEMORY));
    EXPECT_EQ(2, RgckCallCount(RGCK_CALL_RELEASE_MEMORY));

    cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(1));
    OSIM_OFFSCREEN g = board_scene::GreyImage(grey);
    uint8_t record[RGCK_RECORD_BYTES];
    // Each byte holds its own index, so a byte that is lost or moved on its way into the recorded
    // arguments changes the comparison.
    for (size_t i = 0; i < sizeof record; ++i) {
        record[i] = static_cast<uint8_t>(i);
    }
    double result[RGCK_RESULT_COUNT];
    RgckFailCall(RGCK_CALL_VERIFICATION, 0x51);
    EXPECT_EQ(0x51, RGCK_ModeVerification(&g, &g, 3, 4, record, 1, result));
    RgckVerificationArgs seen;
    RgckLastVerification(&seen);
    EXPECT_EQ(1, seen.seen);
    // The left descriptor is recorded by its address and the right one by a copy of its bytes, so
    // the two are compared in different ways.
    EXPECT_EQ(&g, seen.left);
    EXPECT_EQ(0, std::memcmp(&g, &seen.rightCopy, sizeof g));
    EXPECT_EQ(3, seen.word0);
    EXPECT_EQ(4, seen.word1);
    EXPECT_EQ(1, seen.recordCount);
    EXPECT_EQ(0, std::memcmp(record, seen.record, sizeof record));
    EXPECT_EQ(1, RgckCallCount(RGCK_CALL_VERIFICATION));
}

}  // namespace
