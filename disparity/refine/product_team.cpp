#include "product_team.h"

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "cpu_relax.h"

namespace {

using Clock = std::chrono::steady_clock;

// A helper spins this long after a product before it also yields the
// processor between looks, and leaves after the longer wait: the team is then
// one thread short, which the calling thread makes up for.
constexpr std::chrono::microseconds kSpinOnly{200};
constexpr std::chrono::milliseconds kGiveUp{20};
// A helper that finds nothing left of its part for this many products in a
// row (counting those it missed altogether) is kept from running, as on a busy
// machine: it leaves rather than compete with the calling thread for a processor.
constexpr uint32_t kMissesToLeave = 4;
// The calling thread yields after this many looks at a part still being computed.
constexpr int32_t kWaitSpins = 4096;

// The processors this thread may run on.
int32_t Processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
#endif
    return static_cast<int32_t>(std::thread::hardware_concurrency());
}

}  // namespace

void ProductTeam::RunHelper(void* arg) {
    const Helper* helper = static_cast<const Helper*>(arg);
    helper->team->Serve(helper->part);
}

int32_t ProductTeam::HelpersFor(const BandEngines& engines) {
    int32_t workers = 0;
    for (int32_t e = 0; e < engines.Count(); ++e) workers += static_cast<int32_t>(mcvParallelEngineCores(engines[e]));
    const int32_t processors = Processors();
    if (processors != 0 && processors <= 2) return 0;
    if (processors != 0) workers = std::min(workers, processors - 1);
    return std::min(workers, kMaxHelpers);
}

ProductTeam::ProductTeam(const BandEngines& engines, const RowGroups& groups, const float* values, int32_t helpers)
    : groups_(groups), values_(values) {
    helpers = engines.Count() == 0 ? 0 : std::clamp(helpers, 0, kMaxHelpers);
    parts_ = helpers + 1;
    // Helper i takes the engines' workers in turn, as band i would.
    TaskEngine* engineOf[kMaxHelpers];
    SpreadOverEngines(engines, helpers, engineOf);
    for (int32_t i = 0; i < helpers; ++i) helpers_[i] = {this, i + 1, engineOf[i], -1};
    helperCount_ = helpers;
    for (int32_t i = 0; i < helpers; ++i) {
        helpers_[i].task = mcvAddTask(helpers_[i].engine, RunHelper, &helpers_[i]);
    }
}

ProductTeam::~ProductTeam() {
    released_.store(true, std::memory_order_release);
    for (int32_t i = 0; i < helperCount_; ++i) {
        if (helpers_[i].task >= 0) mcvWaitTask(helpers_[i].engine, helpers_[i].task);
    }
}

int32_t ProductTeam::RunLeft(int32_t part, uint32_t product) {
    PartState& state = state_[part];
    const uint32_t bands = static_cast<uint32_t>(Bands(part));
    uint32_t count = state.claimed.load(std::memory_order_relaxed);
    int32_t run = 0;
    while (count < product * bands) {
        if (!state.claimed.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
            continue;
        }
        // A band of this product claimed: its operands are this product's
        // until every band is written.
        const int32_t band = FirstBand(part) + static_cast<int32_t>(count - (product - 1) * bands);
        RunBands(job_.load(std::memory_order_relaxed), context_.load(std::memory_order_relaxed), band, band + 1,
                 x_.load(std::memory_order_relaxed), y_.load(std::memory_order_relaxed));
        state.done.fetch_add(1, std::memory_order_release);
        ++run;
        count = state.claimed.load(std::memory_order_relaxed);
    }
    return run;
}

void ProductTeam::RunBands(BandJob job, void* context, int32_t firstBand, int32_t endBand, const float* x,
                           float* y) const {
    if (job == nullptr) {
        GroupedProductBands(groups_, firstBand, endBand, values_, x, y);
        return;
    }
    for (int32_t band = firstBand; band < endBand; ++band) job(context, band);
}

void ProductTeam::Multiply(const float* x, float* y) { Share(nullptr, nullptr, x, y, nullptr); }

void ProductTeam::Run(BandJob job, void* context, void (*alongside)(void*)) {
    Share(job, context, nullptr, nullptr, alongside);
}

void ProductTeam::Share(BandJob job, void* context, const float* x, float* y, void (*alongside)(void*)) {
    const uint32_t product = product_.load(std::memory_order_relaxed) + 1;
    x_.store(x, std::memory_order_relaxed);
    y_.store(y, std::memory_order_relaxed);
    job_.store(job, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    product_.store(product, std::memory_order_release);
    if (alongside != nullptr) alongside(context);
    RunBands(job, context, 0, FirstBand(1), x, y);
    const int32_t parts = parts_;
    for (int32_t k = 1; k < parts; ++k) RunLeft(k, product);
    for (int32_t k = 1; k < parts; ++k) {
        const uint32_t all = product * static_cast<uint32_t>(Bands(k));
        int32_t spins = 0;
        for (; state_[k].done.load(std::memory_order_acquire) != all; ++spins) {
            if (spins < kWaitSpins) {
                CpuRelax();
            } else {
                std::this_thread::yield();
            }
        }
        // A helper this late was most likely preempted in a band, as happens
        // on a busy machine: it leaves, and its part is computed here from now on.
        if (spins >= kWaitSpins) state_[k].dropped.store(true, std::memory_order_relaxed);
    }
}

void ProductTeam::Serve(int32_t part) {
    uint32_t seen = 0;
    uint32_t missed = 0;
    Clock::time_point idleSince = Clock::now();
    for (uint32_t looks = 1; !released_.load(std::memory_order_acquire); ++looks) {
        if (state_[part].dropped.load(std::memory_order_relaxed)) return;
        const uint32_t product = product_.load(std::memory_order_acquire);
        if (product != seen) {
            // Late or not, what the calling thread has not taken yet. A helper
            // that starts late is judged from the first product it sees.
            const uint32_t passed = seen == 0 ? 1 : product - seen;
            missed = RunLeft(part, product) > 0 ? 0 : missed + passed;
            if (missed >= kMissesToLeave) return;
            seen = product;
            idleSince = Clock::now();
            continue;
        }
        CpuRelax();
        if (looks % 64 == 0) {
            const Clock::duration idle = Clock::now() - idleSince;
            if (idle > kGiveUp) return;
            if (idle > kSpinOnly) std::this_thread::yield();
        }
    }
}
