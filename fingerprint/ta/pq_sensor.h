// The sensor driver of the first sensor family: the process-wide device handle
// and configuration record, the chip operations on the handle, and the public
// operations the command handler and the flows call. A frame is 60 rows of
// 128 unsigned 16-bit pixels, written into the caller's SensorImage buffer.
// Results: 0 success, -1 failure, -128 null or invalid argument, -129 no wanted
// event within the poll limit, -132 a finger event while waiting for an image.
#ifndef PELLORFP_PQ_SENSOR_H
#define PELLORFP_PQ_SENSOR_H

#include <stdint.h>

#include "fp_matcher.h"
#include "pq_secspi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PQ_FW_LEN 5120
#define PQ_CFG_LEN 256
#define PQ_SPI_DATA_LEN 15600
#define PQ_LINE_BYTES 260
#define PQ_FRAME_COLS 128

// The sensor configuration record: no pointers, the same bytes everywhere.
typedef struct pq_sensor_config_t {
    int32_t sensor_type;
    uint32_t otp_chip_type;
    uint32_t vendor_id;
    uint32_t otp_version;
    uint32_t chip_id;
    uint32_t ta1_special;
    int32_t gsc_supported;
    int32_t rows;
    int32_t cols;
    int32_t pixel_divisor;
    int32_t shift;
    uint8_t pq_sensor_fw[PQ_FW_LEN];
    int32_t pq_sensor_fw_len;
    uint8_t pq_sensor_cfg[PQ_CFG_LEN];
    int32_t pq_sensor_cfg_len;
} pq_sensor_config_t;

extern pq_sensor_config_t pq_sensor_config;
extern void* pq_secdev;

// The frame's GSC record: five words for the caller, the untouch count and ten
// slots (the last two hold the caller's two words), the touch count and five
// samples, the base.
typedef struct pq_gsc_record {
    int32_t caller[5];
    int32_t untouch_count;
    int32_t untouch[10];
    int32_t touch_count;
    int32_t touch[5];
    int32_t base;
} pq_gsc_record;

// ---- Chip operations (handle first) ----
int32_t get_version(void* dev, uint8_t* out16);
int32_t get_frame_data(void* dev, SensorImage* image);
int32_t get_gsc_data(void* dev, pq_gsc_record* record, int32_t word9, int32_t word10);
// out receives the samples (5 or 10 words) and the LED word; length must be 10.
int32_t get_hbd_data(void* dev, uint16_t* out, int32_t length, int32_t index);
int32_t set_mode(void* dev, int32_t mode);
int32_t get_mode(void* dev, uint32_t* mode);
int32_t read_config(void* dev, uint16_t address, uint8_t* out256);
int32_t read_reg(void* dev, uint16_t address, uint16_t* value);
int32_t write_reg(void* dev, uint16_t address, uint16_t value);
int32_t get_status(void* dev, uint8_t* out10);
int32_t clear_status(void* dev, uint16_t value);
int32_t stop_sampling(void* dev);
int32_t start_sampling(void* dev);
int32_t esd_check(void* dev, uint8_t* out);
int32_t get_kb(void* dev);
int32_t get_guid(void* dev);
int32_t get_lbstatus(void* dev);
int32_t get_forcevalue(void* dev);
int32_t set_lbstatus(void* dev);
int32_t send_command(void* dev);
// The name of a working mode for the log.
const char* pq_mode_name(int32_t mode);

// ---- Public operations ----
int32_t pq_init(void);
int32_t pq_open(void);
int32_t pq_hw_close(void);
int32_t pq_shutdown_close(void);
int32_t pq_read_image(SensorImage* image);
int32_t pq_read_pre_image(void);
int32_t pq_read_image_kb(SensorImage* image);
int32_t pq_read_imageofBase(SensorImage* image);
int32_t pq_read_imageofBaseWithMode(SensorImage* image, int32_t mode);
// out holds 11 words: up to ten samples and the LED word; length must be 10.
int32_t pq_read_hbd_data(uint16_t* out, int32_t length);
int32_t pq_read_gsc(pq_gsc_record* record);
int32_t pq_get_status(uint8_t* out10);
int32_t pq_clear_status(uint16_t value);
int32_t pq_set_mode(int32_t mode);
int32_t pq_get_mode(uint32_t* mode);
int32_t pq_read_reg(uint16_t address, uint16_t* value);
int32_t pq_write_reg(uint16_t address, uint16_t value);
int32_t pq_get_lbstatus(uint8_t* out);
int32_t pq_get_forcevalue(uint8_t* out);
int32_t pq_set_lbstatus(uint8_t value);
int32_t pq_esd_check(uint8_t* out);
int32_t pq_get_version(uint8_t* out16);
int32_t pq_read_bytes(uint16_t address, uint8_t* buffer, uint32_t length);
int32_t pq_write_bytes(uint16_t address, const uint8_t* buffer, uint32_t length);
int32_t pq_stop_sampling(void);
int32_t pq_start_sampling(void);
int32_t pq_check_fingerup(uint8_t* up);
int32_t pq_enable_check_stable(int32_t enable);
int32_t pq_read_DAC(uint16_t* dac8);
int32_t pq_write_DAC(const uint16_t* dac8);
int32_t pq_spi_test(uint8_t* out16);
// Divides the configured rows x columns of the frame by the pixel divisor
// (a divisor of 0 or less divides nothing).
void pq_scale_pixels(SensorImage* image);
// Forgets the capture-stability values (read afresh from the sensor next time).
void pq_reset_check_stable(void);

// ---- Identification (configuration record) ----
int32_t tx_config_init(pq_sensor_config_t* config);
int32_t get_chip_id(void* dev, uint32_t* chip_id);
int32_t otp_get_chip_version(void* dev, uint32_t* version);
int32_t otp_get_otp_version(void* dev, uint32_t* version);
int32_t get_ta1_special_flag(void* dev, uint8_t* flag);
uint8_t otp_read_byte(void* dev, int32_t index);
int32_t get_vid(void* dev, int32_t pads, uint32_t* vid);
int32_t vid_pad_sum(void* dev, uint16_t reg);

// ---- Firmware and configuration download with OTP calibration ----
int32_t pq_fw_update(uint8_t* out);
int32_t pq_fw_is_update(uint8_t* out);
int32_t pq_fw_update_pre(uint8_t* out);
int32_t pq_download_cfg(uint8_t* out, int32_t argument);
int32_t otp_init(void* dev, pq_sensor_config_t* config);
// The sensor UID read afresh from the OTP: 0, or -1 when no read passed its CRC.
int32_t otp_read_uid(void* dev, uint8_t* uid16);
int32_t fw_update(void* dev, uint8_t* out);
int32_t auto_dac_ajust(void* dev);
int32_t auto_dac_ajust_slow(void* dev, int32_t mean);
// The CRC of the OTP's 63 bytes other than byte 31.
uint8_t otp_crc8(const uint8_t* view63);
// Stores the configuration image's checksum (bytes 252, 253) and byte 255 := 1.
void cfg_checksum(uint8_t* image, int32_t length);
// The sensor UID of the last OTP load (16 bytes).
const uint8_t* pq_sensor_uid(void);
// Forgets the calibration values of the last OTP load (as at start).
void pq_reset_otp_calibration(void);

#ifdef __cplusplus
}
#endif

#endif
