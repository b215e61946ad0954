#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "qsee/qsee_test.h"
#include "sealed_file_opener.h"
#include "sealing_key.h"
#include "sec_seal.h"

using namespace qsee_test;

static_assert(sizeof(SealedFileHeader) == 40, "the plaintext of the RSA block");

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSerial = 0x5EA1ED;
const char* kPath = "/persist/data/sealed_item";

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

std::optional<fp_test::OpenedFile> OpenWithOpenSsl(const Bytes& file) {
    return fp_test::OpenWithOpenSsl(TestSealingKeyPair(), file);
}

class Sealing : public testing::Test {
protected:
    void SetUp() override {
        SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
        SetSerialNumber(kSerial);
        pz_security_init();
        ASSERT_NE(g_DataBuffer[0], nullptr);
        ASSERT_NE(g_DataBuffer[1], nullptr);
    }
    void TearDown() override {
        pz_security_exit();
        EXPECT_EQ(Heap().live_blocks, 0) << "nothing left behind";
    }

    // Seals `data` into the file at kPath; the file's descriptor, or -1.
    static int32_t WriteSealed(const Bytes& data) {
        const int32_t fd = qsee_file_open(kPath, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
        if (fd < 1) return -1;
        const int32_t written = sec_write(fd, data.data(), static_cast<int32_t>(data.size()));
        qsee_file_close(fd);
        return written;
    }

    // The plaintext of the file at kPath through sec_read, in a buffer of
    // exactly the length it announces.
    static std::optional<Bytes> ReadSealed() {
        const int32_t fd = qsee_file_open(kPath, QSEE_O_RDONLY);
        if (fd < 1) return std::nullopt;
        std::optional<Bytes> result;
        const int32_t length = sec_read(fd, nullptr, 0);
        if (length > 0) {
            Bytes data(static_cast<size_t>(length));
            if (sec_read(fd, data.data(), length) == length) result = data;
        }
        qsee_file_close(fd);
        return result;
    }
};

}  // namespace

TEST_F(Sealing, OpenSslAloneOpensASealedFile) {
    const Bytes data = Pattern(1000, 3);
    ASSERT_EQ(WriteSealed(data), 1000);
    const auto file = ReadHostFile(kPath);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size(), 1128u);
    const auto opened = OpenWithOpenSsl(*file);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->serial, kSerial);
    EXPECT_EQ(opened->length, 1000u);
    EXPECT_TRUE(opened->tagged);
    EXPECT_EQ(opened->data, data);
    EXPECT_EQ(ReadSealed(), data);
    EXPECT_TRUE(Logged("[sec_PZEnc           ]serial num = 6201837."));

    // Key and IV are fresh at every write.
    ASSERT_EQ(WriteSealed(data), 1000);
    EXPECT_NE(ReadHostFile(kPath), file);
    EXPECT_EQ(ReadSealed(), data);
}

TEST_F(Sealing, AnotherDevicesFileIsRefused) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t* sealed = nullptr;
    int32_t sealed_length = 0;
    ASSERT_EQ(sec_PZEnc(data, 8, &sealed, &sealed_length), 0);
    ASSERT_EQ(sealed_length, 136);
    const Bytes copy(sealed, sealed + 128);  // the RSA block alone
    SetSerialNumber(kSerial + 1);
    uint8_t* plain = nullptr;
    int32_t plain_length = 0;
    ClearLog();
    EXPECT_EQ(sec_PZDec(copy.data(), 128, &plain, &plain_length), -1);
    EXPECT_TRUE(Logged("serial num is diff:file 6201837, system 6201838."));
}

