#include "bilateral_grid.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "fan_out.h"
#include "filter_support.h"
#include "osim_types.h"
#include "saturate_int.h"

namespace {

constexpr int32_t kDims = 5;  // x, y, L, C0, C1

// Adaptation bounds of the chroma step (vertex counts the solver handles well).
constexpr int32_t kFewestVertices = 50000;
constexpr int32_t kMostVertices = 100000;
constexpr int32_t kFarTooManyVertices = 150000;
constexpr int32_t kSmallestChromaStep = 2;
constexpr int32_t kLargestChromaStep = 16;

// Vertices are ordered by the hash x + 255 y + 255^2 L + 255^3 C0 + 255^4 C1,
// which, with every coordinate below 255, is the lexicographic order of
// (C1, C0, L, y, x). The build sorts by a key with the same order made of bit
// fields just wide enough for this image's coordinate ranges, so the key is a
// few tens of bits, a coordinate is a shift and a mask, and a neighbour in
// dimension d is key +- (1 << shift[d]). A pixel's record is its key above its
// pixel index in one 64-bit word.
struct GridLayout {
    int32_t cols = 0;
    int32_t step = 0;  // spatial step, even
    bool halfChroma = false;
    std::array<uint64_t, kDims> size{};  // coordinate range of each dimension
    std::array<int32_t, kDims> shift{};  // first key bit of each dimension
    int32_t keyBits = 0;
    int32_t pixelBits = 0;
    std::array<uint64_t, 256> lumaKey{};  // key field of each luma byte
    std::array<uint64_t, 256> c0Key{};
    std::array<uint64_t, 256> c1Key{};
    WorkArray<uint64_t> xKey;       // key field of each image column
    WorkArray<int32_t> chromaByte;  // byte offset of each column's chroma pair
};

int32_t BitWidth(uint64_t v) {
    int32_t bits = 0;
    while (bits < 64 && v >> bits != 0) ++bits;
    return bits;
}

std::array<uint64_t, kDims> CoordinateRanges(int32_t rows, int32_t cols, int32_t step, int32_t lumaStep,
                                             int32_t chromaStep) {
    return {static_cast<uint64_t>((cols - 1) / step + 1), static_cast<uint64_t>((rows - 1) / step + 1),
            static_cast<uint64_t>(255 / lumaStep + 1), static_cast<uint64_t>(255 / chromaStep + 1),
            static_cast<uint64_t>(255 / chromaStep + 1)};
}

int32_t KeyBits(const std::array<uint64_t, kDims>& size) {
    int32_t bits = 0;
    for (uint64_t n : size) bits += BitWidth(n - 1);
    return bits;
}

void MakeLayout(GridLayout* g, const cv::Mat& luma, const cv::Mat& chroma, int32_t step, int32_t lumaStep,
                int32_t chromaStep) {
    g->cols = luma.cols;
    g->step = step;
    g->halfChroma = chroma.rows != luma.rows || chroma.cols != luma.cols;
    g->size = CoordinateRanges(luma.rows, luma.cols, step, lumaStep, chromaStep);
    int32_t bits = 0;
    for (int32_t d = 0; d < kDims; ++d) {
        g->shift[d] = bits;
        bits += BitWidth(g->size[d] - 1);
    }
    g->keyBits = bits;
    g->pixelBits = BitWidth(static_cast<uint64_t>(luma.rows) * static_cast<uint64_t>(luma.cols) - 1);
    for (uint64_t v = 0; v < 256; ++v) {
        g->lumaKey[v] = v / static_cast<uint64_t>(lumaStep) << g->shift[2];
        g->c0Key[v] = v / static_cast<uint64_t>(chromaStep) << g->shift[3];
        g->c1Key[v] = v / static_cast<uint64_t>(chromaStep) << g->shift[4];
    }
    g->xKey.resize(luma.cols);
    g->chromaByte.resize(luma.cols);
    for (int32_t c = 0; c < luma.cols; ++c) {
        g->xKey[c] = static_cast<uint64_t>(c / step);
        // The chroma plane of an odd-sized image is a column short: clamp.
        const int32_t cc = g->halfChroma ? std::min(c / 2, chroma.cols - 1) : c;
        g->chromaByte[c] = 2 * cc;
    }
}

// Stable least-significant-digit radix sort of the records by their key bits,
// a byte at a time (256 buckets keep the scatter within the cache), with the
// counts of every digit gathered in one reading pass.
void SortByKey(WorkArray<uint64_t>* records, const GridLayout& g) {
    constexpr int32_t kDigitBits = 8;
    constexpr uint32_t kBuckets = 1u << kDigitBits;
    const int32_t passes = (g.keyBits + kDigitBits - 1) / kDigitBits;
    WorkArray<uint32_t> count(static_cast<size_t>(passes) * kBuckets, 0u);
    for (const uint64_t r : *records) {
        const uint64_t key = r >> g.pixelBits;
        for (int32_t d = 0; d < passes; ++d) ++count[d * kBuckets + ((key >> (d * kDigitBits)) & (kBuckets - 1))];
    }
    WorkArray<uint64_t> scratch(records->size());
    for (int32_t d = 0; d < passes; ++d) {
        uint32_t* c = count.data() + d * kBuckets;
        // A digit that all records share leaves the order as it is.
        if (std::find(c, c + kBuckets, static_cast<uint32_t>(records->size())) != c + kBuckets) continue;
        uint32_t sum = 0;
        for (uint32_t b = 0; b < kBuckets; ++b) {
            const uint32_t n = c[b];
            c[b] = sum;
            sum += n;
        }
        const int32_t shift = g.pixelBits + d * kDigitBits;
        uint64_t* out = scratch.data();
        for (const uint64_t r : *records) out[c[(r >> shift) & (kBuckets - 1)]++] = r;
        records->swap(scratch);
    }
}

// Records of the pixels of rows [first, end), sorted.
void HashRows(const GridLayout& g, const cv::Mat& luma, const cv::Mat& chroma, int32_t first,
              int32_t end, WorkArray<uint64_t>* records) {
    records->resize(static_cast<size_t>(end - first) * static_cast<size_t>(g.cols));
    uint64_t* out = records->data();
    for (int32_t row = first; row < end; ++row) {
        const uint8_t* l = luma.ptr<uint8_t>(row);
        const uint8_t* c = chroma.ptr<uint8_t>(g.halfChroma ? std::min(row / 2, chroma.rows - 1) : row);
        const uint64_t rowKey = static_cast<uint64_t>(row / g.step) << g.shift[1];
        uint64_t pixel = static_cast<uint64_t>(row) * static_cast<uint64_t>(g.cols);
        for (int32_t col = 0; col < g.cols; ++col) {
            const uint8_t* pair = c + g.chromaByte[col];
            const uint64_t key = g.xKey[col] | rowKey | g.lumaKey[l[col]] | g.c0Key[pair[0]] | g.c1Key[pair[1]];
            *out++ = key << g.pixelBits | pixel++;
        }
    }
    SortByKey(records, g);
}

// One half of the rows, hashed as a task. Failures stay in the record.
struct HalfJob {
    const GridLayout* layout;
    const cv::Mat* luma;
    const cv::Mat* chroma;
    int32_t first;
    int32_t end;
    WorkArray<uint64_t> records;
    bool failed;
};

void RunHalf(void* arg) {
    HalfJob* job = static_cast<HalfJob*>(arg);
    try {
        HashRows(*job->layout, *job->luma, *job->chroma, job->first, job->end, &job->records);
    } catch (...) {
        job->failed = true;
    }
}

// Merges the two sorted lists into numbered vertices, replacing each record's
// key by its vertex number (which needs no more bits than the pixel count).
void MergeVertices(const GridLayout& g, WorkArray<uint64_t>* a, WorkArray<uint64_t>* b,
                   WorkArray<uint64_t>* vertexKeys) {
    vertexKeys->clear();
    const uint64_t pixelMask = (uint64_t{1} << g.pixelBits) - 1;
    uint64_t* ra = a->data();
    uint64_t* rb = b->data();
    const size_t na = a->size();
    const size_t nb = b->size();
    size_t i = 0;
    size_t j = 0;
    uint64_t vertex = 0;
    while (i < na || j < nb) {
        uint64_t& r = j == nb || (i < na && ra[i] <= rb[j]) ? ra[i++] : rb[j++];
        const uint64_t key = r >> g.pixelBits;
        if (vertexKeys->empty() || key != vertexKeys->back()) {
            vertexKeys->push_back(key);
            vertex = vertexKeys->size() - 1;
        }
        r = vertex << g.pixelBits | (r & pixelMask);
    }
}

// Writes the splat index of one half's pixels from its numbered records.
struct ScatterJob {
    const WorkArray<uint64_t>* records;
    int32_t pixelBits;
    int32_t* splat;
};

void ScatterVertices(void* arg) {
    const ScatterJob* job = static_cast<const ScatterJob*>(arg);
    const uint64_t pixelMask = (uint64_t{1} << job->pixelBits) - 1;
    for (const uint64_t r : *job->records) job->splat[r & pixelMask] = static_cast<int32_t>(r >> job->pixelBits);
}

// Finds, for dimensions [firstDim, endDim), the +1 lattice neighbour of every
// vertex (-1 when it is not occupied): a forward merge over the sorted keys.
struct NeighbourJob {
    const GridLayout* layout;
    const WorkArray<uint64_t>* keys;
    std::array<WorkArray<int32_t>, kDims>* plus;
    int32_t firstDim;
    int32_t endDim;
    bool failed;
};

void FindNeighbours(void* arg) {
    NeighbourJob* job = static_cast<NeighbourJob*>(arg);
    try {
        const WorkArray<uint64_t>& keys = *job->keys;
        const int32_t n = static_cast<int32_t>(keys.size());
        for (int32_t d = job->firstDim; d < job->endDim; ++d) {
            const int32_t shift = job->layout->shift[d];
            const uint64_t stride = uint64_t{1} << shift;
            const uint64_t mask = (uint64_t{1} << BitWidth(job->layout->size[d] - 1)) - 1;
            const uint64_t last = job->layout->size[d] - 1;
            WorkArray<int32_t>& plus = (*job->plus)[d];
            plus.assign(n, -1);
            int32_t at = 0;
            for (int32_t v = 0; v < n; ++v) {
                // A shift past the lattice edge could carry into the next
                // field: there is no neighbour there.
                if ((keys[v] >> shift & mask) == last) continue;
                const uint64_t target = keys[v] + stride;
                while (at < n - 1 && keys[at] < target) ++at;
                if (keys[at] == target) plus[v] = at;
            }
        }
    } catch (...) {
        job->failed = true;
    }
}

// B in compressed column form. Column j holds, in ascending row order, the -1
// neighbours from dimension 4 down to 0, the diagonal (2 per dimension), then
// the +1 neighbours from dimension 0 up to 4: a shift in dimension d moves the
// key further than all shifts in lower dimensions together.
void BuildBlurMatrix(BilateralGrid* grid, TaskEngine* engine, const GridLayout& layout,
                     const WorkArray<uint64_t>& keys) {
    std::array<WorkArray<int32_t>, kDims> plus;
    // The spatial dimensions on the engine, the range ones on this thread.
    NeighbourJob jobs[2] = {{&layout, &keys, &plus, 0, 2, false}, {&layout, &keys, &plus, 2, kDims, false}};
    FanOut(engine, FindNeighbours, jobs, 2, 1);
    if (jobs[0].failed || jobs[1].failed) throw std::bad_alloc();

    const int32_t n = static_cast<int32_t>(keys.size());
    std::array<WorkArray<int32_t>, kDims> minus;
    int64_t nonZeros = n;
    for (int32_t d = 0; d < kDims; ++d) {
        minus[d].assign(n, -1);
        for (int32_t v = 0; v < n; ++v) {
            if (plus[d][v] >= 0) {
                minus[d][plus[d][v]] = v;
                nonZeros += 2;
            }
        }
    }

    Eigen::SparseMatrix<float>& b = grid->blur;
    b.resize(n, n);
    b.resizeNonZeros(static_cast<Eigen::Index>(nonZeros));
    int32_t* outer = b.outerIndexPtr();
    int32_t* inner = b.innerIndexPtr();
    float* value = b.valuePtr();
    int32_t at = 0;
    for (int32_t col = 0; col < n; ++col) {
        outer[col] = at;
        for (int32_t d = kDims - 1; d >= 0; --d) {
            if (minus[d][col] >= 0) {
                inner[at] = minus[d][col];
                value[at++] = 1.0f;
            }
        }
        inner[at] = col;
        value[at++] = 2.0f * kDims;
        for (int32_t d = 0; d < kDims; ++d) {
            if (plus[d][col] >= 0) {
                inner[at] = plus[d][col];
                value[at++] = 1.0f;
            }
        }
    }
    outer[n] = at;
}

bool ValidInputs(const BilateralGrid* grid, const cv::Mat& luma, const cv::Mat& chroma,
                 int32_t step, int32_t lumaStep, int32_t chromaStep) {
    if (grid == nullptr || luma.type() != CV_8UC1 || chroma.type() != CV_8UC2 || luma.dims != 2 ||
        chroma.dims != 2 || luma.empty() || chroma.empty()) {
        return false;
    }
    if (static_cast<int64_t>(luma.rows) * luma.cols > INT32_MAX) return false;
    const bool full = chroma.rows == luma.rows && chroma.cols == luma.cols;
    const bool half = (chroma.rows == luma.rows / 2 || chroma.rows == (luma.rows + 1) / 2) &&
                      (chroma.cols == luma.cols / 2 || chroma.cols == (luma.cols + 1) / 2);
    if (!full && !half) return false;
    // Steps of at least 2 keep luma and chroma coordinates at most 127.
    if (step < 2 || lumaStep < 2 || chromaStep < 2) return false;
    if ((luma.cols - 1) / step >= kGridCoordinateLimit || (luma.rows - 1) / step >= kGridCoordinateLimit) {
        return false;
    }
    // A record must hold the key at the finest chroma step the adaptation
    // may choose above the pixel index: a limit only images of more than
    // 2^27 pixels can reach.
    const int32_t finest = chromaStep - 2 >= kSmallestChromaStep ? chromaStep - 2 : chromaStep;
    const int32_t keyBits = KeyBits(CoordinateRanges(luma.rows, luma.cols, step, lumaStep, finest));
    return keyBits + BitWidth(static_cast<uint64_t>(luma.rows) * static_cast<uint64_t>(luma.cols) - 1) <= 64;
}

// One pass at the given chroma step: the grid's vertices and splat index.
void BuildPass(BilateralGrid* grid, TaskEngine* engine, GridLayout* layout, const cv::Mat& luma,
               const cv::Mat& chroma, int32_t step, int32_t lumaStep, int32_t chromaStep,
               int32_t splitRow, WorkArray<uint64_t>* keys) {
    MakeLayout(layout, luma, chroma, step, lumaStep, chromaStep);
    // The lower half on the engine, the upper one on this thread.
    HalfJob halves[2] = {{layout, &luma, &chroma, splitRow, luma.rows, {}, false},
                         {layout, &luma, &chroma, 0, splitRow, {}, false}};
    HalfJob& lower = halves[0];
    HalfJob& upper = halves[1];
    FanOut(engine, RunHalf, halves, 2, 1);
    if (upper.failed || lower.failed) throw std::bad_alloc();
    MergeVertices(*layout, &upper.records, &lower.records, keys);
    grid->vertexCount = static_cast<int32_t>(keys->size());
    grid->splatIndex.resize(static_cast<size_t>(luma.rows) * static_cast<size_t>(luma.cols));
    ScatterJob scatters[2] = {{&lower.records, layout->pixelBits, grid->splatIndex.data()},
                              {&upper.records, layout->pixelBits, grid->splatIndex.data()}};
    FanOut(engine, ScatterVertices, scatters, 2, 1);
}

// The vertex count of a pass at the layout's steps without building it: the
// distinct range coordinates (L, C0, C1) of each spatial cell, counted with a
// bit per range key that is cleared again after the cell.
int32_t CountVertices(const GridLayout& g, const cv::Mat& luma, const cv::Mat& chroma) {
    const int32_t rangeShift = g.shift[2];
    const size_t rangeKeys = size_t{1} << (g.keyBits - rangeShift);
    WorkArray<uint64_t> seen((rangeKeys + 63) / 64, 0);
    WorkArray<uint32_t> set;
    set.reserve(static_cast<size_t>(g.step) * static_cast<size_t>(g.step));
    int32_t count = 0;
    for (int32_t top = 0; top < luma.rows; top += g.step) {
        const int32_t bottom = std::min(top + g.step, luma.rows);
        for (int32_t left = 0; left < g.cols; left += g.step) {
            const int32_t right = std::min(left + g.step, g.cols);
            for (int32_t row = top; row < bottom; ++row) {
                const uint8_t* l = luma.ptr<uint8_t>(row);
                const uint8_t* c = chroma.ptr<uint8_t>(g.halfChroma ? std::min(row / 2, chroma.rows - 1) : row);
                for (int32_t col = left; col < right; ++col) {
                    const uint8_t* pair = c + g.chromaByte[col];
                    const uint32_t key =
                        static_cast<uint32_t>((g.lumaKey[l[col]] | g.c0Key[pair[0]] | g.c1Key[pair[1]]) >> rangeShift);
                    uint64_t& word = seen[key >> 6];
                    const uint64_t bit = uint64_t{1} << (key & 63u);
                    if ((word & bit) != 0) continue;
                    word |= bit;
                    set.push_back(key);
                }
            }
            count += static_cast<int32_t>(set.size());
            for (const uint32_t key : set) seen[key >> 6] = 0;
            set.clear();
        }
    }
    return count;
}

void ResetGrid(BilateralGrid* grid) {
    grid->vertexCount = 0;
    grid->pixelCount = 0;
    WorkArray<int32_t>().swap(grid->splatIndex);
    grid->blur = Eigen::SparseMatrix<float>();
}

int32_t Build(BilateralGrid* grid, TaskEngine* engine, bool split, bool adapt, const cv::Mat& luma,
              const cv::Mat& chroma, int32_t spatialStep, int32_t lumaStep, int32_t chromaStep) {
    const int32_t step = spatialStep & ~1;
    if (!ValidInputs(grid, luma, chroma, step, lumaStep, chromaStep)) return OSP_ERR_INVALID_ARG;
    try {
        grid->pixelCount = luma.rows * luma.cols;
        const int32_t splitRow = split ? (luma.rows / 2) / step * step : luma.rows;
        GridLayout layout;
        WorkArray<uint64_t> keys;
        // The adaptation needs only the vertex count at the given step: the
        // grid itself is built once, at the step it keeps.
        int32_t adapted = chromaStep;
        if (adapt) {
            MakeLayout(&layout, luma, chroma, step, lumaStep, chromaStep);
            adapted = AdaptedChromaStep(CountVertices(layout, luma, chroma), chromaStep);
        }
        BuildPass(grid, engine, &layout, luma, chroma, step, lumaStep, adapted, splitRow, &keys);
        BuildBlurMatrix(grid, engine, layout, keys);
    } catch (...) {
        ResetGrid(grid);
        return OSP_ERR_NO_MEMORY;
    }
    return OSP_OK;
}

}  // namespace

