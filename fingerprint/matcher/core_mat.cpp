/*
 * Creates, copies and frees CoreMat matrices. Each matrix is one block: the header followed
 * directly by its data, so MatFree's single cpl_free releases both. MatCopy reuses the
 * destination's block when its data area is large enough, and otherwise builds a new one with
 * MatCreatNew.
 */
#include "core_mat.h"

#include <cstring>

#include "cpl.h"

namespace fpm {

CoreMat* MatCreatNew(int32_t cols, int32_t rows, int32_t elemCode) {
    if (cols < 0 || rows < 0) return nullptr;
    if (elemCode != 1 && elemCode != 2 && elemCode != 4 && elemCode != kBitElements) return nullptr;
    const uint64_t elements = static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows);
    // Bit matrices round up to whole bytes: 5 x 3 = 15 bits take 2 bytes.
    const uint64_t size = elemCode == kBitElements ? (elements + 7) / 8 : elements * static_cast<uint64_t>(elemCode);
    // Keeps header plus data within 0x7FFFFFFF, so the uint32 allocation size and the int32 size
    // field both hold it exactly.
    if (size > 0x7FFFFFFFu - sizeof(CoreMat)) return nullptr;
    auto* m = static_cast<CoreMat*>(FPM_MALLOC(static_cast<uint32_t>(sizeof(CoreMat) + size), 0));
    if (m == nullptr) return nullptr;
    m->cols = cols;
    m->rows = rows;
    m->step = elemCode == kBitElements ? -1 : cols * elemCode;
    m->size = static_cast<int32_t>(size);
    m->elemCode = elemCode;
    m->data = reinterpret_cast<uint8_t*>(m + 1);
    return m;
}

int32_t MatFree(CoreMat** holder) {
    if (holder == nullptr || *holder == nullptr) return kErrNull;
    cpl_free(*holder);
    *holder = nullptr;
    return kOk;
}

int32_t MatCopy(const CoreMat* source, CoreMat** holder) {
    if (source == nullptr || holder == nullptr) return kErrNull;
    if (*holder == nullptr || (*holder)->size < source->size) {
        // The new block is made before the old one is freed, so a failed allocation leaves *holder
        // as it was.
        CoreMat* grown = MatCreatNew(source->cols, source->rows, source->elemCode);
        if (grown == nullptr) return kErrNoMemory;
        if (*holder != nullptr) MatFree(holder);
        *holder = grown;
    }
    CoreMat* m = *holder;
    m->cols = source->cols;
    m->rows = source->rows;
    m->step = source->step;
    m->size = source->size;
    m->elemCode = source->elemCode;
    if (source->size > 0) std::memcpy(m->data, source->data, static_cast<size_t>(source->size));
    return kOk;
}

}  // namespace fpm
