#include "refine_disparity.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "bilateral_solver.h"
#include "colour_disc.h"
#include "domain_transform.h"
#include "flood_fill.h"
#include "kitbase.h"
#include "median_filter.h"
#include "osim_types.h"
#include "u8_vector.h"

namespace {

constexpr uint8_t kBright = 255;     // saturated, not yet examined
constexpr uint8_t kExamined = 250;   // saturated, region examined
constexpr int32_t kSaturated = 253;  // luma from which a pixel counts as saturated
constexpr int32_t kStreakReach = 4;  // rows and columns of surroundings around a streak
constexpr int32_t kColourFillBands = 16;
constexpr int32_t kRowBands = 16;  // the light row-by-row passes
constexpr int32_t kColourFillChunk = 4;  // rows a band takes at a time, in turn with the other bands

// The flood fill's pending-segment ring, sized by the longer side; the fill
// grows it on its own when a region needs more.
struct FillRing {
    void* context;
    FillSegment* data;
    int32_t capacity;

    FillRing(void* ctx, int32_t width, int32_t height)
        : context(ctx), data(nullptr), capacity(2 * std::max(width, height)) {
        data = static_cast<FillSegment*>(MMemAlloc(context, static_cast<size_t>(capacity) * sizeof(FillSegment)));
    }
    ~FillRing() { MMemFree(context, data); }
    FillRing(const FillRing&) = delete;
    FillRing& operator=(const FillRing&) = delete;
};

bool SameSize(const cv::Mat& a, const cv::Mat& b) { return a.rows == b.rows && a.cols == b.cols; }

// Upper bounds of the nine level bands between min and max.
int32_t BandEdge(int32_t lo, int32_t hi, int32_t i) { return (9 * lo + i * (hi - lo)) / 9; }

// The hole fill along rows, a band of rows at a time.
struct RowFillKernel {
    cv::Mat* map;
    void operator()(const BandRows& band) const {
        cv::Mat rows = map->rowRange(band.first, band.end);
        FillHolesAlongRows(rows);
    }
};

}  // namespace

void FillHolesAlongRows(cv::Mat& map) {
    CV_Assert(map.type() == CV_8UC1);
    for (int y = 0; y < map.rows; ++y) {
        uint8_t* row = map.ptr<uint8_t>(y);
        for (int x = 1; x < map.cols; ++x) {
            if (row[x] == 0) row[x] = row[x - 1];
        }
        for (int x = map.cols - 2; x >= 0; --x) {
            if (row[x] == 0) row[x] = row[x + 1];
        }
    }
}

cv::Mat LevelBands(const cv::Mat& map) {
    double lo = 255.0, hi = 0.0;
    cv::minMaxIdx(map, &lo, &hi);
    const int32_t minLevel = static_cast<int32_t>(lo), maxLevel = static_cast<int32_t>(hi);
    uint8_t index[256] = {};
    for (int32_t i = 1; i <= 9; ++i) {
        const int32_t first = BandEdge(minLevel, maxLevel, i - 1);
        const int32_t end = i < 9 ? BandEdge(minLevel, maxLevel, i) : maxLevel + 1;
        for (int32_t v = first; v < end && v < 256; ++v) index[v] = static_cast<uint8_t>(i);
    }
    // As the edges do not fall, a level's index is 1 + the number of edges 1
    // to 8 at or below it: sixteen at a time, the largest j + 1 over the
    // edges j that the level reaches.
    u8vec::V edge[8], label[8];
    for (int32_t j = 1; j <= 8; ++j) {
        edge[j - 1] = u8vec::Splat(static_cast<uint8_t>(BandEdge(minLevel, maxLevel, j)));
        label[j - 1] = u8vec::Splat(static_cast<uint8_t>(j + 1));
    }
    cv::Mat levels(map.size(), CV_8UC1);
    const int32_t cols = map.cols;  // read once: the byte stores below may alias anything
    for (int32_t y = 0; y < map.rows; ++y) {
        const uint8_t* in = map.ptr<uint8_t>(y);
        uint8_t* out = levels.ptr<uint8_t>(y);
        int32_t x = 0;
        for (; x + u8vec::kLanes <= cols; x += u8vec::kLanes) {
            const u8vec::V v = u8vec::Load(in + x);
            u8vec::V band = u8vec::Splat(1);
            for (int32_t j = 0; j < 8; ++j) band = u8vec::Max(band, u8vec::And(u8vec::AtMost(edge[j], v), label[j]));
            u8vec::Store(out + x, band);
        }
        for (; x < cols; ++x) out[x] = index[in[x]];
    }
    return levels;
}

