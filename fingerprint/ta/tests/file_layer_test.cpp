/*
 * Typed tests run one file's life and a copy through five file backends, each chosen by an
 * integer: 0 for plain listener files, then the stub, the secure file system, the protected-file
 * store and the sealed files. They check both what each call returns and what bytes reach the host
 * disk. SetUp installs the sealing key pair before starting the security layer. TearDown stops
 * that layer, closes descriptors 1 to FTS_MAX_OPEN and requires that no heap block is left live.
 * Two untyped tests call the pzfile_ functions directly: one checks that the build uses type 0,
 * and one checks that a failing copy leaves no destination.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pz_file.h"
#include "pz_file_backends.h"
#include "qsee/qsee_test.h"
#include "sealing_key.h"

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;
const char* kPath = "/persist/data/layer_item";

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    // Byte i is seed + 5*i + (i >> 9), truncated to 8 bits. The 5*i term repeats every 256 bytes,
    // so the i >> 9 term adds 1 for every 512 bytes passed. Bytes 0 and 512 with seed 7 are then 7
    // and 8, so a block copied to the wrong place no longer matches.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + 5 * i + (i >> 9));
    return bytes;
}

template <typename T>
class FileLayer : public testing::Test {
protected:
    void SetUp() override {
        SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
        pz_security_init();
    }
    void TearDown() override {
        pz_security_exit();
        // Closing every descriptor the store can hand out frees anything an earlier failed
        // assertion left open, so the heap check that follows does not count leaked blocks.
        for (int32_t fd = 1; fd <= FTS_MAX_OPEN; ++fd) fts_close(fd);
        EXPECT_EQ(Heap().live_blocks, 0);
    }
};

using Backends = testing::Types<std::integral_constant<int32_t, 0>, std::integral_constant<int32_t, pzfile::kStub>,
                                std::integral_constant<int32_t, pzfile::kSfs>, std::integral_constant<int32_t, pzfile::kFts>,
                                std::integral_constant<int32_t, pzfile::kSealed>>;
// Each typed test runs once per listed backend, five runs in all.
TYPED_TEST_SUITE(FileLayer, Backends);

}  // namespace

// One file's life through each backend: what the caller sees and what lands
// on the disk.
TYPED_TEST(FileLayer, WriteReadSizeAndRemove) {
    using Layer = pzfile::Backend<TypeParam::value>;
    constexpr int32_t kType = TypeParam::value;
    const Bytes data = Pattern(300, 7);
    const int32_t fd = Layer::Open(kPath, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    EXPECT_TRUE(Logged("pzfile_open:/persist/data/layer_item FileType : " + std::to_string(kType)));
    // An fsync on the new descriptor returns 0 on every backend, even the stub, which only logs
    // that it has no fsync.
    EXPECT_EQ(Layer::Fsync(fd), 0);
    // The stub opens nothing: each call returns -1 and the test ends there.
    if constexpr (kType == pzfile::kStub) {
        EXPECT_EQ(fd, -1);
        uint8_t byte = 0;
        EXPECT_EQ(Layer::Write(1, data.data(), 300), -1);
        EXPECT_EQ(Layer::Read(1, &byte, 1), -1);
        EXPECT_EQ(Layer::GetSize(1), -1);
        EXPECT_EQ(Layer::Seek(1, 0, 0), -1);
        EXPECT_EQ(Layer::Close(1), -1);
        EXPECT_EQ(Layer::Remove(kPath), -1);
        EXPECT_EQ(Layer::MakeDirectory("/persist/data/d"), -1);
        EXPECT_EQ(Layer::CheckDirectory("/persist/data"), -1);
        EXPECT_TRUE(Logged("FS_SFS file system not support fsync()."));
        return;
    }
    ASSERT_GE(fd, 1);
    ASSERT_EQ(Layer::Write(fd, data.data(), 300), 300);
    EXPECT_EQ(Layer::Close(fd), 0);

    // Type 0 stores the 300 bytes unchanged. The secure file system stores nothing at the listener
    // path, only at its own host path. The protected store writes 52 bytes beyond the data (352 in
    // all), and the sealed file writes 128 beyond it (428).
    const auto listener_file = ReadHostFile(kPath);
    switch (kType) {
        case 0: EXPECT_EQ(listener_file, data); break;
        case pzfile::kSfs:
            EXPECT_FALSE(listener_file.has_value());
            EXPECT_TRUE(std::filesystem::exists(SfsHostPath(kPath)));
            break;
        case pzfile::kFts: EXPECT_EQ(listener_file->size(), 352u); break;
        case pzfile::kSealed: EXPECT_EQ(listener_file->size(), 428u); break;
    }

    const int32_t again = Layer::Open(kPath, QSEE_O_RDWR);
    ASSERT_GE(again, 1);
    EXPECT_EQ(Layer::GetSize(again), 300);
    Bytes back(300);
    EXPECT_EQ(Layer::Read(again, back.data(), 300), 300);
    EXPECT_EQ(back, data);
    // Seeking to 290 in the 300-byte file leaves 10 bytes, so a read that asks for 300 returns 10.
    // The sealed backend is not asked to seek.
    if constexpr (kType != pzfile::kSealed) {
        EXPECT_EQ(Layer::Seek(again, 290, 0), 290);
        EXPECT_EQ(Layer::Read(again, back.data(), 300), 10);
    }
    EXPECT_EQ(Layer::Fsync(again), 0);
    EXPECT_EQ(Layer::Close(again), 0);
    EXPECT_EQ(Layer::Remove(kPath), 0);
    // Once the file is removed, an open for reading gives no valid descriptor.
    EXPECT_LT(Layer::Open(kPath, QSEE_O_RDONLY), 1);

    // Directories: the secure file system has none to make or check.
    EXPECT_EQ(Layer::CheckDirectory("/persist/data/dir"), kType == pzfile::kSfs ? 0 : -1);
    EXPECT_EQ(Layer::MakeDirectory("/persist/data/dir"), 0);
    EXPECT_EQ(Layer::CheckDirectory("/persist/data/dir"), 0);
    EXPECT_EQ(std::filesystem::is_directory(HostPath("/persist/data/dir")), kType != pzfile::kSfs);
}

TYPED_TEST(FileLayer, CopyMovesEveryBlock) {
    using Layer = pzfile::Backend<TypeParam::value>;
    constexpr int32_t kType = TypeParam::value;
    // The protected files take one write per file: one block is what they copy.
    const Bytes data = Pattern(kType == pzfile::kFts ? 9000 : 25000, 3);
    const int32_t fd = Layer::Open("/persist/data/source", QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    Layer::Write(fd, data.data(), static_cast<int32_t>(data.size()));
    Layer::Close(fd);
    if constexpr (kType == pzfile::kStub) {
        EXPECT_EQ(Layer::Copy("/persist/data/source", "/persist/data/copy"), -1);
        return;
    }
    if constexpr (kType == pzfile::kSealed) {
        // The sealed image is copied as it is and unseals to the same data.
        EXPECT_EQ(Layer::Copy("/persist/data/source", "/persist/data/copy"), 0);
        const int32_t copy = Layer::Open("/persist/data/copy", QSEE_O_RDONLY);
        Bytes back(data.size());
        EXPECT_EQ(Layer::Read(copy, back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(data.size()));
        EXPECT_EQ(back, data);
        Layer::Close(copy);
        return;
    }
    ASSERT_EQ(Layer::Copy("/persist/data/source", "/persist/data/copy"), 0);
    const int32_t copy = Layer::Open("/persist/data/copy", QSEE_O_RDONLY);
    // The buffer is one byte longer than the data. A read that returns exactly data.size()
    // therefore shows the copy carries no extra bytes.
    Bytes back(data.size() + 1);
    EXPECT_EQ(Layer::Read(copy, back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(data.size()));
    back.pop_back();
    EXPECT_EQ(back, data);
    Layer::Close(copy);
}

TEST(PzFile, TheBuildSelectsPlainNormalWorldFiles) {
    EXPECT_EQ(FileType, 0);
    const int32_t fd = pzfile_open(kPath, QSEE_O_RDWR | QSEE_O_CREAT);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(pzfile_write(fd, reinterpret_cast<const uint8_t*>("plain"), 5), 5);
    EXPECT_EQ(pzfile_getsize(fd), 5);
    uint8_t buffer[5];
    EXPECT_EQ(pzfile_read(fd, buffer, 5), 5) << "getsize leaves the file at its start";
    EXPECT_EQ(pzfile_fsync(fd), 0);
    EXPECT_EQ(pzfile_lseek(fd, 1, 0), 1);
    EXPECT_EQ(pzfile_close(fd), 0);
    EXPECT_EQ(ReadHostFile(kPath), Bytes({'p', 'l', 'a', 'i', 'n'}));
    EXPECT_EQ(pzfile_dircheck("/persist/data/featuretable"), -1);
    EXPECT_EQ(pzfile_mkdir("/persist/data/featuretable"), 0);
    EXPECT_EQ(pzfile_dircheck("/persist/data/featuretable"), 0);
    EXPECT_EQ(pzfile_remove(kPath), 0);
}

// Mended: a failed write or read ends the copy with -1 and no partial
// destination; before, the copy reported success over a short file.
TEST(PzFile, CopyFailsWholeAndLeavesNoPartialDestination) {
    // An older 10-byte copy sits at the destination. After every failure below, neither it nor
    // part of the new copy may remain.
    WriteHostFile("/persist/data/source", Pattern(30000, 1));
    WriteHostFile("/persist/data/copy", Pattern(10, 9));  // an older copy
    struct {
        FileCall call;
        int64_t n;
    } faults[] = {{FileCall::Write, 2}, {FileCall::Write, 3}, {FileCall::Read, 2}};
    for (const auto& fault : faults) {
        FailFileCall(fault.call, fault.n);
        EXPECT_EQ(pzfile_copy("/persist/data/source", "/persist/data/copy"), -1);
        EXPECT_FALSE(ReadHostFile("/persist/data/copy").has_value());
    }
    // Here the first write stores only 100 bytes, and the copy must treat that short write as a
    // failure.
    ShortWrite(1, 100);
    EXPECT_EQ(pzfile_copy("/persist/data/source", "/persist/data/copy"), -1);
    EXPECT_FALSE(ReadHostFile("/persist/data/copy").has_value());
    EXPECT_EQ(pzfile_copy("/persist/data/missing", "/persist/data/copy"), -1);
    EXPECT_TRUE(Logged("can't open /persist/data/missing"));
    // When the destination cannot be opened, the copy fails and logs that path.
    FailOpenOf("/persist/data/copy");
    EXPECT_EQ(pzfile_copy("/persist/data/source", "/persist/data/copy"), -1);
    EXPECT_TRUE(Logged("can't open /persist/data/copy"));
    // Once the faults are cleared and the source written again, a full copy must succeed, match
    // byte for byte and leave no heap block live.
    Reset();
    WriteHostFile("/persist/data/source", Pattern(30000, 1));
    ASSERT_EQ(pzfile_copy("/persist/data/source", "/persist/data/copy"), 0);
    EXPECT_EQ(ReadHostFile("/persist/data/copy"), Pattern(30000, 1));
    EXPECT_EQ(Heap().live_blocks, 0);
}
