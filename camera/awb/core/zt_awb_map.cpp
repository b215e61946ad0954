// White map, extended map, colour-temperature tables, map range and the
// colour offsets of map regions.
#include "zt_awb_engine.h"

namespace {

constexpr ZtAwbAffine kIdentityAffine = {kZtFixOne, 0, 0, 0, kZtFixOne, 0};
// 0.25 in 16.16; map coordinates and decoded table values both start here.
constexpr int32_t kQuarter = 0x4000;      // maps start at 0.25 in p and q
// At this p the column is (35389 - 16384) * 400 >> 16 = 115, and at kMapLastQ the row is (32112 -
// 16384) * 400 >> 16 = 95, the last of the 96 rows.
constexpr int32_t kMapLastP = 35389;      // last column's p
constexpr int32_t kMapLastQ = 32112;      // last row's q
// (0x8E00 - 0x4000) >> 9 = 39, the last of the 40 entries; each entry covers 1/128 of x.
constexpr int32_t kXWeightLast = 0x8E00;  // x from which the last X weight applies
constexpr int32_t kXWeightEntries = 40;

// Table kinds: first temperature, entries per line, entries between lines.
struct TableKind {
    int32_t start;
    int32_t line_entries;
    int32_t line_step;
    int32_t total;
};
constexpr TableKind kShortKind = {2700, 128, 127, kZtAwbShortTableEntries};
constexpr TableKind kLongKind = {1900, 264, 263, kZtAwbLongTableEntries};

// Only long_table == 1 picks the long kind; any other value selects the short one.
const TableKind& ActiveKind(const ZtAwbWork* w) { return w->map_record->long_table == 1 ? kLongKind : kShortKind; }

// Map cell at chromaticity (x, y), or -1 outside the map.
int32_t CellIndex(const ZtAwbEngine* engine, int32_t x, int32_t y) {
    ztAwbAffine(engine->work->map_record->map_forward, &x, &y);
    if (x < kQuarter || x > kMapLastP || y < kQuarter || y > kMapLastQ) return -1;
    const int32_t row = static_cast<int32_t>((static_cast<int64_t>(y - kQuarter) * 400) >> 16);
    const int32_t column = static_cast<int32_t>((static_cast<int64_t>(x - kQuarter) * 400) >> 16);
    return row * kZtAwbMapColumns + column;
}

// A missing map or an off-map point reads as 0, which every class function reports as not white.
uint32_t Cell(const ZtAwbEngine* engine, const uint8_t* map, int32_t x, int32_t y) {
    if (map == nullptr) return 0;
    const int32_t index = CellIndex(engine, x, y);
    return index < 0 ? 0 : map[index];
}

// The class functions and cell lookups of the slots.
int32_t PlaneClass(ZtAwbEngine* engine, int32_t range, int32_t x, int32_t y) {
    const uint32_t cell = Cell(engine, engine->work->white_map, x, y);
    if (range == 0) return static_cast<int32_t>(cell & 3);
    if (range == 1) return static_cast<int32_t>((cell >> 4) & 3);
    return 0;
}
// Class 3 for every point while the white map is off; TableProjection then keeps the point unless
// its temperature falls outside the locus limits.
int32_t AlwaysWhite(ZtAwbEngine*, int32_t, int32_t, int32_t) { return 3; }
uint32_t WhiteCell(ZtAwbEngine* engine, int32_t x, int32_t y) { return Cell(engine, engine->work->white_map, x, y); }
uint32_t ExtendCell(ZtAwbEngine* engine, int32_t x, int32_t y) { return Cell(engine, engine->work->extend_map, x, y); }
// Every plane bit set, so every block counts in every group.
uint32_t AllCells(ZtAwbEngine*, int32_t, int32_t) { return 0xFF; }

int32_t TableProjection(ZtAwbEngine* engine, int32_t class_range, int32_t table_range, int32_t x, int32_t y,
                        int32_t* out_x, int32_t* out_y) {
    ZtAwbWork* w = engine->work;
    const int32_t c = w->class_func(engine, class_range, x, y);
    // Returning 0 leaves out_x and out_y untouched.
    if (c <= 0 || c > 3 || table_range < 0 || table_range > 1) return 0;
    const ZtAwbMapRecord* map = w->map_record;
    ztAwbAffine(map->map_forward, &x, &y);
    const int32_t t = ZtAwbCalcCTemp(x, y);
    const ZtAwbLocusEnds& ends = map->locus[table_range];
    if (t > ends.high_limit) {
        x = ends.high_x;
        y = ends.high_y;
    } else if (t < ends.low_limit) {
        x = ends.low_x;
        y = ends.low_y;
    } else if (c != 3) {
        const int32_t line = table_range == 1 ? c + 1 : c - 1;
        // One index step per 50 K from the kind's first temperature. For example, 5000 K on the
        // short table gives (5000 - 2700) / 50 = 46; TableEntry clamps indexes that fall outside
        // the line.
        const int64_t index = (static_cast<int64_t>(t) - ActiveKind(w).start * int64_t{kZtFixOne}) / (50 * kZtFixOne);
        if (ztAwbCTempTableEntry(engine, line, index, &x, &y) == 0) return 0;
    }
    // Projected points go back through map_inverse to chromaticity.
    ztAwbAffine(map->map_inverse, &x, &y);
    *out_x = x;
    *out_y = y;
    return 1;
}

// Uses the current map range both for the class and for the table ends and lines.
int32_t ActiveRangeProjection(ZtAwbEngine* engine, int32_t x, int32_t y, int32_t* out_x, int32_t* out_y) {
    const int32_t range = *engine->work->map_range_ptr;
    return TableProjection(engine, range, range, x, y, out_x, out_y);
}

// Without projection, the point passes unchanged when its range-0 class is non-zero, whatever the
// current range.
int32_t MapTest(ZtAwbEngine* engine, int32_t x, int32_t y, int32_t* out_x, int32_t* out_y) {
    if (engine->work->class_func(engine, 0, x, y) == 0) return 0;
    *out_x = x;
    *out_y = y;
    return 1;
}

// Shifts the point by the offset and scales the weight; (0, 0, 1.0) changes nothing.
void ApplyOffset(const ZtAwbOffset& e, int32_t* x, int32_t* y, int32_t* weight) {
    *x = ZtFixAdd(*x, e.x);
    *y = ZtFixAdd(*y, e.y);
    *weight = ZtFixMul(*weight, e.weight);
}

// Index k = plane A * 4 + plane C: plane C's slot when C is set, else plane
// A's (4, 8 or 12).
void RegionOffset(ZtAwbEngine* engine, int32_t index, int32_t* x, int32_t* y, int32_t* weight) {
    const int32_t c = index & 3;
    const int32_t a = (index >> 2) & 3;
    if (c != 0) {
        ApplyOffset(engine->work->color_offset[c], x, y, weight);
    } else if (a != 0) {
        ApplyOffset(engine->work->color_offset[4 * a], x, y, weight);
    }
}

// Indoors, only indexes 1-4 and 8 move a block, each by its own slot. Outdoors, only index 12
// moves a block: its shift is scaled by the table entry for x, while its weight is scaled without
// that factor.
void ScaledOffset(ZtAwbEngine* engine, int32_t index, int32_t* x, int32_t* y, int32_t* weight) {
    ZtAwbWork* w = engine->work;
    if (*w->map_range_ptr == 0) {
        if ((index >= 1 && index <= 4) || index == 8) ApplyOffset(w->color_offset[index], x, y, weight);
        return;
    }
    if (index != 12) return;
    // One scale factor per 1/128 of x from 0.25; a block left of 0.25 has none
    // and stays where it is.
    if (*x < kQuarter) return;
    // For example, x = 0.30 gives (19661 - 16384) >> 9 = 6. The sixteen entries reach x = 0.25 +
    // 16/128 = 0.375, and blocks beyond that stay put.
    const int32_t i = (*x - kQuarter) >> 9;
    if (i > 15) return;
    const int32_t s = w->ex1_scale_table[i];
    const ZtAwbOffset& e = w->color_offset[12];
    *weight = ZtFixMul(*weight, e.weight);
    *x = ZtFixAdd(*x, ZtFixMul(e.x, s));
    *y = ZtFixAdd(*y, ZtFixMul(e.y, s));
}

void AffineNone(ZtAwbEngine*, int32_t*, int32_t*) {}
void AvForward(ZtAwbEngine* engine, int32_t* x, int32_t* y) { ztAwbAffine(engine->work->map_record->av_forward, x, y); }
void AvInverse(ZtAwbEngine* engine, int32_t* x, int32_t* y) { ztAwbAffine(engine->work->map_record->av_inverse, x, y); }

// The scaled offsets apply only when both the mode is non-zero and a table is set; both setters
// call this, so their order does not matter.
void SelectOffsetFunc(ZtAwbWork* w) {
    w->offset_func = (w->ex1_mode != 0 && w->ex1_scale_table != nullptr) ? ScaledOffset : RegionOffset;
}

}  // namespace

