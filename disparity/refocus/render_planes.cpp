/*
 * Keeps a render's work planes in one aligned allocation. Carve lays every plane out at a 64-byte
 * aligned offset: it runs once with a null base only to total the bytes, and again to point the
 * matrix headers into the new block. The blur-stage planes and the composition planes both start
 * at offset zero, so the block takes the larger of the two totals. Reserve allocates the new block
 * before Release drops the old one, so a failed allocation leaves the held set untouched.
 */
#include "render_planes.h"

#include <algorithm>
#include <cstddef>

#include "kitbase.h"
#include "osim_types.h"

namespace {

// Plane starts on cache lines, which the vector rows also like.
constexpr uint64_t kAlign = 64;

// The mask needs kAlign to be a power of two: 65 rounds up to 128, and 64 stays 64.
uint64_t AlignUp(uint64_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

RenderPlanes::~RenderPlanes() { Release(); }

void RenderPlanes::Release() {
    for (cv::Mat* m : {&wide, &smoothDefocus, &smoothCloseness, &rowMean, &halfRow, &halfCloseness, &unrepaired,
                       &strongMask, &blendWeight, &chromaWeight, &dilated, &levelMap, &boundaryLayer, &fullLuma}) {
        *m = cv::Mat();
    }
    MMemFree(nullptr, block_);
    block_ = nullptr;
    sizes_ = PlaneSizes{};
}

uint64_t RenderPlanes::Carve(const PlaneSizes& s, uint8_t* base) {
    auto take = [base](uint64_t& at, cv::Mat& m, int32_t rows, int32_t cols, int type) {
        at = AlignUp(at);
        // With a null base only the offset advances, which is how the first pass measures the set.
        if (base != nullptr) m = cv::Mat(rows, cols, type, base + at);
        at += static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * CV_ELEM_SIZE(type);
    };
    const int32_t h = s.halfRows, w = s.halfCols;
    uint64_t blur = 0;
    for (cv::Mat* m : {&wide, &smoothDefocus, &smoothCloseness, &rowMean}) {
        take(blur, *m, s.mapRows, s.mapCols, CV_8UC1);
    }
    for (cv::Mat* m : {&halfRow, &halfCloseness, &unrepaired, &strongMask}) take(blur, *m, h, w, CV_8UC1);
    take(blur, blendWeight, h, w, CV_16SC1);
    take(blur, chromaWeight, h / 2, w / 2, CV_16SC1);

    uint64_t compose = 0;
    for (cv::Mat* m : {&dilated, &levelMap, &boundaryLayer}) take(compose, *m, h, w, CV_8UC1);
    take(compose, fullLuma, 2 * h + kFullLumaSpareRows, 2 * w, CV_8UC1);
    return std::max(blur, compose);
}

int32_t RenderPlanes::Reserve(const PlaneSizes& sizes) {
    if (Holds(sizes)) return OSP_OK;
    const PlaneSizes& s = sizes;
    // halfRows / 2 and halfCols / 4 demand at least 2 rows and 4 columns on the half grid, so the
    // chroma grid of h / 2 x w / 2 is never empty.
    if (std::min({s.mapRows, s.mapCols, s.halfRows / 2, s.halfCols / 4}) < 1) {
        return OSP_ERR_INVALID_ARG;
    }
    // The extra kAlign bytes let the first plane start at the next aligned address inside the
    // block, whatever alignment MMemAlloc gave.
    const uint64_t bytes = Carve(sizes, nullptr) + kAlign;
    // Only where size_t is narrower than 64 bits can the total exceed it.
    if (bytes > SIZE_MAX) return OSP_ERR_NO_MEMORY;
    void* fresh = MMemAlloc(nullptr, static_cast<size_t>(bytes));
    if (fresh == nullptr) return OSP_ERR_NO_MEMORY;
    // Nothing below can fail: the old set goes, the new one is complete.
    Release();
    block_ = fresh;
    sizes_ = sizes;
    const uintptr_t address = reinterpret_cast<uintptr_t>(fresh);
    Carve(sizes, static_cast<uint8_t*>(fresh) + (AlignUp(address) - address));
    return OSP_OK;
}
