/*
 * Builds CRC lookup tables at compile time and computes five CRCs over byte buffers for C callers.
 * Two 32-bit CRCs and one 16-bit CRC step a byte at a time through 256-entry tables, and the other
 * 16-bit CRC and the 8-bit one go bit by bit through a shared template. The static_asserts check
 * each table against its polynomial while compiling, so a wrong generator fails the build. Each
 * function keeps its own register and shares no state with the others.
 */
#include "fp_crc.h"

namespace {

constexpr FpCrc32Table MsbFirstTable32(uint32_t polynomial) {
    FpCrc32Table table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Putting i in the top byte makes eight left shifts push each of its bits out through bit
        // 31. For i = 1, r reaches 0x80000000 after seven shifts, and the eighth gives 0 ^
        // polynomial, so entry 1 is the polynomial.
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ polynomial : r << 1;
        }
        table.entry[i] = r;
    }
    return table;
}

// Entry i is the reflected register after shifting i through eight steps.
constexpr FpCrc32Table LsbFirstTable32(uint32_t polynomial) {
    FpCrc32Table table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 1u) != 0 ? (r >> 1) ^ polynomial : r >> 1;
        }
        table.entry[i] = r;
    }
    return table;
}

constexpr FpCrc32Table kJamcrcTable = LsbFirstTable32(0xEDB88320u);
static_assert(kJamcrcTable.entry[128] == 0xEDB88320u, "entry 128 of a reflected table is its polynomial");

struct Crc16Table {
    uint16_t entry[256];
};

constexpr Crc16Table MsbFirstTable16(uint16_t polynomial) {
    Crc16Table table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 8;
        // r is 32 bits wide, so each shift is masked to 16 bits; otherwise bits pushed past bit 15
        // would leak into later steps.
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000u) != 0 ? ((r << 1) ^ polynomial) & 0xFFFFu : (r << 1) & 0xFFFFu;
        table.entry[i] = static_cast<uint16_t>(r);
    }
    return table;
}

constexpr Crc16Table kRecordTable = MsbFirstTable16(0x1021u);
static_assert(kRecordTable.entry[1] == 0x1021u, "entry 1 of a CRC table is its polynomial");

// Bitwise: these CRCs run over a frame line or 63 OTP bytes at a time, where
// a table buys little.
template <typename T>
T MsbFirstCrc(const uint8_t* data, int32_t length, T polynomial, T initial) {
    // This is the shift that places a byte in the register's top byte: 8 for uint16_t and 0 for
    // uint8_t. kTop + 7 is then the register's highest bit.
    constexpr int kTop = 8 * static_cast<int>(sizeof(T)) - 8;
    T r = initial;
    if (data == nullptr) return r;
    for (int32_t i = 0; i < length; ++i) {
        r = static_cast<T>(r ^ (static_cast<T>(data[i]) << kTop));
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = ((r >> (kTop + 7)) & 1u) != 0;
            r = static_cast<T>(top ? static_cast<T>(r << 1) ^ polynomial : static_cast<T>(r << 1));
        }
    }
    return r;
}

}  // namespace

extern "C" {

uint16_t crc16_cms(const uint8_t* data, int32_t length) {
    return MsbFirstCrc<uint16_t>(data, length, 0x8005u, 0xFFFFu);
}

uint16_t crc16_record(const uint8_t* data, int32_t length) {
    uint32_t r = 0;
    if (data != nullptr && length > 0) {
        // Only the low 16 bits of the length count. A length of 65,541 hashes the first 5 bytes,
        // and a length of 65,536 hashes none.
        const uint32_t n = static_cast<uint32_t>(length) & 0xFFFFu;
        for (uint32_t i = 0; i < n; ++i) r = kRecordTable.entry[((r >> 8) ^ data[i]) & 0xFFu] ^ ((r << 8) & 0xFFFFu);
    }
    // With no bytes r stays 0, so empty, null or negative input returns ~0, which is 0xFFFF.
    return static_cast<uint16_t>(~r);
}

uint8_t crc8_otp(const uint8_t* data, int32_t length) {
    return static_cast<uint8_t>(MsbFirstCrc<uint8_t>(data, length, 0x07u, 0u) ^ 0xFFu);
}

// Built at compile time into read-only data.
constexpr FpCrc32Table fp_crc32_mpeg2_table = MsbFirstTable32(0x04C11DB7u);
static_assert(fp_crc32_mpeg2_table.entry[1] == 0x04C11DB7u, "entry 1 of a CRC table is its polynomial");

uint32_t crc32_mpeg2(const uint8_t* data, int32_t length) {
    uint32_t r = 0xFFFFFFFFu;
    if (data == nullptr) return r;
    for (int32_t i = 0; i < length; ++i) {
        r = fp_crc32_mpeg2_table.entry[(r >> 24) ^ data[i]] ^ (r << 8);
    }
    return r;
}

uint32_t crc32_jamcrc(const uint8_t* data, int32_t length) {
    uint32_t r = 0xFFFFFFFFu;
    if (data == nullptr) return r;
    for (int32_t i = 0; i < length; ++i) {
        // Reflected step: the low byte of the register XOR the data byte picks the entry, and the
        // rest shifts down. With no final inversion, the result is zlib's crc32 complemented.
        r = kJamcrcTable.entry[(r ^ data[i]) & 0xFFu] ^ (r >> 8);
    }
    return r;
}

}  // extern "C"
