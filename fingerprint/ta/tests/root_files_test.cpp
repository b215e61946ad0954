// Whole files under the storage root and the CSV and BMP dumps, seen on the
// sandbox disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pz_root_files.h"
#include "qsee/qsee_test.h"

#ifdef FP_HAVE_IMGCODECS
#include <opencv2/imgcodecs.hpp>
#endif

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminating zero, so sizes compare exactly with file contents:
// Text("abcd") is 4 bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Names given to the file helpers are relative to the storage root; the host side of the sandbox
// disk shows them under /persist/data/.
TEST(RootFiles, WholeFileReadAndWriteUnderTheRoot) {
    const Bytes first = Text("0123456789");
    // A return of 0 means the whole buffer was written; here 10 bytes.
    EXPECT_EQ(write_to_file("item", first.data(), 10), 0);
    EXPECT_EQ(ReadHostFile("/persist/data/item"), first);
    // No truncation: a shorter write replaces the front and keeps the tail.
    EXPECT_EQ(write_to_file("item", Text("abcd").data(), 4), 0);
    // Only the first 4 bytes changed, so the file is still 10 bytes long.
    EXPECT_EQ(ReadHostFile("/persist/data/item"), Text("abcd456789"));
    Bytes got(10, 0);
    EXPECT_EQ(read_from_file("item", got.data(), 10), 0);
    EXPECT_EQ(got, Text("abcd456789"));
    // The copy is checked on the host, not through read_from_file, so it proves the bytes reached
    // a second file.
    EXPECT_EQ(copy_file("item", "item_copy"), 0);
    EXPECT_EQ(ReadHostFile("/persist/data/item_copy"), Text("abcd456789"));
    EXPECT_EQ(remove_file("item_copy"), 0);
    EXPECT_FALSE(ReadHostFile("/persist/data/item_copy").has_value());
    // A file read short is removed.
    Bytes more(11, 0);
    // Asking 11 bytes of a 10-byte file fails. Unlike the calibration reader below, this path
    // deletes the file.
    EXPECT_EQ(read_from_file("item", more.data(), 11), -1);
    EXPECT_TRUE(Logged("read file errno"));
    EXPECT_FALSE(ReadHostFile("/persist/data/item").has_value());
    // Missing files and null buffers.
    EXPECT_EQ(read_from_file("absent", got.data(), 1), -1);
    // The log carries the joined path, root and name together.
    EXPECT_TRUE(Logged("open /persist/data/absent errno"));
    EXPECT_EQ(read_from_file("absent", nullptr, 1), -1);
    // A null buffer is refused before anything is opened, so no empty file is created (checked
    // below).
    EXPECT_EQ(write_to_file("x", nullptr, 1), -1);
    EXPECT_TRUE(Logged("buffer error"));
    EXPECT_FALSE(ReadHostFile("/persist/data/x").has_value());
    // A failed write gives -1.
    FailFileCall(FileCall::Write, 1);
    // With the injected write failure the call reports -1 and logs the error.
    EXPECT_EQ(write_to_file("y", first.data(), 10), -1);
    EXPECT_TRUE(Logged("write file errno"));
    // A name that does not fit the path buffer opens nothing.
    const std::string long_name(300, 'n');
    // Together with the root prefix this is over 300 characters.
    EXPECT_EQ(write_to_file(long_name.c_str(), first.data(), 10), -1);
}

// The calibration helpers take no name; they use a fixed file under the root.
TEST(RootFiles, CalibrationFileIsKeptAsWritten) {
    Bytes data(78476);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: i = 256 gives 1792 + 1 =
    // 1793, stored as 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    EXPECT_EQ(write_calidata_to_file(data.data(), 78476), 0);
    EXPECT_EQ(ReadHostFile("/persist/data/calibration_data"), data);
    // The front rewritten, the trailer kept.
    Bytes front(78444, 0x11);
    // 32 bytes shorter than the first write, so the last 78476 - 78444 = 32 bytes of the old data
    // survive.
    EXPECT_EQ(write_calidata_to_file(front.data(), 78444), 0);
    Bytes back(78476, 0);
    EXPECT_EQ(read_calidata_from_file(back.data(), 78476), 0);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 78444), front);
    EXPECT_EQ(Bytes(back.begin() + 78444, back.end()), Bytes(data.begin() + 78444, data.end()));
    // A short calibration read leaves the file in place.
    Bytes longer(78477, 0);
    // One byte more than the file holds fails, but the calibration file is not removed as "item"
    // was.
    EXPECT_EQ(read_calidata_from_file(longer.data(), 78477), -1);
    EXPECT_TRUE(ReadHostFile("/persist/data/calibration_data").has_value());
}

