// Fuzz target of unsealing through sec_read. The first byte picks the form of
// the file:
//   even: the remaining bytes are the whole file;
//   odd:  a header sealed with the tests' key pair, its fields from the input
//         (serial number XOR a 4-byte mask, ciphertext length, AES key, IV),
//         followed by the remaining bytes as the body; with bit 7 set too,
//         the header is followed in the RSA block by its tag (computed with
//         OpenSSL over the header and the body's first `length` bytes) XOR
//         the next 32 input bytes, and the body follows those.
// Oracles: the plaintext-length query and the read agree; a buffer one byte
// short is refused; a sealed header unseals exactly when its serial number is
// the device's, its length lies inside the body and (tagged) its tag was left
// as made, into the AES-128-CTR decryption of the body that OpenSSL computes
// on its own.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sealed_file_opener.h"
#include "sealing_key.h"
#include "le_bytes.h"
#include "qsee/qsee_test.h"
#include "sec_seal.h"

namespace {

constexpr uint32_t kSerial = 0x0BADF00Du;
const char* kPath = "/persist/data/pzfp/sealed";

std::vector<uint8_t> OpenSslCtr(const uint8_t* key, const uint8_t* iv, const uint8_t* data, size_t length) {
    std::vector<uint8_t> out(length);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    if (length != 0) {
        EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
        EVP_DecryptUpdate(ctx, out.data(), &n, data, static_cast<int>(length));
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

}  // namespace

// Every input allocates afresh (file buffers, the library's numbers): a
// smaller quarantine keeps the run on memory already mapped, and the stand-in
// fills its own blocks. A use after free within the last 16 MB freed is still
// caught; settings in ASAN_OPTIONS win over these.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qsee_test::Reset();
    qsee_test::SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
    qsee_test::SetSerialNumber(kSerial);
    pz_security_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    // What the stand-in records would grow without bound over a run.
    qsee_test::ClearLog();
    qsee_test::ClearJournal();
    const bool sealed_header = (data[0] & 1) != 0;
    std::vector<uint8_t> file;
    uint32_t length = 0;
    bool expect_ok = false;
    const uint8_t* key = nullptr;
    const uint8_t* iv = nullptr;
    if (sealed_header) {
        const bool tagged = (data[0] & 0x80) != 0;
        const size_t head = 1 + SEC_SEALED_HEADER_SIZE + (tagged ? SEC_SEALED_TAG_SIZE : 0);
        if (size < head) return 0;
        const uint8_t* h = data + 1;
        length = le::Get32(h + 4);
        key = h + 8;
        iv = h + 24;
        uint8_t header[SEC_SEALED_TAGGED_SIZE];
        const uint32_t serial = kSerial ^ le::Get32(h);
        le::Put32(header, serial);
        std::memcpy(header + 4, h + 4, 36);
        const uint8_t* body = data + head;
        const size_t body_length = size - head;
        bool tag_as_made = true;
        if (tagged) {
            const std::vector<uint8_t> tag = fp_test::SealedFileTag(TestSealingKeyPair(), header, body,
                                                                    length <= body_length ? length : body_length);
            const uint8_t* mask = h + SEC_SEALED_HEADER_SIZE;
            for (int i = 0; i < SEC_SEALED_TAG_SIZE; ++i) {
                header[SEC_SEALED_HEADER_SIZE + i] = static_cast<uint8_t>(tag[i] ^ mask[i]);
                tag_as_made = tag_as_made && mask[i] == 0;
            }
        }
        uint8_t block[SEC_RSA_BLOCK_SIZE];
        uint32_t block_length = sizeof block;
        if (sec_rsa_pub_encrypt(sec_key_record(), header, tagged ? SEC_SEALED_TAGGED_SIZE : SEC_SEALED_HEADER_SIZE,
                                block, &block_length) != 0) {
            std::abort();
        }
        file.assign(block, block + block_length);
        file.insert(file.end(), body, data + size);
        expect_ok = le::Get32(h) == 0 && length <= body_length && tag_as_made;
    } else {
        file.assign(data + 1, data + size);
    }
    qsee_test::WriteHostFile(kPath, file);
    const int32_t fd = qsee_file_open(kPath, QSEE_O_RDONLY);
    if (fd < 1) std::abort();
    const int32_t plain_length = sec_read(fd, nullptr, 0);
    if (plain_length < 0) std::abort();
    if (sealed_header && (plain_length > 0) != (expect_ok && length > 0)) std::abort();
    if (plain_length > 0) {
        // Exact-size buffers: any write past them is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[plain_length]);
        if (sec_read(fd, exact.get(), plain_length) != plain_length) std::abort();
        std::unique_ptr<uint8_t[]> short_buffer(new uint8_t[plain_length - 1]);
        if (sec_read(fd, short_buffer.get(), plain_length - 1) != 0) std::abort();
        if (sealed_header) {
            const std::vector<uint8_t> expected = OpenSslCtr(key, iv, file.data() + SEC_RSA_BLOCK_SIZE, length);
            if (std::memcmp(exact.get(), expected.data(), length) != 0) std::abort();
        }
    }
    qsee_file_close(fd);
    return 0;
}
