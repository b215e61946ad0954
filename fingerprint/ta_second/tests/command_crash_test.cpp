// The crash campaign through the commands: pellorapp in the runner on the
// simulated sensor enrols and saves three fingers of set-a (commands 5, 7 and
// 58), lets the first one study and updates it ten times (10 and 39, the tenth
// writes it back) and deletes the second (12). The power is cut at each
// state-changing file operation of that session in turn; then the application
// boots again on what reached the disk. Every finger whose save or update was
// answered is listed, named and recognised with its feature id; no finger
// whose deletion was answered comes back; the fingerprint database holds
// exactly the enrolled fingers; nothing is left on the heap.
//
// The session runs in phases, each after a fresh boot on the disk the phases
// before it left (copied aside). A phase runs twice: plainly, to learn which
// operations each command makes, then again with a child process forked just
// before each command where a cut lands, on a copy of the disk as it stands;
// the child arms the cut, goes on with the phase and checks the restart, so
// an enrolment is made once however many cuts its save has.
// With PELLORAPP_CRASH_SEED=s the second test runs random scenarios from seed
// s (fingers, update counts, deletions, cut points; PELLORAPP_CRASH_RUNS of
// them, default 20), as scripts/pellorapp_crash.sh does for as long as asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "flows_fixture.h"
#include "stored_database.h"

namespace {

using namespace pa_test;
namespace fs = std::filesystem;
using Operation = qsee_test::JournalEntry;

struct Held {
    int finger;
    int32_t feature_id;
};

// What the session was told.
struct Told {
    std::map<int32_t, Held> held;  // by slot number
    std::set<int32_t> deleted;     // feature ids whose deletion answered 0
};

// One phase of a session, on one finger.
struct Phase {
    enum Kind { Save, Update, Delete } kind;
    int finger;
    bool with_ids = false;  // Save: command 58 instead of 7
    int updates = 0;        // Update: command 39 after this many studies
};

// A cut: the k-th operation of a phase, dropped (with the unsynced writes
// lost) or, for a write, torn after 100 bytes.
struct CutPoint {
    size_t k;
    bool torn;
};

// Crops are cut once: every cut run places the same ones.
const Bytes& CachedCrop(int finger, int impression, fptest::Place place = fptest::Place::Centre) {
    static std::map<std::tuple<int, int, int>, Bytes> crops;
    const auto key = std::make_tuple(finger, impression, static_cast<int>(place));
    auto it = crops.find(key);
    if (it == crops.end()) it = crops.emplace(key, Crop(finger, impression, place)).first;
    return it->second;
}

void CopyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Both file services' folders, copied to `to` or back from it.
void SaveDisk(const fs::path& to) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    CopyTree(qsee_test::FileRoot(), to / "files");
    CopyTree(qsee_test::SfsRoot(), to / "sfs");
}
void RestoreDisk(const fs::path& from) {
    for (const auto& [root, copy] : {std::pair{qsee_test::FileRoot(), from / "files"}, {qsee_test::SfsRoot(), from / "sfs"}}) {
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
        CopyTree(copy, root);
    }
}

class CommandCrash : public testing::Test {
protected:
    void SetUp() override { store_ = fs::path(testing::TempDir()) / ("pa_command_crash_" + std::to_string(getpid())); }
    void TearDown() override {
        runner_.PowerCut();
        std::error_code ignored;
        fs::remove_all(store_, ignored);
    }

