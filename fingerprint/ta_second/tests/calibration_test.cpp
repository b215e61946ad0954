// pellorapp's calibration file: the matching library's calibration record
// saved through the sealed file layer, and loaded back only when it carries
// this library's version and its checksums hold; otherwise the preprocessor
// starts from its initial values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fp_crc.h"
#include "fp_matcher.h"
#include "pa_calibration.h"
#include "storage_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The pixel count that both calibration arrays are filled and compared over. SameArrays compares 2
// * kPixels bytes because each entry is an int16_t.
constexpr int32_t kPixels = 68 * 118;

// Returns a reference to the preprocessor's own CalibParam. Fill therefore writes straight into
// what pa_save_calibration saves, and what a load overwrites.
CalibParam& Calib() {
    CalibParam* p = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(preprocessor_get_CalibParam(&p, &size), FP_MATCHER_OK);
    return *p;
}

// The same seed always gives the same arrays. Each int16_t keeps the low 16 bits of a draw, and
// frameNumber is masked to 0..65535 so it is never negative.
void Fill(uint32_t seed) {
    std::mt19937 rng(seed);
    CalibParam& c = Calib();
    for (int32_t i = 0; i < kPixels; ++i) {
        c.kr[i] = static_cast<int16_t>(rng());
        c.b[i] = static_cast<int16_t>(rng());
    }
    c.frameNumber = static_cast<int32_t>(rng() & 0xFFFF);
}

bool SameArrays(const CalibParam& a, const CalibParam& b) {
    return std::memcmp(a.kr, b.kr, 2 * kPixels) == 0 && std::memcmp(a.b, b.b, 2 * kPixels) == 0 &&
           a.frameNumber == b.frameNumber;
}

// After a refused load, every kr entry should be 0x2000, every b entry 0, and frameNumber 0.
bool HoldsInitialValues(const CalibParam& c) {
    for (int32_t i = 0; i < kPixels; ++i) {
        if (c.kr[i] != 0x2000 || c.b[i] != 0) return false;
    }
    return c.frameNumber == 0;
}

class CalibrationFile : public pa_test::SealedStorage {
protected:
    // Resetting the calibration layer and exiting the preprocessor before init_fp_file keeps state
    // from an earlier test out of this one.
    void SetUp() override {
        SealedStorage::SetUp();
        pa_calibration_reset();
        preprocessor_exit();
        ASSERT_EQ(init_fp_file(), 0);
    }
    void TearDown() override {
        pa_calibration_reset();
        preprocessor_exit();
        SealedStorage::TearDown();
    }
    // The library's own record for the current CalibParam, sized by
    // preprocessor_calib_record_size. The tests use it as the expected file contents.
    Bytes Record() {
        Bytes r(preprocessor_calib_record_size());
        EXPECT_EQ(preprocessor_get_calib_record(r.data(), static_cast<uint32_t>(r.size())), FP_MATCHER_OK);
        return r;
    }
};

TEST_F(CalibrationFile, SavedRecordLoadsBack) {
    Fill(1);
    const CalibParam saved = Calib();
    ASSERT_EQ(pa_save_calibration(), 0);
    Bytes file(FP_CALIB_RECORD_LEN);
    // The file read back must match, byte for byte, the record built from the still-present
    // Fill(1) state.
    ASSERT_EQ(pa_read_calibration(file.data(), FP_CALIB_RECORD_LEN), 0);
    EXPECT_EQ(file, Record());

    // Fill(2) changes the arrays, so SameArrays passes only if the load really restores the seed-1
    // values.
    Fill(2);
    ASSERT_EQ(pa_load_calibration(), 0);
    EXPECT_TRUE(SameArrays(Calib(), saved));
    qsee_test::ClearLog();
    EXPECT_EQ(pa_use_base_in_file(), 0);
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA: use base in file\""));
    // Loaded once: a later call keeps what the preprocessor holds.
    Fill(3);
    const CalibParam now = Calib();
    EXPECT_EQ(pa_load_calibration(), 0);
    EXPECT_TRUE(SameArrays(Calib(), now));
}

// A file that another version of the library wrote is refused (0x80) and the
// preprocessor falls back to its initial values; so is a missing, short or
// damaged file.
TEST_F(CalibrationFile, RefusedFilesFallBackToTheInitialValues) {
    Fill(4);
    const Bytes good = Record();
    Bytes newer = good;
    // Only the 16-byte version field changes. The checksums still hold, so the refusal comes from
    // the version check alone.
    std::memcpy(&newer[FP_CALIB_RECORD_VERSION], "Corvel_v_2.02.06", 16);
    EXPECT_EQ(preprocessor_check_load_calib_record(newer.data(), FP_CALIB_RECORD_LEN), FP_MATCHER_FAILED);
    Bytes damaged = good;
    // Flipping one bit inside the b array leaves the version intact, so only the array checksum
    // fails.
    damaged[FP_CALIB_RECORD_B + 100] ^= 4;
    const struct {
        const char* what;
        Bytes file;  // empty: none
        const char* logged;
    } cases[] = {
        {"another version", newer, "preprocess version check fail"},
        {"a damaged array", damaged, "preprocessor: cali data crc error"},
        {"a short file", Bytes(good.begin(), good.end() - 1), "read file errno"},
        {"no file", Bytes{}, "open"},
    };
    for (const auto& c : cases) {
        // Without this reset, the previous case's load attempt would carry into this one.
        pa_calibration_reset();
        Fill(5);
        // The no-file case still writes the good record, then fails the first open below, so the
        // load sees no file.
        ASSERT_EQ(pa_write_calibration(c.file.empty() ? good.data() : c.file.data(),
                                       static_cast<int32_t>(c.file.empty() ? good.size() : c.file.size())),
                  0);
        if (c.file.empty()) qsee_test::FailFileCall(qsee_test::FileCall::Open, 1);
        qsee_test::ClearLog();
        EXPECT_EQ(pa_load_calibration(), -1) << c.what;
        EXPECT_TRUE(qsee_test::Logged(c.logged)) << c.what;
        EXPECT_TRUE(qsee_test::Logged("\"PZ_TA:read calidata from file failed\"")) << c.what;
        EXPECT_TRUE(HoldsInitialValues(Calib())) << c.what;
        // Nothing was loaded, so using the base in the file is refused too.
        EXPECT_EQ(pa_use_base_in_file(), -1) << c.what;
    }
}

TEST_F(CalibrationFile, SaveFailuresAreReported) {
    Fill(6);
    // The first allocation fails, so the save stops at the buffer. The second attempt fails only
    // the open of the calibration path.
    qsee_test::FailAllocation(1);
    qsee_test::ClearLog();
    EXPECT_EQ(pa_save_calibration(), -1);
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA: malloc calidata buffer failed\""));
    qsee_test::FailOpenOf("/persist/data/pzfp/calibration_data");
    qsee_test::ClearLog();
    EXPECT_EQ(pa_save_calibration(), -1);
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA: write calidata to file failed\""));
}

}  // namespace
