// The library's portability layer: the only way it reaches the platform's heap
// and log. The other bytes and string helpers check their arguments, log a
// refusal and go on with the stated value; none of them fails loudly.
#ifndef FPM_CPL_H
#define FPM_CPL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A block of `size` bytes from the secure heap, every byte the low byte of
// `fill`; null (and a log line) when the heap has none. `file`, `function` and
// `line` name the caller for diagnostics.
void* cpl_malloc(uint32_t size, int32_t fill, const char* file, const char* function, int32_t line);
void cpl_free(void* block);
// Copies forward; copies nothing when an argument is null, n is 0 or the areas overlap.
void cpl_memcpy(void* dst, const void* src, uint32_t n);
void* cpl_memset(void* p, int32_t value, uint32_t n);
char* cpl_strcpy(char* dst, const char* src);
// Copies up to and including the NUL, at most n + 1 bytes: the destination
// must hold n + 1 bytes, so callers pass their field size minus one.
char* cpl_strncpy(char* dst, const char* src, uint32_t n);
uint32_t cpl_strlen(const char* s);
// The core's assertion hook: does nothing in this build.
void cpl_assert(int32_t condition);

// One log line, formatted into 1024 bytes (longer lines are cut) and handed to
// the secure log at level 8. `level` (0 debug, 1 error) is for the caller's
// switches only.
void algo_log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace fpm {
// The library's debug and error switches, both on in this build.
constexpr bool kDebugLog = true;
constexpr bool kErrorLog = true;
}  // namespace fpm

#define FPM_LOGD(...)                                 \
    do {                                              \
        if (fpm::kDebugLog) algo_log(0, __VA_ARGS__); \
    } while (0)
#define FPM_LOGE(...)                                 \
    do {                                              \
        if (fpm::kErrorLog) algo_log(1, __VA_ARGS__); \
    } while (0)

// Every allocation of the library: cpl_malloc with the caller's place.
#define FPM_MALLOC(size, fill) cpl_malloc((size), (fill), __FILE__, __func__, __LINE__)
#endif

#endif
