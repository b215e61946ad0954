// Chip and public operations of the first sensor family's driver.
#include <stdint.h>

#include "pq_sensor.h"
#include "qsee/qsee_spi.h"
#include "ta_util.h"

namespace {

constexpr uint16_t kRegVersion = 0x0800;
constexpr uint16_t kRegEsd = 0x0830;
constexpr uint16_t kRegMode = 0x0834;
constexpr uint16_t kRegStatus = 0x0836;
constexpr uint16_t kRegFingerUp = 0x083E;
constexpr uint16_t kRegSampling = 0x0840;
constexpr uint16_t kRegStable = 0x0896;
constexpr uint16_t kRegGscBase = 0x08B2;
constexpr uint16_t kRegStableChecksum = 0x093E;
constexpr uint16_t kRegHbd[2] = {0x0942, 0x095A};
constexpr uint16_t kRegDac = 0x0972;
constexpr uint16_t kRegTest = 0x4224;
constexpr uint16_t kRegFifoEvent = 0x5018;
constexpr uint16_t kRegFifoPort = 0x5202;
constexpr uint16_t kRegFifoFill = 0x5204;

constexpr uint8_t kEventHbd = 0xA0;
constexpr uint8_t kEventFinger = 0xB0;
constexpr uint8_t kEventImage = 0xC0;
constexpr uint8_t kEventGsc = 0xC1;

constexpr int32_t kStatusPolls = 300;
constexpr int32_t kGscPolls = 50;
// Polls of the FIFO event in a row that bring no data (not ready, or a count
// of zero or more than the frame has room for) before the frame is given up.
constexpr int32_t kFifoFruitlessPolls = 100;
constexpr uint32_t kVersionPrefixLen = 6;
const char kVersionPrefix[] = "PQ77X0";
const char kChipFamily[] = "PQ77";

uint8_t g_frame[PQ_SPI_DATA_LEN];

struct StableState {
    uint16_t initialised;
    uint16_t on_value;
    uint16_t on_checksum;
    uint16_t off_value;
    uint16_t off_checksum;
};
StableState g_stable;

int32_t Refused(const char* name) {
    TA_INFO(name, "[%-20s]Not supported by corvel");
    return -1;
}

int32_t StatusEvent(void* dev, uint8_t* status) { return get_status(dev, status); }

// Line index r lands in row (r with its two low bits cleared) + 3 - (r & 3).
int32_t RowOfLine(int32_t index) { return (index & ~3) + 3 - (index & 3); }

int32_t RestructureRawData(const uint8_t* raw, uint32_t total, SensorImage* image) {
    const int32_t rows = pq_sensor_config.rows;
    if (rows <= 0 || static_cast<uint32_t>(rows) * PQ_LINE_BYTES != total) {
        TA_ERROR("restructure_raw_data", "[%-20s]error total_len=%d", static_cast<int32_t>(total));
        return -1;
    }
    for (int32_t line = 0; line < rows; ++line) {
        const uint8_t* in = raw + static_cast<uint32_t>(line) * PQ_LINE_BYTES;
        // After the pair swap both words read little-endian.
        const int32_t index = in[0] | in[1] << 8;
        const uint16_t read_crc = static_cast<uint16_t>(in[258] | in[259] << 8);
        // The CRC runs over the data as they came on the wire: swap back.
        uint8_t wire[256];
        for (int32_t i = 0; i < 256; i += 2) {
            wire[i] = in[2 + i + 1];
            wire[i + 1] = in[2 + i];
        }
        const uint16_t calc_crc = crc16_cms(wire, 256);
        if (calc_crc != read_crc) {
            TA_ERROR("restructure_raw_data", "[%-20s]Row %d crc error, calc_crc=%x, read_crc=%x", index,
                     static_cast<uint32_t>(calc_crc), static_cast<uint32_t>(read_crc));
            return -1;
        }
        if (index >= rows) {
            TA_ERROR("restructure_raw_data", "[%-20s]Row %d out of frame", index);
            return -1;
        }
        ta_memcpy(image->buffer + static_cast<uint32_t>(RowOfLine(index)) * 256u, in + 2, 256);
    }
    TA_INFO("restructure_raw_data", "[%-20s]crc success, read frame ok");
    return 0;
}

// Waits for the FIFO's next chunk; gives its byte count, or -1 when the
// fruitless polls run out.
int32_t NextChunk(void* dev, uint32_t collected, int32_t* fruitless) {
    while (*fruitless < kFifoFruitlessPolls) {
        uint16_t event = 0;
        pq_secspi_read_word(dev, kRegFifoEvent, &event);
        if ((event & 0xFFu) != 2) {
            ++*fruitless;
            ta_delay(1);
            continue;
        }
        pq_secspi_write_word(dev, kRegFifoEvent, 0);
        uint16_t fill = 0;
        pq_secspi_read_word(dev, kRegFifoFill, &fill);
        TA_INFO("get_frame_data", "[%-20s]0x5204=0x%x", static_cast<uint32_t>(fill));
        const uint32_t chunk = (fill & 0x7FFu) * 2u;
        if (collected + chunk > PQ_SPI_DATA_LEN) {
            TA_ERROR("get_frame_data", "[%-20s]error, total_len + fifo_len > PQ_SPI_DATA_LEN");
            ++*fruitless;
            continue;
        }
        if (chunk == 0) {
            ++*fruitless;
            continue;
        }
        return static_cast<int32_t>(chunk);
    }
    return -1;
}

uint64_t Since(int64_t start) { return static_cast<uint64_t>(ta_get_uptime() - start); }

// The shared frame loop of the base-frame reads: polls the status without
// delay; with `with_mode` the mode is set between stopping the sampling and
// the frame read.
int32_t ReadBase(SensorImage* image, bool with_mode, int32_t mode) {
    int32_t result = -129;
    for (int32_t poll = 0; poll < kStatusPolls; ++poll) {
        uint8_t status[10] = {0};
        get_status(pq_secdev, status);
        if (status[1] == 0x00) continue;
        if (status[1] != kEventImage) {
            clear_status(pq_secdev, 0);
            continue;
        }
        stop_sampling(pq_secdev);
        if (with_mode) set_mode(pq_secdev, mode);
        if (get_frame_data(pq_secdev, image) == 0) {
            result = 0;
            break;
        }
        start_sampling(pq_secdev);
        result = -1;
    }
    pq_scale_pixels(image);
    return result;
}

}  // namespace

