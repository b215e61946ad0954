/*
 * Exercises the handle's public entry points: default parameters, creation in each mode with its
 * three engines and work images, teardown, refusal of null pointers, and the serialized disparity
 * blob. The kitbase test hooks count live blocks and force an allocation to fail, so each test can
 * check that a call leaves the block count where it found it. A counting engine starter, installed
 * through dcr::SetEngineStarter and removed afterwards, makes the n-th engine start fail. Every
 * test opens a handle with OSPDCR_Init before using it and closes it with OSPDCR_Uninit, which
 * sets the caller's pointer to null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "bilateral_solver.h"
#include "dcr_handle.h"
#include "disp_map_blob.h"
#include "kitbase_test.h"
#include "ospdcr.h"

namespace {

TEST(DcrApi, DefaultParamIsClearedWithTheDefaultFieldOfView) {
    EXPECT_EQ(OSPDCR_GetDefaultParam(nullptr), 2);
    DcrParam param;
    // Filling the record with 0xA5 first means that each field checked below shows it was written
    // by the call, not left over from the stack.
    std::memset(&param, 0xA5, sizeof param);
    ASSERT_EQ(OSPDCR_GetDefaultParam(&param), 0);
    uint32_t bits;
    // The field's bits are compared rather than its float value, so the check is exact.
    std::memcpy(&bits, &param.fieldOfView, 4);
    EXPECT_EQ(bits, 0x428A2792u);
    EXPECT_EQ(param.orientation, 0);
    EXPECT_EQ(param.calibrationBlob, nullptr);
    EXPECT_EQ(param.calibrationBlobSize, 0);
    EXPECT_EQ(param.faceRects, nullptr);
    EXPECT_EQ(param.faceOrientations, nullptr);
    EXPECT_EQ(param.faceCount, 0);
}

TEST(DcrApi, InitRefusesBadArgumentsAndLeavesTheOutputAlone) {
    EXPECT_EQ(OSPDCR_Init(nullptr, 1), 2);
    for (int32_t mode : {0, 3, -1, INT32_MIN}) {
        // A non-null sentinel shows that a refused Init writes nothing to the output pointer.
        DcrHandle* out = reinterpret_cast<DcrHandle*>(0x1234);
        EXPECT_EQ(OSPDCR_Init(&out, mode), 2) << mode;
        EXPECT_EQ(out, reinterpret_cast<DcrHandle*>(0x1234));
    }
}

TEST(DcrApi, InitMakesTheModesWorkImagesAndThreeEnginesAndUninitFreesAll) {
    const int64_t live = KitbaseLiveBlocks();
    for (int32_t mode : {1, 2}) {
        DcrHandle* handle = nullptr;
        ASSERT_EQ(OSPDCR_Init(&handle, mode), 0);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->mode, mode);
        EXPECT_EQ(handle->mapValid, 0);
        EXPECT_EQ(handle->memContext, nullptr);
        // The first engine has 1 to 4 cores, and the other two get that count capped at 2. For
        // example, 4 cores give 4, 2, 2 and 1 core gives 1, 1, 1.
        const uint32_t cores = mcvParallelEngineCores(handle->engines[0]);
        EXPECT_GE(cores, 1u);
        EXPECT_LE(cores, 4u);
        for (int i = 1; i < 3; ++i) {
            ASSERT_NE(handle->engines[i], nullptr);
            EXPECT_EQ(mcvParallelEngineCores(handle->engines[i]), std::min(cores, 2u));
        }
        const bool compute = mode == 1;
        EXPECT_EQ(handle->guideImage != nullptr, compute);
        EXPECT_EQ(handle->leftLuma != nullptr, compute);
        EXPECT_EQ(handle->leftChroma != nullptr, compute);
        EXPECT_EQ(handle->rightLuma != nullptr, compute);
        ASSERT_NE(handle->dispMap, nullptr);
        EXPECT_TRUE(handle->dispMap->empty());
        EXPECT_EQ(handle->faceCount, 0);
        EXPECT_EQ(handle->solver, nullptr);
        EXPECT_EQ(handle->refocus, nullptr);
        // A live handle adds exactly one block to the kitbase count, and Uninit brings the count
        // back to the baseline.
        EXPECT_EQ(KitbaseLiveBlocks(), live + 1);
        EXPECT_EQ(OSPDCR_Uninit(&handle), 0);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(KitbaseLiveBlocks(), live);
    }
}

// The solver a disparity call leaves in the handle goes with it (a leak
// would show when the program ends).
TEST(DcrApi, UninitFreesTheSolver) {
    DcrHandle* handle = nullptr;
    ASSERT_EQ(OSPDCR_Init(&handle, 1), 0);
    cv::Mat luma(48, 64, CV_8UC1), chroma(24, 32, CV_8UC2);
    cv::randu(luma, 0, 256);
    cv::randu(chroma, 0, 256);
    // A solver built on the handle's second engine takes the place of the one a disparity call
    // would leave behind.
    handle->solver = CreateBilateralSolver(handle->engines[1], luma, chroma, 24, 12, 6, 48.0f);
    ASSERT_NE(handle->solver, nullptr);
    EXPECT_EQ(OSPDCR_Uninit(&handle), 0);
    EXPECT_EQ(handle, nullptr);
}

TEST(DcrApi, UninitAcceptsNull) {
    EXPECT_EQ(OSPDCR_Uninit(nullptr), 0);
    DcrHandle* none = nullptr;
    EXPECT_EQ(OSPDCR_Uninit(&none), 0);
    EXPECT_EQ(none, nullptr);
}

// Engines started and stopped through the test starter; the `failAt`-th start fails.
int gStarts = 0;
int gFailAt = 0;
std::vector<TaskEngine*> gStarted;
TaskEngine* CountingStarter(void* context, uint32_t workers) {
    // gStarts is raised before the comparison, so gFailAt = 0 never matches and every start
    // succeeds.
    if (++gStarts == gFailAt) return nullptr;
    TaskEngine* engine = mcvParallelInit(context, workers);
    gStarted.push_back(engine);
    return engine;
}

TEST(DcrApi, InitThatCannotHaveItsMemoryOrAnEngineKeepsNothing) {
    const int64_t live = KitbaseLiveBlocks();
    DcrHandle* out = reinterpret_cast<DcrHandle*>(0x1234);
    KitbaseFailAllocation(1);
    EXPECT_EQ(OSPDCR_Init(&out, 1), 4);
    EXPECT_EQ(out, reinterpret_cast<DcrHandle*>(0x1234));
    EXPECT_EQ(KitbaseLiveBlocks(), live);

    dcr::SetEngineStarter(CountingStarter);
    // Each of the three engine starts fails in turn. Init must return 4, leave the output alone
    // and hold no blocks, and exactly failAt - 1 engines were started before the failure.
    for (int failAt : {1, 2, 3}) {
        gStarts = 0;
        gFailAt = failAt;
        gStarted.clear();
        EXPECT_EQ(OSPDCR_Init(&out, 1), 4) << failAt;
        EXPECT_EQ(out, reinterpret_cast<DcrHandle*>(0x1234));
        EXPECT_EQ(KitbaseLiveBlocks(), live);
        // The engines made before the failure were started; an engine left
        // running would show as a leak when the program ends.
        EXPECT_EQ(static_cast<int>(gStarted.size()), failAt - 1);
    }
    // Restores the default starter so that later tests start real engines.
    dcr::SetEngineStarter(nullptr);
}

TEST(DcrApi, EntryPointsRefuseNullPointers) {
    DcrHandle* handle = nullptr;
    ASSERT_EQ(OSPDCR_Init(&handle, 1), 0);
    int32_t size = -1;
    uint8_t blob[16];
    EXPECT_EQ(OSPDCR_GetDispMapSize(nullptr, &size), 2);
    EXPECT_EQ(OSPDCR_GetDispMapSize(handle, nullptr), 2);
    EXPECT_EQ(OSPDCR_GetDisparityMap(nullptr, blob), 2);
    EXPECT_EQ(OSPDCR_GetDisparityMap(handle, nullptr), 2);
    EXPECT_EQ(OSPDCR_FlipDisparityMap(nullptr, blob, 16, 0), 2);
    EXPECT_EQ(OSPDCR_FlipDisparityMap(handle, nullptr, 16, 0), 2);
    // A refused size query leaves the output untouched.
    EXPECT_EQ(size, -1);
    OSPDCR_Uninit(&handle);
}

TEST(DcrApi, FreshHandleReportsAndWritesAnEmptyBlob) {
    DcrHandle* handle = nullptr;
    ASSERT_EQ(OSPDCR_Init(&handle, 2), 0);
    int32_t size = 0;
    ASSERT_EQ(OSPDCR_GetDispMapSize(handle, &size), 0);
    // A handle with no map still reports a 16-byte blob: the header alone, all zero.
    EXPECT_EQ(size, 16);
    std::vector<uint8_t> blob(24, 0xCD);
    ASSERT_EQ(OSPDCR_GetDisparityMap(handle, blob.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 16), std::vector<uint8_t>(16, 0));
    // The bytes past the reported size keep their 0xCD fill, so the call writes no more than it
    // reported.
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 16, blob.end()), std::vector<uint8_t>(8, 0xCD));
    OSPDCR_Uninit(&handle);
}

TEST(DcrApi, HeldMapWithFacesIsWrittenLittleEndianFieldByField) {
    DcrHandle* handle = nullptr;
    ASSERT_EQ(OSPDCR_Init(&handle, 1), 0);
    cv::Mat map(480, 640, CV_8UC1);
    cv::randu(map, 0, 256);
    map.copyTo(*handle->dispMap);
    handle->faceCount = 3;
    for (int i = 0; i < 3; ++i) {
        handle->faceOrientations[i] = i + 1;
        handle->faceRects[i] = {10 * i, -20 * i, 300 + i, 0x01020304 + i};
    }
    int32_t size = 0;
    ASSERT_EQ(OSPDCR_GetDispMapSize(handle, &size), 0);
    // 16 header bytes, plus 3 face records of 20 bytes, plus 640 x 480 map bytes, gives 307276.
    ASSERT_EQ(size, 16 + 60 + 640 * 480);
    std::vector<uint8_t> blob(static_cast<size_t>(size));
    ASSERT_EQ(OSPDCR_GetDisparityMap(handle, blob.data()), 0);
    // Four little-endian int32 values: 640 (0x0280), 480 (0x01E0), 640 again, and a face count of
    // 3.
    const uint8_t header[16] = {0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0, 0x80, 0x02, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(std::memcmp(blob.data(), header, 16), 0);
    // Face 2 is the record at 16 + 40: orientation 3, then {20, -40, 302, 0x01020306}.
    const uint8_t face2[20] = {3, 0, 0, 0, 20, 0, 0, 0, 0xD8, 0xFF, 0xFF, 0xFF,
                               0x2E, 0x01, 0, 0, 0x06, 0x03, 0x02, 0x01};
    // Face 2 starts at 16 + 2 x 20 = 56. Here -40 is written as 0xFFFFFFD8 and 302 as 0x012E.
    EXPECT_EQ(std::memcmp(blob.data() + 56, face2, 20), 0);
    // The map bytes follow the last record, at 16 + 60 = 76.
    EXPECT_EQ(std::memcmp(blob.data() + 76, map.data, 640 * 480), 0);

    // A face count below 1 counts no records.
    handle->faceCount = -3;
    // A negative count gives the header plus the map: 16 + 307200 bytes.
    ASSERT_EQ(OSPDCR_GetDispMapSize(handle, &size), 0);
    EXPECT_EQ(size, 16 + 640 * 480);
    OSPDCR_Uninit(&handle);
}

TEST(DcrApi, VersionRecord) {
    EXPECT_EQ(OSPDCR_GetVersion(nullptr), nullptr);
    DcrVersion version{};
    // A non-null record is filled in and returned as the same pointer, while a null record gives
    // null.
    ASSERT_EQ(OSPDCR_GetVersion(&version), &version);
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(version.build, 12021);
    EXPECT_EQ(version.revision, 88);
    EXPECT_STREQ(version.version, "Osprel_DisparityMap_1.0.12021.88");
    EXPECT_STREQ(version.buildDate, "11/09/2016");
    ASSERT_NE(version.notice, nullptr);
    EXPECT_GT(std::strlen(version.notice), 0u);
}

}  // namespace
