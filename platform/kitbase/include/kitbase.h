// Base memory services of the platform: the four calls the imaging code
// allocates, fills and copies through. A memory context is opaque to callers;
// a null context means the process heap.
#ifndef KITBASE_H
#define KITBASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KITBASE_API __attribute__((visibility("default")))

// Returns at least `size` bytes, or null when the memory cannot be had.
KITBASE_API void* MMemAlloc(void* context, size_t size);
// Releases a block from MMemAlloc with the same context; null is ignored.
KITBASE_API void MMemFree(void* context, void* block);
KITBASE_API void MMemSet(void* block, uint8_t value, size_t size);
// The two blocks must not overlap.
KITBASE_API void MMemCpy(void* destination, const void* source, size_t size);

#ifdef __cplusplus
}
#endif

#endif
