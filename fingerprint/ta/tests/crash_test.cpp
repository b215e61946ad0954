// The crash campaign: a scripted session of pellorfp in the runner on a fresh
// sandbox (three fingers enrolled and saved, one template studied more than
// ten times, one finger deleted, another saved, the group switched and back)
// is cut at a state-changing file operation, in one of three ways (the
// operation dropped, a write torn, or every unsynced write lost), then the
// application boots again. Every finger whose save was answered with a slot
// and not deleted since is listed and recognised; no finger whose deletion
// was answered 0 comes back; nothing crashes.
//
// CI runs a fixed sample of cuts that meets every kind of write (table and
// twin, item, backup, index, calibration, removal, directory); with
// PELLORFP_CRASH_ALL=1 (scripts/pellorfp_crash_campaign.sh) every cut runs in
// every variant, with PELLORFP_CRASH_CUTS=k,... the cuts listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fp_client.h"
#include "pq_sensor.h"
#include "pz_service.h"
#include "qsee/qsee_test.h"

namespace {

using fpclient::Bytes;
using qsee_test::JournalEntry;

struct Held {
    int finger;
    int32_t feature_id;
};

// What the session was told.
struct Outcome {
    std::map<int32_t, Held> held;  // by slot number
    std::set<int32_t> deleted;     // feature ids whose deletion answered 0
    int32_t updates = 0;           // item rewrites seen
};

class CrashCampaign : public testing::Test {
protected:
    // The scripted session, cut at the k-th state-changing operation after
    // the first boot (0: not cut); it stops at the first answer given after
    // the cut.
    Outcome RunSession(const qsee_test::PowerCut& cut_after_boot) {
        Outcome out;
        auto sensor = std::make_shared<sensor_sim::Pq77Sensor>();
        sensor->dac_gain = 0;
        qsee_test::AttachSpiDevice(2, sensor);
        qsee_test::TaRunner runner(PELLORFP_OBJECT, "vi7730");
        if (!runner.Boot()) return out;
        boot_operations_ = qsee_test::Journal().size();
        if (cut_after_boot.at > 0) qsee_test::ArmPowerCut(cut_after_boot);
        fpclient::Client client(runner, sensor);
        auto cut = [] { return qsee_test::PowerIsCut(); };
        client.Start();
        client.SetEnrolCount(8);
        if (cut()) return Finish(runner, out);
        auto enrol_and_save = [&](int finger) {
            fpclient::EnrolFinger(client, finger);
            const fpclient::Saved saved = client.Save(static_cast<uint64_t>(finger) << 32 | 7u);
            if (saved.slot >= 1) out.held[saved.slot] = {finger, saved.feature_id};
        };
        for (int finger : {101, 102, 103}) {
            enrol_and_save(finger);
            if (cut()) return Finish(runner, out);
        }
        // Studies of finger 101's template until its item was rewritten more
        // than ten times (the tenth with nUpdate 1 refreshes its backup).
        const auto first = out.held.find(1);
        if (first != out.held.end()) {
            const std::string item = "/persist/data/0/" + std::to_string(first->second.feature_id);
            for (int attempt = 0; attempt < 60 && out.updates <= 10; ++attempt) {
                const int impression = 5 + attempt % 4;
                const fptest::Place place = static_cast<fptest::Place>(attempt / 4 % 5);
                const fpclient::Recognition r = client.Recognise(fpclient::WindowOf(101, impression, place), 1);
                if (cut()) return Finish(runner, out);
                if (r.code != 1 || r.slot != 1) continue;
                client.Update(1);
                if (cut()) return Finish(runner, out);
                const auto bytes = qsee_test::ReadHostFile(item);
                out.updates = bytes && bytes->size() >= 8 ? fpclient::Word(*bytes, 4) : 0;
            }
        }
        const auto second = out.held.find(2);
        if (second != out.held.end()) {
            const int32_t id = second->second.feature_id;
            const int32_t answer = client.Delete({id});
            // Asked to go: whatever the answer, it is no longer owed.
            out.held.erase(2);
            if (answer == 0) out.deleted.insert(id);
            if (cut()) return Finish(runner, out);
        }
        enrol_and_save(104);
        if (cut()) return Finish(runner, out);
        client.SetGroup(1);
        if (cut()) return Finish(runner, out);
        client.SetGroup(0);
        return Finish(runner, out);
    }
    static Outcome Finish(qsee_test::TaRunner& runner, Outcome out) {
        runner.PowerCut();
        return out;
    }

    // Boots again and checks what the session was told.
    void Check(const Outcome& out, const std::string& where) {
        qsee_test::RestorePower();
        auto sensor = std::make_shared<sensor_sim::Pq77Sensor>();
        qsee_test::AttachSpiDevice(2, sensor);
        qsee_test::TaRunner runner(PELLORFP_OBJECT, "vi7730");
        ASSERT_TRUE(runner.Boot()) << where;
        fpclient::Client client(runner, sensor);
        client.Start();
        const std::vector<int32_t> listed = client.List();
        const std::vector<fpclient::StoredFinger> stored = client.AllData();
        for (const auto& [slot, held] : out.held) {
            bool found = false;
            for (const fpclient::StoredFinger& f : stored) found |= f.slot == slot - 1 && f.feature_id == held.feature_id;
            EXPECT_TRUE(found) << where << ": finger " << held.finger << " (slot " << slot << ") not stored";
            EXPECT_NE(std::find(listed.begin(), listed.end(), slot), listed.end()) << where << ": slot " << slot;
            const fpclient::Recognition r = client.Recognise(fpclient::WindowOf(held.finger, 1), 3);
            EXPECT_EQ(r.code, 1) << where << ": finger " << held.finger;
            EXPECT_EQ(r.slot, slot) << where << ": finger " << held.finger;
            EXPECT_EQ(r.feature_id, held.feature_id) << where << ": finger " << held.finger;
        }
        for (const fpclient::StoredFinger& f : stored) {
            EXPECT_EQ(out.deleted.count(f.feature_id), 0u) << where << ": deleted finger " << f.feature_id << " is back";
        }
        runner.Shutdown();
        EXPECT_EQ(runner.blocks_left_at_unload(), 0) << where;
    }

