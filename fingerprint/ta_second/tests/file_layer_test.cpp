#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pa_file.h"
#include "pa_file_backend.h"
#include "pa_log.h"
#include "qsee/qsee_test.h"
#include "sec_seal.h"
#include "storage_fixture.h"

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;
const char* kDir = "/persist/data/pzfp/0_0/";
constexpr int32_t kTable = PZ_FPROTECT_TYPE_TABLE;

std::string CopyPath(int index) { return std::string(kDir) + "pzfeature_table" + std::to_string(index); }

// A record of the caller's: 64 bytes whose first byte is its generation and
// whose last byte is 0x5A when it is valid.
Bytes Record(uint8_t generation, bool valid = true) {
    Bytes bytes(64, generation);
    bytes.back() = valid ? 0x5A : 0x00;
    return bytes;
}

int32_t RecordValid(const uint8_t* buffer, int32_t length) { return length == 64 && buffer[63] == 0x5A ? 1 : 0; }

int32_t Commit(const Bytes& data) {
    const int32_t fd = pz_fprotect_open(kTable, QSEE_O_RDWR | QSEE_O_CREAT);
    if (fd <= 0) return -1;
    return pz_fprotect_write_and_close(fd, data.data(), static_cast<int32_t>(data.size()), kTable);
}

// The plaintext of copy i through the file layer, empty when it cannot be read.
Bytes ReadCopy(int index) {
    Bytes data(64);
    return pz_fprotect_read_copy(kTable, index, data.data(), 64) == 0 ? data : Bytes{};
}

uint32_t PresentSet() { return static_cast<uint32_t>(g_file_active_index_table & 0x7u); }

// The copies that really are on the disk, as a set of bits.
uint32_t CopiesOnDisk() {
    uint32_t set = 0;
    for (int i = 0; i < 3; ++i) set |= ReadHostFile(CopyPath(i)).has_value() ? 1u << i : 0u;
    return set;
}

std::vector<std::string> Removals() {
    std::vector<std::string> removed;
    for (const auto& entry : Journal()) {
        if (entry.op == "remove" && entry.result == 0) removed.push_back(entry.path);
    }
    return removed;
}

class ProtectedFiles : public pa_test::SealedStorage {
protected:
    void SetUp() override {
        SealedStorage::SetUp();
        ASSERT_EQ(qsee_file_mkdir("/persist/data/pzfp"), 0);
        ASSERT_EQ(qsee_file_mkdir("/persist/data/pzfp/0_0"), 0);
        ASSERT_EQ(pz_fprotect_set_dir(kDir), 0);
    }
    void TearDown() override {
        SealedStorage::TearDown();
        EXPECT_EQ(pzfile_open_count(), open_count_at_start_) << "every open is closed";
    }
    int32_t open_count_at_start_ = pzfile_open_count();
};

// Four commits from nothing go to copies 0, 1, 2, 0; each commit removes the
// oldest generation first and leaves the new copy the active one.
TEST_F(ProtectedFiles, CommitsRotateThroughTheThreeCopies) {
    const int expected_copy[] = {0, 1, 2, 0};
    const uint32_t expected_set[] = {0b101, 0b011, 0b110, 0b101};
    for (int w = 0; w < 4; ++w) {
        ClearJournal();
        ASSERT_EQ(Commit(Record(static_cast<uint8_t>(w + 1))), 0) << w;
        EXPECT_EQ(pz_fprotect_get_index_by_type(kTable), expected_copy[w]) << w;
        EXPECT_EQ(PresentSet(), expected_set[w]) << w;
        EXPECT_EQ(g_active_index_after_write, -1);
        EXPECT_EQ(ReadCopy(expected_copy[w]), Record(static_cast<uint8_t>(w + 1))) << w;
        if (w >= 2) {  // copies 0 and then 1 existed and are removed before the write
            ASSERT_EQ(Removals().size(), 1u) << w;
            EXPECT_EQ(Removals()[0], CopyPath((expected_copy[w] + 1) % 3)) << w;
        }
    }
    // What a read-only open of the type gives is the newest generation.
    Bytes data(64);
    const int32_t fd = pz_fprotect_open(kTable, QSEE_O_RDONLY);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(pz_fprotect_read(fd, data.data(), 64, kTable), 0);
    EXPECT_EQ(data, Record(4));
}

