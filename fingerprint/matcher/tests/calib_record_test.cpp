// The older version's calibration record: layout, round trip, the version and
// checksum checks, the initial values and the "use base in file" mode.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "library_state.h"
#include "qsee/qsee_test.h"
#include "raw_frames.h"
#include "test_support.h"

namespace {

using namespace fpm;
using Bytes = std::vector<uint8_t>;

// The sensor of this record has 68 x 118 = 8,024 pixels, so each array takes 2 x 8,024 = 16,048
// bytes. The layout is the kr checksum at 0, the b checksum at 4, kr at 8, b at 16,056, the frame
// number at 32,104 and a 32-byte version field at 32,108, which ends at 32,140.
constexpr int32_t kPixels = 68 * 118;

// Reads four bytes at the offset as one little-endian unsigned word, since the record is packed
// and has no alignment to rely on.
uint32_t U32(const Bytes& r, size_t at) {
    return static_cast<uint32_t>(r[at]) | static_cast<uint32_t>(r[at + 1]) << 8 |
           static_cast<uint32_t>(r[at + 2]) << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}
// Writes v little-endian into the four bytes at the offset, low byte first, matching how U32 reads
// them.
void PutU32(Bytes& r, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads a little-endian 16-bit entry and reinterprets it as signed, so it compares directly with
// the int16 values of kr and b.
int16_t I16(const Bytes& r, size_t at) { return static_cast<int16_t>(static_cast<uint16_t>(r[at] | r[at + 1] << 8)); }
// CRC-32/JAMCRC: zlib's CRC-32 complemented.
uint32_t Jamcrc(const Bytes& r, size_t at, size_t n) {
    // Each call covers n bytes from at. Both reseal calls use n = 16,048, exactly one array.
    return static_cast<uint32_t>(crc32(0L, r.data() + at, static_cast<uInt>(n))) ^ 0xFFFFFFFFu;
}
// A record's checksums made to hold again.
void Reseal(Bytes& r) {
    // The checksums are recomputed from the arrays as they stand. After a case edits only the
    // version text, the version is then the one thing that can cause a refusal.
    PutU32(r, FP_CALIB_RECORD_KR_CRC, Jamcrc(r, FP_CALIB_RECORD_KR, 2 * kPixels));
    PutU32(r, FP_CALIB_RECORD_B_CRC, Jamcrc(r, FP_CALIB_RECORD_B, 2 * kPixels));
}

// Each test starts from a reset library state, so calibration values and the selected sensor do
// not carry over between tests.
class CalibRecord : public testing::Test {
protected:
    void SetUp() override { ResetLibraryState(); }
    // kr, b (every entry) and the frame number from a pattern; the record of them.
    Bytes Filled(uint32_t seed) {
        // The buffer is pre-filled with 0xEE before the writer runs, so any byte the writer left
        // untouched would show up as 0xEE rather than as zero.
        fpm_test::FillCalibration(&State().calib, seed);
        Bytes record(FP_CALIB_RECORD_LEN, 0xEE);
        EXPECT_EQ(preprocessor_get_calib_record(record.data(), FP_CALIB_RECORD_LEN), FP_MATCHER_OK);
        return record;
    }
};

TEST_F(CalibRecord, LayoutOfTheRecord) {
    // The size is 4 + 4 + 16,048 + 16,048 + 4 + 32 = 32,140 bytes.
    EXPECT_EQ(preprocessor_calib_record_size(), 32140u);
    qsee_test::ClearLog();
    const Bytes r = Filled(1);
    const CalibParam& c = State().calib;
    for (int32_t i = 0; i < kPixels; ++i) {
        ASSERT_EQ(I16(r, 8 + 2 * i), c.kr[i]) << i;
        ASSERT_EQ(I16(r, 16056 + 2 * i), c.b[i]) << i;
    }
    // Each checksum covers exactly its own array and nothing else, including neither the frame
    // number nor the version text.
    EXPECT_EQ(U32(r, 0), Jamcrc(r, 8, 16048));
    EXPECT_EQ(U32(r, 4), Jamcrc(r, 16056, 16048));
    EXPECT_EQ(U32(r, 32104), static_cast<uint32_t>(c.frameNumber));
    const std::string version = "Corvel_v_2.01.26";
    EXPECT_EQ(std::string(r.begin() + 32108, r.begin() + 32108 + version.size()), version);
    // The 16 bytes after the version string are zero-filled up to the end of the 32-byte field.
    EXPECT_EQ(Bytes(r.begin() + 32108 + version.size(), r.end()), Bytes(32 - version.size(), 0));
    EXPECT_TRUE(qsee_test::Logged("preprocessor version: Corvel_v_2.01.26"));
}

TEST_F(CalibRecord, RoundTripLoadsBothArraysAndTheFrameNumber) {
    const Bytes r = Filled(2);
    const CalibParam saved = State().calib;
    // Refilling with seed 3 overwrites the state, so a successful load is visible as the seed-2
    // values coming back.
    Filled(3);
    qsee_test::ClearLog();
    ASSERT_EQ(preprocessor_check_load_calib_record(r.data(), FP_CALIB_RECORD_LEN), FP_MATCHER_OK);
    const CalibParam& c = State().calib;
    EXPECT_EQ(std::memcmp(c.kr, saved.kr, 2 * kPixels), 0);
    EXPECT_EQ(std::memcmp(c.b, saved.b, 2 * kPixels), 0);
    EXPECT_EQ(c.frameNumber, saved.frameNumber);
    EXPECT_TRUE(qsee_test::Logged("preprocess version, current:Corvel_v_2.01.26, save:Corvel_v_2.01.26"));
    EXPECT_TRUE(qsee_test::Logged("preprocessor: load calidata ok"));
}

// A record of another version, or one whose checksums fail, is refused with
// 0x80 and changes nothing; a short or missing buffer gets 0x81.
TEST_F(CalibRecord, RefusedRecordsChangeNothing) {
    // The good record holds the seed-4 values while the state holds seed 5. A refused load
    // therefore shows no change at all, and an accepted one would be visible.
    const Bytes good = Filled(4);
    Filled(5);
    const CalibParam before = State().calib;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        const char* logged;
    };
    // The prefix and trailing-text cases show that the version must match the whole field, not
    // just its first 16 characters. The bit cases hit kr entry 5,000, the last byte of b, the
    // first byte of the kr checksum and the last byte of the b checksum.
    const Case cases[] = {
        {"the newer version", [](Bytes& r) { std::memcpy(&r[32108], "Corvel_v_2.02.06", 16); Reseal(r); },
         "preprocess version check fail"},
        {"a prefix of this version", [](Bytes& r) { r[32108 + 15] = 0; Reseal(r); }, "preprocess version check fail"},
        {"text after the version", [](Bytes& r) { r[32108 + 16] = 'x'; Reseal(r); }, "preprocess version check fail"},
        {"no version", [](Bytes& r) { std::memset(&r[32108], 0, 32); Reseal(r); }, "preprocess version check fail"},
        {"a kr bit", [](Bytes& r) { r[8 + 2 * 5000] ^= 0x10; }, "preprocessor: cali data crc error"},
        {"a b bit", [](Bytes& r) { r[32103] ^= 0x80; }, "preprocessor: cali data crc error"},
        {"the kr checksum", [](Bytes& r) { r[0] ^= 1; }, "preprocessor: cali data crc error"},
        {"the b checksum", [](Bytes& r) { r[7] ^= 1; }, "preprocessor: cali data crc error"},
    };
    for (const Case& c : cases) {
        Bytes spoiled = good;
        c.spoil(spoiled);
        qsee_test::ClearLog();
        EXPECT_EQ(preprocessor_check_load_calib_record(spoiled.data(), FP_CALIB_RECORD_LEN), FP_MATCHER_FAILED)
            << c.what;
        EXPECT_TRUE(qsee_test::Logged(c.logged)) << c.what;
        // The whole CalibParam is compared byte for byte, so the check catches any field a refused
        // load might touch.
        EXPECT_EQ(std::memcmp(&State().calib, &before, sizeof before), 0) << c.what;
    }
    qsee_test::ClearLog();
    // A buffer one byte short gets BAD_PARAM rather than FAILED, and it is logged before any
    // checksum is looked at.
    EXPECT_EQ(preprocessor_check_load_calib_record(good.data(), FP_CALIB_RECORD_LEN - 1), FP_MATCHER_BAD_PARAM);
    EXPECT_TRUE(qsee_test::Logged("preprocessor: params error"));
    EXPECT_EQ(preprocessor_check_load_calib_record(nullptr, FP_CALIB_RECORD_LEN), FP_MATCHER_BAD_PARAM);
    Bytes out(FP_CALIB_RECORD_LEN - 1, 0);
    // When the output buffer is too short, nothing is written into it, as the zero-filled
    // comparison on the next line shows.
    EXPECT_EQ(preprocessor_get_calib_record(out.data(), static_cast<uint32_t>(out.size())), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(out, Bytes(FP_CALIB_RECORD_LEN - 1, 0));
    EXPECT_EQ(preprocessor_get_calib_record(nullptr, FP_CALIB_RECORD_LEN), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(std::memcmp(&State().calib, &before, sizeof before), 0);
}

TEST_F(CalibRecord, InitialValues) {
    Filled(6);
    const CalibParam before = State().calib;
    qsee_test::ClearLog();
    ASSERT_EQ(preprocessor_load_calib_record_init(), FP_MATCHER_OK);
    const CalibParam& c = State().calib;
    for (int32_t i = 0; i < kPixels; ++i) {
        // kr starts at 0x2000 in every entry and b at 0, across all 8,024 pixels.
        ASSERT_EQ(c.kr[i], 0x2000);
        ASSERT_EQ(c.b[i], 0);
    }
    EXPECT_EQ(c.frameNumber, 0);
    // Pixels beyond the sensor's are not the record's.
    EXPECT_EQ(std::memcmp(c.kr + kPixels, before.kr + kPixels, 2 * (FP_MATCHER_MAX_PIXELS - kPixels)), 0);
    EXPECT_TRUE(qsee_test::Logged("preprocessor: load calidata with init value"));
}

// A calibration saved from a base frame, loaded after the preprocessor was
// reset, gives the very image the base frame's calibration gave once the
// service has the preprocessor use it.
TEST_F(CalibRecord, UseBaseInFileRunsOnTheLoadedCalibration) {
    const fpm_test::RawSensor sensor = fpm_test::kRawSensorType63;
    const fpm_test::RawFrames frames(sensor);
    std::vector<uint16_t> base = frames.NoFinger(1);
    const BaseFrameRecord baseRecord = frames.Record(base);
    // Initialising with the base frame's record is what produces the calibration that gets saved
    // into the record below.
    ASSERT_EQ(preprocessor_init(&baseRecord), FP_MATCHER_OK);
    Bytes record(FP_CALIB_RECORD_LEN);
    ASSERT_EQ(preprocessor_get_calib_record(record.data(), FP_CALIB_RECORD_LEN), FP_MATCHER_OK);

    fptest::WindowSpec spec;
    spec.size = sensor.window;
    const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(104, 1), spec);
    // Impression 1 of finger 104 is cut to the sensor window and turned into raw frame bytes. The
    // same raw bytes are fed to every run.
    Bytes raw = sensor_sim::FrameBytes(frames.Of(w.pixels, 7));
    auto run = [&](Bytes* pixels) {
        // The output is reset to 8,024 zero bytes before each run, so output left over from an
        // earlier run cannot make the results match.
        pixels->assign(kPixels, 0);
        SensorImage in = frames.Raw(raw);
        SensorImage out = frames.Image(*pixels);
        ImageResult result{};
        return preprocessor(&in, &out, &result);
    };
    Bytes calibrated;
    ASSERT_EQ(run(&calibrated), FP_MATCHER_OK);

    ASSERT_EQ(preprocessor_exit(), FP_MATCHER_OK);
    ASSERT_EQ(preprocessor_check_load_calib_record(record.data(), FP_CALIB_RECORD_LEN), FP_MATCHER_OK);
    Bytes pixels;
    // After the reset the record is loaded, but preprocessing still fails until use-base-in-file
    // is set. It fails again once that mode is cleared.
    EXPECT_EQ(run(&pixels), FP_MATCHER_FAILED);  // loaded, not yet in use
    ASSERT_EQ(preprocessor_set_use_base_in_file(1), FP_MATCHER_OK);
    ASSERT_EQ(run(&pixels), FP_MATCHER_OK);
    EXPECT_EQ(pixels, calibrated);
    ASSERT_EQ(preprocessor_set_use_base_in_file(0), FP_MATCHER_OK);
    EXPECT_EQ(run(&pixels), FP_MATCHER_FAILED);
}

}  // namespace
