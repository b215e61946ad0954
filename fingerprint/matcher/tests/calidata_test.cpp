// The calibration record and its export form: layout, round trip, checksums,
// refusals, and what the calls leave alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fp_crc.h"
#include "library_state.h"
#include "qsee/qsee_test.h"
#include "test_support.h"

namespace {

using namespace fpm;

// Reads a little-endian 32-bit word at any byte offset of the export buffer.
uint32_t U32(const std::vector<uint8_t>& r, size_t at) {
    return static_cast<uint32_t>(r[at]) | static_cast<uint32_t>(r[at + 1]) << 8 |
           static_cast<uint32_t>(r[at + 2]) << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}
// Reads a little-endian 16-bit entry as signed, to compare with kr and b.
int16_t I16(const std::vector<uint8_t>& r, size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(r[at] | r[at + 1] << 8));
}

class CaliData : public testing::Test {
protected:
    void SetUp() override { ResetLibraryState(); }
    // Selects a set and fills kr, b and the frame number with a pattern.
    int32_t Fill(int32_t set, uint32_t seed) {
        EXPECT_EQ(preprocessor_select_sensor(set), FP_MATCHER_OK);
        fpm_test::FillCalibration(&State().calib, seed);
        return params().sensorRow * params().sensorCol;
    }
    const PplibParamSet& params() { return State().params; }
};

TEST(CaliDataSizes, RecordAndExportForm) {
    // The export form is 8 + 2 x 39,200 + 4 + 32 = 78,444 bytes. Each array field is fixed at
    // 39,200 bytes, whatever the sensor size.
    EXPECT_EQ(sizeof(CalibParam), 156808u);
    EXPECT_EQ(preprocess_get_calidata_len(), 78444u);
    CalibParam* p = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(preprocessor_get_CalibParam(&p, &size), FP_MATCHER_OK);
    // The call hands out the address of the live calibration state itself, and its size is the
    // full struct size, not the export length.
    EXPECT_EQ(p, &State().calib);
    EXPECT_EQ(size, 156808u);
    qsee_test::ClearLog();
    // A null output yields FAILED, not BAD_PARAM, as it does in the other calls.
    EXPECT_EQ(preprocessor_get_CalibParam(nullptr, &size), FP_MATCHER_FAILED);
    EXPECT_TRUE(qsee_test::Logged("preprocessor_get_CalibParam param is error"));
    EXPECT_EQ(preprocessor_get_CalibParam(&p, nullptr), FP_MATCHER_FAILED);
}

// Checksums at 0 and 4, kr at 8, b at 39,208, the frame number at 78,408, the
// last 32 bytes untouched; only rows x cols values of each array.
TEST_F(CaliData, LayoutOfTheExportForm) {
    // Sets 4, 5 and 3 are used, so fields of more than one sensor size are covered.
    for (int32_t set : {4, 5, 3}) {
        SCOPED_TRACE(testing::Message() << "set " << set);
        const int32_t n = Fill(set, static_cast<uint32_t>(set));
        std::vector<uint8_t> record(FP_CALIDATA_LEN, 0xEE);
        uint32_t size = FP_CALIDATA_LEN;
        ASSERT_EQ(preprocess_save_calidata(record.data(), &size), FP_MATCHER_OK);
        EXPECT_EQ(size, 78444u);
        const CalibParam& c = State().calib;
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(I16(record, 8 + 2 * static_cast<size_t>(i)), c.kr[i]) << i;
            ASSERT_EQ(I16(record, 39208 + 2 * static_cast<size_t>(i)), c.b[i]) << i;
        }
        // Slots after the first n entries of each array are left as the 0xEE fill, since the
        // writer copies only rows x cols values.
        for (size_t at = 8 + 2 * static_cast<size_t>(n); at < 39208; ++at) ASSERT_EQ(record[at], 0xEE) << at;
        for (size_t at = 39208 + 2 * static_cast<size_t>(n); at < 78408; ++at) ASSERT_EQ(record[at], 0xEE) << at;
        EXPECT_EQ(U32(record, 78408), static_cast<uint32_t>(c.frameNumber));
        for (size_t at = 78412; at < 78444; ++at) ASSERT_EQ(record[at], 0xEE) << at;
        // Each checksum covers only the 2n bytes actually written, not the whole 39,200-byte
        // field.
        EXPECT_EQ(U32(record, 0), crc32_jamcrc(record.data() + 8, 2 * n));
        EXPECT_EQ(U32(record, 4), crc32_jamcrc(record.data() + 39208, 2 * n));
    }
}

