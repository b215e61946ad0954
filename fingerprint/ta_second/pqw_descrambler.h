// The raw-data descrambler: sensors of this family can encipher their frame
// and navigation packages. The service undoes it before unpacking when the
// descrambler is switched on (off unless the setting turns it on):
//   1. exchange the two bytes of every 16-bit pair
//   2. AES-256 inverse cipher of every whole 16-byte block (ECB)
//   3. the 12-byte nibble permutation on every whole 12-byte group
//   4. the 3-byte nibble permutation on every whole 3-byte group
// A nibble permutation makes output byte j from the low nibble of input byte
// a[j] (as its high nibble) and the high nibble of input byte b[j].
//
// The AES key is built from four tables of 16 entries (two-byte blocks,
// six-byte seeds, round selectors 0-3, bit offsets 0-47) through Simplified
// AES. Tables and permutations belong to the sensor family and are settings
// of the application ("descrambler_tables", 160 bytes: blocks, seeds,
// selectors, offsets; "descrambler_permutations", 30 bytes: a and b of the
// 12-byte group, then of the 3-byte group).
#ifndef PELLORAPP_PQW_DESCRAMBLER_H
#define PELLORAPP_PQW_DESCRAMBLER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PQ_DESCRAMBLER_TABLES 160u
#define PQ_DESCRAMBLER_KEY_OUT 168u
#define PQ_DESCRAMBLER_PERMUTATIONS 30u
#define PQ_DESCRAMBLER_TABLES_SETTING "descrambler_tables"
#define PQ_DESCRAMBLER_PERMUTATIONS_SETTING "descrambler_permutations"
#define PQ_DESCRAMBLER_SWITCH_SETTING "descrambler_switch"

// Simplified AES: the three round keys of a 16-bit key, and the cipher of a
// 16-bit block under three round keys.
void saes_key_schedule(uint16_t key, uint16_t round_keys[3]);
uint16_t saes_encrypt(uint16_t block, const uint16_t round_keys[3]);

// AES-256: the decryption schedule of a 32-byte key, and the inverse cipher
// of one 16-byte block.
typedef struct {
    uint32_t rk[60];
} aes256_schedule;
void aes256_decrypt_schedule(const uint8_t key[32], aes256_schedule* schedule);
void aes256_decrypt_block(const aes256_schedule* schedule, const uint8_t in[16], uint8_t out[16]);

// Builds the key block from `tables` (160 bytes) and the schedule, then
// wipes the key block. `out` receives the 160 table bytes and 8 zero bytes
// and *out_length 168; it must hold 168 bytes (-1 otherwise, nothing built).
int32_t pq_descrambler_key_create(const uint8_t* tables, uint8_t* out, uint32_t capacity, uint32_t* out_length);
// The key block alone (for tests of the key derivation): 32 bytes.
void pq_descrambler_key_block(const uint8_t* tables, uint8_t key[32]);
// Sets the two permutations (30 bytes); -1 when either is not a permutation.
int32_t pq_descrambler_set_permutations(const uint8_t* permutations);
// Whether key and permutations are in place.
int32_t pq_descrambler_ready(void);
void pq_descrambler_clear(void);

// Descrambles `length` bytes in place when `flag` is 0 and the descrambler
// is ready; does nothing otherwise.
void pq_descramble(uint8_t* data, uint32_t length, int32_t flag);

// The switch the driver reads before unpacking (0 off).
void pq_descrambler_switch(int32_t on);
int32_t pq_descrambler_on(void);

#ifdef __cplusplus
}
#endif

#endif
