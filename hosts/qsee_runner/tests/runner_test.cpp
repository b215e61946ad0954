/*
 * Tests TaRunner against the tiny test application. They cover statics that restart on every boot,
 * heap accounting and settings kept per application, refusal of an object that cannot be copied,
 * request packing, and AddressSanitizer catching a read past the request buffer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"

using namespace qsee_test;

namespace {

int32_t Word0(const std::vector<uint8_t>& response) {
    int32_t v = 0;
    // A response shorter than four bytes reads as 0.
    if (response.size() >= 4) std::memcpy(&v, response.data(), 4);
    return v;
}

}  // namespace

TEST(TaRunner, EveryBootStartsWithFreshStatics) {
    TaRunner runner(QSEE_TINY_TA, "tiny");
    ASSERT_TRUE(runner.Boot());
    EXPECT_EQ(Word0(runner.Send(TaRequest(1), 4)), 1);
    EXPECT_EQ(Word0(runner.Send(TaRequest(1), 4)), 2);
    // Reboot loads a new copy, so the counter restarts at 1.
    ASSERT_TRUE(runner.Reboot());
    EXPECT_EQ(Word0(runner.Send(TaRequest(1), 4)), 1);
    runner.PowerCut();
    ASSERT_TRUE(runner.Boot());
    EXPECT_EQ(Word0(runner.Send(TaRequest(1), 4)), 1);
    EXPECT_TRUE(Logged("tiny init"));
}

TEST(TaRunner, HeapLeftAtUnloadIsCountedAndReleased) {
    TaRunner runner(QSEE_TINY_TA, "tiny");
    ASSERT_TRUE(runner.Boot());
    EXPECT_EQ(runner.Send(TaRequest(2).U32(100), 4)[0], 1);
    EXPECT_EQ(runner.Send(TaRequest(2).U32(28), 4)[0], 1);
    // 100 + 28 bytes stay allocated under tiny's heap, and none under the host's.
    EXPECT_EQ(Heap("tiny").live_bytes, 128);
    EXPECT_EQ(Heap("host").live_blocks, 0);
    ClearLog();
    runner.PowerCut();
    EXPECT_FALSE(Logged("tiny shutdown"));
    // PowerCut skips tz_app_shutdown yet still finds and releases the two kept blocks.
    EXPECT_EQ(runner.blocks_left_at_unload(), 2);
    EXPECT_EQ(Heap("tiny").live_blocks, 0);
    ASSERT_TRUE(runner.Boot());
    FailAllocation(1, false, "tiny");
    // The test expects this allocation to be refused (byte 0 = 0), so no block is left at the
    // later shutdown.
    EXPECT_EQ(runner.Send(TaRequest(2).U32(8), 4)[0], 0);
    runner.Shutdown();
    EXPECT_TRUE(Logged("tiny shutdown"));
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

TEST(TaRunner, TwoApplicationsShareTheProcess) {
    TaRunner first(QSEE_TINY_TA, "vi7730");
    TaRunner second(QSEE_TINY_TA, "fingerprint");
    ASSERT_TRUE(first.Boot());
    ASSERT_TRUE(second.Boot());
    second.SetSetting("answer", {7, 0, 0, 0});
    EXPECT_EQ(Word0(first.Send(TaRequest(1), 4)), 1);
    EXPECT_EQ(Word0(first.Send(TaRequest(1), 4)), 2);
    // Each runner has its own copy, so the second application's counter starts at 1 while the
    // first's is at 2.
    EXPECT_EQ(Word0(second.Send(TaRequest(1), 4)), 1);
    EXPECT_EQ(Word0(first.Send(TaRequest(4), 4)), 42);
    // Settings are keyed by application name: only the second sees 7, and the first gets the
    // default 42.
    EXPECT_EQ(Word0(second.Send(TaRequest(4), 4)), 7);
    second.Send(TaRequest(2).U32(10), 4);
    EXPECT_EQ(Heap("fingerprint").live_blocks, 1);
    EXPECT_EQ(Heap("vi7730").live_blocks, 0);
}

TEST(TaRunner, RefusesAnObjectWithoutEntries) {
    TaRunner missing("/nonexistent/ta.so", "x");
    // Copying a missing file fails, so Boot returns false before any dlopen.
    EXPECT_FALSE(missing.Boot());
    EXPECT_FALSE(missing.running());
}

TEST(TaRequestBuilder, PacksLittleEndianWithoutAlignment) {
    const auto bytes = TaRequest(51).U32(0x11223344).U8(9).U16(0xA1B2).U64(1).Text("ab").Zeros(2).bytes();
    // Fields follow one another with no padding: the 32-bit value comes right after the command
    // byte, and Text's NUL precedes the two zero bytes.
    const std::vector<uint8_t> expected = {51, 0x44, 0x33, 0x22, 0x11, 9, 0xB2, 0xA1, 1, 0, 0, 0, 0, 0, 0, 0,
                                           'a', 'b', 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC signals AddressSanitizer with __SANITIZE_ADDRESS__, and Clang through __has_feature.
#define OSP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSP_ASAN 1
#endif
#endif

TEST(TaRunnerDeathTest, AReadPastTheRequestIsCaught) {
#ifndef OSP_ASAN
    GTEST_SKIP() << "needs AddressSanitizer";
#else
    TaRunner runner(QSEE_TINY_TA, "tiny");
    ASSERT_TRUE(runner.Boot());
    // The request is 5 bytes (the command plus a 32-bit index), so index 4 is its last byte, the
    // index's own high byte 0; index 5 is one past the heap block.
    EXPECT_EQ(runner.Send(TaRequest(3).U32(4), 4)[0], 0) << "the last byte of the request";
    EXPECT_DEATH(runner.Send(TaRequest(3).U32(5), 4), "heap-buffer-overflow");
#endif
}
