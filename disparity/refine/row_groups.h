// The conjugate-gradient product of the bilateral solver: the rows of a
// compressed sparse matrix cut into bands of consecutive rows with about equal
// entry counts, and within a band grouped by their number of stored entries,
// so that every inner loop has a fixed length, and within a group interleaved
// four rows at a time, so that four rows are summed at once. A band's rows
// make one stretch of the result, which lets threads share a product band by
// band without writing to the same cache lines.
//
// Each row's sum runs over its entries in the matrix's storage order from
// 0.0f and is then added to y, exactly as the plain product
//   for row r: s = 0; for each entry (k, v) of r: s += v * x[k]; y[r] += s
// does, so the two give the same bits. "Row" is the matrix's outer slot: for
// the column-major symmetric matrices solved here a column, which is the
// same row.
//
// Layout of the entries: band by band, in a band group by group in increasing
// length L; in a group, blocks of four rows hold entry k of the four rows side
// by side (block, then k, then lane), and the last rows of the group that fill
// no block follow row after row.
#ifndef DISPARITY_REFINE_ROW_GROUPS_H
#define DISPARITY_REFINE_ROW_GROUPS_H

#include <cstddef>
#include <cstdint>

#include <Eigen/SparseCore>

#include "filter_support.h"

constexpr int32_t kGroupLanes = 4;
// Bands of a grouping: as many as any team of up to 8 threads splits evenly.
constexpr int32_t kGroupBands = 24;

// The rows of one band of one length.
struct RowGroup {
    int32_t length;  // entries per row
    int32_t first;   // its rows are rows[first..first + count)
    int32_t count;
    int32_t offset;  // its first entry in the layout
};

struct RowGroups {
    int32_t size = 0;              // rows of the matrix
    WorkArray<int32_t> rows;       // row numbers band by band, by length in a band, ascending within a length
    WorkArray<RowGroup> groups;    // in layout order
    WorkArray<int32_t> bandStart;  // band b is groups[bandStart[b]..bandStart[b + 1]); kGroupBands + 1 values
    WorkArray<int32_t> index;      // column of each entry, in the layout above
    WorkArray<int32_t> source;     // position of each entry in the matrix's value array
    WorkArray<int32_t> diagonal;   // position in the layout of each row's diagonal entry, -1 when not stored
};

// The groups of one band: groups[first..end).
struct GroupSpan {
    size_t first, end;
};
inline GroupSpan GroupsOfBand(const RowGroups& groups, int32_t band) {
    const size_t b = static_cast<size_t>(band);
    return {static_cast<size_t>(groups.bandStart[b]), static_cast<size_t>(groups.bandStart[b + 1])};
}

// Groups the rows of a compressed matrix (square). Throws std::bad_alloc.
void GroupRows(const Eigen::SparseMatrix<float>& m, RowGroups* groups);

// y[r] += the sum of row r (values in the layout above) times x, for every
// row. The vector form on SSE2; the plain loops elsewhere (on 32-bit ARM the
// NEON unit flushes subnormal floats to zero and would change the bits).
void GroupedProduct(const RowGroups& groups, const float* values, const float* x, float* y);
// The plain loops over the same layout, the reference of the vector form.
void GroupedProductPortable(const RowGroups& groups, const float* values, const float* x, float* y);

// y[r] = the sum of row r times x, for the rows of bands [firstBand,
// endBand): the bits of y = A x (y zeroed, then GroupedProduct) on those rows. Vector and plain forms as GroupedProduct.
void GroupedProductBands(const RowGroups& groups, int32_t firstBand, int32_t endBand, const float* values,
                         const float* x, float* y);

#endif