    // The device as the flows' fixture has it, on the disk copied at `disk`
    // (a fresh one when empty), booted and calibrated.
    bool Start(const fs::path& disk) {
        runner_.PowerCut();
        qsee_test::Reset();
        if (!disk.empty()) RestoreDisk(disk);
        qsee_test::SetSetting("fingerprint", "sealing_key_pair", TestSealingKeyPair());
        qsee_test::SetSerialNumber(0x5EA1ED);
        sensor_ = std::make_shared<sensor_sim::Pqw7Sensor>();
        qsee_test::AttachSpiDevice(2, sensor_);
        if (!runner_.Boot()) return false;
        Calibrate();
        return true;
    }
    Bytes Send(const TaRequest& request) {
        if (in_phase_ && !child_) BeforeCommand();
        Bytes r = runner_.Send(request, kResponse);
        if (in_phase_ && !child_) command_ends_.push_back(qsee_test::Journal().size() - mark_);
        return r;
    }
    void Calibrate() {
        sensor_->SetFinger({});
        sensor_->ScheduleImage(0);
        Send(TaRequest(41).U32(0));
    }
    void Place(const Bytes& crop) {
        sensor_->SetFinger(crop);
        sensor_->ScheduleImage(0);
    }
    Bytes Recognise(const Bytes& crop) {
        Place(crop);
        return Send(TaRequest(10).Zeros(28));
    }
    std::vector<int32_t> Listed() {
        const Bytes r = Send(TaRequest(13));
        std::vector<int32_t> slots;
        for (int32_t i = 0; i < ResponseWord(r, 0) && i < 5; ++i) slots.push_back(ResponseWord(r, 1 + static_cast<size_t>(i)));
        return slots;
    }
    static bool Cut() { return qsee_test::PowerIsCut(); }
    static int32_t SlotOf(const Told& told, int finger) {
        for (const auto& [slot, held] : told.held) {
            if (held.finger == finger) return slot;
        }
        return 0;
    }

    // Runs `phase`, adding what was answered to `told`; stops at the first
    // answer after a power cut.
    void Run(const Phase& phase, Told& told) {
        if (phase.kind == Phase::Save) {
            bool done = false;
            for (int round = 0; round < 4 && !done; ++round) {
                for (int impression = 1; impression <= 4 && !done; ++impression) {
                    for (fptest::Place place : kPlaces) {
                        Place(CachedCrop(phase.finger, impression, place));
                        if (ResponseWord(Send(TaRequest(5)), 0) >= 100) {
                            done = true;
                            break;
                        }
                    }
                }
            }
            if (!done) return;
            const Bytes r = Send(TaRequest(phase.with_ids ? 58 : 7));
            int64_t slot = 0;
            std::memcpy(&slot, r.data(), 8);
            if (slot >= 1 && slot <= 5) told.held[static_cast<int32_t>(slot)] = {phase.finger, ResponseWord(r, 2)};
            return;
        }
        const int32_t slot = SlotOf(told, phase.finger);
        if (slot == 0) return;
        if (phase.kind == Phase::Update) {
            // Matches with an update flag are studies; command 39 takes each.
            int studies = 0;
            for (int i = 0; studies < phase.updates && i < 20 * phase.updates + 20; ++i) {
                const Bytes r = Recognise(CachedCrop(phase.finger, 5 + i % 4, kPlaces[i % 5]));
                if (Cut()) return;
                if (ResponseWord(r, 0) != slot || ResponseWord(r, 5) <= 0) continue;
                ++studies;
                Send(TaRequest(39).U32(static_cast<uint32_t>(slot)));
                if (Cut()) return;
            }
            return;
        }
        const int32_t id = told.held[slot].feature_id;
        const Bytes r = Send(TaRequest(12).U32(1).U32(static_cast<uint32_t>(id)));
        // Asked to go: whatever the answer, it is no longer owed.
        told.held.erase(slot);
        if (ResponseWord(r, 0) == 0) told.deleted.insert(id);
    }

