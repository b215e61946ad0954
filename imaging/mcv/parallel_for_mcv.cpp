// OpenCV loop bodies run in stripes on a task engine instead of OpenCV's pool.
#include <cmath>
#include <cstdint>
#include <exception>

#include <opencv2/core.hpp>

#include "fan_out.h"
#include "mcv_parallel.h"

namespace {

constexpr int kMaxStripes = 16;

struct StripeTask {
    int32_t start;
    int32_t end;
    const cv::ParallelLoopBody* body;
    std::exception_ptr error;  // what the body threw, handed back to the caller
};

void RunStripe(StripeTask& stripe) {
    try {
        (*stripe.body)(cv::Range(stripe.start, stripe.end));
    } catch (...) {
        stripe.error = std::current_exception();
    }
}

void mcvRunStripe(void* arg) { RunStripe(*static_cast<StripeTask*>(arg)); }

}  // namespace

namespace ospcv {

void parallel_for_mcv_(TaskEngine* engine, const cv::Range& range,
                       const cv::ParallelLoopBody& body, double nstripes) {
    if (engine == nullptr) {
        body(range);
        return;
    }
    const double len = static_cast<double>(range.end - range.start);
    double wanted = nstripes <= 0 ? len : std::max(nstripes, 1.0);
    if (wanted > len) wanted = len;
    long n = std::lrint(wanted);
    if (n > kMaxStripes) n = kMaxStripes;
    if (n == 1) {
        body(range);
        return;
    }
    if (n <= 0) return;  // empty or reversed range

    // Stripe i starts at start + (i * len + n/2) / n, in 64-bit unsigned arithmetic.
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(range.end) - range.start);
    const uint64_t stripes = static_cast<uint64_t>(n);
    StripeTask tasks[kMaxStripes];
    for (uint64_t i = 0; i < stripes; ++i) {
        const uint64_t offset = (i * span + stripes / 2) / stripes;
        tasks[i].start = static_cast<int32_t>(range.start + static_cast<int64_t>(offset));
        tasks[i].body = &body;
    }
    for (uint64_t i = 0; i < stripes; ++i) {
        tasks[i].end = i + 1 < stripes ? tasks[i + 1].start : range.end;
    }
    // The caller takes the last stripe rather than sleeping through the loop.
    FanOut(engine, mcvRunStripe, tasks, static_cast<int32_t>(n), 1);
    for (uint64_t i = 0; i < stripes; ++i) {
        if (tasks[i].error) std::rethrow_exception(tasks[i].error);
    }
}

}  // namespace ospcv
