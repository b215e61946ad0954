// Cipher, big-integer, RSA and HMAC calls on OpenSSL's libcrypto.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

#include "internal.h"

// Each flag records that its parameter was set, and CipherRun refuses until all three are set. No
// mode value is stored, because CTR is the only one accepted.
struct qsee_cipher_ctx {
    uint8_t key[16];
    uint8_t iv[16];
    bool has_key = false;
    bool has_iv = false;
    bool has_mode = false;
};

// Owns the BIGNUM, which qsee_util_free_s_bigint clears and frees.
struct qsee_s_bigint {
    BIGNUM* bn = nullptr;
};

namespace qsee_internal {

namespace {

// Armed per call kind by FailCrypto, and cleared by ResetCrypto.
FaultTable<qsee_test::CryptoCall>& F() {
    static FaultTable<qsee_test::CryptoCall> faults;
    return faults;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// An OpenSSL key from the record: n and e, and d for a private key.
Pkey KeyFromRecord(const qsee_rsa_key* key, bool want_private) {
    if (key == nullptr || key->n == nullptr || key->e == nullptr) return nullptr;
    if (want_private && (key->type != QSEE_RSA_KEY_PRIVATE || key->d == nullptr)) return nullptr;
    if (!want_private && key->type != QSEE_RSA_KEY_PUBLIC && key->type != QSEE_RSA_KEY_PRIVATE) return nullptr;
    // BN_num_bits counts from the highest set bit, so the modulus must have exactly 1024
    // significant bits.
    if (BN_num_bits(key->n->bn) != 1024) return nullptr;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    if (builder == nullptr) return nullptr;
    OSSL_PARAM* params = nullptr;
    if (OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, key->n->bn) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, key->e->bn) == 1 &&
        (!want_private || OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_D, key->d->bn) == 1)) {
        params = OSSL_PARAM_BLD_to_param(builder);
    }
    OSSL_PARAM_BLD_free(builder);
    if (params == nullptr) return nullptr;
    EVP_PKEY* pkey = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, want_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1) {
        pkey = nullptr;
    }
    OSSL_PARAM_free(params);
    return Pkey(pkey);
}

// SHA-1 serves both as the OAEP label hash and as the MGF1 hash.
bool SetOaepSha1(EVP_PKEY_CTX* ctx) {
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) == 1;
}

// The armed fault is checked before the arguments. Encrypt and decrypt share this path because CTR
// is symmetric. Each call restarts the counter from the stored IV, so splitting a message across
// two calls does not give the output of one call.
int32_t CipherRun(qsee_cipher_ctx* ctx, qsee_test::CryptoCall call, const uint8_t* input, uint32_t input_length,
                  uint8_t* output, uint32_t* output_length) {
    int32_t code;
    if (CryptoFails(call, &code)) return code;
    if (ctx == nullptr || output_length == nullptr || (input == nullptr && input_length != 0) ||
        (output == nullptr && input_length != 0)) {
        return QSEE_ERROR_BAD_ARGUMENT;
    }
    if (!ctx->has_key || !ctx->has_iv || !ctx->has_mode) return QSEE_ERROR_BAD_ARGUMENT;
    // CTR output is exactly as long as the input.
    if (*output_length < input_length) return QSEE_ERROR_BUFFER_TOO_SMALL;
    if (input_length != 0 && !AesCtr(ctx->key, ctx->iv, input, input_length, output)) return QSEE_ERROR;
    *output_length = input_length;
    return QSEE_SUCCESS;
}

