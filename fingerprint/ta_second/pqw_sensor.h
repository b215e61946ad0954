// The driver of the second sensor family: register access over the shared
// secure SPI transport, the chip records, frame capture and unpacking, the
// status waits of the working modes, identification and the download of the
// sensor's code and configuration.
//
// Register framing (A a 16-bit address; bytes in memory order):
//   read n bytes at A:   write-only F0 A_hi A_lo, then full duplex F1 + n bytes
//   write n bytes at A:  write-only F0 A_hi A_lo + the n bytes
// Every transfer goes through one transfer buffer allocated at start; a
// request that would not fit in it is refused before any transfer.
//
// Results: 0, -128 for a null buffer or a bad argument, -1 for a failed
// transfer or check, -129 for a status wait that ran out, -131 for a failed
// identification read, -132 for a finger event between frames.
#ifndef PELLORAPP_PQW_SENSOR_H
#define PELLORAPP_PQW_SENSOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PQ_OK 0
#define PQ_ERR -1
#define PQ_BAD_ARG -128
#define PQ_WAIT_TIMEOUT -129
#define PQ_ID_FAILED -131
#define PQ_FINGER_EVENT -132

#define PQ_SPI_SLOW 960000u
#define PQ_SPI_FRAME 4800000u
// Header (3), read command (1) and slack around the largest package.
#define PQ_TRANSFER_EXTRA 36u

// A chip record: name (zero-padded) and nine values.
typedef struct {
    char name[16];
    int32_t row_stride;
    int32_t package_rows;
    int32_t height;
    int32_t width;
    int32_t packed_row;
    int32_t name_length;
    int32_t pixel_length;
    int32_t nav_frame_length;
    int32_t package_length_m1;
} pq_chip_info;

// Filled by a frame read: the image (width x height 16-bit pixels), the two
// package header values (bytes 4-5, then 2-3, big-endian).
typedef struct {
    uint16_t* image;
    uint32_t reserved0;
    uint16_t header_a;
    uint16_t header_b;
    uint32_t reserved1[2];
} pq_frame;

extern const pq_chip_info pq_chips[2];
// The active chip record (the compiled-in chip index selects it).
const pq_chip_info* pq_chip(void);
// For tests: the chip record in use from now (0 or 1; others are ignored).
void pq_select_chip(int32_t index);

// Allocates the transfer buffer, opens the session and reads the version; -1
// when the session cannot be opened.
int32_t pq_init(void);
// Closes the session and frees the transfer buffer.
void pq_exit(void);
uint32_t pq_transfer_capacity(void);

int32_t pq_read_regs(uint16_t address, uint8_t* out, uint32_t n);
int32_t pq_write_regs(uint16_t address, const uint8_t* data, uint32_t n);
int32_t pq_read_reg(uint16_t address, uint8_t* value);
int32_t pq_write_reg(uint16_t address, uint8_t value);
// A read at the frame clock (4.8 MHz), back to 960 kHz after.
int32_t pq_read_regs_fast(uint16_t address, uint8_t* out, uint32_t n);

// *ready = 0 when the SPI state reads ready within 10 attempts, else 1.
int32_t pq_module_check(uint8_t* ready);
int32_t pq_set_mode(int32_t mode);
int32_t pq_remembered_mode(void);
int32_t pq_esd_check(uint8_t* answer);
// 16 bytes: the name, then the version text built in place after it. The
// bytes are checked and logged where they are written: never shared memory.
int32_t pq_fw_version(uint8_t* buffer);
int32_t pq_get_vid(uint8_t* vid);
int32_t pq_set_spi_drive(int32_t ma);
int32_t pq_base_delta(uint16_t* delta);
// Raises (on non-zero) or lowers the sensor's base-update signal, which
// tells it that the frames that follow are to become its base: 0, or -1 when
// the line is refused.
int32_t pq_base_update_signal(int32_t on);

int32_t pq_read_pre_image(uint8_t* status);
int32_t pq_read_image(pq_frame* frame);
int32_t pq_read_image_immediate(pq_frame* frame, int32_t mode);
// Unpacks `packed_rows` package rows of `stride` bytes, `pixels` 12-bit
// pixels each, transposed: out is pixels rows of packed_rows values.
void pq_unpack_transposed(const uint8_t* packed, int32_t packed_rows, int32_t stride, int32_t pixels,
                          uint16_t* out);

// Download (pqw_download.cpp). *answer as the relay commands report it.
int32_t pq_fw_check(uint8_t* answer);
int32_t pq_update_pre(uint8_t* answer);
int32_t pq_fw_download(void);
int32_t pq_cfg_download(int32_t kind, uint8_t* answer);

#ifdef __cplusplus
}
#endif

#endif
