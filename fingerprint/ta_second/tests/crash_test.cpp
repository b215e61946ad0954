// Power cut after every state-changing file operation of a storage scenario in
// turn, then a restart: what was reported saved loads as last written, what was
// reported removed stays removed, and the table loads with valid CRCs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pa_file.h"
#include "pa_log.h"
#include "pa_storage.h"
#include "qsee/qsee_test.h"
#include "sec_seal.h"
#include "storage_fixture.h"

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Template(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed * 29 + i * 5 + (i >> 7));
    bytes[0] = 0x87;
    return bytes;
}

// What the scenario was told: per group, each feature id's last reported
// template, and the ids whose removal was reported.
struct Outcome {
    std::map<int32_t, std::map<uint32_t, Bytes>> saved;
    std::map<int32_t, std::vector<uint32_t>> removed;
};

// Saves `packed` in `slot` with its database entry, as an enrolment does.
void Save(Outcome& out, int32_t group, int32_t slot, const Bytes& packed, uint32_t* id) {
    if (pa_write_new_item(slot, packed.data(), static_cast<int32_t>(packed.size()), id) < 0) return;
    pa_fpdb_set(*id, 100 + static_cast<uint64_t>(slot), 7);
    if (update_FeatureTable() == 0) out.saved[group][*id] = packed;
}

Outcome RunScenario() {
    Outcome out;
    if (init_fp_file() != 0 || load_FeatureTable() != 0) return out;
    uint32_t ids[4] = {};
    for (int32_t slot = 0; slot < 3; ++slot) Save(out, 0, slot, Template(200 + 50 * slot, static_cast<uint8_t>(slot)), &ids[slot]);
    if (ids[1] != 0) {
        const Bytes rewritten = Template(260, 9);
        if (pa_rewrite_item(1, rewritten.data(), 260) == 264 && out.saved[0].count(ids[1]) != 0) {
            out.saved[0][ids[1]] = rewritten;
        }
    }
    if (ids[0] != 0 && g_feature_table.items[0].used == 1) {
        // Asked to go: whether or not the removal is reported, it is no longer owed.
        out.saved[0].erase(ids[0]);
        pa_fpdb_clear(ids[0]);
        if (remove_FeatureItem(0) == 0) out.removed[0].push_back(ids[0]);
    }
    if (pa_set_active_group_id(1) == 0) Save(out, 1, 0, Template(180, 4), &ids[3]);
    return out;
}

class CrashCampaign : public pa_test::SealedStorage {};

// Restarts in `group` and checks it against what the scenario was told.
void CheckGroup(const Outcome& out, int32_t group, const std::string& where) {
    pa_storage_reset();
    if (group != 0) {
        ASSERT_EQ(pa_set_active_group_id(group), 0) << where;
    } else {
        ASSERT_EQ(init_fp_file(), 0) << where;
        ASSERT_EQ(load_FeatureTable(), 0) << where;
    }
    // The loaded table and database are what a valid copy holds.
    FeatureTable table = g_feature_table;
    FpData db = g_fpdata;
    pa_table_seal_crc(&table);
    pa_fpdb_seal_crc(&db);
    EXPECT_EQ(table.crc, g_feature_table.crc) << where;
    EXPECT_EQ(db.crc, g_fpdata.crc) << where;
    // Every database entry has its table item.
    for (const FpdbEntry& e : g_fpdata.entries) {
        if (e.finger_id == 0) continue;
        bool listed = false;
        for (const FeatureItem& item : g_feature_table.items) listed |= item.used == 1 && item.feature_id == e.finger_id;
        EXPECT_TRUE(listed) << where << " finger " << e.finger_id;
    }
    const auto saved = out.saved.find(group);
    if (saved != out.saved.end()) {
        for (const auto& [id, packed] : saved->second) {
            Bytes data(4096);
            const int32_t n = pa_read_item(id, data.data(), 4096);
            ASSERT_EQ(n, static_cast<int32_t>(packed.size())) << where << " id " << id;
            data.resize(static_cast<size_t>(n));
            EXPECT_EQ(data, packed) << where << " id " << id;
        }
    }
    const auto removed = out.removed.find(group);
    if (removed != out.removed.end()) {
        for (uint32_t id : removed->second) {
            for (const FeatureItem& item : g_feature_table.items) {
                EXPECT_FALSE(item.used == 1 && item.feature_id == id) << where << " removed id " << id << " is back";
            }
        }
    }
}

TEST_F(CrashCampaign, EveryCutPointRestartsIntoTheReportedState) {
    // The uncut run: how many state-changing operations the scenario makes.
    ClearJournal();
    const Outcome uncut = RunScenario();
    ASSERT_EQ(uncut.saved.at(0).size(), 2u);
    ASSERT_EQ(uncut.saved.at(1).size(), 1u);
    const std::vector<JournalEntry> journal = Journal();
    const auto operations = static_cast<int64_t>(journal.size());
    ASSERT_GT(operations, 20);
    for (int64_t k = 1; k <= operations; ++k) {
        for (bool torn : {false, true}) {
            // A write is also cut part way; other operations only happen or not.
            if (torn && journal[static_cast<size_t>(k - 1)].op != "write") continue;
            Fresh();
            PowerCut cut;
            cut.at = k;
            // A dropped operation also loses what was not flushed; a torn
            // write leaves its prefix on the disk.
            cut.lose_unsynced = !torn;
            if (torn) cut.torn_keep = 100;
            ArmPowerCut(cut);
            const Outcome out = RunScenario();
            RestorePower();
            const std::string where = "cut at " + std::to_string(k) + (torn ? " (torn)" : "");
            CheckGroup(out, 0, where);
            CheckGroup(out, 1, where);
        }
    }
}

}  // namespace
