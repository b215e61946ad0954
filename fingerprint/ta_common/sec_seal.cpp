/*
 * Seals data for normal-world files and unseals it again, using a device key pair and two global
 * work buffers. pz_security_init must run first: it loads the key pair from the setting and
 * allocates both buffers. Sealing draws a fresh AES key and IV, puts the CTR ciphertext in buffer
 * 0 behind room for the 40-byte header, and tags header plus ciphertext. It then RSA-encrypts
 * header and tag into a 128-byte block, and the block and ciphertext are assembled in buffer 1.
 * Unsealing reverses these steps and checks the serial number, the length and the tag before
 * decrypting. sec_read and sec_write wrap both directions with whole-file I/O.
 */
#include "sec_seal.h"

#include <cstring>

#include "qsee/qsee_crypto.h"
#include "qsee/qsee_files.h"
#include "le_bytes.h"
#include "fp_ta_shared.h"
#include "ta_util.h"

extern "C" {
// A request above SEC_DATA_BUFFER_SIZE can free and reallocate these buffers, so a pointer handed
// out from buffer 1 is only good until the next sealing call.
uint8_t* g_DataBuffer[2] = {nullptr, nullptr};
}

namespace {

// The work buffers' sizes, for wiping them whole: unsealed data passes
// through both.
int32_t g_DataCapacity[2] = {0, 0};

// Wipes the whole allocated capacity, not only the part last used; a missing buffer is skipped.
void WipeDataBuffer(int index) {
    if (g_DataBuffer[index] != nullptr) ta_wipe(g_DataBuffer[index], static_cast<uint32_t>(g_DataCapacity[index]));
}

// The wipe runs before the free so that released memory holds no plaintext; capacity 0 then makes
// later wipes of the missing buffer do nothing.
void FreeDataBuffer(int index) {
    WipeDataBuffer(index);
    pz_free(g_DataBuffer[index]);
    g_DataBuffer[index] = nullptr;
    g_DataCapacity[index] = 0;
}

// Overwrites the slot without freeing it, so every caller frees first or checks for null; on
// failure the capacity is 0.
uint8_t* AllocDataBuffer(int index, int32_t capacity) {
    g_DataBuffer[index] = static_cast<uint8_t*>(pz_malloc(static_cast<uint32_t>(capacity)));
    g_DataCapacity[index] = g_DataBuffer[index] != nullptr ? capacity : 0;
    return g_DataBuffer[index];
}

// The loaded key pair; g_KeyLoaded once pz_security_init found the setting.
uint8_t g_KeyPair[SEC_KEY_PAIR_SIZE];
// Points into g_KeyPair once pz_security_init has run, whether or not the key loaded;
// sec_key_record hides it unless g_KeyLoaded is set.
SecKeyRecord g_KeyRecord;
bool g_KeyLoaded = false;

// Serial number at 0 and ciphertext length at 4 (both little-endian), key at 8..23 and IV at
// 24..39, for 40 bytes in all; DecodeHeader reads the same offsets.
void EncodeHeader(const SealedFileHeader& h, uint8_t out[SEC_SEALED_HEADER_SIZE]) {
    le::Put32(out, h.serial_number);
    le::Put32(out + 4, h.length);
    std::memcpy(out + 8, h.key, 16);
    std::memcpy(out + 24, h.iv, 16);
}

void DecodeHeader(const uint8_t in[SEC_SEALED_HEADER_SIZE], SealedFileHeader* h) {
    h->serial_number = le::Get32(in);
    h->length = le::Get32(in + 4);
    std::memcpy(h->key, in + 8, 16);
    std::memcpy(h->iv, in + 24, 16);
}

// One RSA operation with a secure-world key record built from ours.
int32_t RsaRun(const char* name, bool encrypt, const SecKeyRecord* key, const uint8_t* input, uint32_t input_length,
               uint8_t* output, uint32_t* output_length) {
    // With no key pair loaded (null record) this fails before the crypto library is touched.
    if (key == nullptr) return -1;
    qsee_rsa_key record{};
    // All three parts of the key are loaded in either direction; the chain below stops at the
    // first failed load, and the three frees after it run on every later path.
    record.type = encrypt ? QSEE_RSA_KEY_PUBLIC : QSEE_RSA_KEY_PRIVATE;
    int32_t result = qsee_util_init_s_bigint(&record.e, key->e, key->e_len);
    if (result != 0) {
        FP_SEAL_ERROR(name, "init e fail %d", static_cast<int>(result));
    } else if ((result = qsee_util_init_s_bigint(&record.d, key->d, key->d_len)) != 0) {
        FP_SEAL_ERROR(name, "init d fail %d", static_cast<int>(result));
    } else if ((result = qsee_util_init_s_bigint(&record.n, key->n, key->n_len)) != 0) {
        FP_SEAL_ERROR(name, "init N fail %d", static_cast<int>(result));
    } else if (encrypt) {
        // With a 1024-bit modulus, OAEP with SHA-1 takes at most 128 - 2*20 - 2 = 86 input bytes,
        // so the 72-byte header and tag fit, and the output is 128 bytes.
        result = qsee_rsa_encrypt(&record, QSEE_RSA_PAD_OAEP_SHA1, input, input_length, output, output_length);
        if (result != 0) FP_SEAL_ERROR(name, "qsee_rsa_encrypt failed with result=%d!", static_cast<int>(result));
    } else {
        result = qsee_rsa_decrypt(&record, QSEE_RSA_PAD_OAEP_SHA1, input, input_length, output, output_length);
        if (result != 0) {
            FP_SEAL_ERROR(name, "qsee_rsa_decrypt failed with result=%d!", static_cast<int>(result));
        } else {
            FP_SEAL_INFO(name, "decrypt is success and result is %d!", static_cast<int>(result));
        }
    }
    qsee_util_free_s_bigint(record.e);
    qsee_util_free_s_bigint(record.d);
    qsee_util_free_s_bigint(record.n);
    FP_SEAL_INFO(name, "exit %s func %d!", name, static_cast<int>(result));
    return result;
}

// AES-128-CTR of `length` bytes; false when the set-up or the transform failed.
bool Aes(const char* name, bool encrypt, const uint8_t key[16], const uint8_t iv[16], const uint8_t* input,
         uint32_t length, uint8_t* output, uint32_t* output_length) {
    qsee_cipher_ctx* ctx = nullptr;
    // After a successful init, the context is freed on every path below.
    if (qsee_cipher_init(QSEE_CIPHER_ALGO_AES_128, &ctx) != 0) {
        FP_SEAL_ERROR(name, "qsee_cipher_init API failed");
        return false;
    }
    // Counter mode adds no padding, so the output is as long as the input: 1,000 bytes encrypt to
    // 1,000.
    const uint32_t mode = QSEE_CIPHER_MODE_CTR;
    bool ok = qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_KEY, key, 16) == 0 &&
              qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_MODE, &mode, sizeof mode) == 0 &&
              qsee_cipher_set_parm(ctx, QSEE_CIPHER_PARAM_IV, iv, 16) == 0;
    if (!ok) {
        FP_SEAL_ERROR(name, "qsee_cipher_set_parm API failed");
    } else {
        ok = (encrypt ? qsee_cipher_encrypt(ctx, input, length, output, output_length)
                      : qsee_cipher_decrypt(ctx, input, length, output, output_length)) == 0;
        if (!ok) {
            FP_SEAL_ERROR(name, encrypt ? "qsee_cipher_encrypt API failed" : "qsee_cipher_decrypt API failed");
        }
    }
    qsee_cipher_free_ctx(ctx);
    return ok;
}

