/*
 * Tests the simulated file listener, secure file system and whole-file helpers, which work under
 * host directories given by FileRoot and SfsRoot. Paths are checked against the allowed trees
 * before anything reaches the disk. Faults can be injected per call, per path, as short transfers,
 * or as an armed power cut that drops or tears an operation and may lose unsynced writes. A
 * journal records state-changing calls with their fault and result for the tests to read back, and
 * Reset clears faults and journal between scenarios.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "qsee/qsee_test.h"

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;

const char* kPath = "/persist/data/item";

// Writes `bytes` as a new file through the listener; fsync when asked.
void Put(const char* path, const Bytes& bytes, bool sync) {
    // Creates or truncates the file, and a failing ASSERT returns only from this helper, not from
    // the calling test.
    const int32_t fd = qsee_file_open(path, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    // A valid descriptor is at least 1; failures come back as negative values.
    ASSERT_GE(fd, 1);
    ASSERT_EQ(qsee_file_write(fd, bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
    if (sync) {
        ASSERT_EQ(qsee_file_fsync(fd), 0);
    }
    ASSERT_EQ(qsee_file_close(fd), 0);
}

}  // namespace

TEST(QseeFiles, ListenerCallsWorkUnderTheSandbox) {
    EXPECT_EQ(qsee_file_open(kPath, QSEE_O_RDONLY), QSEE_ERROR_NOT_FOUND);
    const int32_t fd = qsee_file_open(kPath, QSEE_O_RDWR | QSEE_O_CREAT);
    ASSERT_GE(fd, 1);
    ASSERT_EQ(qsee_file_write(fd, "abcdef", 6), 6);
    // Whence 2 seeks from the end and 0 from the start, giving 6 then 2; whence 3 is refused.
    EXPECT_EQ(qsee_file_lseek(fd, 0, 2), 6);
    EXPECT_EQ(qsee_file_lseek(fd, 2, 0), 2);
    char buffer[8] = {};
    // From offset 2 a read of 8 returns the 4 bytes left.
    EXPECT_EQ(qsee_file_read(fd, buffer, 8), 4);
    EXPECT_STREQ(buffer, "cdef");
    EXPECT_EQ(qsee_file_lseek(fd, 0, 3), -1);
    EXPECT_EQ(qsee_file_fsync(fd), 0);
    EXPECT_EQ(qsee_file_close(fd), 0);
    // After closing, the descriptor is no longer valid, so a second close fails.
    EXPECT_EQ(qsee_file_close(fd), -1);
    EXPECT_EQ(ReadHostFile(kPath), Bytes({'a', 'b', 'c', 'd', 'e', 'f'}));
    // HostPath places a sandbox path under FileRoot by plain prefixing.
    EXPECT_EQ(HostPath(kPath), FileRoot() + kPath);

    EXPECT_EQ(qsee_file_dir_exists("/persist/data/"), 0);
    // dir_exists gives -1 both for a missing directory and for a path that names a file.
    EXPECT_EQ(qsee_file_dir_exists("/persist/data/featuretable"), -1);
    EXPECT_EQ(qsee_file_mkdir("/persist/data/featuretable"), 0);
    EXPECT_EQ(qsee_file_dir_exists("/persist/data/featuretable"), 0);
    EXPECT_EQ(qsee_file_dir_exists(kPath), -1);
    // A second tree besides /persist/data also accepts files.
    EXPECT_GE(qsee_file_open("/data/pellor/infp", QSEE_O_RDWR | QSEE_O_CREAT), 1);
    EXPECT_EQ(qsee_file_remove(kPath), 0);
    EXPECT_EQ(qsee_file_remove(kPath), QSEE_ERROR_NOT_FOUND);
}

TEST(QseeFiles, RefusedPaths) {
    // Refused: relative paths, .. components, paths outside the allowed trees, names sharing a
    // string prefix with an allowed directory but not its boundary, the root, the empty path, and
    // links in the sandbox that lead outside it.
    const std::string outside = FileRoot() + "/outside";
    std::filesystem::create_directories(outside);
    ASSERT_EQ(symlink(outside.c_str(), (FileRoot() + "/persist/data/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/f").c_str(), (FileRoot() + "/persist/data/filelink").c_str()), 0);
    for (const char* path : {"persist/data/x", "/persist/data/../x", "/persist/data/a/../../x", "/etc/passwd",
                             "/persist/database/x", "/data/pellorx", "/", "", "/persist/data/link/x",
                             "/persist/data/filelink"}) {
        EXPECT_EQ(qsee_file_open(path, QSEE_O_RDWR | QSEE_O_CREAT), -1) << path;
        EXPECT_EQ(qsee_file_mkdir(path), -1) << path;
        // The links were made under FileRoot only, so the secure file system, with its own root,
        // is not tried on them.
        if (std::string(path).find("link") == std::string::npos) {
            EXPECT_EQ(qsee_sfs_open(path, QSEE_O_RDWR | QSEE_O_CREAT), -1) << path;
        }
        // HostPath maps each refused path to an empty string.
        EXPECT_EQ(HostPath(path), "") << path;
    }
    EXPECT_EQ(qsee_file_open(nullptr, 0), -1);
    // Nothing was created through the links.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // A flag bit outside the known set is refused even alongside valid ones.
    EXPECT_EQ(qsee_file_open(kPath, 0x1000 | QSEE_O_CREAT), -1) << "unknown flag";
}

TEST(QseeFiles, NoFileServiceRefusesEveryCall) {
    Put(kPath, {1}, true);
    const int32_t fd = qsee_file_open(kPath, QSEE_O_RDWR);
    ASSERT_GE(fd, 1);
    // With the service gone each call fails with -1, including those on a descriptor opened
    // before; that descriptor stays open and closes once the service returns.
    SetFileServiceAvailable(false);
    uint8_t b;
    EXPECT_EQ(qsee_file_open(kPath, QSEE_O_RDONLY), -1);
    EXPECT_EQ(qsee_file_read(fd, &b, 1), -1);
    EXPECT_EQ(qsee_file_write(fd, &b, 1), -1);
    EXPECT_EQ(qsee_file_lseek(fd, 0, 0), -1);
    EXPECT_EQ(qsee_file_fsync(fd), -1);
    EXPECT_EQ(qsee_file_close(fd), -1);
    EXPECT_EQ(qsee_file_remove(kPath), -1);
    EXPECT_EQ(qsee_file_mkdir("/persist/data/d"), -1);
    EXPECT_EQ(qsee_file_dir_exists("/persist/data"), -1);
    SetFileServiceAvailable(true);
    EXPECT_EQ(qsee_file_close(fd), 0);
}

TEST(QseeFiles, InjectedFaults) {
    Put(kPath, {1, 2, 3, 4, 5, 6}, true);
    // FailFileCall(call, n) fails the n-th next call of that kind once; FailOpenOf fails opens of
    // one path only, leaving other paths working.
    FailFileCall(FileCall::Open, 2);
    int32_t fd = qsee_file_open(kPath, QSEE_O_RDWR);
    EXPECT_GE(fd, 1);
    EXPECT_EQ(qsee_file_open(kPath, QSEE_O_RDWR), -1);
    qsee_file_close(fd);
    FailOpenOf(kPath);
    EXPECT_EQ(qsee_file_open(kPath, QSEE_O_RDWR), -1);
    EXPECT_GE(qsee_file_open("/persist/data/other", QSEE_O_RDWR | QSEE_O_CREAT), 1);
    Reset();

    Put(kPath, {1, 2, 3, 4, 5, 6}, true);
    fd = qsee_file_open(kPath, QSEE_O_RDWR);
    // ShortRead(1, 2) cuts the next read to 2 bytes; the following read returns the other 4.
    ShortRead(1, 2);
    uint8_t buffer[6];
    EXPECT_EQ(qsee_file_read(fd, buffer, 6), 2);
    EXPECT_EQ(qsee_file_read(fd, buffer, 6), 4);
    ShortWrite(1, 3);
    // After reading all 6 bytes the offset is 6, so the 3 bytes written make the file 9 bytes
    // long, and the failed remove leaves it in place.
    EXPECT_EQ(qsee_file_write(fd, buffer, 6), 3);
    FailFileCall(FileCall::Fsync, 1);
    EXPECT_EQ(qsee_file_fsync(fd), -1);
    EXPECT_EQ(qsee_file_close(fd), 0);
    FailFileCall(FileCall::Remove, 1);
    EXPECT_EQ(qsee_file_remove(kPath), -1);
    EXPECT_TRUE(ReadHostFile(kPath).has_value());
    EXPECT_EQ(ReadHostFile(kPath)->size(), 9u);
    // Six entries means the plain open, the reads and the closes were not journaled.
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 6u);  // open, write, fsync of Put; then write, fsync, remove
    EXPECT_EQ(journal[3].op, "write");
    EXPECT_EQ(journal[3].fault, "short");
    EXPECT_EQ(journal[3].result, 3);
    EXPECT_EQ(journal[4].fault, "failed");
    EXPECT_EQ(journal[5].op, "remove");
    EXPECT_EQ(journal[5].fault, "failed");
}

// A power cut at each state-changing operation of a small sequence, each kind
// of cut: what the disk holds afterwards, and the journal.
TEST(QseeFiles, PowerCutsDropTearAndLoseUnsyncedWrites) {
    // In case {2, 1, true} the torn byte was never synced, so losing unsynced changes takes a back
    // to {9,9}; in case {2, none, false} the truncating open already emptied a.
    struct Case {
        int64_t at;
        std::optional<uint32_t> torn;
        bool lose;
        std::optional<Bytes> synced_file;  // "/persist/data/a", synced before the sequence as {9,9}
        std::optional<Bytes> new_file;     // "/persist/data/b", created by the sequence
        const char* fault;
    } cases[] = {
        // Sequence: open a (truncate) | write a {1,2,3,4} | open b (create) | write b {5,6} | fsync b.
        {1, std::nullopt, false, Bytes{9, 9}, std::nullopt, "dropped"},
        {2, std::nullopt, false, Bytes{}, std::nullopt, "dropped"},
        {2, 1u, false, Bytes{1}, std::nullopt, "torn"},
        {2, 1u, true, Bytes{9, 9}, std::nullopt, "torn"},
        {4, std::nullopt, false, Bytes{1, 2, 3, 4}, Bytes{}, "dropped"},
        {4, std::nullopt, true, Bytes{9, 9}, std::nullopt, "dropped"},
        {5, std::nullopt, true, Bytes{9, 9}, std::nullopt, "dropped"},
        {6, std::nullopt, true, Bytes{9, 9}, Bytes{5, 6}, "dropped"},  // b was synced before the cut
    };
    for (const Case& c : cases) {
        Reset();
        Put("/persist/data/a", {9, 9}, true);
        const size_t before = Journal().size();
        // Arms a cut at the at-th journaled operation from now; torn keeps that many bytes of the
        // cut write, and lose discards changes not yet synced.
        ArmPowerCut({c.at, c.torn, c.lose});
        const int32_t a = qsee_file_open("/persist/data/a", QSEE_O_RDWR | QSEE_O_TRUNC);
        qsee_file_write(a, "\x01\x02\x03\x04", 4);
        const int32_t b = qsee_file_open("/persist/data/b", QSEE_O_RDWR | QSEE_O_CREAT);
        qsee_file_write(b, "\x05\x06", 2);
        qsee_file_fsync(b);
        qsee_file_mkdir("/persist/data/d");  // the sixth operation
        const std::string label = "cut at " + std::to_string(c.at);
        EXPECT_TRUE(PowerIsCut()) << label;
        EXPECT_EQ(ReadHostFile("/persist/data/a"), c.synced_file) << label;
        EXPECT_EQ(ReadHostFile("/persist/data/b"), c.new_file) << label;
        // The mkdir, the sixth operation, falls after every cut point, so d never exists.
        EXPECT_EQ(qsee_file_dir_exists("/persist/data/d"), -1) << label;
        // Calls on a descriptor the cut kept from being opened reach no disk.
        const auto journal = Journal();
        // The cut operation and each later one are journaled with result -1: the cut one with its
        // case's fault, later ones as after-cut.
        ASSERT_GE(journal.size(), before + static_cast<size_t>(c.at)) << label;
        for (size_t i = before; i < journal.size(); ++i) {
            const auto& entry = journal[i];
            const int64_t k = static_cast<int64_t>(i - before) + 1;
            EXPECT_EQ(entry.fault, k < c.at ? std::string() : k == c.at ? c.fault : "after-cut") << label << " op " << k;
            if (k >= c.at) {
                EXPECT_EQ(entry.result, -1) << label << " op " << k;
            }
        }
        // After the cut, reads work and every change is refused.
        uint8_t byte;
        // a is reopened only when it still holds bytes; a read works while the write and remove
        // are refused.
        if (c.synced_file.has_value() && !c.synced_file->empty()) {
            const int32_t fd = qsee_file_open("/persist/data/a", QSEE_O_RDONLY);
            EXPECT_EQ(qsee_file_read(fd, &byte, 1), 1) << label;
            EXPECT_EQ(qsee_file_write(fd, &byte, 1), -1) << label;
            EXPECT_EQ(qsee_file_remove("/persist/data/a"), -1) << label;
        }
        RestorePower();
        // RestorePower lifts the cut, so the same mkdir now succeeds.
        EXPECT_EQ(qsee_file_mkdir("/persist/data/d"), 0) << label;
    }
}

TEST(QseeFiles, SecureFileSystemLivesInItsOwnSandbox) {
    // Secure files live under SfsRoot, apart from FileRoot, so this path never shows through
    // ReadHostFile; getSize reports 6, and a 5-byte read after seeking to 1 returns the rest.
    const int32_t fd = qsee_sfs_open(kPath, QSEE_O_RDWR | QSEE_O_CREAT);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(qsee_sfs_write(fd, "secret", 6), 6);
    uint32_t size = 0;
    EXPECT_EQ(qsee_sfs_getSize(fd, &size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(qsee_sfs_seek(fd, 1, 0), 1);
    char buffer[6] = {};
    EXPECT_EQ(qsee_sfs_read(fd, buffer, 5), 5);
    EXPECT_STREQ(buffer, "ecret");
    EXPECT_EQ(qsee_sfs_close(fd), 0);
    EXPECT_FALSE(ReadHostFile(kPath).has_value());
    EXPECT_TRUE(std::filesystem::exists(SfsHostPath(kPath)));
    EXPECT_NE(SfsRoot(), FileRoot());
    EXPECT_EQ(qsee_sfs_open("/persist/data/none", QSEE_O_RDONLY), QSEE_ERROR_NOT_FOUND);
    EXPECT_EQ(qsee_sfs_rm(kPath), 0);
    EXPECT_FALSE(std::filesystem::exists(SfsHostPath(kPath)));
}

TEST(QseePersistentObjects, CipherTagAndWholeFileIo) {
    const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes data = plain;
    uint8_t iv1[16], iv2[16];
    // Encryption works in place and writes a fresh 16-byte IV each call, so the same plaintext
    // encrypts differently; decrypting with iv1 restores it.
    ASSERT_EQ(gpCrypto_Encrypt(data.data(), 10, iv1), 0);
    EXPECT_NE(data, plain);
    Bytes again = plain;
    ASSERT_EQ(gpCrypto_Encrypt(again.data(), 10, iv2), 0);
    EXPECT_NE(again, data) << "a fresh IV each time";
    ASSERT_EQ(gpCrypto_Decrypt(data.data(), 10, iv1), 0);
    EXPECT_EQ(data, plain);

    uint8_t tag[32];
    // Verifying 9 of the 10 bytes, or the tag with one bit flipped, gives an authentication error.
    ASSERT_EQ(gpCrypto_Integrity_Protect(plain.data(), 10, tag), 0);
    EXPECT_EQ(gpCrypto_Integrity_Verify(plain.data(), 10, tag), 0);
    EXPECT_EQ(gpCrypto_Integrity_Verify(plain.data(), 9, tag), QSEE_ERROR_AUTHENTICATION);
    tag[31] ^= 0x80;
    EXPECT_EQ(gpCrypto_Integrity_Verify(plain.data(), 10, tag), QSEE_ERROR_AUTHENTICATION);

    uint32_t count = 0;
    // The whole-file write goes through the listener, so the bytes show in the host file; the read
    // returns only as many bytes as asked and reports that count.
    ASSERT_EQ(gpFileIO_Write_File(kPath, plain.data(), 10, &count), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(ReadHostFile(kPath), plain);
    uint8_t head[4];
    ASSERT_EQ(gpFileIO_Read_File(kPath, head, 4, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(head[3], 4);
    EXPECT_EQ(gpFileIO_Remove_File(kPath), 0);
    EXPECT_EQ(gpFileIO_Read_File(kPath, head, 4, &count), QSEE_ERROR_NOT_FOUND);

    // Encryption depends on the random source: with it failing, the call fails.
    SetRandomMode(RandomMode::Fail);
    EXPECT_NE(gpCrypto_Encrypt(data.data(), 10, iv1), 0);
}
