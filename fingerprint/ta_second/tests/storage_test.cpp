#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fp_crc.h"
#include "pa_file.h"
#include "pa_log.h"
#include "pa_storage.h"
#include "qsee/qsee_test.h"
#include "sealed_files.h"
#include "sec_seal.h"
#include "storage_fixture.h"

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kDir = "/persist/data/pzfp/0_0/";

uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

using pa_test::ReadSealed;
using pa_test::WriteSealed;

std::string CopyPath(int index) { return kDir + "pzfeature_table" + std::to_string(index); }

// A packed template stand-in: the tag byte, then seeded bytes.
Bytes Template(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    bytes[0] = 0x87;
    return bytes;
}

Bytes ReadItem(uint32_t id) {
    Bytes data(4096);
    const int32_t n = pa_read_item(id, data.data(), static_cast<int32_t>(data.size()));
    if (n < 0) return {};
    data.resize(static_cast<size_t>(n));
    return data;
}

class Storage : public pa_test::SealedStorage {
protected:
    // Storage prepared and loaded, and one item saved in `slot`: its feature id.
    static uint32_t PreparedWithItem(int32_t slot, const Bytes& packed) {
        uint32_t id = 0;
        EXPECT_EQ(init_fp_file(), 0);
        EXPECT_EQ(load_FeatureTable(), 0);
        const auto length = static_cast<int32_t>(packed.size());
        EXPECT_EQ(pa_write_new_item(slot, packed.data(), length, &id), length + 4);
        return id;
    }
    // A power cycle: memory forgotten, storage prepared and loaded again.
    static void Restart() {
        pa_storage_reset();
        ASSERT_EQ(init_fp_file(), 0);
        ASSERT_EQ(load_FeatureTable(), 0);
    }
};

// The records' sizes and a table file read back field by field by a parser of
// the test's own.
TEST_F(Storage, LayoutsAndATableFileParsedByTheTest) {
    static_assert(PA_TABLE_SIZE == 728 && PA_ITEM_SIZE == 140 && PA_FPDB_SIZE == 128 && PA_TABLE_FILE_SIZE == 856,
                  "stored sizes");
    EXPECT_EQ(24 + PA_FEATURE_ITEMS * PA_ITEM_SIZE + 4, PA_TABLE_SIZE);
    const Bytes packed = Template(300, 1);
    const uint32_t id = PreparedWithItem(2, packed);
    ASSERT_EQ(pa_fpdb_set(id, 0x1122334455667788ull, 0x99AABBCCDDEEFF00ull), 0);
    ASSERT_EQ(update_FeatureTable(), 0);

    const Bytes file = ReadSealed(CopyPath(pz_fprotect_get_index_by_type(PZ_FPROTECT_TYPE_TABLE)));
    ASSERT_EQ(file.size(), 856u);
    EXPECT_EQ(Le32(file, 0), 0u);
    EXPECT_EQ(Le32(file, 4), 0u);
    EXPECT_EQ(Le32(file, 8), 5u);
    EXPECT_EQ(Le32(file, 12), 0u);
    EXPECT_EQ(Le32(file, 16), id);
    EXPECT_EQ(Le32(file, 20), id + 1);
    const size_t item = 24 + 2 * 140;
    EXPECT_EQ(Le32(file, item), 1u);
    EXPECT_EQ(Le32(file, item + 4), id);
    Bytes contents(4, 0);
    const uint16_t word = crc16_record(packed.data(), 300);
    contents[0] = static_cast<uint8_t>(word);
    contents[1] = static_cast<uint8_t>(word >> 8);
    contents.insert(contents.end(), packed.begin(), packed.end());
    EXPECT_EQ(Le16(file, item + 136), crc16_record(contents.data(), 304));
    EXPECT_EQ(Le16(file, 724), crc16_record(file.data(), 164));
    EXPECT_EQ(Le16(file, 726), 0u);
    const size_t db = 728;
    EXPECT_EQ(Le32(file, db), id);
    EXPECT_EQ(Le32(file, db + 8), 0x55667788u);
    EXPECT_EQ(Le32(file, db + 12), 0x11223344u);
    EXPECT_EQ(Le32(file, db + 16), 0xDDEEFF00u);
    EXPECT_EQ(Le32(file, db + 20), 0x99AABBCCu);
    EXPECT_EQ(Le32(file, db + 120), 1u);
    EXPECT_EQ(Le16(file, db + 124), crc16_record(file.data() + db, 124));
    // The item file and its twin: the CRC word, then the packed template.
    EXPECT_EQ(ReadSealed(kDir + std::to_string(id)), contents);
    EXPECT_EQ(ReadSealed(kDir + std::to_string(id) + ".bak"), contents);
}

