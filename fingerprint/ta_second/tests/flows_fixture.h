// pellorapp loaded by the runner as "fingerprint" on the simulated sensor,
// calibrated at service start (command 41), with set-a crops placed on it:
// what the flow tests share.
#ifndef PELLORAPP_FLOWS_FIXTURE_H
#define PELLORAPP_FLOWS_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "finger_windows.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sealing_key.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"

namespace pa_test {

using Bytes = std::vector<uint8_t>;
using qsee_test::TaRequest;

constexpr size_t kResponse = 2049;
// Each impression is offered at these places in turn.
const fptest::Place kPlaces[] = {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right,
                                  fptest::Place::Up, fptest::Place::Down};

// A 118 x 68 crop of a set-a impression, as the sensor's finger.
inline Bytes Crop(int finger, int impression, fptest::Place place = fptest::Place::Centre) {
    fptest::WindowSpec spec;
    spec.size = fptest::kWindowType63;
    spec.place = place;
    const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(finger, impression), spec);
    return Bytes(w.pixels.data, w.pixels.data + w.pixels.total());
}

class PellorappFlows : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::SetSetting("fingerprint", "sealing_key_pair", TestSealingKeyPair());
        qsee_test::SetSerialNumber(0x5EA1ED);
        qsee_test::AttachSpiDevice(2, sensor);
        ASSERT_TRUE(runner.Boot());
        Calibrate(0);
    }
    Bytes Send(const TaRequest& request) { return runner.Send(request, kResponse); }
    // A finger-free frame read by command 41 (mode 0 service start, other finger up).
    void Calibrate(uint32_t mode) {
        sensor->SetFinger({});
        sensor->ScheduleImage(0);
        ASSERT_EQ(ResponseWord(Send(TaRequest(41).U32(mode)), 0), 0);
    }
    void Place(const Bytes& crop) {
        sensor->SetFinger(crop);
        sensor->ScheduleImage(0);
    }
    Bytes EnrolStep(const Bytes& crop) {
        Place(crop);
        return Send(TaRequest(5));
    }
    // Impressions 1 to 4 of `finger` at the five places until progress 100:
    // the steps taken, or -1 when it never got there.
    int Enrol(int finger) {
        int steps = 0;
        for (int round = 0; round < 4; ++round) {
            for (int impression = 1; impression <= 4; ++impression) {
                for (fptest::Place place : kPlaces) {
                    ++steps;
                    if (ResponseWord(EnrolStep(Crop(finger, impression, place)), 0) >= 100) return steps;
                }
            }
        }
        return -1;
    }
    // Command 7: the slot, with the new feature id in *feature_id.
    int64_t Save(int32_t* feature_id) {
        const Bytes r = Send(TaRequest(7));
        int64_t slot = 0;
        std::memcpy(&slot, r.data(), 8);
        *feature_id = ResponseWord(r, 2);
        return slot;
    }
    // Enrolled and saved: the feature id (0 on failure).
    int32_t EnrolAndSave(int finger, int64_t expected_slot) {
        EXPECT_GT(Enrol(finger), 0) << finger;
        int32_t id = 0;
        EXPECT_EQ(Save(&id), expected_slot) << finger;
        return id;
    }
    // Command 10: count, five slot numbers, notify mode.
    static TaRequest RecogniseRequest(uint32_t count = 0, std::vector<uint32_t> slots = {}, uint32_t notify = 0) {
        slots.resize(5, 0);
        TaRequest request(10);
        request.U32(count);
        for (uint32_t s : slots) request.U32(s);
        request.U32(notify);
        return request;
    }
    Bytes Recognise(const Bytes& crop, uint32_t count = 0, std::vector<uint32_t> slots = {}, uint32_t notify = 0) {
        Place(crop);
        return Send(RecogniseRequest(count, std::move(slots), notify));
    }
    // The slot numbers command 13 lists.
    std::vector<int32_t> Listed() {
        const Bytes r = Send(TaRequest(13));
        std::vector<int32_t> slots;
        for (int32_t i = 0; i < ResponseWord(r, 0); ++i) slots.push_back(ResponseWord(r, 1 + static_cast<size_t>(i)));
        return slots;
    }

    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    qsee_test::TaRunner runner{PELLORAPP_OBJECT, "fingerprint"};
};

}  // namespace pa_test

#endif
