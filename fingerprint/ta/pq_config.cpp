// Identification of the mounted sensor and the process-wide configuration record.
#include <stddef.h>

#include "pq_images.h"
#include "pq_sensor.h"
#include "ta_util.h"

namespace {

constexpr uint16_t kRegChipId = 0x0142;
constexpr uint16_t kRegOtpControl = 0x4300;
constexpr uint16_t kRegOtpLow = 0x4302;
constexpr uint16_t kRegOtpData = 0x4304;
constexpr uint16_t kRegOtpHigh = 0x4308;
constexpr uint16_t kRegPad1 = 0x423C;
constexpr uint16_t kRegPad2 = 0x4234;
constexpr uint32_t kChipIdPairC = 0x12A4;

pq_sensor_config_t MakeTemplate(int32_t type, uint32_t chip_type, int32_t gsc, int32_t rows, int32_t cols,
                                int32_t divisor, int32_t shift) {
    pq_sensor_config_t t{};
    t.sensor_type = type;
    t.otp_chip_type = chip_type;
    t.gsc_supported = gsc;
    t.rows = rows;
    t.cols = cols;
    t.pixel_divisor = divisor;
    t.shift = shift;
    t.pq_sensor_fw_len = PQ_FW_LEN;
    t.pq_sensor_cfg_len = PQ_CFG_LEN;
    return t;
}

// The record is always built from this template (sensor type 1); its images
// are filled from the chosen pair.
pq_sensor_config_t g_template1 = MakeTemplate(1, 0x8020, 0, 60, 128, 4, 2);

const char* const kOnePadNames[5] = {"PQ_VID_VDDIO", "PQ_VID_GND", "PQ_VID_FLOATING", "PQ_VID_PU", "PQ_VID_PD"};
const char* const kTwoPadNames[9] = {"PQ_VID_GND_GND", "PQ_VID_VDD_GND", "PQ_VID_GND_VDD",
                                     "PQ_VID_VDD_VDD", "PQ_VID_NC_GND",  "PQ_VID_NC_VDD",
                                     "PQ_VID_GND_NC",  "PQ_VID_VDD_NC",  "PQ_VID_NC_NC"};

uint32_t OtpVersion(uint8_t byte45) { return (byte45 >> 4) & 7u; }

}  // namespace

static_assert(sizeof(pq_sensor_config_t) == 5428, "pq_sensor_config is 5,428 bytes on every target");
static_assert(offsetof(pq_sensor_config_t, pq_sensor_fw) == 44, "the firmware image follows eleven words");

