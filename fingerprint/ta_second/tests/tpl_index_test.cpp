// The labelled-template index and its template files under R/pzfp/raw/C_G/.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pa_storage.h"
#include "pa_tpl_index.h"
#include "qsee/qsee_test.h"
#include "storage_fixture.h"

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kRaw = "/persist/data/pzfp/raw/0_0/";
const std::string kIndex = kRaw + "tpl_index_table";

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 7));
    return bytes;
}

// One index record as the file holds it, made by the test.
Bytes Record(const std::string& label, uint32_t id) {
    Bytes r(264, 0);
    std::memcpy(r.data(), label.data(), std::min<size_t>(label.size(), 256));
    for (int i = 0; i < 4; ++i) r[256 + i] = static_cast<uint8_t>(id >> (8 * i));
    return r;
}

struct Parsed {
    std::string label;
    uint32_t id;
};

// The index file read back by the test: whole records only.
std::vector<Parsed> ParseIndex() {
    const auto file = ReadHostFile(kIndex);
    std::vector<Parsed> records;
    if (!file) return records;
    for (size_t at = 0; at + 264 <= file->size(); at += 264) {
        const auto* p = file->data() + at;
        records.push_back({std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 256)),
                           static_cast<uint32_t>(p[256] | p[257] << 8 | p[258] << 16 | uint32_t{p[259]} << 24)});
    }
    return records;
}

Bytes Load(uint32_t id, size_t capacity) {
    Bytes buffer(capacity);
    const int32_t n = load_TemplateFromFile(id, buffer.data(), static_cast<int32_t>(capacity));
    if (n < 0) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

class TemplateIndex : public pa_test::SealedStorage {
protected:
    void SetUp() override {
        SealedStorage::SetUp();
        ASSERT_EQ(init_fp_file(), 0);
    }
    void TearDown() override {
        pa_tpl_index_free();
        SealedStorage::TearDown();
    }
    static uint32_t Save(const std::string& label, const Bytes& packed) {
        uint32_t id = 0;
        EXPECT_EQ(save_TemplateToFile(label.c_str(), packed.data(), static_cast<int32_t>(packed.size()), &id), 0);
        return id;
    }
};

// Saving appends records in order, a label saved again keeps its id, ids start
// at the fixed value when the random call fails and go on at the largest + 1;
// templates are plain files holding the packed bytes; deletion removes files
// and records.
TEST_F(TemplateIndex, SaveLoadAndDelete) {
    SetRandomMode(RandomMode::Fail);
    EXPECT_EQ(create_TemplateIndexTable(), 0);
    EXPECT_TRUE(ReadHostFile(kIndex).has_value()) << "an empty index is made";
    const Bytes a = Pattern(3000, 1), b = Pattern(2000, 2), c = Pattern(100, 3);
    const uint32_t first = Save("left thumb", a);
    EXPECT_EQ(first, PA_FIRST_ID_FALLBACK);
    EXPECT_EQ(Save("right index", b), first + 1);
    EXPECT_EQ(Save("left thumb", c), first) << "the label keeps its id";
    const auto records = ParseIndex();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].label, "left thumb");
    EXPECT_EQ(records[0].id, first);
    EXPECT_EQ(records[1].label, "right index");
    EXPECT_EQ(ReadHostFile(kRaw + std::to_string(first)), c) << "plain, no CRC word";
    EXPECT_EQ(Load(first + 1, 2000), b);
    ASSERT_NE(Seek("right index"), nullptr);
    EXPECT_EQ(Seek("right index")->index_id, first + 1);
    EXPECT_EQ(Seek("middle"), nullptr);

    // A restart reads the same list back.
    pa_tpl_index_free();
    EXPECT_EQ(create_TemplateIndexTable(), 2);
    EXPECT_EQ(delete_all("middle"), 0);
    EXPECT_EQ(delete_all("left thumb"), 1);
    EXPECT_FALSE(ReadHostFile(kRaw + std::to_string(first)).has_value());
    ASSERT_EQ(ParseIndex().size(), 1u);
    EXPECT_EQ(Save("left thumb", a), first + 2) << "the largest id + 1";
    EXPECT_EQ(delete_all(PA_TPL_DELETE_ALL), 2);
    EXPECT_TRUE(ParseIndex().empty());
    EXPECT_FALSE(ReadHostFile(kRaw + std::to_string(first + 1)).has_value());
}

// A save whose index rewrite fails adds no record to the list in memory (a
// label already listed keeps its own), so the next rewrite lists only what
// was saved.
TEST_F(TemplateIndex, FailedIndexWriteAddsNoRecord) {
    EXPECT_EQ(create_TemplateIndexTable(), 0);
    const uint32_t first = Save("left thumb", Pattern(300, 1));
    // The index's write fails, or its flush (the rewrite may not have reached the disk).
    for (const FileCall call : {FileCall::Write, FileCall::Fsync}) {
        for (const char* label : {"right index", "left thumb"}) {
            FailFileCall(call, 1);
            uint32_t id = 0;
            const Bytes packed = Pattern(200, 2);
            EXPECT_EQ(save_TemplateToFile(label, packed.data(), 200, &id), -1) << label;
        }
    }
    EXPECT_EQ(Seek("right index"), nullptr);
    ASSERT_NE(Seek("left thumb"), nullptr);
    EXPECT_EQ(Seek("left thumb")->index_id, first);
    EXPECT_EQ(Save("middle", Pattern(100, 3)), first + 1);
    const auto records = ParseIndex();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].label, "left thumb");
    EXPECT_EQ(records[1].label, "middle");
}

