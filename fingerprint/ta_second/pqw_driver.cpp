/*
 * Reads and writes sensor registers over secure SPI for the two chip models in pq_chips, through
 * one transfer buffer that every access shares. pq_select_chip must run before the first pq_init,
 * because pq_init sizes and allocates that buffer from the chip selected at that moment; until
 * then, and after pq_exit, every transfer returns PQ_ERR. Writes send a three-byte header and then
 * the data, and framed reads leave their data at offset 4, so callers copy results out before the
 * next transfer. Image capture runs in order: WaitImage polls the status register, pq_read_image
 * checksums the package, optionally descrambles it in place, and unpacks it into the frame.
 */
#include <cstring>

#include "pa_log.h"
#include "pq_secspi.h"
#include "pqw_descrambler.h"
#include "pqw_sensor.h"
#include "qsee/device_signal.h"
#include "ta_util.h"

// These asserts hold the record layouts to fixed sizes: 52 bytes for a chip record, and 20 bytes
// for a frame record when pointers are 4 bytes.
static_assert(sizeof(pq_chip_info) == 52, "chip record");
static_assert(sizeof(void*) != 4 || sizeof(pq_frame) == 20, "frame record on the 32-bit target");

extern "C" {
// pq_select_chip picks an entry of this table by index, pq_chip returns a pointer into it, and the
// download code finds the index again by subtracting the table's address.
const pq_chip_info pq_chips[2] = {
    {"PQw71T", 112, 118, 68, 118, 102, 6, 13216, 1680, 13225},
    {"PQw73T", 144, 96, 96, 96, 144, 6, 13824, 2160, 13833},
};
}

namespace {

constexpr uint16_t kVersion = 0x8000;
constexpr uint16_t kModeStatus = 0x8018;
constexpr uint16_t kHandshake = 0x8040;
constexpr uint16_t kMailboxCode = 0x8041;
constexpr uint16_t kMailboxFlag = 0x8042;
constexpr uint16_t kMode = 0x8043;
constexpr uint16_t kCommand = 0x8045;
constexpr uint16_t kStatus = 0x8140;
constexpr uint16_t kMailboxResult = 0x8148;
constexpr uint16_t kDrive = 0x4210;
constexpr uint16_t kSpiState = 0x4220;
constexpr uint16_t kTrigger = 0x5094;

// g_chip starts at the first entry. g_transfer and g_capacity are shared by every read and write,
// and each transfer overwrites the buffer.
const pq_chip_info* g_chip = &pq_chips[0];
uint8_t* g_transfer = nullptr;
uint32_t g_capacity = 0;
// g_mode is the last mode accepted by pq_set_mode. WaitImage compares the sensor's reported mode
// with it, and pq_exit resets it to 0.
int32_t g_mode = 0;

int64_t Since(int64_t start) { return ta_get_uptime() - start; }

// The shared framed read into the transfer buffer; the data land at
// g_transfer + 4.
int32_t ReadFramed(uint16_t address, uint32_t n) {
    if (g_transfer == nullptr) return PQ_ERR;
    // Read data start 4 bytes into the buffer, so a read can take at most capacity minus 4 bytes;
    // a zero length is rejected.
    if (n == 0 || n > g_capacity - 4) return PQ_BAD_ARG;
    return pq_spi_read_framed(address, g_transfer + 3, n) == 0 ? PQ_OK : PQ_ERR;
}

// Polls the one-byte register until it reads `want` (or, with `until_zero`,
// 0): 0, or -1 after `polls` reads `ms` apart; *last is the last value read.
int32_t WaitReg(uint16_t address, uint8_t want, int32_t polls, uint32_t ms, uint8_t* last) {
    for (int32_t i = 0; i < polls; ++i) {
        // A failed read counts as a poll just like a wrong value, so the wait is bounded by polls
        // times ms whether or not the bus works.
        if (pq_read_reg(address, last) == 0 && *last == want) return PQ_OK;
        ta_delay(ms);
    }
    return PQ_ERR;
}

}  // namespace

