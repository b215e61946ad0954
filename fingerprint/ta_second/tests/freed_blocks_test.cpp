// No heap block of either application goes back to the secure world still
// holding a stored template's bytes: each application, in the runner on its
// simulated sensor, enrols and saves two fingers; then, once for each finger,
// the freed blocks are watched for a window of that finger's item as it was
// saved, while the application boots on those files, loads them again, recognises
// both fingers, studies the watched one until its item is written back, checks
// its stored data (pellorapp's command 57) and shuts down.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fp_client.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sealed_file_opener.h"
#include "sealing_key.h"
#include "sensor_sim/pq77_sensor.h"
#include "sensor_sim/pqw7_sensor.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qsee_test::TaRequest;
using Snapshot = std::map<std::string, Bytes>;  // device path -> bytes

constexpr int kFingers[2] = {101, 102};
constexpr size_t kWindow = 48;

int32_t Word(const Bytes& b, size_t at) { return fpclient::Word(b, at); }


// One application as its client drives it.
struct App {
    virtual ~App() = default;
    virtual bool Boot() = 0;
    virtual void Shutdown() = 0;
    virtual int64_t BlocksLeft() const = 0;
    virtual bool Enrol(int finger) = 0;
    virtual int32_t Save() = 0;  // the feature id, or 0
    // Leaves the stored fingers' group and comes back: they load again.
    virtual void Reload() = 0;
    // The slot number a window is recognised as (0: none) and whether the
    // match asks for a study.
    virtual std::pair<int32_t, bool> Recognise(int finger, int impression, fptest::Place place) = 0;
    virtual void Study(int32_t slot) = 0;
    virtual void CheckStoredData() {}
    // The packed template as the item file of `feature_id` holds it.
    virtual Bytes Packed(int32_t feature_id) const = 0;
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
        if (!runner.Boot()) return false;
        client->Start();
        return true;
    }
    void Shutdown() override { runner.Shutdown(); }
    int64_t BlocksLeft() const override { return runner.blocks_left_at_unload(); }
    bool Enrol(int finger) override { return fpclient::EnrolFinger(*client, finger) > 0; }
    int32_t Save() override { return client->Save(0x0102030405060708ull).feature_id; }
    void Reload() override {
        client->SetGroup(1);
        client->SetGroup(0);
    }
    std::pair<int32_t, bool> Recognise(int finger, int impression, fptest::Place place) override {
        // The finger stays on the sensor: a study checks the frame it left.
        const fpclient::Recognition r = client->Recognise(fpclient::WindowOf(finger, impression, place), 1);
        return {r.code == 1 ? r.slot : 0, r.code == 1};
    }
    void Study(int32_t slot) override { client->Update(slot); }
    Bytes Packed(int32_t feature_id) const override {
        const Bytes item = *qsee_test::ReadHostFile("/persist/data/0/" + std::to_string(feature_id));
        return Bytes(item.begin() + 32, item.end());  // after the item header
    }
};

struct Pellorapp : App {
    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor;
    qsee_test::TaRunner runner{PELLORAPP_OBJECT, "fingerprint"};
    Pellorapp() {
        qsee_test::SetSetting("fingerprint", "sealing_key_pair", TestSealingKeyPair());
        qsee_test::SetSerialNumber(0x5EA1ED);
    }
    Bytes Send(const TaRequest& r) { return runner.Send(r, fpclient::kResponseBytes); }
    void Place(int finger, int impression, fptest::Place place) {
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
        if (!runner.Boot()) return false;
        sensor->SetFinger({});
        sensor->ScheduleImage(0);
        return Word(Send(TaRequest(41).U32(0)), 0) == 0;
    }
    void Shutdown() override { runner.Shutdown(); }
    int64_t BlocksLeft() const override { return runner.blocks_left_at_unload(); }
    bool Enrol(int finger) override {
        for (int impression = 1; impression <= 4; ++impression) {
            for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right,
                                        fptest::Place::Up, fptest::Place::Down}) {
                Place(finger, impression, place);
                if (Word(Send(TaRequest(5)), 0) >= 100) return true;
            }
        }
        return false;
    }
    int32_t Save() override { return Word(Send(TaRequest(7)), 8); }
    void Reload() override {
        Send(TaRequest(47).U32(1));
        Send(TaRequest(47).U32(0));
    }
    std::pair<int32_t, bool> Recognise(int finger, int impression, fptest::Place place) override {
        Place(finger, impression, place);
        const Bytes r = Send(TaRequest(10).Zeros(28));
        return {Word(r, 0), Word(r, 20) > 0};
    }
    void Study(int32_t slot) override { Send(TaRequest(39).U32(static_cast<uint32_t>(slot))); }
    void CheckStoredData() override { Send(TaRequest(57)); }
    Bytes Packed(int32_t feature_id) const override {
        const Bytes sealed = *qsee_test::ReadHostFile("/persist/data/pzfp/0_0/" + std::to_string(feature_id));
        const auto opened = fp_test::OpenWithOpenSsl(TestSealingKeyPair(), sealed);
        if (!opened.has_value()) return {};
        return Bytes(opened->data.begin() + 4, opened->data.end());  // after the CRC word
    }
};

