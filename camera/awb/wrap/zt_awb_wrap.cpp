// The wrap state: set-up for a tuning set, the per-frame update of the engine
// settings, the X-coordinate weights, the wrap's filter switches and the
// adjust colour matrix.
#include "zt_awb_wrap.h"

#include <cstring>

#include "zt_ais_setup.h"
#include "zt_log.h"

namespace {

// Row-major 3x3 identity in 16.16 fixed point. It is the adjust matrix until
// ZtAwbWrapUpdateAdjustCC runs, and the starting value that function keeps when no table applies.
constexpr int32_t kIdentity[9] = {kZtFixOne, 0, 0, 0, kZtFixOne, 0, 0, 0, kZtFixOne};
// Turns a 16.16 fixed-point value into a real number; it is used only to format log lines.
constexpr double kToReal = 1.0 / 65536.0;

// Next indoor X-table index by class e (rows) and the current index (columns).
constexpr int32_t kIndoorTransition[14][kZtAwbNormalIndoorXTables] = {
    {0, 0, 0, 0}, {0, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 2, 2}, {2, 2, 2, 2}, {2, 2, 3, 3}, {3, 3, 3, 3},
    {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 3}, {3, 3, 3, 3}};

// Reads through setup, so it is valid only after ZtAwbWrapInit has set wrap->setup from the
// product flag.
const ZtAwbWrapTuning& Tuning(const ZtAwbWrapState* wrap) { return *wrap->setup->tuning; }

// a * (1 - w) + b * w.
int32_t Lerp(int32_t a, int32_t b, int32_t w) { return ZtFixMac2(a, ZtFixSub(kZtFixOne, w), b, w); }

// The maps, colour-temperature table and colour sources of map range r.
void BindRange(ZtAwbWrapState* wrap, int32_t r) {
    ZtAwbEngine* e = wrap->engine;
    const ZtAwbSetupProduct& p = *wrap->setup;
    // Any range other than 1 selects slot 0, so a stray range value still indexes one of the two
    // per-range slots.
    const int32_t i = r == 1 ? 1 : 0;
    ZtAwbSetWhiteMap(e, p.white_map[i]);
    ZtAwbSetExtendMap(e, p.extend_map[i]);
    ZtAwbSetExtendMapMode(e, 1);
    // The tuned table size decides how ctemp_table is read: as 16-bit entries through the extended
    // setter, or as 8-bit entries otherwise. The stored table must match that width.
    if (Tuning(wrap).ctemp_table_size == 4208) {
        ZtAwbSetExtendWhiteMapMode(e, 1);
        ZtAwbSetCTempTblEx(e, static_cast<const uint16_t*>(p.ctemp_table[i]));
    } else {
        ZtAwbSetCTempTbl(e, static_cast<const uint8_t*>(p.ctemp_table[i]));
    }
    // Range 1 takes colour source b and every other range takes source a, each with its own entry
    // count.
    if (i == 1) {
        ZtAwbSetColorSource(e, p.source_b, p.source_b_count);
    } else {
        ZtAwbSetColorSource(e, p.source_a, p.source_a_count);
    }
}

// The tuned colour offsets of map range r: six into the white map's slots,
// twelve into the extended map's.
void LoadOffsets(ZtAwbWrapState* wrap, int32_t r) {
    // Each range holds two set pointers: set 0 supplies six white-map offsets and set 1 supplies
    // twelve extended-map offsets.
    const ZtAwbOffsetEntry* const* sets = Tuning(wrap).offsets[r == 1 ? 1 : 0];
    // A null set makes no offset call for that map on this frame.
    if (sets[0] != nullptr) {
        for (int i = 0; i < 6; ++i) ZtAwbSetColorOffset(wrap->engine, sets[0][i].index, sets[0][i].x, sets[0][i].y, sets[0][i].weight);
    }
    if (sets[1] != nullptr) {
        for (int i = 0; i < 12; ++i) {
            ZtAwbSetExtendColorOffset(wrap->engine, sets[1][i].index, sets[1][i].x, sets[1][i].y, sets[1][i].weight);
        }
    }
}

// Copies one whole table of kZtAwbXTableWeights weights.
void CopyWeights(int32_t* dst, const int32_t* src) { std::memcpy(dst, src, kZtAwbXTableWeights * sizeof(int32_t)); }

// With h = 1.0 the result is a, and with h = 0 it is b. For example, h = 0.25 gives a x 0.25 + b x
// 0.75 for each weight.
void BlendWeights(int32_t* dst, const int32_t* a, const int32_t* b, int32_t h) {
    // a * h + b * (1 - h)
    for (int i = 0; i < kZtAwbXTableWeights; ++i) dst[i] = Lerp(b[i], a[i], h);
}

// Table a x h + table b x (1 - h) of a set of tables (table a itself when
// a = b); the record keeps both indices and h.
void TakeXTables(ZtAwbXTableRecord& rec, const int32_t* tables, uint32_t a, uint32_t b, int32_t h) {
    // Tables are stored back to back, so table k starts at element k x kZtAwbXTableWeights (table
    // 1 starts at element 40).
    rec.index_a = a;
    rec.index_b = b;
    rec.weight = h;
    if (a == b) {
        CopyWeights(rec.current, tables + a * kZtAwbXTableWeights);
    } else {
        BlendWeights(rec.current, tables + a * kZtAwbXTableWeights, tables + b * kZtAwbXTableWeights, h);
    }
}

// h := (v - lo) / (hi - lo) for lo < v <= hi.
int32_t Share(int32_t v, int32_t lo, int32_t hi) { return ZtFixDiv(ZtFixSub(v, lo), ZtFixSub(hi, lo)); }

// The normal X-coordinate weights of map range r into the record's buffer.
void ChooseXTable(ZtAwbWrapState* wrap, int32_t r) {
    ZtAwbEngine* e = wrap->engine;
    const ZtAwbSetupProduct& p = *wrap->setup;
    const ZtAwbWrapTuning& t = Tuning(wrap);
    ZtAwbXTableRecord& rec = wrap->x_table;
    int32_t dx = 0;
    int32_t dy = 0;
    // A detection with a zero coordinate is not stored, so the temperature below is computed from
    // the last complete point.
    ZtAwbGetDetectXy(e, &dx, &dy);
    if (dx != 0 && dy != 0) {
        wrap->last_x = dx;
        wrap->last_y = dy;
    }
    // This temperature is only used for the indoor class; the outdoor choice below depends on BV
    // alone.
    const int32_t c = ZtAwbCalcCTemp(wrap->last_x, wrap->last_y);
    const int32_t bv = ZtAwbGetBv(e);
    if (r == 1) {
        const int32_t* tables = p.outdoor_x_tables;
        // Mode 3 uses five BV bands, which join smoothly only when blend_high > blend_low >
        // switch_high > switch_low. For example, with blend_low 6, blend_high 8 and bv 7, Share
        // gives 0.5, and the weights are table 0 x 0.5 + table 1 x 0.5.
        if (p.outdoor_x_mode == 3) {
            if (bv > t.outdoor_blend_high) {
                TakeXTables(rec, tables, 0, 0, kZtFixOne);
                // Mode 3 stores an index for ZtAwbWrapGetXCTblMode to report but never reads it
                // back when choosing.
                wrap->outdoor_x_index = 1;
            } else if (bv > t.outdoor_blend_low) {
                TakeXTables(rec, tables, 0, 1, Share(bv, t.outdoor_blend_low, t.outdoor_blend_high));
                wrap->outdoor_x_index = 1;
            } else if (bv > t.outdoor_switch_high) {
                TakeXTables(rec, tables, 1, 1, kZtFixOne);
                wrap->outdoor_x_index = 1;
            } else if (bv > t.outdoor_switch_low) {
                TakeXTables(rec, tables, 1, 2, Share(bv, t.outdoor_switch_low, t.outdoor_switch_high));
                wrap->outdoor_x_index = 2;
            } else {
                TakeXTables(rec, tables, 2, 2, kZtFixOne);
                wrap->outdoor_x_index = 2;
            }
        } else {
            // Other modes use hysteresis: above switch_high the choice is table 0, below
            // switch_low it is table 1, and between them the kept index stands. That index is 2
            // after init, or whatever ZtAwbWrapSetXCTblMode wrote.
            if (bv > t.outdoor_switch_high) {
                wrap->outdoor_x_index = 0;
            } else if (bv < t.outdoor_switch_low) {
                wrap->outdoor_x_index = 1;
            } else if (wrap->outdoor_x_index < 0 || wrap->outdoor_x_index >= kZtAwbOutdoorXTables) {
                // A kept index that names no table takes the set-up's index.
                wrap->outdoor_x_index = 2;
            }
            // Each branch above leaves the index in 0..2 here.
            const uint32_t i = static_cast<uint32_t>(wrap->outdoor_x_index);
            TakeXTables(rec, tables, i, i, kZtFixOne);
        }
    } else {
        // The class is the first i with c >= indoor_cct[i], so indoor_cct is expected to fall. For
        // example, c 4000 against {6500, 5500, 4500, 3800, ...} gives class 3. If no entry
        // matches, the class is 6.
        int32_t e_class = 6;
        for (int i = 0; i < 6; ++i) {
            if (c >= t.indoor_cct[i]) {
                e_class = i;
                break;
            }
        }
        // Frames at or below indoor_bv_split use the dark rows 7 to 13 of the transition table.
        if (bv <= t.indoor_bv_split) e_class += 7;
        int32_t index = wrap->indoor_x_index;
        // An index that names no normal table starts again from the tuning's.
        if (index < 0 || index >= kZtAwbNormalIndoorXTables) index = t.initial_indoor_index;
        // If the tuning's start index is out of range too, the choice starts from table 0.
        if (index < 0 || index >= kZtAwbNormalIndoorXTables) index = 0;
        // The next index depends on both class and current index. For example, class 3 is row {1,
        // 1, 2, 2}: index 0 moves to 1 and index 3 moves to 2.
        wrap->indoor_x_index = kIndoorTransition[e_class][index];
        const uint32_t i = static_cast<uint32_t>(wrap->indoor_x_index);
        TakeXTables(rec, p.indoor_x_tables, i, i, kZtFixOne);
    }
    // A flash frame does not overwrite the normal copy, so the LED blend mixes with the last
    // non-flash weights.
    if (wrap->flash_frame != 1) CopyWeights(rec.normal, rec.current);
    ZtAwbSetXCoordinateTbl(e, rec.current);
}

// The X-coordinate weights of a flash frame: the LED table of the setup
// product (blended with the normal weights when the tuning says so), or the
// normal choice when the product has none.
void ChooseLedXTable(ZtAwbWrapState* wrap, int32_t r) {
    const ZtAwbSetupProduct& p = *wrap->setup;
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // A value of -1 means no LED table; the check below then falls back to the normal choice.
    int32_t table = -1;
    // With dual LED and nine indoor tables, the LED table is 4 + dual_index. Any result outside
    // the product's table count falls back below.
    if (t.dual_led_x_table != 0 && p.indoor_x_count == 9) {
        ZT_AWB_PRINT("[LED] XCT changed for Dual LED %d", wrap->dual_index + 4);
        if (wrap->dual_index != -5) table = 4 + wrap->dual_index;
    } else if (p.indoor_x_count == 5) {
        ZT_AWB_PRINT("[LED] XCT changed for LED");
        table = 4;
    }
    if (table < 0 || static_cast<uint32_t>(table) >= p.indoor_x_count) {
        ChooseXTable(wrap, r);
        return;
    }
    const int32_t* weights = p.indoor_x_tables + table * kZtAwbXTableWeights;
    ZtAwbXTableRecord& rec = wrap->x_table;
    if (t.led_x_blend != 0) {
        // The blend gives LED weights x mix_ratio + normal weights x (1 - mix_ratio). For example,
        // a ratio of 0.75 keeps a quarter of the normal weights.
        BlendWeights(rec.current, weights, rec.normal, wrap->sup.mix_ratio);
    } else {
        CopyWeights(rec.current, weights);
    }
    ZtAwbSetXCoordinateTbl(wrap->engine, rec.current);
}

// The locus ends of map range r by the tracking mode and BV.
void SetTracking(ZtAwbWrapState* wrap, int32_t r, int32_t bv) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // Tracking modes other than 1 and 2 make no tracking call, so the engine keeps its previous
    // ends.
    if (t.tracking_mode != 1 && t.tracking_mode != 2) return;
    const ZtAwbTrackingSet* s;
    if (r == 1) {
        if (t.tracking_mode == 2) {
            uint32_t n = t.tracking_count;
            // The entry count is capped at the table size, and an empty table makes no call.
            if (n > kZtAwbTrackingTableMax) n = kZtAwbTrackingTableMax;
            if (n == 0) return;
            const ZtAwbTrackingEntry* e = t.tracking;
            // A BV above every entry takes the last entry.
            ZtAwbTrackingEntry v = e[n - 1];
            if (bv <= e[0].bv) {
                v = e[0];
            } else {
                // The ends come from linear interpolation between the first entry whose BV reaches
                // bv and the entry before it, so entries must rise in BV. For example, with entry
                // BVs 5 and 9 and bv 6, w is 0.25 and high_x = e0 x 0.75 + e1 x 0.25.
                for (uint32_t k = 1; k < n; ++k) {
                    if (bv > e[k].bv) continue;
                    const int32_t w = Share(bv, e[k - 1].bv, e[k].bv);
                    v.high_x = Lerp(e[k - 1].high_x, e[k].high_x, w);
                    v.high_y = Lerp(e[k - 1].high_y, e[k].high_y, w);
                    v.low_x = Lerp(e[k - 1].low_x, e[k].low_x, w);
                    v.low_y = Lerp(e[k - 1].low_y, e[k].low_y, w);
                    break;
                }
            }
            // Mode 2 takes each end's temperature limit from that end's own point instead of from
            // the table.
            ZtAwbSetTrackingCTemp(wrap->engine, 1, v.low_x, v.low_y, ZtAwbCalcCTemp(v.low_x, v.low_y), v.high_x,
                                  v.high_y, ZtAwbCalcCTemp(v.high_x, v.high_y));
            return;
        }
        // There are three outdoor sets: set 0 at or above bv[0], set 2 below bv[1], and set 1
        // between them. This assumes bv[0] > bv[1].
        s = bv >= t.outdoor_tracking_bv[0]   ? &t.outdoor_tracking[0]
            : bv < t.outdoor_tracking_bv[1] ? &t.outdoor_tracking[2]
                                            : &t.outdoor_tracking[1];
    } else {
        s = bv < t.indoor_tracking_bv ? &t.indoor_tracking[1] : &t.indoor_tracking[0];
    }
    ZtAwbSetTrackingCTemp(wrap->engine, r, s->low_x, s->low_y, s->low_limit, s->high_x, s->high_y, s->high_limit);
}