TEST(Dumps, CsvTextAsSpecifiedOverAnyChunking) {
    const std::vector<uint16_t> small = {0, 1, 4095, 65535, 12, 300};
    // Six values as 2 rows of 3. Each value is followed by a comma, and each row ends with a
    // newline after its last comma. 65535 checks the widest value.
    EXPECT_EQ(pz_write_csv("/persist/data/small.csv", small.data(), 2, 3), 0);
    EXPECT_EQ(ReadHostFile("/persist/data/small.csv"), Text("0,1,4095,\n65535,12,300,\n"));
    // A frame spans many chunks; the text is the same as made here in one go.
    std::vector<uint16_t> frame(60 * 128);
    std::string expect;
    for (size_t i = 0; i < frame.size(); ++i) {
        // Spreads values over the 16-bit range so the text has mixed widths: i = 1 gives 40503.
        frame[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
        // Newline only after the last column: i = 127 adds ",\n", i = 128 adds ",".
        expect += std::to_string(frame[i]) + (i % 128 == 127 ? ",\n" : ",");
    }
    // Written over a longer old file: truncated.
    WriteHostFile("/persist/data/frame.csv", Bytes(expect.size() + 100, 'z'));
    EXPECT_EQ(pz_write_csv("/persist/data/frame.csv", frame.data(), 60, 128), 0);
    EXPECT_EQ(ReadHostFile("/persist/data/frame.csv"), Text(expect));
    // Null pixels are refused and no file is left (checked below).
    EXPECT_EQ(pz_write_csv("/persist/data/none.csv", nullptr, 60, 128), -1);
    // Makes the open of this one path fail, so the writer must report -1 without creating it.
    FailOpenOf("/persist/data/fail.csv");
    EXPECT_EQ(pz_write_csv("/persist/data/fail.csv", frame.data(), 60, 128), -1);
    EXPECT_FALSE(ReadHostFile("/persist/data/none.csv").has_value());
    EXPECT_FALSE(ReadHostFile("/persist/data/fail.csv").has_value());
    // A write that fails part way leaves no half table.
    FailFileCall(FileCall::Write, 3);
    // The file must be absent afterwards, not left holding the rows written before the failure.
    EXPECT_EQ(pz_write_csv("/persist/data/torn.csv", frame.data(), 60, 128), -1);
    EXPECT_FALSE(ReadHostFile("/persist/data/torn.csv").has_value());
}

// Little-endian read. The top byte is widened to uint32_t before << 24 so the shift cannot
// overflow a signed int.
uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(Dumps, BmpHeaderRowsAndTruncation) {
    Bytes picture(60 * 128);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 31 + i / 128);
    // The old file is 20000 bytes, larger than the new 1078 + 7680 = 8758, so any leftover tail
    // would show in the size.
    WriteHostFile("/persist/data/p.bmp", Bytes(20000, 0xAB));
    EXPECT_EQ(pz_write_bmp("/persist/data/p.bmp", picture.data(), 128, 60), 0);
    const Bytes file = *ReadHostFile("/persist/data/p.bmp");
    ASSERT_EQ(file.size(), 1078u + 128u * 60u);  // the old tail is gone
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // File size field: 1078 + 7680 = 8758.
    EXPECT_EQ(Le32(file, 2), 1078u + 128u * 60u);
    EXPECT_EQ(Le32(file, 6), 0u);
    // The pixel offset is 14 file-header bytes + 40 info-header bytes + 256 palette entries × 4 =
    // 1078.
    EXPECT_EQ(Le32(file, 10), 1078u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), 128u);
    // A positive height means rows are stored bottom-up.
    EXPECT_EQ(Le32(file, 22), 60u);
    EXPECT_EQ(file[26] | file[27] << 8, 1);
    // One plane, 8 bits per pixel: one palette index per byte.
    EXPECT_EQ(file[28] | file[29] << 8, 8);
    // Compression, image size, resolutions and colour counts are all zero.
    for (size_t i = 30; i < 54; ++i) EXPECT_EQ(file[i], 0) << i;
    // Grey palette: entry i is blue = green = red = i with a zero fourth byte, so i = 2 reads
    // 0x00020202.
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(Le32(file, 54 + 4 * i), i | i << 8 | i << 16) << i;
    // Bottom-up rows.
    EXPECT_EQ(Bytes(file.begin() + 1078, file.begin() + 1078 + 128), Bytes(picture.end() - 128, picture.end()));
#ifdef FP_HAVE_IMGCODECS
    // A standard decoder must see the same pixels top-down, which confirms the header, palette and
    // row order together.
    const cv::Mat read = cv::imread(HostPath("/persist/data/p.bmp"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.rows, 60);
    ASSERT_EQ(read.cols, 128);
    ASSERT_EQ(read.type(), CV_8UC1);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 128; ++x) ASSERT_EQ(read.at<uint8_t>(y, x), picture[static_cast<size_t>(y * 128 + x)]);
    }
#endif
    // Rows padded to a multiple of four with zeros.
    const Bytes odd = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    // A width of 7 pads each row to 8 bytes.
    EXPECT_EQ(pz_write_bmp("/persist/data/q.bmp", odd.data(), 7, 4), 0);
    const Bytes q = *ReadHostFile("/persist/data/q.bmp");
    ASSERT_EQ(q.size(), 1078u + 8u * 4u);
    // The header width is the padded 8, not 7.
    EXPECT_EQ(Le32(q, 18), 8u);
    // The first stored row is the last source row (22 to 28), then one zero pad byte.
    EXPECT_EQ(Bytes(q.begin() + 1078, q.begin() + 1086), (Bytes{22, 23, 24, 25, 26, 27, 28, 0}));
    EXPECT_EQ(pz_write_bmp("/persist/data/r.bmp", nullptr, 128, 60), -1);
    FailOpenOf("/persist/data/s.bmp");
    // An open failure gives -1.
    EXPECT_EQ(pz_write_bmp("/persist/data/s.bmp", picture.data(), 128, 60), -1);
}

}  // namespace
