/*
 * Tests the refocus entry point of a handle: result codes for bad arguments and states, loading a
 * disparity-map blob on a refocus-only handle, and matching the refocus renderer run directly. It
 * also covers row padding and the face cap in the blob, and the release of the handle's refocus
 * object. Handle pairs init with uninit so a test frees its handle on any exit, and MakeBlob
 * builds the blobs the refocus calls read. A refocus-only handle keeps the first blob it loads,
 * while a compute handle renders from the map it already holds and then refuses another image
 * size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "../../refocus/tests/refocus_test_util.h"
#include "dcr_handle.h"
#include "disp_map_blob.h"
#include "kitbase_test.h"
#include "ospdcr.h"
#include "refocus_driver.h"
#include "refocus_object.h"

namespace {

struct Handle {
    DcrHandle* h = nullptr;
    // A failed init is only recorded with EXPECT, so the test goes on and the destructor still
    // calls uninit.
    explicit Handle(int32_t mode) { EXPECT_EQ(OSPDCR_Init(&h, mode), 0); }
    ~Handle() { OSPDCR_Uninit(&h); }
};

std::vector<uint8_t> MakeBlob(const cv::Mat& map, int32_t faces) {
    std::vector<int32_t> orientations(faces);
    std::vector<FaceRect> rects(faces);
    for (int32_t i = 0; i < faces; ++i) {
        // Orientations cycle through 1 to 4 and face i gets {i, 2i, 10 + i, 20 + i}, so a kept
        // face's index can be read back from its left edge, as the face-limit test does with face
        // 15.
        orientations[i] = 1 + i % 4;
        rects[i] = {i, 2 * i, 10 + i, 20 + i};
    }
    // The buffer is sized by DispMapBlobSize before writing; for 2 faces on a 640 x 480 map that
    // is 16 header bytes, 20 per face and one byte per pixel.
    std::vector<uint8_t> blob(static_cast<size_t>(DispMapBlobSize(map, faces)));
    WriteDispMapBlob(map, faces, orientations.data(), rects.data(), blob.data());
    return blob;
}

class DcrRefocus : public ::testing::Test {
protected:
    // cv::setNumThreads(0) makes OpenCV run its parallel loops on the calling thread.
    void SetUp() override { cv::setNumThreads(0); }
};

TEST_F(DcrRefocus, ArgumentsAndState) {
    TestImage src(OSIM_FMT_NV21, 64, 48), dst(OSIM_FMT_NV21, 64, 48);
    const RefocusParam param{10, 10, 50};
    Handle compute(DCR_MODE_COMPUTE), refocus(DCR_MODE_REFOCUS);
    // Each null argument (handle, source, parameters, destination) is refused with 2.
    EXPECT_EQ(OSPDCR_DoRefocus(nullptr, nullptr, 0, &src.desc, &param, &dst.desc), 2);
    EXPECT_EQ(OSPDCR_DoRefocus(compute.h, nullptr, 0, nullptr, &param, &dst.desc), 2);
    EXPECT_EQ(OSPDCR_DoRefocus(compute.h, nullptr, 0, &src.desc, nullptr, &dst.desc), 2);
    EXPECT_EQ(OSPDCR_DoRefocus(compute.h, nullptr, 0, &src.desc, &param, nullptr), 2);
    // Mode 1 before any map; mode 2 without a blob.
    EXPECT_EQ(OSPDCR_DoRefocus(compute.h, nullptr, 0, &src.desc, &param, &dst.desc), 5);
    // A refocus-only handle with a null blob gets 2 whatever size comes with it, and its map stays
    // invalid.
    EXPECT_EQ(OSPDCR_DoRefocus(refocus.h, nullptr, 0, &src.desc, &param, &dst.desc), 2);
    EXPECT_EQ(OSPDCR_DoRefocus(refocus.h, nullptr, 100, &src.desc, &param, &dst.desc), 2);
    EXPECT_EQ(refocus.h->mapValid, 0);
}

TEST_F(DcrRefocus, ModeTwoLoadsTheFirstBlobAndKeepsIt) {
    const cv::Mat map = StepMap(480, 640, 200, 180, 40);
    std::vector<uint8_t> blob = MakeBlob(map, 2);
    // The load checks the length exactly, so the one-byte-short call below is refused.
    ASSERT_EQ(blob.size(), 16u + 40u + 640u * 480u);
    TestImage src(OSIM_FMT_NV21, 640, 480, 3), dst(OSIM_FMT_NV21, 640, 480);
    const RefocusParam param{100, 240, 50};
    Handle handle(DCR_MODE_REFOCUS);

    // One byte short: 5, nothing loaded.
    EXPECT_EQ(OSPDCR_DoRefocus(handle.h, blob.data(), static_cast<int32_t>(blob.size()) - 1, &src.desc, &param,
                               &dst.desc), 5);
    EXPECT_EQ(handle.h->mapValid, 0);
    EXPECT_TRUE(handle.h->dispMap->empty());
    EXPECT_EQ(handle.h->refocus, nullptr);

    ASSERT_EQ(OSPDCR_DoRefocus(handle.h, blob.data(), static_cast<int32_t>(blob.size()), &src.desc, &param,
                               &dst.desc), 0);
    EXPECT_EQ(handle.h->mapValid, 1);
    EXPECT_EQ(handle.h->faceCount, 2);
    EXPECT_EQ(handle.h->mapMin, 40);
    EXPECT_EQ(handle.h->mapMax, 180);
    EXPECT_NE(handle.h->refocus, nullptr);
    int32_t size = 0;
    ASSERT_EQ(OSPDCR_GetDispMapSize(handle.h, &size), 0);
    std::vector<uint8_t> back(static_cast<size_t>(size));
    ASSERT_EQ(OSPDCR_GetDisparityMap(handle.h, back.data()), 0);
    EXPECT_EQ(back, blob);

    // The render is the renderer's, on the handle's first engine.
    TestImage expected(OSIM_FMT_NV21, 640, 480);
    RefocusEngine* object = nullptr;
    // The expected image comes from RenderRefocus with the same map, source and parameters on the
    // handle's first engine; the object it creates is the caller's to delete.
    ASSERT_EQ(RenderRefocus(&object, handle.h->engines[0], map, &src.desc, 100, 240, 50, &expected.desc), 0);
    delete object;
    EXPECT_TRUE(SameBytes(expected.Pixels(), dst.Pixels()));

    // A later blob is ignored; a null blob then renders from the held map.
    const std::vector<uint8_t> other = MakeBlob(StepMap(10, 10, 5, 0, 255), 0);
    EXPECT_EQ(OSPDCR_DoRefocus(handle.h, other.data(), static_cast<int32_t>(other.size()), &src.desc, &param,
                               &dst.desc), 0);
    // The held map is still 640 x 480, not the 10 x 10 map of the later blob.
    EXPECT_EQ(handle.h->dispMap->size(), cv::Size(640, 480));
    EXPECT_EQ(OSPDCR_DoRefocus(handle.h, nullptr, 1, &src.desc, &param, &dst.desc), 0);
}

TEST_F(DcrRefocus, BlobPitchAndFaceLimits) {
    // Rows padded to 100 bytes and 20 faces: the map is read row by row and
    // the first 16 faces are kept.
    cv::Mat wide(30, 100, CV_8UC1, cv::Scalar(7));
    // A 90-column view of a 100-column matrix, so its row step is larger than its width.
    cv::Mat map = wide.colRange(0, 90);
    map.colRange(0, 40).setTo(150);
    std::vector<uint8_t> blob = MakeBlob(map, 20);
    TestImage src(OSIM_FMT_NV21, 180, 60, 3), dst(OSIM_FMT_NV21, 180, 60);
    const RefocusParam param{0, 0, 30};
    Handle handle(DCR_MODE_REFOCUS);
    ASSERT_EQ(OSPDCR_DoRefocus(handle.h, blob.data(), static_cast<int32_t>(blob.size()), &src.desc, &param,
                               &dst.desc), 0);
    // Of 20 faces only the first 16 are kept, in order: face 15 keeps its left edge of 15.
    EXPECT_EQ(handle.h->faceCount, 16);
    EXPECT_EQ(handle.h->faceRects[15].left, 15);
    // A zero NORM_INF means every map byte matches, so the padding was skipped rather than read as
    // pixels.
    EXPECT_EQ(cv::norm(*handle.h->dispMap, map, cv::NORM_INF), 0);
}

TEST_F(DcrRefocus, ComputedMapRendersAndTheHandleFreesItsObject) {
    // Live kitbase blocks before the scope; equality after it shows the handle released its
    // refocus object and everything else it allocated.
    const int64_t live = KitbaseLiveBlocks();
    {
        Handle handle(DCR_MODE_COMPUTE);
        // Stands in for a disparity call's result.
        *handle.h->dispMap = RampMap(24, 32);
        handle.h->mapValid = 1;
        TestImage src(OSIM_FMT_BGR888, 64, 48, 3), dst(OSIM_FMT_RGB888, 64, 48);
        // A focus point far outside the 64 x 48 image and aperture 150 are still accepted and
        // rendered; the resulting luma aperture size is 71.
        const RefocusParam param{-10, 5000, 150};
        ASSERT_EQ(OSPDCR_DoRefocus(handle.h, nullptr, 0, &src.desc, &param, &dst.desc), 0);
        ASSERT_NE(handle.h->refocus, nullptr);
        EXPECT_EQ(handle.h->refocus->lumaApertureSize, 71);
        // One image size per handle.
        TestImage big(OSIM_FMT_BGR888, 66, 48), bigDst(OSIM_FMT_RGB888, 66, 48);
        // 66 x 48 after a 64 x 48 render on the same handle is refused with 5.
        EXPECT_EQ(OSPDCR_DoRefocus(handle.h, nullptr, 0, &big.desc, &param, &bigDst.desc), 5);
    }
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

}  // namespace
