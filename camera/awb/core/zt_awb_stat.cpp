// Block statistics: per block of a row the chromaticity and a reliability
// weight, the white-map lookups and colour offsets, and the weighted sums of
// the blocks in the indoor and outdoor white regions.
#include <cstring>

#include "saturate_int.h"
#include "zt_awb_tuning.h"
#include "zt_awb_engine.h"

namespace {

constexpr int32_t kMinWeight = 655;  // about 0.01 of a block's pixels
constexpr int32_t kMaxX = 35979;     // 0.549
constexpr int32_t kMaxY = 32702;     // 0.499
// pixels * top is halved until it fits 22 bits. The number of halvings becomes block_shift.
constexpr uint64_t kMaxScaled = 0x3FFFFF;

int32_t ClampToInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Counter slot of a 2-bit class: white, "192" ring, "128" ring.
void Count(ZtAwbStat* s, int group, uint32_t value) {
    if (value == 0) return;
    // Class 3 goes to slot 0, class 1 to slot 1, class 2 to slot 2; class 0 is not counted.
    const int slot = value == 3 ? 0 : value == 1 ? 1 : 2;
    ++s->region[group][slot];
}

// One block's weight-map entry: 16 x 16 over the frame. A row counter past
// the frame or a grid of no rows would index beyond the map: the last row
// serves.
int32_t MapIndex(uint32_t position, int32_t count) {
    // Example: row 5 of 10 gives 5 * 16 / 10 = 8.
    const int32_t i = SaturateToInt32(static_cast<double>(position) * 16.0 / static_cast<double>(count));
    return i < 0 ? 0 : i > 15 ? 15 : i;
}

// With count 8 and edge 2, positions 0 and 1 are zone 0, positions 6 and 7 are zone 2, and the
// rest are zone 1. A row zone and a column zone pick one of 9 aux cells as 3 * row zone + column
// zone.
int Zone(int64_t position, int64_t edge, int64_t count) {
    if (position < edge) return 0;
    if (position >= count - edge) return 2;
    return 1;
}

// Layout is [weight, x * weight, y * weight, block count]; Mean divides the middle two by the
// first.
void Accumulate(int32_t* sums, int32_t w, int32_t cx, int32_t cy) {
    sums[0] = ZtFixAdd(sums[0], w);
    sums[1] = ZtFixAdd(sums[1], ZtFixMul(cx, w));
    sums[2] = ZtFixAdd(sums[2], ZtFixMul(cy, w));
    sums[3] = ZtFixAdd(sums[3], 1);
}

void Mean(const int32_t* sums, int32_t* x, int32_t* y) {
    // No accumulated weight yields (0, 0).
    if (sums[0] >= 1) {
        *x = ZtFixDiv(sums[1], sums[0]);
        *y = ZtFixDiv(sums[2], sums[0]);
    } else {
        *x = 0;
        *y = 0;
    }
}

// Map coordinates of (x, y) and the cell of `map` there; false outside.
bool MapCell(ZtAwbEngine* engine, const uint8_t* map, int32_t x, int32_t y, uint32_t* cell) {
    // Changes only the local copies; the caller's chromaticity is unchanged.
    ztAwbAffine(engine->work->map_record->map_forward, &x, &y);
    if (x < 0x4000 || x > 35389 || y < 0x4000 || y > 32112) return false;
    // Each cell spans 1/400 of a unit from 0.25. For example, x = 17039 gives column (655 * 400)
    // >> 16 = 3.
    const int32_t row = static_cast<int32_t>((static_cast<int64_t>(y - 0x4000) * 400) >> 16);
    const int32_t column = static_cast<int32_t>((static_cast<int64_t>(x - 0x4000) * 400) >> 16);
    *cell = map == nullptr ? 0 : map[row * kZtAwbMapColumns + column];
    return true;
}

void CopyRowXy(const ZtAwbEngine* engine, int16_t* out, const ZtAwbBlockEntry* entries, int first) {
    const int32_t n = engine->stat->columns;
    for (int32_t i = 0; i < n; ++i) {
        // Interleaves v[first] and v[first + 1] of each column, narrowed to 16 bits.
        out[2 * i] = static_cast<int16_t>(entries[i].v[first]);
        out[2 * i + 1] = static_cast<int16_t>(entries[i].v[first + 1]);
    }
}

}  // namespace