// The BV that drives the map range, by the tuning's BV handling mode.
int32_t HeldBv(ZtAwbWrapState* wrap, int32_t b) {
    ZtAwbEngine* e = wrap->engine;
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // This is the engine's range before this frame's BV is set.
    const int32_t range = ZtAwbGetMapRange(e);
    switch (t.bv_mode) {
        case 1: {
            // In mode 1 the BV changes only in indoor range at or above t4. There it is held at t4
            // - 0.3 unless the current point lies on the range-1 white map.
            if (range == 1 || b < t.t4) return b;
            int32_t x = 0, y = 0;
            ZtAwbGetCurrentXy(e, &x, &y);
            return ZtAwbReferWhiteMap_Ex(e, 1, x, y) != 0 ? b : ZtFixSub(t.t4, 0x4CCD);  // t4 - 0.3
        }
        case 2: {
            int32_t x = 0, y = 0;
            // Mode 2 tests the detected point rather than the current one against the range-1 map.
            ZtAwbGetDetectXy(e, &x, &y);
            const bool outdoor = ZtAwbReferWhiteMap_Ex(e, 1, x, y) != 0;
            if (range == 0) {
                if (b < t.t3 || outdoor) return b;
                const int32_t hold = ZtFixSub(t.t4, kZtFixOne / 2);
                // In indoor range, with hold = t4 - 0.5, values from hold up to hold + bv_hold[0]
                // are clamped to hold, and values above are shifted down by bv_hold[0]. For
                // example, t4 8 and bv_hold[0] 1 map 9 to 8, 8 to 7.5, and 7.2 to 7.2.
                if (b >= ZtFixAdd(hold, t.bv_hold[0])) return ZtFixSub(b, t.bv_hold[0]);
                if (b >= hold) return hold;
                return b;
            }
            // In outdoor range, a BV at or below t4 whose point is off the range-1 map is lowered
            // by bv_hold[1].
            if (b > t.t4 || outdoor) return b;
            return ZtFixSub(b, t.bv_hold[1]);
        }
        default:
            return b;
    }
}

}  // namespace