namespace {

// Entry `index` of line `line` of a table of the given kind, the index clamped
// to the entries the line has; false without a table.
bool TableEntry(const TableKind& kind, const uint8_t* short_table, const uint16_t* long_table, int32_t line,
                int64_t index, int32_t* x, int32_t* y) {
    const int32_t first = line * kind.line_step;
    // The last line of the long table is one entry short of the others.
    int64_t last = kind.line_entries - 1;
    if (first + last >= kind.total) last = kind.total - 1 - first;
    if (index < 0) index = 0;
    if (index > last) index = last;
    const int32_t at = first + static_cast<int32_t>(index);
    uint32_t vx;
    uint32_t vy;
    // The kind is told apart by address, so only kShortKind or kLongKind may be passed.
    if (&kind == &kLongKind) {
        if (long_table == nullptr) return false;
        vx = long_table[2 * at];
        vy = long_table[2 * at + 1];
    } else {
        if (short_table == nullptr) return false;
        vx = short_table[2 * at];
        vy = short_table[2 * at + 1];
    }
    // A stored value v stands for 0.25 + v / 1024.
    *x = static_cast<int32_t>(vx * 64 + kQuarter);
    *y = static_cast<int32_t>(vy * 64 + kQuarter);
    return true;
}

// The ends are the first entry and entry `last` of the line, and the limits are whole kelvin
// turned into 16.16.
void SetEnds(ZtAwbEngine* engine, const TableKind& kind, int32_t range, int32_t line, int32_t last, int32_t low_k,
             int32_t high_k) {
    const ZtAwbWork* w = engine->work;
    ZtAwbLocusEnds& e = w->map_record->locus[range];
    TableEntry(kind, w->ctemp_short, w->ctemp_long, line, 0, &e.low_x, &e.low_y);
    TableEntry(kind, w->ctemp_short, w->ctemp_long, line, last, &e.high_x, &e.high_y);
    e.low_limit = low_k * kZtFixOne;
    e.high_limit = high_k * kZtFixOne;
}

}  // namespace