extern "C" {

void* pq_secdev = nullptr;

const char* pq_mode_name(int32_t mode) {
    switch (mode) {
        case 0: return "PQ_IMAGE_MODE";
        case 1: return "PQ_KEY_MODE";
        case 2: return "PQ_SLEEP_MODE";
        case 3: return "PQ_FF_MODE";
        case 4: return "PQ_NAG_MODE";
        case 5: return "PQ_HBD_MODE";
        case 6: return "PQ_IDLE_MODE";
        case 7: return "PQ_HBD_DEBUG_MODE";
        case 0x56: return "PQ_DEBUG_MODE";
        default: return "UNKOWN_MODE";
    }
}

// ---- Chip operations ----

int32_t get_version(void* dev, uint8_t* out16) {
    if (out16 == nullptr) return -128;
    uint8_t v[16] = {0};
    pq_secspi_read_bytes(dev, kRegVersion, 16, v);
    TA_INFO("get_version", "[%-20s]get_version:0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x", v[0], v[1], v[2], v[3],
            v[4], v[5]);
    v[4] = 'X';
    const int32_t result = ta_memcmp(v, kVersionPrefix, kVersionPrefixLen) == 0 ? 0 : -1;
    if (result == 0) {
        TA_INFO("get_version", "[%-20s]check version success. ");
    } else {
        TA_INFO("get_version", "[%-20s]check version failed. ");
    }
    const uint8_t b8 = v[8], b9 = v[9];
    v[7] = static_cast<uint8_t>('0' + v[7]);
    v[8] = '.';
    v[9] = static_cast<uint8_t>(0x30 | (b8 >> 4));
    v[10] = static_cast<uint8_t>(0x30 | (b8 & 0x0F));
    v[11] = '.';
    v[12] = static_cast<uint8_t>(0x30 | (b9 >> 4));
    v[13] = static_cast<uint8_t>(0x30 | (b9 & 0x0F));
    v[14] = 0;
    TA_INFO("get_version", "[%-20s]Firmware Version is: %s ", reinterpret_cast<const char*>(v));
    ta_memcpy(out16, v, 16);
    return result;
}

int32_t get_frame_data(void* dev, SensorImage* image) {
    if (image == nullptr || image->buffer == nullptr) return -128;
    const int32_t rows = pq_sensor_config.rows;
    // The frame's rows must fit the caller's buffer.
    if (rows <= 0 || image->capacity < static_cast<uint32_t>(rows) * 256u) return -128;
    ta_memset(g_frame, 0, PQ_SPI_DATA_LEN);
    pq_secspi_write_word(dev, kRegStatus, 2);
    TA_INFO("get_frame_data", "[%-20s]fifo_reading_begin");
    pq_secspi_set_speed(PQ_SPI_FAST_HZ);
    int32_t result = 0;
    uint32_t total = 0;
    int32_t fruitless = 0;
    while (total < PQ_SPI_DATA_LEN) {
        const int32_t chunk = NextChunk(dev, total, &fruitless);
        if (chunk < 0) {
            result = -1;
            break;
        }
        if (pq_secspi_read_bytes(dev, kRegFifoPort, static_cast<uint32_t>(chunk), g_frame + total) != 0) {
            result = -1;
            break;
        }
        fruitless = 0;
        total += static_cast<uint32_t>(chunk);
        TA_INFO("get_frame_data", "[%-20s]fifo_read len=%d, total=%d", chunk, static_cast<int32_t>(total));
    }
    pq_secspi_set_speed(PQ_SPI_SLOW_HZ);
    if (result == 0) result = RestructureRawData(g_frame, total, image);
    pq_secspi_write_word(dev, kRegStatus, 0);
    TA_INFO("get_frame_data", "[%-20s]fifo_reading_end");
    uint16_t test = 0;
    pq_secspi_read_word(dev, kRegTest, &test);
    TA_INFO("get_frame_data", "[%-20s]The TEST REG[0x%04x] = 0x%04x", static_cast<uint32_t>(kRegTest),
            static_cast<uint32_t>(test));
    return result;
}

int32_t get_gsc_data(void* dev, pq_gsc_record* record, int32_t word9, int32_t word10) {
    if (record == nullptr) return -128;
    uint8_t buffer[24];
    if (pq_secspi_read_bytes(dev, kRegHbd[0], 24, buffer) != 0) {
        TA_INFO("get_gsc_data", "[%-20s]READ UNTOUCH DATA ERROR, len=%d", 24);
        return -1;
    }
    auto word = [&](int32_t i) { return static_cast<int32_t>(buffer[2 * i] | buffer[2 * i + 1] << 8); };
    int32_t count = word(0) > 10 ? 10 : word(0);
    record->untouch_count = count;
    for (int32_t i = 0; i < count; ++i) record->untouch[i] = word(1 + i);
    record->untouch[8] = word9;
    record->untouch[9] = word10;
    if (pq_secspi_read_bytes(dev, kRegHbd[1], 24, buffer) != 0) {
        TA_INFO("get_gsc_data", "[%-20s]READ TOUCH DATA ERROR, len=%d", 24);
        return -1;
    }
    count = word(0) > 5 ? 5 : word(0);
    record->touch_count = count;
    for (int32_t i = 0; i < count; ++i) record->touch[i] = word(1 + i);
    uint16_t base = 0;
    if (pq_secspi_read_word(dev, kRegGscBase, &base) != 0) {
        TA_INFO("get_gsc_data", "[%-20s]READ GSC BASE ERROR, base=%d", static_cast<int32_t>(base));
        return -1;
    }
    record->base = base;
    return 0;
}

int32_t get_hbd_data(void* dev, uint16_t* out, int32_t length, int32_t index) {
    if (out == nullptr || length != 10) {
        TA_ERROR("get_hbd_data", "[%-20s]Err input args.");
        return -1;
    }
    if (index != 0 && index != 1) {
        TA_ERROR("get_hbd_data", "[%-20s]index=%d", index);
        return -1;
    }
    uint8_t buffer[24];
    if (pq_secspi_read_bytes(dev, kRegHbd[index], 24, buffer) != 0) return -1;
    uint16_t w[12];
    for (int32_t i = 0; i < 12; ++i) w[i] = static_cast<uint16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8);
    TA_INFO("get_hbd_data", "[%-20s]hbd addr=0x%x: %d,%d,%d,%d,%d,%d; led=%d", static_cast<uint32_t>(kRegHbd[index]),
            w[0], w[1], w[2], w[3], w[4], w[5], w[11]);
    if (w[0] != 5 && w[0] != 10) return -1;
    for (int32_t i = 0; i < w[0]; ++i) out[i] = w[1 + i];
    out[w[0]] = w[11];
    return 0;
}

