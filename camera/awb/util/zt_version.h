// The 64-byte version record every module of the white-balance library
// returns, and the writers that put it into a caller's buffer.
#ifndef CAMERA_AWB_ZT_VERSION_H
#define CAMERA_AWB_ZT_VERSION_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zt_records.h"

// Little-endian write of one field (the targets are little-endian, see
// zt_records.h).
template <typename T>
inline void ZtPutLe(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Dates and times are BCD: a 16-bit year, a 16-bit word with the month in the
// high byte and the day in the low byte (0x9999 and 0x9999 when unused), and
// the time as hour in the high byte and minute in the low byte.
struct ZtVersionRecord {
    char name[8];       // zero-padded texts
    char subname1[8];
    char subname2[8];
    uint8_t major;
    uint8_t minor;
    uint16_t revision;
    uint32_t build;     // low 20 bits the build number; bits 20-23 "D" when set, else "R";
                        // bits 28-31 "(M) " when set
    char product[8];
    uint16_t date1_year;
    uint16_t date1_month_day;
    uint16_t date2_year;
    uint16_t date2_month_day;
    uint16_t time;
    uint8_t reserved[14];
};
static_assert(sizeof(ZtVersionRecord) == 64 && offsetof(ZtVersionRecord, major) == 24 &&
                  offsetof(ZtVersionRecord, build) == 28 && offsetof(ZtVersionRecord, product) == 32 &&
                  offsetof(ZtVersionRecord, date1_year) == 40 && offsetof(ZtVersionRecord, date2_year) == 44 &&
                  offsetof(ZtVersionRecord, time) == 48,
              "ZtVersionRecord");

constexpr size_t kZtVersionRecordSize = 64;

// The record's 64 bytes, field by field.
void ZtVersionRecordWrite(const ZtVersionRecord& record, uint8_t* out);
// The module's GetVersion words: major | minor << 8, then the revision.
void ZtVersionWords(const ZtVersionRecord& record, uint16_t* out);

#endif
