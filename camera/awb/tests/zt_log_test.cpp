#include <gtest/gtest.h>

#include "android_test.h"
#include "zt_log.h"

namespace {

TEST(ZtLog, PrintPointersStartAtThePrinterThatPrintsNothing) {
    AndroidLogClear();
    for (ZtLogPrintFunc* pointer : {&ais_log_call_print, &ais_log_awb_print, &ais_log_ais_print, &ais_log_ae_print,
                                    &ais_log_led_print, &ztawb_alog_log_print}) {
        const ZtLogPrintFunc print = ZtLogPrinter(pointer);
        ASSERT_NE(print, nullptr);
        print(3, "ztawb_algo", "[%s] Enter", "ztawb_algo_checkProduct");
    }
    EXPECT_TRUE(AndroidLogLines().empty());
}

}  // namespace
