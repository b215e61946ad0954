// The conjugate-gradient product of the bilateral solver: the rows of a
// compressed sparse matrix cut into bands of consecutive rows (pieces), and
// within a band grouped by their number of stored entries, so that every inner
// loop has a fixed length, and within a group interleaved four rows at a
// time, so that four rows are summed at once. A piece writes only its own
// band of y, so pieces can be summed on different threads.
//
// Each row's sum runs over its entries in the matrix's storage order from
// 0.0f and is then added to y, exactly as the plain product
//   for row r: s = 0; for each entry (k, v) of r: s += v * x[k]; y[r] += s
// does, so the two give the same bits, whoever sums which piece. "Row" is the
// matrix's outer slot: for the column-major symmetric matrices solved here a
// column, which is the same row.
//
// Layout of the entries: band by band, group by group in increasing length
// L; in a group, blocks of four rows hold entry k of the four rows side by
// side (block, then k, then lane), and the last rows of the group that fill
// no block follow row after row.
#ifndef DISPARITY_REFINE_ROW_GROUPS_H
#define DISPARITY_REFINE_ROW_GROUPS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <Eigen/SparseCore>

#include "filter_support.h"
#include "mcv_parallel.h"

constexpr int32_t kGroupLanes = 4;
// Entries of a band, at least (the last may hold fewer); bands start at
// multiples of kBandAlign rows, so two bands share no cache line of y.
constexpr int32_t kPieceEntries = 6144;
constexpr int32_t kBandAlign = 16;

// The rows of one length in one band: rows[first..first + count), entries
// from `entry` on.
struct RowGroup {
    int32_t len;
    int32_t first;
    int32_t count;
    int32_t entry;
};

struct RowGroups {
    int32_t size = 0;             // rows of the matrix
    WorkArray<int32_t> rows;      // row numbers in layout order
    WorkArray<RowGroup> groups;   // in layout order
    WorkArray<int32_t> pieceStart;  // the groups of band p are groups[pieceStart[p]..pieceStart[p + 1])
    WorkArray<int32_t> index;     // column of each entry, in the layout above
    WorkArray<int32_t> source;    // position of each entry in the matrix's value array
    WorkArray<int32_t> diagonal;  // position in the layout of each row's diagonal entry, -1 when not stored
};

inline int32_t PieceCount(const RowGroups& groups) {
    return groups.pieceStart.empty() ? 0 : static_cast<int32_t>(groups.pieceStart.size()) - 1;
}

// Groups the rows of a compressed matrix (square). Throws std::bad_alloc.
void GroupRows(const Eigen::SparseMatrix<float>& m, RowGroups* groups);

// y[r] += the sum of row r (values in the layout above) times x, for every
// row. The vector form on SSE2; the plain loops elsewhere (on 32-bit ARM the
// NEON unit flushes subnormal floats to zero and would change the bits).
void GroupedProduct(const RowGroups& groups, const float* values, const float* x, float* y);
// The plain loops over the same layout, the reference of the vector form.
void GroupedProductPortable(const RowGroups& groups, const float* values, const float* x, float* y);

// GroupedProduct of pieces [first, end) of the groups only.
void GroupedProductPieces(const RowGroups& groups, const float* values, const float* x, float* y, int32_t first,
                          int32_t end);

// Helper threads that share the products of one matrix with the calling
// thread, piece by piece: helper loops run as tasks on a task engine for the
// team's life and wait for each product (spinning briefly, then sleeping).
// Each member first sums the pieces of its own share (the same every product,
// so they stay in its cache), then any piece nobody has claimed yet. The
// caller never waits for a helper that has not claimed a piece, so a helper
// the engine starts late or never only leaves more to the caller. Used by one
// thread at a time.
class ProductTeam {
public:
    static constexpr int32_t kMaxHelpers = 7;

    // Up to `helpers` helpers (at most kMaxHelpers) on `engine` (none for
    // null; fewer when its queue refuses). `groups` and `values` must outlive
    // the team. Throws std::bad_alloc.
    ProductTeam(TaskEngine* engine, int32_t helpers, const RowGroups* groups, const float* values);
    // Stops the helpers and waits for their tasks.
    ~ProductTeam();
    ProductTeam(const ProductTeam&) = delete;
    ProductTeam& operator=(const ProductTeam&) = delete;

    // y += A x, the same bits as GroupedProduct.
    void Product(const float* x, float* y);

private:
    struct Member {
        ProductTeam* team;
        int32_t share;  // pieces [share * count / members, (share + 1) * count / members)
    };

    static void HelperLoop(void* member);
    void RunHelper(int32_t share);
    // Claims and sums pieces of `round`, its own share first.
    void SumPieces(uint32_t round, int32_t share);

    TaskEngine* engine_;
    const RowGroups* groups_;
    const float* values_;
    int32_t pieceCount_;
    int32_t members_;  // the caller and the helpers asked for
    Member helpers_[kMaxHelpers] = {};
    int32_t ids_[kMaxHelpers] = {};
    int32_t started_ = 0;
    uint32_t round_ = 0;  // the caller's last round
    const float* x_ = nullptr;
    float* y_ = nullptr;
    // The last round that claimed each piece: a member claims a piece for its
    // round by raising it.
    std::unique_ptr<std::atomic<uint32_t>[]> claimed_;
    // The caller publishes a round after x_ and y_. The counters written by
    // every product have cache lines of their own.
    alignas(64) std::atomic<uint32_t> published_{0};
    alignas(64) std::atomic<int32_t> done_{0};  // pieces of the round summed
    alignas(64) std::atomic<bool> stop_{false};
    std::atomic<int32_t> sleepers_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};

#endif
