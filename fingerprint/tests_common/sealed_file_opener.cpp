#include "sealed_file_opener.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>

namespace fp_test {

std::optional<OpenedFile> OpenWithOpenSsl(const std::vector<uint8_t>& pair, const std::vector<uint8_t>& file) {
    if (pair.size() != 128 + 8 + 128) return std::nullopt;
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
    uint8_t header[128];
    size_t header_length = sizeof header;
    const bool ok = file.size() >= 128 && EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 &&
                    EVP_PKEY_decrypt(ctx, header, &header_length, file.data(), 128) == 1 && header_length == 40;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(n);
    BN_free(e);
    BN_free(d);
    if (!ok) return std::nullopt;
    OpenedFile opened{};
    std::memcpy(&opened.serial, header, 4);  // little-endian on both targets
    std::memcpy(&opened.length, header + 4, 4);
    if (file.size() != 128 + static_cast<size_t>(opened.length)) return std::nullopt;
    opened.data.resize(opened.length);
    EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
    int out = 0;
    EVP_DecryptInit_ex(aes, EVP_aes_128_ctr(), nullptr, header + 8, header + 24);
    EVP_DecryptUpdate(aes, opened.data.data(), &out, file.data() + 128, static_cast<int>(opened.length));
    EVP_CIPHER_CTX_free(aes);
    return opened;
}

}  // namespace fp_test
