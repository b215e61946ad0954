// What the calibration's two stored forms share: their little-endian fields
// and the initial values.
#ifndef FPM_CALIDATA_COMMON_H
#define FPM_CALIDATA_COMMON_H

#include <cstdint>

#include "cpl.h"
#include "fp_crc.h"
#include "fp_matcher.h"
#include "le_bytes.h"
#include "library_state.h"

namespace fpm {

// kr 0x2000 and b 0 for the first n pixels, frame number 0.
inline void ResetCalibration(CalibParam* c, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        c->kr[i] = 0x2000;
        c->b[i] = 0;
    }
    c->frameNumber = 0;
}

inline void PutArray(uint8_t* out, const int16_t* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) le::Put16(out + 2 * i, static_cast<uint16_t>(values[i]));
}

inline void GetArray(const uint8_t* in, int16_t* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) values[i] = static_cast<int16_t>(le::Get16(in + 2 * i));
}

inline void PutU32(uint8_t* out, uint32_t v) { le::Put32(out, v); }

inline uint32_t GetU32(const uint8_t* in) { return le::Get32(in); }

// The two stored forms share their head: the CRC-32/JAMCRC of kr at 0 and of
// b at 4, kr from 8; b and the frame number stand where each form says.
struct CalibForm {
    uint32_t b;
    uint32_t frameNumber;
};
constexpr uint32_t kFormKrCrc = 0;
constexpr uint32_t kFormBCrc = 4;
constexpr uint32_t kFormKr = 8;

// kr, b (n values each), their checksums and the frame number into record.
inline void WriteCalibForm(uint8_t* record, const CalibForm& form, const CalibParam& c, int32_t n) {
    PutArray(record + kFormKr, c.kr, n);
    PutArray(record + form.b, c.b, n);
    PutU32(record + kFormKrCrc, crc32_jamcrc(record + kFormKr, 2 * n));
    PutU32(record + kFormBCrc, crc32_jamcrc(record + form.b, 2 * n));
    PutU32(record + form.frameNumber, static_cast<uint32_t>(c.frameNumber));
}

// Whether both checksums match their arrays of n values.
inline bool CalibFormSumsHold(const uint8_t* record, const CalibForm& form, int32_t n) {
    return crc32_jamcrc(record + kFormKr, 2 * n) == GetU32(record + kFormKrCrc) &&
           crc32_jamcrc(record + form.b, 2 * n) == GetU32(record + kFormBCrc);
}

// Loads kr, b (n values each) and the frame number when both checksums
// match: 0; else logs `sumsError` and gives 128 with nothing changed.
inline int32_t LoadCalibForm(const uint8_t* record, const CalibForm& form, int32_t n, const char* sumsError) {
    if (!CalibFormSumsHold(record, form, n)) {
        FPM_LOGE("%s", sumsError);
        return FP_MATCHER_FAILED;
    }
    CalibParam& c = State().calib;
    GetArray(record + kFormKr, c.kr, n);
    GetArray(record + form.b, c.b, n);
    c.frameNumber = static_cast<int32_t>(GetU32(record + form.frameNumber));
    FPM_LOGD("preprocessor: load calidata ok");
    return FP_MATCHER_OK;
}

}  // namespace fpm

#endif
