// How every band-parallel kernel runs: the image's rows are cut into
// horizontal bands, one task per band is queued on the task engine in band
// order and each is waited for in the same order before the kernel returns.
// With a null engine the whole image runs as band 0 on the calling thread and
// gives the same output.
//
// A call may also spread its bands over a few engines together (a handle's
// engines while nothing else runs on them): band i goes to the engines in
// proportion to their workers, and the output is the same wherever a band ran.
//
// Band i covers rows [i * q, (i + 1) * q); the last band always ends at the
// row count, taking the remainder (all rows when q is 0). At most 16 bands run
// at once, which keeps a call within the engine's 32-slot queue; a band the
// engine cannot take runs on the calling thread.
#ifndef DISPARITY_KERNELS_BAND_DISPATCH_H
#define DISPARITY_KERNELS_BAND_DISPATCH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fan_out.h"
#include "mcv_parallel.h"

// The engines a band kernel runs on: none (the calling thread), one, or up to
// three together. A single engine converts to it, so that a kernel taking a
// set is called with an engine as before.
class BandEngines {
public:
    static constexpr int32_t kMaxEngines = 3;

    BandEngines(TaskEngine* engine = nullptr) : engines_{engine, nullptr, nullptr}, count_(engine != nullptr ? 1 : 0) {}
    // The non-null engines among the first `count` of `engines`.
    BandEngines(TaskEngine* const* engines, int32_t count);

    int32_t Count() const { return count_; }
    TaskEngine* operator[](int32_t i) const { return engines_[i]; }
    // The first engine, or null.
    TaskEngine* First() const { return engines_[0]; }

private:
    TaskEngine* engines_[kMaxEngines];
    int32_t count_;
};

// What a row kernel is given for one band.
struct BandRows {
    int32_t index;     // band index, 0 for the first band
    int32_t first;     // first row of the band
    int32_t end;       // one past its last row
    uint8_t* scratch;  // this band's scratch, or null when none was asked for
};

// Band count and band height q of one call.
struct BandPlan {
    int32_t count;
    int32_t rowsPerBand;
};

constexpr int32_t kMaxBands = 16;

// The caller's count (callers pass 4, 8 or 16); below 1 runs as one band,
// above 16 as 16 bands.
BandPlan CountedBands(int32_t count, int32_t rows);
// The caller's count, at most 8 (kernels on OpenCV matrices).
BandPlan CappedBands(int32_t count, int32_t rows);
// A count fixed by the kernel: q = rows / count.
BandPlan FixedBands(int32_t count, int32_t rows);
// A count fixed by the 2x upscalers, whose bands hold an even number of
// source rows: q = 2 * (rows / (2 * count)).
BandPlan FixedEvenBands(int32_t count, int32_t rows);

// The engine of each of `count` tasks spread over the engines (at least one):
// runs of as many tasks as an engine has workers, engine by engine in turn.
void SpreadOverEngines(const BandEngines& engines, int32_t count, TaskEngine** engineOf);

// The most rows one band of `plan` over `rows` rows gets on these engines
// (all of them on the calling thread), for scratch sized by band rows.
int32_t LargestBand(const BandEngines& engines, BandPlan plan, int32_t rows);

using BandFunc = void (*)(const void* kernel, const BandRows& band);

// Runs `fn(kernel, band)` for every band of `plan` over `rows` rows. Each band
// gets `scratchPerBand` bytes of its own (taken in one block for the call).
// Returns 0, or 4 when the scratch cannot be had (nothing is run then).
int32_t RunBandsImpl(const BandEngines& engines, BandPlan plan, int32_t rows, size_t scratchPerBand,
                     BandFunc fn, const void* kernel);

// Runs the callable `rowKernel(const BandRows&)` band by band.
template <class RowKernel>
int32_t RunBands(const BandEngines& engines, BandPlan plan, int32_t rows, const RowKernel& rowKernel,
                 size_t scratchPerBand = 0) {
    return RunBandsImpl(
        engines, plan, rows, scratchPerBand,
        [](const void* kernel, const BandRows& band) {
            (*static_cast<const RowKernel*>(kernel))(band);
        },
        &rowKernel);
}

namespace band_detail {

// One band of RunBandsWithCaller.
template <class RowKernel>
struct CallerBand {
    BandRows rows;
    const RowKernel* kernel;
};

template <class RowKernel>
void RunCallerBand(void* arg) {
    const CallerBand<RowKernel>* band = static_cast<const CallerBand<RowKernel>*>(arg);
    (*band->kernel)(band->rows);
}

}  // namespace band_detail

// Runs `rowKernel(const BandRows&)` over bands of `rows`: a band for each
// worker of the engines, spread over them as band kernels are, and the last
// band on the calling thread, which would otherwise only wait.
template <class RowKernel>
void RunBandsWithCaller(const BandEngines& engines, int32_t rows, const RowKernel& rowKernel) {
    using band_detail::CallerBand;
    using band_detail::RunCallerBand;
    int32_t workers = 0;
    for (int32_t e = 0; e < engines.Count(); ++e) workers += static_cast<int32_t>(mcvParallelEngineCores(engines[e]));
    const BandPlan plan = CountedBands(workers + 1, rows);
    CallerBand<RowKernel> bands[kMaxBands];
    for (int32_t i = 0; i < plan.count; ++i) {
        const int32_t first = std::min(i * plan.rowsPerBand, rows);
        const int32_t end = i + 1 == plan.count ? rows : std::min((i + 1) * plan.rowsPerBand, rows);
        bands[i] = {{i, first, end, nullptr}, &rowKernel};
    }
    if (engines.Count() <= 1) {
        FanOut(engines.First(), RunCallerBand<RowKernel>, bands, plan.count, 1);
        return;
    }
    TaskEngine* engineOf[kMaxBands];
    int32_t ids[kMaxBands];
    SpreadOverEngines(engines, plan.count - 1, engineOf);
    for (int32_t i = 0; i + 1 < plan.count; ++i) {
        ids[i] = mcvAddTask(engineOf[i], RunCallerBand<RowKernel>, &bands[i]);
        if (ids[i] < 0) RunCallerBand<RowKernel>(&bands[i]);  // a refused band runs here
    }
    RunCallerBand<RowKernel>(&bands[plan.count - 1]);
    for (int32_t i = 0; i + 1 < plan.count; ++i) {
        if (ids[i] >= 0) mcvWaitTask(engineOf[i], ids[i]);
    }
}

#endif