// A fresh device gets the tree with its flag files and a first table copy whose
// two id fields hold one random 28-bit value, or the fixed one when the random value is 0.
TEST_F(Storage, FreshDeviceTreeAndFirstIds) {
    for (bool random_works : {true, false}) {
        Fresh();
        if (!random_works) SetRandomMode(RandomMode::Zero);
        ASSERT_EQ(init_fp_file(), 0);
        for (const char* flag : {"/persist/data/pzflag", "/persist/data/pzfp/pzflag", "/persist/data/pzfp/0_0/pzflag"}) {
            EXPECT_TRUE(ReadHostFile(flag).has_value()) << flag;
        }
        const Bytes file = ReadSealed(CopyPath(0));
        ASSERT_EQ(file.size(), 856u);
        EXPECT_EQ(Le32(file, 16), Le32(file, 20));
        if (random_works) {
            EXPECT_NE(Le32(file, 16), 0u);
            EXPECT_LE(Le32(file, 16), 0x0FFFFFFFu);
        } else {
            EXPECT_EQ(Le32(file, 16), 0x6A7B8C9Du);
        }
    }
}

// The table loads from the newest copy whose two CRCs hold: a damaged or
// unreadable newest copy falls back to the previous generation, a short read
// is read again, and only when no copy holds is a fresh table made.
TEST_F(Storage, LoadFallsBackToTheNewestValidCopy) {
    struct Case {
        const char* name;
        int damaged;      // copies damaged, newest first (two generations are kept)
        int failed_reads;  // of the newest copy: 1 a short first read, 2 its retry failing too
        int expected_used;
    } cases[] = {{"newest damaged", 1, 0, 2},
                 {"newest short once", 0, 1, 3},
                 {"newest unreadable", 0, 2, 2},
                 {"both damaged", 2, 0, 0}};
    for (const Case& c : cases) {
        Fresh();
        ASSERT_EQ(init_fp_file(), 0);
        ASSERT_EQ(load_FeatureTable(), 0);
        // Three generations: one, two and three enrolled fingers (copies 1, 2, 0 after the first).
        uint32_t ids[3] = {};
        for (int g = 0; g < 3; ++g) {
            const Bytes packed = Template(100, static_cast<uint8_t>(g));
            ASSERT_EQ(pa_write_new_item(g, packed.data(), 100, &ids[g]), 104);
        }
        // The copies on the disk: the tables after the second and third saves.
        const int newest = pz_fprotect_get_index_by_type(PZ_FPROTECT_TYPE_TABLE);
        const int order[2] = {newest, (newest + 2) % 3};
        for (int k = 0; k < c.damaged; ++k) {
            Bytes file = ReadSealed(CopyPath(order[k]));
            ASSERT_EQ(file.size(), 856u) << c.name;
            file[728 + 3] ^= 0x40;  // the database's CRC fails
            WriteSealed(CopyPath(order[k]), file);
        }
        pa_storage_reset();
        ASSERT_EQ(init_fp_file(), 0) << c.name;
        if (c.failed_reads == 1) ShortRead(1, 100);
        if (c.failed_reads == 2) {
            ShortRead(1, 100);
            FailFileCall(FileCall::Read, 2);
        }
        ASSERT_EQ(load_FeatureTable(), 0) << c.name;
        int used = 0;
        for (const FeatureItem& item : g_feature_table.items) used += item.used == 1 ? 1 : 0;
        EXPECT_EQ(used, c.expected_used) << c.name;
        if (c.expected_used == 3) {
            EXPECT_EQ(g_feature_table.items[2].feature_id, ids[2]) << c.name;
        }
    }
}

