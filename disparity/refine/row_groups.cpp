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
    // Counting sort of the rows by length; stable, so ascending within a length.
    g.lengthStart.assign(static_cast<size_t>(longest) + 2, 0);
    for (int32_t r = 0; r < n; ++r) ++g.lengthStart[static_cast<size_t>(outer[r + 1] - outer[r]) + 1];
    for (int32_t len = 0; len <= longest; ++len) g.lengthStart[len + 1] += g.lengthStart[len];
    g.rows.resize(static_cast<size_t>(n));
    WorkArray<int32_t> next(g.lengthStart.begin(), g.lengthStart.end() - 1);
    for (int32_t r = 0; r < n; ++r) g.rows[static_cast<size_t>(next[outer[r + 1] - outer[r]]++)] = r;

    const size_t entries = static_cast<size_t>(outer[n]);
    g.index.resize(entries);
    g.source.resize(entries);
    g.diagonal.assign(static_cast<size_t>(n), -1);
    int32_t at = 0;  // first entry of the current group
    for (int32_t len = 1; len <= longest; ++len) {
        const int32_t first = g.lengthStart[len], count = g.lengthStart[len + 1] - first;
        const int32_t blocks = count / kGroupLanes;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t r = g.rows[static_cast<size_t>(first + i)];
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

// Runs `blockRows` on each group's blocks (arguments: the group's rows, its
// block count, length, values and columns) and the plain loop on its tail.
template <class BlockRows>
void EachGroup(const RowGroups& g, const float* values, const float* x, float* y, BlockRows blockRows) {
    const int32_t longest = static_cast<int32_t>(g.lengthStart.size()) - 2;
    const int32_t* index = g.index.data();
    // Empty rows too: the plain product adds 0.0f to them.
    for (int32_t len = 0; len <= longest; ++len) {
        const int32_t first = g.lengthStart[len], count = g.lengthStart[len + 1] - first;
        const int32_t blocks = count / kGroupLanes;
        const int32_t* rows = g.rows.data() + first;
        blockRows(rows, blocks, len, values, index);
        const int32_t blocked = blocks * kGroupLanes * len;
        TailRows(rows + blocks * kGroupLanes, count - blocks * kGroupLanes, len, values + blocked, index + blocked, x,
                 y);
        values += count * len;
        index += count * len;
    }
}

}  // namespace

void GroupedProductPortable(const RowGroups& groups, const float* values, const float* x, float* y) {
    EachGroup(groups, values, x, y,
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

void GroupedProduct(const RowGroups& groups, const float* values, const float* x, float* y) {
#if defined(__SSE2__)
    EachGroup(groups, values, x, y,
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
    GroupedProductPortable(groups, values, x, y);
#endif
}
