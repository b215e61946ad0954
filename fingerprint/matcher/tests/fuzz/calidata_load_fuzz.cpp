// preprocess_load_calidata on any record. Input: a set byte (0 to 9 selects a
// parameter set, anything else leaves none selected), a flag byte, then the
// record. Flags: bit 0 the calibrated flag before the call; bit 1 repeat the
// record's bytes to exactly the export length; bit 2 write correct checksums
// into it first (so that the loading path is reached). The record is passed
// in a buffer of exactly its size.
// Oracle: a short record gives 129 and no sensor 128, both changing nothing;
// a record whose checksums match loads (saving again gives its checked bytes
// back); any other gives 128 and changes nothing; the calibrated flag never
// moves; nothing is left on the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fp_crc.h"
#include "library_state.h"
#include "qsee/qsee_test.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void PutU32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    using namespace fpm;
    ResetLibraryState();
    const int32_t set = data[0];
    const bool selected = set < 10 && preprocessor_select_sensor(set) == FP_MATCHER_OK;
    const int32_t n = selected ? State().params.sensorRow * State().params.sensorCol : 0;
    State().calibrated = (data[1] & 1) != 0;
    for (int32_t i = 0; i < FP_MATCHER_MAX_PIXELS; ++i) {
        State().calib.kr[i] = static_cast<int16_t>(i * 7);
        State().calib.b[i] = static_cast<int16_t>(i * 13);
    }
    State().calib.frameNumber = 99;

    std::vector<uint8_t> record;
    const uint8_t* given = data + 2;
    const size_t givenSize = size - 2;
    if ((data[1] & 2) != 0 && givenSize > 0) {
        record.resize(FP_CALIDATA_LEN);
        for (size_t i = 0; i < record.size(); ++i) record[i] = given[i % givenSize];
    } else {
        record.assign(given, given + givenSize);
    }
    const bool fits = record.size() >= FP_CALIDATA_LEN;
    if ((data[1] & 4) != 0 && fits && n > 0) {
        PutU32(record.data() + FP_CALIDATA_KR_CRC, crc32_jamcrc(record.data() + FP_CALIDATA_KR, 2 * n));
        PutU32(record.data() + FP_CALIDATA_B_CRC, crc32_jamcrc(record.data() + FP_CALIDATA_B, 2 * n));
    }
    // Exactly the record's bytes: ASan sees a read past them.
    std::vector<uint8_t> exact(record);
    const CalibParam before = State().calib;
    const bool calibrated = State().calibrated;
    const int64_t blocks = qsee_test::Heap().live_blocks;

    const int32_t result = preprocess_load_calidata(exact.empty() ? nullptr : exact.data(),
                                                    static_cast<uint32_t>(exact.size()));
    Check(State().calibrated == calibrated);
    Check(qsee_test::Heap().live_blocks == blocks);
    if (!fits) {
        Check(result == FP_MATCHER_BAD_PARAM);
    } else if (!selected) {
        Check(result == FP_MATCHER_FAILED);
    } else {
        const bool sumsMatch =
            crc32_jamcrc(record.data() + FP_CALIDATA_KR, 2 * n) == static_cast<uint32_t>(record[0] | record[1] << 8 |
                                                                                         record[2] << 16 | static_cast<uint32_t>(record[3]) << 24) &&
            crc32_jamcrc(record.data() + FP_CALIDATA_B, 2 * n) == static_cast<uint32_t>(record[4] | record[5] << 8 |
                                                                                        record[6] << 16 | static_cast<uint32_t>(record[7]) << 24);
        Check(result == (sumsMatch ? FP_MATCHER_OK : FP_MATCHER_FAILED));
        if ((data[1] & 4) != 0) Check(result == FP_MATCHER_OK);
        if (result == FP_MATCHER_OK) {
            std::vector<uint8_t> again(FP_CALIDATA_LEN);
            uint32_t length = FP_CALIDATA_LEN;
            Check(preprocess_save_calidata(again.data(), &length) == FP_MATCHER_OK);
            Check(std::memcmp(again.data(), record.data(), FP_CALIDATA_KR + 2 * static_cast<size_t>(n)) == 0);
            Check(std::memcmp(again.data() + FP_CALIDATA_B, record.data() + FP_CALIDATA_B, 2 * static_cast<size_t>(n)) == 0);
            Check(std::memcmp(again.data() + FP_CALIDATA_FRAME_NUMBER, record.data() + FP_CALIDATA_FRAME_NUMBER, 4) == 0);
            // Entries past rows x cols stay as they were.
            Check(std::memcmp(State().calib.kr + n, before.kr + n, 2 * static_cast<size_t>(FP_MATCHER_MAX_PIXELS - n)) == 0);
            Check(std::memcmp(State().calib.b + n, before.b + n, 2 * static_cast<size_t>(FP_MATCHER_MAX_PIXELS - n)) == 0);
            return 0;
        }
    }
    Check(std::memcmp(&State().calib, &before, sizeof before) == 0);
    return 0;
}