int32_t FillBrightStreaks(void* context, const uint8_t* luma, int32_t width, int32_t height, int32_t lumaPitch,
                          uint8_t* map, int32_t mapPitch, int32_t minArea, int32_t maxArea,
                          int32_t connectivity) {
    if (luma == nullptr || map == nullptr || width < 1 || height < 1 || lumaPitch < width || mapPitch < width) {
        return OSP_ERR_INVALID_ARG;
    }
    const size_t maskBytes = static_cast<size_t>(height) * static_cast<size_t>(lumaPitch);
    auto* mask = static_cast<uint8_t*>(MMemAlloc(context, maskBytes));
    if (mask == nullptr) return OSP_ERR_NO_MEMORY;
    FillRing ring(context, width, height);
    if (ring.data == nullptr) {
        MMemFree(context, mask);
        return OSP_ERR_NO_MEMORY;
    }
    auto maskRow = [&](int32_t y) { return mask + static_cast<ptrdiff_t>(y) * lumaPitch; };
    auto mapRow = [&](int32_t y) { return map + static_cast<ptrdiff_t>(y) * mapPitch; };
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = luma + static_cast<ptrdiff_t>(y) * lumaPitch;
        uint8_t* out = maskRow(y);
        for (int32_t x = 0; x < width; ++x) out[x] = in[x] >= kSaturated ? kBright : 0;
    }

    int32_t result = OSP_OK;
    for (int32_t y = 0; y < height && result == OSP_OK; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The next saturated pixel not yet examined, if the row has one.
            const void* next = std::memchr(maskRow(y) + x, kBright, static_cast<size_t>(width - x));
            if (next == nullptr) break;
            x = static_cast<int32_t>(static_cast<const uint8_t*>(next) - maskRow(y));
            FillRegion region{};
            result = FloodFillRegion(mask, lumaPitch, width, height, x, y, kExamined, &region, ring.data, ring.capacity,
                                     connectivity);
            if (result != OSP_OK) break;
            const bool streak = region.area > minArea && region.area <= maxArea &&
                                region.right - region.left > 3 * (region.bottom - region.top);
            if (!streak) continue;

            // The level the brightest 1 % of the unsaturated surroundings reach.
            int32_t histogram[256] = {};
            int32_t counted = 0;
            const int32_t y0 = std::max(0, region.top - kStreakReach);
            const int32_t y1 = std::min(height, region.bottom + kStreakReach);
            const int32_t x0 = std::max(0, region.left - kStreakReach);
            const int32_t x1 = std::min(width, region.right + kStreakReach);
            for (int32_t r = y0; r < y1; ++r) {
                for (int32_t c = x0; c < x1; ++c) {
                    if (maskRow(r)[c] == 0) {
                        ++histogram[mapRow(r)[c]];
                        ++counted;
                    }
                }
            }
            const int32_t cut = static_cast<int32_t>(0.5f + static_cast<float>(counted) * 0.01f);
            int32_t fill = -1, sum = 0;
            for (int32_t level = 255; level >= 0; --level) {
                sum += histogram[level];
                if (sum > cut) {
                    fill = level;
                    break;
                }
            }
            if (fill <= 0) continue;
            for (int32_t r = region.top; r <= region.bottom; ++r) {
                for (int32_t c = region.left; c <= region.right; ++c) {
                    if (maskRow(r)[c] == kExamined) mapRow(r)[c] = static_cast<uint8_t>(fill);
                }
            }
        }
    }
    MMemFree(context, mask);
    return result;
}

