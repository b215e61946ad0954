// The secure SPI transport both applications link (the SPI device, its
// configuration, the session and the transfers; the parameters of
// fp_ta_shared.h say where the two differ), and the first sensor family's
// register framing and the byte order of its data blocks. Words travel most
// significant byte first; blocks in memory hold little-endian 16-bit words,
// so every block is pair-swapped between memory and the wire.
//   read n bytes at A:   write F0 A_hi A_lo; full duplex F1 + n bytes clocked in
//   write n bytes at A:  write F0 A_hi A_lo (n/2)_hi (n/2)_lo + the n bytes
// The transfers do not need the device handle; it is passed for the chip
// operations' sake.
#ifndef PELLORFP_PQ_SECSPI_H
#define PELLORFP_PQ_SECSPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PQ_SPI_DEVICE 2u
#define PQ_SPI_SLOW_HZ 960000u
#define PQ_SPI_FAST_HZ 9600000u
#define PQ_SECDEV_SIZE 15645u
#define PQ_SPI_MAX_READ 6171u
#define PQ_SPI_MAX_WRITE 6170u

// Allocates the handle into an empty slot; a failed allocation is logged and
// the transport goes on without one.
void pq_secspi_init(void** slot);
void pq_secspi_deinit(void** slot);
// With the open flag of the parameters a second open and a close without an
// open do nothing and give 0.
int32_t pq_secspi_open(void);
int32_t pq_secspi_close(void);
// Sets the bus clock of later transfers; always 0.
int32_t pq_secspi_set_speed(uint32_t hz);
uint32_t pq_secspi_speed(void);

// One transfer: write-only, or full duplex with the received bytes in place.
int32_t pq_spi_rw(uint8_t* buffer, uint32_t length, uint32_t total_length, int32_t write_only);

// The register read both sensor families frame alike: F0 and the address
// written, then F1 and n bytes clocked in full duplex, landing at
// buffer[1..n] (buffer holds n + 1 bytes). 0, or the failed transfer's status.
int32_t pq_spi_read_framed(uint16_t address, uint8_t* buffer, uint32_t n);

// 0 or -1; a failed read leaves *value untouched.
int32_t pq_secspi_read_word(void* handle, uint16_t address, uint16_t* value);
int32_t pq_secspi_write_word(void* handle, uint16_t address, uint16_t value);
// -1 above 6,171 bytes (read) or 6,170 bytes or an odd count (write) before
// any transfer; else the transfers' status. The caller's data stay as they are.
int32_t pq_secspi_read_bytes(void* handle, uint16_t address, uint32_t length, uint8_t* out);
int32_t pq_secspi_write_bytes(void* handle, uint16_t address, uint32_t length, const uint8_t* data);
// This family has no byte access: logged, nothing sent, 0.
int32_t pq_secspi_read_byte(void* handle, uint16_t address, uint8_t* value);
int32_t pq_secspi_write_byte(void* handle, uint16_t address, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif
