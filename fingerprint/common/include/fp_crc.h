// Checksums of the fingerprint side. Each is a plain table-driven CRC over a
// byte buffer; the tables live in read-only data.
#ifndef FP_CRC_H
#define FP_CRC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC-32/MPEG-2 of the template files: polynomial 0x04C11DB7, most significant
// bit first, initial value 0xFFFFFFFF, no final inversion. A length of 0 or
// less gives the initial value 0xFFFFFFFF.
uint32_t crc32_mpeg2(const uint8_t* data, int32_t length);

// A 256-entry table of a most-significant-bit-first CRC-32: entry i is the
// register after shifting i, placed in the top byte, through eight steps.
typedef struct {
    uint32_t entry[256];
} FpCrc32Table;

// The table behind crc32_mpeg2 (polynomial 0x04C11DB7).
extern const FpCrc32Table fp_crc32_mpeg2_table;

// CRC-32/JAMCRC of the matching library's calibration data: the reflected
// register (polynomial 0xEDB88320, least significant bit first), initial value
// 0xFFFFFFFF, no final inversion, so zlib's crc32 complemented. A length of 0
// or less (or no data) gives 0xFFFFFFFF.
uint32_t crc32_jamcrc(const uint8_t* data, int32_t length);

// CRC-16/CMS of the sensor's frame lines: polynomial 0x8005, most significant
// bit first, initial value 0xFFFF, no final XOR. No bytes give 0xFFFF.
uint16_t crc16_cms(const uint8_t* data, int32_t length);

// CRC-16 of the second application's stored records: CRC-16/XMODEM
// (polynomial 0x1021, most significant bit first, initial value 0) with the
// result inverted. The stored formats give lengths as 16 bits, so a longer
// length is taken modulo 65,536; a negative length or no data gives 0xFFFF.
uint16_t crc16_record(const uint8_t* data, int32_t length);

// The sensor OTP's CRC-8: polynomial 0x07, most significant bit first, initial
// value 0, final XOR 0xFF (CRC-8/SMBUS complemented). No bytes give 0xFF.
uint8_t crc8_otp(const uint8_t* data, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
