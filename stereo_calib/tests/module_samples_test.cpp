// A real calibration: the stereo chessboard pairs shipped with OpenCV's
// documentation (9 x 6 inner corners) through the calibration library, and a
// verification of one of its pairs with the blob that comes out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "calibration_blob.h"
#include "disparity_pipeline.h"
#include "mc_api.h"
#include "mclb_api.h"
#include "nv21_from_bgr.h"
#include "ospdcr.h"
#include "rigcheck.h"
#include "stereo_test_util.h"

namespace {

// The checks below assert that each sample image loads, so the test fails where these files are
// not installed.
const std::string kData = "/usr/share/doc/opencv-doc/examples/data/";
// Thirteen pairs, leftNN.jpg and rightNN.jpg.
constexpr int kPairs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14};
constexpr double kDegree = 3.14159265358979323846 / 180;

// ("left", 3) gives "left03.jpg" appended to the directory.
std::string SampleName(const char* side, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d.jpg", side, i);
    return kData + name;
}

// Stored byte 2047 - i is plain byte i, so the record is the first 256 plain bytes read from the
// end of the stored blob.
stereotest::Record RecordOf(const stereotest::Blob& stored) {
    stereotest::Record record;
    for (size_t i = 0; i < record.size(); ++i) record[i] = stored[stored.size() - 1 - i];
    return record;
}

