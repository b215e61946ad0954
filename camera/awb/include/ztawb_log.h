// The white-balance library's log printers, one process-wide pointer per log
// category. Each points either to the printer that writes to the Android log
// or to a printer that does nothing; the library points them from the
// "camera.zt.log.*" system properties each time an instance is prepared.
// Before the first preparation they point to the printer that does nothing.
//
// The pointers are rewritten while other threads may log through them: read
// them with a relaxed atomic load (__atomic_load_n(&p, __ATOMIC_RELAXED)).
#ifndef CAMERA_AWB_ZTAWB_LOG_H
#define CAMERA_AWB_ZTAWB_LOG_H

#include "ztawb_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Android log priority, the log tag (the printer id "0" or "1" is appended to
// it), then a printf format and its arguments.
typedef void (*ZtLogPrintFunc)(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

ZTAWB_EXPORT extern ZtLogPrintFunc ais_log_call_print;    // "call": interface entry lines
ZTAWB_EXPORT extern ZtLogPrintFunc ais_log_awb_print;     // "awb": interface, wrap, engine, commands, results
ZTAWB_EXPORT extern ZtLogPrintFunc ais_log_ais_print;     // "ais"
ZTAWB_EXPORT extern ZtLogPrintFunc ais_log_ae_print;      // "ae"
ZTAWB_EXPORT extern ZtLogPrintFunc ais_log_led_print;     // "led"
ZTAWB_EXPORT extern ZtLogPrintFunc ztawb_alog_log_print;  // "algo": the front API

#ifdef __cplusplus
}
#endif

#endif
