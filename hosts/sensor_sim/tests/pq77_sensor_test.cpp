// The chip model seen from the bus: framing, the shared register file, the
// OTP and pad sequences, frames and the download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "fp_crc.h"
#include "qsee/qsee_spi.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pq77_sensor.h"

namespace {

using sensor_sim::Pq77Sensor;

class Pq77Bus : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::AttachSpiDevice(2, sensor);
        ASSERT_EQ(qsee_spi_open(2), 0);
    }
    void WriteWords(uint32_t address, const std::vector<uint16_t>& words) {
        std::vector<uint8_t> tx = {0xF0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                   static_cast<uint8_t>(words.size() >> 8), static_cast<uint8_t>(words.size())};
        for (uint16_t w : words) {
            tx.push_back(static_cast<uint8_t>(w >> 8));
            tx.push_back(static_cast<uint8_t>(w));
        }
        qsee_spi_transaction t{tx.data(), static_cast<uint32_t>(tx.size()), static_cast<uint32_t>(tx.size())};
        ASSERT_EQ(qsee_spi_write(2, &config, &t), 0);
    }
    std::vector<uint8_t> Read(uint32_t address, uint32_t n) {
        uint8_t head[3] = {0xF0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
        qsee_spi_transaction t{head, 3, 3};
        EXPECT_EQ(qsee_spi_write(2, &config, &t), 0);
        std::vector<uint8_t> buffer(n + 1, 0);
        buffer[0] = 0xF1;
        qsee_spi_transaction d{buffer.data(), n + 1, n + 1};
        EXPECT_EQ(qsee_spi_full_duplex(2, &config, &d, &d), 0);
        return std::vector<uint8_t>(buffer.begin() + 1, buffer.end());
    }
    uint16_t ReadWord(uint32_t address) {
        const auto b = Read(address, 2);
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }

    std::shared_ptr<Pq77Sensor> sensor = std::make_shared<Pq77Sensor>();
    qsee_spi_config config{960000, 0, 0, 0, 1, 0, 8};
};

TEST_F(Pq77Bus, WordAndBlockAccessShareOneRegisterFile) {
    WriteWords(0x1000, {0x1234, 0xABCD});
    EXPECT_EQ(ReadWord(0x1002), 0xABCD);
    EXPECT_EQ(Read(0x1000, 4), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
    // The status block ends with the finger-up word.
    sensor->FingerDown(true);
    const auto status = Read(0x0836, 10);
    EXPECT_EQ(status[8], 0x00);
    EXPECT_EQ(status[9], 0x00);
    EXPECT_EQ(status[0], 0xB0);  // byte 1 after the driver's pair swap
    EXPECT_EQ(status[4] & 1, 1);  // byte 5
    // A word written to 0x0836 clears the event.
    WriteWords(0x0836, {0});
    EXPECT_EQ(sensor->StatusByte(1), 0);
    // A write whose word count disagrees with its bytes changes nothing.
    uint8_t bad[] = {0xF0, 0x10, 0x00, 0x00, 0x02, 0x55, 0x55};
    qsee_spi_transaction t{bad, sizeof bad, sizeof bad};
    EXPECT_EQ(qsee_spi_write(2, &config, &t), 0);
    EXPECT_EQ(sensor->Word(0x1000), 0x1234);
}

// A write-only transfer writes only when it is 5 bytes plus two per word of
// its count; only one of 3 bytes sets the read address; a read takes as many
// bytes as follow its 0xF1.
TEST_F(Pq77Bus, TransfersAreTakenOnlyInTheirExactFraming) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t word;       // 0x1000 afterwards (0x5555 before)
        int32_t writeBytes;  // length of the write access made, -1 for none
        uint32_t readAt;     // where the next read goes (0x3000 before)
    };
    const Case cases[] = {
        {"two bytes", {0xF0, 0x10}, 0x5555, -1, 0x3000},
        {"three bytes", {0xF0, 0x10, 0x00}, 0x5555, -1, 0x1000},
        {"four bytes", {0xF0, 0x10, 0x00, 0x00}, 0x5555, -1, 0x3000},
        {"count 0", {0xF0, 0x10, 0x00, 0x00, 0x00}, 0x5555, 0, 0x3000},
        {"count 1, a byte short", {0xF0, 0x10, 0x00, 0x00, 0x01, 0xAB}, 0x5555, -1, 0x3000},
        {"count 1", {0xF0, 0x10, 0x00, 0x00, 0x01, 0xAB, 0xCD}, 0xABCD, 2, 0x3000},
        {"count 1, a byte beyond", {0xF0, 0x10, 0x00, 0x00, 0x01, 0xAB, 0xCD, 0xEF}, 0x5555, -1, 0x3000},
        {"count 1, a word beyond", {0xF0, 0x10, 0x00, 0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x01}, 0x5555, -1, 0x3000},
    };
    for (const Case& c : cases) {
        sensor->SetWord(0x1000, 0x5555);
        Read(0x3000, 2);
        sensor->ClearAccesses();
        std::vector<uint8_t> bytes = c.bytes;
        qsee_spi_transaction t{bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size())};
        ASSERT_EQ(qsee_spi_write(2, &config, &t), 0) << c.what;
        EXPECT_EQ(sensor->Word(0x1000), c.word) << c.what;
        if (c.writeBytes < 0) {
            EXPECT_TRUE(sensor->Accesses().empty()) << c.what;
        } else {
            ASSERT_EQ(sensor->Accesses().size(), 1u) << c.what;
            EXPECT_TRUE(sensor->Accesses()[0].write) << c.what;
            EXPECT_EQ(sensor->Accesses()[0].length, static_cast<uint32_t>(c.writeBytes)) << c.what;
        }
        uint8_t in[3] = {0xF1, 0, 0};
        qsee_spi_transaction d{in, 3, 3};
        ASSERT_EQ(qsee_spi_full_duplex(2, &config, &d, &d), 0) << c.what;
        EXPECT_EQ(sensor->Accesses().back().address, c.readAt) << c.what;
    }
    // Reads of 0, 1 and 2 bytes.
    sensor->SetWord(0x1000, 0xABCD);
    for (uint32_t n = 0; n <= 2; ++n) {
        sensor->ClearAccesses();
        const auto data = Read(0x1000, n);
        ASSERT_EQ(sensor->Accesses().size(), 1u) << n;
        EXPECT_FALSE(sensor->Accesses()[0].write) << n;
        EXPECT_EQ(sensor->Accesses()[0].length, n) << n;
        const std::vector<uint8_t> word = {0xAB, 0xCD};
        EXPECT_EQ(data, std::vector<uint8_t>(word.begin(), word.begin() + n)) << n;
    }
}