void ZtAwbInitStatistics(ZtAwbEngine* engine) {
    // Zeroes all statistics, then sets the range to the start point and loads the initial weight
    // table.
    std::memset(engine->stat, 0, sizeof(ZtAwbStat));
    ZtAwbStat* s = engine->stat;
    s->range_x[0] = s->range_x[1] = kZtAwbStartX;
    s->range_y[0] = s->range_y[1] = kZtAwbStartY;
    std::memcpy(s->block_weight, fuiInitialBlockWeight, sizeof s->block_weight);
}

void ZtAwbSetStatisticsBlockInfo(ZtAwbEngine* engine, uint32_t pixels, uint32_t top, int32_t columns, int32_t rows) {
    ZtAwbStat* s = engine->stat;
    s->columns = columns;
    s->rows = rows;
    s->block_width = static_cast<int32_t>(pixels);
    // 64 bits: a block of some thousand pixels times 255 leaves 32 bits.
    uint64_t n = uint64_t{pixels} * top;
    int32_t shift = 0;
    // Example: 65536 pixels with a top of 255 give 16711680, which is halved twice, so shift is 2
    // and the scale is 2^34 / 65536 = 262144.
    while (n > kMaxScaled) {
        n >>= 1;
        ++shift;
    }
    // scale = 2^shift / pixels with 1.0 = 2^32 / pixels, so that the weight
    // k * scale >> (shift + 16) is the counted fraction of the block in 16.16.
    // From shift 31 on (and for no pixels) it is beyond 32 bits and held at
    // the largest value.
    const int64_t scale = (pixels == 0 || shift > 30) ? INT32_MAX : (int64_t{1} << (32 + shift)) / pixels;
    engine->param->block_shift = shift;
    engine->param->block_scale = ClampToInt32(scale);
}

void ZtAwbSetStatPattern(ZtAwbEngine* engine, int32_t edge_columns, int32_t edge_rows) {
    engine->stat->edge_columns = edge_columns;
    engine->stat->edge_rows = edge_rows;
}

void ZtAwbSetStatisticsBlockWeight(ZtAwbEngine* engine, const uint8_t* weights) {
    std::memcpy(engine->stat->block_weight, weights, sizeof engine->stat->block_weight);
}

void ZtAwbResetStatisticsData(ZtAwbEngine* engine) {
    ZtAwbStat* s = engine->stat;
    // Clears every field from `indoor` up to, but not including, `range_x`, so the range, the
    // block geometry and the weight table survive.
    std::memset(s->indoor, 0, offsetof(ZtAwbStat, range_x) - offsetof(ZtAwbStat, indoor));
    std::memset(s->region, 0, sizeof s->region);
    s->row = 0;
    s->luminance_sum = s->weight_sum = s->pixel_sum = s->luminance_mean = 0;
    std::memset(s->aux, 0, sizeof s->aux);
    s->range_flag = 1;
}

void ztAwbPreBlockLineStatistics(ZtAwbEngine* engine, const uint32_t* const* row_sums, const uint32_t* counts,
                                 ZtAwbBlockEntry* entries) {
    ZtAwbStat* s = engine->stat;
    const int32_t* m = engine->param->rgb_to_xyz;
    // The scale loses 8 bits and the shift gains 8, so the weight is still about counts *
    // block_scale >> (block_shift + 16). Example: a 1024-pixel block fully counted gives scale
    // 16384 and shift 8, so the weight is 1024 * 16384 >> 8 = 65536, i.e. 1.0.
    int32_t shift = engine->param->block_shift + 8;
    if (shift > 31) shift = 31;
    const int64_t scale = engine->param->block_scale >> 8;
    for (int32_t i = 0; i < s->columns; ++i) {
        const int32_t r = static_cast<int32_t>(row_sums[0][i]);
        const int32_t g = static_cast<int32_t>(row_sums[1][i]);
        const int32_t b = static_cast<int32_t>(row_sums[2][i]);
        // S is the sum used as the denominator, so x = X / S and y = Y / S.
        const int32_t X = ZtFixMac3(m[0], r, m[1], g, m[2], b);
        const int32_t Y = ZtFixMac3(m[3], r, m[4], g, m[5], b);
        const int32_t S = ZtFixMac3(m[6], r, m[7], g, m[8], b);
        // 64 bits: counts times the scale exceed 32 bits for large blocks.
        int32_t w = ClampToInt32((static_cast<int64_t>(counts[i]) * scale) >> shift);
        s->luminance_sum = ZtFixAdd(s->luminance_sum, Y);
        s->weight_sum = ZtFixAdd(s->weight_sum, w);
        s->pixel_sum = ZtFixAdd(s->pixel_sum, static_cast<int32_t>(counts[i]));
        int32_t x = 0;
        int32_t y = 0;
        // A block dropped here still adds its luminance, weight and count to the frame totals.
        if (S == 0 || w < kMinWeight) {
            w = 0;
        } else {
            x = ZtFixDiv(X, S);
            y = ZtFixDiv(Y, S);
        }
        // Entry layout here: {x, y, weight, luminance}.
        entries[i] = {{x, y, w, Y}};
    }
}

