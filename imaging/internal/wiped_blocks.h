// Heap blocks that know their size, so that the one call that releases a
// block clears all of it first: no caller that held a secret in a block can
// forget to wipe it. The size sits in a header in front of the caller's
// bytes; its 16 bytes are a multiple of the heap's alignment on every target,
// so the caller's bytes keep that alignment. Under AddressSanitizer the header
// stays poisoned while the block lives, so a write just before the caller's
// bytes is still reported, as a write past their end is.
#ifndef OSP_INTERNAL_WIPED_BLOCKS_H
#define OSP_INTERNAL_WIPED_BLOCKS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSP_WIPED_BLOCKS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(OSP_WIPED_BLOCKS_ASAN)
#define OSP_WIPED_BLOCKS_ASAN 1
#endif
#ifdef OSP_WIPED_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace wiped_blocks {

constexpr size_t kHeader = 16;

// Clears `n` bytes in a way the compiler keeps although nothing reads them
// again.
inline void Wipe(void* bytes, size_t n) {
    memset(bytes, 0, n);
    __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

// `size` bytes for the caller from `take`, a heap's allocation (a block of
// the given length, or null): null when the heap has none or the header
// does not fit beside them.
template <typename Take>
void* Allocate(uint32_t size, Take take) {
    const size_t total = static_cast<size_t>(size) + kHeader;
    if (total < kHeader) return nullptr;  // wrapped round: a 32-bit target near 4 GiB
    auto* raw = static_cast<uint8_t*>(take(total));
    if (raw == nullptr) return nullptr;
    memcpy(raw, &size, sizeof size);
#ifdef OSP_WIPED_BLOCKS_ASAN
    ASAN_POISON_MEMORY_REGION(raw, kHeader);
#endif
    return raw + kHeader;
}

// Clears a block from Allocate, header and all, then hands it to `give`,
// the heap's release. A null block does nothing.
template <typename Give>
void Release(void* block, Give give) {
    if (block == nullptr) return;
    uint8_t* raw = static_cast<uint8_t*>(block) - kHeader;
#ifdef OSP_WIPED_BLOCKS_ASAN
    ASAN_UNPOISON_MEMORY_REGION(raw, kHeader);
#endif
    uint32_t size = 0;
    memcpy(&size, raw, sizeof size);
    Wipe(raw, kHeader + size);
    give(raw);
}

}  // namespace wiped_blocks

#endif  // OSP_INTERNAL_WIPED_BLOCKS_H
