#include <gtest/gtest.h>

#include <cstring>

#include "fts.h"
#include "qsee/qsee_test.h"

using namespace qsee_test;

// With the 32-byte tag, n content bytes take n + 52 bytes on the host, so 120 bytes of content
// become 172.
static_assert(FTS_HEADER_SIZE == 20, "length word and IV");

namespace {

using Bytes = std::vector<uint8_t>;
const char* kPath = "/persist/data/fts_file";

// Produces the bytes seed, seed+3, seed+6 and so on, wrapping mod 256, so images from different
// seeds compare unequal.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + 3 * i);
    return bytes;
}

class Fts : public testing::Test {
protected:
    // Closing every possible descriptor lets a test end with files still open, and the live-block
    // check then shows that close releases everything open allocated.
    void TearDown() override {
        for (int32_t fd = 1; fd <= FTS_MAX_OPEN; ++fd) fts_close(fd);
        EXPECT_EQ(Heap().live_blocks, 0);
    }

    // O_TRUNC is needed because a file may only be rewritten with a different size after being
    // reopened with truncation.
    static int32_t WriteFile(const char* path, const Bytes& data) {
        const int32_t fd = fts_open(path, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
        if (fd < 1) return -1;
        const int32_t written = fts_write(fd, data.data(), static_cast<int32_t>(data.size()));
        fts_close(fd);
        return written;
    }

    // The buffer is sized from the stored length; an open failure or a short read yields nullopt
    // rather than partial data.
    static std::optional<Bytes> ReadFile(const char* path) {
        const int32_t fd = fts_open(path, QSEE_O_RDONLY);
        if (fd < 1) return std::nullopt;
        Bytes data(static_cast<size_t>(fts_getLength(fd)));
        const int32_t n = fts_read(fd, data.data(), static_cast<int32_t>(data.size()));
        fts_close(fd);
        if (n != static_cast<int32_t>(data.size())) return std::nullopt;
        return data;
    }
};

}  // namespace

// Layout traced: length at 0..3, IV at 4..19, ciphertext at 20..139, tag at 140..171 over bytes
// 0..139.
TEST_F(Fts, WrittenFilesHaveTheFormatAndReadBack) {
    const Bytes data = Pattern(120, 1);
    ASSERT_EQ(WriteFile(kPath, data), 120);
    const Bytes file = *ReadHostFile(kPath);
    ASSERT_EQ(file.size(), 172u);
    uint32_t n;
    std::memcpy(&n, file.data(), 4);
    EXPECT_EQ(n, 120u);
    EXPECT_EQ(gpCrypto_Integrity_Verify(file.data(), 140, file.data() + 140), 0);
    Bytes content(file.begin() + 20, file.begin() + 140);
    EXPECT_NE(content, data) << "encrypted";
    ASSERT_EQ(gpCrypto_Decrypt(content.data(), 120, file.data() + 4), 0);
    EXPECT_EQ(content, data);
    EXPECT_EQ(ReadFile(kPath), data);
}

// A different size on an already written descriptor is refused and logged, while the same size
// replaces the image.
TEST_F(Fts, FilesAreWrittenInOneShot) {
    ASSERT_EQ(WriteFile(kPath, Pattern(120, 1)), 120);
    int32_t fd = fts_open(kPath, QSEE_O_RDWR);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(fts_write(fd, Pattern(100, 2).data(), 100), -1);
    EXPECT_TRUE(Logged("fts Files should ONLY be written in one-shot,\" \"If you wanna write a file with different "
                       "size,\" \"Pls reopen it with O_TRUNC flag\""));
    EXPECT_EQ(fts_write(fd, Pattern(120, 3).data(), 120), 120) << "the same size is allowed";
    Bytes back(120);
    EXPECT_EQ(fts_read(fd, back.data(), 120), 120);
    EXPECT_EQ(back, Pattern(120, 3)) << "a reader sees the new image";
    fts_close(fd);
    fd = fts_open(kPath, QSEE_O_RDWR | QSEE_O_TRUNC);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(fts_write(fd, Pattern(100, 2).data(), 100), 100);
    EXPECT_EQ(fts_getLength(fd), 100);
    fts_close(fd);
    EXPECT_EQ(ReadFile(kPath), Pattern(100, 2));
}

