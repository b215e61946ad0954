// Helpers for tests that drive a task engine: a fixture with an engine of its
// own, and a gate that holds a worker busy until the test opens it.
#ifndef MCV_TESTS_ENGINE_TEST_UTIL_H
#define MCV_TESTS_ENGINE_TEST_UTIL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <gtest/gtest.h>

#include "mcv_parallel.h"

// An engine of `Workers` workers for each test, shut down after it.
template <uint32_t Workers>
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { engine_ = mcvParallelInit(nullptr, Workers); }
    void TearDown() override { mcvParallelUninit(engine_); }
    TaskEngine* engine_ = nullptr;
};

class Gate {
public:
    // A TaskFunc that reports it has started, then blocks until Open().
    static void Hold(void* gate) { static_cast<Gate*>(gate)->Enter(); }

    void WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return entered_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    void Enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

#endif
