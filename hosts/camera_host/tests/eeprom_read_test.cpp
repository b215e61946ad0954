// The host's EEPROM read against a device image: every byte its memory map
// names, and nothing past the device's end.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <camera_host/host.h>

namespace {

// One map at slave 0xA0 reading [0, 10) and [10, 30) by byte address.
std::unique_ptr<eeprom_lib_params> TwoReads() {
    auto p = std::make_unique<eeprom_lib_params>();
    *p = eeprom_lib_params{};
    p->num_mem_maps = 1;
    eeprom_memory_map& map = p->mem_maps[0];
    map.slave_addr = 0xA0;
    map.num_settings = 2;
    const uint32_t reads[2][2] = {{0, 10}, {10, 20}};
    for (int s = 0; s < 2; ++s) {
        map.settings[s] = {reads[s][0], CAMERA_I2C_BYTE_ADDR, reads[s][1], CAMERA_I2C_BYTE_DATA, EEPROM_MEM_READ, 0};
    }
    return p;
}

TEST(CameraHostEeprom, ReadsTheMapAndNotOneBytePastTheDevice) {
    const auto params = TwoReads();
    std::vector<uint8_t> bytes(30);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    std::vector<uint8_t> image;
    ASSERT_TRUE(camera_host::ReadEeprom(*params, camera_host::I2cEeprom{0xA0, bytes}, &image));
    EXPECT_EQ(image, bytes);
    // A device one byte short of its map.
    bytes.pop_back();
    EXPECT_FALSE(camera_host::ReadEeprom(*params, camera_host::I2cEeprom{0xA0, bytes}, &image));
}

}  // namespace