void ZtAwbWrapInit(ZtAwbWrapState* wrap, ZtAwbEngine* engine, int32_t instance, int32_t product_flag,
                   ZtAwbPrinter printer) {
    wrap->instance = instance;
    wrap->engine = engine;
    // Tuning() depends on this, so nothing above this line may read the tuning.
    wrap->setup = ZtAis_GetAwbSetupProduct(product_flag);
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // Outdoor starts at table 2. The indoor start is checked against the table count the first
    // time ChooseXTable runs.
    wrap->outdoor_x_index = 2;
    wrap->indoor_x_index = t.initial_indoor_index;
    // The own entry starts in mode 4, which ZtAwbWrapUpdate treats like mode 0 when it sets BV
    // thresholds.
    wrap->own_entry = {4, 0, 0, 0, 0};
    // Until the first update chooses one: the automatic entry of table 1.
    wrap->mode_entry = &t.preset1[0];
    wrap->manual_ran = 0;
    std::memcpy(wrap->sup.adjust_matrix, kIdentity, sizeof kIdentity);

    // The engine library is initialised before the support record and the line adjustment use the
    // engine.
    ZtAwbInitLib201606287(engine);
    ZtAwbSupInit(&wrap->sup, engine, printer);
    ZtAwbWrapLineAdjust(wrap);

    // Any start range other than 1 means range 0.
    const int32_t r0 = t.start_range == 1 ? 1 : 0;
    BindRange(wrap, r0);
    ZtAwbSetRGB2XYZMatrix(engine, wrap->setup->rgb_to_xyz);
    // The flash colour goes through the RGB-to-XYZ matrix: after it is set.
    ZtAwbWrapLineAdjustLed(wrap);
    ChooseXTable(wrap, r0);
    LoadOffsets(wrap, r0);
    ZtAwbWrapSceneOffset(wrap, r0, 0);

    ZtAwbSetBvThreshold(engine, t.t1, t.t2, t.t3, t.t4);
    // 255 matches no requested mode, so the wrappers' equality check cannot skip the first mode
    // calls below.
    wrap->xy_lpf_mode = 255;
    wrap->bv_lpf_mode = 255;
    ZtAwbSetBvLpfSpeed(engine, t.bv_speed[0], t.bv_speed[1]);
    ZtAwbWrapSetBvLpfMode(wrap, 1);
    ZtAwbSetXyLpfSpeed(engine, t.xy_speed[0], t.xy_speed[1]);
    ZtAwbWrapSetXyLpfMode(wrap, 1);
    ZtAwbWrapSetPreferredCastParam(wrap, 0);

    // The start point is written while both filters are in mode 0 and the engine is in manual
    // mode. Filters and automatic mode return to 1 only afterwards, so this order must hold.
    ZtAwbSetMapRange(engine, r0);
    ZtAwbWrapSetXyLpfMode(wrap, 0);
    ZtAwbWrapSetBvLpfMode(wrap, 0);
    ZtAwbSetAutoMode(engine, 0);
    int32_t sx = wrap->saved_start_x;
    int32_t sy = wrap->saved_start_y;
    // A saved start point is used only when both coordinates are non-zero; otherwise the tuning's
    // start point for the range is used.
    if (sx == 0 || sy == 0) {
        sx = t.start_xy[r0][0];
        sy = t.start_xy[r0][1];
    }
    ZT_AWB_PRINT("[%s]Init xy : %f, %f", "ZtAwbWrapInit", sx * kToReal, sy * kToReal);
    ZtAwbSetManualXy(engine, sx, sy, 1);
    ZtAwbWrapSetXyLpfMode(wrap, 1);
    ZtAwbWrapSetBvLpfMode(wrap, 1);
    ZtAwbSetAutoMode(engine, 1);

    // The tracked, cast and dual-LED points all start from the point the engine now holds.
    ZtAwbGetCurrentXy(engine, &wrap->last_x, &wrap->last_y);
    wrap->cast_x = wrap->dual_saved_x = wrap->last_x;
    wrap->cast_y = wrap->dual_saved_y = wrap->last_y;
    ZtAwbSetIdealWbGainMode(engine, t.ideal_gain[r0] == 1 ? 1 : 0);

    // The cast filters start at the current point and at gain 1.0, so their first outputs do not
    // jump.
    ZtUtilLpfPrm(&wrap->cast_x_lpf, t.cast_xy_speed[0], t.cast_xy_speed[1], wrap->cast_x);
    ZtUtilLpfPrm(&wrap->cast_y_lpf, t.cast_xy_speed[0], t.cast_xy_speed[1], wrap->cast_y);
    ZtUtilLpfPrm(&wrap->cast_gain_lpf, t.cast_gain_speed[0], t.cast_gain_speed[1], kZtFixOne);

    wrap->dual_active = 0;
    wrap->dual_saved_index = -1;
    std::memset(wrap->dual_entry, 0, sizeof wrap->dual_entry);
    wrap->flash_bv = wrap->flash_ratio = wrap->flash_method = 0;
    std::memset(wrap->flash_factor, 0, sizeof wrap->flash_factor);
    std::memset(wrap->flash_gains, 0, sizeof wrap->flash_gains);
    std::memset(wrap->flash_matrix, 0, sizeof wrap->flash_matrix);
    wrap->flash_detect_x = wrap->flash_detect_y = wrap->flash_current_x = wrap->flash_current_y = 0;
    wrap->post_preferred_mode = 0xFF;
    // This needs the tuning, because it hands the face parameters to the support record.
    ZtAwbWrapFaceDetectionInit(wrap);
    std::memset(wrap->correction_matrix, 0, sizeof wrap->correction_matrix);
    wrap->valid_blocks = 0;
    wrap->average_x = wrap->average_y = 0;
    wrap->shade_count = 0;
    wrap->shade_ratio = wrap->shade_distance = 0;
}

