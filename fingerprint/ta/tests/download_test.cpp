// Firmware and configuration download against the simulated sensor.
#include <gtest/gtest.h>

#include <cstring>

#include "fp_crc.h"
#include "sensor_fixture.h"

namespace {

// Exercises firmware and configuration download against the simulated sensor. The fixture's SetUp
// clears the driver's OTP calibration so no test inherits an earlier one. Held reads sensor memory
// and swaps each byte pair back into the driver's order, and Sum reproduces the configuration
// checksum. The tests load OTP, run pq_fw_update or otp_init, and compare what reached the sensor
// and the record against a calibration the test computes itself. They also walk the failure paths:
// a bad OTP CRC, a corrupt read-back, firmware that never reports ready, the TA1 layout and the
// DAC adjustments.
class DownloadTest : public SensorTest {
protected:
    void SetUp() override {
        SensorTest::SetUp();
        // DacCorrections depends on this, as its first call expects the state before any OTP load.
        pq_reset_otp_calibration();
    }
    // What the sensor holds at `address`, as the driver's memory would (pairs swapped back).
    std::vector<uint8_t> Held(uint32_t address, uint32_t n) {
        auto bytes = sensor->Bytes(address, n);
        // The bound i + 1 < n leaves a final odd byte in place.
        for (size_t i = 0; i + 1 < n; i += 2) std::swap(bytes[i], bytes[i + 1]);
        return bytes;
    }
    static uint16_t Sum(const std::vector<uint8_t>& cfg) {
        uint16_t s = 0xA5A5;
        // Starts at 0xA5A5 and adds 127 little-endian words over bytes 0 to 253, wrapping at 16
        // bits; bytes 254 and 255 are outside the sum.
        for (size_t i = 0; i < 254; i += 2) s = static_cast<uint16_t>(s + (cfg[i] | cfg[i + 1] << 8));
        return s;
    }
};

TEST_F(DownloadTest, FirmwareAndCalibratedConfigurationReachTheSensor) {
    sensor_sim::Pq77Otp otp;
    // Distinct DAC bytes from 0x90 make any misplaced byte visible in the comparison below.
    for (size_t i = 0; i < 21; ++i) otp.dac[i] = static_cast<uint8_t>(0x90 + i);
    otp.dac[52 - 32] = 0x51;  // temperature 5, R4 bit
    sensor->SetOtp(sensor_sim::BuildOtp(otp));
    // o is the raw 64-byte OTP the expected image is computed from.
    const auto o = sensor_sim::BuildOtp(otp);
    ASSERT_EQ(tx_config_init(&pq_sensor_config), 0);
    std::vector<uint8_t> image(pq_sensor_config.pq_sensor_cfg, pq_sensor_config.pq_sensor_cfg + PQ_CFG_LEN);
    uint8_t out = 7;
    ASSERT_EQ(pq_fw_update(&out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(sensor->FirmwareRunning());
    EXPECT_TRUE(qsee_test::Logged("firmware is ready."));
    const auto fw = Held(0x2000, PQ_FW_LEN);
    EXPECT_EQ(std::memcmp(fw.data(), pq_sensor_config.pq_sensor_fw, PQ_FW_LEN), 0);
    const auto cfg = Held(0x0842, PQ_CFG_LEN);
    // The test's own calibration of the compiled-in image.
    const uint8_t index[21] = {0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61,
                               0x62, 0x63, 0x64, 0x5A, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D};
    // OTP bytes 18 and 19 go to 0x96 and 0x97.
    image[0x96] = o[18];
    image[0x97] = o[19];
    // The DAC bytes, OTP 32 to 52, go to the offsets in index; the table is not in order, so the
    // fifteenth byte lands at 0x5A.
    for (int i = 0; i < 21; ++i) image[index[i]] = o[32 + i];
    image[0x7C] = o[24];
    image[0x7D] = 0x30;
    image[0x70] = o[25];
    image[0x71] = o[26];
    // Byte 27 is split: bits 5 and 6 move down into bits 4 and 5 of 0x8C, and its low five bits go
    // to 0x86 with 0x60 set.
    image[0x8C] = static_cast<uint8_t>((o[27] >> 1) & 0x30);
    image[0x8D] = 0x24;
    image[0x86] = static_cast<uint8_t>((o[27] & 0x1F) | 0x60);
    image[0x87] = 0xFC;
    image[0x8E] = o[28];
    image[0x8F] = 0;
    // 0x98 receives the OTP temperature, 5 here.
    image[0x98] = 5;
    image[0xFF] = 1;
    // A zero sum means the checksum word was fitted; it sits in 0xFC and 0xFD, which is why the
    // byte comparison skips them.
    EXPECT_EQ(Sum(cfg), 0);
    for (size_t i = 0; i < PQ_CFG_LEN; ++i) {
        if (i == 0xFC || i == 0xFD) continue;
        EXPECT_EQ(cfg[i], image[i]) << std::hex << i;
    }
    // DAC offsets for the current temperature: chip 0x12B0, R values from the
    // OTP, OTP temperature 5 against the sensor's 25.
    const int32_t r0 = (o[51] & 0x10) | (o[47] >> 4);
    // r0 joins bit 4 of byte 51 with the high nibble of byte 47: o[51] is 0xA3 with bit 4 clear
    // and o[47] is 0x9F, so r0 = 9 and the factor is 960 - 162 = 798. The offset is then -20 * 798
    // / 314 - 1 = -50 - 1 = -51, the division truncating toward zero.
    const int32_t expected0 = (5 - 25) * (r0 == 31 ? 240 : 960 - 18 * r0) / 314 - 1;
    EXPECT_EQ(static_cast<int16_t>(sensor->Word(0x0972)), expected0);
    // The record's image now holds the calibrated bytes too.
    EXPECT_EQ(std::memcmp(pq_sensor_config.pq_sensor_cfg, cfg.data(), PQ_CFG_LEN), 0);
    // The UID is the first 16 OTP bytes.
    EXPECT_EQ(std::memcmp(pq_sensor_uid(), o.data(), 16), 0);
}

TEST_F(DownloadTest, BadOtpCrcThreeTimesWritesNothing) {
    sensor_sim::Pq77Otp otp;
    otp.good_crc = false;
    sensor->SetOtp(sensor_sim::BuildOtp(otp));
    const std::vector<uint8_t> before(pq_sensor_config.pq_sensor_cfg, pq_sensor_config.pq_sensor_cfg + PQ_CFG_LEN);
    sensor->ClearAccesses();
    uint8_t out = 0;
    // With the CRC wrong the update fails with -1 and out reads 0xFF.
    EXPECT_EQ(pq_fw_update(&out), -1);
    EXPECT_EQ(out, 0xFF);
    // Only writes below 0x0146 or to the three OTP address registers are allowed, so neither
    // firmware nor configuration was sent.
    for (const auto& a : sensor->Accesses()) EXPECT_FALSE(a.write && a.address >= 0x0146 && a.address != 0x4300 &&
                                                          a.address != 0x4302 && a.address != 0x4308) << a.address;
    // The record's configuration image is left as it was before the call.
    EXPECT_EQ(std::memcmp(before.data(), pq_sensor_config.pq_sensor_cfg, PQ_CFG_LEN), 0);
    EXPECT_TRUE(qsee_test::Logged("OTP crc error,CRC="));
    // 0xFF in byte 31 passes whatever the CRC.
    auto raw = sensor_sim::BuildOtp(otp);
    raw[31] = 0xFF;
    sensor->SetOtp(raw);
    EXPECT_EQ(otp_init(pq_secdev, &pq_sensor_config), 0);
}

TEST_F(DownloadTest, CorruptReadBackFailsButTheFirmwareStarts) {
    sensor->readback_corrupt_at = 1234;
    uint8_t out = 0;
    // A mismatch in the read-back fails the update, yet the firmware is still started.
    EXPECT_EQ(pq_fw_update(&out), -1);
    EXPECT_EQ(out, 0xFF);
    // Wire byte 1234 is byte 1235 of the image once the pair is swapped.
    EXPECT_TRUE(qsee_test::Logged("Download firmware error, index=1235"));
    EXPECT_TRUE(sensor->FirmwareRunning());
    EXPECT_TRUE(qsee_test::Logged("firmware is ready."));
}

TEST_F(DownloadTest, FirmwareNeverReadyLogsTheTimeoutAndKeepsTheDac) {
    // Ten seconds of virtual delay before the firmware reports ready, longer than the driver
    // waits.
    sensor->firmware_delay_us = 10u * 1000000u;
    sensor->SetWord(0x0972, 0x0042);
    uint8_t out = 0;
    // The timeout is only logged: the update still returns 0, and the DAC word keeps the preset
    // 0x0042, so no offsets were written.
    EXPECT_EQ(pq_fw_update(&out), 0);
    EXPECT_TRUE(qsee_test::Logged("0xE4 timout.."));
    EXPECT_EQ(sensor->Word(0x0972), 0x0042);
}

TEST_F(DownloadTest, Ta1SpecialLayout) {
    sensor->SetChipId(0x12B1);
    sensor_sim::Pq77Otp otp;
    otp.dac_signs = 0x01;
    otp.ta1 = {0x11, 0x20, 0x30, 0x40, 0x50, 0x21, 0, 0, 0, 0x15, 0x0A};  // bytes 53-63; 62 X, 63 Y
    // The CRC of the TA1 layout leaves out bytes 23 and 53-63.
    auto raw = sensor_sim::BuildOtp(otp);
    std::vector<uint8_t> view(raw.begin(), raw.begin() + 31);
    view.insert(view.end(), raw.begin() + 32, raw.end());
    view[23] = 0;
    for (size_t i = 52; i < 63; ++i) view[i] = 0;
    // view drops CRC byte 31, so raw byte j from 32 on sits at j - 1. Raw bytes 53 to 63 are view
    // 52 to 62, and they are zeroed with byte 23 before the CRC is taken over 63 bytes.
    raw[31] = crc8_otp(view.data(), 63);
    sensor->SetOtp(raw);
    ASSERT_EQ(tx_config_init(&pq_sensor_config), 0);
    // ta1_special is OTP byte 63, the last ta1 entry.
    ASSERT_EQ(pq_sensor_config.ta1_special, 0x0Au);
    ASSERT_EQ(otp_init(pq_secdev, &pq_sensor_config), 0);
    const uint8_t* cfg = pq_sensor_config.pq_sensor_cfg;
    EXPECT_EQ(cfg[0x56], 0x20);
    EXPECT_EQ(cfg[0x5A], 0x11);
    // Two TA1 values arrive adjusted: 0x20 is lowered by one at 0x5C and 0x30 is raised by two at
    // 0x5D.
    EXPECT_EQ(cfg[0x5C], 0x20 - 1);
    EXPECT_EQ(cfg[0x5D], 0x30 + 2);
    const uint8_t want[6] = {0x59, 0x55, 0xA5, 0xAA, 0xFA, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cfg[0x68 + i], want[i]) << i;
}

TEST_F(DownloadTest, DacCorrections) {
    // Before any OTP load: the divisor becomes 314 and every word -1.
    EXPECT_EQ(auto_dac_ajust(pq_secdev), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sensor->Word(0x0972 + 2 * i), 0xFFFF);
    // A null device is refused with -128.
    EXPECT_EQ(auto_dac_ajust(nullptr), -128);
    struct Case {
        int32_t mean;
        int16_t change;
    };
    // Mean 3200 moves every word by +3 and 1500 by -5; 2000 and 2900 leave them alone, while 2901
    // adds one, so 2900 is the top of the unchanged band.
    for (const Case c : {Case{3200, 3}, Case{1500, -5}, Case{2000, 0}, Case{2900, 0}, Case{2901, 1}}) {
        // Every word is reset to 10 per case so the changes never accumulate.
        for (int i = 0; i < 8; ++i) sensor->SetWord(0x0972 + 2 * i, 10);
        EXPECT_EQ(auto_dac_ajust_slow(pq_secdev, c.mean), 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(sensor->Word(0x0972 + 2 * i), 10 + c.change) << c.mean;
    }
    // The checksum makes the configuration sum to zero.
    std::vector<uint8_t> cfg(256, 0x37);
    // Applied to 256 bytes of 0x37: byte 255 becomes 1, byte 254 keeps 0x37, and the sum over
    // bytes 0 to 253 comes to zero.
    cfg_checksum(cfg.data(), 256);
    EXPECT_EQ(Sum(cfg), 0);
    EXPECT_EQ(cfg[255], 1);
    EXPECT_EQ(cfg[254], 0x37);
}

}  // namespace
