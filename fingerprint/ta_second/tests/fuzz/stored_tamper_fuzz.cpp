// Fuzz target of both applications' stored fingers against a normal-world
// attacker who can change their files: each application, booted in the
// runner on its simulated sensor, enrols fingers A and B of set-a and saves
// them; the sandbox is kept after A's save (the older copies) and after B's.
// Each input restores the sandbox, changes the files of one application,
// starts it again and presents A, B and a stranger. The objects stay loaded
// (libFuzzer keeps their coverage counters): a start is an in-process restart.
// Input: byte 0 the application (bit 0: pellorapp), then operations of four
// bytes {operation, file, p, q} on its item files, their twins and its table
// copies: swap two files, cut one, flip a bit, append bytes, remove it, or put
// its older copy back.
// Oracles: a stranger is never recognised; a finger is recognised only under
// its own feature id (pellorapp binds an item to its finger), or, in pellorfp,
// whose stored format binds nothing, under the id of a slot whose item or twin
// holds a copy of its template; a finger none of whose files (nor a table) was
// touched is still recognised under its own id.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sealing_key.h"
#include "fp_client.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sandbox_in_memory.h"
#include "sensor_sim/pq77_sensor.h"
#include "sensor_sim/pqw7_sensor.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qsee_test::TaRequest;
using Snapshot = std::map<std::string, Bytes>;  // device path -> bytes

constexpr size_t kResponse = 2049;
constexpr int kFingers[2] = {101, 102};
constexpr int kStranger = 105;
constexpr size_t kMaxOperations = 8;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

int32_t Word(const Bytes& b, size_t at) { return fpclient::Word(b, at); }

// One application with its two fingers saved: how to boot and present a
// finger, its files and what they held after A's save and after B's.
struct App {
    virtual ~App() = default;
    virtual bool Boot() = 0;
    virtual void Shutdown() = 0;
    virtual void Enrol(int finger) = 0;
    virtual int32_t Save() = 0;  // the feature id, or 0
    // The feature id a presented window is recognised under, or 0.
    virtual int32_t Recognise(int finger, int impression) = 0;
    virtual std::vector<std::string> Files(const int32_t ids[2]) const = 0;
    virtual bool BindsItems() const = 0;

    int32_t ids[2] = {};
    int impressions[2] = {};  // one that each finger is recognised with
    std::vector<std::string> files;  // A, A's twin, B, B's twin, then the tables
    Snapshot older, saved;
};

struct Pellorfp : App {
    std::shared_ptr<sensor_sim::Pq77Sensor> sensor;
    qsee_test::TaRunner runner{PELLORFP_OBJECT, "vi7730"};
    std::unique_ptr<fpclient::Client> client;
    bool Boot() override {
        sensor = std::make_shared<sensor_sim::Pq77Sensor>();
        sensor->dac_gain = 0;
        qsee_test::AttachSpiDevice(2, sensor);
        client = std::make_unique<fpclient::Client>(runner, sensor);
        if (runner.running()) {
            runner.StartLoaded();
        } else if (!runner.Boot()) {
            return false;
        }
        client->Start();  // a restart's calibration may answer otherwise; the fingers tell
        return true;
    }
    void Shutdown() override { runner.StopLoaded(); }
    void Enrol(int finger) override { Check(fpclient::EnrolFinger(*client, finger) > 0, "pellorfp enrols"); }
    int32_t Save() override { return client->Save(0x0102030405060708ull).feature_id; }
    int32_t Recognise(int finger, int impression) override {
        const fpclient::Recognition r = client->Recognise(fpclient::WindowOf(finger, impression));
        client->Lift();
        return r.code == 1 ? r.feature_id : 0;
    }
    std::vector<std::string> Files(const int32_t id[2]) const override {
        const std::string dir = "/persist/data/0/";
        return {dir + std::to_string(id[0]), dir + std::to_string(id[0]) + ".back", dir + std::to_string(id[1]),
                dir + std::to_string(id[1]) + ".back", dir + "pzfeature_table", dir + "pzfeature_table.back"};
    }
    bool BindsItems() const override { return false; }
};

struct Pellorapp : App {
    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor;
    qsee_test::TaRunner runner{PELLORAPP_OBJECT, "fingerprint"};
    Bytes Send(const TaRequest& r) { return runner.Send(r, kResponse); }
    void Place(int finger, int impression, fptest::Place place = fptest::Place::Centre) {
        fptest::WindowSpec spec;
        spec.size = fptest::kWindowType63;
        spec.place = place;
        const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(finger, impression), spec);
        sensor->SetFinger(Bytes(w.pixels.data, w.pixels.data + w.pixels.total()));
        sensor->ScheduleImage(0);
    }
    bool Boot() override {
        sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
        qsee_test::AttachSpiDevice(2, sensor);
        if (runner.running()) {
            runner.StartLoaded();
        } else if (!runner.Boot()) {
            return false;
        }
        sensor->SetFinger({});
        sensor->ScheduleImage(0);
        return Word(Send(TaRequest(41).U32(0)), 0) == 0;
    }
    void Shutdown() override { runner.StopLoaded(); }
    void Enrol(int finger) override {
        for (int impression = 1; impression <= 4; ++impression) {
            for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right,
                                        fptest::Place::Up, fptest::Place::Down}) {
                Place(finger, impression, place);
                if (Word(Send(TaRequest(5)), 0) >= 100) return;
            }
        }
        Check(false, "pellorapp enrols");
    }
    int32_t Save() override { return Word(Send(TaRequest(7)), 8); }
    int32_t Recognise(int finger, int impression) override {
        Place(finger, impression);
        const Bytes r = Send(TaRequest(10).Zeros(28));
        return Word(r, 0) != 0 ? Word(r, 16) : 0;
    }
    std::vector<std::string> Files(const int32_t id[2]) const override {
        const std::string dir = "/persist/data/pzfp/0_0/";
        return {dir + std::to_string(id[0]), dir + std::to_string(id[0]) + ".bak", dir + std::to_string(id[1]),
                dir + std::to_string(id[1]) + ".bak", dir + "pzfeature_table0", dir + "pzfeature_table1",
                dir + "pzfeature_table2"};
    }
    bool BindsItems() const override { return true; }
};

