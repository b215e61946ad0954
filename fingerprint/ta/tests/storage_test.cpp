// Template storage on the sandboxed file listener: the files byte by byte
// (CRCs against the zlib-based reference), the twin and backup rules, and
// transient faults that must wipe nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "crc_reference.h"
#include "pz_service.h"
#include "pz_storage.h"
#include "qsee/qsee_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qsee_test::FileCall;

uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint32_t RefCrc(const Bytes& b, size_t from, size_t to) { return fptest::Crc32Mpeg2ViaZlib(b.data() + from, to - from); }

Bytes Template(size_t n, uint8_t seed) {
    Bytes t(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return t;
}

class Storage : public testing::Test {
protected:
    void SetUp() override {
        pz_state.active_group = 0;
        g_feature_table = FeatureTable{};
    }
    void TearDown() override { pz_storage_release(); }
    static std::string Dev(const std::string& name) { return "/persist/data/0/" + name; }
    static std::optional<Bytes> Read(const std::string& name) { return qsee_test::ReadHostFile(Dev(name)); }
    static void Write(const std::string& name, const Bytes& b) { qsee_test::WriteHostFile(Dev(name), b); }
    static std::string Id(int32_t id) { return std::to_string(id); }
    // A table with one saved item in `slot`; its feature id.
    static int32_t SaveOne(int32_t slot, const Bytes& data, uint32_t low = 0x11223344u, uint32_t high = 0x55667788u) {
        EXPECT_EQ(init_fp_file(), 0);
        EXPECT_EQ(load_FeatureTable(), 0);
        int32_t id = 0;
        int64_t time = 0;
        EXPECT_EQ(save_FeatureItem(slot, low, high, &id, &time, data.data(), static_cast<int32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
        return id;
    }
    static size_t Writes() {
        size_t n = 0;
        for (const auto& e : qsee_test::Journal()) n += e.op != "open" || e.result >= 0 ? 1 : 0;
        return n;
    }
};

TEST_F(Storage, RecordSizes) {
    EXPECT_EQ(sizeof(FeatureTable), 832u);
    EXPECT_EQ(sizeof(FeatureItemHeader), 32u);
    EXPECT_EQ(sizeof(FeatureTableEntry), 160u);
    EXPECT_EQ(PZ_INDEX_RECORD_BYTES, 264);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(TemplateIndexNode), 272u);
    }
}

// A new table: its bytes, the CRC over bytes 0 to 179, the twin; the ids from
// the random source's low 28 bits, or the default when it fails or gives 0.
TEST_F(Storage, NewTableBytesAndIds) {
    struct Case {
        qsee_test::RandomMode mode;
        Bytes given;
        uint32_t id;
    };
    const Case cases[] = {{qsee_test::RandomMode::Given, {0x78, 0x56, 0x34, 0x12}, 0x02345678u},
                          {qsee_test::RandomMode::Given, {0x00, 0x00, 0x00, 0x30}, PZ_DEFAULT_FEATURE_ID},
                          {qsee_test::RandomMode::Fail, {}, PZ_DEFAULT_FEATURE_ID},
                          {qsee_test::RandomMode::Zero, {}, PZ_DEFAULT_FEATURE_ID}};
    for (const Case& c : cases) {
        qsee_test::Reset();
        qsee_test::SetRandomMode(c.mode);
        if (!c.given.empty()) qsee_test::GiveRandomBytes(c.given);
        pz_state.active_group = 3;
        ASSERT_EQ(init_fp_file(), 0);
        const auto table = qsee_test::ReadHostFile("/persist/data/3/pzfeature_table");
        ASSERT_TRUE(table.has_value());
        ASSERT_EQ(table->size(), 832u);
        EXPECT_EQ(qsee_test::ReadHostFile("/persist/data/3/pzfeature_table.back"), table);
        Bytes expected(832, 0);
        expected[0] = 3;
        expected[4] = 5;
        for (size_t at : {12u, 16u}) {
            for (int k = 0; k < 4; ++k) expected[at + k] = static_cast<uint8_t>(c.id >> (8 * k));
        }
        const uint32_t crc = RefCrc(expected, 0, 180);
        for (int k = 0; k < 4; ++k) expected[824 + k] = static_cast<uint8_t>(crc >> (8 * k));
        EXPECT_EQ(*table, expected) << std::hex << c.id;
    }
}

// A saved item: the entry's bytes, the item's header and its backup.
TEST_F(Storage, SavedItemAndEntryBytes) {
    qsee_test::SetRandomMode(qsee_test::RandomMode::Given);
    qsee_test::GiveRandomBytes({0x10, 0x00, 0x00, 0x00});
    qsee_test::SetNowUs(0x1234567890ull * 1000u);
    const Bytes data = Template(5000, 1);
    const int32_t id = SaveOne(2, data);
    EXPECT_EQ(id, 0x10);
    const auto table = Read("pzfeature_table");
    ASSERT_TRUE(table.has_value());
    const size_t e = 24 + 160 * 2;
    EXPECT_EQ(Le32(*table, e), 1u);
    EXPECT_EQ(Le32(*table, e + 4), 0x10u);
    for (size_t i = e + 8; i < e + 144; ++i) EXPECT_EQ((*table)[i], 0) << i;
    EXPECT_EQ(Le32(*table, e + 144), 0x11223344u);
    EXPECT_EQ(Le32(*table, e + 148), 0x55667788u);
    EXPECT_EQ(Le32(*table, e + 152), 0x34567890u);
    EXPECT_EQ(Le32(*table, e + 156), 0x12u);
    EXPECT_EQ(Le32(*table, 12), 0x10u);
    EXPECT_EQ(Le32(*table, 16), 0x11u);
    EXPECT_EQ(Le32(*table, 824), RefCrc(*table, 0, 180));
    EXPECT_EQ(Read("pzfeature_table.back"), table);
    const auto item = Read(Id(id));
    ASSERT_TRUE(item.has_value());
    ASSERT_EQ(item->size(), 32u + data.size());
    EXPECT_EQ(Le32(*item, 0), RefCrc(data, 0, data.size()));
    EXPECT_EQ(Le32(*item, 4), 0u);
    EXPECT_EQ(Bytes(item->begin() + 8, item->begin() + 32), Bytes(24, 0));
    EXPECT_EQ(Bytes(item->begin() + 32, item->end()), data);
    EXPECT_EQ(Read(Id(id) + ".back"), item);
    EXPECT_EQ(get_FeatureLength(id), 5000);
}

// Only bytes 0 to 179 are covered; a bad table is replaced by a good twin,
// and by a fresh table only when neither copy is good.
TEST_F(Storage, TableCrcCoverageAndTheTwin) {
    const int32_t id = SaveOne(0, Template(100, 2));
    const Bytes good = *Read("pzfeature_table");
    auto flipped = [&](size_t at) {
        Bytes b = good;
        b[at] ^= 0x40;
        return b;
    };
    // Byte 200 (entry 1) is not covered: both copies still load.
    Write("pzfeature_table", flipped(200));
    Write("pzfeature_table.back", flipped(200));
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(g_feature_table.entries[1].name[200 - 24 - 160 - 8], 0x40);
    // Byte 100 (entry 0's name) is: the twin is taken and the table rewritten from it.
    Write("pzfeature_table", flipped(100));
    Write("pzfeature_table.back", good);
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(g_feature_table.entries[0].feature_id, id);
    EXPECT_EQ(Read("pzfeature_table"), good);
    // A short table with a good twin: the same.
    Write("pzfeature_table", Bytes(good.begin(), good.begin() + 500));
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(Read("pzfeature_table"), good);
    // Both bad: a fresh, empty table.
    Write("pzfeature_table", flipped(100));
    Write("pzfeature_table.back", flipped(100));
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(g_feature_table.entries[0].used, 0u);
    EXPECT_NE(Read("pzfeature_table"), flipped(100));
}

// A failed open or read, or no file service, fails the load and writes
// nothing; a table is created only when neither copy exists.
TEST_F(Storage, TransientFaultsNeverRecreateTheTable) {
    const int32_t id = SaveOne(1, Template(300, 3));
    const Bytes good = *Read("pzfeature_table");
    struct Fault {
        const char* name;
        void (*arm)();
        int32_t init;  // init_fp_file only opens
    };
    const Fault faults[] = {
        {"every open fails", [] { qsee_test::FailFileCall(FileCall::Open, 1, true); }, -1},
        {"every read fails", [] { qsee_test::FailFileCall(FileCall::Read, 1, true); }, 0},
        {"no file service", [] { qsee_test::SetFileServiceAvailable(false); }, -1},
        {"table and twin refuse to open", [] {
             qsee_test::FailOpenOf("/persist/data/0/pzfeature_table");
             qsee_test::FailOpenOf("/persist/data/0/pzfeature_table.back");
         }, -1},
    };
    for (const Fault& f : faults) {
        g_feature_table = FeatureTable{};
        qsee_test::ClearJournal();
        f.arm();
        EXPECT_EQ(init_fp_file(), f.init) << f.name;
        EXPECT_EQ(load_FeatureTable(), -1) << f.name;
        EXPECT_EQ(Writes(), 0u) << f.name;
        qsee_test::FailFileCall(FileCall::Open, 0);
        qsee_test::FailFileCall(FileCall::Read, 0);
        qsee_test::SetFileServiceAvailable(true);
    }
    qsee_test::Reset();
    pz_state.active_group = 0;
    Write("pzfeature_table", good);
    Write("pzfeature_table.back", good);
    // One short read of the table: the twin is read.
    qsee_test::ShortRead(1, 10);
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(g_feature_table.entries[1].feature_id, id);
    // The table alone is gone: the twin is there, nothing is created.
    std::remove(qsee_test::HostPath(Dev("pzfeature_table")).c_str());
    ASSERT_EQ(init_fp_file(), 0);
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(g_feature_table.entries[1].feature_id, id);
    EXPECT_EQ(Read("pzfeature_table"), good);
}

// An item and its backup: a corrupt or absent copy is rewritten from a good
// one; with no good copy neither file is written.
TEST_F(Storage, ItemsRestoreOnlyFromAGoodCopy) {
    const Bytes data = Template(4000, 4);
    const int32_t id = SaveOne(0, data);
    const Bytes good = *Read(Id(id));
    Bytes corrupt = good;
    corrupt[32 + 1000] ^= 1;
    const Bytes empty_item(good.begin(), good.begin() + 32);
    Bytes huge(32 + PZ_PACK_BYTES + 8, 0x5A);
    const uint32_t huge_crc = fptest::Crc32Mpeg2ViaZlib(huge.data() + 32, huge.size() - 32);
    for (int k = 0; k < 4; ++k) huge[k] = static_cast<uint8_t>(huge_crc >> (8 * k));
    struct Case {
        const char* name;
        std::optional<Bytes> main, backup;
        int32_t result;
    };
    const Case cases[] = {
        {"corrupt main", corrupt, good, 4000},
        {"corrupt backup", good, corrupt, 4000},
        {"absent main", std::nullopt, good, 4000},
        {"absent backup", good, std::nullopt, 4000},
        {"planted large main", huge, good, 4000},
        {"header only main", empty_item, good, 4000},
        {"both corrupt", corrupt, corrupt, PZ_ITEM_NO_GOOD_COPY},
        {"corrupt and absent", corrupt, std::nullopt, PZ_ITEM_NO_GOOD_COPY},
        {"large and corrupt", huge, corrupt, PZ_ITEM_NO_GOOD_COPY},
    };
    for (const Case& c : cases) {
        for (const auto& [name, bytes] : {std::pair{Id(id), c.main}, std::pair{Id(id) + ".back", c.backup}}) {
            const std::string host = qsee_test::HostPath(Dev(name));
            std::remove(host.c_str());
            if (bytes) Write(name, *bytes);
        }
        // Exactly the capacity: ASan sees any read past it.
        Bytes buffer(PZ_PACK_BYTES);
        FeatureItemHeader header{};
        EXPECT_EQ(load_FeatureItem(id, buffer.data(), PZ_PACK_BYTES, &header), c.result) << c.name;
        if (c.result > 0) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4000), data) << c.name;
            EXPECT_EQ(Read(Id(id)), good) << c.name;
            EXPECT_EQ(Read(Id(id) + ".back"), good) << c.name;
        } else {
            EXPECT_EQ(Read(Id(id)), c.main) << c.name;
            EXPECT_EQ(Read(Id(id) + ".back"), c.backup) << c.name;
        }
    }
    // A failed read of the main item fails the load and writes nothing.
    Write(Id(id), corrupt);
    Write(Id(id) + ".back", good);
    qsee_test::ClearJournal();
    qsee_test::FailOpenOf(Dev(Id(id)));
    Bytes buffer(PZ_PACK_BYTES);
    FeatureItemHeader header{};
    EXPECT_EQ(load_FeatureItem(id, buffer.data(), PZ_PACK_BYTES, &header), -1);
    EXPECT_EQ(Writes(), 0u);
}

