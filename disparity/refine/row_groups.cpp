#include "row_groups.h"

#include <algorithm>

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
    const int64_t entries = outer[n];
    g.rows.resize(static_cast<size_t>(n));
    g.groups.clear();
    g.bandStart.assign(1, 0);
    g.index.resize(static_cast<size_t>(entries));
    g.source.resize(static_cast<size_t>(entries));
    g.diagonal.assign(static_cast<size_t>(n), -1);
    WorkArray<int32_t> start(static_cast<size_t>(longest) + 2), next(start.size());
    int32_t first = 0;  // first row of the band
    int32_t at = 0;     // first entry of the current group
    for (int32_t band = 0; band < kGroupBands; ++band) {
        // The band ends before the first row that starts at (band + 1) / kGroupBands
        // of the entries or later; the last band takes the rest.
        int32_t end = first;
        while (end < n && (band + 1 == kGroupBands ||
                           static_cast<int64_t>(outer[end]) * kGroupBands < entries * (band + 1))) {
            ++end;
        }
        // Counting sort of the band's rows by length; stable, so ascending within a length.
        std::fill(start.begin(), start.end(), 0);
        for (int32_t r = first; r < end; ++r) ++start[static_cast<size_t>(outer[r + 1] - outer[r]) + 1];
        start[0] = first;
        for (int32_t len = 0; len <= longest; ++len) start[len + 1] += start[len];
        std::copy(start.begin(), start.end(), next.begin());
        for (int32_t r = first; r < end; ++r) g.rows[static_cast<size_t>(next[outer[r + 1] - outer[r]]++)] = r;

        for (int32_t len = 0; len <= longest; ++len) {
            const int32_t count = start[len + 1] - start[len];
            if (count == 0) continue;
            g.groups.push_back({len, start[len], count, at});
            const int32_t blocks = count / kGroupLanes;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t r = g.rows[static_cast<size_t>(start[len] + i)];
                const int32_t block = i / kGroupLanes, lane = i % kGroupLanes;
                for (int32_t k = 0; k < len; ++k) {
                    const int32_t pos = i < blocks * kGroupLanes
                                            ? at + (block * len + k) * kGroupLanes + lane
                                            : at + blocks * kGroupLanes * len + (i - blocks * kGroupLanes) * len + k;
                    const int32_t from = outer[r] + k;
                    g.index[static_cast<size_t>(pos)] = inner[from];
                    g.source[static_cast<size_t>(pos)] = from;
                    if (inner[from] == r) g.diagonal[static_cast<size_t>(r)] = pos;
                }
            }
            at += count * len;
        }
        g.bandStart.push_back(static_cast<int32_t>(g.groups.size()));
        first = end;
    }
}

namespace {

// y[r] += s, or y[r] = s for a product into a zeroed y: a row sum starts
// from 0.0f and so is never -0.0f, which is what 0.0f + s would change.
template <bool kAssign>
inline void Store(float* y, int32_t r, float s) {
    if (kAssign) {
        y[r] = s;
    } else {
        y[r] += s;
    }
}

// Tail rows of a group (or any rows stored one after the other).
template <bool kAssign>
void TailRows(const int32_t* rows, int32_t count, int32_t len, const float* values, const int32_t* index,
              const float* x, float* y) {
    for (int32_t i = 0; i < count; ++i) {
        float s = 0.0f;
        for (int32_t k = 0; k < len; ++k) s += values[k] * x[index[k]];
        Store<kAssign>(y, rows[i], s);
        values += len;
        index += len;
    }
}

// Blocks of four rows, lane by lane.
template <bool kAssign>
void BlocksPortable(const int32_t* rows, int32_t blocks, int32_t len, const float* v, const int32_t* index,
                    const float* x, float* y) {
    for (int32_t b = 0; b < blocks; ++b, rows += kGroupLanes) {
        for (int32_t lane = 0; lane < kGroupLanes; ++lane) {
            float s = 0.0f;
            for (int32_t k = 0; k < len; ++k) {
                const size_t e = static_cast<size_t>(b * len + k) * kGroupLanes + lane;
                s += v[e] * x[index[e]];
            }
            Store<kAssign>(y, rows[lane], s);
        }
    }
}

// Blocks of four rows, the four lanes at once on SSE2 (the plain loops
// elsewhere: on 32-bit ARM the NEON unit flushes subnormal floats to zero).
template <bool kAssign>
void Blocks(const int32_t* rows, int32_t blocks, int32_t len, const float* v, const int32_t* index,
            const float* x, float* y) {
#if defined(__SSE2__)
    for (int32_t b = 0; b < blocks; ++b, rows += kGroupLanes) {
        __m128 s = _mm_setzero_ps();
        for (int32_t k = 0; k < len; ++k, v += kGroupLanes, index += kGroupLanes) {
            const __m128 xs = _mm_set_ps(x[index[3]], x[index[2]], x[index[1]], x[index[0]]);
            s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(v), xs));
        }
        alignas(16) float sums[kGroupLanes];
        _mm_store_ps(sums, s);
        for (int32_t lane = 0; lane < kGroupLanes; ++lane) Store<kAssign>(y, rows[lane], sums[lane]);
    }
#else
    BlocksPortable<kAssign>(rows, blocks, len, v, index, x, y);
#endif
}

// Groups [firstGroup, endGroup): their blocks, then their tail rows. Empty
// rows too (the plain product adds 0.0f to them).
template <bool kVector, bool kAssign>
void GroupRange(const RowGroups& g, int32_t firstGroup, int32_t endGroup, const float* values, const float* x,
                float* y) {
    for (int32_t k = firstGroup; k < endGroup; ++k) {
        const RowGroup& group = g.groups[static_cast<size_t>(k)];
        const int32_t len = group.length;
        const int32_t blocks = group.count / kGroupLanes;
        const int32_t* rows = g.rows.data() + group.first;
        const float* v = values + group.offset;
        const int32_t* index = g.index.data() + group.offset;
        if (kVector) {
            Blocks<kAssign>(rows, blocks, len, v, index, x, y);
        } else {
            BlocksPortable<kAssign>(rows, blocks, len, v, index, x, y);
        }
        const int32_t blocked = blocks * kGroupLanes;
        const size_t at = static_cast<size_t>(blocked) * len;
        TailRows<kAssign>(rows + blocked, group.count - blocked, len, v + at, index + at, x, y);
    }
}

}  // namespace

void GroupedProductPortable(const RowGroups& groups, const float* values, const float* x, float* y) {
    GroupRange<false, false>(groups, 0, static_cast<int32_t>(groups.groups.size()), values, x, y);
}

void GroupedProduct(const RowGroups& groups, const float* values, const float* x, float* y) {
    GroupRange<true, false>(groups, 0, static_cast<int32_t>(groups.groups.size()), values, x, y);
}

void GroupedProductBands(const RowGroups& groups, int32_t firstBand, int32_t endBand, const float* values,
                         const float* x, float* y) {
    GroupRange<true, true>(groups, groups.bandStart[firstBand], groups.bandStart[endBand], values, x, y);
}
