// CRC-32/MPEG-2 computed through zlib, as an independent reference: the
// MSB-first CRC with initial value ~0 and no final inversion is the complement
// of zlib's reflected CRC-32 over bit-reversed bytes, bit-reversed.
#ifndef FP_COMMON_TESTS_CRC_REFERENCE_H
#define FP_COMMON_TESTS_CRC_REFERENCE_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fptest {

inline uint8_t Reflect8(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
    return r;
}

inline uint32_t Reflect32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

inline uint32_t Crc32Mpeg2ViaZlib(const uint8_t* data, size_t length) {
    std::vector<uint8_t> reflected(length);
    for (size_t i = 0; i < length; ++i) reflected[i] = Reflect8(data[i]);
    const auto z = static_cast<uint32_t>(crc32(0L, reflected.data(), static_cast<uInt>(length)));
    return ~Reflect32(z);
}

}  // namespace fptest

#endif
