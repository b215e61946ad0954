// The flat-input consistency check: average the frames, take the per-pixel
// base-to-raw difference, flatten its row and column trends, then measure
// each pixel against its neighbours in per cent of the window mean.
#include "pixel_consistency.h"

#include <cstdlib>

#include "ta_util.h"

namespace {

const char kName[] = "Pixel_GetConsistency";

// Statistics window: rows kRowMargin .. R - 1 - kRowMargin, columns
// kColMargin .. C - 1 - kColMargin; the line search shrinks it by 2.
constexpr int32_t kRowMargin = 5;
constexpr int32_t kColMargin = 3;
constexpr int32_t kLineShrink = 2;
// (2c - C')^2 + (2r - R')^2 below this lies in the centre disc.
constexpr int32_t kDiscLimit = 485;
constexpr int32_t kFlag = 10;
constexpr int32_t kStrongFlag = 20;
constexpr int32_t kSigularFloor = 7;
constexpr int32_t kLineFloor = 9;
constexpr int32_t kLineRatio = 3;
constexpr int32_t kBlock = 5;
constexpr uint32_t kMaxTotal = 45;
constexpr uint32_t kMaxLocal = 15;
constexpr uint32_t kMaxLocalWorst = 8;

// The geometry every call sets again.
struct Geometry {
    int32_t rows;
    int32_t cols;
    int32_t row_first, row_last;  // statistics window, inclusive
    int32_t col_first, col_last;
    int32_t even_rows, even_cols;  // R and C with bit 0 cleared
    bool InWindow(int32_t r, int32_t c) const {
        return r >= row_first && r <= row_last && c >= col_first && c <= col_last;
    }
    bool InDisc(int32_t r, int32_t c) const {
        const int32_t dc = 2 * c - even_cols;
        const int32_t dr = 2 * r - even_rows;
        return dc * dc + dr * dr < kDiscLimit;
    }
};

int16_t TruncateTo16(double v) {
    // Stores truncate toward zero; values past the 16-bit range hold at its ends.
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

uint16_t Saturate16(uint32_t v) { return static_cast<uint16_t>(v > 0xFFFFu ? 0xFFFFu : v); }

// The working buffers of one call; every one is released on every path.
struct Work {
    uint64_t* base_sum = nullptr;
    uint64_t* raw_sum = nullptr;
    int16_t* d = nullptr;
    int16_t* e = nullptr;
    int16_t* l = nullptr;
    uint8_t* m = nullptr;
    ~Work() {
        pz_free(base_sum);
        pz_free(raw_sum);
        pz_free(d);
        pz_free(e);
        pz_free(l);
        pz_free(m);
    }
    bool Allocate(uint32_t n) {
        base_sum = static_cast<uint64_t*>(pz_malloc(n * 8u));
        raw_sum = static_cast<uint64_t*>(pz_malloc(n * 8u));
        d = static_cast<int16_t*>(pz_malloc(n * 2u));
        e = static_cast<int16_t*>(pz_malloc(n * 2u));
        l = static_cast<int16_t*>(pz_malloc(n * 2u));
        m = static_cast<uint8_t*>(pz_malloc(n));
        if (base_sum == nullptr || raw_sum == nullptr || d == nullptr || e == nullptr || l == nullptr || m == nullptr) {
            return false;
        }
        ta_memset(base_sum, 0, static_cast<int32_t>(n * 8u));
        ta_memset(raw_sum, 0, static_cast<int32_t>(n * 8u));
        ta_memset(l, 0, static_cast<int32_t>(n * 2u));
        ta_memset(m, 0, static_cast<int32_t>(n));
        return true;
    }
};

bool FramesUsable(const uint16_t* const* frames, int32_t count) {
    if (count <= 0) return false;
    for (int32_t k = 0; k < count; ++k) {
        if (frames[k] == nullptr) return false;
    }
    return true;
}

// Steps 3 to 5: averages, the mean difference and the bordered difference map.
void Differences(const PixelConsistencyInput& in, const Geometry& g, Work& w, PixelConsistencyResult& out) {
    const int32_t n = g.rows * g.cols;
    for (int32_t k = 0; k < in.base_count; ++k) {
        for (int32_t i = 0; i < n; ++i) w.base_sum[i] += in.base_frames[k][i];
    }
    for (int32_t k = 0; k < in.raw_count; ++k) {
        for (int32_t i = 0; i < n; ++i) w.raw_sum[i] += in.raw_frames[k][i];
    }
    const auto nb = static_cast<uint64_t>(in.base_count);
    const auto nr = static_cast<uint64_t>(in.raw_count);
    uint32_t diff_sum = 0;  // wraps, as the record's 32-bit sum does
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t b = (w.base_sum[i] + nb / 2) / nb;
        const auto a = static_cast<uint16_t>((w.raw_sum[i] + nr / 2) / nr);
        diff_sum += static_cast<uint32_t>(b) - a;
        const int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
        w.d[i] = TruncateTo16(static_cast<double>(d < 0 ? -d : d));
    }
    out.avgDiffVal = static_cast<uint16_t>(diff_sum / static_cast<uint32_t>((g.cols - 2) * (g.rows - 2)));
    const int32_t c = g.cols;
    for (int32_t x = 0; x < c; ++x) {
        w.d[x] = w.d[c + x];
        w.d[(g.rows - 1) * c + x] = w.d[(g.rows - 2) * c + x];
    }
    for (int32_t y = 0; y < g.rows; ++y) {
        w.d[y * c] = w.d[y * c + 1];
        w.d[y * c + c - 1] = w.d[y * c + c - 2];
    }
}

double WindowMean(const Geometry& g, const int16_t* e) {
    double sum = 0;
    for (int32_t y = g.row_first; y <= g.row_last; ++y) {
        for (int32_t x = g.col_first; x <= g.col_last; ++x) sum += e[y * g.cols + x];
    }
    return sum / static_cast<double>((g.row_last - g.row_first + 1) * (g.col_last - g.col_first + 1));
}

// Step 6: row trends, then column trends, pulled to the window mean.
void Flatten(const Geometry& g, const int16_t* d, int16_t* e) {
    const int32_t c = g.cols;
    for (int32_t i = 0; i < g.rows * c; ++i) e[i] = d[i];
    const double g1 = WindowMean(g, e);
    for (int32_t y = 0; y < g.rows; ++y) {
        double sum = 0;
        for (int32_t x = g.col_first; x <= g.col_last; ++x) sum += e[y * c + x];
        const double shift = g1 - sum / static_cast<double>(g.col_last - g.col_first + 1);
        for (int32_t x = 0; x < c; ++x) e[y * c + x] = TruncateTo16(e[y * c + x] + shift);
    }
    const double g2 = WindowMean(g, e);
    for (int32_t x = 0; x < c; ++x) {
        double sum = 0;
        for (int32_t y = g.row_first; y <= g.row_last; ++y) sum += e[y * c + x];
        const double shift = g2 - sum / static_cast<double>(g.row_last - g.row_first + 1);
        for (int32_t y = 0; y < g.rows; ++y) e[y * c + x] = TruncateTo16(e[y * c + x] + shift);
    }
}

// Step 8: each pair's difference in per cent of the window mean goes to the
// pixel of the pair farther from that mean.
void RelativeDifferences(const Geometry& g, const int16_t* e, int16_t* l) {
    int64_t s = 0;
    int64_t count = 0;
    for (int32_t y = g.row_first; y <= g.row_last; ++y) {
        for (int32_t x = g.col_first; x <= g.col_last; ++x) {
            if (g.InDisc(y, x)) continue;
            s += e[y * g.cols + x];
            ++count;
        }
    }
    auto pair = [&](int32_t ia, int32_t ib) {
        const int64_t ea = e[ia];
        const int64_t eb = e[ib];
        // 64 bits: 100 x N x |Ea - Eb| passes 32 bits for large differences.
        const int64_t product = 100 * count * (ea > eb ? ea - eb : eb - ea);
        const int64_t v = s == 0 ? product : (product + s / 2) / s;
        const int16_t v16 = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        const int64_t da = std::llabs(ea * count - s);
        const int64_t db = std::llabs(eb * count - s);
        const int32_t target = da > db ? ia : ib;
        if (v16 > l[target]) l[target] = v16;
    };
    const int32_t c = g.cols;
    for (int32_t y = 0; y < g.rows; ++y) {
        for (int32_t x = 0; x + 1 < c; ++x) {
            if (!g.InDisc(y, x)) pair(y * c + x, y * c + x + 1);
        }
    }
    for (int32_t y = 0; y + 1 < g.rows; ++y) {
        for (int32_t x = 0; x < c; ++x) {
            if (!g.InDisc(y, x)) pair(y * c + x, (y + 1) * c + x);
        }
    }
}

// Step 11: a column (then a row) with more than a third of its length counted.
uint16_t LineDefect(const Geometry& g, const int16_t* l) {
    const int32_t r0 = g.row_first + kLineShrink;
    const int32_t r1 = g.row_last - kLineShrink;
    const int32_t c0 = g.col_first + kLineShrink;
    const int32_t c1 = g.col_last - kLineShrink;
    auto counted = [&](int32_t y, int32_t x) { return l[y * g.cols + x] > kLineFloor && !g.InDisc(y, x); };
    int32_t most = 0;
    for (int32_t x = c0; x <= c1; ++x) {
        int32_t n = 0;
        for (int32_t y = r0; y <= r1; ++y) n += counted(y, x) ? 1 : 0;
        if (n > most) most = n;
        if (most * kLineRatio > g.rows) return 1;
    }
    most = 0;
    for (int32_t y = r0; y <= r1; ++y) {
        int32_t n = 0;
        for (int32_t x = c0; x <= c1; ++x) n += counted(y, x) ? 1 : 0;
        if (n > most) most = n;
        if (most * kLineRatio > g.cols) return 1;
    }
    return 0;
}

// Step 12: the fullest 5 x 5 block (rows r..r+4, columns c..c+4, clipped)
// starting at a set pixel, in the work map and in the strong map.
void Blocks(const Geometry& g, const uint8_t* map, const uint8_t* strong, PixelConsistencyResult& out) {
    uint32_t local = 0;
    uint32_t worst = 0;
    for (int32_t y = 0; y < g.rows; ++y) {
        for (int32_t x = 0; x < g.cols; ++x) {
            if (map[y * g.cols + x] == 0 && strong[y * g.cols + x] == 0) continue;
            uint32_t a = 0;
            uint32_t b = 0;
            for (int32_t yy = y; yy < y + kBlock && yy < g.rows; ++yy) {
                for (int32_t xx = x; xx < x + kBlock && xx < g.cols; ++xx) {
                    a += map[yy * g.cols + xx] != 0 ? 1u : 0u;
                    b += strong[yy * g.cols + xx] != 0 ? 1u : 0u;
                }
            }
            if (a > local) local = a;
            if (b > worst) worst = b;
        }
    }
    out.local = static_cast<uint16_t>(local);
    out.localworst = static_cast<uint16_t>(worst);
}

int32_t Measure(const PixelConsistencyInput& in, const Geometry& g, PixelConsistencyResult& rec) {
    const auto n = static_cast<uint32_t>(g.rows * g.cols);
    Work w;
    if (!w.Allocate(n)) {
        TA_ERROR(kName, "[%-20s]no memory for the working maps");
        return -1;
    }
    Differences(in, g, w, rec);
    Flatten(g, w.d, w.e);
    RelativeDifferences(g, w.e, w.l);
    uint32_t total = 0;
    uint32_t sigular = 0;
    for (int32_t y = g.row_first; y <= g.row_last; ++y) {
        for (int32_t x = g.col_first; x <= g.col_last; ++x) {
            const int32_t i = y * g.cols + x;
            const int32_t v = w.l[i];
            if (v > kSigularFloor) sigular += static_cast<uint32_t>(v);
            if (g.InDisc(y, x)) continue;
            if (v > kFlag) {
                rec.work_map[i] = 1;
                ++total;
            }
            if (v > kStrongFlag) w.m[i] = 1;
        }
    }
    // Held at the top of its range, so that a huge count cannot wrap into a pass.
    rec.total = Saturate16(total);
    rec.sigular = sigular;
    rec.line = LineDefect(g, w.l);
    Blocks(g, rec.work_map, w.m, rec);
    return 0;
}

}  // namespace