int32_t ztAwbCTempTableEntry(ZtAwbEngine* engine, int32_t line, int64_t index, int32_t* x, int32_t* y) {
    const ZtAwbWork* w = engine->work;
    return TableEntry(ActiveKind(w), w->ctemp_short, w->ctemp_long, line, index, x, y) ? 1 : 0;
}

// Entry line_entries - 2 is the last one the line owns. That gives 2700 + 50 * 126 = 9000 K for
// the short kind and 15000 K for the long kind.
void ztAwbCTempTableSpan(const ZtAwbEngine* engine, int32_t* low, int32_t* high) {
    const TableKind& kind = ActiveKind(engine->work);
    // A line's last entry is the next line's first.
    *low = kind.start * kZtFixOne;
    *high = (kind.start + 50 * (kind.line_entries - 2)) * kZtFixOne;
}

// Binds the shared pointers, resets all four affines to identity, and sets thresholds of 0.1, 4, 5
// and 8. It also selects the short table, the projection, the plane classes, the region offsets
// and no AV transform, and puts the detect pair at the neutral start point. It always returns 1.
int32_t ZtAwbInitWhiteMap(ZtAwbEngine* engine, int32_t* x, int32_t* y, ZtAwbMapRecord* map, int32_t* map_range) {
    ZtAwbWork* w = engine->work;
    w->detect_pair_x = x;
    w->detect_pair_y = y;
    w->map_record = map;
    w->map_range_ptr = map_range;
    map->map_forward = map->map_inverse = map->av_inverse = map->av_forward = kIdentityAffine;
    map->bv_threshold[0] = 6553;
    map->bv_threshold[1] = 4 * kZtFixOne;
    map->bv_threshold[2] = 5 * kZtFixOne;
    map->bv_threshold[3] = 8 * kZtFixOne;
    // Until ZtAwbSetBvThreshold has run, BV starts at 6.5, between t3 = 5 and t4 = 8, so
    // ZtAwbSetBv leaves the range 0 set below.
    if (w->bv_started == 0) {
        w->bv = 6 * kZtFixOne + kZtFixOne / 2;
        ZtAwbInitBvLpf(engine, &w->bv);
    }
    *map_range = 0;
    map->long_table = 0;
    w->ctemp_func = ActiveRangeProjection;
    w->class_func = PlaneClass;
    w->refer_all_func = WhiteCell;
    w->extend_func = ExtendCell;
    *x = kZtAwbStartX;
    *y = kZtAwbStartY;
    w->ex1_scale_table = nullptr;
    w->ex1_mode = 0;
    w->offset_func = RegionOffset;
    w->av_forward_func = AffineNone;
    w->av_inverse_func = AffineNone;
    return 1;
}

