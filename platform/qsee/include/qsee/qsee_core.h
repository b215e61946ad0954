// The secure world as a host library: heap, log, clock, random bytes, device
// serial number and application settings, as a trusted application calls them.
// Every call is charged to the application that is running (see qsee_test.h).
#ifndef QSEE_CORE_H
#define QSEE_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QSEE_API __attribute__((visibility("default")))

// Result codes of the stand-in's calls.
#define QSEE_SUCCESS 0
#define QSEE_ERROR (-1)
#define QSEE_ERROR_NOT_FOUND (-2)        // a file or setting that does not exist
#define QSEE_ERROR_BAD_ARGUMENT (-3)
#define QSEE_ERROR_BUFFER_TOO_SMALL (-4)
#define QSEE_ERROR_AUTHENTICATION (-5)   // a message or tag that does not verify
#define QSEE_ERROR_NOT_SUPPORTED (-6)    // an algorithm, mode or padding the stand-in refuses

// Heap. A new block is filled with a non-zero pattern, so code that forgets to
// clear what it allocates shows it. Null on failure. Freeing a block that this
// application does not own stops the program.
QSEE_API void* qsee_malloc(size_t size);
QSEE_API void qsee_free(void* block);

// Log: one line of text at a level; the stand-in keeps (level, text).
QSEE_API void qsee_log(uint8_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Milliseconds since boot, from the stand-in's virtual clock.
QSEE_API uint64_t qsee_get_uptime(void);
// Waits `ms` milliseconds (advances the virtual clock).
QSEE_API void qsee_wait_ms(uint32_t ms);

// Random bytes: 0 on success.
QSEE_API int32_t qsee_get_random_bytes(void* buffer, uint32_t length);

// The device's 32-bit serial number: 0 on success.
QSEE_API int32_t qsee_read_serial_num(uint32_t* serial);

// A setting of the running application, given by whoever loaded it: 0 and the
// bytes with their count; QSEE_ERROR_NOT_FOUND when it is absent (the
// application then uses its own default); QSEE_ERROR_BUFFER_TOO_SMALL (nothing
// written, *length := the size needed) when it does not fit `capacity`.
QSEE_API int32_t qsee_get_setting(const char* name, uint8_t* buffer, uint32_t capacity, uint32_t* length);

#ifdef __cplusplus
}
#endif

#endif
