// pellorfp's handler against the normal world's memory, run in this process
// with one finger enrolled: every access a command makes to the shared request
// and response is traced while the normal world rewrites the response after
// each of them. A command reads its request only in the handler's copy, never
// reads its response, and touches nothing past either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "calibration_base.h"
#include "finger_windows.h"
#include "inprocess_service.h"
#include "le_bytes.h"
#include "shared_pages.h"

namespace {

using fp_test::SharedAccess;
using fp_test::SharedPages;

constexpr uint32_t kResponse = PZ_RESPONSE_MIN;

// Id `id` with fields a command can work with: u32 1 at byte 1, 2 at byte 5
// (an even length), 4 at byte 9, zeros to byte 96; a label, the active
// group and no shared buffer where the command needs them so.
std::vector<uint8_t> RequestFor(uint8_t id) {
    std::vector<uint8_t> r(97, 0);
    r[0] = id;
    le::Put32(r.data() + 1, 1);
    le::Put32(r.data() + 5, 2);
    le::Put32(r.data() + 9, 4);
    switch (id) {
        case 31: case 34:
            std::fill(r.begin() + 1, r.end(), 0);
            std::memcpy(r.data() + 1, "sweep", 5);
            break;
        case 61: le::Put32(r.data() + 1, 0); break;
        case 58: std::fill(r.begin() + 1, r.begin() + 13, 0); break;
        default: break;
    }
    return r;
}

// Every id with its fields as above, then the other paths of some: factory
// steps, image read-out steps, recognitions with either payment message.
std::vector<std::vector<uint8_t>> Requests() {
    std::vector<std::vector<uint8_t>> requests;
    for (int id = 0; id < 256; ++id) requests.push_back(RequestFor(static_cast<uint8_t>(id)));
    const auto with = [&](uint8_t id, std::initializer_list<std::pair<size_t, uint32_t>> fields) {
        std::vector<uint8_t> r = RequestFor(id);
        for (const auto& [at, value] : fields) le::Put32(r.data() + at, value);
        requests.push_back(r);
    };
    for (uint32_t step = 0; step <= 7; ++step) with(36, {{1, step}});
    with(29, {{1, 1}, {5, 2}});
    with(29, {{1, 2}, {5, 2}});
    with(29, {{1, 5}});
    with(102, {{1, 0}});
    with(10, {{1, 3}, {29, 1}});
    with(10, {{1, 3}, {29, 3}});
    return requests;
}

class SharedMemory : public InProcessService {
protected:
    static Bytes Window(int impression, fptest::Place place) {
        fptest::WindowSpec spec;
        spec.place = place;
        const auto w = fptest::CutWindow(fptest::LoadFinger(101, impression), spec);
        return Bytes(w.pixels.datastart, w.pixels.dataend);
    }
    void SetUp() override {
        InProcessService::SetUp();
        sensor->SetFinger({});
        ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
        Command({41, 1, 0, 0, 0, 0, 0, 0, 0});
        Command({43, 8, 0, 0, 0});
        for (int impression = 1; impression <= 4 && progress_ < 100; ++impression) {
            for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right,
                                        fptest::Place::Up, fptest::Place::Down}) {
                sensor->SetFinger(Window(impression, place));
                progress_ = Word0(Command({5}));
                if (progress_ >= 100) break;
            }
        }
        ASSERT_GE(progress_, 100);
        ASSERT_EQ(Word0(Command({7, 4, 3, 2, 1, 8, 7, 6, 5})), 1);
    }
    int32_t progress_ = 0;
};

// Every id, known or not, with the enrolled finger on the sensor: the
// response is rewritten with another byte after each access, as a
// normal-world writer could at any moment.
TEST_F(SharedMemory, EveryCommandReadsOnlyItsRequestCopy) {
    const uint8_t poison[] = {0x5A, 0xC3, 0x96, 0x3C};
    const Bytes finger = Window(5, fptest::Place::Centre);
    for (const std::vector<uint8_t>& request : Requests()) {
        const int id = request[0];
        sensor->SetFinger(finger);
        SharedPages pages(static_cast<uint32_t>(request.size()), kResponse);
        std::memcpy(pages.request(), request.data(), request.size());
        std::memset(pages.response(), poison[0], kResponse);
        size_t rewrites = 0;
        const fp_test::CommandTrace trace = fp_test::TraceCommand(
            pages,
            [&] {
                pz_tz_app_cmd_handler(pages.request(), static_cast<uint32_t>(request.size()), pages.response(),
                                      kResponse);
            },
            [&](const SharedAccess&) { std::memset(pages.response(), poison[++rewrites % 4], kResponse); });
        pq_open();
        ASSERT_FALSE(trace.accesses.empty()) << id << ": the request is copied";
        for (const std::string& fault : fp_test::SharedMisuses(trace)) ADD_FAILURE() << "command " << id << " " << fault;
    }
}

}  // namespace
