// Each allocation of a save (commands 7 and 58) and of a recognition (10)
// failed in turn, in the runner on the simulated sensor. A save that fails
// answers -1, keeps the enrolment for another try, keeps no file and no
// database entry, and gives back every block it took; one whose failure came
// after the template was stored (the calibration file) answers its slot with
// the finger stored. A recognition answers no match and gives back every
// block, or, where the matching library passes over the allocation (its
// study after a match among them), the genuine finger's match with nothing
// studied; the next one matches. After a restart the stored fingers are
// recognised and the database holds exactly them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "flows_fixture.h"
#include "stored_database.h"

namespace {

using namespace pa_test;

// Under qemu-arm every fifth allocation is failed, the others run ten times
// longer there.
constexpr int64_t kStep = sizeof(void*) == 4 ? 5 : 1;

constexpr int kFinger = 103;
constexpr int kOther = 105;

// The item files (named by their feature id, with or without ".bak") of the
// active client and group.
size_t ItemFiles() {
    size_t n = 0;
    const std::string dir = qsee_test::HostPath("/persist/data/pzfp/0_0");
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        n += !name.empty() && name[0] >= '0' && name[0] <= '9' ? 1 : 0;
    }
    return n;
}

class AllocationFailures : public PellorappFlows {
protected:
    // Allocations of the application so far.
    static int64_t Allocations() { return qsee_test::Heap("fingerprint").allocations; }
    static int64_t LiveBlocks() { return qsee_test::Heap("fingerprint").live_blocks; }

    // Restarted: exactly `fingers` (by slot 1, 2, ...) are listed, recognised
    // and in the database; nothing was left on the heap.
    void CheckAfterRestart(const std::vector<int>& fingers) {
        runner.Shutdown();
        EXPECT_EQ(runner.blocks_left_at_unload(), 0);
        const FpData db = LoadedDatabase();
        EXPECT_EQ(db.count, fingers.size());
        ASSERT_TRUE(runner.Boot());
        Calibrate(0);
        std::vector<int32_t> slots;
        for (size_t i = 0; i < fingers.size(); ++i) slots.push_back(static_cast<int32_t>(i + 1));
        EXPECT_EQ(Listed(), slots);
        for (size_t i = 0; i < fingers.size(); ++i) {
            EXPECT_EQ(ResponseWord(Recognise(Crop(fingers[i], 1)), 0), slots[i]) << fingers[i];
        }
        EXPECT_EQ(ItemFiles(), 2 * fingers.size());
    }
};

TEST_F(AllocationFailures, EachAllocationOfASave) {
    for (const uint8_t command : {uint8_t{7}, uint8_t{58}}) {
        SCOPED_TRACE(command);
        const int finger = command == 7 ? kFinger : kOther;
        const int32_t expected_slot = command == 7 ? 1 : 2;
        ASSERT_GT(Enrol(finger), 0);
        int64_t failed = 0, stood = 0;
        for (int64_t n = 1;; n += kStep) {
            const int64_t live = LiveBlocks();
            const int64_t before = Allocations();
            qsee_test::ClearLog();
            qsee_test::FailAllocation(n, false, "fingerprint");
            const Bytes r = Send(TaRequest(command));
            qsee_test::FailAllocation(0, false, "fingerprint");
            int64_t slot = 0;
            std::memcpy(&slot, r.data(), 8);
            if (Allocations() - before < n) {
                // Every allocation of the save has failed once.
                EXPECT_EQ(slot, expected_slot) << "clean save";
                break;
            }
            if (slot == -1) {
                ++failed;
                EXPECT_EQ(ResponseWord(r, 2), 0) << n;
                EXPECT_EQ(LiveBlocks(), live) << "allocation " << n << ": blocks kept";
                EXPECT_EQ(Listed().size(), static_cast<size_t>(expected_slot - 1)) << n;
                EXPECT_EQ(ItemFiles(), 2u * static_cast<size_t>(expected_slot - 1)) << n;
                continue;
            }
            // The template was stored before this allocation: the save stands
            // without its calibration file. Taken out again for the next try.
            ASSERT_EQ(slot, expected_slot) << n;
            ++stood;
            EXPECT_TRUE(qsee_test::Logged("PZ_TA: Save Template succuss!")) << n;
            ASSERT_EQ(ResponseWord(Recognise(Crop(finger, 1)), 0), expected_slot) << n;
            ASSERT_EQ(ResponseWord(Send(TaRequest(12).U32(1).U32(static_cast<uint32_t>(ResponseWord(r, 2)))), 0), 0);
            ASSERT_GT(Enrol(finger), 0);
        }
        std::printf("command %d: %lld allocations failed the save, %lld came after the template was stored\n",
                    static_cast<int>(command), static_cast<long long>(failed), static_cast<long long>(stood));
        EXPECT_GT(failed, 5) << "allocations that failed the save";
        const std::vector<int> stored = command == 7 ? std::vector<int>{kFinger} : std::vector<int>{kFinger, kOther};
        CheckAfterRestart(stored);
    }
}

TEST_F(AllocationFailures, EachAllocationOfARecognition) {
    const int32_t first_id = EnrolAndSave(kFinger, 1);
    ASSERT_NE(first_id, 0);
    ASSERT_NE(EnrolAndSave(kOther, 2), 0);
    const Bytes genuine = Crop(kFinger, 5);
    ASSERT_EQ(ResponseWord(Recognise(genuine), 0), 1);
    int64_t failed = 0;
    int64_t tried = 0;
    for (int64_t n = 1;; n += kStep) {
        const int64_t live = LiveBlocks();
        const int64_t before = Allocations();
        qsee_test::FailAllocation(n, false, "fingerprint");
        const Bytes r = Recognise(genuine);
        qsee_test::FailAllocation(0, false, "fingerprint");
        if (Allocations() - before < n) {
            EXPECT_EQ(ResponseWord(r, 0), 1) << "clean recognition";
            break;
        }
        ++tried;
        // The matching library passes over a few allocations of its own
        // (the study after a match among them): then the genuine finger may
        // still match, with nothing learnt. Never another finger.
        if (ResponseWord(r, 0) == 0) {
            ++failed;
            EXPECT_EQ(ResponseWord(r, 4), 0) << n;
        } else {
            EXPECT_EQ(ResponseWord(r, 0), 1) << "allocation " << n;
            EXPECT_EQ(ResponseWord(r, 4), first_id) << n;
            EXPECT_EQ(ResponseWord(r, 5), 0) << "allocation " << n << " failed, yet a study";
        }
        EXPECT_EQ(LiveBlocks(), live) << "allocation " << n << ": blocks kept";
        EXPECT_EQ(Listed(), (std::vector<int32_t>{1, 2})) << n;
        EXPECT_EQ(ResponseWord(Recognise(genuine), 0), 1) << "after allocation " << n;
    }
    std::printf("%lld allocations failed in turn, %lld of them failed the recognition\n",
                static_cast<long long>(tried), static_cast<long long>(failed));
    // Most failed allocations lie in comparisons; a genuine finger that still
    // matches another impression then passes, so only a share of them fails
    // the whole recognition. That share must stay clearly above none.
    EXPECT_GT(failed, tried / 10);
    CheckAfterRestart({kFinger, kOther});
}

}  // namespace