// Updates count in the header; the tenth made with nUpdate 1 refreshes the
// backup, one made with nUpdate 2 does not. A failed header read removes nothing.
TEST_F(Storage, UpdatesAndTheBackupRefresh) {
    const Bytes first = Template(800, 5);
    const int32_t id = SaveOne(3, first);
    const Bytes saved_backup = *Read(Id(id) + ".back");
    Bytes last;
    for (uint32_t n = 1; n <= 20; ++n) {
        last = Template(800 + n, static_cast<uint8_t>(n));
        const int32_t nUpdate = n == 10 ? 2 : 1;
        ASSERT_EQ(update_FeatureItem(3, &id, last.data(), static_cast<int32_t>(last.size()), nUpdate),
                  static_cast<int32_t>(last.size()));
        const Bytes item = *Read(Id(id));
        EXPECT_EQ(Le32(item, 4), n);
        EXPECT_EQ(Le32(item, 0), RefCrc(item, 32, item.size()));
        const Bytes backup = *Read(Id(id) + ".back");
        if (n < 20) {
            EXPECT_EQ(backup, saved_backup) << n;
        } else {
            EXPECT_EQ(backup, item);
        }
    }
    qsee_test::ClearJournal();
    qsee_test::FailOpenOf(Dev(Id(id)));
    EXPECT_EQ(update_FeatureItem(3, &id, first.data(), 800, 1), -1);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_TRUE(Read(Id(id)).has_value());
}

