/*
 * Checks how ospcv::parallel_for_mcv_ cuts a cv::Range into stripes and where it runs them.
 * RecordingBody logs each stripe and the thread that ran it. Most tests use engine_ from
 * EngineFixture<4>; others pass a null engine, or fill a one-worker engine, to push stripes onto
 * the calling thread. Stripes are sorted before comparing, since they may finish in any order. The
 * exception test checks that a failing stripe neither stops the other stripes nor leaves the
 * engine unusable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "engine_test_util.h"
#include "mcv_parallel.h"

namespace {

using Stripe = std::pair<int, int>;

// Records every range it is called with and the thread that ran it.
class RecordingBody : public cv::ParallelLoopBody {
public:
    // Engine workers may call this at the same time, so both vectors are appended under one mutex.
    // ParallelLoopBody requires the operator to be const, hence the mutable members.
    void operator()(const cv::Range& r) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        stripes_.emplace_back(r.start, r.end);
        threads_.push_back(std::this_thread::get_id());
    }
    // Returns a sorted copy because stripes finish in no fixed order; pairs sort by start, then by
    // end.
    std::vector<Stripe> Sorted() const {
        std::vector<Stripe> s = stripes_;
        std::sort(s.begin(), s.end());
        return s;
    }
    // Also true when nothing was recorded, so callers check the stripes as well.
    bool AllOn(std::thread::id id) const {
        return std::all_of(threads_.begin(), threads_.end(), [id](auto t) { return t == id; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<Stripe> stripes_;
    mutable std::vector<std::thread::id> threads_;
};

// Builds count one-element stripes from start, e.g. Even(0, 3) gives [0,1), [1,2), [2,3).
std::vector<Stripe> Even(int start, int count) {
    std::vector<Stripe> s;
    for (int i = 0; i < count; ++i) s.emplace_back(start + i, start + i + 1);
    return s;
}

using ParallelForMcvTest = EngineFixture<4>;

TEST_F(ParallelForMcvTest, CutsTheRangeIntoRoundedStripes) {
    struct Case {
        int start, end;
        double nstripes;
        std::vector<Stripe> expected;
    };
    // -1 over ten elements gives one stripe per element. Three stripes over 100 elements put the
    // cuts 33.3 and 66.7 past 5, which land at 38 and 72. For 3.5, four stripes put the cuts at
    // 2.5 and 7.5, which land at 3 and 8. 40 over sixteen elements stops at sixteen one-element
    // stripes.
    const Case cases[] = {
        {0, 10, -1, Even(0, 10)},
        {5, 105, 3, {{5, 38}, {38, 72}, {72, 105}}},
        {0, 10, 2.5, {{0, 5}, {5, 10}}},     // 2.5 rounds to even: 2
        {0, 10, 3.5, {{0, 3}, {3, 5}, {5, 8}, {8, 10}}},  // 3.5 rounds to even: 4
        {-8, 8, 40, {{-8, -7}, {-7, -6}, {-6, -5}, {-5, -4}, {-4, -3}, {-3, -2}, {-2, -1}, {-1, 0},
                     {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}},
    };
    for (const Case& c : cases) {
        RecordingBody body;
        ospcv::parallel_for_mcv_(engine_, cv::Range(c.start, c.end), body, c.nstripes);
        EXPECT_EQ(body.Sorted(), c.expected) << "[" << c.start << "," << c.end << ") / " << c.nstripes;
    }
}

// With nstripes of 0, negative or above 16, the 300 elements go to 16 contiguous stripes; 300 / 16
// = 18.75, so each stripe is 18 or 19 long.
TEST_F(ParallelForMcvTest, AtMostSixteenStripesCoveringTheRange) {
    for (const double nstripes : {0.0, -1.0, 100.0}) {
        RecordingBody body;
        ospcv::parallel_for_mcv_(engine_, cv::Range(0, 300), body, nstripes);
        const std::vector<Stripe> s = body.Sorted();
        ASSERT_EQ(s.size(), 16u);
        EXPECT_EQ(s.front().first, 0);
        EXPECT_EQ(s.back().second, 300);
        for (size_t i = 0; i < s.size(); ++i) {
            const int len = s[i].second - s[i].first;
            EXPECT_TRUE(len == 18 || len == 19) << len;
            if (i > 0) {
                EXPECT_EQ(s[i].first, s[i - 1].second);
            }
        }
    }
}

TEST_F(ParallelForMcvTest, SingleStripeAndNullEngineRunOnTheCallingThread) {
    const auto self = std::this_thread::get_id();
    RecordingBody one;
    // 0.3 yields a single stripe holding the whole range, run on the calling thread.
    ospcv::parallel_for_mcv_(engine_, cv::Range(0, 10), one, 0.3);
    EXPECT_EQ(one.Sorted(), (std::vector<Stripe>{{0, 10}}));
    EXPECT_TRUE(one.AllOn(self));

    RecordingBody inline_;
    // With no engine, the request for 16 stripes has no effect: the body gets the whole range in
    // one call on the caller.
    ospcv::parallel_for_mcv_(nullptr, cv::Range(0, 1000), inline_, 16);
    EXPECT_EQ(inline_.Sorted(), (std::vector<Stripe>{{0, 1000}}));
    EXPECT_TRUE(inline_.AllOn(self));
}

TEST_F(ParallelForMcvTest, EmptyRange) {
    RecordingBody onEngine;
    // With an engine, neither an empty range nor a reversed one ([9,3)) reaches the body.
    ospcv::parallel_for_mcv_(engine_, cv::Range(7, 7), onEngine, -1);
    ospcv::parallel_for_mcv_(engine_, cv::Range(9, 3), onEngine, 4);
    EXPECT_TRUE(onEngine.Sorted().empty());

    RecordingBody withoutEngine;
    // Without an engine, the empty range is still passed through once, as [7,7).
    ospcv::parallel_for_mcv_(nullptr, cv::Range(7, 7), withoutEngine, -1);
    EXPECT_EQ(withoutEngine.Sorted(), (std::vector<Stripe>{{7, 7}}));
}

class ThrowingBody : public cv::ParallelLoopBody {
public:
    // Counts every call before throwing, so the test can tell whether the stripes other than [4,5)
    // still ran.
    void operator()(const cv::Range& r) const override {
        ran_.fetch_add(1);
        if (r.start == 4) throw std::runtime_error("stripe failed");
    }
    mutable std::atomic<int> ran_{0};
};

TEST_F(ParallelForMcvTest, AStripesExceptionReachesTheCallerAfterAllStripes) {
    ThrowingBody body;
    // All eight one-element stripes run, and only then does the stripe's exception leave
    // parallel_for_mcv_.
    EXPECT_THROW(ospcv::parallel_for_mcv_(engine_, cv::Range(0, 8), body, 8), std::runtime_error);
    EXPECT_EQ(body.ran_.load(), 8);
    // The engine is still usable.
    RecordingBody after;
    ospcv::parallel_for_mcv_(engine_, cv::Range(0, 4), after, 4);
    EXPECT_EQ(after.Sorted(), Even(0, 4));
}

TEST(ParallelForMcvFullEngine, StripesTheEngineCannotTakeRunOnTheCaller) {
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    Gate gate;
    // The held first task keeps the only worker busy, so the 31 plain tasks added after it stay
    // queued.
    std::vector<int32_t> ids = {mcvAddTask(engine, Gate::Hold, &gate)};
    gate.WaitEntered();
    // The engine is full: 32 tasks outstanding behind the busy worker.
    for (int i = 1; i < 32; ++i) ids.push_back(mcvAddTask(engine, [](void*) {}, nullptr));
    ASSERT_EQ(ids.back(), 31);

    RecordingBody body;
    // With no room left in the engine, all four stripes run on this thread instead of being
    // refused.
    ospcv::parallel_for_mcv_(engine, cv::Range(0, 4), body, 4);
    EXPECT_EQ(body.Sorted(), Even(0, 4));
    EXPECT_TRUE(body.AllOn(std::this_thread::get_id()));

    // Opening the gate lets the queued tasks finish; every id is waited for before shutdown.
    gate.Open();
    for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

}  // namespace
