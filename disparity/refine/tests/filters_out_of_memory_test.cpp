// Allocation failures anywhere in the solver's construction and solve, on the
// calling thread or inside an engine task, become result codes: no exception
// escapes and nothing leaks. This program replaces the global allocation
// functions so that the n-th allocation from a chosen point fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bilateral_solver.h"
#include "filter_test_images.h"
#include "mcv_parallel.h"
#include "osim_types.h"

namespace {

std::atomic<int64_t> g_failIn{0};

// The n-th allocation from now fails (0 disarms).
void FailAllocation(int64_t n) { g_failIn.store(n); }
bool FailureSpent() { return g_failIn.load() == 0; }

void* Allocate(size_t size) noexcept {
    int64_t n = g_failIn.load();
    while (n > 0 && !g_failIn.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}

void* AllocateOrThrow(size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

// Every form of new takes its block from malloc and every delete returns it
// there, which the compiler cannot see from one definition to the other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

class OutOfMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = mcvParallelInit(nullptr, 2);
        luma_ = SceneLuma(96, 128);
        chroma_ = SceneChroma(48, 64);
    }
    void TearDown() override { mcvParallelUninit(engine_); }

    TaskEngine* engine_ = nullptr;
    cv::Mat luma_, chroma_;
};

TEST_F(OutOfMemoryTest, EveryFailedAllocationGivesNoSolver) {
    int64_t failures = 0;
    for (int64_t n = 1;; ++n) {
        FailAllocation(n);
        BilateralSolver* solver = CreateBilateralSolver(engine_, luma_, chroma_, 24, 12, 6, 48.0f);
        const bool failed = FailureSpent();
        FailAllocation(0);
        EXPECT_EQ(solver == nullptr, failed) << "allocation " << n;
        DestroyBilateralSolver(solver);
        if (!failed) break;
        ++failures;
    }
    EXPECT_GT(failures, 10);
}

TEST_F(OutOfMemoryTest, EveryFailedAllocationLeavesTheTarget) {
    BilateralSolver* solver = CreateBilateralSolver(engine_, luma_, chroma_, 24, 12, 6, 48.0f);
    ASSERT_NE(solver, nullptr);
    const cv::Mat confidence(luma_.size(), CV_32SC1, cv::Scalar(5));
    const cv::Mat original = SceneLuma(96, 128, 9);
    int64_t failures = 0;
    for (int64_t n = 1;; ++n) {
        cv::Mat target = original.clone();
        FailAllocation(n);
        const int32_t result = SolveBilateral(engine_, solver, confidence, target);
        const bool failed = FailureSpent();
        FailAllocation(0);
        if (!failed) {
            EXPECT_EQ(result, OSP_OK);
            break;
        }
        EXPECT_EQ(result, OSP_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(cv::norm(target, original, cv::NORM_INF), 0.0) << "allocation " << n;
        ++failures;
    }
    EXPECT_GT(failures, 3);
    DestroyBilateralSolver(solver);
}

}  // namespace
