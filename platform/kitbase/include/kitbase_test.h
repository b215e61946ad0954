// Test controls of the kitbase stand-in: make an allocation fail and count the
// blocks that are still live, so that out-of-memory paths and leaks on them
// can be tested.
#ifndef KITBASE_TEST_H
#define KITBASE_TEST_H

#include <stdint.h>

#include "kitbase.h"

#ifdef __cplusplus
extern "C" {
#endif

// The n-th MMemAlloc from now on returns null (1 = the next one); 0 disarms.
KITBASE_API void KitbaseFailAllocation(int32_t n);
// While on, every new block starts 8 bytes past a 16-byte boundary: all that
// malloc promises on the 32-bit target, so code that needs more alignment
// than that shows it on every host. (Such blocks have slack behind them, which
// hides small overruns from AddressSanitizer: switch it on only around the
// alignment checks.)
KITBASE_API void KitbaseOffsetBlocks(int32_t on);
// Blocks returned by MMemAlloc and not yet released.
KITBASE_API int64_t KitbaseLiveBlocks(void);
// MMemAlloc calls since the process started, failed ones included.
KITBASE_API int64_t KitbaseAllocationCalls(void);

#ifdef __cplusplus
}
#endif

#endif