// The armed fault is checked before the padding and arguments. Encryption builds a public key and
// decryption needs a private one. With OAEP-SHA1 and a 1024-bit key, plaintext is limited to 128 -
// 2 * 20 - 2 = 86 bytes, and longer input fails in EVP_PKEY_encrypt with QSEE_ERROR.
int32_t RsaRun(const qsee_rsa_key* key, bool encrypt, int32_t padding, const uint8_t* input, uint32_t input_length,
               uint8_t* output, uint32_t* output_length) {
    int32_t code;
    if (CryptoFails(encrypt ? qsee_test::CryptoCall::RsaEncrypt : qsee_test::CryptoCall::RsaDecrypt, &code)) {
        return code;
    }
    if (padding != QSEE_RSA_PAD_OAEP_SHA1) return QSEE_ERROR_NOT_SUPPORTED;
    if (input == nullptr || output == nullptr || output_length == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    Pkey pkey = KeyFromRecord(key, !encrypt);
    if (pkey == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (ctx == nullptr) return QSEE_ERROR;
    // The whole block goes to a local buffer first: the caller's output gets
    // only a result that fits it.
    uint8_t block[128];
    size_t length = sizeof block;
    const bool ok = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) == 1 && SetOaepSha1(ctx.get()) &&
                                  EVP_PKEY_encrypt(ctx.get(), block, &length, input, input_length) == 1
                            : EVP_PKEY_decrypt_init(ctx.get()) == 1 && SetOaepSha1(ctx.get()) &&
                                  EVP_PKEY_decrypt(ctx.get(), block, &length, input, input_length) == 1;
    int32_t result = QSEE_ERROR;
    if (ok) {
        if (length > *output_length) {
            result = QSEE_ERROR_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(output, block, length);
            *output_length = static_cast<uint32_t>(length);
            result = QSEE_SUCCESS;
        }
    }
    // The block is wiped whatever the outcome, since it may hold decrypted plaintext.
    OPENSSL_cleanse(block, sizeof block);
    return result;
}

}  // namespace

// Takes the lock itself; the recursive mutex lets it run inside locked callers too.
bool CryptoFails(qsee_test::CryptoCall call, int32_t* code) {
    Lock lock(Mutex());
    return F().Fires(call, code);
}

bool HmacSha256(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length, uint8_t out[32]) {
    static const uint8_t kEmpty = 0;
    unsigned int out_length = 0;
    // Null pointers are replaced with a valid address so HMAC always gets one. The callers pass
    // null only with a zero length.
    return HMAC(EVP_sha256(), key != nullptr ? key : &kEmpty, static_cast<int>(key_length),
                data != nullptr ? data : &kEmpty, length, out, &out_length) != nullptr &&
           out_length == 32;
}

bool AesCtr(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t length, uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0, tail = 0;
    // Lengths above INT_MAX are refused because the EVP calls take an int. The final step adds no
    // bytes in CTR mode.
    const bool ok = length <= 0x7FFFFFFFu && EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(length)) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// CRYPTO_memcmp's time does not depend on where the bytes differ.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length) { return CRYPTO_memcmp(a, b, length) == 0; }

void ResetCrypto() { F() = {}; }

}  // namespace qsee_internal

using namespace qsee_internal;
using qsee_test::CryptoCall;

