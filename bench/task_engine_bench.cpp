// Cost of running small tasks: the task engine (add and wait per task, and
// parallel_for_mcv_ stripes) against cv::parallel_for_ with as many threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include <opencv2/core.hpp>

#include "mcv_parallel.h"

namespace {

// A little work per index so that the loop is not empty.
class SumBody : public cv::ParallelLoopBody {
public:
    explicit SumBody(std::atomic<int64_t>* total) : total_(total) {}
    void operator()(const cv::Range& r) const override {
        int64_t s = 0;
        for (int i = r.start; i < r.end; ++i) s += i;
        total_->fetch_add(s, std::memory_order_relaxed);
    }

private:
    std::atomic<int64_t>* total_;
};

void Noop(void*) {}

// One task added and waited for at a time: the round trip through the engine.
void BM_EngineAddWait(benchmark::State& state) {
    TaskEngine* engine = mcvParallelInit(nullptr, static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        mcvWaitTask(engine, mcvAddTask(engine, Noop, nullptr));
    }
    state.SetItemsProcessed(state.iterations());
    mcvParallelUninit(engine);
}

// 16 tasks queued, then all waited for, as the band kernels do.
void BM_EngineBatch16(benchmark::State& state) {
    TaskEngine* engine = mcvParallelInit(nullptr, static_cast<uint32_t>(state.range(0)));
    int32_t ids[16];
    for (auto _ : state) {
        for (int32_t& id : ids) id = mcvAddTask(engine, Noop, nullptr);
        for (int32_t id : ids) mcvWaitTask(engine, id);
    }
    state.SetItemsProcessed(state.iterations() * 16);
    mcvParallelUninit(engine);
}

void BM_ParallelForMcv(benchmark::State& state) {
    TaskEngine* engine = mcvParallelInit(nullptr, static_cast<uint32_t>(state.range(0)));
    std::atomic<int64_t> total{0};
    const SumBody body(&total);
    for (auto _ : state) {
        ospcv::parallel_for_mcv_(engine, cv::Range(0, 4096), body, 16);
    }
    state.SetItemsProcessed(state.iterations() * 16);
    mcvParallelUninit(engine);
}

void BM_CvParallelFor(benchmark::State& state) {
    const int previous = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    std::atomic<int64_t> total{0};
    const SumBody body(&total);
    for (auto _ : state) {
        cv::parallel_for_(cv::Range(0, 4096), body, 16);
    }
    state.SetItemsProcessed(state.iterations() * 16);
    cv::setNumThreads(previous);
}

}  // namespace

BENCHMARK(BM_EngineAddWait)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_EngineBatch16)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_ParallelForMcv)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_CvParallelFor)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

BENCHMARK_MAIN();
