// pellorapp's handler against the normal world's memory, run in this process
// with one finger stored: every access a command makes to the shared request
// and response is traced while the normal world rewrites the response after
// each of them. A command reads its request only in the handler's copy, never
// reads its response, and touches nothing past either.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "pa_service.h"
#include "pa_storage.h"
#include "qsee/qsee_test.h"
#include "sealing_key.h"
#include "sec_seal.h"
#include "sensor_sim/pqw7_sensor.h"
#include "shared_pages.h"
#include "test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fp_test::SharedAccess;
using fp_test::SharedPages;
using pa_test::CountLogged;

constexpr uint32_t kResponse = 2049;

// The packed template of a matcher fuzz seed (its first two bytes steer the target).
Bytes PackedTemplate(const char* name) {
    std::ifstream in(std::string(FP_MATCHER_CORPUS) + "/identify_study_fuzz/" + name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return file.size() > 2 ? Bytes(file.begin() + 2, file.end()) : Bytes{};
}

// Id `id` with fields a command can work with: u32 1 at bytes 1 and 5, 4 at
// byte 9, zeros to byte 96; a label, a database text, the active group and
// client, no shared buffer, a payment message after a recognition.
Bytes RequestFor(uint8_t id) {
    Bytes r(97, 0);
    r[0] = id;
    le::Put32(r.data() + 1, 1);
    le::Put32(r.data() + 5, 1);
    le::Put32(r.data() + 9, 4);
    const auto text = [&](const char* t) {
        std::fill(r.begin() + 1, r.end(), 0);
        std::memcpy(r.data() + 1, t, std::strlen(t));
    };
    switch (id) {
        case 31: case 32: case 34: text("sweep"); break;
        case 59: text("1 2 3\n"); break;
        case 47: case 48: le::Put32(r.data() + 1, 0); break;
        case 10: le::Put32(r.data() + 25, 1); break;
        case 53: case 54: std::fill(r.begin() + 1, r.begin() + 13, 0); break;
        default: break;
    }
    return r;
}

// Every id with its fields as above, then the other paths of some: factory
// steps, image kinds, a data transfer in and out, a recognition that
// notifies the keymaster after the challenge is set.
std::vector<Bytes> Requests() {
    std::vector<Bytes> requests;
    for (int id = 0; id < 256; ++id) requests.push_back(RequestFor(static_cast<uint8_t>(id)));
    const auto with = [&](uint8_t id, std::initializer_list<std::pair<size_t, uint32_t>> fields) {
        Bytes r = RequestFor(id);
        for (const auto& [at, value] : fields) le::Put32(r.data() + at, value);
        requests.push_back(r);
    };
    for (uint32_t step = 0; step <= 9; ++step) with(36, {{1, step}});
    for (uint32_t kind = 2; kind <= 5; ++kind) with(29, {{1, kind}});
    with(46, {{1, 1}, {5, 1}, {9, 0}, {13, 8}});
    with(46, {{1, 1}, {5, 3}, {9, 8}, {13, 8}});
    with(46, {{1, 0}});
    with(50, {{1, 7}});
    with(10, {{1, 1}, {5, 1}, {25, 3}});
    return requests;
}

class SharedMemory : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
        qsee_test::SetSerialNumber(0x5EA1ED);
        qsee_test::AttachSpiDevice(2, sensor);
        pz_tz_app_init();
        // One finger stored, loaded by the next start.
        const Bytes packed = PackedTemplate("one_impression");
        ASSERT_GT(packed.size(), 1000u);
        uint32_t id = 0;
        ASSERT_EQ(pa_write_new_item(0, packed.data(), static_cast<int32_t>(packed.size()), &id),
                  static_cast<int32_t>(packed.size()) + 4);
        ASSERT_EQ(pa_fpdb_set(id, 1001, 77), 0);
        ASSERT_EQ(update_FeatureTable(), 0);
        pz_tz_app_shutdown();
        pz_tz_app_init();
        ASSERT_EQ(pa_state.records[0].status, PA_SLOT_ENROLLED);
        // Calibrated on a frame without a finger (command 41, mode 0).
        sensor->SetFinger({});
        sensor->ScheduleImage(0);
        Bytes calibrate = {41, 0, 0, 0, 0};
        Bytes response(kResponse, 0);
        pz_tz_app_cmd_handler(calibrate.data(), 5, response.data(), kResponse);
        ASSERT_EQ(pa_test::ResponseWord(response, 0), 0);
    }
    void TearDown() override { pz_tz_app_shutdown(); }
    // The request sent from shared pages, the response answered in them:
    // every access, `after` called after each.
    static fp_test::CommandTrace Traced(SharedPages& pages, uint32_t request_length,
                                        const std::function<void(const SharedAccess&)>& after) {
        return fp_test::TraceCommand(
            pages, [&] { pz_tz_app_cmd_handler(pages.request(), request_length, pages.response(), kResponse); },
            after);
    }

    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
};

// Every id, known or not, with a finger on the sensor: the response is
// rewritten with another byte after each access, as a normal-world writer
// could at any moment.
TEST_F(SharedMemory, EveryCommandReadsOnlyItsRequestCopy) {
    const uint8_t poison[] = {0x5A, 0xC3, 0x96, 0x3C};
    const Bytes finger = pa_test::Ridges();
    for (const Bytes& request : Requests()) {
        const int id = request[0];
        sensor->SetFinger(finger);
        sensor->ScheduleImage(0);
        SharedPages pages(static_cast<uint32_t>(request.size()), kResponse);
        std::memcpy(pages.request(), request.data(), request.size());
        std::memset(pages.response(), poison[0], kResponse);
        size_t rewrites = 0;
        const fp_test::CommandTrace trace =
            Traced(pages, static_cast<uint32_t>(request.size()),
                   [&](const SharedAccess&) { std::memset(pages.response(), poison[++rewrites % 4], kResponse); });
        ASSERT_FALSE(trace.accesses.empty()) << id << ": the request is copied";
        for (const std::string& fault : fp_test::SharedMisuses(trace)) ADD_FAILURE() << "command " << id << " " << fault;
    }
}

// Command 42 with the response's zero bytes made 'A' after each access, so
// that a text the command wrote there loses its end: the log shows the
// firmware version as the sensor gave it, and nothing past the response is read.
TEST_F(SharedMemory, VersionLogsOnlyWhatItWrote) {
    SharedPages pages(1, kResponse);
    pages.request()[0] = 42;
    std::memset(pages.response(), 'A', kResponse);
    qsee_test::ClearLog();
    const fp_test::CommandTrace trace = Traced(pages, 1, [&](const SharedAccess&) {
        for (uint32_t i = 0; i < kResponse; ++i) {
            if (pages.response()[i] == 0) pages.response()[i] = 'A';
        }
    });
    for (const SharedAccess& a : trace.accesses) EXPECT_NE(a.where, SharedAccess::kOutside) << a.offset;
    EXPECT_EQ(CountLogged("Firmware Version is:"), 1u);
    EXPECT_TRUE(qsee_test::Logged("\"Firmware Version is: PQw71T1.01.00 \n\""));
    // The answer itself: the version bytes at 64 (the writer's 'A's for its zeros).
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pages.response()) + 64, 13), "PQw71T1.01.00");
}

}  // namespace
