// The normal-world side of pellorfp as a fingerprint client speaks it: the
// requests of the start, enrolment, saving, recognition, study, deletion and
// listing, and their answers, over the runner that loads the application and a
// simulated sensor on which the client lays the finger.
#ifndef EXAMPLES_FP_CLIENT_H
#define EXAMPLES_FP_CLIENT_H

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "finger_windows.h"
#include "qsee/ta_runner.h"
#include "sensor_sim/pq77_sensor.h"

namespace fpclient {

using Bytes = std::vector<uint8_t>;

constexpr size_t kResponseBytes = 2049;
constexpr size_t kRelay = 2048;

inline int32_t Word(const Bytes& b, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                                static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

struct EnrolStep {
    int32_t progress;
    int32_t code;  // 0 accepted; else the flow's result code
};

struct Saved {
    int32_t slot;  // 1 to 5, or -1
    int32_t feature_id;
    uint64_t time_ms;
};

struct Recognition {
    int32_t slot;  // 0 when nothing matched
    int32_t score;
    int32_t coverage;
    int32_t quality;
    int32_t feature_id;
    int32_t code;  // 1 recognised, 2 no match, ...
};

struct StoredFinger {
    int32_t slot;  // 0 to 4
    int32_t feature_id;
    uint64_t secure_id;
    uint64_t time_ms;
};

class Client {
public:
    Client(qsee_test::TaRunner& runner, std::shared_ptr<sensor_sim::Pq77Sensor> sensor)
        : runner_(runner), sensor_(std::move(sensor)) {}

    Bytes Send(const qsee_test::TaRequest& request) { return runner_.Send(request, kResponseBytes); }

    // The client's start: the device handle, the firmware, sampling on (the
    // calibration waits for a frame), the calibration from a frame with no
    // finger. The calibration's result.
    int32_t Start() {
        Lift();
        Send(qsee_test::TaRequest(1).U32(1));
        Send(qsee_test::TaRequest(24));
        Send(qsee_test::TaRequest(49).U32(0));
        return Word(Send(qsee_test::TaRequest(41).U32(0).U32(0)), 0);
    }
    void SetEnrolCount(int32_t n) { Send(qsee_test::TaRequest(43).U32(static_cast<uint32_t>(n))); }
    void Touch(const Bytes& window) { sensor_->SetFinger(window); }
    void Lift() { sensor_->SetFinger({}); }

    EnrolStep Enrol(const Bytes& window) {
        Touch(window);
        const Bytes out = Send(qsee_test::TaRequest(5));
        return {Word(out, 0), Word(out, 8)};
    }
    void CancelEnrol() { Send(qsee_test::TaRequest(6)); }
    Saved Save(uint64_t secure_id) {
        const Bytes out = Send(qsee_test::TaRequest(7).U64(secure_id));
        const uint64_t time = static_cast<uint32_t>(Word(out, 8)) | static_cast<uint64_t>(static_cast<uint32_t>(Word(out, 12))) << 32;
        return {Word(out, 0), Word(out, 4), time};
    }
    Recognition Recognise(const Bytes& window, uint32_t tries = 3) {
        Touch(window);
        const Bytes out = Send(qsee_test::TaRequest(10).U32(tries).U32(0).Zeros(24));
        return {Word(out, 0), Word(out, 4), Word(out, 8), Word(out, 12), Word(out, 16), Word(out, 24)};
    }
    // The study of the slot after its match: the relay byte.
    uint8_t Update(int32_t slot) { return Send(qsee_test::TaRequest(39).U32(static_cast<uint32_t>(slot)))[kRelay]; }
    // Word 0 of the deletion: 0, or -1 when a file stayed.
    int32_t Delete(const std::vector<int32_t>& feature_ids) {
        qsee_test::TaRequest request(12);
        request.U32(static_cast<uint32_t>(feature_ids.size()));
        for (int32_t id : feature_ids) request.U32(static_cast<uint32_t>(id));
        return Word(Send(request), 0);
    }
    std::vector<int32_t> List() {
        const Bytes out = Send(qsee_test::TaRequest(13));
        std::vector<int32_t> slots;
        for (int32_t i = 0; i < Word(out, 0) && i < 5; ++i) slots.push_back(Word(out, 4 + 4 * static_cast<size_t>(i)));
        return slots;
    }
    void SetGroup(int32_t group) { Send(qsee_test::TaRequest(61).U32(static_cast<uint32_t>(group))); }
    std::vector<StoredFinger> AllData() {
        const Bytes out = Send(qsee_test::TaRequest(109));
        std::vector<StoredFinger> fingers;
        for (int32_t i = 0; i < Word(out, 0) && i < 5; ++i) {
            const size_t at = 8 + 24 * static_cast<size_t>(i);
            auto u64 = [&](size_t p) {
                return static_cast<uint32_t>(Word(out, p)) | static_cast<uint64_t>(static_cast<uint32_t>(Word(out, p + 4))) << 32;
            };
            fingers.push_back({Word(out, at), Word(out, at + 4), u64(at + 8), u64(at + 16)});
        }
        return fingers;
    }

private:
    qsee_test::TaRunner& runner_;
    std::shared_ptr<sensor_sim::Pq77Sensor> sensor_;
};

// A sensor-sized window of a set-a impression, as the finger lies on the sensor.
inline Bytes WindowOf(int finger, int impression, fptest::Place place = fptest::Place::Centre,
                      cv::Point offset = {0, 0}) {
    // Each impression is read and masked once.
    static std::map<std::pair<int, int>, fptest::Impression> loaded;
    auto it = loaded.find({finger, impression});
    if (it == loaded.end()) it = loaded.emplace(std::make_pair(finger, impression), fptest::LoadFinger(finger, impression)).first;
    fptest::WindowSpec spec;
    spec.place = place;
    spec.offset = offset;
    const fptest::Window w = fptest::CutWindow(it->second, spec);
    return Bytes(w.pixels.datastart, w.pixels.dataend);
}

// Enrols windows of impressions 1 to 4 (centre, then the four sides, then
// moved a little) until the progress reaches 100; an image the flow refuses
// is skipped, as a user lifts the finger and touches again. The images
// accepted, or -1 when the progress never reached 100.
inline int32_t EnrolFinger(Client& client, int finger) {
    int32_t accepted = 0;
    for (cv::Point offset : {cv::Point(0, 0), cv::Point(8, 4), cv::Point(-8, -4)}) {
        for (int impression = 1; impression <= 4; ++impression) {
            for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right,
                                        fptest::Place::Up, fptest::Place::Down}) {
                const EnrolStep step = client.Enrol(WindowOf(finger, impression, place, offset));
                client.Lift();
                accepted += step.code == 0 ? 1 : 0;
                if (step.progress >= 100) return accepted;
            }
        }
    }
    return -1;
}