// Slots 0 to 4 only; a file that stays makes the removal -1 though the entry goes.
TEST_F(Storage, RemoveTakesSlotsZeroToFour) {
    const int32_t id = SaveOne(4, Template(64, 6));
    qsee_test::ClearJournal();
    for (int32_t slot : {5, 6, -1}) EXPECT_EQ(remove_FeatureItem(slot), -1) << slot;
    EXPECT_TRUE(qsee_test::Journal().empty());
    qsee_test::FailFileCall(FileCall::Remove, 1);
    EXPECT_EQ(remove_FeatureItem(4), -1);
    EXPECT_EQ(g_feature_table.entries[4].used, 0u);
    EXPECT_TRUE(Read(Id(id)).has_value());
    EXPECT_FALSE(Read(Id(id) + ".back").has_value());
    // An absent file is no failure.
    const int32_t again = SaveOne(4, Template(64, 7));
    EXPECT_EQ(remove_FeatureItem(4), 0);
    EXPECT_FALSE(Read(Id(again)).has_value());
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(g_feature_table.entries[4].used, 0u);
}

// Saves and updates take slots 0 to 4 and templates of 1 to PZ_PACK_BYTES
// bytes; anything else is refused before a file is touched.
TEST_F(Storage, SavesAndUpdatesTakeSlotsZeroToFourAndWholeSizes) {
    const Bytes data = Template(PZ_PACK_BYTES + 1, 9);
    const int32_t id = SaveOne(4, Template(64, 6));
    const FeatureTable before = g_feature_table;
    qsee_test::ClearJournal();
    int32_t got = 0;
    int64_t time = 0;
    for (const int32_t slot : {PZ_SLOTS, PZ_SLOTS + 1, -1}) {
        EXPECT_EQ(save_FeatureItem(slot, 1, 2, &got, &time, data.data(), 64), -1) << slot;
        EXPECT_EQ(update_FeatureItem(slot, &id, data.data(), 64, 1), -1) << slot;
    }
    EXPECT_EQ(save_FeatureItem(0, 1, 2, &got, &time, data.data(), PZ_PACK_BYTES + 1), -1);
    EXPECT_EQ(update_FeatureItem(4, &id, data.data(), PZ_PACK_BYTES + 1, 1), -1);
    EXPECT_TRUE(qsee_test::Journal().empty());
    EXPECT_EQ(std::memcmp(&before, &g_feature_table, sizeof before), 0);
    EXPECT_EQ(update_FeatureItem(4, &id, data.data(), PZ_PACK_BYTES, 1), PZ_PACK_BYTES);
    EXPECT_EQ(save_FeatureItem(0, 1, 2, &got, &time, data.data(), PZ_PACK_BYTES), PZ_PACK_BYTES);
}

