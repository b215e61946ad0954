// Heap blocks that know their size, so that the one call that releases a
// block clears all of it first: no caller that held a secret in a block can
// forget to wipe it. The size sits in a header in front of the caller's
// bytes; its 16 bytes are a multiple of the heap's alignment on every target,
// so the caller's bytes keep that alignment. Under AddressSanitizer the header
// stays poisoned while the block lives, so a write just before the caller's
// bytes is still reported, as a write past their end is.
//
// The header also holds a mark made from its address and the size, so that a
// release can tell a live block from a freed one, a pointer into a block or
// one to the stack before it writes a byte; those go to the heap's release as
// the caller gave them, and the heap refuses them as it always has.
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
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's runtime has it but does not ship its header.
extern "C" int __sanitizer_get_ownership(const volatile void* p);
#endif
#endif

namespace wiped_blocks {

constexpr size_t kHeader = 16;
constexpr size_t kMarkAt = 8;  // the size is at 0

// Never 0, so a wiped header never passes; a header copied elsewhere or one
// of a block of another size does not either.
inline uint64_t Mark(const uint8_t* header, uint32_t size) {
    uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(header)) * 0x9E3779B97F4A7C15ull ^ size;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return x | 1u;
}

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
    const uint64_t mark = Mark(raw, size);
    memcpy(raw + kMarkAt, &mark, sizeof mark);
#ifdef OSP_WIPED_BLOCKS_ASAN
    ASAN_POISON_MEMORY_REGION(raw, kHeader);
#endif
    return raw + kHeader;
}

// Clears a live block from Allocate, header and all, then hands it to
// `give`, the heap's release. Anything else (freed already, a pointer into a
// block or off the heap) is handed to `give` as it came, untouched, for the
// heap to refuse. A null block does nothing.
template <typename Give>
void Release(void* block, Give give) {
    if (block == nullptr) return;
    uint8_t* raw = static_cast<uint8_t*>(block) - kHeader;
#ifdef OSP_WIPED_BLOCKS_ASAN
    // Reading the header of a freed block or of the stack would itself be
    // reported: ask the allocator first whether a live block starts there.
    if (__sanitizer_get_ownership(raw) == 0) {
        give(block);
        return;
    }
    const bool poisoned = __asan_region_is_poisoned(raw, kHeader) != nullptr;
    ASAN_UNPOISON_MEMORY_REGION(raw, kHeader);
#endif
    uint32_t size = 0;
    uint64_t mark = 0;
    memcpy(&size, raw, sizeof size);
    memcpy(&mark, raw + kMarkAt, sizeof mark);
    if (mark != Mark(raw, size)) {
#ifdef OSP_WIPED_BLOCKS_ASAN
        if (poisoned) ASAN_POISON_MEMORY_REGION(raw, kHeader);
#endif
        give(block);
        return;
    }
    Wipe(raw, kHeader + size);
    give(raw);
}

}  // namespace wiped_blocks

#endif  // OSP_INTERNAL_WIPED_BLOCKS_H