// Only the pointer is kept, so the map must outlive its use; nullptr makes every cell 0.
void ZtAwbSetWhiteMap(ZtAwbEngine* engine, const uint8_t* map) { engine->work->white_map = map; }
void ZtAwbSetExtendMap(ZtAwbEngine* engine, const uint8_t* map) { engine->work->extend_map = map; }

void ZtAwbSetCTempTbl(ZtAwbEngine* engine, const uint8_t* table) {
    engine->work->ctemp_short = table;
    if (table == nullptr) return;
    SetEnds(engine, kShortKind, 0, 0, 126, 2700, 9000);
    SetEnds(engine, kShortKind, 1, 2, 126, 4000, 9000);
}

// Same as above for the long table: entry 262 is 15000 K, and both ranges get limits of 1900-15000
// K.
void ZtAwbSetCTempTblEx(ZtAwbEngine* engine, const uint16_t* table) {
    engine->work->ctemp_long = table;
    if (table == nullptr) return;
    SetEnds(engine, kLongKind, 0, 0, 262, 1900, 15000);
    SetEnds(engine, kLongKind, 1, 2, 262, 1900, 15000);
}

// Mode 0 turns the projection off, so points are only tested against the map.
void ZtAwbSetCTempTblMode(ZtAwbEngine* engine, int32_t mode) {
    engine->work->ctemp_func = mode != 0 ? ActiveRangeProjection : MapTest;
}

// Mode 1 selects the long table kind and any other value the short one; projection is switched
// back on even after ZtAwbSetCTempTblMode(0).
void ZtAwbSetExtendWhiteMapMode(ZtAwbEngine* engine, int32_t mode) {
    engine->work->map_record->long_table = mode;
    engine->work->ctemp_func = ActiveRangeProjection;
}

// A non-zero mode restores the plane classes and puts the detect pair back at the neutral start.
// Mode 0 makes every block white (class 3) and every cell 0xFF.
void ZtAwbSetWhiteMapMode(ZtAwbEngine* engine, int32_t mode) {
    ZtAwbWork* w = engine->work;
    if (mode != 0) {
        w->class_func = PlaneClass;
        w->refer_all_func = WhiteCell;
        *w->detect_pair_x = kZtAwbStartX;
        *w->detect_pair_y = kZtAwbStartY;
    } else {
        w->class_func = AlwaysWhite;
        w->refer_all_func = AllCells;
    }
}

void ZtAwbSetExtendMapMode(ZtAwbEngine* engine, int32_t mode) {
    engine->work->extend_func = mode != 0 ? ExtendCell : AllCells;
}

void ZtAwbSetEx1MapMode(ZtAwbEngine* engine, int32_t mode) {
    engine->work->ex1_mode = mode;
    SelectOffsetFunc(engine->work);
}

void ZtAwbSetEx1MapOffsetScaleTbl(ZtAwbEngine* engine, const int32_t* table) {
    engine->work->ex1_scale_table = table;
    SelectOffsetFunc(engine->work);
}

// Six values each, in the order a..f of ZtAwbAffine. Forward takes chromaticity to map coordinates
// for lookups and projection; inverse brings projected points back.
void ZtAwbSetLineAffineMatrix(ZtAwbEngine* engine, const int32_t* forward, const int32_t* inverse) {
    ZtAwbMapRecord* map = engine->work->map_record;
    map->map_forward = {forward[0], forward[1], forward[2], forward[3], forward[4], forward[5]};
    map->map_inverse = {inverse[0], inverse[1], inverse[2], inverse[3], inverse[4], inverse[5]};
}

