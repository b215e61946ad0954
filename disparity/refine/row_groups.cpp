#include "row_groups.h"

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void GroupRows(const Eigen::SparseMatrix<float>& m, RowGroups* groups) {
    const int32_t n = static_cast<int32_t>(m.outerSize());
    const int32_t* outer = m.outerIndexPtr();
    const int32_t* inner = m.innerIndexPtr();
    int32_t longest = 0;
    for (int32_t r = 0; r < n; ++r) longest = std::max(longest, outer[r + 1] - outer[r]);

    RowGroups& g = *groups;
    g.size = n;
    g.rows.resize(static_cast<size_t>(n));
    const size_t entries = static_cast<size_t>(outer[n]);
    g.index.resize(entries);
    g.source.resize(entries);
    g.diagonal.assign(static_cast<size_t>(n), -1);
    g.groups.clear();
    g.pieceStart.clear();
    WorkArray<int32_t> next(static_cast<size_t>(longest) + 1);
    int32_t placed = 0;  // rows laid out
    int32_t at = 0;      // entries laid out
    for (int32_t first = 0, end = 0; first < n; first = end) {
        // A band of whole lines of y (16 rows) holding about kPieceEntries entries.
        int32_t bandEntries = 0;
        while (end < n && (bandEntries < kPieceEntries || end % kBandAlign != 0)) {
            bandEntries += outer[end + 1] - outer[end];
            ++end;
        }
        g.pieceStart.push_back(static_cast<int32_t>(g.groups.size()));
        // Counting sort of the band's rows by length; stable, so ascending within a length.
        std::fill(next.begin(), next.end(), 0);
        for (int32_t r = first; r < end; ++r) ++next[static_cast<size_t>(outer[r + 1] - outer[r])];
        for (int32_t len = 0; len <= longest; ++len) {
            const int32_t count = next[static_cast<size_t>(len)];
            if (count == 0) continue;
            g.groups.push_back({len, placed, count, at});
            next[static_cast<size_t>(len)] = placed;
            placed += count;
            at += count * len;
        }
        for (int32_t r = first; r < end; ++r) g.rows[static_cast<size_t>(next[outer[r + 1] - outer[r]]++)] = r;
    }
    g.pieceStart.push_back(static_cast<int32_t>(g.groups.size()));

    for (const RowGroup& group : g.groups) {
        const int32_t len = group.len;
        const int32_t blocks = group.count / kGroupLanes;
        for (int32_t i = 0; i < group.count; ++i) {
            const int32_t r = g.rows[static_cast<size_t>(group.first + i)];
            const int32_t block = i / kGroupLanes, lane = i % kGroupLanes;
            for (int32_t k = 0; k < len; ++k) {
                const int32_t pos = i < blocks * kGroupLanes
                                        ? group.entry + (block * len + k) * kGroupLanes + lane
                                        : group.entry + blocks * kGroupLanes * len + (i - blocks * kGroupLanes) * len + k;
                const int32_t from = outer[r] + k;
                g.index[static_cast<size_t>(pos)] = inner[from];
                g.source[static_cast<size_t>(pos)] = from;
                if (inner[from] == r) g.diagonal[static_cast<size_t>(r)] = pos;
            }
        }
    }
}

namespace {

// The rows of one group that fill no block, row after row.
void TailRows(const int32_t* rows, int32_t count, int32_t len, const float* values, const int32_t* index,
              const float* x, float* y) {
    for (int32_t i = 0; i < count; ++i) {
        float s = 0.0f;
        for (int32_t k = 0; k < len; ++k) s += values[k] * x[index[k]];
        y[rows[i]] += s;
        values += len;
        index += len;
    }
}

// Runs `blockRows` on the blocks of the groups of pieces [first, end)
// (arguments: the blocks' rows, their count, the length, values and columns)
// and the plain loop on each group's tail.
template <class BlockRows>
void EachPiece(const RowGroups& g, const float* values, const float* x, float* y, int32_t first, int32_t end,
               BlockRows blockRows) {
    const RowGroup* group = g.groups.data() + g.pieceStart[static_cast<size_t>(first)];
    const RowGroup* last = g.groups.data() + g.pieceStart[static_cast<size_t>(end)];
    for (; group != last; ++group) {
        const int32_t len = group->len;
        const int32_t* rows = g.rows.data() + group->first;
        const int32_t blocks = group->count / kGroupLanes;
        blockRows(rows, blocks, len, values + group->entry, g.index.data() + group->entry);
        // Empty rows too: the plain product adds 0.0f to them.
        const int32_t blocked = blocks * kGroupLanes;
        const int32_t tail = group->entry + blocked * len;
        TailRows(rows + blocked, group->count - blocked, len, values + tail, g.index.data() + tail, x, y);
    }
}

void PortablePieces(const RowGroups& groups, const float* values, const float* x, float* y, int32_t first,
                    int32_t end) {
    EachPiece(groups, values, x, y, first, end,
              [x, y](const int32_t* rows, int32_t blocks, int32_t len, const float* v, const int32_t* index) {
                  for (int32_t b = 0; b < blocks; ++b, rows += kGroupLanes) {
                      for (int32_t lane = 0; lane < kGroupLanes; ++lane) {
                          float s = 0.0f;
                          for (int32_t k = 0; k < len; ++k) {
                              const size_t e = static_cast<size_t>(b * len + k) * kGroupLanes + lane;
                              s += v[e] * x[index[e]];
                          }
                          y[rows[lane]] += s;
                      }
                  }
              });
}

inline void CpuRelax() {
#if defined(__SSE2__)
    _mm_pause();
#elif defined(__arm__) || defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// How long a helper spins for the next product before it sleeps: about the
// vector work of a conjugate-gradient iteration between two products.
constexpr std::chrono::microseconds kSpinTime(100);

}  // namespace

void GroupedProductPortable(const RowGroups& groups, const float* values, const float* x, float* y) {
    PortablePieces(groups, values, x, y, 0, PieceCount(groups));
}

void GroupedProductPieces(const RowGroups& groups, const float* values, const float* x, float* y, int32_t first,
                          int32_t end) {
#if defined(__SSE2__)
    EachPiece(groups, values, x, y, first, end,
              [x, y](const int32_t* rows, int32_t blocks, int32_t len, const float* v, const int32_t* index) {
                  for (int32_t b = 0; b < blocks; ++b, rows += kGroupLanes) {
                      __m128 s = _mm_setzero_ps();
                      for (int32_t k = 0; k < len; ++k, v += kGroupLanes, index += kGroupLanes) {
                          const __m128 xs = _mm_set_ps(x[index[3]], x[index[2]], x[index[1]], x[index[0]]);
                          s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(v), xs));
                      }
                      alignas(16) float sums[kGroupLanes];
                      _mm_store_ps(sums, s);
                      for (int32_t lane = 0; lane < kGroupLanes; ++lane) y[rows[lane]] += sums[lane];
                  }
              });
