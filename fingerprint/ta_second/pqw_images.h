// The firmware images and configuration sets the driver downloads. The
// sensor maker's own are not available to us: these are placeholders of the
// real structure, made by a generator from a fixed seed per chip, so that
// every build holds the same bytes.
//   image (43,022 bytes): 0-3 identification, 4-7 chip name characters, 8-11
//   zero, 12-13 version (high byte first), patch part 0 at 14 and part 1 at
//   8,206 (8,192 bytes each), DSP code at 32,782 and the DSP ISP block at
//   38,926 (4,096 bytes each)
//   configuration set: ten 253-byte records (two vendor-id bytes, two further
//   bytes, 249 configuration bytes; record 0 the default) and one 249-byte
//   base configuration
#ifndef PELLORAPP_PQW_IMAGES_H
#define PELLORAPP_PQW_IMAGES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PQ_FW_LENGTH 43022u
#define PQ_FW_PATCH0 14u
#define PQ_FW_PATCH1 8206u
#define PQ_FW_DSP_CODE 32782u
#define PQ_FW_DSP_ISP 38926u
#define PQ_CFG_RECORDS 10u
#define PQ_CFG_RECORD 253u
#define PQ_CFG_BYTES 249u

// Of the chip record `chip` (0 or 1); null for another index.
const uint8_t* pq_fw_image(int32_t chip);
uint16_t pq_fw_image_length(int32_t chip);
const uint8_t* pq_cfg_set(int32_t chip);
const uint8_t* pq_cfg_base(int32_t chip);

#ifdef __cplusplus
}
#endif

#endif