extern "C" int32_t Pixel_GetConsistency(const PixelConsistencyInput* input, PixelConsistencyResult* result) {
    if (input == nullptr || result == nullptr || result->work_map == nullptr) return -1;
    const PixelConsistencyInput& in = *input;
    // The window and the line search need at least one row and column each;
    // the sides are those of a frame the matching library takes.
    if (in.rows < 2 * (kRowMargin + kLineShrink) + 1 || in.cols < 2 * (kColMargin + kLineShrink) + 1 ||
        in.rows > 255 || in.cols > 255) {
        return -1;
    }
    const bool lists = in.base_frames != nullptr && in.raw_frames != nullptr;
    if (lists && (!FramesUsable(in.base_frames, in.base_count) || !FramesUsable(in.raw_frames, in.raw_count))) {
        return -1;
    }
    TA_INFO(kName, "[%-20s]%s. Row:%d, Col:%d", kName, in.rows, in.cols);
    Geometry g{};
    g.rows = in.rows;
    g.cols = in.cols;
    g.row_first = kRowMargin;
    g.row_last = in.rows - 1 - kRowMargin;
    g.col_first = kColMargin;
    g.col_last = in.cols - 1 - kColMargin;
    g.even_rows = in.rows & ~1;
    g.even_cols = in.cols & ~1;
    TA_INFO(kName, "[%-20s]-------a-----a-----");
    PixelConsistencyResult rec = *result;
    if (lists) {
        rec.total = 0;
        rec.local = 0;
        rec.localworst = 0;
        rec.sigular = 0;
        rec.inCircle = 0;
        rec.bigBubble = 0;
        rec.line = 0;
        if (Measure(in, g, rec) != 0) return -1;
    }
    *result = rec;
    TA_INFO(kName, "[%-20s]-------b-----b-----");
    TA_INFO(kName, "[%-20s]bigBubble:%d, line:%d", rec.bigBubble, rec.line);
    TA_INFO(kName, "[%-20s]total:%d, local:%d, localworst:%d, avgDiffVal:%d, sigular:%d, inCircle:%d", rec.total,
            rec.local, rec.localworst, rec.avgDiffVal, static_cast<int32_t>(rec.sigular), rec.inCircle);
    if (rec.bigBubble == 1 || rec.line == 1) return 0;
    if (rec.total > kMaxTotal || rec.local > kMaxLocal || rec.localworst > kMaxLocalWorst) return 0;
    return 1;
}

// The records' layout on the 32-bit target.
static_assert(sizeof(void*) != 4 || sizeof(PixelConsistencyInput) == 28, "PixelConsistencyInput is 28 bytes");
static_assert(sizeof(void*) != 4 || sizeof(PixelConsistencyResult) == 24, "PixelConsistencyResult is 24 bytes");