// One recognition of the end-to-end run.
struct Attempt {
    int finger;
    int impression;
    Recognition result;
};

struct EndToEnd {
    int32_t start = -1;     // the calibration's result at the first start
    int32_t enrolled = -1;  // images accepted until progress 100
    Saved saved{};
    std::vector<int32_t> listed;  // after the reboot
    std::vector<Attempt> genuine, impostor;
    int32_t genuine_matched = 0;   // matched the saved slot and feature id
    int32_t impostor_matched = 0;  // matched anything
    int64_t blocks_left = -1;      // heap blocks left at the last unload
};

// pellorfp booted in the runner on a fresh sensor: the client's start, finger
// `finger` enrolled from impressions 1 to 4 and saved, a reboot, then the
// centre, left and right windows of impressions 5 to 8 of the finger and the
// centre windows of impressions 5 to 8 of each impostor recognised.
inline EndToEnd RunEndToEnd(const char* object, int finger, const std::vector<int>& impostors) {
    EndToEnd e;
    auto boot = [&](qsee_test::TaRunner& runner) {
        auto sensor = std::make_shared<sensor_sim::Pq77Sensor>();
        sensor->dac_gain = 0;
        qsee_test::AttachSpiDevice(2, sensor);
        return runner.Boot() ? sensor : nullptr;
    };
    {
        qsee_test::TaRunner runner(object, "vi7730");
        auto sensor = boot(runner);
        if (sensor == nullptr) return e;
        Client client(runner, sensor);
        e.start = client.Start();
        e.enrolled = EnrolFinger(client, finger);
        e.saved = client.Save(0x0000000100000002ull);
        runner.Shutdown();
    }
    qsee_test::TaRunner runner(object, "vi7730");
    auto sensor = boot(runner);
    if (sensor == nullptr) return e;
    Client client(runner, sensor);
    client.Start();
    e.listed = client.List();
    for (int impression = 5; impression <= 8; ++impression) {
        for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right}) {
            const Recognition r = client.Recognise(WindowOf(finger, impression, place));
            e.genuine.push_back({finger, impression, r});
            e.genuine_matched += r.code == 1 && r.slot == e.saved.slot && r.feature_id == e.saved.feature_id ? 1 : 0;
        }
        for (int other : impostors) {
            const Recognition r = client.Recognise(WindowOf(other, impression));
            e.impostor.push_back({other, impression, r});
            e.impostor_matched += r.code == 1 || r.slot != 0 ? 1 : 0;
        }
    }
    runner.Shutdown();
    e.blocks_left = runner.blocks_left_at_unload();
    return e;
}

}  // namespace fpclient

#endif
