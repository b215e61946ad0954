// Fuzz target of reading a calibration file. The input describes the file:
//   byte 0 bit 7 set: 78,476 bytes; clear: 2 x the 16-bit value of bytes 1-2
//   (at most 80,000);
//   bytes 3-5: where the remaining bytes are written over a valid file (the
//   library's calibration of a made-up base with a trailer), modulo its length.
// Oracles: the trailer reads back as the file's bytes at its offsets when the
// file is long enough, else as zeros with the short file removed; the library
// loads the calibration only from a full file, and exactly its bytes (of the
// sensor's part of its arrays); a refused
// load leaves the library's calibration as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calibration_base.h"
#include "fp_matcher.h"
#include "le_bytes.h"
#include "qsee/qsee_test.h"

namespace {

const char* kName = "calibration_data";
const char* kPath = "/persist/data/calibration_data";
std::vector<uint8_t> g_template;

std::vector<uint8_t> Saved() {
    std::vector<uint8_t> out(FP_CALIDATA_LEN);
    uint32_t length = FP_CALIDATA_LEN;
    if (preprocess_save_calidata(out.data(), &length) != 0) std::abort();
    return out;
}

}  // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qsee_test::Reset();
    // The parameter set of the first sensor type, calibrated from a smooth base.
    if (preprocessor_select_sensor(8) != 0) std::abort();
    std::vector<uint16_t> base(PZ_BASE_PIXELS);
    for (int32_t i = 0; i < PZ_BASE_PIXELS; ++i) base[static_cast<size_t>(i)] = static_cast<uint16_t>(2300 + i % 97 + i / 128);
    BaseFrameRecord record{25, PZ_BASE_ROWS, PZ_BASE_COLS, base.data(), 0, 0};
    if (preprocessor_init(&record) != 0) std::abort();
    g_template = Saved();
    g_template.resize(PZ_CALI_FILE_LEN, 0);
    le::Put32(g_template.data() + PZ_CALI_MEAN, 2345);
    g_template[PZ_CALI_TEMPERATURE] = 25;
    g_template[PZ_CALI_VALID] = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6 || size > 4096) return 0;
    qsee_test::ClearLog();
    size_t length = (data[0] & 0x80u) != 0 ? PZ_CALI_FILE_LEN : 2u * (data[1] | data[2] << 8);
    if (length > 80000) length = 80000;
    std::vector<uint8_t> file = g_template;
    file.resize(length, 0);
    if (length > 0) {
        const size_t at = (data[3] | data[4] << 8 | static_cast<size_t>(data[5]) << 16) % length;
        for (size_t i = 6; i < size && at + i - 6 < length; ++i) file[at + i - 6] = data[i];
    }
    const bool full = length >= PZ_CALI_FILE_LEN;

    qsee_test::WriteHostFile(kPath, file);
    int32_t mean = -7;
    uint16_t temperature = 7, consistency = 7, valid = 7, slow = 7;
    getBaseMultiFromFile2(kName, &mean, &temperature, &consistency, &valid, &slow);
    if (full) {
        if (mean != static_cast<int32_t>(le::Get32(file.data() + PZ_CALI_MEAN)) ||
            temperature != le::Get16(file.data() + PZ_CALI_TEMPERATURE) ||
            consistency != le::Get16(file.data() + PZ_CALI_CONSISTENCY) ||
            valid != le::Get16(file.data() + PZ_CALI_VALID) || slow != file[PZ_CALI_ADJUSTED_SLOWLY]) {
            std::abort();
        }
    } else {
        if (mean != 0 || temperature != 0 || consistency != 0 || valid != 0 || slow != 0) std::abort();
        if (qsee_test::ReadHostFile(kPath).has_value()) std::abort();
    }

    qsee_test::WriteHostFile(kPath, file);
    const std::vector<uint8_t> before = Saved();
    const int32_t rc = loadBaseFromFile(kName);
    const std::vector<uint8_t> after = Saved();
    if (!full) {
        if (rc != -1 || after != before) std::abort();
    } else if (rc == 0) {
        // The checksums, the sensor's part of kr and b, and the frame number
        // (entries past rows x cols are neither checked nor kept).
        constexpr size_t kUsed = 2u * PZ_BASE_PIXELS;
        if (std::memcmp(after.data(), file.data(), FP_CALIDATA_KR + kUsed) != 0 ||
            std::memcmp(after.data() + FP_CALIDATA_B, file.data() + FP_CALIDATA_B, kUsed) != 0 ||
            std::memcmp(after.data() + FP_CALIDATA_FRAME_NUMBER, file.data() + FP_CALIDATA_FRAME_NUMBER, 4) != 0) {
            std::abort();
        }
    } else if (rc != 0x85 || after != before) {
        std::abort();
    }
    // Back to the template's calibration for the next input.
    if (preprocess_load_calidata(g_template.data(), PZ_CALI_FILE_LEN) != 0) std::abort();
    return 0;
}
