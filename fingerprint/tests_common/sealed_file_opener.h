// Opens a sealed file with OpenSSL alone, as an outside check of the shared
// sealing code: the RSA block (OAEP, SHA-1) under the private key, the tag
// (HMAC-SHA256 of the header's 40 bytes and the ciphertext, under the
// HMAC-SHA256 of "sealed file tag key" keyed by the private exponent), then
// AES-128-CTR under the key and IV the header holds. A file of the earlier
// form (a 40-byte header alone) opens untagged.
#ifndef FP_TESTS_SEALED_FILE_OPENER_H
#define FP_TESTS_SEALED_FILE_OPENER_H

#include <cstdint>
#include <optional>
#include <vector>

namespace fp_test {

struct OpenedFile {
    uint32_t serial;  // the device serial number the file was sealed for
    uint32_t length;  // of the plaintext
    bool tagged;      // the RSA block held the tag (and it held)
    std::vector<uint8_t> key, iv;  // the AES-128 key and IV of the header
    std::vector<uint8_t> data;
};

// The tag of a file whose header's 40 bytes are `header` and whose ciphertext
// is `cipher`, `length` bytes.
std::vector<uint8_t> SealedFileTag(const std::vector<uint8_t>& key_pair, const uint8_t* header, const uint8_t* cipher,
                                   size_t length);

// `data` sealed for the device `serial` as an earlier build sealed it: the
// RSA block holds the 40-byte header alone, no tag.
std::vector<uint8_t> SealInEarlierForm(const std::vector<uint8_t>& key_pair, uint32_t serial,
                                       const std::vector<uint8_t>& data);

// `key_pair` as the application's setting holds it: modulus (128 bytes),
// public exponent (8), private exponent (128), big-endian. Nothing when the
// RSA block does not open, the file's length disagrees with its header, or
// the tag does not hold.
std::optional<OpenedFile> OpenWithOpenSsl(const std::vector<uint8_t>& key_pair, const std::vector<uint8_t>& file);

}  // namespace fp_test

#endif