// A save whose table cannot be written leaves the table as it was and no item.
TEST_F(Storage, FailedSaveLeavesTheTableAsBefore) {
    ASSERT_EQ(init_fp_file(), 0);
    ASSERT_EQ(load_FeatureTable(), 0);
    const FeatureTable before = g_feature_table;
    const Bytes data = Template(200, 8);
    // Writes: item header and data, then the twin.
    qsee_test::ShortWrite(3, 100);
    int32_t id = 0;
    int64_t time = 0;
    EXPECT_EQ(save_FeatureItem(0, 1, 2, &id, &time, data.data(), 200), -1);
    EXPECT_EQ(std::memcmp(&before, &g_feature_table, sizeof before), 0);
    EXPECT_FALSE(Read(Id(id)).has_value());
    for (int32_t size : {0, -1, PZ_PACK_BYTES + 1}) {
        EXPECT_EQ(save_FeatureItem(0, 1, 2, &id, &time, data.data(), size), -1) << size;
    }
}

class LabelStore : public Storage {
protected:
    static std::string Dir() { return "/persist/data/featuretable/"; }
    static std::optional<Bytes> Index() { return qsee_test::ReadHostFile(Dir() + "tpl_index_table"); }
    static Bytes Record(const std::string& label, uint32_t id) {
        Bytes r(264, 0);
        std::memcpy(r.data(), label.data(), label.size() < 256 ? label.size() : 256);
        for (int k = 0; k < 4; ++k) r[256 + k] = static_cast<uint8_t>(id >> (8 * k));
        return r;
    }
    static int32_t Count() {
        int32_t n = 0;
        for (const TemplateIndexNode* node = g_index_head; node != nullptr; node = node->next) ++n;
        return n;
    }
};

