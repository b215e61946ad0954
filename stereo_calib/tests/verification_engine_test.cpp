/*
 * Tests the verification engine's C entry points with rigcheck test controls, which record the
 * arguments of each verification call and can force its result, and kitbase controls, which count
 * live allocations and can fail one. The fixture renders a synthetic chessboard pair from a rig,
 * writes the rig's true record and its stored blob, and TearDown checks that no allocation
 * outlives a test. The tests cover NV21 inputs passed through unchanged, BGR888 inputs converted
 * into a freed NV21 work image, other formats and library codes passed back, refusals that change
 * nothing, rotation queries, and an altered rotation showing as vertical offset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "board_scene.h"
#include "kitbase_test.h"
#include "mc_api.h"
#include "rigcheck.h"
#include "rigcheck_test.h"
#include "stereo_test_util.h"
#include "verification_engine.h"

namespace {

using stereotest::Blob;
using stereotest::Image;
using stereotest::Record;

// Lets Engine free the handle through MC_DestroyEngine when it goes out of scope.
struct EngineDeleter {
    void operator()(void* e) const { MC_DestroyEngine(e); }
};
using Engine = std::unique_ptr<void, EngineDeleter>;

constexpr double kDegree = 3.14159265358979323846 / 180;

// The synthetic rig's true record, and a view pair of it.
Record RigRecord(const board_scene::Rig& rig) {
    // Zero-filled, so the distortion, error and other unset fields read as 0.
    Record record{};
    // The left camera is at offset 0 and the right at 80, and both get the same matrix: fx at +0,
    // fy at +8, cx at +16, cy at +24.
    for (size_t camera : {0u, 80u}) {
        stereotest::SetDoubleAt(record.data(), camera + 0, rig.camera(0, 0));
        stereotest::SetDoubleAt(record.data(), camera + 8, rig.camera(1, 1));
        stereotest::SetDoubleAt(record.data(), camera + 16, rig.camera(0, 2));
        stereotest::SetDoubleAt(record.data(), camera + 24, rig.camera(1, 2));
    }
    // Rotation at 184 and translation at 208, three doubles each.
    for (size_t k = 0; k < 3; ++k) {
        stereotest::SetDoubleAt(record.data(), 184 + 8 * k, rig.rotation[static_cast<int>(k)]);
        stereotest::SetDoubleAt(record.data(), 208 + 8 * k, rig.translation[static_cast<int>(k)]);
    }
    return record;
}

class VerificationEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset in SetUp and TearDown, so a failure forced in one test cannot reach the next.
        RgckResetControls();
        // 0 turns allocation failure off; the refusal test uses 1 and 2 to fail the first or
        // second work image.
        KitbaseFailAllocation(0);
        const auto pose = board_scene::CalibrationPoses()[2];
        left_ = board_scene::RenderView(rig_, pose.rotation, pose.translation, false);
        right_ = board_scene::RenderView(rig_, pose.rotation, pose.translation, true);
        record_ = RigRecord(rig_);
        blob_ = stereotest::StoredBlobOf(record_);
        // Members are initialised before SetUp, so the engine's own blocks are already counted;
        // TearDown compares while the engine is still alive.
        liveBlocks_ = KitbaseLiveBlocks();
    }
    void TearDown() override {
        RgckResetControls();
        KitbaseFailAllocation(0);
        EXPECT_EQ(liveBlocks_, KitbaseLiveBlocks());
    }

    _OspStereoImageData Pair(Image* l, Image* r) const {
        return {&l->desc, &r->desc, board_scene::kColumns, board_scene::kRows};
    }

    board_scene::Rig rig_;
    cv::Mat left_, right_;
    Record record_;
    Blob blob_;
    int64_t liveBlocks_ = 0;
    Engine engine_{MC_CreateEngine()};
};

// NV21 inputs go to the library as they are, with the words, the blob's record
// and the record count 1; the results come back as slots 7, 6 and 8.
TEST_F(VerificationEngineTest, Nv21PairReachesTheLibraryUnchanged) {
    // Left has a pitch of width + 4 and right none, so the recorded descriptors must be the
    // caller's own, padding included.
    Image l = stereotest::Nv21Of(left_, 4);
    Image r = stereotest::Nv21Of(right_);
    _OspStereoImageData pair = Pair(&l, &r);
    const Blob before = blob_;
    double first = -1, second = -1, third = -1;
    ASSERT_EQ(OSP_OK, MC_ModuleVerification(engine_.get(), &pair, blob_.data(), &first, &second, &third, nullptr));
    EXPECT_EQ(before, blob_);

    RgckVerificationArgs seen;
    RgckLastVerification(&seen);
    EXPECT_EQ(&l.desc, seen.left);
    EXPECT_EQ(&r.desc, seen.right);
    EXPECT_EQ(board_scene::kColumns, seen.word0);
    EXPECT_EQ(board_scene::kRows, seen.word1);
    // The library is given one 256-byte record equal to the plain record, taken from the stored
    // blob without changing the caller's blob.
    EXPECT_EQ(1, seen.recordCount);
    EXPECT_EQ(0, std::memcmp(record_.data(), seen.record, 256));

    // A direct call with the same arguments gives the expected slots: 7 becomes the first result,
    // 6 the second and 8 the third.
    double direct[RGCK_RESULT_COUNT];
    ASSERT_EQ(RGCK_OK, RGCK_ModeVerification(&l.desc, &r.desc, board_scene::kColumns, board_scene::kRows,
                                             record_.data(), 1, direct));
    EXPECT_EQ(direct[7], first);
    EXPECT_EQ(direct[6], second);
    EXPECT_EQ(direct[8], third);
    EXPECT_LT(first, 0.15);  // RMS vertical offset of the true record
}

// A BGR888 input is handed on as an NV21 work image of its size, freed before
// the call returns; odd sizes get an even pitch and (height + 1) / 2 chroma
// rows, so the converter's last chroma column and row fit (AddressSanitizer
// watches the block).
TEST_F(VerificationEngineTest, BgrInputIsConvertedIntoAnEvenPitchedWorkImage) {
    struct Case {
        int32_t width, height, pitch;
    };
    // 639 x 479 shows the rounding: the pitch goes up to the even 640, and (479 + 1) / 2 = 240
    // chroma rows follow directly after 640 * 479 luma bytes.
    for (const Case& c : {Case{640, 480, 640}, Case{639, 479, 640}}) {
        const cv::Rect roi(0, 0, c.width, c.height);
        Image l = stereotest::Packed24Of(left_(roi));
        Image r = stereotest::Nv21Of(right_(roi));
        _OspStereoImageData pair = Pair(&l, &r);
        double first = -1, second = -1, third = -1;
        ASSERT_EQ(OSP_OK, MC_ModuleVerification(engine_.get(), &pair, blob_.data(), &first, &second, &third, nullptr));
        RgckVerificationArgs seen;
        RgckLastVerification(&seen);
        // The left descriptor is replaced by the work image, while the NV21 right one is handed on
        // as is.
        EXPECT_NE(&l.desc, seen.left);
        EXPECT_EQ(&r.desc, seen.right);
        // The recorded copy of the work descriptor stays readable after its block has been freed.
        const OSIM_OFFSCREEN& work = seen.leftCopy;
        EXPECT_EQ(static_cast<PixelFormat>(OSIM_FMT_NV21), work.format);
        EXPECT_EQ(c.width, work.width);
        EXPECT_EQ(c.height, work.height);
        EXPECT_EQ(c.pitch, work.pitch[0]);
        EXPECT_EQ(c.pitch, work.pitch[1]);
        EXPECT_EQ(work.plane[0] + static_cast<ptrdiff_t>(c.pitch) * c.height, work.plane[1]);
        // The count is back to the baseline, so the work image was freed before the call returned.
        EXPECT_EQ(liveBlocks_, KitbaseLiveBlocks());
        // The converted luma shows the same board: the offsets stay small.
        EXPECT_LT(first, 0.15) << c.width;
    }
}

TEST_F(VerificationEngineTest, OtherFormatsPassUnconvertedAndLibraryCodesPassThrough) {
    Image l = stereotest::Packed24Of(left_, OSIM_FMT_RGB888);
    Image r = stereotest::Nv21Of(right_);
    _OspStereoImageData pair = Pair(&l, &r);
    double first = -1, second = -1, third = -1;
    // RGB888 is not converted; the library's format code comes back unchanged and the results are
    // 0.0.
    EXPECT_EQ(RGCK_ERR_FORMAT,
              MC_ModuleVerification(engine_.get(), &pair, blob_.data(), &first, &second, &third, nullptr));
    RgckVerificationArgs seen;
    RgckLastVerification(&seen);
    EXPECT_EQ(&l.desc, seen.left);
    EXPECT_EQ(0.0, first);
    EXPECT_EQ(0.0, second);
    EXPECT_EQ(0.0, third);

    // A failing verification still writes the results and keeps the record.
    Image l2 = stereotest::Nv21Of(left_);
    pair = Pair(&l2, &r);
    // The forced code 0x77 is returned as is, while the results are still written and the blob's
    // rotation is kept for MC_GetRotationParam.
    RgckFailCall(RGCK_CALL_VERIFICATION, 0x77);
    first = second = third = -1;
    EXPECT_EQ(0x77, MC_ModuleVerification(engine_.get(), &pair, blob_.data(), &first, &second, &third, nullptr));
    EXPECT_EQ(0.0, first);
    EXPECT_EQ(0.0, third);
    double rx = 0, ry = 0, rz = 0;
    EXPECT_EQ(OSP_OK, MC_GetRotationParam(engine_.get(), &rx, &ry, &rz));
    EXPECT_EQ(rig_.rotation[0], rx);
    EXPECT_EQ(rig_.rotation[1], ry);
    EXPECT_EQ(rig_.rotation[2], rz);
}

// Bad arguments give 2 (no memory for a work image 4) before the library is
// called, write no result and keep the engine's record.
TEST_F(VerificationEngineTest, RefusedCallsChangeNothing) {
    Image l = stereotest::Nv21Of(left_);
    Image r = stereotest::Nv21Of(right_);
    Image bgr = stereotest::Packed24Of(left_);
    Image bgr2 = stereotest::Packed24Of(right_);
    // One column is too narrow for the converter, which refuses it.
    Image thin = stereotest::Packed24Of(left_(cv::Rect(0, 0, 1, 40)));
    _OspStereoImageData pair = Pair(&l, &r);
    _OspStereoImageData noLeft{nullptr, &r.desc, 9, 6};
    _OspStereoImageData noRight{&l.desc, nullptr, 9, 6};
    _OspStereoImageData thinPair = Pair(&thin, &r);
    _OspStereoImageData bgrPair = Pair(&bgr, &bgr2);
    double a = -1, b = -1, c = -1;
    struct Case {
        _OspStereoImageData* images;
        unsigned char* blob;
        double *first, *second, *third;
        int32_t failAllocation;
        ResultCode expected;
    };
    const Case cases[] = {
        {nullptr, blob_.data(), &a, &b, &c, 0, OSP_ERR_INVALID_ARG},
        {&pair, nullptr, &a, &b, &c, 0, OSP_ERR_INVALID_ARG},
        {&pair, blob_.data(), nullptr, &b, &c, 0, OSP_ERR_INVALID_ARG},
        {&pair, blob_.data(), &a, nullptr, &c, 0, OSP_ERR_INVALID_ARG},
        {&pair, blob_.data(), &a, &b, nullptr, 0, OSP_ERR_INVALID_ARG},
        {&noLeft, blob_.data(), &a, &b, &c, 0, OSP_ERR_INVALID_ARG},
        {&noRight, blob_.data(), &a, &b, &c, 0, OSP_ERR_INVALID_ARG},
        {&thinPair, blob_.data(), &a, &b, &c, 0, OSP_ERR_INVALID_ARG},  // converter refuses 1 column
        {&bgrPair, blob_.data(), &a, &b, &c, 1, OSP_ERR_NO_MEMORY},
        {&bgrPair, blob_.data(), &a, &b, &c, 2, OSP_ERR_NO_MEMORY},  // the second work image
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& k = cases[i];
        KitbaseFailAllocation(k.failAllocation);
        EXPECT_EQ(k.expected, MC_ModuleVerification(engine_.get(), k.images, k.blob, k.first, k.second, k.third,
                                                    nullptr))
            << i;
        KitbaseFailAllocation(0);
        EXPECT_EQ(liveBlocks_, KitbaseLiveBlocks()) << i;
    }
    // No case reached the library, and the caller's outputs keep their -1.
    EXPECT_EQ(0, RgckCallCount(RGCK_CALL_VERIFICATION));
    EXPECT_EQ(-1.0, a);
    EXPECT_EQ(-1.0, b);
    EXPECT_EQ(-1.0, c);
    double rx = 9, ry = 9, rz = 9;
    EXPECT_EQ(OSP_OK, MC_GetRotationParam(engine_.get(), &rx, &ry, &rz));
    // The engine never got past its checks, so its rotation is still the fresh 0.
    EXPECT_EQ(0.0, rx);
    EXPECT_EQ(0.0, ry);
    EXPECT_EQ(0.0, rz);
    // A null engine gives FAILED rather than INVALID_ARG.
    EXPECT_EQ(OSP_ERR_FAILED, MC_ModuleVerification(nullptr, &pair, blob_.data(), &a, &b, &c, nullptr));
}

TEST_F(VerificationEngineTest, RotationQueriesAndVersion) {
    double rz = 9;
    // Null outputs are skipped, and the written one is 0 on an engine that has made no call.
    EXPECT_EQ(OSP_OK, MC_GetRotationParam(engine_.get(), nullptr, nullptr, &rz));  // null outputs skipped
    EXPECT_EQ(0.0, rz);
    EXPECT_EQ(OSP_ERR_FAILED, MC_GetRotationParam(nullptr, &rz, &rz, &rz));

    Image l = stereotest::Nv21Of(left_);
    Image r = stereotest::Nv21Of(right_);
    _OspStereoImageData pair = Pair(&l, &r);
    double a, b, c;
    ASSERT_EQ(OSP_OK, MC_ModuleVerification(engine_.get(), &pair, blob_.data(), &a, &b, &c, nullptr));
    double rotation[3] = {7, 7, 7};
    auto* engine = static_cast<CDorUraCorrectEngine*>(engine_.get());
    // A count under 3 is refused and leaves the array untouched; 3 fills it with the blob's
    // rotation.
    EXPECT_EQ(OSP_ERR_INVALID_ARG, engine->ModuleGetRotationParams(rotation, 2));
    EXPECT_EQ(7.0, rotation[0]);
    EXPECT_EQ(OSP_OK, engine->ModuleGetRotationParams(rotation, 3));
    EXPECT_EQ(rig_.rotation[0], rotation[0]);
    EXPECT_EQ(rig_.rotation[2], rotation[2]);
    // Init and UnInit both return 1 here.
    EXPECT_EQ(1, engine->Init());
    EXPECT_EQ(1, engine->UnInit());

    const DcrVersion zero{};
    ASSERT_NE(nullptr, MC_GetVersion());
    // The version is all zero bytes.
    EXPECT_EQ(0, std::memcmp(&zero, MC_GetVersion(), sizeof zero));
    // Destroying a null engine must be accepted.
    MC_DestroyEngine(nullptr);
}

// A record whose rotation is off by one degree about the x axis leaves the
// rectified corners several pixels apart.
TEST_F(VerificationEngineTest, AlteredRotationShowsAsVerticalOffset) {
    Image l = stereotest::Nv21Of(left_);
    Image r = stereotest::Nv21Of(right_);
    _OspStereoImageData pair = Pair(&l, &r);
    double good = 0, b, c;
    ASSERT_EQ(OSP_OK, MC_ModuleVerification(engine_.get(), &pair, blob_.data(), &good, &b, &c, nullptr));
    Record altered = record_;
    // One degree about x must raise the RMS vertical offset from under 0.15 to over 5 pixels.
    stereotest::SetDoubleAt(altered.data(), 184, rig_.rotation[0] + kDegree);
    Blob alteredBlob = stereotest::StoredBlobOf(altered);
    double bad = 0;
    ASSERT_EQ(OSP_OK, MC_ModuleVerification(engine_.get(), &pair, alteredBlob.data(), &bad, &b, &c, nullptr));
    EXPECT_LT(good, 0.15);
    EXPECT_GT(bad, 5.0);
}

}  // namespace