void ZtAwbWrapUpdate(ZtAwbWrapState* wrap, const ZtAwbWrapInput* frame) {
    ZtAwbEngine* e = wrap->engine;
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // An action beyond its table's entries runs automatic (entry 0).
    if (frame->color_mode == 0) {
        wrap->mode_entry = &t.preset1[frame->action < kZtAwbPresetTable1 ? frame->action : 0];
    } else if (frame->color_mode == 2) {
        wrap->mode_entry = &t.preset2[frame->action < kZtAwbPresetTable2 ? frame->action : 0];
    } else {
        // Colour modes other than 0 and 2 use the own entry, which ZtAwbWrapSetManuXy fills.
        wrap->mode_entry = &wrap->own_entry;
    }
    int32_t entry_mode = wrap->mode_entry->mode;
    // Mode 5 takes the engine's current point as the manual point and then runs under the own
    // entry's mode.
    if (entry_mode == 5) {
        int32_t x = 0, y = 0;
        ZtAwbGetCurrentXy(e, &x, &y);
        ZtAwbWrapSetManuXy(wrap, x, y);
        entry_mode = wrap->own_entry.mode;
    }

    ZtAwbSupSetCorrectStatus(&wrap->sup, frame);
    ZT_AWB_PRINT("[LED] AecLedMode=%d", wrap->special_flash);

    // Any special-flash state forces mode 1.
    const int32_t m = wrap->special_flash != 0 ? 1 : entry_mode;
    // Thresholds change only when the mode changes. Modes 1 and 3 push t3 and t4 to 100 and mode 2
    // to -100; other modes keep the engine's thresholds. A mode change passes the raw BV, and
    // later non-flash frames pass the held BV.
    if (m != wrap->active_mode) {
        wrap->active_mode = m;
        if (m == 0 || m == 4) {
            ZtAwbSetBvThreshold(e, t.t1, t.t2, t.t3, t.t4);
        } else if (m == 1 || m == 3) {
            ZtAwbSetBvThreshold(e, t.t1, t.t2, 100 * kZtFixOne, 100 * kZtFixOne);
        } else if (m == 2) {
            ZtAwbSetBvThreshold(e, t.t1, t.t2, -100 * kZtFixOne, -100 * kZtFixOne);
        }
        ZtAwbSetBv(e, frame->bv);
    } else if (frame->flash == 0 && wrap->special_flash != 1) {
        ZtAwbSetBv(e, HeldBv(wrap, frame->bv));
    }

    // The range is read after this frame's BV has been set.
    const int32_t r = ZtAwbGetMapRange(e) == 1 ? 1 : 0;
    const bool led = wrap->flash_frame == 1 || wrap->special_flash == 1 || wrap->special_flash == 2;
    // The range's maps come first, then the weights, then the tuned offsets, and then the scene
    // rules that act on those offsets.
    BindRange(wrap, r);
    if (led) {
        ChooseLedXTable(wrap, r);
    } else {
        ChooseXTable(wrap, r);
    }
    LoadOffsets(wrap, r);
    ZtAwbWrapSceneOffset(wrap, r, led ? 1 : 0);
    // Tracking follows the frame's raw BV, not the held one.
    SetTracking(wrap, r, frame->bv);
    ZtAwbWrapSetPreferredCastParam(wrap, wrap->special_flash);
    ZtAwbSetIdealWbGainMode(e, t.ideal_gain[r] == 1 ? 1 : 0);
}