namespace {

// A run of one level index along a row: columns [left, right], and the run
// it is joined to (itself when it is a root of the union-find forest).
struct LevelRun {
    uint16_t left;
    uint16_t right;
    uint8_t index;
    int32_t parent;
};

int32_t RootOf(LevelRun* runs, int32_t i) {
    while (runs[i].parent != i) {
        runs[i].parent = runs[runs[i].parent].parent;  // path halving
        i = runs[i].parent;
    }
    return i;
}

// One past the last column of the run of `index` that holds column x, eight
// columns at a time while they all match.
int32_t RunEnd(const uint8_t* row, int32_t x, int32_t width, uint8_t index) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t pattern = 0x0101010101010101ull * index;
    for (; x + 8 <= width; x += 8) {
        uint64_t word = 0;
        std::memcpy(&word, row + x, sizeof(word));
        const uint64_t differs = word ^ pattern;
        // The lowest differing byte is the first column that differs.
        if (differs != 0) return x + __builtin_ctzll(differs) / 8;
    }
#endif
    while (x < width && row[x] == index) ++x;
    return x;
}

// Runs of one row: those of indices 1 to maxLevel, and those of index 0 (the
// holes), into `runs` when it is not null; the count either way.
int32_t RowRuns(const uint8_t* row, int32_t width, int32_t maxLevel, LevelRun* runs) {
    int32_t count = 0;
    for (int32_t x = 0; x < width;) {
        const uint8_t index = row[x];
        const int32_t left = x;
        x = RunEnd(row, x + 1, width, index);
        if (index > maxLevel) continue;
        if (runs != nullptr) runs[count] = {static_cast<uint16_t>(left), static_cast<uint16_t>(x - 1), index, 0};
        ++count;
    }
    return count;
}

// The run counts of rows [first, end) of the level image (`runs` null), or
// the runs themselves from each row's first run number on.
struct LevelRunsKernel {
    const uint8_t* levels;
    int32_t pitch, width, maxLevel;
    size_t* rowStart;  // counts: entry y + 1 takes row y's
    LevelRun* runs;
    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) {
            const uint8_t* row = levels + static_cast<ptrdiff_t>(y) * pitch;
            if (runs == nullptr) {
                rowStart[y + 1] = static_cast<size_t>(RowRuns(row, width, maxLevel, nullptr));
                continue;
            }
            const int32_t first = static_cast<int32_t>(rowStart[y]);
            const int32_t count = RowRuns(row, width, maxLevel, runs + first);
            for (int32_t i = 0; i < count; ++i) runs[first + i].parent = first + i;
        }
    }
};

}  // namespace