// Room for `extra` bytes beyond `length` in an int32, or false.
bool Fits(int64_t length, int64_t extra) { return length >= 0 && length + extra <= 0x7FFFFFFF; }

// The tag key, derived from the private exponent: only a holder of the
// private key can tag a file, so the public key (which seals) is not enough
// to make a tagged one.
bool TagKey(const char* name, uint8_t key[SEC_SEALED_TAG_SIZE]) {
    // sizeof - 1 leaves the terminating NUL out of the HMAC message; the private exponent is the
    // HMAC key, and the 32-byte result is the tag key.
    static const char kLabel[] = "sealed file tag key";
    const SecKeyRecord* record = sec_key_record();
    if (record == nullptr ||
        qsee_hmac(QSEE_HMAC_SHA256, reinterpret_cast<const uint8_t*>(kLabel), sizeof kLabel - 1, record->d,
                  static_cast<uint16_t>(record->d_len), key) != 0) {
        FP_SEAL_ERROR(name, "tag key fail.");
        return false;
    }
    return true;
}

// The tag of a sealed file: HMAC-SHA256 under the tag key of the 40 header
// bytes followed by the ciphertext (`message`, `length` bytes in all).
bool Tag(const char* name, const uint8_t* message, uint32_t length, uint8_t tag[SEC_SEALED_TAG_SIZE]) {
    // The tag key is wiped whether or not it or the tag was made.
    uint8_t key[SEC_SEALED_TAG_SIZE];
    const bool ok = TagKey(name, key) && qsee_hmac(QSEE_HMAC_SHA256, message, length, key, sizeof key, tag) == 0;
    ta_wipe(key, sizeof key);
    if (!ok) FP_SEAL_ERROR(name, "tag fail.");
    return ok;
}

