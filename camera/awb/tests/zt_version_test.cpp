// The version records of the fixed-point and utility modules, byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "zt_fix.h"
#include "zt_lpf_blend.h"

namespace {

// The 64 bytes of a record named `name` (subname "Lib", version 1.2,
// revision 9999, build 690, first date unused, 2016-10-26 20:31).
std::array<uint8_t, 64> Expected(const char* name) {
    std::array<uint8_t, 64> bytes{};
    std::memcpy(bytes.data(), name, std::strlen(name));
    std::memcpy(bytes.data() + 8, "Lib", 3);
    const uint8_t tail[] = {
        0x01, 0x02, 0x0F, 0x27,              // major, minor, revision 9999
        0xB2, 0x02, 0x00, 0x00,              // build 690, both flags clear
        0, 0, 0, 0, 0, 0, 0, 0,              // no product code
        0x99, 0x99, 0x99, 0x99,              // first date unused
        0x16, 0x20, 0x26, 0x10, 0x31, 0x20,  // 0x2016, 0x1026, 20:31
    };
    std::memcpy(bytes.data() + 24, tail, sizeof tail);
    return bytes;
}

TEST(ZtVersion, FixAndUtilRecordsByteByByte) {
    const struct {
        const char* name;
        void (*internal)(uint8_t*);
        void (*words)(uint16_t*);
    } modules[] = {{"ZtFix", ZtFixGetInternalVer, ZtFixGetVersion}, {"ZtUtil", ZtUtilGetInternalVer, ZtUtilGetVersion}};
    for (const auto& m : modules) {
        std::array<uint8_t, 64> record;
        record.fill(0xEE);
        m.internal(record.data());
        EXPECT_EQ(record, Expected(m.name)) << m.name;
        uint16_t words[2] = {0, 0};
        m.words(words);
        EXPECT_EQ(words[0], 0x0201) << m.name;
        EXPECT_EQ(words[1], 9999) << m.name;
    }
}

}  // namespace
