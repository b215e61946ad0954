// Little-endian 16-, 32- and 64-bit fields of the services' records and
// files, byte by byte, so that they read the same on every target.
#ifndef PELLORFP_LE_BYTES_H
#define PELLORFP_LE_BYTES_H

#include <stdint.h>

namespace pz {

inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint64_t GetLe64(const uint8_t* p) { return GetLe32(p) | static_cast<uint64_t>(GetLe32(p + 4)) << 32; }

inline void PutLe64(uint8_t* p, uint64_t v) {
    PutLe32(p, static_cast<uint32_t>(v));
    PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The request and response words the commands carry signed.
inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetLe32(p)); }
inline void PutI32(uint8_t* p, int32_t v) { PutLe32(p, static_cast<uint32_t>(v)); }

}  // namespace pz

#endif