// Mended: the header's ciphertext length must lie inside the input.
TEST_F(Sealing, UnsealingRefusesInputsShorterThanTheHeaderSays) {
    const Bytes data = Pattern(100, 1);
    uint8_t* sealed = nullptr;
    int32_t sealed_length = 0;
    ASSERT_EQ(sec_PZEnc(data.data(), 100, &sealed, &sealed_length), 0);
    const Bytes copy(sealed, sealed + sealed_length);
    uint8_t* plain = nullptr;
    int32_t plain_length = 0;
    for (int32_t length : {0, 1, 127, 128, 227}) {
        // Exact-size inputs, so a read past them is caught.
        const std::unique_ptr<uint8_t[]> input(new uint8_t[length > 0 ? length : 1]);
        std::memcpy(input.get(), copy.data(), static_cast<size_t>(length));
        EXPECT_EQ(sec_PZDec(input.get(), length, &plain, &plain_length), -1) << length;
    }
    ASSERT_EQ(sec_PZDec(copy.data(), 228, &plain, &plain_length), 0);
    EXPECT_EQ(Bytes(plain, plain + plain_length), data);
}

// Changes made to a sealed file without the key pair, as someone holding the
// file can make them: bytes XORed at known keystream offsets, another file's
// RSA block put on this ciphertext, the file cut short. Each is refused
// whole, the caller's buffer untouched. A file of an earlier build (no tag)
// still reads.
TEST_F(Sealing, ChangedFilesAreRefusedWhole) {
    const Bytes data = Pattern(700, 21);
    ASSERT_EQ(WriteSealed(data), 700);
    const Bytes sealed = *ReadHostFile(kPath);
    ASSERT_EQ(WriteSealed(Pattern(700, 22)), 700);
    const Bytes other = *ReadHostFile(kPath);
    const auto flip = [](size_t at, uint8_t mask) {
        return [at, mask](Bytes file) {
            file[at] ^= mask;
            return file;
        };
    };
    struct Case {
        const char* what;
        std::function<Bytes(Bytes)> change;
        bool reads;
    };
    const Case cases[] = {
        {"as written", [](Bytes file) { return file; }, true},
        {"first plaintext byte XORed", flip(128, 0x01), false},
        {"a middle word XORed", flip(128 + 350, 0x5A), false},
        {"last plaintext byte XORed", flip(128 + 699, 0x80), false},
        {"another file's RSA block",
         [&](Bytes file) {
             std::copy(other.begin(), other.begin() + 128, file.begin());
             return file;
         },
         false},
        {"cut by one byte", [](Bytes file) { return Bytes(file.begin(), file.end() - 1); }, false},
        {"an earlier build's file",
         [&](Bytes) { return fp_test::SealInEarlierForm(TestSealingKeyPair(), kSerial, data); }, true},
    };
    for (const Case& c : cases) {
        WriteHostFile(kPath, c.change(sealed));
        const int32_t fd = qsee_file_open(kPath, QSEE_O_RDONLY);
        ASSERT_GT(fd, 0);
        EXPECT_EQ(sec_read(fd, nullptr, 0), c.reads ? 700 : 0) << c.what;
        Bytes buffer(700, 0xEE);
        EXPECT_EQ(sec_read(fd, buffer.data(), 700), c.reads ? 700 : 0) << c.what;
        EXPECT_EQ(buffer, c.reads ? data : Bytes(700, 0xEE)) << c.what;
        qsee_file_close(fd);
    }
}

// Mended: a plaintext longer than the caller's buffer is refused, not copied.
TEST_F(Sealing, ReadRefusesABufferShorterThanThePlaintext) {
    ASSERT_EQ(WriteSealed(Pattern(64, 5)), 64);
    const int32_t fd = qsee_file_open(kPath, QSEE_O_RDONLY);
    EXPECT_EQ(sec_read(fd, nullptr, 0), 64);
    const std::unique_ptr<uint8_t[]> small(new uint8_t[63]());
    EXPECT_EQ(sec_read(fd, small.get(), 63), 0);
    EXPECT_EQ(small[62], 0) << "nothing copied";
    qsee_file_close(fd);
}