int32_t EraseSmallLevelRegions(void* context, const uint8_t* levels, int32_t width, int32_t height,
                               int32_t levelPitch, uint8_t* map, int32_t mapPitch, int32_t maxLevel, int32_t minArea,
                               int32_t maxArea, int32_t connectivity, BandEngines engines) {
    if (levels == nullptr || map == nullptr || width < 1 || width > kFillMaxSide || height < 1 ||
        height > kFillMaxSide || levelPitch < width || mapPitch < width || maxLevel < 1 || maxLevel > 253) {
        return OSP_ERR_INVALID_ARG;
    }
    // The regions are the connected sets of runs, found with a union-find
    // over the runs: no pixel is visited twice, and the result does not
    // depend on the order in which the regions are met. The rows' runs are
    // counted and then found in row bands; the joins run here.
    auto* rowStart = static_cast<size_t*>(MMemAlloc(context, (static_cast<size_t>(height) + 1) * sizeof(size_t)));
    if (rowStart == nullptr) return OSP_ERR_NO_MEMORY;
    LevelRunsKernel find{levels, levelPitch, width, maxLevel, rowStart, nullptr};
    const BandPlan plan = CountedBands(kRowBands, height);
    RunBands(engines, plan, height, find);
    rowStart[0] = 0;
    for (int32_t y = 0; y < height; ++y) rowStart[y + 1] += rowStart[y];
    const size_t total = rowStart[height];
    // Run numbers are 32-bit; a plane with more runs is beyond any memory here.
    auto* block = total < static_cast<size_t>(INT32_MAX)
                      ? static_cast<uint8_t*>(MMemAlloc(context, (total + 1) * (sizeof(LevelRun) + sizeof(uint32_t))))
                      : nullptr;
    if (block == nullptr) {
        MMemFree(context, rowStart);
        return OSP_ERR_NO_MEMORY;
    }
    auto* runs = reinterpret_cast<LevelRun*>(block);
    auto* area = reinterpret_cast<uint32_t*>(block + (total + 1) * sizeof(LevelRun));
    find.runs = runs;
    RunBands(engines, plan, height, find);

    // Runs of row y touch those of row y - 1 that reach a column of theirs
    // (4-connected) or a diagonal neighbour as well (8-connected).
    const int32_t reach = static_cast<int8_t>(connectivity) == 8 ? 1 : 0;
    for (int32_t y = 1; y < height; ++y) {
        const size_t first = rowStart[y];
        size_t above = rowStart[y - 1];
        for (size_t i = first; i < rowStart[y + 1]; ++i) {
            const LevelRun& run = runs[i];
            if (run.index == 0) continue;
            while (above < first && runs[above].right + reach < run.left) ++above;
            for (size_t k = above; k < first && runs[k].left <= run.right + reach; ++k) {
                if (runs[k].index != run.index) continue;
                // The older root stays the root.
                const int32_t a = RootOf(runs, static_cast<int32_t>(k));
                const int32_t b = RootOf(runs, static_cast<int32_t>(i));
                runs[std::max(a, b)].parent = std::min(a, b);
            }
        }
    }
    // A run's parent comes before it, so one pass in run order takes every
    // run straight to its root.
    for (size_t i = 0; i < total; ++i) {
        runs[i].parent = runs[runs[i].parent].parent;
        area[i] = 0;
    }
    for (size_t i = 0; i < total; ++i) area[runs[i].parent] += static_cast<uint32_t>(runs[i].right - runs[i].left + 1);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = map + static_cast<ptrdiff_t>(y) * mapPitch;
        for (size_t i = rowStart[y]; i < rowStart[y + 1]; ++i) {
            const int64_t n = area[runs[i].parent];
            if (runs[i].index == 0 || (n >= minArea && n <= maxArea)) {
                MMemSet(out + runs[i].left, 0, static_cast<size_t>(runs[i].right - runs[i].left + 1));
            }
        }
    }
    MMemFree(context, block);
    MMemFree(context, rowStart);
    return OSP_OK;
}

namespace {

// The running totals pack a level sum in the low 20 bits and a count of
// non-zero levels above: a disc of fewer than 2^12 samples cannot carry over.
constexpr int32_t kCountShift = 20;
constexpr int32_t kMaxPackedDisc = 1 << 12;

// What a band of the colour fill reads and writes.
struct ColourFill {
    const cv::Mat* source;
    cv::Mat* destination;
    const uint8_t* planes[4];  // bordered levels, blue, green, red
    ptrdiff_t pitch;
    const uint32_t* totals;  // per bordered row: entry k = packed totals of its first k levels
    ptrdiff_t totalsPitch;   // the bordered width + 1
    int32_t hx, hy, threshold;
    // Vectors for the alike samples (threshold 1 to 256, read as distance <=
    // threshold - 1), or 32-lane ones (wideBlocks not empty), which also find
    // the samples with a level.
    bool vectors;
    const std::vector<DiscRun>* disc;
    const std::vector<DiscBlock>* wideBlocks;
};

// Rows [first, end) of the bordered planes made from the source and the
// guide (rows and columns past the edges reflected about the edge pixel), and
// their running level totals when `totals` is not null.
struct BorderKernel {
    const cv::Mat* source;
    const cv::Mat* guide;
    uint8_t* planes[4];  // levels, blue, green, red; one pitch
    ptrdiff_t pitch;
    const int32_t* column;  // source column of each bordered column
    int32_t hx, hy;
    uint32_t* totals;
    ptrdiff_t totalsPitch;

