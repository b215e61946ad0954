// Identification: OTP reads, vendor pads and the configuration record.
#include <gtest/gtest.h>

#include <cstring>

#include "pq_images.h"
#include "sensor_fixture.h"

namespace {

// Checks the identification step. Each test loads OTP bytes, a chip id or pad levels into the
// simulated sensor through the fixture, then runs tx_config_init or one of the OTP and pad
// readers. It compares the fields left in pq_sensor_config, which compiled-in image pair was
// copied, and the return codes. Every value is read back over the sensor, so the simulator is set
// up before the call under test.
TEST_F(SensorTest, RecordReportsTheTemplateAndTheSensorsIdentity) {
    sensor_sim::Pq77Otp otp;
    // dac[i] stands for OTP byte 32 + i, so this sets byte 45, the byte the image-pair cases vary
    // as byte45.
    otp.dac[45 - 32] = 0x30;
    otp.ta1[10] = 0x5A;
    sensor->SetOtp(sensor_sim::BuildOtp(otp));
    sensor->SetChipId(0x12B0);
    sensor->SetPadHighs(0x423C, 3);
    ASSERT_EQ(tx_config_init(&pq_sensor_config), 0);
    const auto& c = pq_sensor_config;
    EXPECT_EQ(c.sensor_type, 1);
    EXPECT_EQ(c.otp_chip_type, 0x8020u);
    EXPECT_EQ(c.rows, 60);
    EXPECT_EQ(c.cols, 128);
    EXPECT_EQ(c.pixel_divisor, 4);
    EXPECT_EQ(c.shift, 2);
    EXPECT_EQ(c.gsc_supported, 0);
    EXPECT_EQ(c.pq_sensor_fw_len, 5120);
    EXPECT_EQ(c.pq_sensor_cfg_len, 256);
    EXPECT_EQ(c.chip_id, 0x12B0u);
    EXPECT_EQ(c.otp_version, 3u);
    EXPECT_EQ(c.ta1_special, 0x5Au);
    EXPECT_EQ(c.vendor_id, 3u);  // one pad, three probes high: PU
    EXPECT_TRUE(qsee_test::Logged("Vendor id is PQ_VID_PU = 3"));
    EXPECT_TRUE(qsee_test::Logged("     SENSOR TYPE : 1"));
}

TEST_F(SensorTest, ImagePairByChipIdAndOtpVersion) {
    struct Case {
        uint16_t chip_id;
        uint8_t byte45;
        int pair;
    };
    // Chip 0x12A4 takes pair 2 whatever byte 45 holds; chip 0x12B0 takes pair 1 at 0x30 and pair 0
    // at 0x2F, so its choice turns between those two values; chip 0x12B1 with 0x70 takes pair 1.
    for (const Case k : {Case{0x12A4, 0x30, 2}, Case{0x12A4, 0x00, 2}, Case{0x12B0, 0x30, 1}, Case{0x12B0, 0x2F, 0},
                         Case{0x12B1, 0x70, 1}}) {
        sensor_sim::Pq77Otp otp;
        otp.dac[45 - 32] = k.byte45;
        sensor->SetOtp(sensor_sim::BuildOtp(otp));
        sensor->SetChipId(k.chip_id);
        ASSERT_EQ(tx_config_init(&pq_sensor_config), 0);
        // The whole firmware and configuration are compared, and the hex chip id and byte 45 are
        // streamed so a failing case names itself.
        EXPECT_EQ(std::memcmp(pq_sensor_config.pq_sensor_fw, pq_placeholder_images[k.pair].fw, PQ_FW_LEN), 0)
            << std::hex << k.chip_id << " " << int{k.byte45};
        EXPECT_EQ(std::memcmp(pq_sensor_config.pq_sensor_cfg, pq_placeholder_images[k.pair].cfg, PQ_CFG_LEN), 0);
    }
    // The placeholders differ from one another at every offset.
    for (int a = 0; a < 4; ++a) {
        // If two placeholders were equal, a wrong pick could still pass the memcmp checks above;
        // differing at every offset rules that out for all four.
        for (int b = a + 1; b < 4; ++b) {
            for (int i = 0; i < PQ_FW_LEN; ++i) ASSERT_NE(pq_placeholder_images[a].fw[i], pq_placeholder_images[b].fw[i]);
        }
    }
}

TEST_F(SensorTest, OtpBytesThroughBothAddressRegisters) {
    std::array<uint8_t, 64> otp{};
    // Multiplication binds before XOR, so byte i is 0xC0 ^ (3 * i); the 64 values are distinct, so
    // a read from the wrong index cannot return the expected byte.
    for (size_t i = 0; i < 64; ++i) otp[i] = static_cast<uint8_t>(0xC0 ^ i * 3);
    sensor->SetOtp(otp);
    // Indices below 32 and from 32 on go through different address registers, so this loop covers
    // both.
    for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(otp_read_byte(pq_secdev, i), otp[static_cast<size_t>(i)]) << i;
    // Bytes from 32 on: 0x4308 carries index - 32 in its high byte, the byte is
    // the high byte of 0x4304.
    EXPECT_EQ(sensor->Word(0x4308) >> 8, 63 - 32);
    uint32_t v = 0;
    EXPECT_EQ(otp_get_chip_version(pq_secdev, &v), 0);
    // The chip version is bytes 16 and 17, low byte first: otp[16] = 0xC0 ^ 48 = 0xF0 and otp[17]
    // = 0xC0 ^ 51 = 0xF3, giving 0xF3F0.
    EXPECT_EQ(v, otp[16] + 256u * otp[17]);
    // A null output pointer is refused with -128.
    EXPECT_EQ(otp_get_otp_version(pq_secdev, nullptr), -128);
    EXPECT_EQ(get_chip_id(pq_secdev, nullptr), -128);
}

TEST_F(SensorTest, VendorIdFromThePads) {
    // Indexed by how many probes read high on the single pad: none gives 1, one gives 4, two 2,
    // three 3, four 0.
    const uint32_t one_pad[5] = {1, 4, 2, 3, 0};
    for (int32_t highs = 0; highs <= 4; ++highs) {
        sensor->SetPadHighs(0x423C, highs);
        // Preset to 99 so a reader that left vid unwritten fails the check.
        uint32_t vid = 99;
        EXPECT_EQ(get_vid(pq_secdev, 1, &vid), 0);
        EXPECT_EQ(vid, one_pad[highs]) << highs;
    }
    struct Case {
        int32_t s1, s2, result;
        uint32_t vid;
    };
    // Two pads: 1 and 2 highs return 1 and leave vid at its preset 99; 4 and 2 give 7, 0 and 0
    // give 0, 2 and 4 give 5.
    for (const Case c : {Case{1, 2, 1, 99}, Case{4, 2, 0, 7}, Case{0, 0, 0, 0}, Case{2, 4, 0, 5}}) {
        sensor->SetPadHighs(0x423C, c.s1);
        sensor->SetPadHighs(0x4234, c.s2);
        uint32_t vid = 99;
        EXPECT_EQ(get_vid(pq_secdev, 2, &vid), c.result) << c.s1 << c.s2;
        EXPECT_EQ(vid, c.vid);
    }
    EXPECT_TRUE(qsee_test::Logged("The vid sum is illegal!"));
    EXPECT_TRUE(qsee_test::Logged("Vendor id is PQ_VID_VDD_NC = 7"));
    EXPECT_EQ(get_vid(pq_secdev, 1, nullptr), -128);
}

// A sensor that does not answer: the record still holds zeros where the
// reads failed, never what the stack held before.
TEST_F(SensorTest, SilentSensorGivesZeroIdentity) {
    // The sensor's transfers fail with -3; init still returns 0, and the identity fields must come
    // out zero.
    sensor->FailTransfer(1, -3, true);
    ASSERT_EQ(tx_config_init(&pq_sensor_config), 0);
    EXPECT_EQ(pq_sensor_config.chip_id, 0u);
    EXPECT_EQ(pq_sensor_config.otp_version, 0u);
    EXPECT_EQ(pq_sensor_config.ta1_special, 0u);
    // A null record is refused with -128.
    EXPECT_EQ(tx_config_init(nullptr), -128);
}

}  // namespace