// Mended: a null data pointer is a failure, not a success that wrote nothing.
TEST_F(Sealing, WriteWithoutDataFails) {
    const int32_t fd = qsee_file_open(kPath, QSEE_O_RDWR | QSEE_O_CREAT);
    EXPECT_EQ(sec_write(fd, nullptr, 10), -1);
    EXPECT_EQ(sec_write(fd, Pattern(4, 0).data(), 0), -1);
    EXPECT_EQ(sec_write(0, Pattern(4, 0).data(), 4), -1);
    qsee_file_close(fd);
    EXPECT_EQ(ReadHostFile(kPath)->size(), 0u);
}

TEST_F(Sealing, AnEmptyFileIsReadAsAPlainFile) {
    const int32_t fd = qsee_file_open(kPath, QSEE_O_RDWR | QSEE_O_CREAT);
    uint8_t buffer[4];
    EXPECT_EQ(sec_read(fd, buffer, 4), 0);
    EXPECT_TRUE(Logged("sec_read:file is empty."));
    FailFileCall(FileCall::Read, 1);
    EXPECT_EQ(sec_read(fd, buffer, 4), -1) << "the plain read's result";
    qsee_file_close(fd);
}

TEST_F(Sealing, ShortReadsAndWritesFail) {
    const Bytes data = Pattern(300, 9);
    ShortWrite(1, 200);
    EXPECT_EQ(WriteSealed(data), -1);
    ASSERT_EQ(WriteSealed(data), 300);
    ShortRead(2, 100);  // the second read: the whole file after the length query
    const int32_t fd = qsee_file_open(kPath, QSEE_O_RDONLY);
    EXPECT_EQ(sec_read(fd, nullptr, 0), 300);
    Bytes out(300);
    EXPECT_EQ(sec_read(fd, out.data(), 300), 0);
    qsee_file_close(fd);
}

// Unsealed data outlives neither its use nor its buffers: after a read the
// work buffers hold none of it, and no block is freed still holding it (the
// plaintext sec_PZDec leaves for its caller when a later call grows the
// buffers, or at exit).
TEST_F(Sealing, UnsealedDataIsWipedAfterItsReadAndBeforeAnyFree) {
    const Bytes secret = Pattern(3000, 99);
    const Bytes probe(secret.begin() + 1000, secret.begin() + 1064);
    const auto holds = [&](const uint8_t* buffer) {
        return std::search(buffer, buffer + SEC_DATA_BUFFER_SIZE, probe.begin(), probe.end()) !=
               buffer + SEC_DATA_BUFFER_SIZE;
    };
    WatchFreedBlocks(probe);
    ASSERT_EQ(WriteSealed(secret), 3000);
    ASSERT_EQ(ReadSealed(), secret);
    EXPECT_FALSE(holds(g_DataBuffer[0]));
    EXPECT_FALSE(holds(g_DataBuffer[1]));
    const Bytes sealed = *ReadHostFile(kPath);
    for (const bool at_exit : {false, true}) {
        uint8_t* plain = nullptr;
        int32_t length = 0;
        ASSERT_EQ(sec_PZDec(sealed.data(), static_cast<int32_t>(sealed.size()), &plain, &length), 0);
        ASSERT_EQ(Bytes(plain, plain + length), secret);
        if (at_exit) {
            pz_security_exit();
            pz_security_init();
        } else {
            ASSERT_EQ(WriteSealed(Pattern(500000, 5)), 500000);  // grows both buffers
        }
        EXPECT_EQ(FreedBlocksHoldingPattern(), 0) << (at_exit ? "at exit" : "at growth");
    }
}