extern "C" {

pq_sensor_config_t pq_sensor_config;

uint8_t otp_read_byte(void* dev, int32_t index) {
    uint16_t w = 0, data = 0;
    pq_secspi_write_word(dev, kRegOtpControl, 0);
    if (index <= 31) {
        pq_secspi_read_word(dev, kRegOtpLow, &w);
        pq_secspi_write_word(dev, kRegOtpLow, static_cast<uint16_t>((w & 0xFFu) | static_cast<uint32_t>(index) << 8));
        pq_secspi_write_word(dev, kRegOtpControl, 2);
        pq_secspi_write_word(dev, kRegOtpControl, 0);
        pq_secspi_read_word(dev, kRegOtpData, &data);
        return static_cast<uint8_t>(data & 0xFFu);
    }
    pq_secspi_read_word(dev, kRegOtpHigh, &w);
    pq_secspi_write_word(dev, kRegOtpHigh,
                         static_cast<uint16_t>((w & 0xFFu) | static_cast<uint32_t>(index - 32) << 8));
    pq_secspi_write_word(dev, kRegOtpControl, 0x0200);
    pq_secspi_write_word(dev, kRegOtpControl, 0);
    pq_secspi_read_word(dev, kRegOtpData, &data);
    return static_cast<uint8_t>(data >> 8);
}

int32_t get_chip_id(void* dev, uint32_t* chip_id) {
    if (chip_id == nullptr) {
        TA_ERROR("get_chip_id", "[%-20s]Input Buffer chip_id is NULL");
        return -128;
    }
    uint16_t value = 0;
    const int32_t rc = pq_secspi_read_word(dev, kRegChipId, &value);
    *chip_id = value;
    TA_INFO("get_chip_id", "[%-20s]chip id: 0x%0x\n", *chip_id);
    return rc;
}

int32_t otp_get_chip_version(void* dev, uint32_t* version) {
    if (version == nullptr) {
        TA_ERROR("otp_get_chip_version", "[%-20s]Input Buffer chip_ver is NULL");
        return -128;
    }
    *version = otp_read_byte(dev, 16) + 256u * otp_read_byte(dev, 17);
    TA_INFO("otp_get_chip_version", "[%-20s]The otp chip version is:0x%x.", *version);
    return 0;
}

int32_t otp_get_otp_version(void* dev, uint32_t* version) {
    if (version == nullptr) {
        TA_ERROR("otp_get_otp_version", "[%-20s]Input Buffer otp_version is NULL");
        return -128;
    }
    const uint8_t byte45 = otp_read_byte(dev, 45);
    *version = OtpVersion(byte45);
    TA_INFO("otp_get_otp_version", "[%-20s]The otp version is:0x%x[0x2D=0x%x]", *version, byte45);
    return 0;
}

int32_t get_ta1_special_flag(void* dev, uint8_t* flag) {
    if (flag == nullptr) {
        TA_ERROR("get_ta1_special_flag", "[%-20s]Input Buffer ta1_special is NULL");
        return -128;
    }
    *flag = otp_read_byte(dev, 63);
    TA_INFO("get_ta1_special_flag", "[%-20s]ta1_special: 0x%0x\n", *flag);
    return 0;
}

int32_t vid_pad_sum(void* dev, uint16_t reg) {
    static const uint16_t kProbes[4] = {0x0001, 0x0003, 0x0080, 0x0180};
    uint16_t w = 0;
    pq_secspi_read_word(dev, reg, &w);
    int32_t sum = 0;
    for (uint16_t probe : kProbes) {
        w = static_cast<uint16_t>((w & 0xF67Cu) | probe);
        pq_secspi_write_word(dev, reg, w);
        ta_delay(1);
        uint16_t read = 0;
        pq_secspi_read_word(dev, reg, &read);
        sum += read >> 15;
    }
    return sum;
}

int32_t get_vid(void* dev, int32_t pads, uint32_t* vid) {
    if (vid == nullptr) {
        TA_ERROR("get_vid", "[%-20s]Input Buffer is NULL");
        return -128;
    }
    static const uint32_t kOnePad[5] = {1, 4, 2, 3, 0};
    static const uint32_t kTwoPads[3][3] = {{0, 6, 2}, {4, 8, 5}, {1, 7, 3}};
    const int32_t s1 = vid_pad_sum(dev, kRegPad1);
    TA_INFO("get_vid", "[%-20s]opt1_vid_sum = 0x%04x", s1);
    uint32_t value;
    if (pads <= 1) {
        value = kOnePad[s1];
    } else {
        const int32_t s2 = vid_pad_sum(dev, kRegPad2);
        TA_INFO("get_vid", "[%-20s]opt2_vid_sum = 0x%04x", s2);
        if (s1 % 2 != 0 || s2 % 2 != 0) {
            TA_ERROR("get_vid", "[%-20s]The vid sum is illegal!");
            return 1;
        }
        value = kTwoPads[s1 / 2][s2 / 2];
    }
    *vid = value;
    const char* name = pads <= 1 ? (value < 5 ? kOnePadNames[value] : nullptr)
                                 : (value < 9 ? kTwoPadNames[value] : nullptr);
    if (name != nullptr) {
        TA_INFO("get_vid", "[%-20s]Vendor id is %s = %d", name, static_cast<int32_t>(value));
    } else {
        TA_INFO("get_vid", "[%-20s]Vendor id is ERROR = %d", static_cast<int32_t>(value));
    }
    return 0;
}

int32_t tx_config_init(pq_sensor_config_t* config) {
    if (config == nullptr) {
        TA_INFO("tx_config_init", "[%-20s]Input Buffer config is NULL");
        return -128;
    }
    // Reads that fail leave these at zero, never at stack leftovers.
    uint32_t chip_id = 0, otp_version = 0, chip_version = 0, vid = 0;
    uint8_t ta1 = 0;
    get_chip_id(pq_secdev, &chip_id);
    get_ta1_special_flag(pq_secdev, &ta1);
    otp_get_otp_version(pq_secdev, &otp_version);
    if (otp_get_chip_version(pq_secdev, &chip_version) != 0) {
        TA_INFO("tx_config_init", "[%-20s]get OTP chip version failed");
        return -1;
    }
    const pq_image_pair& pair = chip_id == kChipIdPairC ? pq_placeholder_images[2]
                                : otp_version < 3       ? pq_placeholder_images[0]
                                                        : pq_placeholder_images[1];
    ta_memcpy(g_template1.pq_sensor_fw, pair.fw, PQ_FW_LEN);
    ta_memcpy(g_template1.pq_sensor_cfg, pair.cfg, PQ_CFG_LEN);
    get_vid(pq_secdev, 1, &vid);
    TA_INFO("tx_config_init", "[%-20s]Firmware 7710_addr:%p, 7712_addr:%p",
            static_cast<const void*>(pq_placeholder_images[0].fw), static_cast<const void*>(pq_placeholder_images[3].fw));
    TA_INFO("tx_config_init", "[%-20s]Config   7710_addr:%p, 7712_addr:%p",
            static_cast<const void*>(pq_placeholder_images[0].cfg),
            static_cast<const void*>(pq_placeholder_images[3].cfg));
    *config = g_template1;
    config->ta1_special = ta1;
    config->vendor_id = vid;
    config->otp_version = otp_version;
    config->chip_id = chip_id;
    TA_INFO("tx_config_init", "[%-20s]         CHIP ID : 0x%x", config->chip_id);
    TA_INFO("tx_config_init", "[%-20s]     SENSOR TYPE : %d", config->sensor_type);
    TA_INFO("tx_config_init", "[%-20s]   OTP CHIP TYPE : 0x%x", config->otp_chip_type);
    TA_INFO("tx_config_init", "[%-20s]             VID : %d", static_cast<int32_t>(config->vendor_id));
    TA_INFO("tx_config_init", "[%-20s]     OTP VERSION : %d", static_cast<int32_t>(config->otp_version));
    TA_INFO("tx_config_init", "[%-20s]TA1 SPECIAL FLAG : %d", static_cast<int32_t>(config->ta1_special));
    TA_INFO("tx_config_init", "[%-20s]ROW=%d, COL=%d, shift=%d", config->rows, config->cols, config->shift);
    TA_INFO("tx_config_init", "[%-20s]fw=%p, len=%d", static_cast<void*>(config->pq_sensor_fw),
            config->pq_sensor_fw_len);
    TA_INFO("tx_config_init", "[%-20s]cfg=%p, len=%d", static_cast<void*>(config->pq_sensor_cfg),
            config->pq_sensor_cfg_len);
    return 0;
}

}  // extern "C"