int32_t set_mode(void* dev, int32_t mode) {
    const char* name = pq_mode_name(mode);
    TA_INFO("set_mode", "[%-20s]Set mode [%d] (%s).", mode, name);
    if ((mode < 0 || mode > 7) && mode != 0x56) {
        TA_ERROR("set_mode", "[%-20s]Bad mode [%d].", mode);
        return -128;
    }
    return pq_secspi_write_word(dev, kRegMode, static_cast<uint16_t>(mode)) == 0 ? 0 : -1;
}

int32_t get_mode(void* dev, uint32_t* mode) {
    if (mode == nullptr) {
        TA_ERROR("get_mode", "[%-20s]Input Buffer is NULL");
        return -128;
    }
    uint16_t value = 0;
    const int32_t rc = pq_secspi_read_word(dev, kRegMode, &value);
    TA_INFO("get_mode", "[%-20s]read mode=0x%04x", static_cast<uint32_t>(value));
    if (rc != 0) return -1;
    *mode = value & 0xFFu;
    return 0;
}

int32_t read_config(void* dev, uint16_t address, uint8_t* out256) {
    if (address == 0 || out256 == nullptr) {
        TA_INFO("read_config", "[%-20s]Input is invalid");
        return -128;
    }
    TA_INFO("read_config", "[%-20s]----read config_addr=0x%04x; cfg_data_len=256", static_cast<uint32_t>(address));
    return pq_secspi_read_bytes(dev, address, 256, out256) == 0 ? 0 : -1;
}

