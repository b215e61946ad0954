/*
 * Tests the calibration engine through its C exports against the rigcheck calibration library.
 * Test controls reset the library, force a chosen call to fail with a given code, zero the handle,
 * count calls per entry point and report live sessions. Synthetic chessboard pairs are rendered
 * once and registered as an image set, whose id is calibration word 0. The tests check the blob
 * layout, the kept record, how failure codes and releases are handled, and the argument checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "board_scene.h"
#include "calibration_blob.h"
#include "calibration_engine.h"
#include "mclb_api.h"
#include "rigcheck.h"
#include "rigcheck_test.h"
#include "stereo_test_util.h"

namespace {

using stereotest::Blob;
using stereotest::DoubleAt;
using stereotest::Record;

// Destroys each test's engine through the C export, even when an ASSERT ends the test early.
struct EngineDeleter {
    void operator()(void* e) const { MCLB_DestroyEngine(e); }
};
using Engine = std::unique_ptr<void, EngineDeleter>;

// Synthetic chessboard pairs of a known rig, registered at first use.
uint32_t SceneSet() {
    // The static lambda builds the image set on first use only, and every later test shares it.
    static const uint32_t id = [] {
        uint32_t set = 0;
        EXPECT_EQ(RGCK_OK, RGCK_CreateImageSet(&set));
        const board_scene::Rig rig;
        for (const auto& pose : board_scene::CalibrationPoses()) {
            // One pose rendered with the flag false and with it true gives the pair's two views.
            const cv::Mat l = board_scene::RenderView(rig, pose.rotation, pose.translation, false);
            const cv::Mat r = board_scene::RenderView(rig, pose.rotation, pose.translation, true);
            OSIM_OFFSCREEN ld = board_scene::GreyImage(l);
            OSIM_OFFSCREEN rd = board_scene::GreyImage(r);
            EXPECT_EQ(RGCK_OK, RGCK_AddImagePair(set, &ld, &rd));
        }
        return set;
    }();
    return id;
}

class CalibrationEngineTest : public ::testing::Test {
protected:
    // Resetting stops a forced failure or a call count from one test reaching the next.
    void SetUp() override { RgckResetControls(); }
    void TearDown() override {
        RgckResetControls();
        // Expecting zero live sessions makes any handle the engine leaves unreleased fail the
        // test.
        EXPECT_EQ(0, RgckLiveSessions());
    }

    // Words of a calibration of the scene set: set, board corners, square
    // side in micrometres.
    static _allCalibrationParameters Params(uint32_t set) {
        // 25000 micrometres is a 25 mm square. The last four words are zero.
        return {{static_cast<int32_t>(set), board_scene::kColumns, board_scene::kRows, 25000, 0, 0, 0, 0}};
    }
};

TEST_F(CalibrationEngineTest, CalibrationWritesTheRecordEightTimesMirrored) {
    Engine engine(MCLB_CreateEngine());
    ASSERT_NE(nullptr, engine.get());
    _allCalibrationParameters params = Params(SceneSet());
    Blob blob;
    // The 0xEE fill and the length of 7 show which outputs the call overwrote.
    blob.fill(0xEE);
    unsigned int length = 7;
    ASSERT_EQ(OSP_OK, MCLB_ModuleCalibration(engine.get(), &params, blob.data(), &length, nullptr));
    EXPECT_EQ(2048u, length);
    // One successful calibration gives exactly one release.
    EXPECT_EQ(1, RgckCallCount(RGCK_CALL_RELEASE_MEMORY));

    // The record the calibration library gives for the same words.
    Record record{};
    // Repeating the engine's call sequence directly gives the record to compare against. This
    // assumes the same words give the same record.
    uint32_t handle = 0;
    const int32_t* w = params.words;
    RGCK_StereoLocateMemory(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], &handle);
    ASSERT_EQ(RGCK_OK, RGCK_StereoCameraCalibration(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], handle));
    ASSERT_EQ(RGCK_OK, RGCK_StereoOptimization(handle));
    ASSERT_EQ(RGCK_OK, RGCK_getParams(handle, record.data()));
    RGCK_StereoReleaseMemory(handle);
    // The first double is the left focal length x. Being near 600 px shows a real calibration
    // result rather than zeros.
    EXPECT_NEAR(600, DoubleAt(record.data(), 0), 6);

    EXPECT_EQ(stereotest::StoredBlobOf(record), blob);
    Blob plain = blob;
    EXPECT_EQ(OSP_OK, OspDecryptionCalibration(plain.data(), 2048));
    for (size_t copy = 0; copy < 8; ++copy) {
        EXPECT_EQ(0, std::memcmp(record.data(), plain.data() + 256 * copy, 256)) << copy;
    }

    // The engine keeps the record: rotation ids read doubles 184, 192, 200.
    for (long id : {0xB001L, 0xB002L, 0xB003L}) {
        double value = -1;
        EXPECT_EQ(OSP_OK, MCLB_GetCalibrationResultParam(engine.get(), id, &value));
        // For example, 0xB002 reads the double at 184 + 8 = 192.
        EXPECT_EQ(DoubleAt(record.data(), 184 + 8 * static_cast<size_t>(id - 0xB001)), value) << id;
    }
    // A failed calibration keeps it.
    RgckFailCall(RGCK_CALL_OPTIMIZATION, 7);
    // The forced code 7 comes back unchanged.
    EXPECT_EQ(7, MCLB_ModuleCalibration(engine.get(), &params, blob.data(), &length, nullptr));
    double ry = 0;
    EXPECT_EQ(OSP_OK, MCLB_GetCalibrationResultParam(engine.get(), 0xB002, &ry));
    // Still equal to the first calibration's value, so record_ was kept.
    EXPECT_EQ(DoubleAt(record.data(), 192), ry);
}

// A failing step's code comes back unchanged with the handle released, and the
// caller's blob and length stay as they were.
TEST_F(CalibrationEngineTest, FailuresPassTheLibraryCodeAndReleaseTheHandle) {
    struct Case {
        RgckCall call;
        int32_t code;
        int32_t calibrations;  // RGCK_StereoCameraCalibration calls expected
        int32_t releases;
        ResultCode expected;
    };
    const Case cases[] = {
        {RGCK_CALL_OPTIMIZATION, 7, 1, 1, 7},
        {RGCK_CALL_CAMERA_CALIBRATION, 0x33, 1, 1, 0x33},
        {RGCK_CALL_CAMERA_CALIBRATION, 2, 1, 1, 2},
        {RGCK_CALL_LOCATE_MEMORY, 9, 0, 0, 4},  // no handle: nothing to release
    };
    Engine engine(MCLB_CreateEngine());
    for (const Case& c : cases) {
        // Resetting for each case makes the call counts refer to that case alone.
        RgckResetControls();
        RgckFailCall(c.call, c.code);
        _allCalibrationParameters params = Params(SceneSet());
        Blob blob;
        blob.fill(0x5A);
        unsigned int length = 99;
        EXPECT_EQ(c.expected, MCLB_ModuleCalibration(engine.get(), &params, blob.data(), &length, nullptr));
        EXPECT_EQ(c.calibrations, RgckCallCount(RGCK_CALL_CAMERA_CALIBRATION));
        EXPECT_EQ(c.releases, RgckCallCount(RGCK_CALL_RELEASE_MEMORY));
        // The record is never fetched when a step fails.
        EXPECT_EQ(0, RgckCallCount(RGCK_CALL_GET_PARAMS));
        EXPECT_EQ(99u, length);
        // Any byte that changed would show the engine wrote the blob on failure.
        for (uint8_t b : blob) ASSERT_EQ(0x5A, b);
    }
    // A handle left 0 without a failure code: 4, nothing else called.
    RgckResetControls();
    RgckZeroHandle(1);
    _allCalibrationParameters params = Params(SceneSet());
    Blob blob{};
    unsigned int length = 0;
    // OSP_ERR_NO_MEMORY is 4.
    EXPECT_EQ(OSP_ERR_NO_MEMORY, MCLB_ModuleCalibration(engine.get(), &params, blob.data(), &length, nullptr));
    EXPECT_EQ(0, RgckCallCount(RGCK_CALL_CAMERA_CALIBRATION));
    EXPECT_EQ(0, RgckCallCount(RGCK_CALL_RELEASE_MEMORY));
}

TEST_F(CalibrationEngineTest, ArgumentsAreCheckedBeforeTheLibraryIsCalled) {
    Engine engine(MCLB_CreateEngine());
    // Set 0 does no harm here, because no call reaches the library.
    _allCalibrationParameters params = Params(0);
    Blob blob{};
    unsigned int length = 0;
    EXPECT_EQ(OSP_ERR_FAILED, MCLB_ModuleCalibration(nullptr, &params, blob.data(), &length, nullptr));
    EXPECT_EQ(OSP_ERR_INVALID_ARG, MCLB_ModuleCalibration(engine.get(), nullptr, blob.data(), &length, nullptr));
    EXPECT_EQ(OSP_ERR_INVALID_ARG, MCLB_ModuleCalibration(engine.get(), &params, nullptr, &length, nullptr));
    EXPECT_EQ(OSP_ERR_INVALID_ARG, MCLB_ModuleCalibration(engine.get(), &params, blob.data(), nullptr, nullptr));
    // No locate call was made, which shows the null checks come before the library.
    EXPECT_EQ(0, RgckCallCount(RGCK_CALL_LOCATE_MEMORY));

    double value = 5.5;
    EXPECT_EQ(OSP_ERR_FAILED, MCLB_GetCalibrationResultParam(nullptr, 0xB001, &value));
    EXPECT_EQ(OSP_ERR_INVALID_ARG, MCLB_GetCalibrationResultParam(engine.get(), 0xB001, nullptr));
    // These ids sit just outside 0xB001..0xB003, plus zero and a negative id.
    for (long id : {0L, 0xB000L, 0xB004L, -0xB001L}) {
        EXPECT_EQ(OSP_ERR_INVALID_ARG, MCLB_GetCalibrationResultParam(engine.get(), id, &value)) << id;
    }
    // The refused calls did not write value.
    EXPECT_EQ(5.5, value);
    EXPECT_EQ(OSP_OK, MCLB_GetCalibrationResultParam(engine.get(), 0xB003, &value));
    // record_ starts at zero, so the first read before any calibration gives 0.0.
    EXPECT_EQ(0.0, value);  // no calibration yet

    double r = 0;
    EXPECT_EQ(OSP_ERR_FAILED, MCLB_GetCalibrationResultParamfromData(nullptr, blob.data(), &r, &r, &r));
    EXPECT_EQ(OSP_ERR_INVALID_ARG, MCLB_GetCalibrationResultParamfromData(engine.get(), nullptr, &r, &r, &r));
    MCLB_DestroyEngine(nullptr);

    const DcrVersion* version = MCLB_GetVersion();
    ASSERT_NE(nullptr, version);
    // Each call returns the same pointer, that of one static record.
    EXPECT_EQ(version, MCLB_GetVersion());
    const DcrVersion zero{};
    EXPECT_EQ(0, std::memcmp(&zero, version, sizeof zero));
}

TEST_F(CalibrationEngineTest, RotationFromDataReadsTheStoredBlobAndSkipsNullOutputs) {
    Record record{};
    // The i*7 filler makes the bytes around the rotation nonzero, so reading at the wrong offset
    // would give a wrong value.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7);
    stereotest::SetDoubleAt(record.data(), 184, 0.25);
    stereotest::SetDoubleAt(record.data(), 192, -0.5);
    stereotest::SetDoubleAt(record.data(), 200, 1.75);
    Blob blob = stereotest::StoredBlobOf(record);
    // Only the last 256 stored bytes are read.
    std::memset(blob.data(), 0x11, 1792);
    const Blob before = blob;
    Engine engine(MCLB_CreateEngine());

    double rx = 9, ry = 9, rz = 9;
    // Only rz is written, because the two null outputs are skipped.
    EXPECT_EQ(OSP_OK, MCLB_GetCalibrationResultParamfromData(engine.get(), blob.data(), nullptr, nullptr, &rz));
    EXPECT_EQ(1.75, rz);
    // The blob is unchanged, because the engine un-mirrors a private copy.
    EXPECT_EQ(before, blob);
    EXPECT_EQ(OSP_OK, MCLB_GetCalibrationResultParamfromData(engine.get(), blob.data(), &rx, &ry, &rz));
    EXPECT_EQ(0.25, rx);
    EXPECT_EQ(-0.5, ry);
    EXPECT_EQ(before, blob);
    // The engine's own record is not changed.
    double value = 9;
    EXPECT_EQ(OSP_OK, MCLB_GetCalibrationResultParam(engine.get(), 0xB001, &value));
    // Reading from a blob leaves record_ untouched, so it is still zero.
    EXPECT_EQ(0.0, value);
}

}  // namespace