extern "C" {

// The new context has all three flags false. The caller releases it with qsee_cipher_free_ctx.
int32_t qsee_cipher_init(int32_t algorithm, qsee_cipher_ctx** ctx) {
    int32_t code;
    if (CryptoFails(CryptoCall::CipherInit, &code)) return code;
    if (ctx == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    if (algorithm != QSEE_CIPHER_ALGO_AES_128) return QSEE_ERROR_NOT_SUPPORTED;
    *ctx = new (std::nothrow) qsee_cipher_ctx();
    return *ctx != nullptr ? QSEE_SUCCESS : QSEE_ERROR;
}

// The key and IV must be exactly 16 bytes. The mode is a 4-byte value that must equal the CTR
// code.
int32_t qsee_cipher_set_parm(qsee_cipher_ctx* ctx, int32_t param, const void* value, uint32_t length) {
    int32_t code;
    if (CryptoFails(CryptoCall::CipherSetParam, &code)) return code;
    if (ctx == nullptr || value == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    switch (param) {
        case QSEE_CIPHER_PARAM_KEY:
            if (length != 16) return QSEE_ERROR_BAD_ARGUMENT;
            std::memcpy(ctx->key, value, 16);
            ctx->has_key = true;
            return QSEE_SUCCESS;
        case QSEE_CIPHER_PARAM_IV:
            if (length != 16) return QSEE_ERROR_BAD_ARGUMENT;
            std::memcpy(ctx->iv, value, 16);
            ctx->has_iv = true;
            return QSEE_SUCCESS;
        case QSEE_CIPHER_PARAM_MODE: {
            if (length != 4) return QSEE_ERROR_BAD_ARGUMENT;
            uint32_t mode;
            std::memcpy(&mode, value, 4);
            if (mode != QSEE_CIPHER_MODE_CTR) return QSEE_ERROR_NOT_SUPPORTED;
            ctx->has_mode = true;
            return QSEE_SUCCESS;
        }
        default:
            return QSEE_ERROR_NOT_SUPPORTED;
    }
}

int32_t qsee_cipher_encrypt(qsee_cipher_ctx* ctx, const uint8_t* input, uint32_t input_length, uint8_t* output,
                            uint32_t* output_length) {
    return CipherRun(ctx, CryptoCall::CipherEncrypt, input, input_length, output, output_length);
}

int32_t qsee_cipher_decrypt(qsee_cipher_ctx* ctx, const uint8_t* input, uint32_t input_length, uint8_t* output,
                            uint32_t* output_length) {
    return CipherRun(ctx, CryptoCall::CipherDecrypt, input, input_length, output, output_length);
}

void qsee_cipher_free_ctx(qsee_cipher_ctx* ctx) {
    if (ctx == nullptr) return;
    // The key and IV are wiped before the memory is released.
    OPENSSL_cleanse(ctx, sizeof *ctx);
    delete ctx;
}

// The bytes are read big-endian by BN_bin2bn, at most 512 of them (4096 bits). The caller frees
// the result with qsee_util_free_s_bigint.
int32_t qsee_util_init_s_bigint(qsee_s_bigint** bigint, const uint8_t* bytes, uint32_t length) {
    int32_t code;
    if (CryptoFails(CryptoCall::BigInt, &code)) return code;
    if (bigint == nullptr || bytes == nullptr || length == 0 || length > 512) return QSEE_ERROR_BAD_ARGUMENT;
    auto* value = new (std::nothrow) qsee_s_bigint();
    if (value == nullptr) return QSEE_ERROR;
    value->bn = BN_bin2bn(bytes, static_cast<int>(length), nullptr);
    if (value->bn == nullptr) {
        delete value;
        return QSEE_ERROR;
    }
    *bigint = value;
    return QSEE_SUCCESS;
}

void qsee_util_free_s_bigint(qsee_s_bigint* bigint) {
    if (bigint == nullptr) return;
    BN_clear_free(bigint->bn);
    delete bigint;
}

int32_t qsee_rsa_encrypt(const qsee_rsa_key* key, int32_t padding, const uint8_t* input, uint32_t input_length,
                         uint8_t* output, uint32_t* output_length) {
    return RsaRun(key, true, padding, input, input_length, output, output_length);
}

int32_t qsee_rsa_decrypt(const qsee_rsa_key* key, int32_t padding, const uint8_t* input, uint32_t input_length,
                         uint8_t* output, uint32_t* output_length) {
    return RsaRun(key, false, padding, input, input_length, output, output_length);
}

int32_t qsee_hmac(int32_t algorithm, const uint8_t* message, uint32_t message_length, const uint8_t* key,
                  uint16_t key_length, uint8_t* output) {
    int32_t code;
    if (CryptoFails(CryptoCall::Hmac, &code)) return code;
    if (algorithm != QSEE_HMAC_SHA256) return QSEE_ERROR_NOT_SUPPORTED;
    if (output == nullptr || (message == nullptr && message_length != 0) || (key == nullptr && key_length != 0)) {
        return QSEE_ERROR_BAD_ARGUMENT;
    }
    return HmacSha256(key, key_length, message, message_length, output) ? QSEE_SUCCESS : QSEE_ERROR;
}

}  // extern "C"

namespace qsee_test {

// A sticky fault keeps firing on every call after the n-th.
void FailCrypto(CryptoCall call, int64_t n, int32_t code, bool sticky) {
    Lock lock(Mutex());
    F().Arm(call, n, code, sticky);
}

}  // namespace qsee_test