class FreedBlocks : public testing::TestWithParam<bool> {
protected:
    std::unique_ptr<App> MakeApp() const {
        if (GetParam()) return std::make_unique<Pellorapp>();
        return std::make_unique<Pellorfp>();
    }
};

TEST_P(FreedBlocks, HoldNoStoredTemplateBytes) {
    std::unique_ptr<App> app = MakeApp();
    ASSERT_TRUE(app->Boot());
    int32_t ids[2] = {};
    for (int f = 0; f < 2; ++f) {
        ASSERT_TRUE(app->Enrol(kFingers[f])) << kFingers[f];
        ids[f] = app->Save();
        ASSERT_NE(ids[f], 0) << kFingers[f];
    }
    app->Shutdown();
    const Snapshot saved = qsee_test::SnapshotFiles();

    for (int watched = 0; watched < 2; ++watched) {
        SCOPED_TRACE(testing::Message() << "window of finger " << kFingers[watched]);
        qsee_test::RestoreFiles(saved);
        const Bytes packed = app->Packed(ids[watched]);
        ASSERT_GT(packed.size(), 4 * kWindow);
        // From the middle of the template: the features, not a header that
        // every template shares.
        const auto from = packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2);
        qsee_test::WatchFreedBlocks(Bytes(from, from + kWindow));

        const std::vector<std::pair<std::string, std::function<void()>>> steps = {
            {"boot", [&] { ASSERT_TRUE(app->Boot()); }},
            {"load", [&] { app->Reload(); }},
            {"recognition",
             [&] {
                 for (int f = 0; f < 2; ++f) {
                     int32_t slot = 0;
                     for (int impression = 5; impression <= 8 && slot == 0; ++impression) {
                         slot = app->Recognise(kFingers[f], impression, fptest::Place::Centre).first;
                     }
                     EXPECT_NE(slot, 0) << kFingers[f] << " recognised";
                 }
             }},
            {"template update",
             [&] {
                 // Studies of the watched finger until its item is written back.
                 const fptest::Place places[] = {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right,
                                                 fptest::Place::Up, fptest::Place::Down};
                 bool written = false;
                 for (int i = 0; !written && i < 200; ++i) {
                     const auto [slot, study] = app->Recognise(kFingers[watched], 5 + i % 4, places[i % 5]);
                     if (slot == 0 || !study) continue;
                     app->Study(slot);
                     written = app->Packed(ids[watched]) != packed;
                 }
                 ASSERT_TRUE(written);
             }},
            {"stored data check", [&] { app->CheckStoredData(); }},
            {"shutdown",
             [&] {
                 app->Shutdown();
                 EXPECT_EQ(app->BlocksLeft(), 0);
             }},
        };
        for (const auto& [name, step] : steps) {
            step();
            EXPECT_EQ(qsee_test::FreedBlocksHoldingPattern(), 0) << "after " << name;
            qsee_test::WatchFreedBlocks(Bytes(from, from + kWindow));
        }
        qsee_test::WatchFreedBlocks({});
    }
}

INSTANTIATE_TEST_SUITE_P(BothApplications, FreedBlocks, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "pellorapp" : "pellorfp";
                         });

}  // namespace