// Whence 0, 1 and 2 seek from the start, the current position and the end, and the result is
// clamped into 0..20. Traced through the cases: -5 from the start gives 0, end+10 gives 20, 7
// gives 7, 7+3 gives 10, 10-30 gives 0, and 20-4 gives 16. INT32_MAX added to 16 stops at 20
// without wrapping, and whence 3 is refused.
TEST_F(Fts, SeekClampsIntoTheData) {
    ASSERT_EQ(WriteFile(kPath, Pattern(20, 1)), 20);
    const int32_t fd = fts_open(kPath, QSEE_O_RDONLY);
    struct {
        int32_t offset, whence, expected;
    } cases[] = {{-5, 0, 0}, {10, 2, 20}, {7, 0, 7}, {3, 1, 10}, {-30, 1, 0}, {-4, 2, 16}, {0x7FFFFFFF, 1, 20}, {1, 3, -1}};
    for (const auto& c : cases) EXPECT_EQ(fts_seek(fd, c.offset, c.whence), c.expected) << c.offset << "," << c.whence;
    ASSERT_EQ(fts_seek(fd, -4, 2), 16);
    uint8_t tail[8];
    // Only the 4 bytes left from position 16 are read, and a further read returns 0.
    EXPECT_EQ(fts_read(fd, tail, 8), 4);
    EXPECT_EQ(tail[3], Pattern(20, 1)[19]);
    EXPECT_EQ(fts_read(fd, tail, 8), 0);
}

// Removing a missing file counts as success, but a file is refused while it is open.
TEST_F(Fts, RemoveOpenMissingAndPresentFiles) {
    EXPECT_EQ(fts_remove("/persist/data/none"), 0);
    ASSERT_EQ(WriteFile(kPath, Pattern(4, 1)), 4);
    const int32_t fd = fts_open(kPath, QSEE_O_RDONLY);
    EXPECT_EQ(fts_remove(kPath), -1);
    EXPECT_TRUE(Logged("File has been opened!"));
    fts_close(fd);
    EXPECT_EQ(fts_remove(kPath), 0);
    EXPECT_FALSE(ReadHostFile(kPath).has_value());
}

// Flipping one bit in any byte (length, IV, content or tag), or dropping the last byte, makes open
// fail.
TEST_F(Fts, TamperedImagesAreRefused) {
    ASSERT_EQ(WriteFile(kPath, Pattern(16, 1)), 16);
    const Bytes good = *ReadHostFile(kPath);
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x10;
        WriteHostFile(kPath, bad);
        EXPECT_EQ(fts_open(kPath, QSEE_O_RDONLY), -1) << "byte " << i;
    }
    WriteHostFile(kPath, Bytes(good.begin(), good.end() - 1));
    EXPECT_EQ(fts_open(kPath, QSEE_O_RDONLY), -1);
    WriteHostFile(kPath, good);
    EXPECT_EQ(ReadFile(kPath), Pattern(16, 1));
}