// The table's CRC covers the header and the first item only: changes to items
// 2 to 5 load, and the item's own CRC word decides when its template is read.
TEST_F(Storage, TableCrcCoversTheFirstItemOnly) {
    ASSERT_EQ(init_fp_file(), 0);
    ASSERT_EQ(load_FeatureTable(), 0);
    Bytes file = ReadSealed(CopyPath(0));
    file[24 + 140 + 10] ^= 1;  // item 2's name
    WriteSealed(CopyPath(0), file);
    pa_storage_reset();
    ASSERT_EQ(init_fp_file(), 0);
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(g_feature_table.items[1].name[2], 1u) << "the altered copy was taken";
    file[10] ^= 1;  // item 1 lies inside the CRC's span
    WriteSealed(CopyPath(0), file);
    pa_storage_reset();
    ASSERT_EQ(init_fp_file(), 0);
    ASSERT_EQ(load_FeatureTable(), 0);
    EXPECT_EQ(g_feature_table.items[1].name[2], 0u) << "a fresh table";
}

// An item whose file fails its CRC word or length falls back to its .bak and
// the main file is put back; with neither valid the item reads as missing.
TEST_F(Storage, ItemFallsBackToItsBackup) {
    const Bytes packed = Template(500, 3);
    const uint32_t id = PreparedWithItem(0, packed);
    const std::string main_path = kDir + std::to_string(id);
    const Bytes whole = ReadSealed(main_path);
    struct Case {
        const char* name;
        Bytes planted;
    } cases[] = {{"cut short", Bytes(whole.begin(), whole.begin() + 200)},
                 {"flipped", [&] {
                      Bytes b = whole;
                      b[300] ^= 0x10;
                      return b;
                  }()},
                 {"three bytes", Bytes(3, 0)}};
    for (const Case& c : cases) {
        WriteSealed(main_path, c.planted);
        EXPECT_EQ(ReadItem(id), packed) << c.name;
        EXPECT_EQ(ReadSealed(main_path), whole) << c.name << ": main file restored";
    }
    WriteSealed(main_path, Bytes(whole.begin(), whole.begin() + 10));
    WriteSealed(main_path + ".bak", Bytes(whole.begin(), whole.begin() + 10));
    EXPECT_TRUE(ReadItem(id).empty());
    // A packed template larger than the caller's buffer is refused.
    WriteSealed(main_path, whole);
    Bytes small(499);
    EXPECT_EQ(pa_read_item(id, small.data(), 499), PA_ITEM_UNREADABLE);
}

// A save cut short keeps nothing: the id is taken back, the slot stays free
// and no item file is left.
TEST_F(Storage, ACutItemSaveTakesItsIdBack) {
    ASSERT_EQ(init_fp_file(), 0);
    ASSERT_EQ(load_FeatureTable(), 0);
    const uint32_t next = g_feature_table.next_id;
    const Bytes packed = Template(400, 4);
    uint32_t id = 0;
    ShortWrite(2, 100);  // the table writes whole, the item file does not
    EXPECT_EQ(pa_write_new_item(1, packed.data(), 400, &id), -1);
    EXPECT_EQ(g_feature_table.next_id, next);
    EXPECT_EQ(g_feature_table.items[1].used, 0u);
    EXPECT_FALSE(ReadHostFile(kDir + std::to_string(next)).has_value());
    Restart();
    EXPECT_EQ(g_feature_table.next_id, next);
    EXPECT_EQ(g_feature_table.items[1].used, 0u);
}