// Saved, changed, loaded back: kr, b and the frame number return; the work
// areas and the calibrated flag are the loader's to leave alone.
TEST_F(CaliData, RoundTripLeavesTheCalibratedFlag) {
    const int32_t n = Fill(4, 1);
    std::vector<uint8_t> record(FP_CALIDATA_LEN);
    uint32_t size = FP_CALIDATA_LEN;
    ASSERT_EQ(preprocess_save_calidata(record.data(), &size), FP_MATCHER_OK);
    const CalibParam saved = State().calib;
    for (bool calibrated : {false, true}) {
        Fill(4, 2);
        State().calibrated = calibrated;
        // The work area is changed after the save, so its surviving the load shows the loader
        // writes only kr, b and the frame number.
        State().calib.offsets[3] = 77;
        qsee_test::ClearLog();
        ASSERT_EQ(preprocess_load_calidata(record.data(), FP_CALIDATA_LEN), FP_MATCHER_OK);
        EXPECT_TRUE(qsee_test::Logged("preprocessor: load calidata ok"));
        EXPECT_EQ(std::memcmp(State().calib.kr, saved.kr, 2 * static_cast<size_t>(n)), 0);
        EXPECT_EQ(std::memcmp(State().calib.b, saved.b, 2 * static_cast<size_t>(n)), 0);
        EXPECT_EQ(State().calib.frameNumber, saved.frameNumber);
        EXPECT_EQ(State().calib.offsets[3], 77);
        EXPECT_EQ(State().calibrated, calibrated);

        // For set 4 the initial values are written to the first 60 x 128 entries, and the
        // calibrated flag is kept in both passes.
        ASSERT_EQ(preprocess_load_calidata_init(), FP_MATCHER_OK);
        EXPECT_TRUE(qsee_test::Logged("preprocessor: gPPPSensorRow 60, gPPPSensorCol 128"));
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(State().calib.kr[i], 0x2000);
            ASSERT_EQ(State().calib.b[i], 0);
        }
        EXPECT_EQ(State().calib.frameNumber, 0);
        EXPECT_EQ(State().calibrated, calibrated);
    }
}

// One flipped bit anywhere in the checked bytes: 128, CalibParam unchanged.
TEST_F(CaliData, AFlippedBitIsRefused) {
    const int32_t n = Fill(5, 3);
    std::vector<uint8_t> record(FP_CALIDATA_LEN);
    uint32_t size = FP_CALIDATA_LEN;
    ASSERT_EQ(preprocess_save_calidata(record.data(), &size), FP_MATCHER_OK);
    Fill(5, 4);
    const CalibParam before = State().calib;
    // The places are two bytes of the kr checksum, one of the b checksum, and the first and last
    // byte of each array's n entries. Bits 0 and 7 are flipped at each place.
    const size_t places[] = {0, 3, 5, 8, 8 + 2 * static_cast<size_t>(n) - 1, 39208, 39208 + 2 * static_cast<size_t>(n) - 1};
    for (size_t at : places) {
        for (int bit : {0, 7}) {
            std::vector<uint8_t> spoiled = record;
            spoiled[at] = static_cast<uint8_t>(spoiled[at] ^ (1u << bit));
            qsee_test::ClearLog();
            EXPECT_EQ(preprocess_load_calidata(spoiled.data(), FP_CALIDATA_LEN), FP_MATCHER_FAILED) << at;
            EXPECT_TRUE(qsee_test::Logged("preprocessor: calidata error and load calidata with init value"));
            // Even though the log mentions init values, the state is asserted unchanged after each
            // refusal.
            ASSERT_EQ(std::memcmp(&State().calib, &before, sizeof before), 0) << at;
        }
    }
    // Bytes outside the checked arrays are not part of the checksums.
    std::vector<uint8_t> spare = record;
    // The final padding byte and the first unused kr slot lie outside both checksummed ranges, so
    // changing them still loads.
    spare[78443] ^= 1;
    spare[8 + 2 * static_cast<size_t>(n)] ^= 1;
    EXPECT_EQ(preprocess_load_calidata(spare.data(), FP_CALIDATA_LEN), FP_MATCHER_OK);
}

TEST_F(CaliData, Refusals) {
    std::vector<uint8_t> record(FP_CALIDATA_LEN);
    uint32_t size = FP_CALIDATA_LEN;
    // Before a sensor is selected there are no rows and columns to save or load.
    EXPECT_EQ(preprocess_save_calidata(record.data(), &size), FP_MATCHER_FAILED);
    EXPECT_EQ(preprocess_load_calidata(record.data(), FP_CALIDATA_LEN), FP_MATCHER_FAILED);
    EXPECT_EQ(preprocess_load_calidata_init(), FP_MATCHER_FAILED);
    Fill(4, 5);
    const CalibParam before = State().calib;
    EXPECT_EQ(preprocess_save_calidata(nullptr, &size), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(preprocess_save_calidata(record.data(), nullptr), FP_MATCHER_BAD_PARAM);
    // A declared size one byte short is refused, and the size is left unchanged rather than set to
    // the length needed.
    size = FP_CALIDATA_LEN - 1;
    EXPECT_EQ(preprocess_save_calidata(record.data(), &size), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(size, FP_CALIDATA_LEN - 1);
    EXPECT_EQ(preprocess_load_calidata(nullptr, FP_CALIDATA_LEN), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(preprocess_load_calidata(record.data(), FP_CALIDATA_LEN - 1), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(std::memcmp(&State().calib, &before, sizeof before), 0);
}

TEST(PrintImage, LogsTheRecordsFields) {
    uint8_t pixels[4] = {};
    SensorImage image{};
    image.buffer = pixels;
    image.width = 128;
    image.height = 60;
    image.ppi = 508;
    image.bits_per_pixels = 16;
    image.channels = 1;
    // The capacity is 128 x 60 x 2 bytes, one 16-bit frame. The pixel buffer itself is never read,
    // since only the descriptor's fields are logged.
    image.capacity = 15360;
    image.frame_count = 2;
    qsee_test::ClearLog();
    printImage(&image);
    const std::vector<std::string> expected = {
        "printImage: formate width 128",        "printImage: formate height 60",
        "printImage: formate ppi 508",          "printImage: formate bits_per_pixels 16",
        "printImage: formate channels 1",       "printImage: formate capacity 15360",
        "printImage: formate frame_count 2"};
    const auto lines = qsee_test::LogLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i].text, expected[i]);
    // A null image adds no log line.
    printImage(nullptr);
    EXPECT_EQ(qsee_test::LogLines().size(), expected.size());
}

}  // namespace
