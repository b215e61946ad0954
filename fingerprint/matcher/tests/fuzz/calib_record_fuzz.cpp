// The older version's calibration record check on any bytes. Input: a flag
// byte, then the record. Flags: bit 0 repeat the record's bytes to exactly the
// record's length; bit 1 write this version's text into it; bit 2 write
// correct checksums into it last (so that the loading path is reached). The
// record is passed in a buffer of exactly its size.
// Oracle: a short record gives 129 and changes nothing; a record loads
// exactly when its version field is this library's, zero-padded, and both
// checksums match, and then reading the record back gives its bytes; any
// other gives 128 and changes nothing; nothing is left on the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calidata_common.h"
#include "fp_crc.h"
#include "library_state.h"
#include "qsee/qsee_test.h"

namespace {

constexpr size_t kArrayBytes = 2 * 68 * 118;

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace fpm;
    ResetLibraryState();
    for (int32_t i = 0; i < FP_MATCHER_MAX_PIXELS; ++i) {
        State().calib.kr[i] = static_cast<int16_t>(i * 7);
        State().calib.b[i] = static_cast<int16_t>(i * 13);
    }
    State().calib.frameNumber = 99;

    const uint8_t flags = data[0];
    std::vector<uint8_t> record(data + 1, data + size);
    if ((flags & 1) != 0 && !record.empty()) {
        std::vector<uint8_t> repeated(FP_CALIB_RECORD_LEN);
        for (size_t i = 0; i < repeated.size(); ++i) repeated[i] = record[i % record.size()];
        record.swap(repeated);
    }
    const bool fits = record.size() >= FP_CALIB_RECORD_LEN;
    char version[FP_CALIB_RECORD_VERSION_BYTES] = "Corvel_v_2.01.26";
    if (fits && (flags & 2) != 0) std::memcpy(&record[FP_CALIB_RECORD_VERSION], version, sizeof version);
    if (fits && (flags & 4) != 0) {
        PutU32(&record[FP_CALIB_RECORD_KR_CRC], crc32_jamcrc(&record[FP_CALIB_RECORD_KR], kArrayBytes));
        PutU32(&record[FP_CALIB_RECORD_B_CRC], crc32_jamcrc(&record[FP_CALIB_RECORD_B], kArrayBytes));
    }
    // Exactly the record's bytes: ASan sees a read past them.
    std::vector<uint8_t> exact(record);
    const CalibParam before = State().calib;
    const int64_t blocks = qsee_test::Heap().live_blocks;

    const int32_t result = preprocessor_check_load_calib_record(exact.empty() ? nullptr : exact.data(),
                                                                static_cast<uint32_t>(exact.size()));
    Check(qsee_test::Heap().live_blocks == blocks);
    if (!fits) {
        Check(result == FP_MATCHER_BAD_PARAM);
    } else {
        const bool ours = std::memcmp(&record[FP_CALIB_RECORD_VERSION], version, sizeof version) == 0;
        const bool sumsMatch =
            crc32_jamcrc(&record[FP_CALIB_RECORD_KR], kArrayBytes) == GetU32(&record[FP_CALIB_RECORD_KR_CRC]) &&
            crc32_jamcrc(&record[FP_CALIB_RECORD_B], kArrayBytes) == GetU32(&record[FP_CALIB_RECORD_B_CRC]);
        Check(result == (ours && sumsMatch ? FP_MATCHER_OK : FP_MATCHER_FAILED));
        if (result == FP_MATCHER_OK) {
            std::vector<uint8_t> again(FP_CALIB_RECORD_LEN);
            Check(preprocessor_get_calib_record(again.data(), FP_CALIB_RECORD_LEN) == FP_MATCHER_OK);
            Check(std::memcmp(again.data(), record.data(), FP_CALIB_RECORD_LEN) == 0);
            return 0;
        }
    }
    Check(std::memcmp(&State().calib, &before, sizeof before) == 0);
    return 0;
}