// Clearing an entry that is not there leaves the count as it is.
TEST_F(Storage, ClearingAnUnknownEntryKeepsTheCount) {
    ASSERT_EQ(pa_fpdb_set(11, 1, 7), 0);
    ASSERT_EQ(pa_fpdb_set(12, 2, 8), 0);
    EXPECT_EQ(g_fpdata.entries[0].authenticator_id, 8u);
    EXPECT_EQ(pa_fpdb_clear(99), -1);
    EXPECT_EQ(g_fpdata.count, 2u);
    EXPECT_EQ(pa_fpdb_clear(11), 0);
    EXPECT_EQ(g_fpdata.count, 1u);
    for (uint32_t f = 20; f < 24; ++f) EXPECT_EQ(pa_fpdb_set(f, 0, 0), 0);
    EXPECT_EQ(pa_fpdb_set(30, 0, 0), -1) << "five entries at most";
    EXPECT_EQ(g_fpdata.count, 5u);
}

// A client change prepares the new client's storage, as a group change does;
// the id already active changes nothing.
TEST_F(Storage, ClientAndGroupChangesUseTheirOwnTables) {
    const Bytes packed = Template(64, 5);
    const uint32_t id = PreparedWithItem(0, packed);
    EXPECT_EQ(pa_set_active_client_id(0), -1);
    EXPECT_EQ(g_feature_table.items[0].used, 1u);
    ASSERT_EQ(pa_set_active_client_id(3), 0);
    EXPECT_EQ(g_feature_table.client_id, 3u);
    EXPECT_EQ(g_feature_table.items[0].used, 0u) << "the new client's own table";
    EXPECT_TRUE(ReadHostFile("/persist/data/pzfp/3_0/pzfeature_table0").has_value());
    ASSERT_EQ(pa_set_active_group_id(2), 0);
    EXPECT_EQ(g_feature_table.group_id, 2u);
    EXPECT_TRUE(ReadHostFile("/persist/data/pzfp/3_2/pzfeature_table0").has_value());
    ASSERT_EQ(pa_set_active_client_id(0), 0);
    ASSERT_EQ(pa_set_active_group_id(0), 0);
    EXPECT_EQ(g_feature_table.items[0].feature_id, id) << "back to client 0's table";
    EXPECT_EQ(ReadItem(id), packed);
}

}  // namespace

namespace {

const std::string kOldTable = kDir + "pzfeature_table";

// An older installation: the single table listing `ids` in slots 0.., and
// item files holding the packed template alone.
void PlantOlderInstallation(const std::vector<uint32_t>& ids, const std::vector<Bytes>& templates) {
    ASSERT_EQ(qsee_file_mkdir("/persist/data/pzfp"), 0);
    ASSERT_EQ(qsee_file_mkdir("/persist/data/pzfp/0_0"), 0);
    FeatureTable table{};
    table.item_count = 5;
    table.last_id = ids.back();
    table.next_id = ids.back() + 1;
    for (size_t i = 0; i < ids.size(); ++i) {
        table.items[i].used = 1;
        table.items[i].feature_id = ids[i];
        WriteSealed(kDir + std::to_string(ids[i]), templates[i]);
    }
    pa_table_seal_crc(&table);
    Bytes bytes(PA_TABLE_SIZE);
    pa_table_encode(&table, bytes.data());
    WriteSealed(kOldTable, bytes);
}

}  // namespace