    void operator()(const BandRows& band) const {
        const int32_t cols = source->cols, width = cols + 2 * hx;
        for (int32_t y = band.first; y < band.end; ++y) {
            const int32_t from = cv::borderInterpolate(y - hy, source->rows, cv::BORDER_REFLECT_101);
            const uint8_t* in = source->ptr<uint8_t>(from);
            const uint8_t* bgr = guide->ptr<uint8_t>(from);
            uint8_t* out[4];
            for (int32_t k = 0; k < 4; ++k) out[k] = planes[k] + y * pitch;
            MMemCpy(out[0] + hx, in, static_cast<size_t>(cols));
            for (int32_t x = 0; x < cols; ++x) {
                out[1][hx + x] = bgr[3 * x];
                out[2][hx + x] = bgr[3 * x + 1];
                out[3][hx + x] = bgr[3 * x + 2];
            }
            const auto edge = [&](int32_t x) {
                const int32_t c = column[x];
                out[0][x] = in[c];
                for (int32_t k = 1; k < 4; ++k) out[k][x] = bgr[3 * c + k - 1];
            };
            for (int32_t x = 0; x < hx; ++x) edge(x);
            for (int32_t x = hx + cols; x < width; ++x) edge(x);
            if (totals == nullptr) continue;
            uint32_t* sums = totals + y * totalsPitch;
            uint32_t sum = 0;
            sums[0] = 0;
            for (int32_t x = 0; x < width; ++x) {
                sum += out[0][x] + (static_cast<uint32_t>(out[0][x] != 0) << kCountShift);
                sums[x + 1] = sum;
            }
        }
    }
};

// The totals of the hole at (x, y) without the 32-lane vectors: those of the
// samples with a level from the running totals (or one by one), those of the
// alike ones from the 16-lane vectors (or one by one).
DiscSums NarrowDiscSums(const ColourFill& f, const DiscCentre& c, int32_t x, int32_t y) {
    const DiscRun* const disc = f.disc->data();
    const int32_t runs = static_cast<int32_t>(f.disc->size());
    DiscSums s{{0, 0}, {0, 0}};
    if (f.totals != nullptr) {
        const uint32_t* const rowTotals = f.totals + (y + f.hy) * f.totalsPitch + (x + f.hx);
        uint32_t packed = 0;
        for (int32_t k = 0; k < runs; ++k) {
            packed += rowTotals[disc[k].totals + disc[k].length] - rowTotals[disc[k].totals];
        }
        s.valid = {packed & ((1u << kCountShift) - 1), packed >> kCountShift};
    } else {
        for (int32_t k = 0; k < runs; ++k) {
            for (int32_t i = 0; i < disc[k].length; ++i) {
                const uint32_t d = c.planes[0][disc[k].offset + i];
                s.valid.sum += d;
                s.valid.count += d != 0 ? 1 : 0;
            }
        }
    }
    if (f.vectors) {
        s.alike = AlikeInDisc(c, disc, runs);
        return s;
    }
    for (int32_t k = 0; k < runs; ++k) {
        for (int32_t i = 0; i < disc[k].length; ++i) {
            const ptrdiff_t o = disc[k].offset + i;
            const uint32_t d = c.planes[0][o];
            if (d == 0) continue;
            int32_t distance = 0;
            for (int32_t j = 0; j < 3; ++j) distance = std::max(distance, std::abs(c.planes[j + 1][o] - c.colour[j]));
            if (distance < f.threshold) {
                s.alike.sum += d;
                ++s.alike.count;
            }
        }
    }
    return s;
}

void FillColourRows(const ColourFill& f, int32_t top, int32_t bottom) {
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* in = f.source->ptr<uint8_t>(y);
        uint8_t* out = f.destination->ptr<uint8_t>(y);
        for (int32_t x = 0; x < f.source->cols; ++x) {
            if (in[x] != 0) continue;
            const ptrdiff_t centre = (y + f.hy) * f.pitch + (x + f.hx);
            DiscCentre c{{}, {}, static_cast<uint8_t>(f.threshold - 1)};
            for (int32_t k = 0; k < 4; ++k) c.planes[k] = f.planes[k] + centre;
            for (int32_t k = 0; k < 3; ++k) c.colour[k] = c.planes[k + 1][0];
            const int32_t brightest = std::max({c.colour[0], c.colour[1], c.colour[2]});
#if defined(COLOUR_DISC_WIDE)
            const DiscSums s = !f.wideBlocks->empty() ? DiscSumsWide(c, f.wideBlocks->data(),
                                                                     static_cast<int32_t>(f.wideBlocks->size()))
                                                      : NarrowDiscSums(f, c, x, y);
#else
            const DiscSums s = NarrowDiscSums(f, c, x, y);
#endif
            const int32_t alike = static_cast<int32_t>(s.alike.count);
            const int32_t valid = static_cast<int32_t>(s.valid.count);
            const uint32_t alikeSum = s.alike.sum, validSum = s.valid.sum;
            const int32_t unlike = valid - alike;
            const int32_t alikeTotal = static_cast<int32_t>(alikeSum);
            const int32_t unlikeTotal = static_cast<int32_t>(validSum - alikeSum);
            if (brightest >= 64 && brightest <= 224) {
                if (alike > 2) {
                    out[x] = static_cast<uint8_t>(alikeTotal / alike);
                } else if (unlike > 0) {
                    out[x] = static_cast<uint8_t>(unlikeTotal / unlike);
                }
            } else {
                // Colour says little in the dark or in glare: damped means, the larger wins.
                out[x] = static_cast<uint8_t>(std::max(unlikeTotal / (unlike + 1), alikeTotal / (alike + 1)));
            }
        }
    }
}

