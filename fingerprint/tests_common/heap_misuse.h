// The frees that a heap of the secure world refuses, for the heaps that clear
// a block when it goes back (the applications' and the matcher's): each must
// reach the heap as the caller gave it, be refused there, and write nothing
// on its way.
#ifndef FP_HEAP_MISUSE_H
#define FP_HEAP_MISUSE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "qsee/qsee_test.h"

namespace heap_misuse {

// `allocate(size)` gives a block of the heap, `release(block)` frees it.
template <typename Allocate, typename Release>
void ExpectMisusesRefusedUntouched(Allocate allocate, Release release) {
    // The caller's bytes; any four of them, read as a size, ask to clear 2 GiB.
    constexpr uint8_t kHeld = 0x7F;
    constexpr uint32_t kBytes = 64;
    auto* live = static_cast<uint8_t*>(allocate(kBytes));
    auto* freed = static_cast<uint8_t*>(allocate(kBytes));
    ASSERT_NE(live, nullptr);
    ASSERT_NE(freed, nullptr);
    release(freed);
    uint8_t frame[kBytes];
    std::memset(live, kHeld, kBytes);
    std::memset(frame, kHeld, kBytes);

    qsee_test::ContinueAfterRefusedFrees(true);
    const struct {
        const char* misuse;
        void* block;
    } cases[] = {
        {"a block freed already", freed},
        {"a pointer inside a live block", live + 8},
        {"a pointer to the stack", frame + 8},
    };
    for (const auto& c : cases) release(c.block);

    const auto refused = qsee_test::RefusedFrees();
    ASSERT_EQ(refused.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(refused[i].block, cases[i].block) << cases[i].misuse;
        EXPECT_NE(refused[i].reason.find("not live"), std::string::npos) << cases[i].misuse;
    }
    const auto held = [&](const uint8_t* bytes) {
        return std::all_of(bytes, bytes + kBytes, [&](uint8_t b) { return b == kHeld; });
    };
    EXPECT_TRUE(held(live)) << "the live block was written";
    EXPECT_TRUE(held(frame)) << "the stack was written";
    EXPECT_EQ(qsee_test::Heap().live_blocks, 1);
    qsee_test::ContinueAfterRefusedFrees(false);
    release(live);
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
}

}  // namespace heap_misuse

#endif  // FP_HEAP_MISUSE_H
