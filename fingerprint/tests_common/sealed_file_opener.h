// Opens a sealed file with OpenSSL alone, as an outside check of the shared
// sealing code: the RSA block (OAEP, SHA-1) under the private key, then
// AES-128-CTR under the key and IV it holds.
#ifndef FP_TESTS_SEALED_FILE_OPENER_H
#define FP_TESTS_SEALED_FILE_OPENER_H

#include <cstdint>
#include <optional>
#include <vector>

namespace fp_test {

struct OpenedFile {
    uint32_t serial;  // the device serial number the file was sealed for
    uint32_t length;  // of the plaintext
    std::vector<uint8_t> data;
};

// `key_pair` as the application's setting holds it: modulus (128 bytes),
// public exponent (8), private exponent (128), big-endian. Nothing when the
// RSA block does not open or the file's length disagrees with its header.
std::optional<OpenedFile> OpenWithOpenSsl(const std::vector<uint8_t>& key_pair, const std::vector<uint8_t>& file);

}  // namespace fp_test

#endif