// Both matrices are needed (a2 goes to the inverse, a1 to the forward); if either is null, both
// transforms become no-ops.
void ZtAwbSetAvAdjAffineMatrix(ZtAwbEngine* engine, const int32_t* a2, const int32_t* a1) {
    ZtAwbWork* w = engine->work;
    ZtAwbMapRecord* map = w->map_record;
    if (a2 != nullptr && a1 != nullptr) {
        map->av_inverse = {a2[0], a2[1], a2[2], a2[3], a2[4], a2[5]};
        map->av_forward = {a1[0], a1[1], a1[2], a1[3], a1[4], a1[5]};
        w->av_inverse_func = AvInverse;
        w->av_forward_func = AvForward;
    } else {
        map->av_inverse = map->av_forward = kIdentityAffine;
        w->av_inverse_func = w->av_forward_func = AffineNone;
    }
}

// Ranges other than 0 and 1 are ignored. The next ZtAwbSetCTempTbl or ZtAwbSetCTempTblEx with a
// table overwrites these ends.
void ZtAwbSetTrackingCTemp(ZtAwbEngine* engine, int32_t range, int32_t low_x, int32_t low_y, int32_t low_limit,
                           int32_t high_x, int32_t high_y, int32_t high_limit) {
    if (range < 0 || range > 1) return;
    engine->work->map_record->locus[range] = {low_x, low_y, high_x, high_y, low_limit, high_limit};
}

void ZtAwbSetXCoordinateTbl(ZtAwbEngine* engine, const int32_t* table) { engine->work->x_coordinate_table = table; }

int32_t ZtAwbReferWhiteMap(ZtAwbEngine* engine, int32_t x, int32_t y) {
    return engine->work->class_func(engine, *engine->work->map_range_ptr, x, y);
}

int32_t ZtAwbReferWhiteMap_Ex(ZtAwbEngine* engine, int32_t range, int32_t x, int32_t y) {
    return engine->work->class_func(engine, range, x, y);
}

uint32_t ZtAwbReferAllMap(ZtAwbEngine* engine, int32_t x, int32_t y) {
    return engine->work->refer_all_func(engine, x, y);
}

uint32_t ZtAwbReferAllExtendMap(ZtAwbEngine* engine, int32_t x, int32_t y) {
    return engine->work->extend_func(engine, x, y);
}

// Keeps both ranges' class bits (0-1 and 4-5), whatever class function is active.
uint32_t ZtAwbLookupWhiteMap(ZtAwbEngine* engine, int32_t x, int32_t y) {
    const uint32_t cell = Cell(engine, engine->work->white_map, x, y);
    return (cell & 3) | (cell & 0x30);
}

ZtAwbCTempFunc ZtAwbGetReferCTempTblFunc(ZtAwbEngine* engine) { return engine->work->ctemp_func; }

int32_t ZtAwbReferCTempTblFunc_Ex(ZtAwbEngine* engine, int32_t range, int32_t x, int32_t y, int32_t* out_x,
                                  int32_t* out_y) {
    return TableProjection(engine, range, range, x, y, out_x, out_y);
}

int32_t ZtAwbReferCTempTblFunc_Ex_DetailMapRange(ZtAwbEngine* engine, int32_t class_range, int32_t table_range,
                                                 int32_t x, int32_t y, int32_t* out_x, int32_t* out_y) {
    return TableProjection(engine, class_range, table_range, x, y, out_x, out_y);
}

// Returns 1.0 while the white map is off or no table is set. For example, x = 0.30 reads entry 6,
// x below 0.25 reads entry 0, and x from 0x8E00 on reads entry 39.
int32_t ZtAwbReferXCdtWeiTable(ZtAwbEngine* engine, int32_t x) {
    const ZtAwbWork* w = engine->work;
    if (w->class_func != PlaneClass || w->x_coordinate_table == nullptr) return kZtFixOne;
    int32_t i = kXWeightEntries - 1;
    if (x < kQuarter) {
        i = 0;
    } else if (x < kXWeightLast) {
        i = (x - kQuarter) >> 9;
    }
    return w->x_coordinate_table[i];
}

