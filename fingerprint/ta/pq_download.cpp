// Firmware and configuration download: the configuration image is calibrated
// from the sensor's OTP, both images are written and read back, the firmware
// is started and the DAC offsets set for the current temperature.
#include "pq_sensor.h"
#include "ta_util.h"

namespace {

constexpr uint16_t kRegDownloadA = 0x014E;
constexpr uint16_t kRegDownloadB = 0x0146;
constexpr uint16_t kRegFirmware = 0x2000;
constexpr uint16_t kRegConfig = 0x0842;
constexpr uint16_t kRegStatus = 0x0836;
constexpr uint16_t kRegDac = 0x0972;
constexpr uint32_t kChipTa1 = 0x12B1;
constexpr uint8_t kDacIndex[21] = {0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61,
                                   0x62, 0x63, 0x64, 0x5A, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D};

struct Calibration {
    uint8_t otp[64];
    uint8_t view[63];  // the CRC view: bytes 0-30 and 32-63
    uint8_t uid[16];
    uint8_t otp_temperature;
    uint8_t dac_r[8];
    int16_t temp_diff[8];
    uint16_t dac_delta;
};
Calibration g_cal;
// Never changed by this family; logged and passed to the GSC read.
const uint32_t guwHbdVer = 0;
const uint32_t guwHbdAdcBase = 0;
uint8_t g_readback[PQ_FW_LEN];

void OtpReadAll(void* dev) {
    // Each byte read starts by clearing the control register.
    for (int32_t i = 0; i < 64; ++i) g_cal.otp[i] = otp_read_byte(dev, i);
    for (int32_t i = 0; i < 31; ++i) g_cal.view[i] = g_cal.otp[i];
    for (int32_t i = 32; i < 64; ++i) g_cal.view[i - 1] = g_cal.otp[i];
}

bool Ta1Special(const pq_sensor_config_t* c) {
    return c->chip_id == kChipTa1 && c->otp_version == 0 && c->ta1_special != 0;
}

void LoadDac(const uint8_t* otp, uint8_t* cfg, bool special) {
    if (!special) {
        for (int32_t i = 0; i < 21; ++i) cfg[kDacIndex[i]] = otp[32 + i];
        TA_INFO("otp_load_dac", "[%-20s]OTP load DAC(old):DAC[%d]=0x%x", 0x56, otp[32]);
        return;
    }
    for (int32_t i = 0; i < 4; ++i) cfg[kDacIndex[i]] = otp[54 + i];
    cfg[kDacIndex[14]] = otp[53];
    for (int32_t j = 0; j < 8; ++j) {
        const uint8_t nibbles = otp[58 + j / 2];
        int32_t step = (j % 2 == 0) ? (nibbles & 0x0F) : (nibbles >> 4);
        if (((otp[23] >> j) & 1u) != 0) step = -step;
        cfg[kDacIndex[5 + j]] = static_cast<uint8_t>(cfg[kDacIndex[j % 4]] + step);
    }
    const uint8_t x = otp[62], y = otp[63];
    cfg[0x68] = static_cast<uint8_t>(x << 4 | 9);
    cfg[0x69] = static_cast<uint8_t>((x & 0x0F) | x << 4);
    cfg[0x6A] = static_cast<uint8_t>((x & 0x0F) | y << 4);
    cfg[0x6B] = static_cast<uint8_t>((y & 0x0F) | y << 4);
    cfg[0x6C] = static_cast<uint8_t>((x & 0x10) != 0 ? (y | 0xF0) : (y & 0x0F));
    cfg[0x6D] = static_cast<uint8_t>((y & 0x10) != 0 ? 0x0F : 0);
    TA_INFO("otp_load_dac", "[%-20s]OTP load DAC(new):DAC[%d]=0x%x", 0x56, otp[32]);
}

void LoadHbd(const uint8_t* otp, uint8_t* cfg) {
    cfg[0x7C] = otp[24];
    cfg[0x7D] = 0x30;
    TA_INFO("otp_load_hbd", "[%-20s]GSC_led=0x%x", 0x3000u | otp[24]);
    cfg[0x70] = otp[25];
    cfg[0x71] = otp[26];
    TA_INFO("otp_load_hbd", "[%-20s]GSC_base=%d", otp[25] + 256 * otp[26]);
    cfg[0x8C] = static_cast<uint8_t>((otp[27] >> 1) & 0x30);
    cfg[0x8D] = 0x24;
    TA_INFO("otp_load_hbd", "[%-20s]HBD_cancel_step=0x%x", 0x2400u | cfg[0x8C]);
    cfg[0x86] = static_cast<uint8_t>((otp[27] & 0x1F) | 0x60);
    cfg[0x87] = 0xFC;
    TA_INFO("otp_load_hbd", "[%-20s]HBD_cancel=0x%x", 0xFC60u | (otp[27] & 0x1Fu));
    cfg[0x8E] = otp[28];
    cfg[0x8F] = 0;
    TA_INFO("otp_load_hbd", "[%-20s]OTP load HBD old:guwHbdVer=0x%x, guwHbdAdcBase=%d", guwHbdVer,
            static_cast<int32_t>(guwHbdAdcBase));
}

void LoadDacR(const uint8_t* otp, bool special) {
    uint8_t* r = g_cal.dac_r;
    if (special) {
        for (int32_t i = 0; i < 4; ++i) r[i] = otp[62] & 0x1F;
        for (int32_t i = 4; i < 8; ++i) r[i] = otp[63] & 0x1F;
        TA_INFO("otp_get_dac_R", "[%-20s]OTP R load special");
    } else {
        r[0] = static_cast<uint8_t>((otp[51] & 0x10) | (otp[47] >> 4));
        r[1] = static_cast<uint8_t>(((otp[51] >> 1) & 0x10) | (otp[48] & 0x0F));
        r[2] = static_cast<uint8_t>(((otp[51] >> 2) & 0x10) | (otp[48] >> 4));
        r[3] = static_cast<uint8_t>(((otp[51] >> 3) & 0x10) | (otp[49] & 0x0F));
        r[4] = static_cast<uint8_t>((otp[49] >> 4) | ((otp[52] & 1) << 4));
        r[5] = static_cast<uint8_t>(((otp[52] << 3) & 0x10) | (otp[50] & 0x0F));
        r[6] = static_cast<uint8_t>(((otp[52] << 2) & 0x10) | (otp[50] >> 4));
        r[7] = static_cast<uint8_t>(((otp[52] << 1) & 0x10) | (otp[51] & 0x0F));
    }
    TA_INFO("otp_get_dac_R", "[%-20s]OTP R value:0x%2x,0x%2x,0x%2x,0x%2x,0x%2x,0x%2x,0x%2x,0x%2x", r[0], r[1], r[2],
            r[3], r[4], r[5], r[6], r[7]);
}

// The temperature coefficient of one DAC R value, by the chip family.
bool TempCoefficient(uint32_t chip_id, int32_t r, int16_t* out) {
    const uint32_t family = chip_id & 0xFFF0u;
    int32_t c;
    if (family == 0x12B0) {
        if (chip_id == 0x12B0) {
            c = r == 31 ? 240 : 960 - 18 * r;
        } else {
            c = r == 31 ? 50 : (r <= 16 ? 527 - 3 * r : 800 - 21 * r);
        }
    } else if (family == 0x12A0) {
        c = r == 31 ? 126 : (r <= 10 ? 1128 - 65 * r : 719 - 15 * r);
    } else {
        return false;
    }
    *out = static_cast<int16_t>(c);
    return true;
}

void ComputeTempDiff(uint32_t chip_id) {
    int16_t diff[8];
    bool known = true;
    for (int32_t i = 0; i < 8 && known; ++i) known = TempCoefficient(chip_id, g_cal.dac_r[i], &diff[i]);
    if (!known) {
        TA_INFO("comput_temp_diff", "[%-20s]sensor_type is unkown");
    } else {
        for (int32_t i = 0; i < 8; ++i) g_cal.temp_diff[i] = diff[i];
        g_cal.dac_delta = (chip_id & 0xFFF0u) == 0x12A0 ? 240 : 314;
    }
    const int16_t* t = g_cal.temp_diff;
    TA_INFO("comput_temp_diff", "[%-20s]OTP gswTempDiff value:%d,%d,%d,%d,%d,%d,%d,%d", t[0], t[1], t[2], t[3], t[4],
            t[5], t[6], t[7]);
}

// The first offset at which two blocks differ, or -1.
int32_t FirstDifference(const uint8_t* a, const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return -1;
}

// Reads the 64 OTP bytes, up to three times, until the CRC holds (or byte 31
// reads 0xFF); the UID is kept from the last read.
bool OtpReadChecked(void* dev, const pq_sensor_config_t* config, uint8_t* crc_out) {
    bool good = false;
    uint8_t crc = 0;
    for (int32_t attempt = 3; attempt >= 1 && !good; --attempt) {
        OtpReadAll(dev);
        ta_memcpy(g_cal.uid, g_cal.otp, 16);
        for (int32_t line = 0; line < 4; ++line) {
            const uint8_t* o = g_cal.otp + 16 * line;
            TA_INFO("otp_init",
                    "[%-20s]Otp:0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,"
                    "0x%02x,0x%02x,0x%02x,0x%02x,",
                    o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14],
                    o[15]);
        }
        if (config->chip_id == kChipTa1 && config->ta1_special != 0) {
            g_cal.view[23] = 0;
            for (int32_t i = 53; i < 64; ++i) g_cal.view[i - 1] = 0;
            if (attempt == 2) g_cal.view[22] = 0;
            TA_INFO("otp_init", "[%-20s]CRC compute:TA1 special version.");
        }
        crc = otp_crc8(g_cal.view);
        good = g_cal.otp[31] == crc || g_cal.otp[31] == 0xFF;
        if (good) {
            TA_INFO("otp_init", "[%-20s]OTP crc correct!");
        } else {
            TA_INFO("otp_init", "[%-20s]OTP crc error, retry it again!");
        }
    }
    *crc_out = crc;
    return good;
}

}  // namespace