// Holes gather in parts of a map, so that bands of whole rows would take
// very different times: band i takes the chunks i, i + count, i + 2 count...
// of kColourFillChunk rows, which spreads every part of the map over them all.
struct ColourFillKernel {
    const ColourFill* fill;
    int32_t count;  // bands the call runs (1 on the calling thread alone)
    void operator()(const BandRows& band) const {
        const int32_t rows = fill->source->rows;
        for (int32_t top = band.index * kColourFillChunk; top < rows; top += count * kColourFillChunk) {
            FillColourRows(*fill, top, std::min(top + kColourFillChunk, rows));
        }
    }
};

}  // namespace

void FillHolesByColour(BandEngines engines, const cv::Mat& source, const cv::Mat& guideImage, cv::Mat& destination,
                       cv::Size window, int32_t threshold) {
    if (source.type() != CV_8UC1 || source.empty() || guideImage.type() != CV_8UC3 ||
        !SameSize(source, guideImage) || window.width < 1 || window.height < 1) {
        return;
    }
    // A destination made here starts as the source, so that the pixels this
    // fill does not touch hold their levels rather than whatever was in memory.
    if (destination.empty()) source.copyTo(destination);
    if (destination.type() != CV_8UC1 || !SameSize(source, destination)) return;
    const int32_t hx = window.width / 2, hy = window.height / 2;
    // Bordered copies, the colours as separate planes so that a disc row is a
    // run of bytes in each; all four share one size and pitch, after a margin
    // of rows for the reads that start before a disc row. They are made in
    // bands, with the running totals.
    const int32_t width = source.cols + 2 * hx, height = source.rows + 2 * hy;
    const int32_t margin = (kDiscReadBefore + width - 1) / width;
    cv::Mat bordered(margin + 4 * height, width, CV_8UC1);
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(bordered.step[0]);
    std::vector<int32_t> column(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) column[x] = cv::borderInterpolate(x - hx, source.cols, cv::BORDER_REFLECT_101);

    // The disc of radius hx, row by row.
    const ptrdiff_t totalsPitch = width + 1;
    std::vector<DiscRun> disc;
    int32_t discArea = 0;
    for (int32_t dy = -hy; dy <= hy; ++dy) {
        int32_t last = -hx - 2;
        for (int32_t dx = -hx; dx <= hx; ++dx) {
            if (std::sqrt(static_cast<double>(dy * dy + dx * dx)) > hx) continue;
            if (dx == last + 1) {
                ++disc.back().length;
            } else {
                disc.push_back({dy * pitch + dx, dy * totalsPitch + dx, 1});
            }
            last = dx;
            ++discArea;
        }
    }
    const bool vectors = threshold >= 1 && threshold <= 256;
#if defined(COLOUR_DISC_WIDE)
    const bool wide = vectors && HasWideColourDisc();
#else
    const bool wide = false;
#endif
    std::vector<DiscBlock> wideBlocks;
    if (wide) wideBlocks = WideDiscBlocks(disc);
    // The running totals for the narrow vectors; larger discs would carry the
    // packed sums into the counts: they sum their samples one by one.
    cv::Mat totals;
    if (!wide && discArea < kMaxPackedDisc) totals.create(height, static_cast<int32_t>(totalsPitch), CV_32SC1);
    BorderKernel border{&source, &guideImage, {}, pitch, column.data(), hx, hy,
                        totals.empty() ? nullptr : reinterpret_cast<uint32_t*>(totals.data), totalsPitch};
    for (int32_t k = 0; k < 4; ++k) border.planes[k] = bordered.ptr<uint8_t>(margin + k * height);
    RunBands(engines, CountedBands(kColourFillBands, height), height, border);

    ColourFill fill{&source, &destination, {}, pitch, border.totals, totalsPitch, hx, hy, threshold, vectors,
                    &disc, &wideBlocks};
    for (int32_t k = 0; k < 4; ++k) fill.planes[k] = border.planes[k];
    // Each band writes its own rows' holes and reads only the bordered copies.
    // One band per count: each finds its own rows.
    const BandPlan plan = CountedBands(kColourFillBands, kColourFillBands);
    RunBands(engines, plan, kColourFillBands, ColourFillKernel{&fill, engines.Count() == 0 ? 1 : plan.count});
}

