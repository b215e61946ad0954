/*
 * Checks the kitbase allocator's test controls. One arms a single failure of the Nth MMemAlloc
 * call, and zero disarms it. The live-block counter is checked too. MMemSet and MMemCpy are
 * exercised, and so is a mode that places blocks eight bytes past a 16-byte boundary. The first
 * and third tests compare KitbaseLiveBlocks with the value they read at their start, so blocks
 * from other tests do not affect the result.
 */
#include <gtest/gtest.h>

#include "kitbase_test.h"

TEST(Kitbase, FailsExactlyTheNthAllocationAndCountsLiveBlocks) {
    const int64_t live = KitbaseLiveBlocks();
    KitbaseFailAllocation(3);
    void* a = MMemAlloc(nullptr, 16);
    // A zero-byte request still counts toward the armed N and returns a block.
    void* b = MMemAlloc(nullptr, 0);
    void* c = MMemAlloc(nullptr, 16);
    void* d = MMemAlloc(nullptr, 16);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);  // one failure only, then disarmed
    // Three blocks are live, because the failed third call added none.
    EXPECT_EQ(KitbaseLiveBlocks(), live + 3);
    MMemFree(nullptr, a);
    MMemFree(nullptr, b);
    // Freeing the null result of the failed call leaves the count unchanged, as the final check
    // shows.
    MMemFree(nullptr, c);
    MMemFree(nullptr, d);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

TEST(Kitbase, DisarmedControlAllocatesAndSetAndCopyWork) {
    KitbaseFailAllocation(2);
    // Arming with 0 cancels the earlier arming of the second call, so both allocations below
    // succeed.
    KitbaseFailAllocation(0);
    uint8_t* a = static_cast<uint8_t*>(MMemAlloc(nullptr, 8));
    uint8_t* b = static_cast<uint8_t*>(MMemAlloc(nullptr, 8));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    MMemSet(a, 0xA5, 8);
    MMemCpy(b, a, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 0xA5);
    MMemFree(nullptr, a);
    MMemFree(nullptr, b);
}

TEST(Kitbase, OffsetBlocksStartEightPastA16ByteBoundaryAndFreeNormally) {
    const int64_t live = KitbaseLiveBlocks();
    KitbaseOffsetBlocks(1);
    uint8_t* blocks[3];
    for (size_t i = 0; i < 3; ++i) {
        // The sizes are 0, 24 and 48 bytes, and even the zero-size block must carry the offset.
        blocks[i] = static_cast<uint8_t*>(MMemAlloc(nullptr, 24 * i));
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 16, 8u);
        MMemSet(blocks[i], 0x5A, 24 * i);
    }
    KitbaseOffsetBlocks(0);
    void* plain = MMemAlloc(nullptr, 16);
    // Blocks made while the control was on are released after it went off.
    for (uint8_t* block : blocks) MMemFree(nullptr, block);
    MMemFree(nullptr, plain);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}