// The active copy of each set of present copies.
TEST(ProtectedFileIndex, NewestCopyOfEachSet) {
    const int expected[8] = {-1, 0, 1, 1, 2, 0, 2, 1};  // by set bits b2 b1 b0
    for (uint32_t set = 0; set < 8; ++set) {
        g_file_active_index_table = uint64_t{set} << 4 | 0x7;  // type 1's bits do not matter
        EXPECT_EQ(pz_fprotect_get_index_by_type(1), expected[set]) << set;
    }
    g_file_active_index_table = 0;
}

// After the first commit the set is {0, 2} with no copy 2 on the disk: a
// restore finds no older generation and fails, and (unlike removing every
// copy) leaves copy 0 where it is for the caller to judge.
TEST_F(ProtectedFiles, RestoreWithoutAnOlderGenerationFailsAndRemovesNothing) {
    ASSERT_EQ(Commit(Record(1, false)), 0);
    EXPECT_EQ(PresentSet(), 0b101u);
    Bytes data(64);
    EXPECT_EQ(pz_fprotect_restore_from_bak(kTable, data.data(), 64, RecordValid), -1);
    EXPECT_EQ(CopiesOnDisk(), 0b001u);
    EXPECT_EQ(ReadCopy(0), Record(1, false));
}

// A restore takes the previous generation when it holds, the oldest when only
// that one holds, and never writes a copy that fails the caller's check.
TEST_F(ProtectedFiles, RestoreTakesTheNewestOlderCopyThatPassesTheCheck) {
    struct Case {
        bool previous_valid, oldest_valid;
        int restored;  // generation written over the active copy, 0: none
    } cases[] = {{true, true, 2}, {false, true, 1}, {false, false, 0}};
    for (const Case& c : cases) {
        Fresh();
        // Generations 1, 2, 3 in copies 0, 1, 2 with all three present: the
        // active copy is 1, so the previous generation is copy 0 and the oldest copy 2.
        for (int i = 0; i < 3; ++i) {
            WriteHostFile(CopyPath(i), {});
        }
        g_file_active_index_table = 0;
        for (int i = 0; i < 3; ++i) {
            const int32_t fd = pzfile_open(CopyPath(i).c_str(), QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
            ASSERT_GT(fd, 0);
            const bool valid = i == 0 ? c.previous_valid : (i == 2 ? c.oldest_valid : false);
            const Bytes r = Record(static_cast<uint8_t>(i == 0 ? 2 : (i == 2 ? 1 : 3)), valid);
            ASSERT_EQ(pzfile_write(fd, r.data(), 64), 64);
            pzfile_close(fd);
        }
        pz_fprotect_scan(kTable);
        ASSERT_EQ(pz_fprotect_get_index_by_type(kTable), 1);
        Bytes data(64);
        const int32_t result = pz_fprotect_restore_from_bak(kTable, data.data(), 64, RecordValid);
        if (c.restored == 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(ReadCopy(1), Record(3, false)) << "the active copy is left as it was";
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(data, Record(static_cast<uint8_t>(c.restored)));
            EXPECT_EQ(ReadCopy(1), Record(static_cast<uint8_t>(c.restored)));
        }
    }
}

// A commit cut at each of its state-changing steps leaves the set of present
// copies equal to what is on the disk, and the last good generation readable.
TEST_F(ProtectedFiles, ACutCommitLeavesTheSetTrueAndTheLastGoodCopy) {
    for (int64_t at = 1; at <= 4; ++at) {
        Fresh();
        ASSERT_EQ(Commit(Record(1)), 0);
        ASSERT_EQ(Commit(Record(2)), 0);  // copies {0, 1}, active 1; the next commit opens 2, removes 0
        ArmPowerCut({at, std::nullopt, false});
        EXPECT_EQ(Commit(Record(3)), -1) << at;
        RestorePower();
        EXPECT_EQ(PresentSet() & ~CopiesOnDisk(), 0u) << "no copy marked present is missing, cut at " << at;
        const int32_t active = pz_fprotect_get_index_by_type(kTable);
        ASSERT_GE(active, 0) << at;
        EXPECT_EQ(ReadCopy(active), Record(2)) << at;
        // After a restart the newest copy on the disk holds generation 2, or
        // generation 3 whole (its write got there before the cut), or fails
        // the check and restores generation 2.
        pz_fprotect_scan(kTable);
        const Bytes newest = ReadCopy(pz_fprotect_get_index_by_type(kTable));
        if (newest != Record(3) && newest != Record(2)) {
            Bytes data(64);
            ASSERT_EQ(pz_fprotect_restore_from_bak(kTable, data.data(), 64, RecordValid), 0) << at;
            EXPECT_EQ(data, Record(2)) << at;
        }
    }
}

// A restart after copy 0's write was cut short (copy 1 already removed) finds
// {0, 2}: copy 0 is the active one, fails the caller's check, and the restore
// reads copy 2.
TEST_F(ProtectedFiles, RestartAfterACutWriteRestoresFromThePreviousGeneration) {
    for (uint8_t g = 1; g <= 3; ++g) ASSERT_EQ(Commit(Record(g)), 0);  // copies 1 and 2 present, active 2
    ArmPowerCut({3, 40, false});  // open copy 0, remove copy 1, then a torn write of copy 0
    EXPECT_EQ(Commit(Record(4)), -1);
    RestorePower();
    g_file_active_index_table = 0;
    pz_fprotect_scan(kTable);
    EXPECT_EQ(PresentSet(), 0b101u);
    ASSERT_EQ(pz_fprotect_get_index_by_type(kTable), 0);
    Bytes data(64);
    EXPECT_EQ(pz_fprotect_read_copy(kTable, 0, data.data(), 64), -1) << "the torn copy does not read whole";
    ASSERT_EQ(pz_fprotect_restore_from_bak(kTable, data.data(), 64, RecordValid), 0);
    EXPECT_EQ(data, Record(3));
    EXPECT_EQ(ReadCopy(0), Record(3));
}

// The directory is kept without its trailing slash and refused when longer
// than 255 characters; a copy path that would be cut is refused.
TEST_F(ProtectedFiles, DirectoryAndPathBounds) {
    char path[64];
    ASSERT_EQ(pz_fprotect_copy_path(kTable, 2, path, sizeof path), 0);
    EXPECT_STREQ(path, "/persist/data/pzfp/0_0/pzfeature_table2");
    EXPECT_EQ(pz_fprotect_copy_path(kTable, 2, path, 20), -1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(pz_fprotect_copy_path(kTable, 3, path, sizeof path), -1);
    EXPECT_EQ(pz_fprotect_set_dir(std::string(256, 'a').c_str()), -ENOENT);
    EXPECT_EQ(pz_fprotect_set_dir(("/" + std::string(254, 'a')).c_str()), 0);
}

// Files written through the layer are sealed: the bytes on the disk are not
// the plaintext, they read back exactly, and another device's file is refused.
TEST_F(ProtectedFiles, LayerSealsAndRefusesAnotherDevicesFile) {
    const Bytes data = Record(7);
    ASSERT_EQ(Commit(data), 0);
    const auto stored = ReadHostFile(CopyPath(0));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), SEC_RSA_BLOCK_SIZE + data.size());
    EXPECT_EQ(std::search(stored->begin(), stored->end(), data.begin(), data.begin() + 16), stored->end());
    EXPECT_EQ(ReadCopy(0), data);
    SetSerialNumber(0x5EA1ED + 1);
    EXPECT_TRUE(ReadCopy(0).empty());
}

// The backends this build does not select: the stub answers -1 to every
// call; plain files move their bytes as they are.
TEST_F(ProtectedFiles, StubAndPlainBackends) {
    using Stub = pa_file::Backend<PA_FILE_STUB>;
    uint8_t byte = 0;
    EXPECT_EQ(Stub::Open("/persist/data/x", QSEE_O_RDWR | QSEE_O_CREAT), -1);
    EXPECT_EQ(Stub::Read(1, &byte, 1), -1);
    EXPECT_EQ(Stub::Write(1, &byte, 1), -1);
    EXPECT_EQ(Stub::Remove("/persist/data/x"), -1);
    EXPECT_EQ(Stub::MakeDirectory("/persist/data/y"), -1);
    using Plain = pa_file::Backend<0>;
    const Bytes data = Record(9);
    const int32_t fd = Plain::Open("/persist/data/plain", QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(Plain::Write(fd, data.data(), 64), 64);
    EXPECT_EQ(Plain::GetSize(fd), 64);
    Plain::Close(fd);
    EXPECT_EQ(ReadHostFile("/persist/data/plain"), data);
}

}  // namespace