// Must be called once per block row, in order, because the row counter picks the weight-map row
// and the row zone. Each entry is rewritten to {raw x, raw y, processed x, processed y}.
void ZtAwbSetBlockLineStatistics(ZtAwbEngine* engine, const uint32_t* const* row_sums, const uint32_t* counts,
                                 ZtAwbBlockEntry* entries) {
    ztAwbPreBlockLineStatistics(engine, row_sums, counts, entries);
    ZtAwbStat* s = engine->stat;
    const int row_zone = Zone(s->row, s->edge_rows, s->rows);
    const uint8_t* weight_row = s->block_weight + 16 * MapIndex(s->row, s->rows);
    for (int32_t i = 0; i < s->columns; ++i) {
        int32_t x = entries[i].v[0];
        int32_t y = entries[i].v[1];
        int32_t w = entries[i].v[2];
        const int32_t luminance = entries[i].v[3];
        // Every block counts here, with unweighted x and y, before the chromaticity cut and the
        // weight map.
        s->all[0] = ZtFixAdd(s->all[0], w);
        s->all[1] = ZtFixAdd(s->all[1], x);
        s->all[2] = ZtFixAdd(s->all[2], y);
        s->all[3] = ZtFixAdd(s->all[3], 1);
        if (x > kMaxX || y > kMaxY) x = y = w = 0;
        // A map value of 128 is unity; 64 halves the weight.
        w = ClampToInt32(static_cast<int64_t>(w) * weight_row[MapIndex(static_cast<uint32_t>(i), s->columns)] / 128);
        const int32_t ex = x;
        const int32_t ey = y;
        if (w <= 0) {
            // The processed coordinates are left at 0.
            entries[i] = {{ex, ey, 0, 0}};
            continue;
        }
        ZtAwbExecAvAffineFwd(engine, &x, &y);
        int32_t cx = x;
        int32_t cy = y;
        int32_t cw = w;
        const uint32_t v = ZtAwbProcessOffsetColor(engine, &cx, &cy, &cw);
        // The extended map is consulted only when the fields in bits 6-7 and 2-3 are both zero.
        if ((v & 0xCC) == 0) ZtAwbProcessExtendOffsetColor(engine, v, &cx, &cy, &cw);
        if ((v & 0x33) != 0) {
            // The field in bits 0-1 feeds aux set 0, and the field in bits 4-5 feeds set 1. The
            // coordinates used are the AV-transformed ones, before the offsets.
            const int cell = 3 * row_zone + Zone(i, s->edge_columns, s->columns);
            for (int set = 0; set < 2; ++set) {
                if ((v & (set == 0 ? 0x03u : 0x30u)) == 0) continue;
                ZtAwbAuxCell& a = s->aux[set][cell];
                a.sum_x = ZtFixAdd(a.sum_x, x);
                a.sum_y = ZtFixAdd(a.sum_y, y);
                a.sum_weight = ZtFixAdd(a.sum_weight, w);
                a.sum_luminance = ZtFixAdd(a.sum_luminance, luminance);
                a.count = ZtFixAdd(a.count, 1);
            }
        }
        const uint32_t u = ZtAwbReferAllMap(engine, cx, cy);
        if ((u & 0x33) != 0) {
            // Scaled by a table keyed on the transformed x from before the offsets. A block can
            // enter both the indoor and the outdoor sums.
            cw = ZtFixMul(cw, ZtAwbReferXCdtWeiTable(engine, x));
            if ((u & 0x03) != 0) Accumulate(s->indoor, cw, cx, cy);
            if ((u & 0x30) != 0) Accumulate(s->outdoor, cw, cx, cy);
        }
        entries[i] = {{ex, ey, cx, cy}};
    }
    ++s->row;
}

