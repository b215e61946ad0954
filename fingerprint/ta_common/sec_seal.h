// Sealed normal-world files: each file is rewritten whole at every write as
//
//   bytes 0..127  RSA-1024 (OAEP, SHA-1) of the 40-byte SealedFileHeader and
//                 the 32-byte tag, under the public key of the application's
//                 sealing key pair
//   bytes 128..   AES-128-CTR of the data under the header's key and IV
//
// SealedFileHeader (little-endian): device serial number (4), ciphertext
// length (4), AES key (16), IV (16); key and IV are fresh at every write.
// The tag is HMAC-SHA256 of the header's 40 bytes followed by the ciphertext,
// under a key derived from the private exponent; it is checked before any
// byte is decrypted.
//
// What it protects, against a normal world that holds the files but neither
// half of the key pair (both live only in the secure world's setting): the
// data's confidentiality, the binding to one device (a file of another
// device's serial number is refused) and the data's integrity: changed or
// missing ciphertext bytes, or a header put onto other ciphertext, make the
// file refused like a damaged one (bytes past the length the header gives
// are never read).
// What it does not: a whole file sealed earlier on this device, put back at
// its own or another sealed path, unseals (nothing in it names the path or
// the generation). A file of an earlier build (40 bytes in the RSA block, no
// tag) is still unsealed as it stands, so its ciphertext can be changed as
// before, and with the public key alone such a file can be made; the
// application's next write of that file replaces it with a tagged one. (The
// tag key comes from the private half so that a tagged file cannot be made
// with the public key.)
//
// The key pair is the setting "sealing_key_pair" of the application: modulus
// (128 bytes), public exponent (8) and private exponent (128), big-endian, one
// after the other. Without it nothing can be sealed or unsealed (-1).
#ifndef FP_SEC_SEAL_H
#define FP_SEC_SEAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SEC_DATA_BUFFER_SIZE 384000
#define SEC_RSA_BLOCK_SIZE 128
#define SEC_SEALED_HEADER_SIZE 40
#define SEC_SEALED_TAG_SIZE 32
// What this build puts in the RSA block: the header, then the tag.
#define SEC_SEALED_TAGGED_SIZE (SEC_SEALED_HEADER_SIZE + SEC_SEALED_TAG_SIZE)
#define SEC_KEY_PAIR_SETTING "sealing_key_pair"
#define SEC_KEY_PAIR_SIZE (128 + 8 + 128)

typedef struct {
    uint32_t serial_number;
    uint32_t length;  // of the AES ciphertext
    uint8_t key[16];
    uint8_t iv[16];
} SealedFileHeader;

// The key record: modulus, public exponent and private exponent with lengths.
typedef struct {
    const uint8_t* n;
    uint32_t n_len;
    const uint8_t* e;
    uint32_t e_len;
    const uint8_t* d;
    uint32_t d_len;
} SecKeyRecord;

// The two work buffers: 0 holds ciphertext or plaintext during a transform,
// 1 the result handed back (valid until the next sealing call).
extern uint8_t* g_DataBuffer[2];

void pz_security_init(void);
void pz_security_exit(void);

// 0 when work buffer `index` holds `size` bytes, growing it (or making it
// anew after a failed growth) when needed; -1 when that fails.
int32_t sec_check_databuffer(int32_t index, int32_t size);
int32_t sec_generate_random(uint8_t* buffer, uint32_t length);
// The key record of the loaded key pair, or null when there is none.
const SecKeyRecord* sec_key_record(void);
int32_t sec_rsa_pub_encrypt(const SecKeyRecord* key, const uint8_t* input, uint32_t input_length, uint8_t* output,
                            uint32_t* output_length);
int32_t sec_rsa_pri_decrypt(const SecKeyRecord* key, const uint8_t* input, uint32_t input_length, uint8_t* output,
                            uint32_t* output_length);

// Seal `length` bytes into g_DataBuffer[1] (*out, *out_length when given).
int32_t sec_PZEnc(const uint8_t* data, int32_t length, uint8_t** out, int32_t* out_length);
// Unseal a sealed image into g_DataBuffer[1]; `sealed` may be g_DataBuffer[0]
// but not g_DataBuffer[1]; no plaintext stays in g_DataBuffer[0].
int32_t sec_PZDec(const uint8_t* sealed, int32_t length, uint8_t** out, int32_t* out_length);

// The plaintext length of the sealed file open at fd, its plaintext copied
// into `buffer` when that is given and holds `length` bytes; 0 on failure.
// An empty file is read as a plain file.
int32_t sec_read(int32_t fd, uint8_t* buffer, int32_t length);
// Seals `length` bytes and writes them at fd: `length`, or -1.
int32_t sec_write(int32_t fd, const uint8_t* data, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
