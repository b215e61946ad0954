/*
 * Tests the five CRCs in three ways: published check values over the nine ASCII digits, results
 * for empty, negative-length and null input, and agreement on random buffers with a second
 * computation done another way. That second computation is zlib for the 32-bit CRCs and bit-by-bit
 * long division for the 16-bit and 8-bit ones. Fixed seeds make every random run repeat exactly,
 * and each failure message names the buffer index that failed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "crc_reference.h"
#include "fp_crc.h"

namespace {

// The nine ASCII digits "123456789", the input over which CRC catalogues quote their check values.
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};


}  // namespace

TEST(Crc32Mpeg2, CatalogueCheckValueAndTable) {
    EXPECT_EQ(crc32_mpeg2(kCheck, 9), 0x0376E6E7u);
    // Entry 0 is zero for any polynomial, since shifting zero never sets the top bit.
    EXPECT_EQ(fp_crc32_mpeg2_table.entry[0], 0u);
    EXPECT_EQ(fp_crc32_mpeg2_table.entry[1], 0x04C11DB7u);
}

TEST(Crc32Mpeg2, NoBytesGivesTheInitialValue) {
    // Lengths of 0 or below skip the loop, so even a large negative length returns the initial
    // value without reading a byte.
    for (int32_t length : {0, -1, -100000}) EXPECT_EQ(crc32_mpeg2(kCheck, length), 0xFFFFFFFFu) << length;
    EXPECT_EQ(crc32_mpeg2(nullptr, 9), 0xFFFFFFFFu);
}

TEST(Crc32Mpeg2, AgreesWithZlibOnRandomBuffers) {
    std::mt19937 rng(21);
    for (int n = 0; n < 1000; ++n) {
        // Sizes run from 0 to 599. An empty buffer gives 0xFFFFFFFF on both sides: zlib returns 0
        // there, and ~Reflect32(0) is 0xFFFFFFFF.
        std::vector<uint8_t> data(rng() % 600);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(crc32_mpeg2(data.data(), static_cast<int32_t>(data.size())),
                  fptest::Crc32Mpeg2ViaZlib(data.data(), data.size()))
            << "buffer " << n;
    }
}

TEST(Crc32Jamcrc, CatalogueCheckValues) {
    EXPECT_EQ(crc32_jamcrc(kCheck, 9), 0x340BC6D9u);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(crc32_jamcrc(abc, 3), 0xCADBBE3Du);
    for (int32_t length : {0, -1}) EXPECT_EQ(crc32_jamcrc(kCheck, length), 0xFFFFFFFFu) << length;
    EXPECT_EQ(crc32_jamcrc(nullptr, 9), 0xFFFFFFFFu);
}

// JAMCRC is zlib's CRC-32 without its final inversion.
TEST(Crc32Jamcrc, IsZlibsCrcComplemented) {
    std::mt19937 rng(25);
    for (int n = 0; n < 1000; ++n) {
        std::vector<uint8_t> data(rng() % 600);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        const uint32_t z = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
        ASSERT_EQ(crc32_jamcrc(data.data(), static_cast<int32_t>(data.size())), z ^ 0xFFFFFFFFu) << "buffer " << n;
    }
}

// Catalogue check values: CRC-16/CMS 0xAEE7; CRC-8/SMBUS 0xF4, complemented.
TEST(SensorCrcs, CatalogueCheckValuesAndEmptyInput) {
    EXPECT_EQ(crc16_cms(kCheck, 9), 0xAEE7u);
    // 0x0B is 0xF4 ^ 0xFF, the SMBUS check value complemented by the final XOR.
    EXPECT_EQ(crc8_otp(kCheck, 9), 0x0Bu);
    EXPECT_EQ(crc16_cms(kCheck, 0), 0xFFFFu);
    // Null data with a positive length leaves the register at 0, and the final XOR turns that into
    // 0xFF.
    EXPECT_EQ(crc8_otp(nullptr, 9), 0xFFu);
}

// An independent reference: the CRC as polynomial division, bit by bit over a
// message shifted left by the width, with the initial value folded in.
TEST(SensorCrcs, AgreeWithLongDivisionOnRandomBuffers) {
    std::mt19937 rng(26);
    for (int n = 0; n < 300; ++n) {
        // At least one byte, so every comparison runs the loop body.
        std::vector<uint8_t> data(1 + rng() % 300);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        uint32_t r16 = 0xFFFFu, r8 = 0;
        for (uint8_t byte : data) {
            for (int bit = 7; bit >= 0; --bit) {
                const uint32_t in = (byte >> bit) & 1u;
                // Each message bit is XORed with the register's top bit, and that result decides
                // whether the polynomial is applied after the shift. This is the same arithmetic
                // as MsbFirstCrc's byte-at-a-time form.
                const uint32_t top16 = ((r16 >> 15) & 1u) ^ in, top8 = ((r8 >> 7) & 1u) ^ in;
                r16 = ((r16 << 1) & 0xFFFFu) ^ (top16 != 0 ? 0x8005u : 0u);
                r8 = ((r8 << 1) & 0xFFu) ^ (top8 != 0 ? 0x07u : 0u);
            }
        }
        const auto length = static_cast<int32_t>(data.size());
        ASSERT_EQ(crc16_cms(data.data(), length), r16) << n;
        // The reference register has no final XOR, so it is inverted here to match crc8_otp.
        ASSERT_EQ(crc8_otp(data.data(), length), r8 ^ 0xFFu) << n;
    }
}

// The stored records' CRC-16: the one's complement of CRC-16/XMODEM (catalogue
// check 0x31C3), checked against long division; lengths count modulo 65,536.
TEST(Crc16Record, CheckValuesLongDivisionAndLengthModulo) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(crc16_record(abc, 3), 0x6229u);
    EXPECT_EQ(crc16_record(kCheck, 9), 0xCE3Cu);
    EXPECT_EQ(crc16_record(kCheck, 0), 0xFFFFu);
    EXPECT_EQ(crc16_record(nullptr, 9), 0xFFFFu);
    std::mt19937 rng(31);
    for (int n = 0; n < 200; ++n) {
        std::vector<uint8_t> data(1 + rng() % 300);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        uint32_t r = 0;
        for (uint8_t byte : data) {
            for (int bit = 7; bit >= 0; --bit) {
                const uint32_t top = ((r >> 15) & 1u) ^ ((byte >> bit) & 1u);
                r = ((r << 1) & 0xFFFFu) ^ (top != 0 ? 0x1021u : 0u);
            }
        }
        // crc16_record's result is the XMODEM register inverted, so the long-division register is
        // complemented before comparing.
        ASSERT_EQ(crc16_record(data.data(), static_cast<int32_t>(data.size())), static_cast<uint16_t>(~r)) << n;
    }
    std::vector<uint8_t> long_buffer(65536 + 5);
    for (size_t i = 0; i < long_buffer.size(); ++i) long_buffer[i] = static_cast<uint8_t>(i * 13);
    // 65,536 + 5 taken modulo 65,536 is 5, so both calls hash only the first five bytes and must
    // agree.
    EXPECT_EQ(crc16_record(long_buffer.data(), 65536 + 5), crc16_record(long_buffer.data(), 5));
}