void ZtAwbWrapSetCamMode(ZtAwbWrapState* wrap, int32_t mode) { wrap->camera_mode = mode; }
void ZtAwbWrapSetLedCtrl(ZtAwbWrapState* wrap, int32_t ctrl) { wrap->led_ctrl = ctrl; }
void ZtAwbWrapSetPostPreferredColorMode(ZtAwbWrapState* wrap, uint8_t mode) { wrap->post_preferred_mode = mode; }

void ZtAwbWrapSetManuXy(ZtAwbWrapState* wrap, int32_t x, int32_t y) {
    wrap->own_entry.manual_x = static_cast<uint16_t>(x);
    wrap->own_entry.manual_y = static_cast<uint16_t>(y);
}

// No range check is made here; ChooseXTable replaces an index that names no table.
void ZtAwbWrapSetXCTblMode(ZtAwbWrapState* wrap, int32_t outdoor, int32_t indoor) {
    wrap->outdoor_x_index = outdoor;
    wrap->indoor_x_index = indoor;
}

void ZtAwbWrapGetXCTblMode(ZtAwbWrapState* wrap, uint8_t* outdoor, uint8_t* indoor) {
    *outdoor = static_cast<uint8_t>(wrap->outdoor_x_index);
    *indoor = static_cast<uint8_t>(wrap->indoor_x_index);
}

