/*
 * Checks that RunBands splits a row count into bands by a BandPlan and runs a row kernel over
 * them, whether on one task engine, on a list of engines, or inline on the caller, with output
 * identical to an inline run. VerticalSum reads the source rows of neighbouring bands, so a wrong
 * split or a skipped band shows in the bytes that RunSum returns. BandLog records each band's
 * index and row range, so the layout of bands can be compared whatever order the workers ran them
 * in. Other tests cover per-band scratch blocks, allocation failure, a null engine in an engine
 * list, and bands that a full engine turns away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "band_dispatch.h"
#include "engine_test_util.h"
#include "kitbase_test.h"
#include "osim_types.h"

namespace {

// A row kernel of the usual shape: each destination row is the sum of the
// source rows above, at and below it (clamped at the edges), so every band
// also reads its neighbours' source rows.
struct VerticalSum {
    const uint8_t* src;
    int32_t srcPitch;
    uint8_t* dst;
    int32_t dstPitch;
    int32_t width;
    int32_t height;

    // Writes rows [band.first, band.end) from the source alone, so the result does not depend on
    // which band or worker wrote a row, or in what order.
    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) {
            // Row 0 uses itself as the row above and the last row uses itself as the row below;
            // with height 1 all three pointers are the same row.
            const uint8_t* up = src + std::max(y - 1, 0) * srcPitch;
            const uint8_t* mid = src + y * srcPitch;
            const uint8_t* down = src + std::min(y + 1, height - 1) * srcPitch;
            for (int32_t x = 0; x < width; ++x) {
                // The sum of three bytes can pass 255, and the cast keeps it modulo 256; the
                // reference wraps the same way.
                dst[y * dstPitch + x] = static_cast<uint8_t>(up[x] + mid[x] + down[x]);
            }
        }
    }
};

struct Plane {
    int32_t width, height, pitch;
    std::vector<uint8_t> bytes;
    Plane(int32_t w, int32_t h, int32_t p, uint8_t fill) : width(w), height(h), pitch(p), bytes(p * h, fill) {}
};

Plane Pattern(int32_t w, int32_t h) {
    // The pitch of width + 5 leaves five bytes of padding per row, and the wrapping linear fill
    // puts bytes there too.
    Plane p(w, h, w + 5, 0);
    for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return p;
}

std::vector<uint8_t> RunSum(const BandEngines& engine, BandPlan plan, const Plane& src) {
    // The destination pitch differs from the source pitch, and every byte starts as 0xEE, so a row
    // that no band wrote keeps 0xEE and the whole-vector comparison fails.
    Plane dst(src.width, src.height, src.width + 3, 0xEE);
    const VerticalSum kernel{src.bytes.data(), src.pitch, dst.bytes.data(), dst.pitch, src.width, src.height};
    EXPECT_EQ(RunBands(engine, plan, src.height, kernel), OSP_OK);
    return dst.bytes;
}

// Records the bands a call runs.
struct BandLog {
    // Mutable so the const call operator can record; the mutex is needed because bands on
    // different workers may push at the same time.
    mutable std::mutex mutex;
    mutable std::vector<BandRows> bands;
    void operator()(const BandRows& band) const {
        std::lock_guard<std::mutex> lock(mutex);
        bands.push_back(band);
    }
    // Sorting by index makes the comparison ignore the order in which workers finished.
    std::vector<std::vector<int32_t>> Ranges() const {
        std::vector<std::vector<int32_t>> r;
        for (const BandRows& b : bands) r.push_back({b.index, b.first, b.end});
        std::sort(r.begin(), r.end());
        return r;
    }
};

using BandDispatchTest = EngineFixture<4>;

TEST_F(BandDispatchTest, EveryBandCountGivesTheOutputOfTheInlineRun) {
    for (const int32_t rows : {1, 7, 33, 64}) {
        const Plane src = Pattern(13, rows);
        // A null engine runs inline as a single band, so this is the unbanded result.
        const std::vector<uint8_t> reference = RunSum(nullptr, CountedBands(8, rows), src);
        // -3 and 0 fall back to one band, and 40 exceeds kMaxBands; every count must still give
        // the reference bytes.
        for (const int32_t count : {-3, 0, 1, 7, 8, 16, 40}) {
            EXPECT_EQ(RunSum(engine_, CountedBands(count, rows), src), reference) << rows << " rows, " << count;
            EXPECT_EQ(RunSum(engine_, CappedBands(count, rows), src), reference) << rows << " rows, " << count;
        }
        EXPECT_EQ(RunSum(engine_, FixedBands(16, rows), src), reference);
        EXPECT_EQ(RunSum(engine_, FixedEvenBands(8, rows), src), reference);
        EXPECT_EQ(RunSum(engine_, FixedEvenBands(4, rows), src), reference);
    }
}

TEST_F(BandDispatchTest, BandsCoverTheRowsAsPlanned) {
    struct Case {
        BandPlan plan;
        int32_t rows;
        std::vector<std::vector<int32_t>> expected;  // index, first, end
    };
    // Worked splits: 10 rows in 4 bands gives 10 / 4 = 2 rows to bands 0 to 2 and rows 6 to 10 to
    // the last; 17 rows capped to 8 bands gives 17 / 8 = 2; FixedEvenBands(8, 37) gives 2 * (37 /
    // 16) = 4; FixedEvenBands(4, 13) gives 2 * (13 / 8) = 2.
    const Case cases[] = {
        // Fewer rows than bands: the last band takes them all.
        {CountedBands(8, 7), 7,
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 7}}},
        {CountedBands(4, 10), 10, {{0, 0, 2}, {1, 2, 4}, {2, 4, 6}, {3, 6, 10}}},
        {CountedBands(0, 10), 10, {{0, 0, 10}}},     // below 1: one band
        {CappedBands(16, 17), 17, {{0, 0, 2}, {1, 2, 4}, {2, 4, 6}, {3, 6, 8}, {4, 8, 10}, {5, 10, 12},
                                   {6, 12, 14}, {7, 14, 17}}},  // at most 8
        // 2x upscalers: even band heights, q = 2 * (rows / 16) for 8 bands.
        {FixedEvenBands(8, 37), 37, {{0, 0, 4}, {1, 4, 8}, {2, 8, 12}, {3, 12, 16}, {4, 16, 20},
                                     {5, 20, 24}, {6, 24, 28}, {7, 28, 37}}},
        {FixedEvenBands(4, 13), 13, {{0, 0, 2}, {1, 2, 4}, {2, 4, 6}, {3, 6, 13}}},
    };
    for (const Case& c : cases) {
        BandLog log;
        EXPECT_EQ(RunBands(engine_, c.plan, c.rows, log), OSP_OK);
        EXPECT_EQ(log.Ranges(), c.expected) << c.plan.count << " bands of " << c.rows;
    }
    EXPECT_EQ(CountedBands(40, 64).count, kMaxBands);
}

TEST_F(BandDispatchTest, EachBandGetsItsOwnAlignedScratchFreedAfterTheCall) {
    const int64_t live = KitbaseLiveBlocks();
    BandLog log;
    // Blocks as the 32-bit target's allocator may place them.
    KitbaseOffsetBlocks(1);
    // The trailing 10 asks for 10 bytes of scratch per band.
    const int32_t rc = RunBands(engine_, CountedBands(4, 40), 40, log, 10);
    // Reset before the assert, so that a failure does not leave offset blocks in place for later
    // tests.
    KitbaseOffsetBlocks(0);
    ASSERT_EQ(rc, OSP_OK);
    std::vector<uintptr_t> starts;
    for (const BandRows& b : log.bands) {
        ASSERT_NE(b.scratch, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.scratch) % 16, 0u);
        starts.push_back(reinterpret_cast<uintptr_t>(b.scratch));
    }
    std::sort(starts.begin(), starts.end());
    // With the starts sorted, a gap of at least 10 bytes means no band's scratch overlaps the next
    // one.
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 10u);
    EXPECT_EQ(KitbaseLiveBlocks(), live);

    BandLog none;
    // No scratch size is given here, so the single inline band gets a null scratch.
    ASSERT_EQ(RunBands(nullptr, CountedBands(4, 40), 40, none), OSP_OK);
    ASSERT_EQ(none.bands.size(), 1u);
    EXPECT_EQ(none.bands[0].scratch, nullptr);
}

TEST_F(BandDispatchTest, ScratchThatCannotBeHadRunsNothingAndReturns4) {
    const int64_t live = KitbaseLiveBlocks();
    for (TaskEngine* engine : {engine_, static_cast<TaskEngine*>(nullptr)}) {
        BandLog log;
        KitbaseFailAllocation(1);
        // The scratch is requested before any band runs: on failure no band runs, with an engine
        // or without one, and no block is left live.
        EXPECT_EQ(RunBands(engine, CountedBands(8, 40), 40, log, 64), OSP_ERR_NO_MEMORY);
        EXPECT_TRUE(log.bands.empty());
        EXPECT_EQ(KitbaseLiveBlocks(), live);
    }
}

// Engines of 4, 2 and 2 workers together, as a handle's render takes them.
class BandDispatchEngines : public ::testing::Test {
protected:
    void SetUp() override {
        for (int32_t i = 0; i < 3; ++i) engines_[i] = mcvParallelInit(nullptr, kWorkers[i]);
    }
    void TearDown() override {
        for (TaskEngine* e : engines_) mcvParallelUninit(e);
    }
    // Eight workers in all, the number the meeting test needs to run eight bands at once.
    static constexpr uint32_t kWorkers[3] = {4, 2, 2};
    TaskEngine* engines_[3] = {};
};

TEST_F(BandDispatchEngines, BandsSpreadOverEveryEngineWithTheOutputOfOne) {
    // A null engine in the list is skipped.
    TaskEngine* listed[4] = {engines_[0], nullptr, engines_[1], engines_[2]};
    const BandEngines all(listed, 4);
    ASSERT_EQ(all.Count(), 3);
    for (const int32_t rows : {1, 7, 33, 64}) {
        const Plane src = Pattern(13, rows);
        const std::vector<uint8_t> reference = RunSum(nullptr, CountedBands(8, rows), src);
        for (const int32_t count : {1, 7, 8, 16, 40}) {
            EXPECT_EQ(RunSum(all, CountedBands(count, rows), src), reference) << rows << " rows, " << count;
            BandLog one, spread;
            // A single engine and the three-engine list must produce the same band ranges: the
            // plan alone decides the split.
            ASSERT_EQ(RunBands(engines_[0], CountedBands(count, rows), rows, one), OSP_OK);
            ASSERT_EQ(RunBands(all, CountedBands(count, rows), rows, spread), OSP_OK);
            EXPECT_EQ(spread.Ranges(), one.Ranges());
        }
    }

    // Eight bands that each wait for all eight to have started can only end
    // when all eight workers of the three engines run them at once.
    std::mutex mutex;
    std::condition_variable started;
    int32_t running = 0, metAll = 0;
    const auto meet = [&](const BandRows&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        started.notify_all();
        // wait_for with a predicate returns false on timeout, so a band that could not start until
        // another had finished leaves metAll below 8.
        if (started.wait_for(lock, std::chrono::seconds(20), [&] { return running == 8; })) ++metAll;
    };
    // 8 rows in 8 bands gives one row per band.
    ASSERT_EQ(RunBands(all, CountedBands(8, 8), 8, meet), OSP_OK);
    EXPECT_EQ(metAll, 8);
}

TEST(BandDispatchFullEngine, BandsTheEngineCannotTakeRunOnTheCaller) {
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    Gate gate;
    // The held task occupies the single worker; WaitEntered makes sure it is running before more
    // tasks are queued behind it.
    std::vector<int32_t> ids = {mcvAddTask(engine, Gate::Hold, &gate)};
    gate.WaitEntered();
    // 28 tasks outstanding and not claimed: the engine takes bands 0 to 3 and
    // refuses bands 4 to 7, which run here; the gate opens so 0 to 3 can finish.
    for (int i = 1; i < 28; ++i) ids.push_back(mcvAddTask(engine, [](void*) {}, nullptr));
    // Opened from another thread because RunSum blocks this thread until bands 0 to 3, queued
    // behind the held task, have finished.
    std::thread opener([&gate] { gate.Open(); });
    const Plane src = Pattern(9, 40);
    const std::vector<uint8_t> reference = RunSum(nullptr, CountedBands(8, 40), src);
    EXPECT_EQ(RunSum(engine, CountedBands(8, 40), src), reference);
    opener.join();
    // Every queued task, the held one included, must still complete.
    for (int32_t id : ids) EXPECT_EQ(mcvWaitTask(engine, id), MCV_OK);
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

}  // namespace