TEST_F(Pq77Bus, OtpBytesComeThroughTheirAddressRegisters) {
    sensor_sim::Pq77Otp fields;
    for (uint8_t i = 0; i < 16; ++i) fields.uid[i] = static_cast<uint8_t>(0x10 + i);
    for (uint8_t i = 0; i < 21; ++i) fields.dac[i] = static_cast<uint8_t>(0x80 + i);
    fields.ta1[10] = 0x77;
    const auto otp = sensor_sim::BuildOtp(fields);
    sensor->SetOtp(otp);
    for (uint32_t i : {0u, 15u, 31u, 32u, 45u, 63u}) {
        WriteWords(0x4300, {0});
        if (i <= 31) {
            WriteWords(0x4302, {static_cast<uint16_t>(i << 8 | 0x5A)});
            WriteWords(0x4300, {2});
            WriteWords(0x4300, {0});
            EXPECT_EQ(ReadWord(0x4304) & 0xFF, otp[i]) << i;
        } else {
            WriteWords(0x4308, {static_cast<uint16_t>((i - 32) << 8)});
            WriteWords(0x4300, {0x0200});
            WriteWords(0x4300, {0});
            EXPECT_EQ(ReadWord(0x4304) >> 8, otp[i]) << i;
        }
    }
    EXPECT_EQ(otp[63], 0x77);
    // Byte 31 is the CRC-8 of the other 63; a bad one differs.
    std::vector<uint8_t> view(otp.begin(), otp.begin() + 31);
    view.insert(view.end(), otp.begin() + 32, otp.end());
    EXPECT_EQ(otp[31], crc8_otp(view.data(), 63));
    fields.good_crc = false;
    EXPECT_NE(sensor_sim::BuildOtp(fields)[31], otp[31]);
}

