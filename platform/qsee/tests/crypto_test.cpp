/*
 * Checks the harness's cipher, HMAC and RSA calls against known test vectors and against OpenSSL,
 * and checks its injected crypto failures. Ctr runs the whole cipher sequence: init, the key, mode
 * and IV parameters, encrypt or decrypt, then free. The RSA test builds key records from an
 * OpenSSL-generated key, so blocks made on either side are opened on the other. FailCrypto makes a
 * chosen call fail once with a given code.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "hex.h"
#include "qsee/qsee_test.h"

using namespace qsee_test;

namespace {

// Runs the cipher calls over `input`; empty on any failure.
std::vector<uint8_t> Ctr(bool encrypt, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                         const std::vector<uint8_t>& input) {
    qsee_cipher_ctx* ctx = nullptr;
    if (qsee_cipher_init(QSEE_CIPHER_ALGO_AES_128, &ctx) != 0) return {};
    const uint32_t mode = QSEE_CIPHER_MODE_CTR;
    std::vector<uint8_t> out(input.size());
    uint32_t length = static_cast<uint32_t>(out.size());
    // The && chain stops at the first failing call, and the context is freed after it either way;
    // key and IV are 16 bytes for AES-128 and the mode is passed as a 4-byte value.
    const bool ok = qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_KEY, key.data(), 16) == 0 &&
                    qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_MODE, &mode, 4) == 0 &&
                    qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_IV, iv.data(), 16) == 0 &&
                    (encrypt ? qsee_cipher_encrypt(ctx, input.data(), static_cast<uint32_t>(input.size()), out.data(), &length)
                             : qsee_cipher_decrypt(ctx, input.data(), static_cast<uint32_t>(input.size()), out.data(), &length)) == 0;
    qsee_cipher_free_ctx(ctx);
    // A length other than the input's also counts as failure, since CTR output is exactly as long
    // as its input.
    return ok && length == input.size() ? out : std::vector<uint8_t>();
}

// The 64-byte texts span four 16-byte blocks, so one call must step the counter block three times.
const char* kSp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kSp80038aCipher =
    "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
    "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";

}  // namespace

// FIPS-197 C.1 through counter mode: the keystream of the first block is the
// cipher of the counter block, here the appendix's plaintext.
TEST(QseeCipher, Fips197AppendixC1) {
    // The IV is the counter block and the input is all zero, so the output is the keystream
    // itself.
    const auto keystream = Ctr(true, Hex("000102030405060708090a0b0c0d0e0f"),
                               Hex("00112233445566778899aabbccddeeff"), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(keystream, Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

TEST(QseeCipher, Sp80038aCtrEncryptAndDecrypt) {
    const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto counter = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // CTR encryption and decryption are the same keystream XOR, so both directions start from the
    // one counter block.
    EXPECT_EQ(Ctr(true, key, counter, Hex(kSp80038aPlain)), Hex(kSp80038aCipher));   // F.5.1
    EXPECT_EQ(Ctr(false, key, counter, Hex(kSp80038aCipher)), Hex(kSp80038aPlain));  // F.5.2
}

TEST(QseeCipher, RefusesOtherAlgorithmsModesAndSmallOutputs) {
    qsee_cipher_ctx* ctx = nullptr;
    EXPECT_EQ(qsee_cipher_init(7, &ctx), QSEE_ERROR_NOT_SUPPORTED);
    ASSERT_EQ(qsee_cipher_init(QSEE_CIPHER_ALGO_AES_128, &ctx), 0);
    // Every mode but CTR is refused when it is set, before any data is seen.
    for (uint32_t mode : {0u, 1u, 3u}) EXPECT_EQ(qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_MODE, &mode, 4), QSEE_ERROR_NOT_SUPPORTED);
    uint8_t data[32] = {};
    uint32_t length = 32;
    // Encryption is refused while key, mode and IV are still unset.
    EXPECT_NE(qsee_cipher_encrypt(ctx, data, 32, data, &length), 0) << "no key, mode or IV yet";
    const uint32_t mode = QSEE_CIPHER_MODE_CTR;
    ASSERT_EQ(qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_KEY, data, 16), 0);
    ASSERT_EQ(qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_MODE, &mode, 4), 0);
    ASSERT_EQ(qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_IV, data, 16), 0);
    // Input and output are the same buffer; an output length one short of the 32-byte input is
    // refused.
    length = 31;
    EXPECT_EQ(qsee_cipher_encrypt(ctx, data, 32, data, &length), QSEE_ERROR_BUFFER_TOO_SMALL);
    qsee_cipher_free_ctx(ctx);
}

TEST(QseeHmac, Rfc4231Cases1To7) {
    // Hex turns 262 characters into a 131-byte key, longer than SHA-256's 64-byte block, so cases
    // 6 and 7 check that HMAC hashes the key first.
    const std::string aa131(131 * 2, 'a');
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        std::string mac;
    } cases[] = {
        {Hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Hex(std::string(40, 'a')), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Hex("0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c"), "Test With Truncation",
         "a3b6167473100ee06e0c796c2955552b"},  // truncated to 128 bits
        {Hex(aa131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Hex(aa131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    int number = 1;
    for (const Case& c : cases) {
        uint8_t mac[32];
        ASSERT_EQ(qsee_hmac(QSEE_HMAC_SHA256, reinterpret_cast<const uint8_t*>(c.data.data()),
                            static_cast<uint32_t>(c.data.size()), c.key.data(), static_cast<uint16_t>(c.key.size()), mac),
                  0);
        const auto expected = Hex(c.mac);
        // Only as many MAC bytes as the expected value holds are compared, which lets case 5 check
        // the first 128 bits of the 32-byte output.
        EXPECT_EQ(std::vector<uint8_t>(mac, mac + expected.size()), expected) << "case " << number;
        ++number;
    }
    uint8_t mac[32];
    // Algorithm id 1 is refused as not supported.
    EXPECT_EQ(qsee_hmac(1, mac, 1, mac, 1, mac), QSEE_ERROR_NOT_SUPPORTED);
}

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// Reads one RSA component as a BIGNUM and writes it big-endian, zero-padded on the left to size
// bytes.
std::vector<uint8_t> Param(EVP_PKEY* key, const char* name, size_t size) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::vector<uint8_t> bytes(size);
    BN_bn2binpad(bn, bytes.data(), static_cast<int>(size));
    BN_free(bn);
    return bytes;
}

// A stand-in key record over bytes, released with the bytes.
struct KeyRecord {
    // Value-initialised, so d stays null in a public record, where the constructor never sets it.
    qsee_rsa_key key{};
    KeyRecord(int32_t type, const std::vector<uint8_t>& n, const std::vector<uint8_t>& e, const std::vector<uint8_t>& d) {
        key.type = type;
        EXPECT_EQ(qsee_util_init_s_bigint(&key.n, n.data(), static_cast<uint32_t>(n.size())), 0);
        EXPECT_EQ(qsee_util_init_s_bigint(&key.e, e.data(), static_cast<uint32_t>(e.size())), 0);
        if (!d.empty()) {
            EXPECT_EQ(qsee_util_init_s_bigint(&key.d, d.data(), static_cast<uint32_t>(d.size())), 0);
        }
    }
    ~KeyRecord() {
        qsee_util_free_s_bigint(key.n);
        qsee_util_free_s_bigint(key.e);
        qsee_util_free_s_bigint(key.d);
    }
};

// Sets OAEP padding with SHA-1 as its digest, to match QSEE_RSA_PAD_OAEP_SHA1 on the harness side.
bool SetOaep(EVP_PKEY_CTX* ctx) {
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1;
}

}  // namespace

TEST(QseeRsa, BlocksOfTheStandInAndOfOpenSslDecryptEachOther) {
    // A 1024-bit key has a 128-byte modulus, which sizes n, d and every block below.
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_RSA_gen(1024));
    ASSERT_NE(pkey, nullptr);
    const auto n = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, 128);
    const auto e = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, 8);  // 8 bytes, as the sealing key record holds it
    const auto d = Param(pkey.get(), OSSL_PKEY_PARAM_RSA_D, 128);
    KeyRecord pub(QSEE_RSA_KEY_PUBLIC, n, e, {});
    KeyRecord priv(QSEE_RSA_KEY_PRIVATE, n, e, d);
    // 40 bytes, within the OAEP-SHA1 limit for a 128-byte modulus of 128 − 2·20 − 2 = 86.
    const std::vector<uint8_t> message = Hex("00112233445566778899aabbccddeeff0102030405060708090a0b0c0d0e0f101112131415161718");

    uint8_t block[128];
    uint32_t block_length = sizeof block;
    // The harness encrypts with the public record and OpenSSL must decrypt the full 128-byte block
    // back to the message.
    ASSERT_EQ(qsee_rsa_encrypt(&pub.key, QSEE_RSA_PAD_OAEP_SHA1, message.data(), 40, block, &block_length), 0);
    ASSERT_EQ(block_length, 128u);
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    ASSERT_TRUE(SetOaep(ctx.get()));
    uint8_t plain[128];
    size_t plain_length = sizeof plain;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx.get(), plain, &plain_length, block, 128), 1);
    EXPECT_EQ(std::vector<uint8_t>(plain, plain + plain_length), message);

    ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    ASSERT_TRUE(SetOaep(ctx.get()));
    size_t evp_length = sizeof block;
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), block, &evp_length, message.data(), message.size()), 1);
    uint8_t out[40];
    // The recovered message is 40 bytes, so a 39-byte output is refused before the full-size
    // retry.
    uint32_t out_length = 39;
    EXPECT_EQ(qsee_rsa_decrypt(&priv.key, QSEE_RSA_PAD_OAEP_SHA1, block, 128, out, &out_length), QSEE_ERROR_BUFFER_TOO_SMALL);
    out_length = sizeof out;
    ASSERT_EQ(qsee_rsa_decrypt(&priv.key, QSEE_RSA_PAD_OAEP_SHA1, block, 128, out, &out_length), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + out_length), message);

    // Refused: another padding, a public record for decryption, a bad block.
    block_length = sizeof block;
    EXPECT_EQ(qsee_rsa_encrypt(&pub.key, 1, message.data(), 40, block, &block_length), QSEE_ERROR_NOT_SUPPORTED);
    out_length = sizeof out;
    // The public record has no d, so it cannot decrypt.
    EXPECT_NE(qsee_rsa_decrypt(&pub.key, QSEE_RSA_PAD_OAEP_SHA1, block, 128, out, &out_length), 0);
    // One flipped bit in the ciphertext makes OAEP decoding fail.
    block[5] ^= 1;
    EXPECT_NE(qsee_rsa_decrypt(&priv.key, QSEE_RSA_PAD_OAEP_SHA1, block, 128, out, &out_length), 0);
}

TEST(QseeCrypto, AnyCallFailsWithTheGivenCode) {
    // FailCrypto(call, n, code) fails the n-th next call of that kind once with code; the call
    // after it succeeds.
    FailCrypto(CryptoCall::CipherInit, 1, -77);
    qsee_cipher_ctx* ctx = nullptr;
    EXPECT_EQ(qsee_cipher_init(QSEE_CIPHER_ALGO_AES_128, &ctx), -77);
    ASSERT_EQ(qsee_cipher_init(QSEE_CIPHER_ALGO_AES_128, &ctx), 0) << "once only";
    qsee_cipher_free_ctx(ctx);

    // With n = 2 the first HMAC succeeds and only the second returns -9.
    FailCrypto(CryptoCall::Hmac, 2, -9);
    uint8_t mac[32];
    EXPECT_EQ(qsee_hmac(QSEE_HMAC_SHA256, mac, 1, mac, 1, mac), 0);
    EXPECT_EQ(qsee_hmac(QSEE_HMAC_SHA256, mac, 1, mac, 1, mac), -9);

    FailCrypto(CryptoCall::BigInt, 1, -3);
    qsee_s_bigint* big = nullptr;
    EXPECT_EQ(qsee_util_init_s_bigint(&big, mac, 4), -3);
    // The failed init leaves the output pointer null, so nothing needs freeing.
    EXPECT_EQ(big, nullptr);
}