// sec_PZEnc's steps; the caller wipes the header and its plaintext (the
// header's 40 bytes, then the tag).
int32_t Seal(const uint8_t* data, int32_t length, SealedFileHeader* header, uint8_t* plain_header, uint8_t** out,
             int32_t* out_length) {
    const char* name = "sec_PZEnc";
    // A fresh key and IV are drawn for every seal, so sealing the same data twice gives different
    // files.
    if (sec_generate_random(header->key, 16) != 0 || sec_generate_random(header->iv, 16) != 0) return -1;
    // The 1024 spare bytes cover the 40 header bytes placed before the ciphertext; sec_PZEnc's
    // Fits check keeps length + 1024 within int32.
    if (sec_check_databuffer(0, length + 1024) != 0) {
        FP_SEAL_ERROR(name, "g_DataBuffer[0] is null.");
        return -1;
    }
    // The buffer is never smaller than SEC_DATA_BUFFER_SIZE, so this clear stays inside it.
    std::memset(g_DataBuffer[0], 0, SEC_DATA_BUFFER_SIZE);
    // The ciphertext goes behind room for the header, which the tag covers too.
    uint8_t* cipher = g_DataBuffer[0] + SEC_SEALED_HEADER_SIZE;
    uint32_t cipher_length = static_cast<uint32_t>(length);
    if (!Aes(name, true, header->key, header->iv, data, static_cast<uint32_t>(length), cipher, &cipher_length)) {
        return -1;
    }
    FP_SEAL_INFO(name, "qsee_cipher_encrypt OrgBinLen = %d, EncBinLen = %d.", static_cast<int>(length),
            static_cast<int>(cipher_length));

    // The serial number binds the file to this device; Unseal refuses a file whose serial number
    // differs.
    if (qsee_read_serial_num(&header->serial_number) != 0) return -1;
    FP_SEAL_INFO(name, "serial num = %d.", static_cast<int>(header->serial_number));
    header->length = cipher_length;
    // The encoded header fills plain_header[0..39], and the tag is written into
    // plain_header[40..71].
    EncodeHeader(*header, plain_header);
    // The header is placed right before the ciphertext so that the tagged message is one run of 40
    // + cipher_length bytes.
    std::memcpy(g_DataBuffer[0], plain_header, SEC_SEALED_HEADER_SIZE);
    const bool tagged = Tag(name, g_DataBuffer[0], SEC_SEALED_HEADER_SIZE + cipher_length,
                            plain_header + SEC_SEALED_HEADER_SIZE);
    // The wipe also runs when tagging failed, since those bytes hold the AES key either way.
    ta_wipe(g_DataBuffer[0], SEC_SEALED_HEADER_SIZE);  // it holds the AES key
    if (!tagged) return -1;
    uint8_t block[SEC_RSA_BLOCK_SIZE];
    uint32_t block_length = sizeof block;
    // The 72 bytes of header and tag must come back as exactly one 128-byte block, or the seal
    // fails.
    if (sec_rsa_pub_encrypt(sec_key_record(), plain_header, SEC_SEALED_TAGGED_SIZE, block, &block_length) != 0 ||
        block_length != SEC_RSA_BLOCK_SIZE) {
        FP_SEAL_ERROR(name, "Rsa pub encrypt fail.");
        return -1;
    }
    FP_SEAL_INFO(name, "Rsa pub encrypt EncDataLen = %d.", static_cast<int>(block_length));

    // Without output pointers the seal is computed and checked but not assembled, and 0 is
    // returned.
    if (out == nullptr || out_length == nullptr) return 0;
    // Example: 1,000 data bytes give a 1,128-byte image, with the RSA block at 0..127 and the
    // ciphertext at 128..1127.
    const int32_t sealed_length = static_cast<int32_t>(cipher_length) + SEC_RSA_BLOCK_SIZE;
    if (sec_check_databuffer(1, sealed_length) != 0) {
        FP_SEAL_ERROR(name, "g_DataBuffer[1] is null.");
        return -1;
    }
    std::memset(g_DataBuffer[1], 0, SEC_DATA_BUFFER_SIZE);
    std::memcpy(g_DataBuffer[1], block, SEC_RSA_BLOCK_SIZE);
    std::memcpy(g_DataBuffer[1] + SEC_RSA_BLOCK_SIZE, cipher, cipher_length);
    *out = g_DataBuffer[1];
    *out_length = sealed_length;
    FP_SEAL_INFO(name, "pEncBinLen = %d.", static_cast<int>(sealed_length));
    return 0;
}