// Each half of the OTP answers the indexes 0 to 31; a larger index leaves
// the data register as it was.
TEST_F(Pq77Bus, OtpHalvesAnswerIndexesUpTo31) {
    sensor_sim::Pq77Otp fields;
    for (uint8_t i = 0; i < 16; ++i) fields.uid[i] = static_cast<uint8_t>(0x10 + i);
    for (uint8_t i = 0; i < 21; ++i) fields.dac[i] = static_cast<uint8_t>(0x80 + i);
    for (uint8_t i = 0; i < 11; ++i) fields.ta1[i] = static_cast<uint8_t>(0x60 + i);
    const auto otp = sensor_sim::BuildOtp(fields);
    sensor->SetOtp(otp);
    struct Case {
        bool high;
        uint32_t index;
        int32_t otpByte;  // the OTP byte that answers, -1 for none
    };
    const Case cases[] = {{false, 31, 31}, {false, 32, -1}, {false, 33, -1},
                          {true, 31, 63},  {true, 32, -1},  {true, 33, -1}};
    for (const Case& c : cases) {
        WriteWords(0x4304, {0xA5A5});
        WriteWords(0x4300, {0});
        WriteWords(c.high ? 0x4308 : 0x4302, {static_cast<uint16_t>(c.index << 8)});
        WriteWords(0x4300, {static_cast<uint16_t>(c.high ? 0x0200 : 2)});
        const uint16_t data = ReadWord(0x4304);
        const int32_t byte = c.high ? data >> 8 : data & 0xFF;
        EXPECT_EQ(byte, c.otpByte < 0 ? 0xA5 : otp[static_cast<size_t>(c.otpByte)]) << c.high << " " << c.index;
    }
}

TEST_F(Pq77Bus, VendorPadsReadBit15OnAsManyProbesAsSet) {
    for (int32_t highs = 0; highs <= 4; ++highs) {
        sensor->SetPadHighs(0x423C, highs);
        int32_t sum = 0;
        for (uint16_t probe : {0x0001, 0x0003, 0x0080, 0x0180}) {
            WriteWords(0x423C, {static_cast<uint16_t>(0x1200 | probe)});
            sum += ReadWord(0x423C) >> 15;
        }
        EXPECT_EQ(sum, highs);
    }
    // Values that are no probe (another masked bit, or a probe with one more) never read high.
    for (uint16_t value : {0x0002, 0x0801}) {
        WriteWords(0x423C, {value});
        EXPECT_EQ(ReadWord(0x423C) >> 15, 0) << value;
    }
}

