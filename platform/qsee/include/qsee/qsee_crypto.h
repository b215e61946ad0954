// Cipher, big-integer, RSA and HMAC calls of the secure world (on OpenSSL's
// libcrypto). Any of them can be made to fail by the test controls.
#ifndef QSEE_CRYPTO_H
#define QSEE_CRYPTO_H

#include "qsee/qsee_core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Block cipher: AES-128 in counter mode (mode value 2); other algorithms and
// modes are refused. Each encrypt or decrypt call starts from the IV that was
// set, with a 128-bit big-endian counter.
#define QSEE_CIPHER_ALGO_AES_128 1
#define QSEE_CIPHER_PARAM_KEY 1
#define QSEE_CIPHER_PARAM_MODE 2  // a 4-byte mode value
#define QSEE_CIPHER_PARAM_IV 3
#define QSEE_CIPHER_MODE_CTR 2

typedef struct qsee_cipher_ctx qsee_cipher_ctx;

QSEE_API int32_t qsee_cipher_init(int32_t algorithm, qsee_cipher_ctx** ctx);
QSEE_API int32_t qsee_cipher_set_parm(qsee_cipher_ctx* ctx, int32_t param, const void* value, uint32_t length);
// *output_length: room in `output` on entry, bytes written on return.
QSEE_API int32_t qsee_cipher_encrypt(qsee_cipher_ctx* ctx, const uint8_t* input, uint32_t input_length,
                                     uint8_t* output, uint32_t* output_length);
QSEE_API int32_t qsee_cipher_decrypt(qsee_cipher_ctx* ctx, const uint8_t* input, uint32_t input_length,
                                     uint8_t* output, uint32_t* output_length);
QSEE_API void qsee_cipher_free_ctx(qsee_cipher_ctx* ctx);

// Big integers, loaded from big-endian bytes (at most 512).
typedef struct qsee_s_bigint qsee_s_bigint;
QSEE_API int32_t qsee_util_init_s_bigint(qsee_s_bigint** bigint, const uint8_t* bytes, uint32_t length);
QSEE_API void qsee_util_free_s_bigint(qsee_s_bigint* bigint);

// RSA-1024 with a key record of modulus and exponents. Padding value 2 is
// OAEP with SHA-1; other values are refused.
#define QSEE_RSA_KEY_PUBLIC 1
#define QSEE_RSA_KEY_PRIVATE 2
#define QSEE_RSA_PAD_OAEP_SHA1 2

typedef struct {
    int32_t type;      // QSEE_RSA_KEY_PUBLIC or QSEE_RSA_KEY_PRIVATE
    qsee_s_bigint* n;  // modulus, 1024 bits
    qsee_s_bigint* e;  // public exponent
    qsee_s_bigint* d;  // private exponent (private keys only)
} qsee_rsa_key;

// *output_length: room in `output` on entry (128 needed for encryption),
// bytes written on return.
QSEE_API int32_t qsee_rsa_encrypt(const qsee_rsa_key* key, int32_t padding, const uint8_t* input,
                                  uint32_t input_length, uint8_t* output, uint32_t* output_length);
QSEE_API int32_t qsee_rsa_decrypt(const qsee_rsa_key* key, int32_t padding, const uint8_t* input,
                                  uint32_t input_length, uint8_t* output, uint32_t* output_length);

// HMAC: SHA-256 only; `output` receives 32 bytes.
#define QSEE_HMAC_SHA256 2
QSEE_API int32_t qsee_hmac(int32_t algorithm, const uint8_t* message, uint32_t message_length, const uint8_t* key,
                           uint16_t key_length, uint8_t* output);

#ifdef __cplusplus
}
#endif

#endif
