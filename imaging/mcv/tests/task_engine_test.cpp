#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "kitbase_test.h"
#include "mcv_parallel.h"
#include "task_engine_internal.h"

namespace {

long g_configured = 8;
long g_online = 8;
long FakeProcessorCount(int name) {
    return name == _SC_NPROCESSORS_CONF ? g_configured : g_online;
}

void Increment(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

class TaskEngineTest : public ::testing::Test {
protected:
    void TearDown() override { mcv::SetProcessorCountSource(nullptr); }
};

struct WorkerCase {
    long configured;
    long online;
    uint32_t requested;
    uint32_t expected;
};

TEST_F(TaskEngineTest, WorkerCountFollowsRequestAndProcessors) {
    const WorkerCase cases[] = {
        {8, 8, 4, 4},     // asked for fewer than there are
        {2, 2, 4, 2},     // capped at the configured processors
        {8, 6, 0, 6},     // 0: one per online processor
        {32, 32, 0, 16},  // never more than 16
        {8, 8, 100, 8},
        {32, 32, 100, 16},
        {0, 0, 4, 1},     // a count read as 0 still gives one worker
        {0, 0, 0, 1},
        {-1, -1, 0, 1},   // the platform could not tell
        {-1, -1, 3, 1},
    };
    mcv::SetProcessorCountSource(FakeProcessorCount);
    for (const WorkerCase& c : cases) {
        g_configured = c.configured;
        g_online = c.online;
        TaskEngine* engine = mcvParallelInit(nullptr, c.requested);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(mcvParallelEngineCores(engine), c.expected)
            << "configured " << c.configured << " online " << c.online << " requested " << c.requested;
        std::atomic<int> ran{0};
        const int32_t id = mcvAddTask(engine, Increment, &ran);
        EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
        EXPECT_EQ(ran.load(), 1);
        EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
    }
}

TEST_F(TaskEngineTest, IdsStartAtZeroAndWrapBeforeMaxInt) {
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    ASSERT_NE(engine, nullptr);
    std::atomic<int> ran{0};
    EXPECT_EQ(mcvAddTask(engine, Increment, &ran), 0);
    EXPECT_EQ(mcvAddTask(engine, Increment, &ran), 1);
    EXPECT_EQ(mcvWaitTask(engine, 1), MCV_OK);
    EXPECT_EQ(mcvWaitTask(engine, 0), MCV_OK);

    mcv::SetNextTaskId(engine, 0x7FFFFFFD);
    const int32_t expected[] = {0x7FFFFFFD, 0x7FFFFFFE, 0, 1};
    for (int32_t id : expected) EXPECT_EQ(mcvAddTask(engine, Increment, &ran), id);
    for (int32_t id : expected) EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
    EXPECT_EQ(ran.load(), 6);
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

TEST_F(TaskEngineTest, FullQueueRefusesTheNextTaskAndKeepsTheOthers) {
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    Gate gate;
    std::atomic<int> ran{0};
    std::vector<int32_t> ids = {mcvAddTask(engine, Gate::Hold, &gate)};
    gate.WaitEntered();
    for (int i = 1; i < 32; ++i) ids.push_back(mcvAddTask(engine, Increment, &ran));
    EXPECT_EQ(mcvAddTask(engine, Increment, &ran), MCV_ERR_QUEUE_FULL);
    // A refused add leaves nothing to wait for: a wait on its code ends at once.
    EXPECT_EQ(mcvWaitTask(engine, MCV_ERR_QUEUE_FULL), MCV_ERR_ARG);
    gate.Open();
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], static_cast<int32_t>(i));
        EXPECT_EQ(mcvWaitTask(engine, ids[i]), MCV_OK);
    }
    EXPECT_EQ(ran.load(), 31);
    // Room again once the tasks are claimed.
    const int32_t id = mcvAddTask(engine, Increment, &ran);
    EXPECT_EQ(id, 32);
    EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

TEST_F(TaskEngineTest, OutstandingTasksAreCappedSoNoFinishedIdIsLost) {
    // Tasks finish at once but are not waited for: after 32, adding is refused
    // rather than a finished id being dropped.
    TaskEngine* engine = mcvParallelInit(nullptr, 4);
    ASSERT_NE(engine, nullptr);
    std::atomic<int> ran{0};
    for (int32_t i = 0; i < 32; ++i) ASSERT_EQ(mcvAddTask(engine, Increment, &ran), i);
    EXPECT_EQ(mcvAddTask(engine, Increment, &ran), MCV_ERR_QUEUE_FULL);
    for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(mcvWaitTask(engine, i), MCV_OK);
    EXPECT_EQ(ran.load(), 32);
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

TEST_F(TaskEngineTest, WaitsInAnyOrderAndForFinishedTasks) {
    TaskEngine* engine = mcvParallelInit(nullptr, 1);  // one worker: finishes in order
    ASSERT_NE(engine, nullptr);
    std::atomic<int> ran{0};
    std::vector<int32_t> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(mcvAddTask(engine, Increment, &ran));
    while (ran.load() < 8) std::this_thread::yield();
    // All have finished before the first wait; claim them newest first.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        EXPECT_EQ(mcvWaitTask(engine, *it), MCV_OK);
    }
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

TEST_F(TaskEngineTest, WaitForAnIdThatCannotFinishReturnsAnError) {
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(mcvWaitTask(engine, -1), MCV_ERR_ARG);
    EXPECT_EQ(mcvWaitTask(engine, 12345), MCV_ERR_ARG);  // nothing in flight

    // An unknown id while another task runs: the wait ends once that task is
    // done, and the finished task stays claimable.
    Gate gate;
    const int32_t id = mcvAddTask(engine, Gate::Hold, &gate);
    gate.WaitEntered();
    std::thread opener([&gate] { gate.Open(); });
    EXPECT_EQ(mcvWaitTask(engine, id + 7), MCV_ERR_ARG);
    opener.join();
    EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
    EXPECT_EQ(mcvWaitTask(engine, id), MCV_ERR_ARG);  // already claimed
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

TEST_F(TaskEngineTest, ShutdownDropsPendingTasksAndRefusesASecondShutdown) {
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    Gate gate;
    std::atomic<int> ran{0};
    mcvAddTask(engine, Gate::Hold, &gate);
    gate.WaitEntered();
    for (int i = 0; i < 5; ++i) mcvAddTask(engine, Increment, &ran);

    std::atomic<int32_t> first{1};
    std::thread stopper([&] { first = mcvParallelUninit(engine); });
    // The first shutdown is joining the busy worker: a second one is refused.
    while (!mcv::IsShuttingDown(engine)) std::this_thread::yield();
    EXPECT_EQ(mcvParallelUninit(engine), MCV_ERR_SHUTDOWN);
    gate.Open();
    stopper.join();
    EXPECT_EQ(first.load(), MCV_OK);
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(TaskEngineTest, NullEngineIsRefused) {
    EXPECT_EQ(mcvAddTask(nullptr, Increment, nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvWaitTask(nullptr, 0), MCV_ERR_NULL);
    EXPECT_EQ(mcvParallelUninit(nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvParallelEngineCores(nullptr), 0u);
}

TEST_F(TaskEngineTest, CreationFailureThroughTheContextLeavesNothingBehind) {
    mcv::SetProcessorCountSource(FakeProcessorCount);
    g_configured = g_online = 4;
    int context = 0;  // any non-null context allocates through kitbase
    const int64_t live = KitbaseLiveBlocks();
    // Engine, thread array and four worker records: six allocations.
    for (int32_t n = 1; n <= 6; ++n) {
        KitbaseFailAllocation(n);
        EXPECT_EQ(mcvParallelInit(&context, 4), nullptr) << "allocation " << n;
        EXPECT_EQ(KitbaseLiveBlocks(), live) << "allocation " << n;
    }
    KitbaseFailAllocation(0);
    TaskEngine* engine = mcvParallelInit(&context, 4);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(KitbaseLiveBlocks(), live + 6);
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

// Several engines, each driven by its own client thread with random batches
// and random wait orders: every task runs exactly once. Run under the
// ThreadSanitizer build as well.
TEST_F(TaskEngineTest, StressManyEnginesManyBatches) {
    constexpr int kEngines = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int e = 0; e < kEngines; ++e) {
        clients.emplace_back([e, &failures] {
            std::mt19937 rng(1234 + e);
            TaskEngine* engine = mcvParallelInit(nullptr, 1 + e);
            if (engine == nullptr) {
                failures++;
                return;
            }
            std::vector<std::atomic<int>> hits(16);
            for (int round = 0; round < kRounds; ++round) {
                const int n = 1 + static_cast<int>(rng() % 16);
                std::vector<int32_t> ids;
                for (int i = 0; i < n; ++i) {
                    hits[i] = 0;
                    ids.push_back(mcvAddTask(engine, Increment, &hits[i]));
                }
                std::shuffle(ids.begin(), ids.end(), rng);
                for (int32_t id : ids) {
                    if (id < 0 || mcvWaitTask(engine, id) != MCV_OK) failures++;
                }
                for (int i = 0; i < n; ++i) {
                    if (hits[i].load() != 1) failures++;
                }
            }
            if (mcvParallelUninit(engine) != MCV_OK) failures++;
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