uint32_t ZtAwbProcessOffsetColor(ZtAwbEngine* engine, int32_t* cx, int32_t* cy, int32_t* w) {
    uint32_t cell = 0;
    if (!MapCell(engine, engine->work->white_map, *cx, *cy, &cell)) cell = 0;
    ZtAwbStat* s = engine->stat;
    Count(s, kZtAwbWhiteA, (cell >> 6) & 3);
    Count(s, kZtAwbWhiteB, (cell >> 4) & 3);
    Count(s, kZtAwbWhiteC, (cell >> 2) & 3);
    Count(s, kZtAwbWhiteD, cell & 3);
    // The index combines the fields in bits 6-7 and 2-3: cell 0xC8 gives 3 * 4 + 2 = 14.
    const int32_t index = static_cast<int32_t>(((cell >> 6) & 3) * 4 + ((cell >> 2) & 3));
    engine->work->offset_func(engine, index, cx, cy, w);
    return cell;
}

uint32_t ZtAwbProcessExtendOffsetColor(ZtAwbEngine* engine, uint32_t, int32_t* cx, int32_t* cy, int32_t* w) {
    uint32_t cell = 0;
    // Outside the map, nothing is counted and the colour is unchanged.
    if (!MapCell(engine, engine->work->extend_map, *cx, *cy, &cell)) return 0;
    ZtAwbStat* s = engine->stat;
    const uint32_t a = (cell >> 6) & 3;
    const uint32_t b = (cell >> 4) & 3;
    const uint32_t c = (cell >> 2) & 3;
    const uint32_t d = cell & 3;
    Count(s, kZtAwbExtendD, d);
    Count(s, kZtAwbExtendB, b);
    Count(s, kZtAwbExtendA, a);
    Count(s, kZtAwbExtendC, c);
    uint32_t index;
    // Priority d, b, a, c, giving indices 1-3, 5-7, 9-11 and 13-15. For example, d = 0 and b = 2
    // give index 6.
    if (d != 0) {
        index = d;
    } else if (b != 0) {
        index = b + 4;
    } else if (a != 0) {
        index = a + 8;
    } else if (c != 0) {
        index = c + 12;
    } else {
        return cell;
    }
    const ZtAwbOffset& e = engine->work->extend_color_offset[index];
    *cx = ZtFixAdd(*cx, e.x);
    *cy = ZtFixAdd(*cy, e.y);
    *w = ZtFixMul(*w, e.weight);
    return cell;
}

// Call once per frame, after the last row: the aux sums are divided in place, and a second call
// would divide them again.
void ZtAwbCopyStatisticsData(ZtAwbEngine* engine) {
    ZtAwbStat* s = engine->stat;
    Mean(s->indoor, &s->indoor_mean_x, &s->indoor_mean_y);
    Mean(s->outdoor, &s->outdoor_mean_x, &s->outdoor_mean_y);
    Mean(s->all, &s->all_mean_x, &s->all_mean_y);
    s->count_indoor = s->indoor[3];
    s->count_outdoor = s->outdoor[3];
    s->count_all = s->all[3];
    // With no weight, the mean keeps its previous value.
    if (s->weight_sum > 0) s->luminance_mean = ZtFixDiv(s->luminance_sum, s->weight_sum);
    for (auto& set : s->aux) {
        for (ZtAwbAuxCell& a : set) {
            if (a.count == 0) continue;
            a.sum_x /= a.count;
            a.sum_y /= a.count;
            a.sum_weight /= a.count;
            a.sum_luminance /= a.count;
        }
    }
}