    // Boots again on what reached the disk and checks it against `told`.
    void Check(const Told& told, const std::string& where) {
        runner_.PowerCut();
        qsee_test::RestorePower();
        ASSERT_TRUE(runner_.Boot()) << where;
        Calibrate();
        const std::vector<int32_t> listed = Listed();
        std::set<int32_t> ids;
        for (int32_t slot : listed) ids.insert(ResponseWord(Send(TaRequest(8).U32(static_cast<uint32_t>(slot))), 0));
        for (const auto& [slot, held] : told.held) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), slot), listed.end())
                << where << ": finger " << held.finger << " (slot " << slot << ") not listed";
            EXPECT_EQ(ResponseWord(Send(TaRequest(8).U32(static_cast<uint32_t>(slot))), 0), held.feature_id)
                << where << ": slot " << slot;
            const Bytes r = Recognise(CachedCrop(held.finger, 1));
            EXPECT_EQ(ResponseWord(r, 0), slot) << where << ": finger " << held.finger;
            EXPECT_EQ(ResponseWord(r, 4), held.feature_id) << where << ": finger " << held.finger;
        }
        for (int32_t id : told.deleted) EXPECT_EQ(ids.count(id), 0u) << where << ": deleted finger " << id << " is back";
        runner_.Shutdown();
        EXPECT_EQ(runner_.blocks_left_at_unload(), 0) << where;
        // The database holds the enrolled fingers, no more.
        const FpData db = LoadedDatabase();
        std::set<int32_t> in_db;
        for (const FpdbEntry& e : db.entries) {
            if (e.finger_id != 0) in_db.insert(static_cast<int32_t>(e.finger_id));
        }
        EXPECT_EQ(db.count, listed.size()) << where;
        EXPECT_EQ(in_db, ids) << where;
    }

    // Before each command of a phase run with cuts: a child process for each
    // cut that lands in this command, on a copy of the disk as it stands;
    // it arms the cut, goes on with the phase and checks the restart.
    void BeforeCommand() {
        const size_t command = command_ends_.size();
        const size_t start = command == 0 ? 0 : command_ends_[command - 1];
        for (const CutPoint& cut : cuts_) {
            if (cut.k <= start || command >= planned_ends_.size() || cut.k > planned_ends_[command]) continue;
            const Operation& e = planned_[cut.k - 1];
            const std::string where =
                where_ + " cut " + std::to_string(cut.k) + " (" + e.op + " " + e.path + (cut.torn ? ", torn)" : ")");
            SaveDisk(store_ / "fork");
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                child_ = true;
                child_where_ = where;
                child_op_ = e;
                qsee_test::PowerCut power;
                power.at = static_cast<int64_t>(cut.k - start);
                power.lose_unsynced = !cut.torn;
                if (cut.torn) power.torn_keep = 100;
                qsee_test::ArmPowerCut(power);
                return;
            }
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << where << ": status " << status;
            RestoreDisk(store_ / "fork");
            ++cuts_run_;
        }
    }

    // The child's end: the cut operation was the one planned, then the checks.
    [[noreturn]] void FinishChild(const Told& told) {
        bool found = false;
        for (const Operation& e : qsee_test::Journal()) {
            if (e.fault == "dropped" || e.fault == "torn") found = e.op == child_op_.op && e.path == child_op_.path;
        }
        EXPECT_TRUE(found) << child_where_ << ": the cut fell elsewhere";
        Check(told, child_where_);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }

    // Boots on `disk` and runs `phase`, the journal size noted after each
    // command; false when the application did not boot.
    bool RunPhase(const fs::path& disk, const Phase& phase, Told& told) {
        if (!Start(disk)) return false;
        mark_ = qsee_test::Journal().size();
        command_ends_.clear();
        in_phase_ = true;
        Run(phase, told);
        in_phase_ = false;
        return true;
    }

    // Runs `phases`, each after a fresh boot on the disk the phases before it
    // left; `cuts` gives each phase's cut points from its operations, and a
    // second pass forks a cut run at each. What the session was told goes to
    // *told.
    void Session(const std::vector<Phase>& phases,
                 const std::function<std::vector<CutPoint>(const std::vector<Operation>&)>& cuts, Told* told) {
        ASSERT_TRUE(Start({}));
        for (size_t p = 0; p < phases.size(); ++p) {
            const fs::path disk = store_ / std::to_string(p);
            runner_.Shutdown();
            SaveDisk(disk);
            const Told before = *told;
            // The plain pass: the operations of each command.
            cuts_.clear();
            ASSERT_TRUE(RunPhase(disk, phases[p], *told));
            const std::vector<Operation> journal = qsee_test::Journal();
            planned_.assign(journal.begin() + static_cast<std::ptrdiff_t>(mark_), journal.end());
            planned_ends_ = command_ends_;
            cuts_ = cuts(planned_);
            if (cuts_.empty()) continue;
            // The pass with cuts, from the same disk.
            const Told after = *told;
            *told = before;
            where_ = "phase " + std::to_string(p);
            ASSERT_TRUE(RunPhase(disk, phases[p], *told));
            if (child_) FinishChild(*told);
            EXPECT_EQ(command_ends_, planned_ends_) << where_ << ": the second pass went another way";
            *told = after;
        }
        Check(*told, "uncut");
    }

    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor_;
    qsee_test::TaRunner runner_{PELLORAPP_OBJECT, "fingerprint"};
    fs::path store_;
    // The phase being run: its start in the journal, the journal size after
    // each command so far, and (with cuts) those of the plain pass.
    bool in_phase_ = false;
    size_t mark_ = 0;
    std::vector<size_t> command_ends_;
    std::vector<size_t> planned_ends_;
    std::vector<Operation> planned_;
    std::vector<CutPoint> cuts_;
    std::string where_;
    size_t cuts_run_ = 0;
    bool child_ = false;
    std::string child_where_;
    Operation child_op_;
};