// Labels end at 255 characters, whether saved or read from the file.
TEST_F(TemplateIndex, LabelsEndAt255Characters) {
    const std::string longer(300, 'x');
    const uint32_t id = Save(longer, Pattern(10, 4));
    ASSERT_EQ(ParseIndex().size(), 1u);
    EXPECT_EQ(ParseIndex()[0].label, std::string(255, 'x'));
    EXPECT_EQ(ReadHostFile(kIndex)->at(255), 0);
    ASSERT_NE(Seek(std::string(255, 'x').c_str()), nullptr);
    EXPECT_EQ(Seek(longer.c_str())->index_id, id);

    // A record whose label fills all 256 bytes is read with its last byte cut.
    pa_tpl_index_free();
    Bytes file = Record(std::string(256, 'y'), 77);
    WriteHostFile(kIndex, file);
    WriteHostFile(kRaw + "77", Pattern(5, 5));
    EXPECT_EQ(create_TemplateIndexTable(), 1);
    ASSERT_NE(pa_tpl_index_first(), nullptr);
    EXPECT_EQ(std::string(pa_tpl_index_first()->label), std::string(255, 'y'));
}

// A torn last record is not read; a record whose template file is missing is
// dropped and the index rewritten without it.
TEST_F(TemplateIndex, WholeRecordsWithTheirFilesOnly) {
    Bytes file = Record("one", 10);
    const Bytes two = Record("two", 11), three = Record("three", 12);
    file.insert(file.end(), two.begin(), two.end());
    file.insert(file.end(), three.begin(), three.begin() + 263);
    WriteHostFile(kIndex, file);
    WriteHostFile(kRaw + "10", Pattern(5, 1));
    WriteHostFile(kRaw + "12", Pattern(5, 1));
    EXPECT_EQ(create_TemplateIndexTable(), 1);
    EXPECT_TRUE(Logged("\"File missing:" + kRaw + "11.\""));
    const auto records = ParseIndex();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].label, "one");
    EXPECT_EQ(Seek("three"), nullptr);
    EXPECT_EQ(ReadHostFile(kIndex)->size(), 264u);

    // A file shorter than one record holds none.
    pa_tpl_index_free();
    WriteHostFile(kIndex, Bytes(263, 'z'));
    EXPECT_EQ(create_TemplateIndexTable(), 0);
    EXPECT_EQ(pa_tpl_index_first(), nullptr);
}

// Every allocation of a load failed in turn: -1, the list empty, no block left.
TEST_F(TemplateIndex, FailedAllocationFreesTheList) {
    Bytes file;
    for (uint32_t id = 20; id < 24; ++id) {
        const Bytes r = Record("label " + std::to_string(id), id);
        file.insert(file.end(), r.begin(), r.end());
        WriteHostFile(kRaw + std::to_string(id), Pattern(8, 2));
    }
    WriteHostFile(kIndex, file);
    const int64_t before = Heap().live_blocks;
    for (int64_t n = 1; n <= 4; ++n) {
        FailAllocation(n);
        EXPECT_EQ(create_TemplateIndexTable(), -1) << n;
        EXPECT_EQ(pa_tpl_index_first(), nullptr) << n;
        EXPECT_EQ(Heap().live_blocks, before) << n;
    }
    FailAllocation(0);
    EXPECT_EQ(create_TemplateIndexTable(), 4);
}

// A template file larger than the caller's buffer is refused whole; an empty
// or missing one too.
TEST_F(TemplateIndex, FilesLargerThanTheBufferAreRefused) {
    const Bytes packed = Pattern(1000, 6);
    const uint32_t id = Save("big", packed);
    Bytes exact(1000);
    EXPECT_EQ(load_TemplateFromFile(id, exact.data(), 1000), 1000);
    EXPECT_EQ(exact, packed);
    Bytes small(999, 0xEE);
    EXPECT_EQ(load_TemplateFromFile(id, small.data(), 999), -1);
    EXPECT_EQ(small, Bytes(999, 0xEE)) << "nothing read";
    WriteHostFile(kRaw + std::to_string(id), {});
    EXPECT_EQ(load_TemplateFromFile(id, exact.data(), 1000), -1);
    EXPECT_EQ(load_TemplateFromFile(id + 1, exact.data(), 1000), -1);
}

// A save that finds its index file gone clears the templates it listed first;
// a failed template write leaves no file.
TEST_F(TemplateIndex, MissingIndexAndFailedWrites) {
    const uint32_t id = Save("a", Pattern(50, 1));
    std::remove(HostPath(kIndex).c_str());
    const uint32_t again = Save("b", Pattern(60, 2));
    EXPECT_FALSE(ReadHostFile(kRaw + std::to_string(id)).has_value());
    ASSERT_EQ(ParseIndex().size(), 1u);
    EXPECT_EQ(ParseIndex()[0].label, "b");

    ShortWrite(2, 10);  // the index rewrite passes, the template write is cut
    uint32_t out = 0;
    const Bytes c = Pattern(70, 3);
    EXPECT_EQ(save_TemplateToFile("c", c.data(), 70, &out), -1);
    EXPECT_FALSE(ReadHostFile(kRaw + std::to_string(again + 1)).has_value());
    EXPECT_TRUE(Logged("\"save_TemplateToFile write fail.\""));
    EXPECT_EQ(save_TemplateToFile(nullptr, c.data(), 70, &out), -1);
    EXPECT_EQ(save_TemplateToFile("c", c.data(), 0, &out), -1);
}

}  // namespace