extern "C" {

const pq_chip_info* pq_chip(void) { return g_chip; }

void pq_select_chip(int32_t index) {
    // Any index other than 0 or 1 is ignored and the current chip stays selected.
    if (index == 0 || index == 1) g_chip = &pq_chips[index];
}

uint32_t pq_transfer_capacity(void) { return g_capacity; }

int32_t pq_init(void) {
    // The buffer is allocated only once. A later pq_select_chip does not resize it, so a switch to
    // a chip with a longer package needs pq_exit before pq_init. When allocation fails, the
    // capacity stays 0 and transfers return PQ_ERR.
    if (g_transfer == nullptr) {
        const uint32_t size = static_cast<uint32_t>(g_chip->package_length_m1) + PQ_TRANSFER_EXTRA;
        g_transfer = static_cast<uint8_t*>(pz_malloc(size));
        g_capacity = g_transfer != nullptr ? size : 0;
    }
    if (pq_secspi_open() != 0) return PQ_ERR;
    uint8_t version[16] = {0};
    // The version read only feeds the log; its result is ignored, so pq_init succeeds whenever the
    // SPI channel opens.
    pq_fw_version(version);
    PA_INFO("ver6-10: 0x%x-0x%x-0x%x-0x%x-0x%x\n", version[6], version[7], version[8], version[9], version[10]);
    return PQ_OK;
}

void pq_exit(void) {
    // Freeing the buffer and zeroing the capacity makes the next pq_init allocate again for
    // whatever chip is selected then.
    pq_secspi_close();
    pz_free(g_transfer);
    g_transfer = nullptr;
    g_capacity = 0;
    g_mode = 0;
}

int32_t pq_read_regs(uint16_t address, uint8_t* out, uint32_t n) {
    if (out == nullptr) {
        PA_ERROR("Input pointer is NULL.");
        return PQ_BAD_ARG;
    }
    const int32_t rc = ReadFramed(address, n);
    // The data are copied out of the shared buffer at once, because the next transfer overwrites
    // it.
    if (rc == 0) std::memcpy(out, g_transfer + 4, n);
    return rc;
}

int32_t pq_read_regs_fast(uint16_t address, uint8_t* out, uint32_t n) {
    // The frame speed applies only to this one read; the slow speed is restored whatever the read
    // returned.
    pq_secspi_set_speed(PQ_SPI_FRAME);
    const int32_t rc = pq_read_regs(address, out, n);
    pq_secspi_set_speed(PQ_SPI_SLOW);
    return rc;
}

int32_t pq_write_regs(uint16_t address, const uint8_t* data, uint32_t n) {
    if (data == nullptr) {
        PA_ERROR("Input Buffer is NULL");
        return PQ_BAD_ARG;
    }
    if (g_transfer == nullptr) return PQ_ERR;
    // The three header bytes and the data must fit together in the buffer.
    if (n == 0 || n > g_capacity - 3) return PQ_BAD_ARG;
    // Frame layout: 0xF0, then the address high byte first, then the data. For example, writing 1
    // to 0x8043 sends F0 80 43 01.
    g_transfer[0] = 0xF0;
    g_transfer[1] = static_cast<uint8_t>(address >> 8);
    g_transfer[2] = static_cast<uint8_t>(address & 0xFFu);
    std::memcpy(g_transfer + 3, data, n);
    return pq_spi_rw(g_transfer, n + 3, n + 3, 1) == 0 ? PQ_OK : PQ_ERR;
}

int32_t pq_read_reg(uint16_t address, uint8_t* value) { return pq_read_regs(address, value, 1); }

int32_t pq_write_reg(uint16_t address, uint8_t value) { return pq_write_regs(address, &value, 1); }

int32_t pq_module_check(uint8_t* ready) {
    if (ready == nullptr) return PQ_BAD_ARG;
    static const uint8_t kReady[4] = {0x02, 0x08, 0x90, 0x00};
    *ready = 1;
    // Up to 10 reads with no delay between them. *ready is 0 when the first four state bytes match
    // kReady and 1 otherwise. Both outcomes return PQ_OK, so callers must test *ready.
    for (int32_t retry = 0; retry < 10; ++retry) {
        uint8_t state[8] = {0};
        if (pq_read_regs(kSpiState, state, 8) == 0 && std::memcmp(state, kReady, 4) == 0) {
            PA_INFO("Succeed to check spi state. retry = %d\n", retry);
            *ready = 0;
            return PQ_OK;
        }
    }
    return PQ_OK;
}

int32_t pq_set_mode(int32_t mode) {
    switch (mode) {
        // Only these mode numbers reach the sensor; any other value is rejected before anything is
        // written.
        case 0: case 1: case 2: case 3: case 16: case 17: case 0x56: case 0x58: break;
        default:
            PA_ERROR("Bad mode [%d].\n", mode);
            return PQ_BAD_ARG;
    }
    PA_INFO("Set mode [%d].\n", mode);
    if (pq_write_reg(kMode, static_cast<uint8_t>(mode)) != 0) return PQ_ERR;
    // The 75 ms pause applies whenever the previous mode was 3, including a change from 3 to 3,
    // and it comes before g_mode is updated.
    if (g_mode == 3) ta_delay(75);
    g_mode = mode;
    // In every mode except 2 and 3 the SPI drive is set to 2 mA. A failure there is ignored and
    // does not change the return value.
    if (mode != 2 && mode != 3) pq_set_spi_drive(2);
    return PQ_OK;
}

int32_t pq_remembered_mode(void) { return g_mode; }

int32_t pq_base_update_signal(int32_t on) {
    const uint32_t level = on != 0 ? 1u : 0u;
    return spi_device_signal(PQ_SPI_DEVICE, DEVICE_SIGNAL_BASE_UPDATE, level) == 0 ? PQ_OK : PQ_ERR;
}

int32_t pq_esd_check(uint8_t* answer) {
    if (answer == nullptr) return PQ_BAD_ARG;
    uint8_t version = 0;
    uint8_t handshake = 0;
    if (pq_read_reg(kVersion, &version) != 0 || pq_read_reg(kHandshake, &handshake) != 0) return PQ_ERR;
    // The check passes only when the version register equals the first character of the chip name
    // and the handshake reads 0xC6. Then the handshake is answered with 0xAA, and the result of
    // that write is returned.
    if (version == static_cast<uint8_t>(g_chip->name[0]) && handshake == 0xC6) {
        *answer = 1;
        return pq_write_reg(kHandshake, 0xAA);
    }
    *answer = 0;
    PA_INFO("Ver:0x%x, shakehand:0x%x\n", version, handshake);
    return PQ_OK;
}

int32_t pq_fw_version(uint8_t* buffer) {
    if (buffer == nullptr) return PQ_BAD_ARG;
    if (pq_read_regs(kVersion, buffer, 16) != 0) return PQ_ERR;
    const int32_t n = g_chip->name_length;
    if (std::memcmp(buffer, g_chip->name, static_cast<size_t>(n)) != 0) {
        PA_ERROR("check version failed. \n");
        return PQ_ERR;
    }
    // The three version bytes are saved first because t[0..3] overwrite bytes n+1..n+3. Each
    // nibble becomes '0' plus its value, so major 1, minor 0x23 and patch 0x05 give "1.23.05"
    // right after the name bytes. Values above 9 produce characters past '9'.
    const uint8_t major = buffer[n + 1];
    const uint8_t minor = buffer[n + 2];
    const uint8_t patch = buffer[n + 3];
    uint8_t* t = buffer + n;
    t[0] = static_cast<uint8_t>(major + '0');
    t[1] = '.';
    t[2] = static_cast<uint8_t>('0' + (minor >> 4));
    t[3] = static_cast<uint8_t>('0' + (minor & 0xFu));
    t[4] = '.';
    t[5] = static_cast<uint8_t>('0' + (patch >> 4));
    t[6] = static_cast<uint8_t>('0' + (patch & 0xFu));
    t[7] = 0;
    PA_INFO("Firmware Version is: %s \n", reinterpret_cast<const char*>(buffer));
    return PQ_OK;
}

int32_t pq_get_vid(uint8_t* vid) {
    if (vid == nullptr) return PQ_BAD_ARG;
    const char* name = "pq_get_vid";
    uint8_t value = 0;
    // Mailbox sequence: write code 8 and flag 0xF8, wait up to 1000 × 10 ms for the flag to read
    // 0xAA, write 0x0C to the trigger, wait up to 1000 × 1 ms for it to clear, then read four
    // result bytes. Every failure along the way returns PQ_ID_FAILED.
    if (pq_write_reg(kMailboxCode, 8) != 0 || pq_write_reg(kMailboxFlag, 0xF8) != 0) return PQ_ID_FAILED;
    if (WaitReg(kMailboxFlag, 0xAA, 1000, 10, &value) != 0) {
        PA_ERROR("[%s]:failed wait 0x8042 to 0xAA, time out, reg_value = 0x%x.\n", name, value);
        return PQ_ID_FAILED;
    }
    if (pq_write_reg(kTrigger, 0x0C) != 0) return PQ_ID_FAILED;
    if (WaitReg(kTrigger, 0, 1000, 1, &value) != 0) {
        PA_ERROR("[%s]:failed wait 0x5094 to 0x00, time out, reg_value = 0x%x.\n", name, value);
        return PQ_ID_FAILED;
    }
    if (pq_read_regs(kMailboxResult, vid, 4) != 0) return PQ_ID_FAILED;
    for (int32_t i = 0; i < 4; ++i) PA_INFO("vid_buf[%d]=0x%x.\n", i, vid[i]);
    // The mailbox code is cleared only after a successful read, and the result of that write is
    // ignored.
    pq_write_reg(kMailboxCode, 0);
    return PQ_OK;
}

int32_t pq_set_spi_drive(int32_t ma) {
    // The code starts at 0x0C, so any value that is not listed falls back to the 8 mA setting.
    uint8_t code = 0x0C;
    switch (ma) {
        case 2: code = 0x00; break;
        case 4: code = 0x04; break;
        case 6: code = 0x08; break;
        case 8: code = 0x0C; break;
        default: PA_ERROR("invalid parameter %d, set to 8 ma default", ma); break;
    }
    uint8_t value = 0;
    if (pq_read_reg(kDrive, &value) != 0) return PQ_ERR;
    PA_INFO("spi drv %d ma, reg get value 0x%02x, reg mask 0x%02x", ma, value, value & 0x0C);
    // Only bits 0x0C of the drive register are changed; when they already hold the code, nothing
    // is written.
    if ((value & 0x0Cu) == code) return PQ_OK;
    value = static_cast<uint8_t>((value & ~0x0Cu) | code);
    PA_INFO("set spi drv to 0x%02x", value);
    return pq_write_reg(kDrive, value);
}

int32_t pq_base_delta(uint16_t* delta) {
    if (delta == nullptr) return PQ_BAD_ARG;
    if (pq_write_reg(kCommand, 0xC0) != 0) return PQ_ERR;
    uint8_t value = 0xFF;
    // The sensor clears the command when the delta is ready.
    if (WaitReg(kCommand, 0, 500, 3, &value) != 0) return PQ_WAIT_TIMEOUT;
    uint8_t hi = 0;
    uint8_t lo = 0;
    if (pq_read_reg(0x8016, &hi) != 0) return PQ_ERR;
    PA_INFO("hi status = 0x%x", hi);
    if (pq_read_reg(0x8017, &lo) != 0) return PQ_ERR;
    PA_INFO("lo status = 0x%x", lo);
    *delta = static_cast<uint16_t>(hi * 256u + lo);
    return PQ_OK;
}

namespace {

// The status wait before a frame; with stop_at_finger a finger event ends it
// (-132), without it the event is cleared and the wait goes on.
int32_t WaitImage(bool stop_at_finger, uint8_t* status_out) {
    const int64_t start = ta_get_uptime();
    uint8_t status = 0;
    int32_t ret = PQ_WAIT_TIMEOUT;
    // Up to 500 polls about 3 ms apart. Bit 0x80 marks a pending event; without it, or when the
    // read fails, the loop just waits again.
    for (int32_t poll = 0; poll < 500 && ret == PQ_WAIT_TIMEOUT; ++poll) {
        if (pq_read_reg(kStatus, &status) != 0 || (status & 0x80u) == 0) {
            ta_delay(3);
            continue;
        }
        uint8_t mode = 0;
        pq_read_reg(kModeStatus, &mode);
        if (mode != g_mode) PA_ERROR("Got image in error mode [%d], tz_mode %d\n", mode, g_mode);
        // Bit 0x40 is an image event. After a mode mismatch the remembered mode is written again.
        // The event is still accepted when the sensor reports mode 0, mode 3 or the remembered
        // mode; otherwise bit 0x80 is cleared and polling goes on.
        if ((status & 0x40u) != 0) {
            if (mode != g_mode) {
                PA_ERROR("Got image event in different mode %d, tz_mode %d\n", mode, g_mode);
                pq_set_mode(g_mode);
            }
            if (mode == 0 || mode == 3 || mode == g_mode) {
                PA_INFO("Got image event. wait:%lld ms\n", static_cast<long long>(Since(start)));
                ret = PQ_OK;
                break;
            }
            PA_INFO("clean the error mode image intr.");
            pq_write_reg(kStatus, static_cast<uint8_t>(status & 0x7Fu));
        } else if ((status & 0x20u) != 0 && stop_at_finger) {
            if ((status & 0x10u) != 0) {
                PA_ERROR("FingerDown between get image. status = 0x%x\n", status);
            } else {
                PA_ERROR("FingerUp between get image. status = 0x%x\n", status);
            }
            ret = PQ_FINGER_EVENT;
            break;
        } else {
            PA_INFO("What to do for this status = 0x%x in working mode %d.\n", status, g_mode);
            pq_write_reg(kStatus, static_cast<uint8_t>(status & 0x7Fu));
        }
        ta_delay(3);
    }
    if (status_out != nullptr) *status_out = status;
    PA_INFO("get pre image, status: 0x%x, ret = %d\n", status, ret);
    // When every poll passes without an accepted event, the result stays PQ_WAIT_TIMEOUT. The last
    // status read is reported in every case.
    return ret;
}

}  // namespace

int32_t pq_read_pre_image(uint8_t* status) { return WaitImage(true, status); }

// Each 3 bytes hold two 12-bit pixels: AB CD EF gives 0xABC and 0xDEF. Packed row c fills column c
// of out, which is laid out as pixels rows of packed_rows values. When pixels is odd, the last
// pixel is left unwritten.
void pq_unpack_transposed(const uint8_t* packed, int32_t packed_rows, int32_t stride, int32_t pixels,
                          uint16_t* out) {
    for (int32_t c = 0; c < packed_rows; ++c) {
        const uint8_t* row = packed + static_cast<size_t>(c) * static_cast<size_t>(stride);
        for (int32_t r = 0; r + 1 < pixels; r += 2) {
            const uint8_t* p = row + (r / 2) * 3;
            out[static_cast<size_t>(r) * static_cast<size_t>(packed_rows) + static_cast<size_t>(c)] =
                static_cast<uint16_t>(p[0] * 16 + p[1] / 16);
            out[static_cast<size_t>(r + 1) * static_cast<size_t>(packed_rows) + static_cast<size_t>(c)] =
                static_cast<uint16_t>((p[1] % 16) * 256 + p[2]);
        }
    }
}

int32_t pq_read_image(pq_frame* frame) {
    if (frame == nullptr || frame->image == nullptr) {
        PA_ERROR("Input pointer is NULL.");
        return PQ_BAD_ARG;
    }
    const int64_t start = ta_get_uptime();
    const uint32_t length = static_cast<uint32_t>(g_chip->package_length_m1) + 1;
    const uint32_t pixels = static_cast<uint32_t>(g_chip->pixel_length);
    // Up to 50 attempts 3 ms apart; a failed read or a checksum mismatch moves on to the next
    // attempt, and PQ_ERR comes only after all of them fail.
    for (int32_t attempt = 0; attempt < 50; ++attempt) {
        if (attempt > 0) ta_delay(3);
        pq_secspi_set_speed(PQ_SPI_FRAME);
        const int32_t rc = ReadFramed(kStatus, length);
        pq_secspi_set_speed(PQ_SPI_SLOW);
        if (rc != 0) {
            PA_ERROR("Failed to read data. len = %d\n", static_cast<int32_t>(length));
            continue;
        }
        uint8_t* package = g_transfer + 4;
        uint16_t sum = 0;
        // The 16-bit sum covers package bytes 2 up to pixels + 7, so header bytes 2–7 and all
        // pixel data. It is compared with the high-byte-first word stored at pixels + 8 and pixels
        // + 9.
        for (uint32_t i = 2; i < pixels + 8; ++i) sum = static_cast<uint16_t>(sum + package[i]);
        const uint16_t stored = static_cast<uint16_t>(package[pixels + 8] << 8 | package[pixels + 9]);
        if (sum != stored) {
            PA_ERROR("crc = %d, crc_r = %d\n", sum, stored);
            continue;
        }
        // Both header words are stored high byte first: header_a in bytes 4–5, header_b in bytes
        // 2–3.
        frame->header_a = static_cast<uint16_t>(package[4] << 8 | package[5]);
        frame->header_b = static_cast<uint16_t>(package[2] << 8 | package[3]);
        PA_INFO("Got image. use:%lldms  \n", static_cast<long long>(Since(start)));
        // Descrambling runs in place, only after the checksum has passed, and covers exactly the
        // pixel bytes.
        if (pq_descrambler_on() != 0) pq_descramble(package + 8, pixels, 0);
        // Unpacked straight from the transfer buffer into the frame: the
        // frame buffer holds width x height 16-bit pixels, which is more than
        // the packed data.
        pq_unpack_transposed(package + 8, g_chip->package_rows, g_chip->row_stride, g_chip->height, frame->image);
        return PQ_OK;
    }
    return PQ_ERR;
}

int32_t pq_read_image_immediate(pq_frame* frame, int32_t mode) {
    // Mode 0 lets a finger event end the wait, while mode 1 clears such events and keeps waiting.
    // Any failed wait, a timeout included, is reported as PQ_FINGER_EVENT.
    if (frame == nullptr || frame->image == nullptr || (mode != 0 && mode != 1)) return PQ_BAD_ARG;
    int32_t rc = WaitImage(mode == 0, nullptr);
    if (rc != 0) {
        PA_ERROR("pq_read_pre_image falid!\n");
        return PQ_FINGER_EVENT;
    }
    rc = pq_read_image(frame);
    // The status is cleared whether or not the read succeeded; mode 1 also writes 1 to 0x8044.
    pq_write_reg(kStatus, 0);
    if (mode == 1) pq_write_reg(0x8044, 1);
    return rc;
}

}  // extern "C"