#else
    PortablePieces(groups, values, x, y, first, end);
#endif
}

void GroupedProduct(const RowGroups& groups, const float* values, const float* x, float* y) {
    GroupedProductPieces(groups, values, x, y, 0, PieceCount(groups));
}

ProductTeam::ProductTeam(TaskEngine* engine, int32_t helpers, const RowGroups* groups, const float* values)
    : engine_(engine),
      groups_(groups),
      values_(values),
      pieceCount_(PieceCount(*groups)),
      members_(engine == nullptr ? 1 : 1 + std::clamp(helpers, 0, kMaxHelpers)),
      claimed_(new std::atomic<uint32_t>[static_cast<size_t>(pieceCount_)]) {
    for (int32_t p = 0; p < pieceCount_; ++p) claimed_[static_cast<size_t>(p)].store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i + 1 < members_; ++i) {
        helpers_[i] = {this, i + 1};
        const int32_t id = mcvAddTask(engine, HelperLoop, &helpers_[i]);
        if (id < 0) break;
        ids_[started_++] = id;
    }
}

ProductTeam::~ProductTeam() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    for (int32_t i = 0; i < started_; ++i) mcvWaitTask(engine_, ids_[i]);
}

void ProductTeam::Product(const float* x, float* y) {
    if (started_ == 0) return GroupedProduct(*groups_, values_, x, y);
    x_ = x;
    y_ = y;
    done_.store(0, std::memory_order_relaxed);
    const uint32_t round = ++round_;
    published_.store(round);
    if (sleepers_.load() > 0) {
        // A helper between its last look at the round and its wait holds the
        // lock: it sees this round, or waits and is woken.
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }
    SumPieces(round, 0);
    // Only pieces a helper has claimed are left; it is summing them.
    for (uint32_t spins = 0; done_.load(std::memory_order_acquire) != pieceCount_; ++spins) {
        if (spins < 4096) {
            CpuRelax();
        } else {
            std::this_thread::yield();
        }
    }
}

void ProductTeam::SumPieces(uint32_t round, int32_t share) {
    const int64_t count = pieceCount_;
    const int32_t first = static_cast<int32_t>(share * count / members_);
    for (int32_t i = 0; i < pieceCount_; ++i) {
        const int32_t p = (first + i) % pieceCount_;
        std::atomic<uint32_t>& claim = claimed_[static_cast<size_t>(p)];
        uint32_t last = claim.load(std::memory_order_relaxed);
        // A later round (the caller went on without this helper) or this one:
        // not for this member. Rounds wrap; their difference does not.
        bool won = false;
        while (static_cast<int32_t>(round - last) > 0 && !won) {
            won = claim.compare_exchange_weak(last, round, std::memory_order_acquire, std::memory_order_relaxed);
        }
        if (!won) continue;
        GroupedProductPieces(*groups_, values_, x_, y_, p, p + 1);
        done_.fetch_add(1, std::memory_order_release);
    }
}

void ProductTeam::HelperLoop(void* member) {
    const Member* m = static_cast<const Member*>(member);
    try {
        m->team->RunHelper(m->share);
    } catch (...) {
        // Only the sleep can throw, before a piece is claimed: the caller
        // sums what this helper leaves.
    }
}

void ProductTeam::RunHelper(int32_t share) {
    uint32_t seen = 0;
    uint32_t round = 0;
    const auto fresh = [&] {
        round = published_.load(std::memory_order_acquire);
        return round != seen || stop_.load(std::memory_order_relaxed);
    };
    for (;;) {
        if (!fresh()) {
            const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
            for (uint32_t spins = 1; !fresh(); ++spins) {
                CpuRelax();
                if (spins % 64 == 0 && std::chrono::steady_clock::now() > deadline) break;
            }
        }
        if (!fresh()) {
            sleepers_.fetch_add(1);
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, fresh);
            sleepers_.fetch_sub(1);
        }
        if (stop_.load(std::memory_order_acquire)) return;
        seen = round;
        SumPieces(round, share);
    }
}
