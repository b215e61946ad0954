/*
 * Opens sealed files with OpenSSL and builds them in their untagged form. The key pair is one
 * 264-byte vector: a 128-byte modulus, an 8-byte public exponent, then a 128-byte private
 * exponent. A sealed file starts with one 128-byte RSA block. That block holds a 40-byte header
 * (serial, length, AES-128 key, IV), optionally followed by a 32-byte HMAC-SHA256 tag. The
 * AES-128-CTR ciphertext follows the block. OpenWithOpenSsl decrypts the block, checks the total
 * size and any tag through SealedFileTag, then decrypts the data; SealInEarlierForm runs the same
 * steps in reverse without a tag.
 */
#include "sealed_file_opener.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

namespace fp_test {

namespace {

constexpr size_t kHeader = 40;
constexpr size_t kTag = 32;

// The RSA operation (OAEP, SHA-1) with the key pair: encrypt with the public
// half or decrypt with the private one. False when it fails.
bool Rsa(const std::vector<uint8_t>& pair, bool encrypt, const uint8_t* input, size_t input_length,
         uint8_t* output, size_t* output_length) {
    // Any other size cannot be split into modulus, exponent and private exponent.
    if (pair.size() != 128 + 8 + 128) return false;
    BIGNUM* n = BN_bin2bn(pair.data(), 128, nullptr);
    BIGNUM* e = BN_bin2bn(pair.data() + 128, 8, nullptr);
    BIGNUM* d = BN_bin2bn(pair.data() + 136, 128, nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(from);
    EVP_PKEY_fromdata(from, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // The chain stops at the first step that fails, and `ok` stays false.
    const bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 &&
                    (encrypt ? EVP_PKEY_encrypt(ctx, output, output_length, input, input_length)
                             : EVP_PKEY_decrypt(ctx, output, output_length, input, input_length)) == 1;
    // Everything is freed whether or not the operation worked.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(n);
    BN_free(e);
    BN_free(d);
    return ok;
}

// In CTR mode the same call encrypts and decrypts; with no padding, the update call alone produces
// every byte, and a length of zero skips it.
std::vector<uint8_t> Ctr(const uint8_t* key, const uint8_t* iv, const uint8_t* input, size_t length) {
    std::vector<uint8_t> out(length);
    EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(aes, EVP_aes_128_ctr(), nullptr, key, iv);
    if (length != 0) EVP_EncryptUpdate(aes, out.data(), &n, input, static_cast<int>(length));
    EVP_CIPHER_CTX_free(aes);
    return out;
}

}  // namespace

std::vector<uint8_t> SealedFileTag(const std::vector<uint8_t>& pair, const uint8_t* header, const uint8_t* cipher,
                                   size_t length) {
    if (pair.size() != 128 + 8 + 128) return {};
    const std::string label = "sealed file tag key";
    uint8_t key[kTag];
    unsigned int n = 0;
    // The tag key is an HMAC-SHA256 of the label, keyed by the 128 bytes of the private exponent.
    HMAC(EVP_sha256(), pair.data() + 136, 128, reinterpret_cast<const uint8_t*>(label.data()), label.size(), key, &n);
    // Only the 40-byte header and the ciphertext are covered, never the tag itself.
    std::vector<uint8_t> message(header, header + kHeader);
    message.insert(message.end(), cipher, cipher + length);
    std::vector<uint8_t> tag(kTag);
    HMAC(EVP_sha256(), key, sizeof key, message.data(), message.size(), tag.data(), &n);
    return tag;
}

std::optional<OpenedFile> OpenWithOpenSsl(const std::vector<uint8_t>& pair, const std::vector<uint8_t>& file) {
    uint8_t header[128];
    size_t header_length = sizeof header;
    // The first 128 bytes decrypt to 40 bytes (untagged) or 72 bytes (tagged); any other length is
    // refused.
    if (file.size() < 128 || !Rsa(pair, false, file.data(), 128, header, &header_length) ||
        (header_length != kHeader && header_length != kHeader + kTag)) {
        return std::nullopt;
    }
    OpenedFile opened{};
    std::memcpy(&opened.serial, header, 4);  // little-endian on both targets
    std::memcpy(&opened.length, header + 4, 4);
    opened.tagged = header_length == kHeader + kTag;
    opened.key.assign(header + 8, header + 24);
    opened.iv.assign(header + 24, header + 40);
    // The file must hold exactly the RSA block plus the stated length; for example, a length of
    // 300 needs 428 bytes.
    if (file.size() != 128 + static_cast<size_t>(opened.length)) return std::nullopt;
    if (opened.tagged) {
        const std::vector<uint8_t> tag = SealedFileTag(pair, header, file.data() + 128, opened.length);
        // The comparison takes the same time wherever the first difference is.
        if (tag.size() != kTag || CRYPTO_memcmp(tag.data(), header + kHeader, kTag) != 0) return std::nullopt;
    }
    // The key is header bytes 8 to 24 and the IV bytes 24 to 40.
    opened.data = Ctr(header + 8, header + 24, file.data() + 128, opened.length);
    return opened;
}

std::vector<uint8_t> SealInEarlierForm(const std::vector<uint8_t>& pair, uint32_t serial,
                                       const std::vector<uint8_t>& data) {
    uint8_t header[kHeader];
    const auto length = static_cast<uint32_t>(data.size());
    std::memcpy(header, &serial, 4);  // little-endian on both targets
    std::memcpy(header + 4, &length, 4);
    // 32 random bytes fill both the key and the IV.
    if (RAND_bytes(header + 8, 32) != 1) return {};
    std::vector<uint8_t> file(128);
    size_t block_length = file.size();
    // Only the 40-byte header is encrypted, with no tag, so the opener reads the file back as
    // untagged.
    if (!Rsa(pair, true, header, sizeof header, file.data(), &block_length) || block_length != 128) return {};
    const std::vector<uint8_t> cipher = Ctr(header + 8, header + 24, data.data(), data.size());
    file.insert(file.end(), cipher.begin(), cipher.end());
    return file;
}

}  // namespace fp_test