// An older installation is converted on the first start: each listed template
// gets its CRC word (main file and .bak), the first rotating copy lists them,
// and the older table stays. A second start converts nothing again; a start
// cut during the upgrade resumes it.
TEST_F(Storage, OlderInstallationIsConvertedOnceAndResumes) {
    const std::vector<uint32_t> ids = {5000, 5001};
    const std::vector<Bytes> templates = {Template(300, 1), Template(400, 2)};
    for (int64_t cut = 0; cut <= 20; ++cut) {
        Fresh();
        PlantOlderInstallation(ids, templates);
        const std::string where = "cut at " + std::to_string(cut);
        if (cut > 0) {
            ArmPowerCut({cut, 50, false});  // a write cut there keeps 50 bytes
            init_fp_file();
            RestorePower();
            pa_storage_reset();
        }
        ClearJournal();
        ASSERT_EQ(init_fp_file(), 0) << where;
        ASSERT_EQ(load_FeatureTable(), 0) << where;
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(g_feature_table.items[i].feature_id, ids[i]) << where;
            EXPECT_EQ(ReadItem(ids[i]), templates[i]) << where;
            const Bytes stored = ReadSealed(kDir + std::to_string(ids[i]));
            EXPECT_EQ(ReadSealed(kDir + std::to_string(ids[i]) + ".bak"), stored) << where;
            EXPECT_EQ(g_feature_table.items[i].crc, crc16_record(stored.data(), static_cast<int32_t>(stored.size())))
                << where;
        }
        EXPECT_TRUE(ReadHostFile(kOldTable).has_value()) << where;
        // The next start writes nothing.
        pa_storage_reset();
        ClearJournal();
        ASSERT_EQ(init_fp_file(), 0) << where;
        for (const auto& entry : Journal()) EXPECT_NE(entry.op, "write") << where << ": " << entry.path;
    }
}

// Command 59's text: parsed only while the older table exists; refused whole
// when too long, with a word too long, a number out of range, a word that is
// not a number, or more than five finger ids.
TEST_F(Storage, DatabaseTextIsParsedOrRefusedWhole) {
    ASSERT_EQ(init_fp_file(), 0);
    const std::string good = "11 22 33\n12 4294967296 5\n\n11 9 9\n";
    EXPECT_EQ(pa_fpdb_parse_text(good.c_str(), static_cast<uint32_t>(good.size())), -1) << "no older table";
    WriteSealed(kOldTable, Bytes(PA_TABLE_SIZE, 0));
    ASSERT_EQ(pa_fpdb_parse_text(good.c_str(), static_cast<uint32_t>(good.size())), 0);
    EXPECT_EQ(g_fpdata.count, 2u);
    EXPECT_EQ(g_fpdata.entries[0].finger_id, 11u);
    EXPECT_EQ(g_fpdata.entries[0].secure_user_id, 22u);
    EXPECT_EQ(g_fpdata.entries[0].authenticator_id, 33u);
    EXPECT_EQ(g_fpdata.entries[1].secure_user_id, 4294967296ull);
    Bytes bytes(PA_FPDB_SIZE);
    pa_fpdb_encode(&g_fpdata, bytes.data());
    EXPECT_EQ(g_fpdata.crc, crc16_record(bytes.data(), 124));
    const FpData before = g_fpdata;
    const std::string refused[] = {
        std::string(1024, '1'),
        "1 " + std::string(30, '2'),
        "4294967296 1 1",
        "1 18446744073709551616 1",
        "1 x 1",
        "1 2 3 4",
        "1\n2\n3\n4\n5\n6",
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(pa_fpdb_parse_text(text.c_str(), static_cast<uint32_t>(text.size())), -1) << text.substr(0, 40);
        EXPECT_EQ(std::memcmp(&g_fpdata, &before, sizeof before), 0) << text.substr(0, 40);
    }
    const std::string longest_word = "1 " + std::string(29, '9').replace(0, 1, "1");
    EXPECT_EQ(pa_fpdb_parse_text(longest_word.c_str(), static_cast<uint32_t>(longest_word.size())), -1)
        << "29 digits do not fit 64 bits";
    const std::string five = "1\n2\n3\n4\n5\n1";
    EXPECT_EQ(pa_fpdb_parse_text(five.c_str(), static_cast<uint32_t>(five.size())), 0);
    EXPECT_EQ(g_fpdata.count, 5u);
}