// No sealed file's AES key or IV stays in the work buffers after a sealing
// call, nor its plaintext except where sec_PZDec hands it back (buffer 1):
// each call on data shorter than the 40-byte header and longer; unsealing a
// file of this build and of an earlier one (no tag), a file of this build
// whose tag fails, and without out pointers.
TEST_F(Sealing, NoKeyIvOrPlaintextStaysInTheWorkBuffers) {
    struct Call {
        const char* what;
        bool seals;    // runs on the data and gives its sealed form; else runs on a sealed file
        bool changed;  // a ciphertext byte of the file XORed first
        std::function<Bytes(const Bytes& input)> run;
        bool hands_back;  // the plaintext stays in buffer 1 for the caller
    };
    const auto unseal = [](bool out) {
        return [out](const Bytes& file) {
            uint8_t* plain = nullptr;
            int32_t length = 0;
            sec_PZDec(file.data(), static_cast<int32_t>(file.size()), out ? &plain : nullptr, out ? &length : nullptr);
            return Bytes{};
        };
    };
    const auto read = [](const Bytes& file) {
        WriteHostFile(kPath, file);
        ReadSealed();
        return Bytes{};
    };
    const Call calls[] = {
        {"sec_PZEnc", true, false,
         [](const Bytes& data) {
             uint8_t* sealed = nullptr;
             int32_t length = 0;
             EXPECT_EQ(sec_PZEnc(data.data(), static_cast<int32_t>(data.size()), &sealed, &length), 0);
             return sealed != nullptr ? Bytes(sealed, sealed + length) : Bytes{};
         },
         false},
        {"sec_write", true, false,
         [](const Bytes& data) {
             EXPECT_EQ(WriteSealed(data), static_cast<int32_t>(data.size()));
             return ReadHostFile(kPath).value_or(Bytes{});
         },
         false},
        {"sec_PZDec", false, false, unseal(true), true},
        {"sec_PZDec without out pointers", false, false, unseal(false), false},
        {"sec_PZDec, tag fails", false, true, unseal(true), false},
        {"sec_read", false, false, read, false},
        {"sec_read, tag fails", false, true, read, false},
    };
    const auto holds = [](int index, const Bytes& bytes) {
        const uint8_t* b = g_DataBuffer[index];
        return std::search(b, b + SEC_DATA_BUFFER_SIZE, bytes.begin(), bytes.end()) != b + SEC_DATA_BUFFER_SIZE;
    };
    for (const size_t size : {size_t{20}, size_t{3000}}) {
        const Bytes data = Pattern(size, 77);
        const Bytes probe = size <= 64 ? data : Bytes(data.begin() + 1000, data.begin() + 1064);
        for (const bool earlier : {false, true}) {
            for (const Call& c : calls) {
                if (earlier && (c.seals || c.changed)) continue;  // an earlier build's file has no tag to fail
                SCOPED_TRACE(testing::Message() << c.what << ", " << size << " bytes"
                                                << (earlier ? ", a file of an earlier build" : ""));
                Bytes input = data;
                std::optional<fp_test::OpenedFile> opened;
                if (!c.seals) {
                    if (earlier) {
                        input = fp_test::SealInEarlierForm(TestSealingKeyPair(), kSerial, data);
                    } else {
                        ASSERT_EQ(WriteSealed(data), static_cast<int32_t>(size));
                        input = *ReadHostFile(kPath);
                    }
                    opened = OpenWithOpenSsl(input);
                    if (c.changed) input[128 + size / 2] ^= 0x01;
                }
                // Only what this call leaves is looked at.
                for (uint8_t* buffer : g_DataBuffer) std::fill(buffer, buffer + SEC_DATA_BUFFER_SIZE, uint8_t{0});
                const Bytes sealed = c.run(input);
                if (c.seals) opened = OpenWithOpenSsl(sealed);
                ASSERT_TRUE(opened.has_value());
                for (int index = 0; index < 2; ++index) {
                    EXPECT_FALSE(holds(index, opened->key)) << "the key in buffer " << index;
                    EXPECT_FALSE(holds(index, opened->iv)) << "the IV in buffer " << index;
                }
                EXPECT_FALSE(holds(0, probe)) << "plaintext in buffer 0";
                EXPECT_EQ(holds(1, probe), c.hands_back) << "plaintext in buffer 1";
            }
        }
    }
}