// Mended: a stored length that disagrees with the file's size (or makes
// n + 52 wrap) is refused before anything is allocated or read.
TEST_F(Fts, StoredLengthMustMatchTheFileSize) {
    // Both off-by-one lengths are refused, and so is 0. 0xFFFFFFCC + 52 wraps to 0 in 32 bits.
    ASSERT_EQ(WriteFile(kPath, Pattern(16, 1)), 16);
    const Bytes good = *ReadHostFile(kPath);
    const int64_t allocations = Heap().allocations;
    for (uint32_t n : {15u, 17u, 0u, 0xFFFFFFCCu, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        Bytes bad = good;
        std::memcpy(bad.data(), &n, 4);
        WriteHostFile(kPath, bad);
        for (int32_t flags : {QSEE_O_RDONLY, QSEE_O_WRONLY, QSEE_O_RDWR}) {
            EXPECT_EQ(fts_open(kPath, flags), -1) << n << " flags " << flags;
        }
    }
    EXPECT_EQ(Heap().allocations, allocations) << "refused before allocating";
}

// The first descriptor is 1, a path can be open only once, and the mode decides whether reads or
// writes are allowed.
TEST_F(Fts, TableAndPermissions) {
    ASSERT_EQ(WriteFile(kPath, Pattern(8, 1)), 8);
    const int32_t reader = fts_open(kPath, QSEE_O_RDONLY);
    ASSERT_EQ(reader, 1);
    EXPECT_EQ(fts_open(kPath, QSEE_O_RDONLY), -1);
    EXPECT_TRUE(Logged("Multiple Opens Failed"));
    uint8_t byte = 0;
    EXPECT_EQ(fts_write(reader, &byte, 1), -1);
    EXPECT_EQ(fts_read(reader, nullptr, 1), -1);
    EXPECT_EQ(fts_read(reader, &byte, -1), -1);
    // 11 lies past the ten-slot table, and 0 is never a valid descriptor.
    EXPECT_EQ(fts_read(11, &byte, 1), -1);
    EXPECT_EQ(fts_close(0), -1);
    fts_close(reader);

    const int32_t writer = fts_open(kPath, QSEE_O_WRONLY);
    EXPECT_EQ(fts_getLength(writer), 8);
    EXPECT_EQ(fts_read(writer, &byte, 1), -1);
    fts_close(writer);

    // A newly created file has length 0: reading it returns 0, and so does a zero-byte write.
    const int32_t created = fts_open("/persist/data/new", QSEE_O_RDWR | QSEE_O_CREAT);
    EXPECT_EQ(fts_read(created, &byte, 1), 0);
    EXPECT_TRUE(Logged("Nothing to read "));
    EXPECT_EQ(fts_write(created, &byte, 0), 0);
    EXPECT_EQ(fts_open("/persist/data/absent", QSEE_O_RDONLY), -1);

    // The created file plus nine more fill all ten slots, so the eleventh open fails.
    std::vector<int32_t> fds = {created};
    for (int i = 0; i < 9; ++i) {
        const std::string path = "/persist/data/n" + std::to_string(i);
        fds.push_back(fts_open(path.c_str(), QSEE_O_RDWR | QSEE_O_CREAT));
        EXPECT_GE(fds.back(), 1);
    }
    EXPECT_EQ(fts_open("/persist/data/eleventh", QSEE_O_RDWR | QSEE_O_CREAT), -1) << "ten at most";
}

// Each injected fault, whether allocation, encryption, tag, host write, decryption or host read,
// turns the call into -1.
TEST_F(Fts, FailingAllocationsCryptoAndWritesGiveMinusOne) {
    ASSERT_EQ(WriteFile(kPath, Pattern(30, 1)), 30);
    for (int64_t n = 1; n <= 2; ++n) {  // the image, then the path copy
        FailAllocation(n);
        EXPECT_EQ(fts_open(kPath, QSEE_O_RDONLY), -1) << n;
        FailAllocation(0);
    }
    const int32_t fd = fts_open(kPath, QSEE_O_RDWR);
    FailAllocation(1);
    EXPECT_EQ(fts_write(fd, Pattern(30, 2).data(), 30), -1);
    for (CryptoCall call : {CryptoCall::GpEncrypt, CryptoCall::GpProtect}) {
        FailCrypto(call, 1);
        EXPECT_EQ(fts_write(fd, Pattern(30, 2).data(), 30), -1);
    }
    FailFileCall(FileCall::Write, 1);
    EXPECT_EQ(fts_write(fd, Pattern(30, 2).data(), 30), -1);
    // 82 is 30 content bytes plus the 52-byte overhead, and only 10 reach the host.
    ShortWrite(1, 10);
    EXPECT_EQ(fts_write(fd, Pattern(30, 2).data(), 30), -1);
    EXPECT_TRUE(Logged("Write Failed, len_actual = 10, nbytes = 82"));
    FailCrypto(CryptoCall::GpDecrypt, 1);
    uint8_t buffer[30];
    EXPECT_EQ(fts_read(fd, buffer, 30), -1);
    fts_close(fd);
    FailFileCall(FileCall::Read, 1);
    EXPECT_EQ(fts_open(kPath, QSEE_O_RDONLY), -1);
    // A short write left a file whose tag cannot verify.
    EXPECT_FALSE(ReadFile(kPath).has_value());
}

// The cut stops the host write after 40 bytes, so the stored length no longer matches the size and
// open refuses the file.
TEST_F(Fts, ATornWriteLeavesAFileThatCannotBeOpened) {
    ASSERT_EQ(WriteFile(kPath, Pattern(64, 1)), 64);
    const int32_t fd = fts_open(kPath, QSEE_O_WRONLY);
    ArmPowerCut({1, 40u, false});
    EXPECT_EQ(fts_write(fd, Pattern(64, 2).data(), 64), -1);
    fts_close(fd);
    RestorePower();
    EXPECT_EQ(ReadHostFile(kPath)->size(), 40u);
    EXPECT_EQ(fts_open(kPath, QSEE_O_RDONLY), -1);
}