int32_t read_reg(void* dev, uint16_t address, uint16_t* value) {
    if (address == 0 || value == nullptr) {
        TA_INFO("read_reg", "[%-20s]Input is invalid");
        return -128;
    }
    const int32_t rc = pq_secspi_read_word(dev, address, value);
    TA_INFO("read_reg", "[%-20s]----read reg_addr=0x%04x; cur_dac=0x%04x", static_cast<uint32_t>(address),
            static_cast<uint32_t>(*value));
    return rc;
}

int32_t write_reg(void* dev, uint16_t address, uint16_t value) {
    if (address == 0) {
        TA_INFO("write_reg", "[%-20s]Input is invalid");
        return -128;
    }
    for (int32_t attempt = 0; attempt < 10; ++attempt) {
        pq_secspi_write_word(dev, address, value);
        TA_INFO("write_reg", "[%-20s]----write reg_addr=0x%04x; dac=0x%04x", static_cast<uint32_t>(address),
                static_cast<uint32_t>(value));
        ta_delay(3);
        uint16_t read_out = static_cast<uint16_t>(~value);
        const int32_t rc = pq_secspi_read_word(dev, address, &read_out);
        TA_INFO("write_reg", "[%-20s]----readout reg_addr=0x%04x; read_out=0x%04x", static_cast<uint32_t>(address),
                static_cast<uint32_t>(read_out));
        if (rc == 0 && read_out == value) return 0;
    }
    return -1;
}

int32_t get_status(void* dev, uint8_t* out10) {
    if (out10 == nullptr) {
        TA_ERROR("get_status", "[%-20s]Input Buffer is NULL");
        return -128;
    }
    return pq_secspi_read_bytes(dev, kRegStatus, 10, out10) == 0 ? 0 : -1;
}

int32_t clear_status(void* dev, uint16_t value) {
    pq_secspi_write_word(dev, kRegStatus, value);
    return 0;
}

int32_t stop_sampling(void* dev) {
    pq_secspi_write_word(dev, kRegSampling, 1);
    TA_INFO("stop_sampling", "[%-20s]stop_sampling");
    return 0;
}

int32_t start_sampling(void* dev) {
    pq_secspi_write_word(dev, kRegSampling, 0);
    TA_INFO("start_sampling", "[%-20s]start_sampling");
    return 0;
}