void ZtAwbGetBlockLineXy(ZtAwbEngine* engine, int16_t* out, const ZtAwbBlockEntry* entries) {
    CopyRowXy(engine, out, entries, 0);
}

void ZtAwbGetBlockLineProcessedXy(ZtAwbEngine* engine, int16_t* out, const ZtAwbBlockEntry* entries) {
    CopyRowXy(engine, out, entries, 2);
}

int32_t ZtAwbGetTotalStatisticsXy(ZtAwbEngine* engine, int32_t* x, int32_t* y) {
    return ZtAwbGetTotalStatisticsXy_Ex(engine, ZtAwbGetMapRange(engine), x, y);
}

// Range 1 selects outdoor, and any other value selects indoor. The range is returned as given.
int32_t ZtAwbGetTotalStatisticsXy_Ex(ZtAwbEngine* engine, int32_t range, int32_t* x, int32_t* y) {
    const ZtAwbStat* s = engine->stat;
    *x = range == 1 ? s->outdoor_mean_x : s->indoor_mean_x;
    *y = range == 1 ? s->outdoor_mean_y : s->indoor_mean_y;
    return range;
}

int32_t ZtAwbGetWhiteBlockCount(ZtAwbEngine* engine) {
    // The number of blocks accumulated into the current range's sums.
    return ZtAwbGetMapRange(engine) == 1 ? engine->stat->count_outdoor : engine->stat->count_indoor;
}

namespace {
int32_t GroupSum(const ZtAwbStat* s, int group) {
    return static_cast<int32_t>(s->region[group][0] + s->region[group][1] + s->region[group][2]);
}
}  // namespace

void ZtAwbGetBlockCount(ZtAwbEngine* engine, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
    const ZtAwbStat* s = engine->stat;
    *a = s->count_indoor;
    *b = s->count_outdoor;
    *c = GroupSum(s, kZtAwbWhiteA);
    *d = GroupSum(s, kZtAwbWhiteC);
}

void ZtAwbGetDetectBlockCount(ZtAwbEngine* engine, int32_t* in, int32_t* out, int32_t* c, int32_t* d) {
    const ZtAwbStat* s = engine->stat;
    *in = GroupSum(s, kZtAwbWhiteD);
    *out = GroupSum(s, kZtAwbWhiteB);
    *c = GroupSum(s, kZtAwbWhiteA);
    *d = GroupSum(s, kZtAwbWhiteC);
}

// Sets 0 to 5 map to region groups, and any other set yields zeros.
void ZtAwbGetBlockCountEx(ZtAwbEngine* engine, int32_t set, uint32_t* c128, uint32_t* c192, uint32_t* white) {
    static constexpr int kGroupOfSet[6] = {kZtAwbWhiteA, kZtAwbWhiteC, kZtAwbExtendD,
                                           kZtAwbExtendB, kZtAwbExtendA, kZtAwbExtendC};
    if (set < 0 || set > 5) {
        *c128 = *c192 = *white = 0;
        return;
    }
    const uint32_t* r = engine->stat->region[kGroupOfSet[set]];
    *white = r[0];
    *c192 = r[1];
    *c128 = r[2];
}

void ZtAwbGetBlockCountEx1(ZtAwbEngine* engine, uint32_t* c128, uint32_t* c192, uint32_t* white) {
    ZtAwbGetBlockCountEx(engine, 0, c128, c192, white);
}

void ZtAwbGetBlockCountEx2(ZtAwbEngine* engine, uint32_t* c128, uint32_t* c192, uint32_t* white) {
    ZtAwbGetBlockCountEx(engine, 1, c128, c192, white);
}

void ZtAwbGetXyRange(ZtAwbEngine* engine, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
    const ZtAwbStat* s = engine->stat;
    *a = s->range_x[0];
    *b = s->range_y[0];
    *c = s->range_x[1];
    *d = s->range_y[1];
}

