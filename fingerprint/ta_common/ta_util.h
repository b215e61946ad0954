// The small runtime every part of the service uses: the log, memory and byte
// helpers, the delay and the uptime. Random bytes come straight from
// qsee_get_random_bytes, the template files' CRC from fp_crc.h.
#ifndef PELLORFP_TA_UTIL_H
#define PELLORFP_TA_UTIL_H

#include <stdint.h>

#include "fp_crc.h"
#include "qsee/qsee_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TA_LOG_INFO 3
#define TA_LOG_ERROR 6
#define TA_LOG_TAG "FingerPellor"
// Every line reaches the secure world's log at this level, whatever the caller passed.
#define TA_QSEE_LOG_LEVEL 8
// A line is formatted into this many bytes, so at most 1,023 characters survive.
#define TA_LOG_LINE_SIZE 1024

// Formats one line and hands it to the secure world's log; gives 0. The level
// and the tag are the callers' and are not used.
int32_t ta_log(int32_t level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The callers' forms: every format begins with "[%-20s]" and `name`, the
// logging operation's name, fills it.
#define TA_INFO(name, format, ...) ta_log(TA_LOG_INFO, TA_LOG_TAG, format, name, ##__VA_ARGS__)
#define TA_ERROR(name, format, ...) ta_log(TA_LOG_ERROR, TA_LOG_TAG, format, name, ##__VA_ARGS__)

// The secure world's heap; null is the only failure. pz_free clears the
// whole block before releasing it; it takes only blocks of pz_malloc.
void* pz_malloc(uint32_t size);
void pz_free(void* block);

// 0 when the first n bytes are equal or n <= 0, else -1 (no ordering).
int32_t ta_memcmp(const void* a, const void* b, int32_t n);
// As ta_memcmp, in a time that depends on n only: for comparing secrets.
int32_t ta_memcmp_consttime(const void* a, const void* b, int32_t n);
// Clears n bytes in a way the compiler keeps (for secrets going out of use).
void ta_wipe(void* destination, uint32_t n);
// Nothing happens when n <= 0. The areas of ta_memcpy must not overlap.
void ta_memcpy(void* destination, const void* source, int32_t n);
void ta_memset(void* destination, int32_t value, int32_t n);

// Waits n units of 1 ms each; 0 returns at once.
void ta_delay(uint32_t n);

// Milliseconds since boot.
int64_t ta_get_uptime(void);

#ifdef __cplusplus
}
#endif

#endif
