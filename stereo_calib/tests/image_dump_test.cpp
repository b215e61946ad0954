/*
 * Tests SaveOsimOffScreen, which writes the planes of an image descriptor to a file. SetUp makes a
 * fresh empty temporary file for each test, and TearDown removes it. The fixture's Image builds
 * descriptors whose three planes start 256 bytes apart in one counting 1024-byte buffer, and Rows
 * builds the bytes a dump of one plane should hold. The first test compares the file with those
 * rows for each format. The second checks the codes returned for an unsupported format, null
 * arguments, an unopenable path, rows wider than their pitch, a missing plane and a device that
 * rejects writes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_dump.h"

namespace {

// A file that cannot be opened reads as an empty vector, which the refusal test relies on.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ImageDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkstemp rewrites the XXXXXX in place, so the name must be a writable array; only the
        // path is kept and the descriptor is closed at once.
        char name[] = "/tmp/stereo_dump_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
        // i + 1 keeps the first 255 bytes nonzero, so zero padding in the dump cannot pass for
        // pixel data; the value wraps to 0 at index 255.
        for (size_t i = 0; i < memory_.size(); ++i) memory_[i] = static_cast<uint8_t>(i + 1);
    }
    void TearDown() override { std::remove(path_.c_str()); }

    OSIM_OFFSCREEN Image(PixelFormat format, int32_t w, int32_t h, int32_t pitch) {
        OSIM_OFFSCREEN d{};
        d.format = format;
        d.width = w;
        d.height = h;
        for (int k = 0; k < 3; ++k) {
            // Planes start at bytes 0, 256 and 512 and share one pitch; the largest image used
            // (256 x 4 on /dev/full) still ends inside the 1024 bytes.
            d.plane[k] = memory_.data() + 256 * k;
            d.pitch[k] = pitch;
        }
        return d;
    }

    // What the dump must write: rows of `read` bytes through the pitch, each
    // followed by `pad` zero bytes.
    std::vector<uint8_t> Rows(const uint8_t* plane, int32_t pitch, int32_t read, int32_t pad, int32_t rows) {
        std::vector<uint8_t> out;
        for (int32_t r = 0; r < rows; ++r) {
            // Row r starts at r * pitch; the bytes between `read` and the pitch are skipped, not
            // written.
            out.insert(out.end(), plane + r * pitch, plane + r * pitch + read);
            out.insert(out.end(), static_cast<size_t>(pad), 0);
        }
        return out;
    }

    std::string path_;
    std::vector<uint8_t> memory_ = std::vector<uint8_t>(1024);
};

TEST_F(ImageDumpTest, WritesEachFormatsPlanesRowByRow) {
    struct Case {
        PixelFormat format;
        int32_t w, h, pitch;
        // (plane, read bytes, pad, rows) per plane
        std::vector<std::array<int32_t, 4>> planes;
    };
    // Packed rows are padded to a multiple of 4: BGR888 3 wide is 9 bytes plus 3, RGB565 is 6 plus
    // 2, GRAY8 5 wide is 5 plus 3. The YUV cases write the whole pitch with no pad, e.g. YUYV of
    // width 4 writes 10 bytes per row.
    const Case cases[] = {
        {OSIM_FMT_BGR888, 3, 2, 16, {{0, 9, 3, 2}}},  // bitmap rows of 12 bytes
        {OSIM_FMT_RGB565, 3, 2, 8, {{0, 6, 2, 2}}},
        {OSIM_FMT_ARGB8888, 2, 3, 8, {{0, 8, 0, 3}}},
        {OSIM_FMT_GRAY8, 5, 2, 9, {{0, 5, 3, 2}}},
        {OSIM_FMT_YUYV, 4, 3, 10, {{0, 10, 0, 3}}},
        {OSIM_FMT_NV21, 4, 5, 6, {{0, 6, 0, 5}, {1, 6, 0, 2}}},
        {OSIM_FMT_I420, 4, 4, 5, {{0, 5, 0, 4}, {1, 5, 0, 2}, {2, 5, 0, 2}}},
        {OSIM_FMT_I444, 2, 2, 3, {{0, 3, 0, 2}, {1, 3, 0, 2}, {2, 3, 0, 2}}},
    };
    for (const Case& c : cases) {
        OSIM_OFFSCREEN image = Image(c.format, c.w, c.h, c.pitch);
        ASSERT_EQ(OSP_OK, SaveOsimOffScreen(&image, path_.c_str())) << std::hex << c.format;
        std::vector<uint8_t> expected;
        for (const auto& p : c.planes) {
            const auto rows = Rows(image.plane[p[0]], c.pitch, p[1], p[2], p[3]);
            expected.insert(expected.end(), rows.begin(), rows.end());
        }
        // Each case rewrites the same path, so the file holds only that case's dump.
        EXPECT_EQ(expected, ReadFile(path_)) << std::hex << c.format;
    }
}

TEST_F(ImageDumpTest, RefusalsAndFailures) {
    OSIM_OFFSCREEN rgba = Image(OSIM_FMT_RGBA8888, 2, 2, 8);
    // The file stays empty, so nothing is written before the format is refused.
    EXPECT_EQ(OSP_ERR_FAILED, SaveOsimOffScreen(&rgba, path_.c_str()));
    EXPECT_TRUE(ReadFile(path_).empty());

    OSIM_OFFSCREEN bgr = Image(OSIM_FMT_BGR888, 3, 2, 16);
    EXPECT_EQ(OSP_ERR_INVALID_ARG, SaveOsimOffScreen(nullptr, path_.c_str()));
    EXPECT_EQ(OSP_ERR_INVALID_ARG, SaveOsimOffScreen(&bgr, nullptr));
    EXPECT_EQ(OSP_ERR_FAILED, SaveOsimOffScreen(&bgr, "/nonexistent-dir/dump.raw"));
    // Rows that do not fit their pitch, or a missing plane, are not read.
    OSIM_OFFSCREEN narrow = Image(OSIM_FMT_BGR888, 3, 2, 8);
    // Three BGR pixels need 9 bytes per row, one more than the pitch of 8.
    EXPECT_EQ(OSP_ERR_INVALID_ARG, SaveOsimOffScreen(&narrow, path_.c_str()));
    OSIM_OFFSCREEN noChroma = Image(OSIM_FMT_NV12, 4, 4, 4);
    noChroma.plane[1] = nullptr;
    EXPECT_EQ(OSP_ERR_INVALID_ARG, SaveOsimOffScreen(&noChroma, path_.c_str()));
    // A device that refuses the bytes fails the write or the close.
    if (access("/dev/full", W_OK) == 0) {
        OSIM_OFFSCREEN big = Image(OSIM_FMT_GRAY8, 256, 4, 256);
        EXPECT_EQ(OSP_ERR_FAILED, SaveOsimOffScreen(&big, "/dev/full"));
    }
}

}  // namespace
