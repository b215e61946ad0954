/*
 * Checks the payload helpers directly. WordAt reads a little-endian 32-bit word using only the
 * bytes present. ToModifiedUtf8 keeps valid modified UTF-8 and replaces each ill-formed part with
 * U+FFFD, and IsModifiedUtf8 must agree with it.
 */
#include <gtest/gtest.h>

#include "payload.h"

namespace {

TEST(FpJniPayload, WordsComeFromTheBytesPresentOnly) {
    const uint8_t bytes[] = {0x11, 0x00, 0x00, 0x80, 0x22, 0x33};
    // 0x80 in the top byte makes the word negative once it is read as int32_t.
    EXPECT_EQ(fpjni::WordAt(bytes, 6, 0), static_cast<int32_t>(0x80000011u));
    EXPECT_EQ(fpjni::WordAt(bytes, 6, 4), 0x3322);
    // With a size of 5, only 0x22 is left from offset 4, and the missing bytes read as zero.
    EXPECT_EQ(fpjni::WordAt(bytes, 5, 4), 0x22);
    EXPECT_EQ(fpjni::WordAt(bytes, 4, 4), 0);
    EXPECT_EQ(fpjni::WordAt(bytes, 2, 4), 0);
    // A null buffer gives 0, whatever size is passed.
    EXPECT_EQ(fpjni::WordAt(nullptr, 8, 0), 0);
}

TEST(FpJniPayload, ModifiedUtf8IsKeptAndAnythingElseReplaced) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},  // two and three bytes
        {"\xc0\x80", "\xc0\x80"},                          // U+0000
        {"\xed\xa0\xbd\xed\xb8\x80", "\xed\xa0\xbd\xed\xb8\x80"},  // a surrogate pair
        {"\xed\xa0\xbd", "\xed\xa0\xbd"},                  // a lone surrogate, as Java strings may hold
        {"\xf0\x9f\x98\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // four-byte form
        {"\xc0\x81", "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong
        {"\xc1\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe0\x9f\xbf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe4\xb8", "\xef\xbf\xbd"},                      // cut short: one replacement
        {"\xe4\xb8z", "\xef\xbf\xbdz"},
        {"\x80z\xff", "\xef\xbf\xbdz\xef\xbf\xbd"},         // stray bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fpjni::ToModifiedUtf8(c.in), c.out);
        // IsModifiedUtf8 must be true for exactly those inputs that convert to themselves.
        EXPECT_EQ(fpjni::IsModifiedUtf8(c.in), std::string(c.in) == c.out);
    }
}

}  // namespace