namespace {

// Sum over a range's non-empty cells of each cell's mean colour in sensor RGB
// (its chromaticity through the inverse AV transform and the inverse matrix)
// times its count and, when given, its gain triple; returns the block count.
int32_t AuxColourSum(ZtAwbEngine* engine, int32_t range, const int32_t* gains, int32_t* rgb) {
    const int32_t* m = engine->param->xyz_to_rgb;
    int32_t blocks = 0;
    rgb[0] = rgb[1] = rgb[2] = 0;
    for (int cell = 0; cell < 9; ++cell) {
        const ZtAwbAuxCell& a = engine->stat->aux[range][cell];
        if (a.count <= 0) continue;
        int32_t x = a.sum_x;
        int32_t y = a.sum_y;
        ZtAwbExecAvAffineInv(engine, &x, &y);
        // z = 1 - x - y completes the tristimulus triple for the inverse matrix.
        const int32_t z = ZtFixSub(ZtFixSub(kZtFixOne, x), y);
        for (int c = 0; c < 3; ++c) {
            int32_t v = ZtFixMac3(m[3 * c], x, m[3 * c + 1], y, m[3 * c + 2], z);
            // Gains hold one triple per cell, 9 in all.
            if (gains != nullptr) v = ZtFixMul(v, gains[3 * cell + c]);
            rgb[c] = ZtFixAdd(rgb[c], static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(a.count)));
        }
        blocks = ZtFixAdd(blocks, a.count);
    }
    return blocks;
}

}  // namespace

void ZtAwbCopyAuxStat(ZtAwbEngine* engine, ZtAwbAuxCell* out, int32_t range) {
    if (range < 0 || range > 1) return;
    std::memcpy(out, engine->stat->aux[range], sizeof engine->stat->aux[range]);
}

// Divides the sum over non-empty cells of the luminance field by 8 and by the total block count.
// Cells with 800 and 400 and counts 3 and 1 give 1200 / 8 / 4 = 37.
void ZtAwbGetAuxLargeY(ZtAwbEngine* engine, int32_t range, int32_t* out) {
    *out = 0;
    if (range < 0 || range > 1) return;
    int64_t luminance = 0;
    int64_t blocks = 0;
    for (const ZtAwbAuxCell& a : engine->stat->aux[range]) {
        if (a.count <= 0) continue;
        luminance += a.sum_luminance;
        blocks += a.count;
    }
    if (blocks > 0) *out = ClampToInt32(luminance / 8 / blocks);
}

// With no blocks, the result is (0, 0). The result is cached per range for ZtAwbGetAuxXy.
int32_t ZtAwbGetAuxInfo(ZtAwbEngine* engine, int32_t range, int32_t* x, int32_t* y) {
    *x = 0;
    *y = 0;
    if (range < 0 || range > 1) return 0;
    int32_t rgb[3];
    const int32_t blocks = AuxColourSum(engine, range, nullptr, rgb);
    if (blocks > 0) ZtAwbCalcXy(engine, rgb[0], rgb[1], rgb[2], x, y);
    engine->stat->aux_x[range] = *x;
    engine->stat->aux_y[range] = *y;
    return blocks;
}

// Uses the current map range, and writes the same result into both range caches and into
// aux_result with the block count.
int32_t ZtAwbSetAuxInfo(ZtAwbEngine* engine, const int32_t* gains) {
    ZtAwbStat* s = engine->stat;
    int32_t rgb[3];
    int32_t x = 0;
    int32_t y = 0;
    const int32_t blocks = AuxColourSum(engine, ZtAwbGetMapRange(engine) == 1 ? 1 : 0, gains, rgb);
    if (blocks > 0) ZtAwbCalcXy(engine, rgb[0], rgb[1], rgb[2], &x, &y);
    s->aux_x[0] = s->aux_x[1] = s->aux_result[0] = x;
    s->aux_y[0] = s->aux_y[1] = s->aux_result[1] = y;
    s->aux_result[2] = blocks;
    return blocks;
}

int32_t ZtAwbGetAuxXy(ZtAwbEngine* engine, int32_t* x, int32_t* y, int32_t* in_x, int32_t* in_y) {
    const int32_t range = ZtAwbGetMapRange(engine) == 1 ? 1 : 0;
    *in_x = engine->stat->aux_x[range];
    *in_y = engine->stat->aux_y[range];
    *x = 0;
    *y = 0;
    // The cached aux point of the current range goes to the colour-temperature function, and its
    // result is returned.
    return engine->work->ctemp_func(engine, *in_x, *in_y, x, y);
}
