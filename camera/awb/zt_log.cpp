#include "zt_log.h"

// The print pointers start at the printer that does nothing, so a line logged
// before the first preparation (the host may check the product first) prints
// nothing instead of calling address 0.
ZtLogPrintFunc ais_log_call_print = ztLogNoPrint;
ZtLogPrintFunc ais_log_awb_print = ztLogNoPrint;
ZtLogPrintFunc ais_log_ais_print = ztLogNoPrint;
ZtLogPrintFunc ais_log_ae_print = ztLogNoPrint;
ZtLogPrintFunc ais_log_led_print = ztLogNoPrint;
ZtLogPrintFunc ztawb_alog_log_print = ztLogNoPrint;

void ztLogNoPrint(int, const char*, const char*, ...) {}