// Lines leave the FIFO in the order asked, each with its index, 4 x the
// intended level of the row the driver stores it in, and its CRC.
TEST_F(Pq77Bus, FrameLinesCarryTheIntendedFrame) {
    std::vector<int32_t> order(60);
    for (int32_t i = 0; i < 60; ++i) order[static_cast<size_t>(i)] = (i * 7) % 60;
    sensor->SetLineOrder(order);
    WriteWords(0x0840, {0});
    EXPECT_EQ(sensor->StatusByte(1), 0);
    qsee_test::AdvanceUs(sensor->image_delay_us);
    EXPECT_EQ(Read(0x0836, 2)[0], 0xC0);
    std::vector<uint8_t> wire;
    while (wire.size() < 15600) {
        ASSERT_EQ(ReadWord(0x5018) & 0xFF, 2);
        WriteWords(0x5018, {0});
        const uint32_t words = ReadWord(0x5204) & 0x7FF;
        ASSERT_LE(words, 2047u);
        const auto chunk = Read(0x5202, 2 * words);
        wire.insert(wire.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(wire.size(), 15600u);
    const auto& frame = sensor->IntendedFrame();
    ASSERT_EQ(frame.size(), 60u * 128u);
    for (size_t k = 0; k < 60; ++k) {
        const uint8_t* line = wire.data() + 260 * k;
        const int32_t index = line[0] << 8 | line[1];
        ASSERT_EQ(index, order[k]);
        const int32_t row = (index & ~3) + 3 - (index & 3);
        for (int32_t x = 0; x < 128; ++x) {
            ASSERT_EQ(line[2 + 2 * x] << 8 | line[3 + 2 * x], 4 * frame[static_cast<size_t>(row * 128 + x)]);
        }
        EXPECT_EQ(line[258] << 8 | line[259], crc16_cms(line + 2, 256));
    }
}

// The FIFO announces its next chunk once the last one has been read in full,
// and nothing once the frame has left.
TEST_F(Pq77Bus, FifoAnnouncesAChunkOnlyAfterTheLastOneIsRead) {
    WriteWords(0x0840, {0});
    qsee_test::AdvanceUs(sensor->image_delay_us);
    uint32_t got = 0;
    while (got < 15600) {
        ASSERT_EQ(ReadWord(0x5018) & 0xFF, 2) << got;
        WriteWords(0x5018, {0});
        const uint32_t bytes = 2 * (ReadWord(0x5204) & 0x7FFu);
        ASSERT_GE(bytes, 4u);
        Read(0x5202, bytes - 2);
        EXPECT_EQ(ReadWord(0x5018) & 0xFF, 0) << got;  // a word of the chunk still waits
        Read(0x5202, 2);
        got += bytes;
    }
    EXPECT_EQ(got, 15600u);
    EXPECT_EQ(ReadWord(0x5018) & 0xFF, 0);
    const uint16_t fill = ReadWord(0x5204);
    WriteWords(0x5018, {0});
    EXPECT_EQ(ReadWord(0x5204), fill);
    EXPECT_EQ(ReadWord(0x5018) & 0xFF, 0);
}

// A line order that is not a permutation of the 60 lines is not used: the
// lines leave in their own order.
TEST_F(Pq77Bus, OnlyAPermutationOfTheLinesReordersTheFifo) {
    std::vector<int32_t> reversed(60);
    for (int32_t i = 0; i < 60; ++i) reversed[static_cast<size_t>(i)] = 59 - i;
    auto without_last = reversed;
    without_last.pop_back();
    auto with_one_more = reversed;
    with_one_more.push_back(60);
    auto twice = reversed;
    twice.front() = 58;
    struct Case {
        const char* what;
        std::vector<int32_t> order;
        int32_t first;  // index of the first line out
    };
    const Case cases[] = {{"59 lines", without_last, 0},
                          {"60 lines", reversed, 59},
                          {"61 lines", with_one_more, 0},
                          {"a line twice", twice, 0}};
    for (const Case& c : cases) {
        sensor->SetLineOrder(c.order);
        WriteWords(0x0840, {0});
        qsee_test::AdvanceUs(sensor->image_delay_us);
        WriteWords(0x5018, {0});
        const auto line = Read(0x5202, 260);
        EXPECT_EQ(line[0] << 8 | line[1], c.first) << c.what;
        WriteWords(0x0840, {1});
    }
}

// Sampling control: 0 starts, 1 stops, other values change nothing.
TEST_F(Pq77Bus, SamplingControlTakesOnlyItsTwoValues) {
    const std::pair<uint16_t, bool> steps[] = {{0, true}, {2, true}, {1, false}, {2, false}, {0xFFFF, false}};
    for (const auto& [value, sampling] : steps) {
        WriteWords(0x0840, {value});
        EXPECT_EQ(sensor->Sampling(), sampling) << value;
    }
}

// The flipped firmware byte shows in every read that covers it, and only there.
TEST_F(Pq77Bus, CorruptReadbackFlipsOnlyTheByteItNames) {
    sensor->readback_corrupt_at = 0x10;  // 0x2010
    struct Case {
        uint32_t from;
        int32_t flipped;  // position of the flipped byte in a read of 4, -1 for none
    };
    const Case cases[] = {{0x200C, -1}, {0x200D, 3}, {0x2010, 0}, {0x2011, -1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> expected(4, 0);
        if (c.flipped >= 0) expected[static_cast<size_t>(c.flipped)] = 0x01;
        EXPECT_EQ(Read(c.from, 4), expected) << std::hex << c.from;
    }
}

// The last word of the register file holds a value; past it nothing is kept
// and reads give 0, word by word, as bytes and over the bus.
TEST_F(Pq77Bus, RegisterFileEndsWhereItsBytesEnd) {
    const uint32_t end = Pq77Sensor::kRegisterFileBytes;
    const std::pair<uint32_t, uint16_t> cases[] = {{end - 2, 0x1234}, {end - 1, 0}, {end, 0}};
    for (const auto& [address, reads] : cases) {
        sensor->SetWord(address, 0x1234);
        EXPECT_EQ(sensor->Word(address), reads) << std::hex << address;
    }
    EXPECT_EQ(sensor->Bytes(end - 2, 4), (std::vector<uint8_t>{0x12, 0x34, 0, 0}));
    const auto top = Read(0xFFFE, end - 0xFFFE + 2);
    EXPECT_EQ(std::vector<uint8_t>(top.end() - 4, top.end()), (std::vector<uint8_t>{0x12, 0x34, 0, 0}));
}

TEST_F(Pq77Bus, DacWordsAndTemperatureMoveTheLevels) {
    sensor->Model().noiseSigma = 0;
    auto frame = [&] {
        WriteWords(0x0840, {0});
        qsee_test::AdvanceUs(sensor->image_delay_us);
        Read(0x0836, 2);
        return sensor->IntendedFrame();
    };
    const auto plain = frame();
    WriteWords(0x0972, {0, 10, 0, 0, 0, 0, 0, 0xFFFE});
    sensor->drift_per_degree = 3;
    sensor->SetTemperature(static_cast<uint8_t>(sensor->reference_temperature + 2));
    sensor->SetStuckPixel(5, 20, 4000);
    const auto moved = frame();
    EXPECT_EQ(moved[0] - plain[0], 6);                                  // band 0: drift only
    EXPECT_EQ(moved[15] - plain[15], 6);                                // its last column
    EXPECT_EQ(moved[16] - plain[16], 6 + 10 * sensor->dac_gain);        // band 1 from column 16
    EXPECT_EQ(moved[17] - plain[17], 6 + 10 * sensor->dac_gain);        // band 1
    EXPECT_EQ(moved[127] - plain[127], 6 - 2 * sensor->dac_gain);       // band 7, a negative word
    EXPECT_EQ(moved[5 * 128 + 20], 4000);
}

// The factory DAC step as the open/short test takes it over the bus: each of
// the twelve 9-bit values raised by 2048 / tcode, ninth bits split off into
// 0x089C and 0x08A6, the checksum kept. Healthy pixels rise by more than 320,
// stuck ones stay; with a checksum that does not hold nothing moves.
TEST_F(Pq77Bus, FactoryDacStepMovesHealthyPixelsWhileTheChecksumHolds) {
    auto frame = [&] {
        WriteWords(0x0840, {0});
        qsee_test::AdvanceUs(sensor->image_delay_us);
        Read(0x0836, 2);
        return sensor->IntendedFrame();
    };
    sensor->SetStuckPixel(7, 9, 0);
    sensor->SetStuckPixel(30, 100, 4095);
    const auto before = frame();
    const uint16_t tcode = ReadWord(0x088E) & 0xFF;
    ASSERT_NE(tcode, 0);
    const uint16_t delta = static_cast<uint16_t>(2048 / tcode);
    const uint32_t words[6] = {0x0898, 0x089A, 0x089E, 0x08A0, 0x08A2, 0x08A4};
    const uint16_t bit12 = ReadWord(0x089C);
    const uint16_t bit3 = ReadWord(0x08A6);
    const uint32_t bits = static_cast<uint32_t>(bit12 >> 8) | (bit3 & 0x0Fu) << 8;
    uint32_t new_bits = 0;
    uint16_t old_sum = 0;
    uint16_t new_sum = 0;
    std::vector<uint16_t> written;
    for (uint32_t i = 0; i < 6; ++i) {
        const uint16_t w = ReadWord(words[i]);
        const uint32_t lo = ((w & 0xFFu) | ((bits >> (2 * i)) & 1u) << 8) + delta;
        const uint32_t hi = ((w >> 8) | ((bits >> (2 * i + 1)) & 1u) << 8) + delta;
        ASSERT_LT(lo, 512u);
        ASSERT_LT(hi, 512u);
        new_bits |= (lo >> 8) << (2 * i) | (hi >> 8) << (2 * i + 1);
        const auto n = static_cast<uint16_t>((hi & 0xFFu) << 8 | (lo & 0xFFu));
        written.push_back(n);
        old_sum = static_cast<uint16_t>(old_sum + w);
        new_sum = static_cast<uint16_t>(new_sum + n);
    }
    const auto new12 = static_cast<uint16_t>((bit12 & 0xFFu) | (new_bits & 0xFFu) << 8);
    const auto new3 = static_cast<uint16_t>((bit3 & 0xFFF0u) | new_bits >> 8);
    ASSERT_NE(new12, bit12);  // some value crossed into its ninth bit
    old_sum = static_cast<uint16_t>(old_sum + bit12 + bit3);
    new_sum = static_cast<uint16_t>(new_sum + new12 + new3);
    const uint16_t checksum = ReadWord(0x093E);
    for (uint32_t i = 0; i < 6; ++i) WriteWords(words[i], {written[i]});
    WriteWords(0x089C, {new12});
    WriteWords(0x08A6, {new3});
    // Registers changed, checksum not yet: the chip does not take the values up.
    EXPECT_FALSE(sensor->AnalogChecksumHolds());
    auto unmoved = frame();
    for (size_t i = 0; i < before.size(); i += 97) EXPECT_LT(std::abs(unmoved[i] - before[i]), 60) << i;
    WriteWords(0x093E, {static_cast<uint16_t>(checksum + old_sum - new_sum)});
    EXPECT_TRUE(sensor->AnalogChecksumHolds());
    const auto after = frame();
    int32_t healthy_low = 4095;
    for (size_t i = 0; i < before.size(); ++i) {
        if (i == 7 * 128 + 9 || i == 30 * 128 + 100) continue;
        healthy_low = std::min(healthy_low, after[i] - before[i]);
    }
    EXPECT_GT(healthy_low, 320);
    EXPECT_EQ(after[7 * 128 + 9], 0);
    EXPECT_EQ(after[30 * 128 + 100], 4095);
}

TEST_F(Pq77Bus, FirmwareStartsWhenTheConfigurationChecksumHolds) {
    for (bool good : {false, true}) {
        std::vector<uint16_t> cfg(128, 0x1111);
        uint16_t sum = 0xA5A5;
        for (size_t i = 0; i < 126; ++i) sum = static_cast<uint16_t>(sum + cfg[i]);
        cfg[126] = static_cast<uint16_t>(-sum + (good ? 0 : 1));
        WriteWords(0x014E, {0x0200});
        WriteWords(0x0146, {3});
        EXPECT_TRUE(sensor->InDownload());
        WriteWords(0x0842, cfg);
        WriteWords(0x0942, {1});
        WriteWords(0x0146, {0});
        WriteWords(0x014E, {0});
        WriteWords(0x0836, {0});
        EXPECT_FALSE(sensor->InDownload());
        qsee_test::AdvanceUs(sensor->firmware_delay_us);
        EXPECT_EQ(ReadWord(0x0836), good ? 0xE400 : 0) << good;
        EXPECT_TRUE(sensor->FirmwareRunning());
    }
}

// Any non-zero download-control word enters the download and stops the
// firmware; in the download only a 1 written after the configuration starts it.
TEST_F(Pq77Bus, DownloadStartsTheFirmwareOnlyOnItsStartWord) {
    struct Step {
        uint32_t address;
        uint16_t value;
        bool inDownload, running;  // afterwards, once the firmware's delay has passed
    };
    const Step steps[] = {
        {0x0146, 3, true, false},  {0x0942, 1, true, true},   {0x0146, 0, false, true},
        {0x0146, 1, true, false},  {0x0942, 2, true, false},  {0x0942, 0, true, false},
        {0x0146, 0, false, false}, {0x014E, 1, true, false},  {0x0942, 1, true, true},
    };
    for (const Step& s : steps) {
        WriteWords(s.address, {s.value});
        qsee_test::AdvanceUs(sensor->firmware_delay_us);
        ReadWord(0x0836);
        EXPECT_EQ(sensor->InDownload(), s.inDownload) << std::hex << s.address << " " << s.value;
        EXPECT_EQ(sensor->FirmwareRunning(), s.running) << std::hex << s.address << " " << s.value;
    }
}

// Scripted GSC samples fill the eleven slots after each count word and no more.
TEST_F(Pq77Bus, ScriptedGscSamplesStayInTheirBuffers) {
    WriteWords(0x0972, {0x1234});
    std::vector<uint16_t> untouch(12), touch(12);
    for (uint16_t i = 0; i < 12; ++i) {
        untouch[i] = static_cast<uint16_t>(100 + i);
        touch[i] = static_cast<uint16_t>(200 + i);
    }
    sensor->ScriptGsc(untouch, touch, 777);
    for (const auto& [address, samples] : {std::make_pair(0x0942u, untouch), std::make_pair(0x095Au, touch)}) {
        EXPECT_EQ(ReadWord(address), 12) << std::hex << address;
        for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(ReadWord(address + 2 + 2 * i), samples[i]) << i;
    }
    EXPECT_EQ(ReadWord(0x0972), 0x1234);
}

TEST_F(Pq77Bus, ArmedTransferFailureFailsThatTransferOnly) {
    sensor->FailTransfer(2, -7);
    uint8_t head[3] = {0xF0, 0x08, 0x00};
    qsee_spi_transaction t{head, 3, 3};
    EXPECT_EQ(qsee_spi_write(2, &config, &t), 0);
    EXPECT_EQ(qsee_spi_write(2, &config, &t), -7);
    EXPECT_EQ(qsee_spi_write(2, &config, &t), 0);
}

}  // namespace
