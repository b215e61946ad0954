// The work planes of a render, kept by the refocus object between renders so
// that a render of the size it already holds allocates none of them.
//
// Ownership: every plane is a matrix header over one kitbase block (null
// memory context) that this set owns; the headers own no pixels. The planes
// of the blur stage and those of the composition share the block's start:
// nothing of the one stage is read by the other.
//
// Reserve either leaves the set exactly as it was (same block, same sizes) or
// holds the complete set of the new sizes; it never holds a partial one.
#ifndef DISPARITY_REFOCUS_RENDER_PLANES_H
#define DISPARITY_REFOCUS_RENDER_PLANES_H

#include <cstdint>

#include <opencv2/core.hpp>

// The grids a set is made for: the map's and the half-resolution guide's
// (its chroma grid is half of it, the result luma the edge median reads
// twice it).
struct PlaneSizes {
    int32_t mapRows = 0, mapCols = 0;
    int32_t halfRows = 0, halfCols = 0;

    bool operator==(const PlaneSizes& o) const {
        return mapRows == o.mapRows && mapCols == o.mapCols && halfRows == o.halfRows && halfCols == o.halfCols;
    }
};

class RenderPlanes {
public:
    // Rows fullLuma holds beyond the result's: the composition's luma items
    // (64, of a median radius of 4) each keep their own copy of the rows
    // around them.
    static constexpr int32_t kFullLumaSpareRows = 512;

    RenderPlanes() = default;
    ~RenderPlanes();
    RenderPlanes(const RenderPlanes&) = delete;
    RenderPlanes& operator=(const RenderPlanes&) = delete;

    // 0 when the set holds these sizes (made now or already held); 2 for a
    // size of zero or less; 4 without memory (the set stays as it was).
    int32_t Reserve(const PlaneSizes& sizes);
    bool Holds(const PlaneSizes& sizes) const { return block_ != nullptr && sizes == sizes_; }
    const void* Block() const { return block_; }

    // Blur stage, on the map's grid (8-bit).
    cv::Mat wide, smoothDefocus, smoothCloseness, rowMean;
    // Blur stage, half resolution: 8-bit, the 16-bit blend weight, and the
    // weight on the chroma grid (16-bit).
    cv::Mat halfRow, halfCloseness, unrepaired, strongMask, blendWeight, chromaWeight;
    // Composition, half resolution (8-bit), and the full-resolution luma the
    // edge median reads (twice the half-resolution grid, and the spare rows).
    cv::Mat dilated, levelMap, boundaryLayer, fullLuma;

private:
    // Bytes of the set (aligned plane starts), the headers pointed into the
    // block at `base` when it is not null.
    uint64_t Carve(const PlaneSizes& s, uint8_t* base);
    void Release();

    void* block_ = nullptr;
    PlaneSizes sizes_;
};

#endif