TEST(ModuleSamplesTest, CalibratesTheSamplePairsAndVerifiesOneOfThem) {
    uint32_t set = 0;
    ASSERT_EQ(RGCK_OK, RGCK_CreateImageSet(&set));
    for (int i : kPairs) {
        cv::Mat l = cv::imread(SampleName("left", i), cv::IMREAD_GRAYSCALE);
        cv::Mat r = cv::imread(SampleName("right", i), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(l.empty() || r.empty()) << i;
        // Only plane 0 is given; its pitch is the Mat's step, so any row padding is honoured.
        OSIM_OFFSCREEN ld{OSIM_FMT_GRAY8, l.cols, l.rows, {l.data}, {static_cast<int32_t>(l.step[0])}};
        OSIM_OFFSCREEN rd{OSIM_FMT_GRAY8, r.cols, r.rows, {r.data}, {static_cast<int32_t>(r.step[0])}};
        ASSERT_EQ(RGCK_OK, RGCK_AddImagePair(set, &ld, &rd));
    }
    void* calib = MCLB_CreateEngine();
    // The image set and the samples' 9 x 6 inner corners, with the other fields as written.
    _allCalibrationParameters params{{static_cast<int32_t>(set), 9, 6, 25000, 0, 0, 0, 0}};
    stereotest::Blob blob{};
    unsigned int length = 0;
    ASSERT_EQ(OSP_OK, MCLB_ModuleCalibration(calib, &params, blob.data(), &length, nullptr));
    // The blob is the test's own array, so it stays valid after the engine and the set are
    // destroyed.
    MCLB_DestroyEngine(calib);
    RGCK_DestroyImageSet(set);
    const stereotest::Record record = RecordOf(blob);

    cv::FileStorage intrinsics(kData + "left_intrinsics.yml", cv::FileStorage::READ);
    cv::Mat camera;
    intrinsics["camera_matrix"] >> camera;
    const double sampleFocal = camera.at<double>(0, 0);
    // Plain offsets 0 and 8 hold the left camera's fx and fy; their mean must lie within 3% of the
    // sample fx, e.g. 530 allows 514.1 to 545.9.
    const double focal = (stereotest::DoubleAt(record.data(), 0) + stereotest::DoubleAt(record.data(), 8)) / 2;
    EXPECT_NEAR(sampleFocal, focal, 0.03 * sampleFocal);
    // The exported readers see the same record.
    stereotest::Blob copy = blob;
    double error = -1;
    unsigned int count = 0;
    ASSERT_EQ(0, OspGetAverageError(copy.data(), &error, &count));
    EXPECT_EQ(1u, count);
    // Offset 232 is the average error; the reader's value must match it bit for bit.
    EXPECT_EQ(stereotest::DoubleAt(record.data(), 232), error);
    EXPECT_LT(stereotest::DoubleAt(record.data(), 232), 0.5);  // average error, pixels
    std::printf("focal %.2f (samples %.2f), error %.3f\n", focal, sampleFocal,
                stereotest::DoubleAt(record.data(), 232));

    // Verification of the first pair, given as 24-bit BGR.
    cv::Mat l = cv::imread(SampleName("left", 1), cv::IMREAD_COLOR);
    cv::Mat r = cv::imread(SampleName("right", 1), cv::IMREAD_COLOR);
    OSIM_OFFSCREEN ld{OSIM_FMT_BGR888, l.cols, l.rows, {l.data}, {static_cast<int32_t>(l.step[0])}};
    OSIM_OFFSCREEN rd{OSIM_FMT_BGR888, r.cols, r.rows, {r.data}, {static_cast<int32_t>(r.step[0])}};
    // 9 and 6 are passed on as the board's columns and rows.
    _OspStereoImageData pair{&ld, &rd, 9, 6};
    void* verify = MC_CreateEngine();
    double rms = 0, largest = 0, median = 0;
    ASSERT_EQ(OSP_OK, MC_ModuleVerification(verify, &pair, blob.data(), &rms, &largest, &median, nullptr));

    stereotest::Record altered = record;
    // Only the first rotation double at offset 184 changes; StoredBlobOf rebuilds the stored form
    // with the record repeated eight times.
    stereotest::SetDoubleAt(altered.data(), 184, stereotest::DoubleAt(record.data(), 184) + kDegree);
    stereotest::Blob alteredBlob = stereotest::StoredBlobOf(altered);
    double alteredRms = 0, alteredLargest = 0, alteredMedian = 0;
    ASSERT_EQ(OSP_OK, MC_ModuleVerification(verify, &pair, alteredBlob.data(), &alteredRms, &alteredLargest,
                                            &alteredMedian, nullptr));
    MC_DestroyEngine(verify);
    std::printf("vertical offset rms %.3f largest %.3f median %.3f; rotated by 1 degree: %.3f %.3f %.3f\n", rms,
                largest, median, alteredRms, alteredLargest, alteredMedian);
    EXPECT_LT(rms, 0.5);
    EXPECT_LT(largest, 1.5);
    // A one-degree rotation error must push the vertical offsets well past the true record's (rms
    // under 0.5, median ten times larger).
    EXPECT_GT(alteredRms, 4.0);
    EXPECT_GT(alteredMedian, 10 * median);

    // The disparity call takes the blob's focal length instead of the field of
    // view's (the 640 x 480 pair is its own work size), and accepts the blob.
    DcrParam param;
    OSPDCR_GetDefaultParam(&param);
    // Taken before the blob is set, so this is the focal length derived from the field of view.
    const float fromView = PipelineFocalLength(param, l.cols, l.rows, l.cols);
    param.calibrationBlob = blob.data();
    param.calibrationBlobSize = static_cast<int32_t>(blob.size());
    // With the blob set, the pipeline uses the mean of fx and fy from the record, which is the
    // same value as `focal` above.
    EXPECT_FLOAT_EQ(static_cast<float>(focal), PipelineFocalLength(param, l.cols, l.rows, l.cols));
    // The two sources differ by over 10 pixels, so the equality above cannot hold by chance.
    EXPECT_GT(std::fabs(fromView - static_cast<float>(focal)), 10.0f);
    // The disparity call is given NV21 images converted from the BGR pair.
    Nv21Image left = Nv21FromBgr(l), right = Nv21FromBgr(r);
    OSIM_OFFSCREEN leftImage = left.Descriptor(), rightImage = right.Descriptor();
    DcrHandle* handle = nullptr;
    ASSERT_EQ(0, OSPDCR_Init(&handle, DCR_MODE_COMPUTE));
    EXPECT_EQ(0, OSPDCR_CalcDisparityMap(handle, &leftImage, &rightImage, &param));
    OSPDCR_Uninit(&handle);
}

}  // namespace
