// Preparations rewrite the process-wide print pointers and printer id while
// other threads log through them (several handles, the host's own users of
// the exported pointers): the ThreadSanitizer build checks that this is free
// of data races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "android_test.h"
#include "zt_log.h"

namespace {

TEST(ZtLogConcurrency, PreparingWhileOtherThreadsLog) {
    AndroidClearProperties();
    AndroidSetProperty("camera.zt.log.en", "1");
    AndroidLogClear();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i) ztLogPreparePrinter((i + t) % 2);
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&stop] {
            while (!stop.load()) {
                ZtLogPrinter(&ais_log_awb_print)(3, "ztPrinter", "%d", 1);
                _ZtPrinter("%d %d %d", 1, 2, 3);
                ZtLogPrinter(&ztawb_alog_log_print)(3, "ztawb_algo", "[%s] Enter", "x");
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    for (size_t t = 2; t < threads.size(); ++t) threads[t].join();
    for (const AndroidLogLine& line : AndroidLogLines()) {
        const char id = line.tag.back();
        EXPECT_TRUE(id == '0' || id == '1') << line.tag;
    }
    AndroidLogClear();
    AndroidClearProperties();
}

}  // namespace