// Records byte by byte; labels match exactly; the first id is random, the
// next the largest plus one.
TEST_F(LabelStore, RecordsAndExactLabels) {
    qsee_test::SetRandomMode(qsee_test::RandomMode::Given);
    qsee_test::GiveRandomBytes({0x21, 0x43, 0x65, 0xF7});
    ASSERT_EQ(load_TemplateIndexTable(), 0);
    EXPECT_EQ(Index(), Bytes{});
    const Bytes a = Template(700, 9);
    const Bytes b = Template(900, 10);
    ASSERT_EQ(save_TemplateToFile("finger1", a.data(), 700), 0);
    ASSERT_EQ(save_TemplateToFile("finger12", b.data(), 900), 0);
    const uint32_t first = 0x07654321u;  // the low 28 bits of the random word
    Bytes expected = Record("finger1", first);
    const Bytes second = Record("finger12", first + 1);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Index(), expected);
    EXPECT_EQ(qsee_test::ReadHostFile(Dir() + std::to_string(first)), a);
    EXPECT_EQ(qsee_test::ReadHostFile(Dir() + std::to_string(first + 1)), b);
    EXPECT_EQ(seek_IndexIdFromList("finger1", nullptr), static_cast<int32_t>(first));
    EXPECT_EQ(seek_IndexIdFromList("finger", nullptr), 0);
    // A known label's file is replaced under the same id.
    ASSERT_EQ(save_TemplateToFile("finger1", b.data(), 900), 0);
    EXPECT_EQ(qsee_test::ReadHostFile(Dir() + std::to_string(first)), b);
    EXPECT_EQ(Index(), expected);
    // 255 characters fit the node, 256 do not.
    EXPECT_EQ(save_TemplateToFile(std::string(255, 'x').c_str(), a.data(), 700), 0);
    EXPECT_EQ(save_TemplateToFile(std::string(256, 'y').c_str(), a.data(), 700), -1);
    EXPECT_EQ(save_TemplateToFile("big", a.data(), PZ_PACK_BYTES + 1), -1);
    EXPECT_EQ(Count(), 3);
    // Deleting one label, an unknown one, then everything.
    EXPECT_EQ(delete_all("finger12"), static_cast<int32_t>(first + 1));
    EXPECT_FALSE(qsee_test::ReadHostFile(Dir() + std::to_string(first + 1)).has_value());
    EXPECT_EQ(delete_all("finger12"), 0);
    EXPECT_EQ(delete_all("delete_all"), -1);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Index(), Bytes{});
    EXPECT_FALSE(qsee_test::ReadHostFile(Dir() + std::to_string(first)).has_value());
}