int32_t RefineDisparity(BandEngines engines, const BilateralSolver* solver, const cv::Mat& luma,
                        const cv::Mat* guideImage, const cv::Mat& confidence, cv::Mat& map, SolveWork* solveWork) {
    if (map.type() != CV_8UC1 || map.empty() || luma.type() != CV_8UC1 || !SameSize(luma, map) ||
        confidence.type() != CV_32SC1 || !SameSize(confidence, map) ||
        (guideImage != nullptr && (guideImage->type() != CV_8UC3 || !SameSize(*guideImage, map)))) {
        return OSP_ERR_INVALID_ARG;
    }
    // A missing solver only skips the fit; its result says nothing the map needs.
    SolveBilateral(engines, solver, confidence, map, solveWork);

    int32_t result = FillBrightStreaks(nullptr, luma.data, luma.cols, luma.rows, static_cast<int32_t>(luma.step[0]),
                                       map.data, static_cast<int32_t>(map.step[0]), 16, 2000, 4);
    if (result != OSP_OK) return result;

    if (guideImage != nullptr) {
        // Light passes: on the calling thread, as waking the engines after
        // the serial streak repair costs more than they save.
        cv::Mat levels = LevelBands(map);
        // A failure leaves the map without this repair; the later steps still hold.
        EraseSmallLevelRegions(nullptr, levels.data, levels.cols, levels.rows, static_cast<int32_t>(levels.step[0]),
                               map.data, static_cast<int32_t>(map.step[0]), 9, 16, 400, 8);
        FillHolesByColour(engines, map, *guideImage, map, cv::Size(51, 51), 16);
    }
    RunBands(engines, CountedBands(kRowBands, map.rows), map.rows, RowFillKernel{&map});

    cv::Mat median(map.size(), map.type());
    result = MedianFilter(engines, 16, map.data, static_cast<int32_t>(map.step[0]), median.data,
                          static_cast<int32_t>(median.step[0]), map.cols, map.rows, 7);
    if (result != OSP_OK) return result;
    median.copyTo(map);
    return DomainTransformFilter(engines, map, 16.0f, 8.0f, 1);
}
