// The conjugate-gradient product y = A x shared by a team of threads for the
// length of one solve.
//
// The matrix's row bands (row_groups.h) are cut into one part per team
// thread; each thread keeps its part from product to product, so that its
// share of the matrix stays in its own cache, and writes its own stretches of
// the result. The helpers run as long-running tasks on the
// engines and wait for the next product in a spin loop: with ~0.1 ms per
// product, a sleep and wake per product would cost more than the product.
//
// Every band is claimed once per product through its part's atomic count:
// the calling thread computes its own part, then claims, band by band, what
// the helpers have not claimed yet (a helper that never started, is late or
// was preempted), and waits for the bands being computed. A helper late for
// a product still computes what is left of its part; one that finds nothing
// left several products in a row, keeps the calling thread waiting long, or
// stays idle long, leaves. Rows are
// independent, so the result has the bits of GroupedProduct into a zeroed y
// whoever computes which band. Other work cut into the same bands is shared
// out the same way (Run), as one more product.
#ifndef DISPARITY_REFINE_PRODUCT_TEAM_H
#define DISPARITY_REFINE_PRODUCT_TEAM_H

#include <atomic>
#include <cstdint>

#include "band_dispatch.h"
#include "row_groups.h"

class ProductTeam {
public:
    static constexpr int32_t kMaxHelpers = 7;

    // The helpers a solve asks for on these engines: one per worker, at most
    // kMaxHelpers and fewer than the processors; none on one or two processors.
    static int32_t HelpersFor(const BandEngines& engines);

    // A team of the calling thread and up to `helpers` helpers (at most
    // kMaxHelpers) queued on `engines` in proportion to their workers; none
    // without engines. The rows are cut for the helpers asked for; a helper
    // an engine refuses leaves its part to the calling thread.
    ProductTeam(const BandEngines& engines, const RowGroups& groups, const float* values, int32_t helpers);
    // Releases the helpers and waits for their tasks.
    ~ProductTeam();
    ProductTeam(const ProductTeam&) = delete;
    ProductTeam& operator=(const ProductTeam&) = delete;

    // y = A x. x and y hold a value per row and stay untouched by the team
    // outside the call.
    void Multiply(const float* x, float* y);

    // job(context, band) for every band of the grouping once, shared out as
    // a product is; returns when all have run. What a job writes for one band
    // must not touch what it writes for another. The calling thread first
    // runs `alongside(context)` when given, while the helpers start on their
    // bands.
    using BandJob = void (*)(void* context, int32_t band);
    void Run(BandJob job, void* context, void (*alongside)(void* context) = nullptr);

private:
    // Bands claimed and written over the team's products: product p owns
    // counts (p - 1) * bands .. p * bands of the part's bands.
    struct alignas(64) PartState {
        std::atomic<uint32_t> claimed{0};
        std::atomic<uint32_t> done{0};
        std::atomic<bool> dropped{false};  // the helper is to leave
    };
    struct Helper {
        ProductTeam* team;
        int32_t part;
        TaskEngine* engine;
        int32_t task;  // the engine's task id, -1 when refused
    };

    static void RunHelper(void* helper);
    int32_t FirstBand(int32_t part) const { return part * kGroupBands / parts_; }
    int32_t Bands(int32_t part) const { return FirstBand(part + 1) - FirstBand(part); }
    // Claims and computes the bands of `part` left for `product`; returns
    // how many it computed.
    int32_t RunLeft(int32_t part, uint32_t product);
    // Serves part `part` until released or idle for long (a helper's task).
    void Serve(int32_t part);
    // Shares out a product (no job) or a job, and waits for all its bands.
    void Share(BandJob job, void* context, const float* x, float* y, void (*alongside)(void*));
    void RunBands(BandJob job, void* context, int32_t firstBand, int32_t endBand, const float* x, float* y) const;

    const RowGroups& groups_;
    const float* values_;
    int32_t parts_ = 1;
    PartState state_[kMaxHelpers + 1];
    Helper helpers_[kMaxHelpers];
    int32_t helperCount_ = 0;
    alignas(64) std::atomic<uint32_t> product_{0};  // the product under way; its operands below
    std::atomic<const float*> x_{nullptr};
    std::atomic<float*> y_{nullptr};
    std::atomic<BandJob> job_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<bool> released_{false};
};

#endif
