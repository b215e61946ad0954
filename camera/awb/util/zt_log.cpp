#include "zt_log.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>

#include "zt_prop.h"

// The print pointers start at the printer that does nothing, so a line logged
// before the first preparation (the host may check the product first) prints
// nothing instead of calling address 0.
ZtLogPrintFunc ais_log_call_print = ztLogNoPrint;
ZtLogPrintFunc ais_log_awb_print = ztLogNoPrint;
ZtLogPrintFunc ais_log_ais_print = ztLogNoPrint;
ZtLogPrintFunc ais_log_ae_print = ztLogNoPrint;
ZtLogPrintFunc ais_log_led_print = ztLogNoPrint;
ZtLogPrintFunc ztawb_alog_log_print = ztLogNoPrint;

namespace {

constexpr int kMessageBytes = 500;
constexpr int kTagBytes = 52;

// Every preparation rewrites the printer id and the pointers while other
// threads of the process may be logging: both are stored and loaded with
// relaxed atomic operations (a line may carry the id of either preparation).
char g_printer_id = '0';

struct PrinterSwitch {
    const char* key;
    const char* default_value;
    ZtLogPrintFunc* pointer;
};

// In the order the preparation reads them.
const PrinterSwitch kPrinterSwitches[] = {
    {"camera.zt.log.call", "1", &ais_log_call_print}, {"camera.zt.log.awb", "1", &ais_log_awb_print},
    {"camera.zt.log.ais", "0", &ais_log_ais_print},   {"camera.zt.log.ae", "0", &ais_log_ae_print},
    {"camera.zt.log.led", "0", &ais_log_led_print},   {"camera.zt.log.algo", "1", &ztawb_alog_log_print},
};

template <typename T>
void DumpLines(const T* values, int32_t n, const char* format) {
    if (values == nullptr) return;
    const ZtLogPrintFunc print = ZtLogPrinter(&ais_log_awb_print);
    for (int32_t line = 0; line < n / 8; ++line) {
        const T* v = values + 8 * line;
        print(kZtLogDebug, kZtPrinterTag, format, unsigned{v[0]}, unsigned{v[1]}, unsigned{v[2]}, unsigned{v[3]},
              unsigned{v[4]}, unsigned{v[5]}, unsigned{v[6]}, unsigned{v[7]});
    }
}

}  // namespace

void zt_android_log_print(int priority, const char* tag, const char* format, ...) {
    if (format == nullptr) return;
    char message[kMessageBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    const char id[2] = {__atomic_load_n(&g_printer_id, __ATOMIC_RELAXED), '\0'};
    char full_tag[kTagBytes];
    std::snprintf(full_tag, sizeof full_tag, "%s%s", tag != nullptr ? tag : "", id);
    __android_log_print(priority, full_tag, "%s", message);
}

void ztLogNoPrint(int, const char*, const char*, ...) {}

void set_Printer_id(int32_t id) { __atomic_store_n(&g_printer_id, id == 0 ? '0' : '1', __ATOMIC_RELAXED); }

void ztLogPreparePrinter(int32_t id) {
    set_Printer_id(id);
    const ZtLogPrintFunc on = ZtPropGetUI08("camera.zt.log.en", "0") == 1 ? zt_android_log_print : ztLogNoPrint;
    for (const PrinterSwitch& row : kPrinterSwitches) {
        const ZtLogPrintFunc printer = ZtPropGetUI08(row.key, row.default_value) == 1 ? on : ztLogNoPrint;
        __atomic_store_n(row.pointer, printer, __ATOMIC_RELAXED);
    }
}

void _ZtPrinter(const char* format, int32_t a, int32_t b, int32_t c) {
    ZtLogPrinter(&ais_log_awb_print)(kZtLogDebug, kZtPrinterTag, format, a, b, c);
}

void _ZtPrinter4(const char* format, int32_t a, int32_t b, int32_t c, int32_t d) {
    ZtLogPrinter(&ais_log_awb_print)(kZtLogDebug, kZtPrinterTag, format, a, b, c, d);
}

void ztAwbIf_Dump16(const uint16_t* values, int32_t n) {
    DumpLines(values, n, "LED_DBGx:%x %x %x %x %x %x %x %x");
}

void ztAwbIf_Dump32(const uint32_t* values, int32_t n) {
    DumpLines(values, n, "LED_DBGx:%08x %08x %08x %08x %08x %08x %08x %08x");
}