// Never destroyed: their objects stay loaded to the end.
App* g_apps[2];

void Prepare(App& app) {
    Check(app.Boot(), "boots");
    app.Enrol(kFingers[0]);
    app.ids[0] = app.Save();
    app.older = qsee_test::SnapshotFiles();
    app.Enrol(kFingers[1]);
    app.ids[1] = app.Save();
    Check(app.ids[0] != 0 && app.ids[1] != 0 && app.ids[0] != app.ids[1], "two fingers saved");
    app.Shutdown();
    app.saved = qsee_test::SnapshotFiles();
    app.files = app.Files(app.ids);
    // The impressions each finger is recognised with after a restart.
    Check(app.Boot(), "boots again");
    for (int f = 0; f < 2; ++f) {
        for (int impression = 5; impression <= 8 && app.impressions[f] == 0; ++impression) {
            if (app.Recognise(kFingers[f], impression) == app.ids[f]) app.impressions[f] = impression;
        }
        Check(app.impressions[f] != 0, "each finger is recognised untouched");
    }
    app.Shutdown();
}

}  // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PutTheSandboxInMemory();
    qsee_test::Reset();
    qsee_test::SetSetting("fingerprint", "sealing_key_pair", TestSealingKeyPair());
    qsee_test::SetSerialNumber(0x5EA1ED);
    g_apps[0] = new Pellorfp;
    g_apps[1] = new Pellorapp;
    for (App* app : g_apps) {
        qsee_test::RestoreFiles({});
        Prepare(*app);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    App& app = *g_apps[data[0] & 1];
    const size_t n = app.files.size();
    qsee_test::RestoreFiles(app.saved);
    // What each file holds a copy of: a finger's template (0, 1) or none (-1).
    std::map<std::string, int> holds;
    for (size_t i = 0; i < n; ++i) holds[app.files[i]] = i < 4 ? static_cast<int>(i / 2) : -1;
    std::set<std::string> touched;
    for (size_t at = 1; at + 4 <= size && at < 1 + 4 * kMaxOperations; at += 4) {
        const std::string& file = app.files[data[at + 1] % n];
        const std::string& other = app.files[data[at + 2] % n];
        auto bytes = qsee_test::ReadHostFile(file);
        touched.insert(file);
        switch (data[at] % 6) {
            case 0: {  // swap
                const auto theirs = qsee_test::ReadHostFile(other);
                touched.insert(other);
                fs::remove(qsee_test::HostPath(file));
                fs::remove(qsee_test::HostPath(other));
                if (theirs) qsee_test::WriteHostFile(file, *theirs);
                if (bytes) qsee_test::WriteHostFile(other, *bytes);
                std::swap(holds[file], holds[other]);
                break;
            }
            case 1:  // cut
                if (bytes) {
                    bytes->resize(bytes->size() * data[at + 2] / 256);
                    qsee_test::WriteHostFile(file, *bytes);
                }
                break;
            case 2:  // flip a bit
                if (bytes && !bytes->empty()) {
                    (*bytes)[(data[at + 2] * 256u + data[at + 3]) % bytes->size()] ^= static_cast<uint8_t>(1u << (data[at + 3] & 7));
                    qsee_test::WriteHostFile(file, *bytes);
                }
                break;
            case 3:  // append
                if (bytes) {
                    bytes->insert(bytes->end(), data[at + 2] + 1u, data[at + 3]);
                    qsee_test::WriteHostFile(file, *bytes);
                }
                break;
            case 4:  // remove
                fs::remove(qsee_test::HostPath(file));
                holds[file] = -1;
                break;
            default: {  // its older copy back (A's files then held A's template; B's did not exist)
                const auto it = app.older.find(file);
                fs::remove(qsee_test::HostPath(file));
                if (it != app.older.end()) qsee_test::WriteHostFile(file, it->second);
                holds[file] = it != app.older.end() && file.find("table") == std::string::npos ? 0 : -1;
                break;
            }
        }
    }

    Check(app.Boot(), "boots on tampered files");
    for (int f = 0; f < 2; ++f) {
        const int32_t id = app.Recognise(kFingers[f], app.impressions[f]);
        if (id != 0 && id != app.ids[f]) {
            Check(!app.BindsItems(), "a finger is recognised under another finger's id");
            const int slot = id == app.ids[0] ? 0 : 1;
            Check(id == app.ids[slot], "a recognised id is a saved finger's");
            Check(holds[app.files[2 * slot]] == f || holds[app.files[2 * slot + 1]] == f,
                  "a finger is recognised only where a copy of its template lies");
        }
        bool untouched = true;
        for (size_t i = 0; i < n; ++i) {
            if ((i >= 4 || i / 2 == static_cast<size_t>(f)) && touched.count(app.files[i]) != 0) untouched = false;
        }
        if (untouched) Check(id == app.ids[f], "an untouched finger is still recognised");
    }
    Check(app.Recognise(kStranger, 5) == 0, "a stranger is never recognised");
    app.Shutdown();
    return 0;
}
