/*
 * Routes the library's heap and logging onto the secure platform. Allocations go through
 * wiped_blocks over qsee_malloc and qsee_free, and every log line ends in qsee_log at one level.
 * The byte and string helpers are plain loops that check their arguments. When the variant's
 * portabilityLogs switch is on, they log a refusal, then return a stated value instead of failing.
 */
#include "cpl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qsee/qsee_core.h"
#include "variant.h"
#include "wiped_blocks.h"

namespace {

// The secure log level every line of the library goes to.
constexpr uint8_t kLogLevel = 8;
constexpr size_t kLineBytes = 1024;

bool Logs() { return fpm::ThisVariant().portabilityLogs; }

// The older version's log function does not format floating-point conversions
// (the secure world's formatter has none).
bool HasFloatConversion(const char* format) {
    // Catches "%f", any precision such as "%.2f" or "%.*s", and "%10f".
    return std::strstr(format, "%f") != nullptr || std::strstr(format, "%.") != nullptr ||
           std::strstr(format, "%10f") != nullptr;
}

}  // namespace

extern "C" {

void* cpl_malloc(uint32_t size, int32_t fill, const char* file, const char* function, int32_t line) {
    static_cast<void>(file);
    static_cast<void>(function);
    static_cast<void>(line);
    // Templates and the features of fingers pass through the library's
    // blocks: each is cleared when it goes back (cpl_free).
    void* block = wiped_blocks::Allocate(size, qsee_malloc);
    if (block == nullptr) {
        if (Logs()) FPM_LOGE("cpl_malloc: qsee_malloc failed.");
        return nullptr;
    }
    std::memset(block, static_cast<uint8_t>(fill), size);
    return block;
}

void cpl_free(void* block) {
    if (block == nullptr) {
        if (Logs()) FPM_LOGE("cpl_free: pMemAddr is NULL.");
        return;
    }
    wiped_blocks::Release(block, qsee_free);
}

void cpl_memcpy(void* dst, const void* src, uint32_t n) {
    if (dst == nullptr || src == nullptr || n == 0) {
        if (Logs()) FPM_LOGE("cpl_memcpy: some input para is NULL.");
        return;
    }
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    // Refuses any overlap of [d, d+n) and [s, s+n); for example, d = s + 3 with n = 4 is refused.
    if (d < s + n && s < d + n) {
        if (Logs()) FPM_LOGE("cpl_memcpy: source area and dest area collide.");
        return;
    }
    auto* out = static_cast<uint8_t*>(dst);
    const auto* in = static_cast<const uint8_t*>(src);
    for (uint32_t i = 0; i < n; ++i) out[i] = in[i];
}

void* cpl_memset(void* p, int32_t value, uint32_t n) {
    if (p == nullptr) {
        if (Logs()) FPM_LOGE("cpl_memset: pSrc is NULL.");
        return nullptr;
    }
    auto* out = static_cast<uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(value);
    return p;
}

char* cpl_strcpy(char* dst, const char* src) {
    if (dst == nullptr || src == nullptr) {
        if (Logs()) FPM_LOGE("cpl_strcpy: some input para is NULL.");
        return nullptr;
    }
    // With the same buffer there is nothing to copy, so dst is returned as it is.
    if (dst == src) {
        if (Logs()) FPM_LOGE("cpl_strcpy: source addr and dest addr are same.");
        return dst;
    }
    size_t i = 0;
    // Uses do-while so that the terminating NUL is copied too.
    do {
        dst[i] = src[i];
    } while (src[i++] != '\0');
    return dst;
}

char* cpl_strncpy(char* dst, const char* src, uint32_t n) {
    if (dst == nullptr || src == nullptr || n == 0) {
        if (Logs()) FPM_LOGE("cpl_strncpy: some input para is NULL.");
        return nullptr;
    }
    if (dst == src) {
        if (Logs()) FPM_LOGE("cpl_strncpy: source addr and dest addr are same.");
        return dst;
    }
    // Stops after the NUL or after n + 1 bytes, whichever comes first.
    for (uint32_t i = 0; i <= n; ++i) {
        dst[i] = src[i];
        if (src[i] == '\0') break;
    }
    return dst;
}

uint32_t cpl_strlen(const char* s) {
    if (s == nullptr) {
        if (Logs()) FPM_LOGE("cpl_strlen: input para is NULL.");
        return 0;
    }
    return static_cast<uint32_t>(std::strlen(s));
}

void cpl_assert(int32_t condition) { static_cast<void>(condition); }

void algo_log(int32_t level, const char* format, ...) {
    static_cast<void>(level);
    if (format == nullptr) return;
    // In variants that refuse float formats, the raw format string is logged in place of the
    // formatted line.
    if (fpm::ThisVariant().refusesFloatFormats && HasFloatConversion(format)) {
        qsee_log(kLogLevel, "Trying to print floats %s", format);
        return;
    }
    char line[kLineBytes] = {};
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the line at 1023 characters and always terminates it.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Passes the line as a %s argument, so percent signs produced by the arguments are not read
    // again as conversions.
    qsee_log(kLogLevel, "%s", line);
}

}  // extern "C"