void ZtAwbExecAvAffineFwd(ZtAwbEngine* engine, int32_t* x, int32_t* y) { engine->work->av_forward_func(engine, x, y); }
void ZtAwbExecAvAffineInv(ZtAwbEngine* engine, int32_t* x, int32_t* y) { engine->work->av_inverse_func(engine, x, y); }

// Only the first call seeds BV with the midpoint of t3 and t4 (summed in 64 bits) and restarts the
// BV filter. For example, t3 = 5 and t4 = 8 give 6.5; later calls leave BV alone.
void ZtAwbSetBvThreshold(ZtAwbEngine* engine, int32_t t1, int32_t t2, int32_t t3, int32_t t4) {
    ZtAwbWork* w = engine->work;
    int32_t* t = w->map_record->bv_threshold;
    t[0] = t1;
    t[1] = t2;
    t[2] = t3;
    t[3] = t4;
    if (w->bv_started == 0) {
        w->bv = static_cast<int32_t>((static_cast<int64_t>(t3) + t4) / 2);
        ZtAwbInitBvLpf(engine, &w->bv);
        w->bv_started = 1;
    }
}

// Hysteresis on the filtered BV: range 1 from t4 up, range 0 below t3, and no change in between.
// With thresholds of 5 and 8, a BV of 6 keeps the previous range.
void ZtAwbSetBv(ZtAwbEngine* engine, int32_t bv) {
    ZtAwbWork* w = engine->work;
    ZtAwbExecBvLpf(engine, bv);
    const int32_t* t = w->map_record->bv_threshold;
    if (w->bv >= t[3]) {
        *w->map_range_ptr = 1;
    } else if (w->bv < t[2]) {
        *w->map_range_ptr = 0;
    }
}

int32_t ZtAwbGetBv(ZtAwbEngine* engine) { return engine->work->bv; }
// Set directly; the next ZtAwbSetBv overrides it once BV leaves the t3..t4 band.
void ZtAwbSetMapRange(ZtAwbEngine* engine, int32_t range) { *engine->work->map_range_ptr = range; }
int32_t ZtAwbGetMapRange(ZtAwbEngine* engine) { return *engine->work->map_range_ptr; }

// Runs linearly from 0 at t3 to 1.0 at t4. For example, BV 6.5 with thresholds of 5 and 8 gives
// 1.5 / 3 = 0.5 (32768). With no span, it is a step on the current range.
int32_t ZtAwbGetMapRatio(ZtAwbEngine* engine) {
    const ZtAwbWork* w = engine->work;
    const int32_t* t = w->map_record->bv_threshold;
    // In 64 bits: t4 - t3 may leave 32 bits (t3 = -20000.0, t4 = 20000.0).
    const int64_t span = static_cast<int64_t>(t[3]) - t[2];
    if (span < 1) return *w->map_range_ptr == 1 ? kZtFixOne : 0;
    int64_t f = static_cast<int64_t>(w->bv) - t[2];
    if (f < 0) f = 0;
    if (f > span) f = span;
    return static_cast<int32_t>(f * kZtFixOne / span);
}

int32_t ZtAwbBvColorCorrection(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix, int32_t bv) {
    ZtAwbWork* w = engine->work;
    const int32_t* t = w->map_record->bv_threshold;
    if (*w->map_range_ptr != 0 || bv <= t[1] || bv >= t[3]) return 0;
    const int32_t cct = ZtAwbCalcCTemp(w->current_x, w->current_y);
    const int64_t index = (static_cast<int64_t>(cct) - ActiveKind(w).start * int64_t{kZtFixOne}) / (50 * kZtFixOne);
    int32_t x = 0;
    int32_t y = 0;
    if (ztAwbCTempTableEntry(engine, 2, index, &x, &y) == 0) return 0;
    // t2 < bv < t4, so both differences are positive and t4 - t2 is not 0.
    const int64_t span = static_cast<int64_t>(t[3]) - t[1];
    int64_t ratio = kZtFixOne - ((static_cast<int64_t>(t[3]) - bv) << 16) / span;
    if (ratio < 0) ratio = 0;
    if (ratio > kZtFixOne) ratio = kZtFixOne;
    ZtAwbCalcLightMix(engine, gains, matrix, x, y, static_cast<int32_t>(ratio));
    return static_cast<int32_t>(ratio);
}