int32_t esd_check(void* dev, uint8_t* out) {
    if (out == nullptr) return -128;
    uint16_t version = 0, handshake = 0;
    pq_secspi_read_word(dev, kRegVersion, &version);
    pq_secspi_read_word(dev, kRegEsd, &handshake);
    if ((version & 0xFFu) == static_cast<uint8_t>(kVersionPrefix[0]) && (handshake & 0xFFu) == 0xC6) {
        pq_secspi_write_word(dev, kRegEsd, static_cast<uint16_t>((handshake & 0xFF00u) | 0xAAu));
        *out = 0;
    } else {
        TA_INFO("esd_check", "[%-20s]PQ_FAILURE Ver:0x%x, shakehand:0x%x , P=0x%x", static_cast<uint32_t>(version),
                static_cast<uint32_t>(handshake), 0x50u);
        *out = 0xFF;
    }
    return 0;
}

int32_t get_kb(void*) { return Refused("get_kb"); }
int32_t get_guid(void*) { return Refused("get_guid"); }
int32_t get_lbstatus(void*) { return Refused("get_lbstatus"); }
int32_t get_forcevalue(void*) { return Refused("get_forcevalue"); }
int32_t set_lbstatus(void*) { return Refused("set_lbstatus"); }
int32_t send_command(void*) { return Refused("send_command"); }

// ---- Public operations ----

int32_t pq_init(void) {
    TA_INFO("pq_init", "[%-20s]Hardware init.");
    pq_secspi_init(&pq_secdev);
    if (pq_secspi_open() != 0) {
        TA_INFO("pq_init", "[%-20s]Hardware init failed. ");
        return -1;
    }
    return 0;
}

int32_t pq_open(void) {
    pq_secspi_open();
    return 0;
}

int32_t pq_hw_close(void) {
    pq_secspi_close();
    uint32_t id = 0;
    if (qsee_gpio_get_id("blsp_spi_cs_n[3]", &id) != 0) {
        TA_INFO("pq_hw_close", "[%-20s] get blsp_spi_cs_n[3]: Failed");
        return -1;
    }
    const qsee_gpio_config config = {{1, 3, 3}};
    if (qsee_gpio_configure(id, &config) != 0) {
        TA_INFO("pq_hw_close", "[%-20s] config gpio_spi3_cs_str: Failed");
        return -1;
    }
    if (qsee_gpio_release(id) != 0) {
        TA_INFO("pq_hw_close", "[%-20s] release gpio_spi3_cs_str: Failed");
        return -1;
    }
    return 0;
}

int32_t pq_shutdown_close(void) {
    // Between commands the device is already closed, so the close may fail;
    // the handle is released all the same (shutdown must leave no block).
    const int32_t result = pq_secspi_close() == 0 ? 0 : -1;
    pq_secspi_deinit(&pq_secdev);
    return result;
}

void pq_scale_pixels(SensorImage* image) {
    const int32_t divisor = pq_sensor_config.pixel_divisor;
    if (image == nullptr || image->buffer == nullptr || divisor <= 0) return;
    const int32_t rows = pq_sensor_config.rows, cols = PQ_FRAME_COLS;
    if (rows <= 0) return;
    uint32_t pixels = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
    if (pixels > image->capacity / 2u) pixels = image->capacity / 2u;
    for (uint32_t i = 0; i < pixels; ++i) {
        const auto v = static_cast<uint16_t>(image->buffer[2 * i] | image->buffer[2 * i + 1] << 8);
        const auto q = static_cast<uint16_t>(v / static_cast<uint32_t>(divisor));
        image->buffer[2 * i] = static_cast<uint8_t>(q & 0xFFu);
        image->buffer[2 * i + 1] = static_cast<uint8_t>(q >> 8);
    }
}