// The calibration file reads back exactly the length asked for.
TEST_F(Storage, CalibrationFileRoundTrip) {
    ASSERT_EQ(init_fp_file(), 0);
    const Bytes data = Template(32140, 6);
    Bytes back(data.size());
    EXPECT_EQ(pa_read_calibration(back.data(), 32140), -1) << "none written yet";
    ASSERT_EQ(pa_write_calibration(data.data(), 32140), 0);
    ASSERT_EQ(pa_read_calibration(back.data(), 32140), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(pa_read_calibration(back.data(), 32139), -1) << "a shorter length is refused";
    EXPECT_EQ(pa_write_calibration(nullptr, 5), -1);
}

// Command 57's check: table and database made to agree, item files reconciled
// with their backups, a temporary-form file converted, the older table removed.
TEST_F(Storage, ConsistencyCheckReconcilesTableDatabaseAndFiles) {
    const Bytes a = Template(120, 1), b = Template(140, 2), c = Template(160, 3), d = Template(180, 4);
    const uint32_t ida = PreparedWithItem(0, a);
    uint32_t idb = 0, idc = 0, idd = 0;
    ASSERT_EQ(pa_write_new_item(1, b.data(), 140, &idb), 144);
    ASSERT_EQ(pa_write_new_item(2, c.data(), 160, &idc), 164);
    ASSERT_EQ(pa_write_new_item(3, d.data(), 180, &idd), 184);
    for (uint32_t id : {ida, idb, idc}) ASSERT_EQ(pa_fpdb_set(id, 1, 2), 0);
    ASSERT_EQ(pa_fpdb_set(777, 1, 2), 0);  // no table item
    ASSERT_EQ(update_FeatureTable(), 0);
    WriteSealed(kOldTable, Bytes(PA_TABLE_SIZE, 0));
    // a: the temporary form (template, then its CRC-16 in eight decimal digits);
    // b: a damaged main file beside a valid .bak; c: both damaged.
    Bytes temporary = a;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(crc16_record(a.data(), 120)));
    temporary.insert(temporary.end(), digits, digits + 8);
    WriteSealed(kDir + std::to_string(ida), temporary);
    WriteSealed(kDir + std::to_string(idb), Bytes(50, 1));
    WriteSealed(kDir + std::to_string(idc), Bytes(50, 2));
    WriteSealed(kDir + std::to_string(idc) + ".bak", Bytes(50, 3));

    EXPECT_EQ(pa_fpdb_check(), 1);
    EXPECT_EQ(ReadItem(ida), a);
    EXPECT_EQ(ReadItem(idb), b);
    EXPECT_TRUE(ReadItem(idc).empty());
    EXPECT_TRUE(ReadItem(idd).empty()) << "no database entry: removed with its files";
    int used = 0;
    for (const FeatureItem& item : g_feature_table.items) used += item.used == 1 ? 1 : 0;
    EXPECT_EQ(used, 2);
    EXPECT_EQ(g_fpdata.count, 2u);
    for (const FpdbEntry& e : g_fpdata.entries) EXPECT_TRUE(e.finger_id == 0 || e.finger_id == ida || e.finger_id == idb);
    EXPECT_FALSE(ReadHostFile(kOldTable).has_value());
    // The converted and restored files have equal backups now; a second check changes nothing.
    EXPECT_EQ(ReadSealed(kDir + std::to_string(ida) + ".bak"), ReadSealed(kDir + std::to_string(ida)));
    EXPECT_EQ(pa_fpdb_check(), 0);
    Restart();
    EXPECT_EQ(ReadItem(idb), b);
    EXPECT_EQ(g_fpdata.count, 2u);
}
