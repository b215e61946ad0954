// The portability layer and the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpl.h"
#include "heap_misuse.h"
#include "qsee/qsee_test.h"

namespace {

using qsee_test::FreedBlocksHoldingPattern;
using qsee_test::LogLines;
using qsee_test::WatchFreedBlocks;

// Returns an empty string when nothing has been logged, so the comparisons need no size check
// first.
std::string LastLine() { return LogLines().empty() ? std::string() : LogLines().back().text; }

TEST(CplMalloc, FillsWithTheLowByteOfTheFill) {
    // Only the low byte of the fill value is used: 0x1FF fills with 0xFF.
    for (const auto& [fill, expected] : {std::pair{0xAB, 0xAB}, std::pair{0x1FF, 0xFF}, std::pair{0, 0}}) {
        auto* block = static_cast<uint8_t*>(cpl_malloc(16, fill, __FILE__, "test", __LINE__));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], expected) << "fill " << fill;
        cpl_free(block);
    }
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    // A successful allocation and free writes no log line.
    EXPECT_TRUE(LogLines().empty());
}

// Whatever a block held, none of it is left when it goes back to the heap.
TEST(CplFree, ClearsTheWholeBlockFirst) {
    const struct {
        uint32_t size;
        uint32_t marked;
    } cases[] = {{1, 0}, {16, 15}, {4097, 0}, {4097, 4096}};
    for (const auto& c : cases) {
        auto* block = static_cast<uint8_t*>(cpl_malloc(c.size, 0, __FILE__, "test", __LINE__));
        ASSERT_NE(block, nullptr);
        block[c.marked] = 0xC3;
        // Watching starts after the mark is written and stops at the end of the test, so only this
        // free is checked for the pattern.
        WatchFreedBlocks({0xC3});
        cpl_free(block);
        EXPECT_EQ(FreedBlocksHoldingPattern(), 0) << c.size << " bytes, marked at " << c.marked;
    }
    WatchFreedBlocks({});
}

// A double free, a pointer into a block or one to the stack is refused by the
// heap before any byte is cleared.
TEST(CplFree, RefusesWhatIsNotALiveBlockWritingNothing) {
    heap_misuse::ExpectMisusesRefusedUntouched(
        [](uint32_t size) { return cpl_malloc(size, 0, __FILE__, "test", __LINE__); }, cpl_free);
}

TEST(CplMalloc, AFailedHeapGivesNullAndItsLine) {
    // The next allocation fails and is logged at level 8. Freeing null is logged and does nothing
    // else.
    qsee_test::FailAllocation(1);
    EXPECT_EQ(cpl_malloc(16, 0, __FILE__, "test", __LINE__), nullptr);
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_EQ(LogLines()[0].text, "cpl_malloc: qsee_malloc failed.");
    EXPECT_EQ(LogLines()[0].level, 8);
    cpl_free(nullptr);
    EXPECT_EQ(LastLine(), "cpl_free: pMemAddr is NULL.");
}

TEST(CplMemcpy, RefusesNullEmptyAndCollidingAreas) {
    char buffer[16] = "abcdefgh";
    // Areas that overlap by one byte are refused in either direction, and the buffer is left
    // unchanged.
    cpl_memcpy(buffer + 1, buffer, 4);
    EXPECT_EQ(LastLine(), "cpl_memcpy: source area and dest area collide.");
    EXPECT_STREQ(buffer, "abcdefgh");
    cpl_memcpy(buffer, buffer + 1, 4);  // either direction
    EXPECT_EQ(LastLine(), "cpl_memcpy: source area and dest area collide.");
    // A zero length is refused with the same null-input message as a null pointer.
    cpl_memcpy(buffer + 8, buffer, 0);
    EXPECT_EQ(LastLine(), "cpl_memcpy: some input para is NULL.");
    cpl_memcpy(nullptr, buffer, 4);
    EXPECT_EQ(LastLine(), "cpl_memcpy: some input para is NULL.");
    cpl_memcpy(buffer, nullptr, 4);
    EXPECT_EQ(LastLine(), "cpl_memcpy: some input para is NULL.");
    EXPECT_EQ(LogLines().size(), 5u);
    // Adjacent areas do not collide.
    cpl_memcpy(buffer + 4, buffer, 4);
    EXPECT_EQ(std::string(buffer, 8), "abcdabcd");
    EXPECT_EQ(LogLines().size(), 5u);
}