// sec_PZDec's steps (`sealed` holds at least the RSA block); the caller wipes
// the header and its plaintext. `sealed` may be g_DataBuffer[0]: it is not
// read after the ciphertext has been copied out of it. A tagged file is
// decrypted only once its tag holds; a file of an earlier build (40 bytes in
// the RSA block, no tag) is decrypted as it stands.
int32_t Unseal(const uint8_t* sealed, int32_t length, SealedFileHeader* header, uint8_t* plain_header, uint8_t** out,
               int32_t* out_length) {
    const char* name = "sec_PZDec";
    uint8_t block[SEC_RSA_BLOCK_SIZE];
    // The block is copied to the stack first because `sealed` may be buffer 0, which a later
    // growth of buffer 0 frees.
    std::memcpy(block, sealed, SEC_RSA_BLOCK_SIZE);
    FP_SEAL_INFO(name, "RsaEncDataLen = %d.", SEC_RSA_BLOCK_SIZE);
    uint32_t header_length = SEC_RSA_BLOCK_SIZE;
    // plain_header has room for a whole block; only the 40-byte form (earlier build) and the
    // 72-byte form (tagged) are accepted.
    if (sec_rsa_pri_decrypt(sec_key_record(), block, SEC_RSA_BLOCK_SIZE, plain_header, &header_length) != 0 ||
        (header_length != SEC_SEALED_HEADER_SIZE && header_length != SEC_SEALED_TAGGED_SIZE)) {
        FP_SEAL_ERROR(name, "Rsa pri decrypt fail.");
        return -1;
    }
    const bool tagged = header_length == SEC_SEALED_TAGGED_SIZE;
    DecodeHeader(plain_header, header);
    FP_SEAL_INFO(name, "Rsa pub decrypt EncDataLen = %d.", static_cast<int>(header_length));

    uint32_t serial = 0;
    if (qsee_read_serial_num(&serial) != 0) return -1;
    // A file carrying another device's serial number is refused here.
    if (header->serial_number != serial) {
        FP_SEAL_ERROR(name, "serial num is diff:file %d, system %d.", static_cast<int>(header->serial_number),
                 static_cast<int>(serial));
        return -1;
    }

    const uint32_t cipher_length = header->length;
    FP_SEAL_INFO(name, "AesEncDataLen = %d.", static_cast<int>(cipher_length));
    // The ciphertext the header announces must lie inside the input.
    if (cipher_length > static_cast<uint32_t>(length - SEC_RSA_BLOCK_SIZE) || !Fits(cipher_length, 1024)) {
        FP_SEAL_ERROR(name, "sec_PZDec parameter error.");
        return -1;
    }
    // The header's bytes, then the ciphertext: what the tag covers.
    const uint32_t message_length = SEC_SEALED_HEADER_SIZE + cipher_length;
    // Buffer 1 takes header and ciphertext back to back, as Seal laid them out for the tag.
    if (sec_check_databuffer(1, static_cast<int32_t>(message_length)) != 0) {
        FP_SEAL_ERROR(name, "g_DataBuffer[1] is null.");
        return -1;
    }
    uint8_t* cipher = g_DataBuffer[1] + SEC_SEALED_HEADER_SIZE;
    // This is the last read of `sealed`; after it, buffer 0 may be reallocated.
    std::memcpy(cipher, sealed + SEC_RSA_BLOCK_SIZE, cipher_length);
    if (tagged) {
        uint8_t tag[SEC_SEALED_TAG_SIZE];
        std::memcpy(g_DataBuffer[1], plain_header, SEC_SEALED_HEADER_SIZE);
        const bool made = Tag(name, g_DataBuffer[1], message_length, tag);
        ta_wipe(g_DataBuffer[1], SEC_SEALED_HEADER_SIZE);  // it holds the AES key
        const bool holds =
            made && ta_memcmp_consttime(tag, plain_header + SEC_SEALED_HEADER_SIZE, SEC_SEALED_TAG_SIZE) == 0;
        if (!holds) {
            if (made) FP_SEAL_ERROR(name, "sealed file tag mismatch.");
            return -1;
        }
    } else {
        FP_SEAL_INFO(name, "sealed file without tag, of an earlier build.");
    }
    if (sec_check_databuffer(0, static_cast<int32_t>(cipher_length) + 1024) != 0) {
        FP_SEAL_ERROR(name, "g_DataBuffer[0] is null.");
        return -1;
    }
    uint32_t plain_length = cipher_length;
    int32_t result = -1;
    // The plaintext is decrypted into buffer 0, and a failure leaves result at -1.
    if (Aes(name, false, header->key, header->iv, cipher, cipher_length, g_DataBuffer[0], &plain_length)) {
        FP_SEAL_INFO(name, "qsee_cipher_encrypt AesEncDataLen = %d, AesDecBinLen = %d.",
                static_cast<int>(cipher_length), static_cast<int>(plain_length));
        if (out == nullptr || out_length == nullptr) {
            result = 0;
        } else if (sec_check_databuffer(1, static_cast<int32_t>(plain_length)) == 0) {
            std::memcpy(g_DataBuffer[1], g_DataBuffer[0], plain_length);
            *out = g_DataBuffer[1];
            *out_length = static_cast<int32_t>(plain_length);
            result = 0;
        }
    }
    // The plaintext is handed back in buffer 1 only (counter mode: as long as
    // the ciphertext, also when the decryption stopped part way).
    ta_wipe(g_DataBuffer[0], cipher_length);
    return result;
}

}  // namespace