// Every whole 264-byte record loads (a one-record table is 264 bytes); a
// record with no NUL in its label or no file is dropped and the table rewritten.
TEST_F(LabelStore, LoadKeepsEveryWholeRecord) {
    qsee_test::WriteHostFile(Dir() + "7", Template(10, 1));
    qsee_test::WriteHostFile(Dir() + "8", Template(10, 2));
    const Bytes one = Record("one", 7);
    struct Case {
        const char* name;
        Bytes file;
        int32_t kept;
        std::optional<Bytes> after;
    };
    Bytes trailing = one;
    trailing.resize(271, 0xEE);
    Bytes no_nul = Record(std::string(256, 'z'), 8);
    no_nul.insert(no_nul.end(), one.begin(), one.end());
    Bytes missing = Record("gone", 9);
    missing.insert(missing.end(), one.begin(), one.end());
    const Case cases[] = {{"one record", one, 1, one},
                          {"271 bytes", trailing, 1, one},
                          {"263 bytes", Bytes(one.begin(), one.end() - 1), 0, Bytes{}},
                          {"label without NUL", no_nul, 1, one},
                          {"file missing", missing, 1, one}};
    for (const Case& c : cases) {
        qsee_test::WriteHostFile(Dir() + "tpl_index_table", c.file);
        ASSERT_EQ(load_TemplateIndexTable(), 0) << c.name;
        EXPECT_EQ(Count(), c.kept) << c.name;
        EXPECT_EQ(Index(), c.after) << c.name;
    }
    TemplateHandle* handle = reinterpret_cast<TemplateHandle*>(1);
    EXPECT_EQ(load_TemplateFromFile(404, &handle), -1);
    EXPECT_EQ(handle, nullptr);
    qsee_test::WriteHostFile(Dir() + "8", Bytes(PZ_PACK_BYTES + 1, 0));
    EXPECT_EQ(load_TemplateFromFile(8, &handle), -1);
    // Bytes that are no template: read, not unpacked.
    EXPECT_EQ(load_TemplateFromFile(7, &handle), 0);
    EXPECT_EQ(handle, nullptr);
    // A failed open is no absence: the index is kept for the next load.
    qsee_test::FailOpenOf(Dir() + "tpl_index_table");
    EXPECT_EQ(load_TemplateIndexTable(), -1);
    EXPECT_EQ(Index(), one);
}

}  // namespace
