#include "ta_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "wiped_blocks.h"

extern "C" {

int32_t ta_log(int32_t level, const char* tag, const char* format, ...) {
    char line[TA_LOG_LINE_SIZE];
    std::memset(line, 0, sizeof line);
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
    }
    qsee_log(TA_QSEE_LOG_LEVEL, "%s", line);
    return 0;
}

// Every block is cleared before it goes back to the heap: templates, frames
// and keys pass through blocks of every size, and no caller has to remember.
void* pz_malloc(uint32_t size) { return wiped_blocks::Allocate(size, qsee_malloc); }

void pz_free(void* block) { wiped_blocks::Release(block, qsee_free); }

int32_t ta_memcmp(const void* a, const void* b, int32_t n) {
    if (n <= 0) return 0;
    return std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? 0 : -1;
}

int32_t ta_memcmp_consttime(const void* a, const void* b, int32_t n) {
    if (n <= 0) return 0;
    const auto* x = static_cast<const volatile uint8_t*>(a);
    const auto* y = static_cast<const volatile uint8_t*>(b);
    uint8_t difference = 0;
    for (int32_t i = 0; i < n; ++i) difference = static_cast<uint8_t>(difference | (x[i] ^ y[i]));
    return difference == 0 ? 0 : -1;
}

void ta_wipe(void* destination, uint32_t n) { wiped_blocks::Wipe(destination, n); }

void ta_memcpy(void* destination, const void* source, int32_t n) {
    if (n > 0) std::memcpy(destination, source, static_cast<size_t>(n));
}

void ta_memset(void* destination, int32_t value, int32_t n) {
    if (n > 0) std::memset(destination, value, static_cast<size_t>(n));
}

// One unit was a busy loop of 800,000 counts on the target processor; a wait
// of 1 ms keeps the callers' timing without spending the processor.
void ta_delay(uint32_t n) {
    if (n != 0) qsee_wait_ms(n);
}

int64_t ta_get_uptime(void) { return static_cast<int64_t>(qsee_get_uptime()); }

}  // extern "C"