int32_t pq_read_image(SensorImage* image) {
    TA_INFO("pq_read_image", "[%-20s]%s", "pq_read_image");
    if (image == nullptr) {
        TA_INFO("pq_read_image", "[%-20s]Input buffer is NULL in %s", "pq_read_image");
        return -128;
    }
    const int64_t start = ta_get_uptime();
    int32_t result = -129;
    bool done = false;
    for (int32_t poll = 0; poll < kStatusPolls && !done; ++poll) {
        uint8_t status[10] = {0};
        StatusEvent(pq_secdev, status);
        TA_INFO("pq_read_image", "[%-20s]status=0x%02x", status[1]);
        switch (status[1]) {
            case kEventFinger:
                result = -1;
                done = true;
                break;
            case kEventGsc:
                clear_status(pq_secdev, 0);
                result = -1;
                break;
            case kEventImage:
                stop_sampling(pq_secdev);
                if (get_frame_data(pq_secdev, image) != 0) {
                    start_sampling(pq_secdev);
                    TA_INFO("pq_read_image", "[%-20s]TIME_LOG:Got image failed! use:%lldms  ",
                            static_cast<long long>(Since(start)));
                    result = -1;
                    break;
                }
                TA_INFO("pq_read_image", "[%-20s]TIME_LOG:Got image success! use:%lldms  ",
                        static_cast<long long>(Since(start)));
                pq_scale_pixels(image);
                result = 0;
                done = true;
                break;
            default:
                break;
        }
    }
    TA_INFO("pq_read_image", "[%-20s]%s Exit!  %d", "pq_read_image", result);
    return result;
}

int32_t pq_read_pre_image(void) {
    const int64_t start = ta_get_uptime();
    int32_t result = -129;
    for (int32_t poll = 0; poll < kStatusPolls; ++poll) {
        uint8_t status[10] = {0};
        StatusEvent(pq_secdev, status);
        if (status[1] == 0x00) {
            ta_delay(3);
            continue;
        }
        if (status[1] == kEventFinger) {
            if ((status[5] & 1u) != 0) {
                TA_INFO("pq_read_pre_image", "[%-20s]FingerDown between get image. status = 0x%x", status[1]);
            } else {
                TA_INFO("pq_read_pre_image", "[%-20s]FingerUp between get image. status = 0x%x", status[1]);
            }
            result = -132;
            break;
        }
        if (status[1] == kEventImage) {
            TA_INFO("pq_read_pre_image", "[%-20s]Got image event. wait:%lld ms", static_cast<long long>(Since(start)));
            result = 0;
            break;
        }
        clear_status(pq_secdev, 0);
        ta_delay(3);
    }
    TA_INFO("pq_read_pre_image", "[%-20s]%s out!", "pq_read_pre_image");
    return result;
}

int32_t pq_read_image_kb(SensorImage* image) {
    if (image == nullptr) return -128;
    if (pq_read_pre_image() != 0) {
        TA_INFO("pq_read_image_kb", "[%-20s]pq_read_pre_image, timeout");
        return -132;
    }
    const int32_t result = get_frame_data(pq_secdev, image);
    pq_scale_pixels(image);
    return result;
}

int32_t pq_read_imageofBase(SensorImage* image) {
    if (image == nullptr) return -128;
    return ReadBase(image, false, 0);
}

int32_t pq_read_imageofBaseWithMode(SensorImage* image, int32_t mode) {
    if (image == nullptr) return -128;
    TA_INFO("pq_read_imageofBaseWithMode", "[%-20s]Defect pixel test, read image of base.");
    return ReadBase(image, true, mode);
}

int32_t pq_read_hbd_data(uint16_t* out, int32_t length) {
    if (out == nullptr || length != 10) {
        TA_ERROR("pq_read_hbd_data", "[%-20s]Err input args.buf=%p, len=%d", static_cast<void*>(out), length);
        clear_status(pq_secdev, 0);
        return -128;
    }
    // No stale samples survive a read that brings fewer or none.
    ta_memset(out, 0, 11 * static_cast<int32_t>(sizeof(uint16_t)));
    uint8_t status[10] = {0};
    int32_t result = StatusEvent(pq_secdev, status);
    TA_INFO("pq_read_hbd_data", "[%-20s]head.status.IrqStatus is 0x%x", status[1]);
    if (status[1] == kEventHbd) {
        int32_t index = -1;
        if ((status[7] & 0x80u) != 0) {
            TA_INFO("pq_read_hbd_data", "[%-20s]BUFF0");
            index = 0;
        } else if ((status[7] & 0x40u) != 0) {
            TA_INFO("pq_read_hbd_data", "[%-20s]BUFF1");
            index = 1;
        } else {
            TA_INFO("pq_read_hbd_data", "[%-20s]error buffer for hbd");
            result = -1;
        }
        if (index >= 0) {
            const int64_t start = ta_get_uptime();
            result = get_hbd_data(pq_secdev, out, length, index);
            TA_INFO("pq_read_hbd_data", "[%-20s]Got HBData. use:%lldms  ", static_cast<long long>(Since(start)));
        }
    }
    clear_status(pq_secdev, 0);
    return result;
}