// Every operation cut, dropped, and every write torn as well. Under qemu-arm
// a cut run takes ten times longer: there each write is cut once, dropped.
std::vector<CutPoint> EveryCut(const std::vector<Operation>& operations) {
    constexpr bool kSample = sizeof(void*) == 4;
    std::vector<CutPoint> cuts;
    for (size_t k = 1; k <= operations.size(); ++k) {
        const bool write = operations[k - 1].op == "write";
        if (!kSample || write) cuts.push_back({k, false});
        if (!kSample && write) cuts.push_back({k, true});
    }
    return cuts;
}

TEST_F(CommandCrash, EveryAnsweredFingerSurvivesEveryCut) {
    const std::vector<Phase> phases = {
        {Phase::Save, 103}, {Phase::Save, 105}, {Phase::Save, 107, true},
        {Phase::Update, 103, false, 10}, {Phase::Delete, 105},
    };
    Told told;
    Session(phases, EveryCut, &told);
    EXPECT_EQ(told.held.size(), 2u);
    EXPECT_EQ(told.deleted.size(), 1u);
    std::printf("%zu cuts\n", cuts_run_);
    EXPECT_GT(cuts_run_, sizeof(void*) == 4 ? 15u : 60u);
}

// Random scenarios, only when PELLORAPP_CRASH_SEED is set: two to four
// fingers saved, updates and deletions among them, and a few random cuts in
// each phase.
TEST_F(CommandCrash, RandomScenarios) {
    const char* seed = std::getenv("PELLORAPP_CRASH_SEED");
    if (seed == nullptr) GTEST_SKIP() << "PELLORAPP_CRASH_SEED not set";
    const char* runs_text = std::getenv("PELLORAPP_CRASH_RUNS");
    const int runs = runs_text != nullptr ? std::atoi(runs_text) : 20;
    std::mt19937 random(static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)));
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        std::vector<int> fingers = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110};
        std::shuffle(fingers.begin(), fingers.end(), random);
        fingers.resize(static_cast<size_t>(pick(2, 4)));
        std::vector<Phase> phases;
        std::vector<int> saved;
        for (int finger : fingers) {
            phases.push_back({Phase::Save, finger, pick(0, 1) == 1});
            saved.push_back(finger);
            while (pick(0, 2) == 0) {
                const int other = saved[static_cast<size_t>(pick(0, static_cast<int>(saved.size()) - 1))];
                if (pick(0, 1) == 0) {
                    phases.push_back({Phase::Update, other, false, pick(5, 21)});
                } else {
                    phases.push_back({Phase::Delete, other});
                }
            }
        }
        std::printf("scenario %d:", run);
        for (const Phase& p : phases) std::printf(" %s%d", p.kind == Phase::Save ? "save" : p.kind == Phase::Update ? "update" : "delete", p.finger);
        std::printf("\n");
        auto some_cuts = [&](const std::vector<Operation>& operations) {
            std::vector<CutPoint> cuts;
            for (int n = operations.empty() ? 0 : pick(0, 3); n > 0; --n) {
                const size_t k = static_cast<size_t>(pick(1, static_cast<int>(operations.size())));
                cuts.push_back({k, operations[k - 1].op == "write" && pick(0, 1) == 1});
            }
            std::sort(cuts.begin(), cuts.end(), [](const CutPoint& a, const CutPoint& b) { return a.k < b.k; });
            return cuts;
        };
        Told told;
        Session(phases, some_cuts, &told);
        fs::remove_all(store_);
    }
    std::printf("%zu cuts\n", cuts_run_);
}

}  // namespace
