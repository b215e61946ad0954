// The white-balance library's log printers (the exported print pointers of
// include/ztawb_log.h, the printer id and their preparation) and the printers
// built on them.
#ifndef CAMERA_AWB_ZT_LOG_H
#define CAMERA_AWB_ZT_LOG_H

#include <cstdint>

#include "ztawb_log.h"

constexpr int kZtLogDebug = 3;  // every library line but the error lines
constexpr int kZtLogError = 6;

// Writes one line to the Android log: the message formatted into 500 bytes,
// the tag followed by the printer id into 52 bytes (longer texts are cut).
void zt_android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Takes the same arguments and prints nothing.
void ztLogNoPrint(int priority, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Printer id "0" for id 0, "1" for any other id; process-wide, the last call wins.
void set_Printer_id(int32_t id);
// Sets the printer id and points every print pointer at the Android log or at
// the printer that does nothing, from the "camera.zt.log.*" properties.
void ztLogPreparePrinter(int32_t id);

// The current printer of a category (read while another thread may prepare).
inline ZtLogPrintFunc ZtLogPrinter(ZtLogPrintFunc* pointer) { return __atomic_load_n(pointer, __ATOMIC_RELAXED); }

// Lines of the "awb" category with the tag "ztPrinter" at debug priority;
// `format` takes three (four) int conversions. _ZtPrinter is the printer the
// interface hands to the wrap layer.
void _ZtPrinter(const char* format, int32_t a, int32_t b, int32_t c);
void _ZtPrinter4(const char* format, int32_t a, int32_t b, int32_t c, int32_t d);

// A line of the "awb" category with the tag "ztPrinter" at debug priority, any
// printf arguments (the wrap's lines with float values).
constexpr char kZtPrinterTag[] = "ztPrinter";
#define ZT_AWB_PRINT(...) ZtLogPrinter(&ais_log_awb_print)(kZtLogDebug, kZtPrinterTag, __VA_ARGS__)

// Eight values a line on the "awb" category (tag "ztPrinter"), n / 8 lines;
// fewer than eight values print nothing.
void ztAwbIf_Dump16(const uint16_t* values, int32_t n);
void ztAwbIf_Dump32(const uint32_t* values, int32_t n);

#endif