int32_t pq_read_gsc(pq_gsc_record* record) {
    TA_INFO("pq_read_gsc", "[%-20s]%s", "pq_read_gsc");
    if (record == nullptr) return -128;
    const int64_t start = ta_get_uptime();
    int32_t result = -129;
    for (int32_t poll = 0; poll < kGscPolls; ++poll) {
        uint8_t status[10] = {0};
        StatusEvent(pq_secdev, status);
        if (status[1] == 0x00) continue;
        if (status[1] != kEventGsc) {
            clear_status(pq_secdev, 0);
            result = -1;
            break;
        }
        if (status[7] != 0xC0) {
            TA_INFO("pq_read_gsc", "[%-20s]HBSTATUS = 0x%x, error", status[7]);
            continue;
        }
        // The heart-beat version and ADC base words stay 0 in this family.
        const int32_t rc = get_gsc_data(pq_secdev, record, 0, 0);
        TA_INFO("pq_read_gsc", "[%-20s]Got gsc. use:%lldms  ", static_cast<long long>(Since(start)));
        if (rc == 0) {
            TA_INFO("pq_read_gsc", "[%-20s]GSC data len:%d, %d", record->untouch_count, record->touch_count);
            clear_status(pq_secdev, 0);
            result = 0;
            break;
        }
    }
    if (result == 0) {
        const int32_t* u = record->untouch;
        const int32_t* t = record->touch;
        TA_INFO("pq_read_gsc", "[%-20s]get_gsc_data OK");
        TA_INFO("pq_read_gsc", "[%-20s]GSC Untouch:hbd:%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", u[0], u[1], u[2], u[3], u[4],
                u[5], u[6], u[7], u[8], u[9]);
        TA_INFO("pq_read_gsc", "[%-20s]GSC Touch:hbd:%d,%d,%d,%d,%d", t[0], t[1], t[2], t[3], t[4]);
        TA_INFO("pq_read_gsc", "[%-20s]GSC Base:hbd:%d", record->base);
    } else {
        TA_INFO("pq_read_gsc", "[%-20s]get_gsc_data error");
    }
    TA_INFO("pq_read_gsc", "[%-20s]%s Exit!", "pq_read_gsc");
    return result;
}

int32_t pq_get_status(uint8_t* out10) {
    if (out10 == nullptr) {
        TA_ERROR("pq_get_status", "[%-20s]Input pointer is NULL.");
        return -128;
    }
    return get_status(pq_secdev, out10);
}

int32_t pq_clear_status(uint16_t value) { return clear_status(pq_secdev, value); }
int32_t pq_set_mode(int32_t mode) { return set_mode(pq_secdev, mode); }

int32_t pq_get_mode(uint32_t* mode) {
    if (mode == nullptr) {
        TA_INFO("pq_get_mode", "[%-20s]Input pointer is NULL.");
        return -128;
    }
    return get_mode(pq_secdev, mode);
}

int32_t pq_read_reg(uint16_t address, uint16_t* value) { return read_reg(pq_secdev, address, value); }
int32_t pq_write_reg(uint16_t address, uint16_t value) { return write_reg(pq_secdev, address, value); }

int32_t pq_get_lbstatus(uint8_t* out) {
    if (out == nullptr) {
        TA_INFO("pq_get_lbstatus", "[%-20s]Input pointer is NULL.");
        return -128;
    }
    return get_lbstatus(pq_secdev);
}

int32_t pq_get_forcevalue(uint8_t* out) {
    if (out == nullptr) {
        TA_INFO("pq_get_forcevalue", "[%-20s]Input pointer is NULL.");
        return -128;
    }
    return get_forcevalue(pq_secdev);
}

int32_t pq_set_lbstatus(uint8_t) { return set_lbstatus(pq_secdev); }
int32_t pq_esd_check(uint8_t* out) { return esd_check(pq_secdev, out); }

int32_t pq_get_version(uint8_t* out16) {
    if (out16 == nullptr) return -128;
    uint8_t block[16] = {0};
    const int32_t result = get_version(pq_secdev, block);
    ta_memcpy(out16, block, 16);
    return result;
}

