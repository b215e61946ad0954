// The white-balance library's log printers (the exported print pointers of
// include/ztawb_log.h).
#ifndef CAMERA_AWB_ZT_LOG_H
#define CAMERA_AWB_ZT_LOG_H

#include <cstdint>

#include "ztawb_log.h"

// Takes the same arguments as the Android log printer and prints nothing.
void ztLogNoPrint(int priority, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The current printer of a category (read while another thread may prepare).
inline ZtLogPrintFunc ZtLogPrinter(ZtLogPrintFunc* pointer) { return __atomic_load_n(pointer, __ATOMIC_RELAXED); }

#endif