// Only kinds 0 and 2 have post-preferred parameters; every other kind reports 0.
uint32_t ZtAwbWrapGetActPrmNum(ZtAwbWrapState* wrap, int32_t kind) {
    return (kind == 0 || kind == 2) ? Tuning(wrap).post_preferred_count : 0;
}

void ZtAwbWrapGetRGB2XYZMatrix(ZtAwbWrapState* wrap, int32_t* out) {
    const int32_t* m = wrap->setup->rgb_to_xyz;
    const int32_t* g = wrap->engine->param->pre_gain;
    // Element i is scaled by pre-gain i % 3, so element 5 uses pre-gain 2.
    for (int i = 0; i < 9; ++i) out[i] = ZtFixMul(m[i], g[i % 3]);
}

void ZtAwbWrapExecManualXy(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix, int32_t x, int32_t y) {
    ZtAwbEngine* e = wrap->engine;
    // Runs the engine once at (x, y) in manual mode and then returns it to automatic mode.
    ZtAwbSetAutoMode(e, 0);
    ZtAwbSetManualXy(e, x, y, 1);
    ZtAwbMain(e, gains, matrix);
    ZtAwbSetAutoMode(e, 1);
}

void ZtAwbSetDefaultXy(ZtAwbWrapState* wrap) {
    ZtAwbEngine* e = wrap->engine;
    const int32_t* start = Tuning(wrap).start_xy[ZtAwbGetMapRange(e) == 1 ? 1 : 0];
    ZtAwbSetDetectXy(e, start[0], start[1], 1);
    // The manual point is overwritten only while the engine is in manual mode.
    if (ZtAwbGetAutoMode(e) == 0) ZtAwbSetManualXy(e, start[0], start[1], 1);
}