int32_t pq_read_bytes(uint16_t address, uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr) return -128;
    return pq_secspi_read_bytes(pq_secdev, address, length, buffer) == 0 ? 0 : -1;
}

int32_t pq_write_bytes(uint16_t address, const uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr) return -128;
    return pq_secspi_write_bytes(pq_secdev, address, length, buffer) == 0 ? 0 : -1;
}

int32_t pq_stop_sampling(void) { return stop_sampling(pq_secdev); }
int32_t pq_start_sampling(void) { return start_sampling(pq_secdev); }

int32_t pq_check_fingerup(uint8_t* up) {
    TA_INFO("pq_check_fingerup", "[%-20s]pq_check_fingerup");
    if (up == nullptr) return -128;
    uint16_t value = 0;
    if (pq_secspi_read_word(pq_secdev, kRegFingerUp, &value) != 0) return -1;
    *up = static_cast<uint8_t>(value & 0xFFu);
    return 0;
}

void pq_reset_check_stable(void) { g_stable = StableState{}; }

int32_t pq_enable_check_stable(int32_t enable) {
    if (g_stable.initialised == 0) {
        pq_secspi_read_word(pq_secdev, kRegStable, &g_stable.on_value);
        pq_secspi_read_word(pq_secdev, kRegStableChecksum, &g_stable.on_checksum);
        TA_INFO("pq_enable_check_stable", "[%-20s]Init ON value = %d , checksum = %d", g_stable.on_value,
                g_stable.on_checksum);
        g_stable.off_value = 0xFFFF;
        g_stable.off_checksum = static_cast<uint16_t>(g_stable.on_value + g_stable.on_checksum + 1u);
        TA_INFO("pq_enable_check_stable", "[%-20s]Init OFF value = %d , checksum = %d", g_stable.off_value,
                g_stable.off_checksum);
        g_stable.initialised = 1;
    }
    TA_INFO("pq_enable_check_stable", "[%-20s]check stable ,enable = %d", enable);
    const bool on = enable == 1;
    pq_secspi_write_word(pq_secdev, kRegStable, on ? g_stable.on_value : g_stable.off_value);
    pq_secspi_write_word(pq_secdev, kRegStableChecksum, on ? g_stable.on_checksum : g_stable.off_checksum);
    return 0;
}

int32_t pq_read_DAC(uint16_t* dac8) {
    if (dac8 == nullptr) return -128;
    uint8_t bytes[16];
    if (pq_secspi_read_bytes(pq_secdev, kRegDac, 16, bytes) != 0) return -1;
    for (int32_t i = 0; i < 8; ++i) dac8[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return 0;
}

int32_t pq_write_DAC(const uint16_t* dac8) {
    if (dac8 == nullptr) return -128;
    uint8_t bytes[16];
    for (int32_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(dac8[i] & 0xFFu);
        bytes[2 * i + 1] = static_cast<uint8_t>(dac8[i] >> 8);
    }
    TA_INFO("pq_write_DAC", "[%-20s]DAC: %d , %d , %d , %d , %d ,%d , %d , %d ", dac8[0], dac8[1], dac8[2], dac8[3],
            dac8[4], dac8[5], dac8[6], dac8[7]);
    return pq_secspi_write_bytes(pq_secdev, kRegDac, 16, bytes) == 0 ? 0 : -1;
}

int32_t pq_spi_test(uint8_t* out16) {
    if (out16 == nullptr) return -128;
    pq_secspi_init(&pq_secdev);
    uint8_t block[16] = {0};
    const int32_t result = get_version(pq_secdev, block);
    TA_INFO("pq_spi_test", "[%-20s]Ver:0x%p", static_cast<void*>(block));
    ta_memcpy(out16, block, 16);
    const int32_t n = static_cast<int32_t>(sizeof kChipFamily - 1);
    TA_INFO("pq_spi_test", "[%-20s]versionLen = %d", n);
    for (int32_t i = 0; i < n; ++i) {
        TA_INFO("pq_spi_test", "[%-20s]ver[%d]= %c", i, block[i]);
        if (block[i] != static_cast<uint8_t>(kChipFamily[i])) return -1;
    }
    return result;
}

}  // extern "C"
