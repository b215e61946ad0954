/*
 * Tests the disparity-map blob layout and the face geometry behind it. A blob is a 16-byte header
 * of four little-endian int32 values (width, height, pitch, face count), then a 20-byte record per
 * face, then height rows of pitch bytes; MakeBlob lays one out with visible padding. FlipTest
 * drives OSPDCR_FlipDisparityMap on a handle initialised with mode 2, checking face records, map
 * rows against cv::flip, padding, and refusal of wrong sizes and malformed headers. The remaining
 * tests load pixel-less maps into a refocus handle and check TransformFace and RotationForAngle
 * against OpenCV's rotate and flip.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "dcr_handle.h"
#include "disp_map_blob.h"
#include "face_transform.h"
#include "ospdcr.h"

namespace {

// One face as the blob stores it: an orientation code and a rectangle.
struct Face {
    int32_t orientation;
    FaceRect rect;
};

// A blob of the given header whose map bytes are distinct and whose row
// padding holds 0xEE.
std::vector<uint8_t> MakeBlob(int32_t width, int32_t height, int32_t pitch, const std::vector<Face>& faces) {
    const size_t n = faces.size();
    // Sized by the layout: 16 header bytes, 20 per face, height x pitch map bytes; pitch may
    // exceed width.
    std::vector<uint8_t> blob(16 + 20 * n + static_cast<size_t>(height) * pitch);
    StoreLE32(blob.data(), width);
    StoreLE32(blob.data() + 4, height);
    StoreLE32(blob.data() + 8, pitch);
    StoreLE32(blob.data() + 12, static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i) WriteFaceRecord(blob.data(), static_cast<int32_t>(i), faces[i].orientation, faces[i].rect);
    uint8_t* map = blob.data() + 16 + 20 * n;
    for (int32_t r = 0; r < height; ++r) {
        // Pixel (r, c) gets r * 31 + c * 7 truncated to a byte, so a moved row or column shows;
        // columns from width up to pitch get 0xEE so they can be checked untouched.
        for (int32_t c = 0; c < pitch; ++c) map[r * pitch + c] = c < width ? static_cast<uint8_t>(r * 31 + c * 7) : 0xEE;
    }
    return blob;
}

class FlipTest : public ::testing::Test {
protected:
    // Mode 2 is the refocus-only mode; the flip works on the blob passed in, not on a held map.
    void SetUp() override { ASSERT_EQ(OSPDCR_Init(&handle_, 2), 0); }
    void TearDown() override { OSPDCR_Uninit(&handle_); }
    int32_t Flip(std::vector<uint8_t>& blob, int32_t direction) {
        // Always passes the blob's exact length; the size tests call the API directly to pass
        // other lengths.
        return OSPDCR_FlipDisparityMap(handle_, blob.data(), static_cast<int32_t>(blob.size()), direction);
    }
    DcrHandle* handle_ = nullptr;
};

TEST_F(FlipTest, HorizontalFlipOfTheWorkedFace) {
    // Width 100 and face columns [10, 30): a horizontal flip maps left to 100 - 30 = 70 and right
    // to 100 - 10 = 90, keeps top and bottom, and turns orientation 2 into 3.
    auto blob = MakeBlob(100, 3, 100, {{2, {10, 20, 30, 40}}});
    const auto original = blob;
    ASSERT_EQ(Flip(blob, 1), 0);
    int32_t orientation;
    FaceRect rect;
    ReadFaceRecord(blob.data(), 0, &orientation, &rect);
    EXPECT_EQ(orientation, 3);
    EXPECT_EQ(rect.left, 70);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right, 90);
    EXPECT_EQ(rect.bottom, 40);
    // A second flip must restore every byte, map and face records alike.
    ASSERT_EQ(Flip(blob, 1), 0);
    EXPECT_EQ(blob, original);
}

TEST_F(FlipTest, MapRowsFlipLikeOpenCvAndPaddingStays) {
    // Directions follow OpenCV's flip codes: 0 reverses rows, 1 reverses columns. Heights 1 and 7
    // have a middle row that maps to itself.
    for (int32_t direction : {0, 1}) {
        for (int32_t height : {1, 4, 7}) {
            auto blob = MakeBlob(13, height, 16, {{1, {1, 2, 3, 4}}, {4, {0, 0, 13, 7}}});
            const auto original = blob;
            // 16 header bytes plus two 20-byte face records.
            const size_t offset = 16 + 40;
            cv::Mat expected;
            // The expected map is viewed with step 16, so cv::flip sees only the 13 real columns.
            cv::flip(cv::Mat(height, 13, CV_8UC1, blob.data() + offset, 16), expected, direction);
            ASSERT_EQ(Flip(blob, direction), 0);
            const cv::Mat flipped(height, 13, CV_8UC1, blob.data() + offset, 16);
            EXPECT_EQ(cv::countNonZero(flipped != expected), 0) << direction << " " << height;
            for (int32_t r = 0; r < height; ++r) {
                // Columns 13 to 15 of each row are padding and must still hold 0xEE.
                for (int32_t c = 13; c < 16; ++c) EXPECT_EQ(blob[offset + r * 16 + c], 0xEE);
            }
            ASSERT_EQ(Flip(blob, direction), 0);
            EXPECT_EQ(blob, original);
        }
    }
}

TEST_F(FlipTest, BadDirectionOrSizeLeavesTheBlobUntouched) {
    auto blob = MakeBlob(8, 4, 8, {{2, {1, 1, 5, 3}}});
    const auto original = blob;
    // Only 0 and 1 are directions; any other value gives 2.
    EXPECT_EQ(Flip(blob, 2), 2);
    EXPECT_EQ(Flip(blob, -1), 2);
    const int32_t size = static_cast<int32_t>(blob.size());
    // The size must equal the header's layout exactly: one byte less, one more, or zero gives 5
    // and nothing is written.
    EXPECT_EQ(OSPDCR_FlipDisparityMap(handle_, blob.data(), size - 1, 1), 5);
    EXPECT_EQ(OSPDCR_FlipDisparityMap(handle_, blob.data(), size + 1, 0), 5);
    EXPECT_EQ(OSPDCR_FlipDisparityMap(handle_, blob.data(), 0, 0), 5);
    EXPECT_EQ(blob, original);
}

// Headers that a 32-bit size computation would accept, or that would make the
// flip read or write outside the blob. Each blob is exactly `size` bytes long,
// so any access past it is caught by the address sanitizer.
TEST_F(FlipTest, MalformedHeadersAreRefusedWithTheBlobUntouched) {
    struct Case {
        const char* what;
        int32_t width, height, pitch, faceCount;
        int32_t size;
    };
    // Each size is what the plain 32-bit formula 16 + 20 x faceCount + height x pitch gives, so
    // only range checks can reject them. 65536 x 65536 wraps to 0 and 20 x 1073741824 is 5 x 2^32,
    // both giving 16; pitch -4 gives 16 - 8 = 8; a face count of -1 gives 16 - 20 + 8 = 4.
    const Case cases[] = {
        {"negative width", -4, 2, 4, 0, 24},
        {"negative height", 4, -2, -4, 0, 24},
        {"negative pitch", 4, 2, -4, 0, 8},
        {"negative face count", 4, 2, 4, -1, 4},
        {"pitch below width", 8, 2, 4, 0, 24},
        {"pitch 0 with pixels", 8, 2, 0, 0, 16},
        {"map wraps 32 bits", 1, 65536, 65536, 0, 16},
        {"faces wrap 32 bits", 0, 0, 0, 1073741824, 16},
        {"shorter than a header", 0, 0, 0, 0, 12},
    };
    for (const auto& c : cases) {
        // At least 16 bytes so the header can be written even for the 12-byte case, then cut to
        // the case's size so the sanitizer sees the true end.
        std::vector<uint8_t> blob(static_cast<size_t>(std::max(c.size, 16)), 0x11);
        StoreLE32(blob.data(), c.width);
        StoreLE32(blob.data() + 4, c.height);
        StoreLE32(blob.data() + 8, c.pitch);
        StoreLE32(blob.data() + 12, c.faceCount);
        blob.resize(static_cast<size_t>(c.size));
        const auto original = blob;
        for (int32_t direction : {0, 1}) {
            EXPECT_EQ(OSPDCR_FlipDisparityMap(handle_, blob.data(), c.size, direction), 5) << c.what;
        }
        EXPECT_EQ(blob, original) << c.what;
    }
}

TEST_F(FlipTest, EmptyMapsMayHavePitchZeroAndStillFlipTheirFaces) {
    for (auto [width, height] : {std::pair{0, 5}, std::pair{7, 0}, std::pair{0, 0}}) {
        // Pitch 0 is accepted when width or height is 0, since no map bytes follow.
        auto blob = MakeBlob(width, height, 0, {{4, {1, 2, 3, 4}}});
        ASSERT_EQ(Flip(blob, 0), 0);
        int32_t orientation;
        FaceRect rect;
        ReadFaceRecord(blob.data(), 0, &orientation, &rect);
        EXPECT_EQ(orientation, 1);
        // A vertical flip turns rows [2, 4) into [height - 4, height - 2), negative when height is
        // 0; orientation 4 becomes 1.
        EXPECT_EQ(rect.top, height - 4);
        EXPECT_EQ(rect.bottom, height - 2);
    }
}

// A blob whose map has rows but no columns (or columns but no rows) is a
// valid blob: a refocus-only handle loads it, renders by copying the source,
// and writes it back with no map bytes.
TEST(DispMapBlobLoad, MapsWithoutPixelsLoadAndAreWrittenBackWithoutMapBytes) {
    struct Case {
        int32_t width, height, pitch;
    };
    // {0, 5, 4} carries 20 map bytes that are dropped on load; the other cases carry none.
    for (const Case& c : {Case{0, 5, 0}, Case{0, 5, 4}, Case{0, 1, 0}, Case{7, 0, 0}}) {
        const auto blob = MakeBlob(c.width, c.height, c.pitch, {{2, {1, 2, 3, 4}}, {3, {5, 6, 7, 8}}});
        DcrHandle* handle = nullptr;
        ASSERT_EQ(OSPDCR_Init(&handle, DCR_MODE_REFOCUS), 0);
        // A 4 x 4 NV21 image: 16 luma bytes then 8 interleaved chroma bytes, both planes with
        // pitch 4.
        std::vector<uint8_t> pixels(4 * 4 * 3 / 2);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 9);
        std::vector<uint8_t> out(pixels.size());
        OSIM_OFFSCREEN source{}, destination{};
        for (auto [image, bytes] : {std::pair{&source, pixels.data()}, std::pair{&destination, out.data()}}) {
            image->format = OSIM_FMT_NV21;
            image->width = image->height = 4;
            image->plane[0] = bytes;
            image->plane[1] = bytes + 16;
            image->pitch[0] = image->pitch[1] = 4;
        }
        const RefocusParam param{1, 1, 50};
        EXPECT_EQ(OSPDCR_DoRefocus(handle, blob.data(), static_cast<int32_t>(blob.size()), &source, &param,
                                   &destination), 0);
        // With no map pixels the output equals the source byte for byte.
        EXPECT_EQ(out, pixels);
        EXPECT_EQ(handle->mapValid, 1);
        // An empty map reports min 255 and max 0, an inverted range.
        EXPECT_EQ(handle->mapMin, 255);
        EXPECT_EQ(handle->mapMax, 0);

        int32_t size = 0;
        ASSERT_EQ(OSPDCR_GetDispMapSize(handle, &size), 0);
        // Header plus two face records and no map bytes, whatever pitch the loaded blob had.
        ASSERT_EQ(size, 16 + 40);
        std::vector<uint8_t> back(static_cast<size_t>(size));
        ASSERT_EQ(OSPDCR_GetDisparityMap(handle, back.data()), 0);
        EXPECT_EQ(LoadLE32(back.data()), c.width);
        EXPECT_EQ(LoadLE32(back.data() + 4), c.height);
        EXPECT_EQ(LoadLE32(back.data() + 8), c.width);  // the held map's row step
        EXPECT_EQ(LoadLE32(back.data() + 12), 2);
        // The 40 face-record bytes after the header come back unchanged.
        EXPECT_TRUE(std::equal(back.begin() + 16, back.end(), blob.begin() + 16));
        OSPDCR_Uninit(&handle);
    }
}

// The face table checked against OpenCV moving the face's pixels: a face is
// the pixels [left, right) x [top, bottom) of a W x H image.
TEST(FaceTransform, RectanglesMoveWithTheirPixels) {
    const int32_t W = 40, H = 25;
    const FaceRect face{3, 5, 17, 11};
    struct Case {
        FaceOp op;
        int cvCode;  // cv::rotate code, or 100 + cv::flip code
    };
    const Case cases[] = {
        {FaceOp::Rotate90, cv::ROTATE_90_CLOCKWISE},
        {FaceOp::Rotate180, cv::ROTATE_180},
        {FaceOp::Rotate270, cv::ROTATE_90_COUNTERCLOCKWISE},
        {FaceOp::FlipHorizontal, 101},
        {FaceOp::FlipVertical, 100},
    };
    for (const auto& c : cases) {
        cv::Mat mask = cv::Mat::zeros(H, W, CV_8UC1);
        // The mask's bounding box after OpenCV moves it is the expected rectangle. For Rotate90,
        // (x, y) goes to (H - 1 - y, x), so rows [5, 11) become columns [14, 20) and columns [3,
        // 17) become rows [3, 17).
        mask(cv::Rect(face.left, face.top, face.right - face.left, face.bottom - face.top)) = 255;
        cv::Mat moved;
        if (c.cvCode >= 100) {
            cv::flip(mask, moved, c.cvCode - 100);
        } else {
            cv::rotate(mask, moved, c.cvCode);
        }
        const cv::Rect box = cv::boundingRect(moved);
        FaceRect rect = face;
        int32_t orientation = 1;
        // W and H are the size before the operation.
        TransformFace(c.op, W, H, &rect, &orientation);
        EXPECT_EQ(rect.left, box.x);
        EXPECT_EQ(rect.top, box.y);
        EXPECT_EQ(rect.right, box.x + box.width);
        EXPECT_EQ(rect.bottom, box.y + box.height);
    }
}

TEST(FaceTransform, OrientationCodesAndInverses) {
    // Where the head points after each operation, for codes 1 (up) to 4 (down).
    struct Case {
        FaceOp op;
        int32_t codes[4];
    };
    const Case cases[] = {
        {FaceOp::Rotate90, {3, 1, 4, 2}},
        {FaceOp::Rotate180, {4, 3, 2, 1}},
        {FaceOp::Rotate270, {2, 4, 1, 3}},
        {FaceOp::FlipHorizontal, {1, 3, 2, 4}},
        {FaceOp::FlipVertical, {4, 2, 3, 1}},
    };
    const FaceRect face{-7, 2, 60, 1000};
    for (const auto& c : cases) {
        for (int32_t code = 0; code <= 6; ++code) {
            FaceRect rect = face;
            int32_t orientation = code;
            TransformFace(c.op, 100, 80, &rect, &orientation);
            // Codes outside 1 to 4 (0, 5 and 6 here) pass through unchanged.
            EXPECT_EQ(orientation, code >= 1 && code <= 4 ? c.codes[code - 1] : code);
        }
    }
    // Rotating by 90 then 270 (or the reverse), rotating by 180 twice and
    // flipping twice give back the face; the second step sees the first one's
    // output size. Extreme values wrap and still come back.
    struct Pair {
        FaceOp first, second;
        bool swapsSize;
    };
    const Pair pairs[] = {
        {FaceOp::Rotate90, FaceOp::Rotate270, true}, {FaceOp::Rotate270, FaceOp::Rotate90, true},
        {FaceOp::Rotate180, FaceOp::Rotate180, false}, {FaceOp::FlipHorizontal, FaceOp::FlipHorizontal, false},
        {FaceOp::FlipVertical, FaceOp::FlipVertical, false},
    };
    // The second start is an inverted rectangle at the int32 limits, so the round trip is checked
    // bytewise with memcmp.
    for (const FaceRect& start : {face, FaceRect{INT32_MIN, INT32_MAX, -1, INT32_MIN + 5}}) {
        for (const auto& p : pairs) {
            for (int32_t code = 0; code <= 5; ++code) {
                FaceRect rect = start;
                int32_t orientation = code;
                TransformFace(p.first, 100, 80, &rect, &orientation);
                // After a 90 or 270 rotation the image is 80 x 100, so the undoing step gets the
                // swapped size.
                TransformFace(p.second, p.swapsSize ? 80 : 100, p.swapsSize ? 100 : 80, &rect, &orientation);
                EXPECT_EQ(std::memcmp(&rect, &start, sizeof rect), 0);
                EXPECT_EQ(orientation, code);
            }
        }
    }
    FaceOp op;
    // Angles 0 and 45 give no operation and return false; 270 maps to Rotate270.
    EXPECT_FALSE(RotationForAngle(0, &op));
    EXPECT_FALSE(RotationForAngle(45, &op));
    ASSERT_TRUE(RotationForAngle(270, &op));
    EXPECT_EQ(op, FaceOp::Rotate270);
}

}  // namespace