    // The kind of file an operation touched.
    static std::string Kind(const JournalEntry& e) {
        const std::string& p = e.path;
        auto ends = [&](const std::string& s) { return p.size() >= s.size() && p.compare(p.size() - s.size(), s.size(), s) == 0; };
        if (e.op == "remove") return "remove";
        if (e.op == "mkdir") return "mkdir";
        if (ends("pzfeature_table")) return "table";
        if (ends("pzfeature_table.back")) return "twin";
        if (p.find("tpl_index_table") != std::string::npos) return "index";
        if (p.find("calibration") != std::string::npos) return "calibration";
        if (ends(".back")) return "backup";
        return p.find("/persist/data/0/") != std::string::npos || p.find("/persist/data/1/") != std::string::npos ? "item"
                                                                                                                  : "other";
    }

    // Cut k of the uncut journal: during the first boot (the application
    // started in this process, as the runner cannot be cut while it boots),
    // or in the session.
    void RunCut(int64_t k, const JournalEntry& e, int variant, size_t boot_operations) {
        if (variant == 1 && e.op != "write") return;
        qsee_test::Reset();
        qsee_test::PowerCut cut;
        if (variant == 1) cut.torn_keep = e.length / 2;
        cut.lose_unsynced = variant == 2;
        Outcome out;
        if (static_cast<size_t>(k) <= boot_operations) {
            auto sensor = std::make_shared<sensor_sim::Pq77Sensor>();
            qsee_test::AttachSpiDevice(2, sensor);
            cut.at = k;
            qsee_test::ArmPowerCut(cut);
            pz_tz_app_init();
            pz_tz_app_shutdown();
            pq_sensor_config = pq_sensor_config_t{};
        } else {
            cut.at = k - static_cast<int64_t>(boot_operations);
            out = RunSession(cut);
        }
        const char* names[] = {"dropped", "torn", "unsynced lost"};
        Check(out, "cut at " + std::to_string(k) + " (" + e.op + " " + e.path + ", " + names[variant] + ")");
    }
    size_t boot_operations_ = 0;
};

TEST_F(CrashCampaign, EveryAnsweredFingerSurvivesTheCut) {
    // The uncut session: the operations it makes.
    qsee_test::Reset();
    const Outcome uncut = RunSession(qsee_test::PowerCut{});
    const size_t boot_operations = boot_operations_;
    ASSERT_EQ(uncut.held.size(), 3u);
    ASSERT_EQ(uncut.deleted.size(), 1u);
    ASSERT_GT(uncut.updates, 10);
    const std::vector<JournalEntry> journal = qsee_test::Journal();
    Check(uncut, "uncut");
    std::vector<int64_t> cuts;
    const char* all = std::getenv("PELLORFP_CRASH_ALL");
    const char* some = std::getenv("PELLORFP_CRASH_CUTS");  // "80,110": these cuts only
    if (all != nullptr && std::string(all) == "1") {
        for (size_t i = 0; i < journal.size(); ++i) cuts.push_back(static_cast<int64_t>(i + 1));
    } else if (some != nullptr) {
        for (const char* p = some; *p != '\0';) {
            char* end = nullptr;
            const long k = std::strtol(p, &end, 10);
            if (end == p) break;
            if (k >= 1 && static_cast<size_t>(k) <= journal.size()) cuts.push_back(k);
            p = *end == ',' ? end + 1 : end;
        }
    } else {
        // The first operation of every kind and op, and the backup refresh
        // (the last backup write).
        std::set<std::string> seen;
        int64_t last_backup = 0;
        int64_t last_calibration = 0;
        for (size_t i = 0; i < journal.size(); ++i) {
            const std::string kind = Kind(journal[i]);
            if (seen.insert(kind + " " + journal[i].op).second) cuts.push_back(static_cast<int64_t>(i + 1));
            if (journal[i].op != "write") continue;
            if (kind == "backup") last_backup = static_cast<int64_t>(i + 1);
            if (kind == "calibration") last_calibration = static_cast<int64_t>(i + 1);
        }
        // The backup refresh, and a calibration written over an older one.
        cuts.push_back(last_backup);
        cuts.push_back(last_calibration);
        std::set<std::string> kinds;
        for (const auto& e : journal) kinds.insert(Kind(e));
        for (const char* k : {"table", "twin", "item", "backup", "index", "calibration", "remove", "mkdir"}) {
            EXPECT_EQ(kinds.count(k), 1u) << k;
        }
    }
    // Under qemu-arm a session takes ten times longer: there the writes are
    // cut once each, with every unsynced write lost.
    const bool arm_sample = sizeof(void*) == 4 && some == nullptr && (all == nullptr || std::string(all) != "1");
    std::printf("%zu operations, %zu cuts\n", journal.size(), cuts.size());
    for (int64_t k : cuts) {
        const JournalEntry& e = journal[static_cast<size_t>(k - 1)];
        if (arm_sample && e.op != "write") continue;
        for (int variant = arm_sample ? 2 : 0; variant < 3; ++variant) RunCut(k, e, variant, boot_operations);
    }
}

}  // namespace
