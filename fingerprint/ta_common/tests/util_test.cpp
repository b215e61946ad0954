#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "heap_misuse.h"
#include "qsee/qsee_test.h"
#include "ta_util.h"

using namespace qsee_test;

TEST(TaLog, EveryLineAtLevel8CutAt1023Characters) {
    const std::string long_text(2000, 'x');
    EXPECT_EQ(ta_log(TA_LOG_INFO, TA_LOG_TAG, "%s", long_text.c_str()), 0);
    EXPECT_EQ(TA_ERROR("sync_finger_list", "[%-20s][PAY]fplist count =%d", 3), 0);
    ta_log(0, nullptr, "[%-20s]%ld", "pz_op", static_cast<long>(-5));
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, long_text.substr(0, 1023));
    EXPECT_EQ(lines[1].text, "[sync_finger_list    ][PAY]fplist count =3");
    EXPECT_EQ(lines[2].text, "[pz_op               ]-5");
    for (const auto& line : lines) EXPECT_EQ(line.level, 8);
}

TEST(TaBytes, CompareCopyAndFill) {
    const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    EXPECT_EQ(ta_memcmp(a, b, 3), -1);
    EXPECT_EQ(ta_memcmp(b, a, 3), -1) << "no ordering";
    EXPECT_EQ(ta_memcmp(a, b, 2), 0);
    for (int32_t n : {0, -1, -100}) EXPECT_EQ(ta_memcmp(a, b, n), 0) << n;

    uint8_t out[3] = {9, 9, 9};
    for (int32_t n : {0, -1}) {
        ta_memcpy(out, a, n);
        ta_memset(out, 0, n);
    }
    EXPECT_EQ(out[0], 9) << "n <= 0 does nothing";
    ta_memcpy(out, a, 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 9);
    ta_memset(out, 0x1FF, 3);
    EXPECT_EQ(out[2], 0xFF);
}

TEST(TaTime, DelayIsOneMillisecondPerUnitAndUptimeFollowsTheClock) {
    ta_delay(5);
    EXPECT_EQ(NowUs(), 5000u);
    ta_delay(0);
    EXPECT_EQ(NowUs(), 5000u);
    SetNowUs(123456789);
    EXPECT_EQ(ta_get_uptime(), 123456);
}

TEST(TaHeap, AllocationsAreTheSecureWorldsHeap) {
    void* p = pz_malloc(32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Heap().live_blocks, 1);
    EXPECT_GE(Heap().live_bytes, 32);
    pz_free(p);
    EXPECT_EQ(Heap().live_blocks, 0);
    FailAllocation(1);
    EXPECT_EQ(pz_malloc(8), nullptr);
    pz_free(nullptr);
    // Where sizes are 32 bits, a size with no room left for the block's
    // header is refused, not wrapped round to a small block.
    if (sizeof(size_t) == 4) {
        EXPECT_EQ(pz_malloc(UINT32_MAX - 8), nullptr);
    }
}

// Whatever a block held, none of it is left when it goes back to the heap:
// a byte at its start, at its end, in blocks of several sizes.
TEST(TaHeap, AFreedBlockIsClearedWhole) {
    const struct {
        uint32_t size;
        uint32_t marked;
    } cases[] = {{1, 0}, {16, 0}, {16, 15}, {4097, 0}, {4097, 2048}, {4097, 4096}};
    for (const auto& c : cases) {
        auto* block = static_cast<uint8_t*>(pz_malloc(c.size));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0, c.size);
        block[c.marked] = 0xC3;
        WatchFreedBlocks({0xC3});
        pz_free(block);
        EXPECT_EQ(FreedBlocksHoldingPattern(), 0) << c.size << " bytes, marked at " << c.marked;
    }
    WatchFreedBlocks({});
}

// A double free, a pointer into a block or one to the stack is refused by the
// heap before any byte is cleared.
TEST(TaHeap, AFreeOfWhatIsNotALiveBlockIsRefusedWritingNothing) {
    heap_misuse::ExpectMisusesRefusedUntouched(pz_malloc, pz_free);
}

#if defined(__SANITIZE_ADDRESS__)
// The size kept in front of a block does not hide a write just before it.
TEST(TaHeapDeathTest, AWriteBeforeABlockIsStillReported) {
    auto* block = static_cast<volatile uint8_t*>(pz_malloc(32));
    ASSERT_NE(block, nullptr);
    EXPECT_DEATH(block[-1] = 0, "AddressSanitizer");
    pz_free(const_cast<uint8_t*>(block));
}
#endif
