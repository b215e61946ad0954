// The two log functions of pellorapp, one for the service and one for the
// algorithm and sealing code; they behave alike. A format that asks for a
// float ("%f", "%." or "%10f") is not formatted: the line reads "Trying to
// print floats " and the format text. Otherwise the line is formatted into
// 1,024 bytes and goes to the secure world's log at one fixed level; the level
// argument only selects the switch that guards the call.
//
// The service's texts carry a double quote at each end, as the application
// stores them: PA_INFO and PA_ERROR add them. The SPI transport's lines and
// the float refusal have none.
#ifndef PELLORAPP_PA_LOG_H
#define PELLORAPP_PA_LOG_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PA_LOG_INFO 1
#define PA_LOG_ERROR 8
#define PA_LOG_INFO_ON 1
#define PA_LOG_ERROR_ON 1
#define PA_QSEE_LOG_LEVEL 8
#define PA_LOG_LINE_SIZE 1024

void pz_service_log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void pz_algo_log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void pz_log_v(int32_t level, const char* format, va_list args);

// Hands the shared SPI transport and sealing code pellorapp's log and texts.
void pa_configure_shared(void);

#ifdef __cplusplus
}
#endif

#define PA_INFO(format, ...)                                                   \
    do {                                                                       \
        if (PA_LOG_INFO_ON) pz_service_log(PA_LOG_INFO, "\"" format "\"", ##__VA_ARGS__); \
    } while (0)
#define PA_ERROR(format, ...)                                                    \
    do {                                                                         \
        if (PA_LOG_ERROR_ON) pz_service_log(PA_LOG_ERROR, "\"" format "\"", ##__VA_ARGS__); \
    } while (0)

#endif