extern "C" {

uint8_t otp_crc8(const uint8_t* view63) { return crc8_otp(view63, 63); }

void cfg_checksum(uint8_t* image, int32_t length) {
    const int32_t n = length - 4;
    if (image == nullptr || n < 0) return;
    uint16_t s = 0xA5A5u;
    for (int32_t i = 0; i + 1 < n; i += 2) s = static_cast<uint16_t>(s + (image[i] | image[i + 1] << 8));
    const auto checksum = static_cast<uint16_t>(0u - s);
    image[n] = static_cast<uint8_t>(checksum & 0xFFu);
    image[n + 1] = static_cast<uint8_t>(checksum >> 8);
    image[n + 3] = 1;
}

const uint8_t* pq_sensor_uid(void) { return g_cal.uid; }

void pq_reset_otp_calibration(void) { g_cal = Calibration{}; }

int32_t otp_read_uid(void* dev, uint8_t* uid16) {
    uint8_t crc = 0;
    if (uid16 == nullptr || !OtpReadChecked(dev, &pq_sensor_config, &crc)) return -1;
    ta_memcpy(uid16, g_cal.uid, 16);
    return 0;
}

int32_t otp_init(void* dev, pq_sensor_config_t* config) {
    if (config == nullptr) return -128;
    const bool special = Ta1Special(config);
    uint8_t crc = 0;
    if (!OtpReadChecked(dev, config, &crc)) {
        TA_INFO("otp_init", "[%-20s]OTP crc error,CRC=0x%x,Otp_crc=0x%x", crc, g_cal.otp[31]);
        return -1;
    }
    const uint8_t* otp = g_cal.otp;
    uint8_t* cfg = config->pq_sensor_cfg;
    cfg[0x96] = otp[18];
    cfg[0x97] = otp[19];
    TA_INFO("otp_load_clk", "[%-20s]OTP load CLK:OSC80M=0x%x,OSC1M=0x%x", otp[18], otp[19]);
    LoadDac(otp, cfg, special);
    LoadHbd(otp, cfg);
    const uint8_t t = static_cast<uint8_t>(otp[52] >> 4);
    cfg[0x98] = t;
    TA_INFO("otp_load_temprature", "[%-20s]OTP load Temprature:0x%x", t);
    g_cal.otp_temperature = t;
    LoadDacR(otp, special);
    ComputeTempDiff(config->chip_id);
    TA_INFO("otp_init", "[%-20s]OTP load chip version:0x%04x.", otp[16] + 256 * otp[17]);
    cfg_checksum(cfg, config->pq_sensor_cfg_len);
    TA_INFO("otp_init", "[%-20s]OTP loading success!");
    return 0;
}

int32_t auto_dac_ajust(void* dev) {
    if (dev == nullptr) {
        TA_ERROR("auto_dac_ajust", "[%-20s]Input Buffer pq_secdev is NULL");
        return -128;
    }
    uint8_t status[10] = {0};
    get_status(dev, status);
    const int32_t current = status[6];
    TA_INFO("auto_dac_ajust", "[%-20s]The curr temprature is: %d", current);
    if (g_cal.dac_delta == 0) {
        TA_INFO("auto_dac_ajust", "[%-20s]guwDacDelta = %d is error", 0);
        g_cal.dac_delta = 314;
    }
    int16_t offset[8];
    for (int32_t i = 0; i < 8; ++i) {
        const int32_t v = (static_cast<int32_t>(g_cal.otp_temperature) - current) * g_cal.temp_diff[i] /
                              static_cast<int32_t>(g_cal.dac_delta) -
                          1;
        offset[i] = static_cast<int16_t>(v);
        pq_secspi_write_word(dev, static_cast<uint16_t>(kRegDac + 2 * i), static_cast<uint16_t>(offset[i]));
    }
    TA_INFO("auto_dac_ajust", "[%-20s]The lswDacOffset value:%d,%d,%d,%d,%d,%d,%d,%d", offset[0], offset[1], offset[2],
            offset[3], offset[4], offset[5], offset[6], offset[7]);
    return 0;
}

int32_t auto_dac_ajust_slow(void* dev, int32_t mean) {
    const int32_t para = (pq_sensor_config.chip_id & 0xFFF0u) == 0x12A0 ? 120 : 152;
    TA_INFO("auto_dac_ajust_slow", "[%-20s]dac_para: %d", para);
    int16_t old[8] = {0};
    for (int32_t i = 0; i < 8; ++i) {
        uint16_t w = 0;
        pq_secspi_read_word(dev, static_cast<uint16_t>(kRegDac + 2 * i), &w);
        old[i] = static_cast<int16_t>(w);
        TA_INFO("auto_dac_ajust_slow", "[%-20s]1. lswDacOffset[%d] = %d", i, old[i]);
    }
    // A mean inside the sensor's usual range needs no correction.
    if (mean >= 2000 && mean <= 2900) return 0;
    const int32_t centre = mean >= 2901 ? 2600 : 2300;
    for (int32_t i = 0; i < 8; ++i) {
        const auto updated = static_cast<int16_t>(old[i] + (mean - centre) / para);
        TA_INFO("auto_dac_ajust_slow", "[%-20s]2. lswDacOffset_w[%d] = %d", i, updated);
        pq_secspi_write_word(dev, static_cast<uint16_t>(kRegDac + 2 * i), static_cast<uint16_t>(updated));
    }
    return 0;
}

int32_t fw_update(void* dev, uint8_t* out) {
    pq_sensor_config_t* config = &pq_sensor_config;
    if (otp_init(dev, config) != 0) {
        TA_ERROR("fw_update", "[%-20s]OTP init failed, exit firmware update!");
        if (out != nullptr) *out = 0xFF;
        return -1;
    }
    TA_ERROR("fw_update", "[%-20s]OTP init success!");
    pq_secspi_write_word(dev, kRegDownloadA, 0x0200);
    pq_secspi_write_word(dev, kRegDownloadA, 0x0200);
    ta_delay(1);
    pq_secspi_write_word(dev, kRegDownloadB, 3);
    TA_INFO("fw_update", "[%-20s]pq_sensor_fw_len=%d ,pq_sensor_cfg_len=%d", config->pq_sensor_fw_len,
            config->pq_sensor_cfg_len);
    pq_secspi_write_bytes(dev, kRegFirmware, PQ_FW_LEN, config->pq_sensor_fw);
    pq_secspi_write_bytes(dev, kRegConfig, PQ_CFG_LEN, config->pq_sensor_cfg);
    int32_t result = 0;
    for (uint16_t block = 0; block < 5; ++block) {
        pq_secspi_read_bytes(dev, static_cast<uint16_t>(kRegFirmware + 0x400 * block), 1024, g_readback + 1024 * block);
    }
    const int32_t fw_diff = FirstDifference(g_readback, config->pq_sensor_fw, PQ_FW_LEN);
    if (fw_diff >= 0) {
        TA_ERROR("fw_update", "[%-20s]Download firmware error, index=%d", fw_diff);
        result = -1;
    } else {
        TA_ERROR("fw_update", "[%-20s]Download firmware success.");
        pq_secspi_read_bytes(dev, kRegConfig, PQ_CFG_LEN, g_readback);
        const int32_t cfg_diff = FirstDifference(g_readback, config->pq_sensor_cfg, PQ_CFG_LEN);
        if (cfg_diff >= 0) {
            TA_ERROR("fw_update", "[%-20s]Download config error, index=%d, pq_sensor_cfg_len=%d", cfg_diff,
                     config->pq_sensor_cfg_len);
            TA_INFO("fw_update", "[%-20s]pq_sensor_cfg_len=%d, PQ_CFG_LEN=%d", config->pq_sensor_cfg_len, PQ_CFG_LEN);
            result = -1;
        } else {
            TA_ERROR("fw_update", "[%-20s]Download config success.");
        }
    }
    // The firmware starts whatever the read-back showed.
    pq_secspi_write_word(dev, static_cast<uint16_t>(kRegConfig + PQ_CFG_LEN), 1);
    pq_secspi_write_word(dev, kRegDownloadB, 0);
    pq_secspi_write_word(dev, kRegDownloadA, 0);
    pq_secspi_write_word(dev, kRegStatus, 0);
    ta_delay(5);
    bool ready = false;
    for (int32_t poll = 0; poll < 10 && !ready; ++poll) {
        uint16_t status = 0;
        pq_secspi_read_word(dev, kRegStatus, &status);
        TA_INFO("fw_update", "[%-20s]firmware status.0x%x", static_cast<uint32_t>(status));
        if (status == 0xD000 || status == 0xE400) {
            auto_dac_ajust(dev);
            pq_secspi_write_word(dev, kRegStatus, 0);
            TA_INFO("fw_update", "[%-20s]firmware is ready.");
            ready = true;
        } else {
            ta_delay(50);
        }
    }
    if (!ready) TA_INFO("fw_update", "[%-20s]0xE4 timout..");
    if (out != nullptr) *out = static_cast<uint8_t>(result & 0xFF);
    return result;
}

int32_t pq_fw_update(uint8_t* out) { return fw_update(pq_secdev, out); }

int32_t pq_fw_is_update(uint8_t* out) {
    TA_ERROR("fw_is_update", "[%-20s]fw_is_update not be supported!");
    if (out != nullptr) *out = 1;
    return 0;
}

int32_t pq_fw_update_pre(uint8_t* out) {
    if (out != nullptr) *out = 1;
    TA_ERROR("fw_update_pre", "[%-20s]fw_update_pre not be supported!");
    return 0;
}

int32_t pq_download_cfg(uint8_t*, int32_t) { return -1; }

}  // extern "C"
