/*
 * Writes a version record into a caller's 64-byte buffer at the offsets the header's assertions
 * fix, multi-byte fields little-endian, and packs major, minor and revision into two words.
 */
#include "zt_version.h"

void ZtVersionRecordWrite(const ZtVersionRecord& record, uint8_t* out) {
    std::memcpy(out + 0, record.name, sizeof record.name);
    std::memcpy(out + 8, record.subname1, sizeof record.subname1);
    std::memcpy(out + 16, record.subname2, sizeof record.subname2);
    out[24] = record.major;
    out[25] = record.minor;
    ZtPutLe(out + 26, record.revision);
    ZtPutLe(out + 28, record.build);
    std::memcpy(out + 32, record.product, sizeof record.product);
    ZtPutLe(out + 40, record.date1_year);
    ZtPutLe(out + 42, record.date1_month_day);
    ZtPutLe(out + 44, record.date2_year);
    ZtPutLe(out + 46, record.date2_month_day);
    ZtPutLe(out + 48, record.time);
    std::memcpy(out + 50, record.reserved, sizeof record.reserved);
}

void ZtVersionWords(const ZtVersionRecord& record, uint16_t* out) {
    // Major 2 with minor 5 gives 0x0502.
    out[0] = static_cast<uint16_t>(record.major | (record.minor << 8));
    out[1] = record.revision;
}