int32_t AdaptedChromaStep(int32_t vertexCount, int32_t chromaStep) {
    if (vertexCount < kFewestVertices) {
        const int32_t c = chromaStep - 2;
        return c < kSmallestChromaStep ? chromaStep : c;
    }
    if (vertexCount > kMostVertices) {
        const int32_t c = chromaStep + (vertexCount > kFarTooManyVertices ? 8 : 4);
        return c > kLargestChromaStep ? chromaStep : c;
    }
    return chromaStep;
}

int32_t BuildBilateralGrid(BilateralGrid* grid, TaskEngine* engine, const cv::Mat& luma,
                           const cv::Mat& chroma, int32_t spatialStep, int32_t lumaStep,
                           int32_t chromaStep) {
    return Build(grid, engine, true, true, luma, chroma, spatialStep, lumaStep, chromaStep);
}

int32_t BuildBilateralGridSingle(BilateralGrid* grid, const cv::Mat& luma, const cv::Mat& chroma,
                                 int32_t spatialStep, int32_t lumaStep, int32_t chromaStep) {
    return Build(grid, nullptr, false, false, luma, chroma, spatialStep, lumaStep, chromaStep);
}

void GridSlice(const BilateralGrid& grid, const float* vertexValues, int32_t* pixelValues) {
    const int32_t* index = grid.splatIndex.data();
    for (int32_t p = 0; p < grid.pixelCount; ++p) pixelValues[p] = SaturateToInt32(vertexValues[index[p]]);
}

void GridSlice(const BilateralGrid& grid, const int32_t* vertexValues, int32_t* pixelValues) {
    const int32_t* index = grid.splatIndex.data();
    for (int32_t p = 0; p < grid.pixelCount; ++p) pixelValues[p] = vertexValues[index[p]];
}

void GridBlur(const BilateralGrid& grid, const Eigen::VectorXf& v, Eigen::VectorXf* output) {
    // B is symmetric and each column lists its rows in ascending order, so
    // summing column i's entries from 0 adds, in the same order, the terms
    // that adding every column into the rows it names would add to row i:
    // the same bits, without scattered writes.
    const Eigen::SparseMatrix<float>& b = grid.blur;
    const int32_t* outer = b.outerIndexPtr();
    const int32_t* inner = b.innerIndexPtr();
    const float* value = b.valuePtr();
    Eigen::VectorXf t(v.size());
    for (int32_t i = 0; i < b.outerSize(); ++i) {
        float s = 0.0f;
        for (int32_t e = outer[i]; e < outer[i + 1]; ++e) s += value[e] * v[inner[e]];
        t[i] = s;
    }
    *output = 10.0f * v;
    *output += t;
}
