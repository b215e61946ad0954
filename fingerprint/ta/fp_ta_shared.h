// What the two trusted applications share (the secure SPI transport and the
// sealed files) logs through the application that links it: each application
// hands its own log function and the few texts in which the two differ. Until
// an application configures it, the first application's forms hold.
#ifndef FP_TA_SHARED_H
#define FP_TA_SHARED_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Which lines a log call carries: the SPI transport's or the sealing code's.
#define FP_SHARED_LINE_SPI 0
#define FP_SHARED_LINE_SEAL 1

// One line: `error` 1 for an error line, 0 for an information line; `name`
// the logging operation; `format` the bare text with its arguments.
typedef void (*FpSharedLogFn)(int32_t error, int32_t line_kind, const char* name, const char* format,
                              va_list args);

typedef struct {
    FpSharedLogFn log;
    // 1: a second open and a close without open do nothing and give 0.
    int32_t spi_open_flag;
    // Logged at every open (null: nothing).
    const char* spi_open_banner;
    // The line of a failed close, with the result as its one argument.
    const char* spi_close_format;
} FpTaSharedParams;

// Null brings back the first application's forms.
void fp_ta_shared_configure(const FpTaSharedParams* params);
const FpTaSharedParams* fp_ta_shared_params(void);

void fp_shared_log(int32_t error, int32_t line_kind, const char* name, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#define FP_SPI_INFO(name, ...) fp_shared_log(0, FP_SHARED_LINE_SPI, name, __VA_ARGS__)
#define FP_SPI_ERROR(name, ...) fp_shared_log(1, FP_SHARED_LINE_SPI, name, __VA_ARGS__)
#define FP_SEAL_INFO(name, ...) fp_shared_log(0, FP_SHARED_LINE_SEAL, name, __VA_ARGS__)
#define FP_SEAL_ERROR(name, ...) fp_shared_log(1, FP_SHARED_LINE_SEAL, name, __VA_ARGS__)

#endif