extern "C" {

void pz_security_init(void) {
    FP_SEAL_INFO("pz_security_init", "pz_security_init.");
    uint32_t length = 0;
    // The key counts as loaded only when the setting was read and gave exactly 264 bytes;
    // otherwise any bytes read are wiped.
    g_KeyLoaded = qsee_get_setting(SEC_KEY_PAIR_SETTING, g_KeyPair, sizeof g_KeyPair, &length) == 0 &&
                  length == SEC_KEY_PAIR_SIZE;
    if (!g_KeyLoaded) {
        ta_wipe(g_KeyPair, sizeof g_KeyPair);
        FP_SEAL_ERROR("pz_security_init", "pz_security_init:no sealing key pair");
    }
    // The layout follows the setting's order: modulus at 0 (128 bytes), public exponent at 128
    // (8), private exponent at 136 (128).
    g_KeyRecord = {g_KeyPair, 128, g_KeyPair + 128, 8, g_KeyPair + 136, 128};
    for (int i = 0; i < 2; ++i) {
        // Only missing buffers are allocated, so a second init keeps the existing ones. After a
        // failure the loop stops, and sec_check_databuffer makes the buffer later on demand.
        if (g_DataBuffer[i] == nullptr && AllocDataBuffer(i, SEC_DATA_BUFFER_SIZE) == nullptr) {
            FP_SEAL_ERROR("pz_security_init", "pz_security_init:g_DataBuffer[%d] pz_malloc failed", i);
            break;
        }
    }
    FP_SEAL_INFO("pz_security_init", "n_len = %d, e_len = %d, d_len = %d.", 128, 8, 128);
}

void pz_security_exit(void) {
    FP_SEAL_INFO("pz_security_exit", "pz_security_exit.");
    // After exit, sec_key_record is null, so sealing and unsealing fail until pz_security_init
    // runs again.
    for (int i = 0; i < 2; ++i) FreeDataBuffer(i);
    ta_wipe(g_KeyPair, sizeof g_KeyPair);
    g_KeyLoaded = false;
}

const SecKeyRecord* sec_key_record(void) { return g_KeyLoaded ? &g_KeyRecord : nullptr; }

// Example: size 1,000 with the buffer present returns 0 unchanged, while size 500,000 gets a new
// 500,000-byte buffer. Any request above SEC_DATA_BUFFER_SIZE wipes, frees and reallocates, so the
// buffer's earlier contents and any pointer to it are lost.
int32_t sec_check_databuffer(int32_t index, int32_t size) {
    if (index < 0 || index > 1) return -1;
    if (g_DataBuffer[index] != nullptr && size <= SEC_DATA_BUFFER_SIZE) return 0;
    // Grown on demand; a buffer that a failed growth left missing comes back
    // here too, at no less than its first size.
    const int32_t capacity = size > SEC_DATA_BUFFER_SIZE ? size : SEC_DATA_BUFFER_SIZE;
    FreeDataBuffer(index);
    if (AllocDataBuffer(index, capacity) == nullptr) {
        FP_SEAL_ERROR("sec_check_databuffer", "sec_check_databuffer:g_DataBuffer[%d] len = %d, malloc failed",
                 static_cast<int>(index), static_cast<int>(size));
        return -1;
    }
    return 0;
}

int32_t sec_generate_random(uint8_t* buffer, uint32_t length) {
    if (qsee_get_random_bytes(buffer, length) != 0) {
        FP_SEAL_ERROR("sec_generate_random", "qsee_get_random_bytes FAILED! ");
        return -1;
    }
    return 0;
}

int32_t sec_rsa_pub_encrypt(const SecKeyRecord* key, const uint8_t* input, uint32_t input_length, uint8_t* output,
                            uint32_t* output_length) {
    return RsaRun("sec_rsa_pub_encrypt", true, key, input, input_length, output, output_length);
}

int32_t sec_rsa_pri_decrypt(const SecKeyRecord* key, const uint8_t* input, uint32_t input_length, uint8_t* output,
                            uint32_t* output_length) {
    return RsaRun("sec_rsa_pri_decrypt", false, key, input, input_length, output, output_length);
}

int32_t sec_PZEnc(const uint8_t* data, int32_t length, uint8_t** out, int32_t* out_length) {
    // Fits with 1024 + 128 keeps both length + 1024 and the sealed length (ciphertext plus the
    // 128-byte block) within int32.
    if (data == nullptr || length <= 0 || !Fits(length, 1024 + SEC_RSA_BLOCK_SIZE)) {
        FP_SEAL_ERROR("sec_PZEnc", "sec_PZEnc parameter error.");
        return -1;
    }
    SealedFileHeader header{};
    uint8_t plain_header[SEC_SEALED_TAGGED_SIZE];
    const int32_t result = Seal(data, length, &header, plain_header, out, out_length);
    // Header and plain header hold the AES key and the tag, so they are wiped after success and
    // failure alike.
    ta_wipe(&header, sizeof header);
    ta_wipe(plain_header, sizeof plain_header);
    return result;
}

int32_t sec_PZDec(const uint8_t* sealed, int32_t length, uint8_t** out, int32_t* out_length) {
    if (sealed == nullptr || length < SEC_RSA_BLOCK_SIZE) {
        FP_SEAL_ERROR("sec_PZDec", "sec_PZDec parameter error.");
        return -1;
    }
    SealedFileHeader header{};
    // Sized for a whole RSA block, since the decryption may return up to that many bytes.
    uint8_t plain_header[SEC_RSA_BLOCK_SIZE];
    const int32_t result = Unseal(sealed, length, &header, plain_header, out, out_length);
    ta_wipe(&header, sizeof header);
    ta_wipe(plain_header, sizeof plain_header);
    return result;
}

int32_t sec_read(int32_t fd, uint8_t* buffer, int32_t length) {
    const char* name = "sec_read";
    // Seeking to the end (whence 2) gives the file size, and the seek back to 0 rewinds before
    // reading.
    const int32_t size = qsee_file_lseek(fd, 0, 2);
    qsee_file_lseek(fd, 0, 0);
    if (size == 0) {
        FP_SEAL_ERROR(name, "sec_read:file is empty.");
        return qsee_file_read(fd, buffer, length < 0 ? 0u : static_cast<uint32_t>(length));
    }
    // A negative size means the seek failed, and 0 is returned.
    if (size < 0) return 0;
    if (sec_check_databuffer(0, size) != 0) {
        FP_SEAL_ERROR(name, "g_DataBuffer[0] is null");
        return 0;
    }
    // The whole image goes into buffer 0, which sec_PZDec accepts as its input.
    if (qsee_file_read(fd, g_DataBuffer[0], static_cast<uint32_t>(size)) != size) {
        // A part of a sealed file unseals into wrong bytes: nothing is given.
        FP_SEAL_ERROR(name, "sec_read:read file fail.");
        return 0;
    }
    FP_SEAL_INFO(name, "sec_read:EncDataLen = %d.", static_cast<int>(size));
    uint8_t* plain = nullptr;
    int32_t plain_length = 0;
    const int64_t start = ta_get_uptime();
    int32_t result = sec_PZDec(g_DataBuffer[0], size, &plain, &plain_length);
    FP_SEAL_INFO(name, "sec_read:decryption time = %lld.", static_cast<long long>(ta_get_uptime() - start));
    // On success the result becomes the plaintext length; -1 from a failure is turned into 0 at
    // the end.
    if (result == 0) result = plain_length;
    if (result > 0 && buffer != nullptr) {
        // A null `buffer` only asks for the length; a buffer too small (e.g. 1,000 bytes of
        // plaintext for length 800) gets nothing and 0 is returned.
        if (plain_length > length) {
            result = 0;  // the caller's buffer is too small
        } else {
            FP_SEAL_INFO(name, "sec_read:DecDataLen = %d.", static_cast<int>(plain_length));
            std::memcpy(buffer, plain, static_cast<size_t>(plain_length));
        }
    }
    // The plaintext is the caller's now (or nobody's): none stays behind.
    WipeDataBuffer(0);
    // Both buffers are wiped on every path after the decryption, including when the caller's
    // buffer was too small.
    WipeDataBuffer(1);
    return result < 0 ? 0 : result;
}

int32_t sec_write(int32_t fd, const uint8_t* data, int32_t length) {
    const char* name = "sec_write";
    // Descriptors below 1 and empty or negative lengths are refused before any sealing.
    if (fd < 1 || length <= 0) {
        FP_SEAL_ERROR(name, "sec_write:parameter is error.");
        return -1;
    }
    if (data == nullptr) {
        FP_SEAL_INFO(name, "sec_write:EncDataLen = %d.", 0);
        return -1;
    }
    uint8_t* sealed = nullptr;
    int32_t sealed_length = 0;
    const int64_t start = ta_get_uptime();
    const int32_t result = sec_PZEnc(data, length, &sealed, &sealed_length);
    FP_SEAL_INFO(name, "sec_write:encryption time = %lld.", static_cast<long long>(ta_get_uptime() - start));
    FP_SEAL_INFO(name, "sec_write:EncDataLen = %d.", static_cast<int>(sealed_length));
    if (result != 0) return -1;
    // The whole sealed image is written in one call, and a short write fails. On success the
    // plaintext length is returned, not the sealed length.
    if (qsee_file_write(fd, sealed, static_cast<uint32_t>(sealed_length)) != sealed_length) {
        FP_SEAL_ERROR(name, "sec_write:write file fail.");
        return -1;
    }
    return length;
}

}  // extern "C"