TEST(CplMemset, SetsTheLowByteAndRefusesNull) {
    uint8_t bytes[4] = {};
    EXPECT_EQ(cpl_memset(bytes, 0x1234, 3), bytes);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[2], 0x34);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(cpl_memset(nullptr, 1, 3), nullptr);
    EXPECT_EQ(LastLine(), "cpl_memset: pSrc is NULL.");
}

TEST(CplStrings, CopyLengthAndTheirRefusals) {
    char text[8] = "hello";
    // Copying a string onto itself returns the destination but logs a refusal.
    EXPECT_EQ(cpl_strcpy(text, text), text);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(LastLine(), "cpl_strcpy: source addr and dest addr are same.");
    EXPECT_EQ(cpl_strcpy(nullptr, text), nullptr);
    EXPECT_EQ(LastLine(), "cpl_strcpy: some input para is NULL.");
    char copy[8];
    EXPECT_EQ(cpl_strcpy(copy, "abc"), copy);
    EXPECT_STREQ(copy, "abc");

    // strncpy writes at most n + 1 bytes and does not pad.
    char field[6];
    std::memset(field, 'x', sizeof field);
    // With n = 4, five bytes are written: "abcde", with no terminator, and the sixth byte stays
    // 'x'.
    EXPECT_EQ(cpl_strncpy(field, "abcdefgh", 4), field);
    EXPECT_EQ(std::string(field, 6), "abcdex");
    std::memset(field, 'x', sizeof field);
    // A short source stops after its terminator, leaving the rest of the field unpadded.
    cpl_strncpy(field, "ab", 4);
    EXPECT_EQ(std::string(field, 6), std::string("ab\0xxx", 6));
    // n = 0 returns null and is reported as a null input.
    EXPECT_EQ(cpl_strncpy(field, "ab", 0), nullptr);
    EXPECT_EQ(LastLine(), "cpl_strncpy: some input para is NULL.");
    EXPECT_EQ(cpl_strncpy(field, field, 3), field);
    EXPECT_EQ(LastLine(), "cpl_strncpy: source addr and dest addr are same.");

    EXPECT_EQ(cpl_strlen("abc"), 3u);
    EXPECT_EQ(cpl_strlen(""), 0u);
    // A null string gives length 0 and a log line.
    EXPECT_EQ(cpl_strlen(nullptr), 0u);
    EXPECT_EQ(LastLine(), "cpl_strlen: input para is NULL.");
}

TEST(AlgoLog, FormatsAtLevelEightAndCutsAt1023Characters) {
    algo_log(0, "value %d of %s", 7, "x");
    // Levels 0 and 1 are both written at log level 8.
    algo_log(1, "error");
    ASSERT_EQ(LogLines().size(), 2u);
    EXPECT_EQ(LogLines()[0].text, "value 7 of x");
    EXPECT_EQ(LogLines()[0].level, 8);
    EXPECT_EQ(LogLines()[1].level, 8);
    const std::string longText(1500, 'q');
    // The 1,500 characters plus '!' are cut to 1,023 characters, so the '!' is lost.
    algo_log(0, "%s!", longText.c_str());
    EXPECT_EQ(LastLine(), std::string(1023, 'q'));
    algo_log(0, "%.1f", 2.5);  // this version formats floats
    EXPECT_EQ(LastLine(), "2.5");
}

}  // namespace