void ZtAwbWrapUpdateAdjustCC(ZtAwbWrapState* wrap) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    const bool flash = wrap->special_flash == 1 || wrap->sup.led_mode == 1;
    const bool movie = wrap->camera_mode == 2;
    const ZtAwbAdjustCcTable* table;
    if (flash) {
        // Tables 0 to 3 are normal still, normal movie, flash still and flash movie.
        table = movie ? t.adjust_cc[3] : t.adjust_cc[2];
        // An index the per-index tables do not hold takes the LED table.
        if (!movie && t.dual_led_x_table != 0 && t.adjust_cc_dual_led != nullptr && wrap->dual_index >= 0 &&
            static_cast<uint32_t>(wrap->dual_index) < t.adjust_cc_dual_led_count &&
            t.adjust_cc_dual_led[wrap->dual_index] != nullptr) {
            table = t.adjust_cc_dual_led[wrap->dual_index];
        }
    } else {
        table = movie ? t.adjust_cc[1] : t.adjust_cc[0];
    }
    // With no table, the adjust matrix is the identity.
    int32_t m[9];
    std::memcpy(m, kIdentity, sizeof m);
    const int32_t b = ZtAwbGetBv(wrap->engine);
    if (table != nullptr) {
        const int32_t* B = table->bv;
        // Three matrices span four BV points. For example, with B = {2, 4, 7, 9}, b = 3 gives w =
        // 0.5 (half matrix 0, half matrix 1), and b = 1 is clamped to 2, giving matrix 0. If B[1]
        // <= B[0], w is 1.0.
        if (b < B[1]) {
            const int32_t w = B[1] > B[0] ? Share(b > B[0] ? b : B[0], B[0], B[1]) : kZtFixOne;
            for (int i = 0; i < 9; ++i) m[i] = Lerp(table->matrix[0][i], table->matrix[1][i], w);
        } else if (b < B[2]) {
            std::memcpy(m, table->matrix[1], sizeof m);
        } else {
            // Above B[2], b is clamped at B[3]. For example, b = 10 with B[3] = 9 gives w = 1.0,
            // which is matrix 2.
            const int32_t w = B[3] > B[2] ? Share(b < B[3] ? b : B[3], B[2], B[3]) : kZtFixOne;
            for (int i = 0; i < 9; ++i) m[i] = Lerp(table->matrix[1][i], table->matrix[2][i], w);
        }
    }
    // Flash frames also keep this matrix as the LED adjust matrix.
    std::memcpy(wrap->sup.adjust_matrix, m, sizeof m);
    if (flash) {
        std::memcpy(wrap->sup.led_adjust_matrix, m, sizeof m);
        ZT_AWB_PRINT("[AWB_AdjCC]RATIO=%f,BV=%f", wrap->sup.mix_ratio * kToReal, b * kToReal);
        ZT_AWB_PRINT("[LED-AdjCC0] %f , %f , %f", m[0] * kToReal, m[1] * kToReal, m[2] * kToReal);
        ZT_AWB_PRINT("[LED-AdjCC1] %f , %f , %f", m[3] * kToReal, m[4] * kToReal, m[5] * kToReal);
        ZT_AWB_PRINT("[LED-AdjCC2] %f , %f , %f", m[6] * kToReal, m[7] * kToReal, m[8] * kToReal);
    }
    ZtAwbSetAdjColorMatrix(wrap->engine, m);
}