TEST_F(Sealing, WorkBuffersGrowAboveTheirSizeAndSurviveAFailedGrowth) {
    const Bytes big = Pattern(500000, 11);
    ASSERT_EQ(WriteSealed(big), 500000);
    EXPECT_EQ(ReadSealed(), big);
    const auto opened = OpenWithOpenSsl(*ReadHostFile(kPath));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->data, big);

    // A failed growth leaves that buffer missing until a growth succeeds;
    // the next call that needs it makes it anew.
    FailAllocation(1);
    EXPECT_EQ(WriteSealed(big), -1);
    EXPECT_EQ(g_DataBuffer[0], nullptr);
    FailAllocation(1);
    EXPECT_EQ(WriteSealed(Pattern(10, 1)), -1);
    EXPECT_EQ(g_DataBuffer[0], nullptr);
    ASSERT_EQ(WriteSealed(Pattern(10, 1)), 10);
    EXPECT_EQ(ReadSealed(), Pattern(10, 1));
    ASSERT_EQ(WriteSealed(big), 500000);
    EXPECT_NE(g_DataBuffer[0], nullptr);
    EXPECT_EQ(ReadSealed(), big);
}

TEST_F(Sealing, EveryFailingAllocationRandomOrCryptoCallFails) {
    const Bytes big = Pattern(400000, 2);  // large enough that both buffers grow
    ASSERT_EQ(WriteSealed(big), 400000);
    // Each allocation in turn: a write grows both buffers once; a read grows
    // them four times, twice for the length query and twice for the data.
    for (int64_t n = 1; n <= 3; ++n) {
        pz_security_exit();
        pz_security_init();
        FailAllocation(n);
        EXPECT_EQ(WriteSealed(big), n <= 2 ? -1 : 400000) << "allocation " << n;
        FailAllocation(0);
    }
    for (int64_t n = 1; n <= 9; ++n) {
        pz_security_exit();
        pz_security_init();
        FailAllocation(n);
        EXPECT_EQ(ReadSealed(), n <= 8 ? std::nullopt : std::optional<Bytes>(big)) << "allocation " << n;
        FailAllocation(0);
    }
    SetRandomMode(RandomMode::Fail);
    EXPECT_EQ(WriteSealed(big), -1);
    SetRandomMode(RandomMode::Seeded);
    for (CryptoCall call : {CryptoCall::CipherInit, CryptoCall::CipherSetParam, CryptoCall::CipherEncrypt,
                            CryptoCall::BigInt, CryptoCall::RsaEncrypt, CryptoCall::Hmac}) {
        FailCrypto(call, 1);
        EXPECT_EQ(WriteSealed(Pattern(10, 1)), -1) << static_cast<int>(call);
    }
    FailCrypto(CryptoCall::Hmac, 2);  // the tag itself, after its key
    EXPECT_EQ(WriteSealed(Pattern(10, 1)), -1);
    FailSerialNumber(true);
    EXPECT_EQ(WriteSealed(Pattern(10, 1)), -1);
    FailSerialNumber(false);
    ASSERT_EQ(WriteSealed(Pattern(10, 1)), 10);
    for (CryptoCall call : {CryptoCall::CipherInit, CryptoCall::CipherSetParam, CryptoCall::CipherDecrypt,
                            CryptoCall::BigInt, CryptoCall::RsaDecrypt, CryptoCall::Hmac}) {
        FailCrypto(call, 1);
        EXPECT_FALSE(ReadSealed().has_value()) << static_cast<int>(call);
    }
    FailCrypto(CryptoCall::Hmac, 2);
    EXPECT_FALSE(ReadSealed().has_value());
    EXPECT_EQ(ReadSealed(), Pattern(10, 1));
}

TEST_F(Sealing, WithoutTheKeyPairNothingIsSealed) {
    pz_security_exit();
    RemoveSetting("host", SEC_KEY_PAIR_SETTING);
    pz_security_init();
    EXPECT_EQ(sec_key_record(), nullptr);
    EXPECT_EQ(WriteSealed(Pattern(10, 1)), -1);
}
