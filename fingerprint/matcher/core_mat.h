// CoreMat: the matrices every image stage works on. An 8-bit image has
// elemCode 1; a 16-bit work image (elemCode 2) holds a pixel v as v * 256; a
// bit image has elemCode 8.
#ifndef FPM_CORE_MAT_H
#define FPM_CORE_MAT_H

#include <cstdint>

#include "records.h"

namespace fpm {

constexpr int32_t kBitElements = 8;

// One allocation of the header and cols x rows elements (step cols x elemCode),
// or of ceil(cols x rows / 8) bytes (step -1) for elemCode 8; the data is
// zero-filled. Null for a failed allocation, a negative size or an elemCode
// other than 1, 2, 4 or 8.
CoreMat* MatCreatNew(int32_t cols, int32_t rows, int32_t elemCode);
// Releases *holder and clears it; 0x80000002 for a null holder or matrix.
int32_t MatFree(CoreMat** holder);
// Copies header and data into *holder's matrix, replacing it by a new one when
// its data area is smaller (or making one when the holder is empty). 0,
// 0x80000002 for a null argument, 0x80000004 (the holder unchanged) when the
// new matrix cannot be allocated.
int32_t MatCopy(const CoreMat* source, CoreMat** holder);

// Element access by the matrix's own step.
inline uint8_t* Row8(CoreMat* m, int32_t y) { return m->data + y * m->step; }
inline const uint8_t* Row8(const CoreMat* m, int32_t y) { return m->data + y * m->step; }
inline uint16_t* Row16(CoreMat* m, int32_t y) { return reinterpret_cast<uint16_t*>(m->data + y * m->step); }
inline const uint16_t* Row16(const CoreMat* m, int32_t y) {
    return reinterpret_cast<const uint16_t*>(m->data + y * m->step);
}
inline bool GetBit(const CoreMat* m, int32_t x, int32_t y) {
    const int32_t i = y * m->cols + x;
    return ((m->data[i >> 3] >> (i & 7)) & 1u) != 0;
}
inline void SetBit(CoreMat* m, int32_t x, int32_t y, bool on) {
    const int32_t i = y * m->cols + x;
    if (on) {
        m->data[i >> 3] = static_cast<uint8_t>(m->data[i >> 3] | (1u << (i & 7)));
    } else {
        m->data[i >> 3] = static_cast<uint8_t>(m->data[i >> 3] & ~(1u << (i & 7)));
    }
}

// Releases a matrix the caller holds by value (null-safe).
inline void MatRelease(CoreMat*& m) {
    if (m != nullptr) MatFree(&m);
}

}  // namespace fpm

#endif