void ZtAwbWrapSetXyLpfMode(ZtAwbWrapState* wrap, int32_t mode) {
    // Repeating the current mode makes no engine call.
    if (mode == wrap->xy_lpf_mode) return;
    wrap->xy_lpf_mode = mode;
    ZtAwbSetXyLpfMode(wrap->engine, mode);
}

void ZtAwbWrapSetBvLpfMode(ZtAwbWrapState* wrap, int32_t mode) {
    if (mode == wrap->bv_lpf_mode) return;
    wrap->bv_lpf_mode = mode;
    ZtAwbSetBvLpfMode(wrap->engine, mode);
}

void ZtAwbWrapSetPrefCastXyLpfMode(ZtAwbWrapState* wrap, int32_t mode) {
    // The cast filters have no equality check, so every call reaches them.
    ZtUtilSetLpfMode(&wrap->cast_x_lpf, mode);
    ZtUtilSetLpfMode(&wrap->cast_y_lpf, mode);
}

void ZtAwbWrapSetPrefCastGainLpfMode(ZtAwbWrapState* wrap, int32_t mode) {
    ZtUtilSetLpfMode(&wrap->cast_gain_lpf, mode);
}

void ZtAwbWrapSetLpfModeAll(ZtAwbWrapState* wrap, int32_t mode) {
    wrap->lpf_all_mode = mode;
    ZtAwbWrapSetXyLpfMode(wrap, mode);
    ZtAwbWrapSetBvLpfMode(wrap, mode);
    ZtAwbWrapSetPrefCastXyLpfMode(wrap, mode);
    ZtAwbWrapSetPrefCastGainLpfMode(wrap, mode);
    // Mode 0 also reinitialises the engine's white-balance gain filter.
    if (mode == 0) ZtAwbWbGainLpf_Init(wrap->engine);
}

void ZtAwbWrapUpdateXyLpfSpeed(ZtAwbWrapState* wrap, int32_t speed) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // The section is designed for a fixed 2.0 cut-off: a sampling frequency of
    // 4 or less would put it at or past Nyquist, so such a speed keeps the
    // tuning's pair.
    if (t.host_xy_speed == 1 && speed > 4 && speed <= 0x7FFF) {
        // For example, a host speed of 30 gives the pair (30.0, 2.0).
        ZtAwbSetXyLpfSpeed(wrap->engine, speed * kZtFixOne, 2 * kZtFixOne);
    } else {
        // This branch is taken when the host switch is off or the speed is at most 4 or above
        // 0x7FFF.
        ZtAwbSetXyLpfSpeed(wrap->engine, t.xy_speed[0], t.xy_speed[1]);
    }
}
