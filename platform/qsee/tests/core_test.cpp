/*
 * Tests the harness's simulated heap, log, clock, random source, serial number and per-app
 * settings, and the Reset that restores them. The heap charges each block to the running app and
 * fills new blocks with kHeapFill. It can fail chosen allocations or enforce a cap on live bytes,
 * and it stops the program on a bad free unless told to record it instead. Controls such as
 * FailAllocation, SetRandomMode or SetNowUs stay in force until Reset, which the last test checks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qsee/qsee_test.h"

using namespace qsee_test;

// Heap() with no name reports the running app's heap, so inside the scope only the other app's 100
// bytes show, while the host's 16-byte block shows under Heap("host").
TEST(QseeHeap, BlocksAreFilledCountedAndChargedToTheRunningApp) {
    auto* a = static_cast<uint8_t*>(qsee_malloc(16));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], kHeapFill);
    void* b;
    {
        AppScope scope("other");
        b = qsee_malloc(100);
        EXPECT_EQ(Heap().live_blocks, 1);
        EXPECT_EQ(Heap().live_bytes, 100);
        qsee_free(b);
    }
    EXPECT_EQ(Heap("host").live_blocks, 1);
    EXPECT_EQ(Heap("host").live_bytes, 16);
    qsee_free(a);
    // Freeing null is accepted and changes no count.
    qsee_free(nullptr);
    EXPECT_EQ(Heap().live_blocks, 0);
    // allocations counts blocks ever allocated by the host, not live ones: just a, since b was
    // charged to the other app.
    EXPECT_EQ(Heap().allocations, 1);
}

// FailAllocation(n) fails the n-th next allocation once, FailAllocation(n, true) fails it and
// every later one, and FailAllocation(0) turns failure off.
TEST(QseeHeap, FailsTheNthAllocationOnceOrFromThereOn) {
    FailAllocation(2);
    void* first = qsee_malloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(qsee_malloc(8), nullptr);
    void* third = qsee_malloc(8);
    EXPECT_NE(third, nullptr);
    FailAllocation(1, true);
    EXPECT_EQ(qsee_malloc(8), nullptr);
    EXPECT_EQ(qsee_malloc(8), nullptr);
    FailAllocation(0);
    void* again = qsee_malloc(8);
    EXPECT_NE(again, nullptr);
    for (void* p : {first, third, again}) qsee_free(p);
}

TEST(QseeHeap, CapOnLiveBytes) {
    // With a cap of 100 live bytes, 60 + 41 = 101 is refused while 60 + 40 = 100 fits exactly.
    SetHeapCap(100);
    void* a = qsee_malloc(60);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(qsee_malloc(41), nullptr);
    void* b = qsee_malloc(40);
    EXPECT_NE(b, nullptr);
    qsee_free(a);
    qsee_free(b);
}

// Each bad free stops the process with a message naming its cause: a block already freed or never
// from the heap is not live, and a block charged to someone else belongs to another application.
TEST(QseeHeapDeathTest, DoubleAndForeignFreesStopTheProgram) {
    EXPECT_DEATH(
        {
            void* p = qsee_malloc(4);
            qsee_free(p);
            qsee_free(p);
        },
        "not live");
    EXPECT_DEATH(
        {
            void* p = qsee_malloc(4);
            AppScope scope("thief");
            qsee_free(p);
        },
        "another application");
    EXPECT_DEATH(
        {
            static int32_t not_heap;
            qsee_free(&not_heap);
        },
        "not live");
}

// With the control on, a refused free is kept instead of stopping the program
// and leaves the heap as it was; Reset() makes it stop the program again.
TEST(QseeHeapDeathTest, RefusedFreesCanBeKeptInsteadOfStopping) {
    ContinueAfterRefusedFrees(true);
    void* mine = qsee_malloc(8);
    void* freed = qsee_malloc(4);
    qsee_free(freed);
    {
        AppScope scope("thief");
        qsee_free(mine);
    }
    qsee_free(freed);
    const auto refused = RefusedFrees();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].block, mine);
    EXPECT_NE(refused[0].reason.find("another application"), std::string::npos);
    EXPECT_EQ(refused[1].block, freed);
    EXPECT_NE(refused[1].reason.find("not live"), std::string::npos);
    // Both refused frees left the heap as it was: mine is still live with its 8 bytes.
    EXPECT_EQ(Heap().live_blocks, 1);
    EXPECT_EQ(Heap().live_bytes, 8);
    qsee_free(mine);
    EXPECT_EQ(Heap().live_blocks, 0);
    Reset();
    EXPECT_TRUE(RefusedFrees().empty());
    // After Reset the same double free stops the process again.
    EXPECT_DEATH(qsee_free(freed), "not live");
}

TEST(QseeHeap, ReleaseCountsAndFreesWhatIsLeft) {
    AppScope scope("leaky");
    // ReleaseHeap frees each block still charged to the app and returns how many there were, here
    // the 10- and 20-byte blocks.
    qsee_malloc(10);
    qsee_malloc(20);
    EXPECT_EQ(ReleaseHeap("leaky"), 2);
    EXPECT_EQ(Heap().live_bytes, 0);
}

TEST(QseeLog, LinesAreCapturedWithLevelAndApp) {
    qsee_log(8, "%s=%d", "x", 5);
    {
        AppScope scope("vi7730");
        qsee_log(3, "plain");
    }
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 8);
    EXPECT_EQ(lines[0].text, "x=5");
    EXPECT_EQ(lines[0].app, "host");
    EXPECT_EQ(lines[1].app, "vi7730");
    // Logged matches a substring of a captured line; "lai" occurs in "plain".
    EXPECT_TRUE(Logged("lai"));
    ClearLog();
    EXPECT_TRUE(LogLines().empty());
}

// The clock counts microseconds and uptime truncates to milliseconds: 1999 µs reads as 1 ms,
// qsee_wait_ms(5) adds 5000 µs to reach 6999, and 3,000,000 µs reads as 3000.
TEST(QseeClock, UptimeIsMillisecondsOfAMicrosecondClock) {
    EXPECT_EQ(qsee_get_uptime(), 0u);
    AdvanceUs(1999);
    EXPECT_EQ(qsee_get_uptime(), 1u);
    qsee_wait_ms(5);
    EXPECT_EQ(NowUs(), 6999u);
    SetNowUs(3000000);
    EXPECT_EQ(qsee_get_uptime(), 3000u);
    // Each uptime read first advances the clock by the next scripted step: 3,001,000 µs gives
    // 3001, another 250,000 gives 3251, and with the script used up the clock stays put.
    ScriptUptimeIncrementsUs({1000, 250000});
    EXPECT_EQ(qsee_get_uptime(), 3001u);
    EXPECT_EQ(qsee_get_uptime(), 3251u);
    EXPECT_EQ(qsee_get_uptime(), 3251u);  // the script ran out
}

TEST(QseeRandom, SeededZeroGivenAndFailing) {
    uint8_t a[16], b[16];
    ASSERT_EQ(qsee_get_random_bytes(a, 16), 0);
    // The default source is seeded, so each Reset restarts the same stream, and reading on
    // continues it with different bytes.
    Reset();
    ASSERT_EQ(qsee_get_random_bytes(b, 16), 0);
    EXPECT_EQ(0, std::memcmp(a, b, 16)) << "the same stream after each reset";
    ASSERT_EQ(qsee_get_random_bytes(b, 16), 0);
    EXPECT_NE(0, std::memcmp(a, b, 16));

    SetRandomMode(RandomMode::Zero);
    ASSERT_EQ(qsee_get_random_bytes(a, 16), 0);
    EXPECT_EQ(a[0] | a[15], 0);

    GiveRandomBytes({1, 2, 3});
    // Given bytes are consumed in order: this read takes 1 and 2, leaving one byte, too few for
    // the next 2-byte read.
    ASSERT_EQ(qsee_get_random_bytes(a, 2), 0);
    EXPECT_EQ(a[1], 2);
    EXPECT_NE(qsee_get_random_bytes(a, 2), 0) << "only one given byte left";

    SetRandomMode(RandomMode::Fail);
    EXPECT_NE(qsee_get_random_bytes(a, 1), 0);
}

TEST(QseeSerial, SetByTestsAndCanFail) {
    uint32_t serial = 0;
    SetSerialNumber(77);
    ASSERT_EQ(qsee_read_serial_num(&serial), 0);
    EXPECT_EQ(serial, 77u);
    FailSerialNumber(true);
    EXPECT_NE(qsee_read_serial_num(&serial), 0);
}

TEST(QseeSettings, PerApplicationAbsentAndTooSmall) {
    // Settings are kept per app, so a key stored for one app is not found while the host runs.
    SetSetting("vi7730", "key", {1, 2, 3, 4, 5});
    uint8_t buffer[8] = {};
    uint32_t length = 0;
    EXPECT_EQ(qsee_get_setting("key", buffer, sizeof buffer, &length), QSEE_ERROR_NOT_FOUND) << "host has none";
    AppScope scope("vi7730");
    ASSERT_EQ(qsee_get_setting("key", buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[4], 5);
    uint8_t small[4] = {9, 9, 9, 9};
    // A too-small buffer gets the error with length set to the 5 bytes needed, and nothing is
    // written.
    EXPECT_EQ(qsee_get_setting("key", small, sizeof small, &length), QSEE_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(small[0], 9) << "nothing written";
    RemoveSetting("vi7730", "key");
    EXPECT_EQ(qsee_get_setting("key", buffer, sizeof buffer, &length), QSEE_ERROR_NOT_FOUND);
}

TEST(QseeReset, BringsTheControlsBack) {
    FailAllocation(1, true);
    SetRandomMode(RandomMode::Fail);
    SetSerialNumber(1);
    SetNowUs(5000);
    qsee_log(8, "x");
    SetRunningApp("someone");
    // Reset brings back the host as running app, working allocation and randomness, a clock at
    // zero and an empty log.
    Reset();
    EXPECT_EQ(RunningApp(), "host");
    void* p = qsee_malloc(1);
    EXPECT_NE(p, nullptr);
    qsee_free(p);
    uint8_t b;
    EXPECT_EQ(qsee_get_random_bytes(&b, 1), 0);
    EXPECT_EQ(NowUs(), 0u);
    EXPECT_TRUE(LogLines().empty());
}
