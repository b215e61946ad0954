#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "exception_guard.h"
#include "fan_out.h"
#include "mcv_parallel.h"
#include "engine_test_util.h"

namespace {

struct Record {
    std::atomic<int32_t> runs{0};
    std::thread::id thread;
    int32_t order = -1;
    std::atomic<int32_t>* clock = nullptr;
};

void RunRecord(void* arg) {
    Record& r = *static_cast<Record*>(arg);
    r.thread = std::this_thread::get_id();
    r.order = r.clock->fetch_add(1);
    r.runs.fetch_add(1);
}

using FanOutTest = EngineFixture<2>;

// Every record runs once; the last onCaller on the calling thread (all of
// them with no engine, in order).
TEST_F(FanOutTest, EveryRecordOnceAndTheLastOnesOnTheCaller) {
    struct Case {
        int32_t count, onCaller;
        bool engine;
    };
    for (const Case c : {Case{4, 0, true}, Case{4, 1, true}, Case{2, 1, true}, Case{16, 3, true}, Case{3, 3, true},
                         Case{3, 5, true}, Case{0, 0, true}, Case{5, 0, false}, Case{5, 2, false}}) {
        std::atomic<int32_t> clock{0};
        std::vector<Record> records(static_cast<size_t>(c.count));
        for (Record& r : records) r.clock = &clock;
        FanOut(c.engine ? engine_ : nullptr, RunRecord, records.data(), c.count, c.onCaller);
        const int32_t firstOnCaller = c.engine ? c.count - std::min(c.onCaller, c.count) : 0;
        for (int32_t i = 0; i < c.count; ++i) {
            const Record& r = records[static_cast<size_t>(i)];
            EXPECT_EQ(r.runs.load(), 1) << c.count << " " << c.onCaller << " " << i;
            if (i >= firstOnCaller) {
                EXPECT_EQ(r.thread, std::this_thread::get_id()) << c.count << " " << i;
            }
            if (!c.engine) {
                EXPECT_EQ(r.order, i);
            }
        }
    }
}

// With the engine's queue full, the records it refuses run here at once, and
// the call still waits for the ones it took.
TEST_F(FanOutTest, RecordsTheEngineRefusesRunOnTheCaller) {
    Gate gate;
    const int32_t held = mcvAddTask(engine_, Gate::Hold, &gate);
    ASSERT_GE(held, 0);
    gate.WaitEntered();
    // One slot is the held task's: 31 of the 40 are taken, 9 refused.
    std::atomic<int32_t> clock{0};
    std::vector<Record> records(40);
    for (Record& r : records) r.clock = &clock;
    std::vector<int32_t> ids(40);
    FanOut(engine_, RunRecord, records.data(), 40, 0, ids.data());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].runs.load(), 1) << i;
        EXPECT_EQ(records[i].thread == std::this_thread::get_id(), i >= 31) << i;
    }
    gate.Open();
    EXPECT_EQ(mcvWaitTask(engine_, held), MCV_OK);
}

struct Slow {
    std::atomic<bool>* done;
    bool throws;
};

void RunSlow(void* arg) {
    Slow& s = *static_cast<Slow*>(arg);
    if (s.throws) throw std::runtime_error("caller's record");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.done->store(true);
}

// A record run on the caller that throws: the queued ones have finished (they
// may use the caller's stack) before the exception reaches the caller.
TEST_F(FanOutTest, AThrowOnTheCallerWaitsForTheQueuedRecords) {
    std::atomic<bool> done[2] = {false, false};
    Slow records[3] = {{&done[0], false}, {&done[1], false}, {nullptr, true}};
    EXPECT_THROW(FanOut(engine_, RunSlow, records, 3, 1), std::runtime_error);
    EXPECT_TRUE(done[0].load());
    EXPECT_TRUE(done[1].load());
}

// One answer for every exception at the exported boundary.
TEST(ExceptionGuard, AllocationFailuresGiveFourAndAnythingElseOne) {
    EXPECT_EQ(Guarded([]() -> int32_t { return 7; }), 7);
    EXPECT_EQ(Guarded([]() -> int32_t { throw std::bad_alloc(); }), OSP_ERR_NO_MEMORY);
    EXPECT_EQ(Guarded([]() -> int32_t { CV_Error(cv::Error::StsNoMem, "no memory"); }), OSP_ERR_NO_MEMORY);
    EXPECT_EQ(Guarded([]() -> int32_t { CV_Error(cv::Error::StsBadArg, "bad argument"); }), OSP_ERR_FAILED);
    EXPECT_EQ(Guarded([]() -> int32_t { throw std::runtime_error("other"); }), OSP_ERR_FAILED);
    EXPECT_EQ(Guarded([]() -> int32_t { throw 3; }), OSP_ERR_FAILED);
}

}  // namespace
