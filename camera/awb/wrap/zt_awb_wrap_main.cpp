// The wrap's per-frame decision: run the engine for the frame's mode, correct
// the result (range mixing, faces, the preferred cast, scenes outside the white map, the
// brightness/temperature colour matrix), limit the gains' slew and apply the
// post-preferred colour; then the result log.
#include <cstring>

#include "zt_awb_wrap.h"
#include "zt_log.h"

namespace {

// 16.16 unity matrix. It is the correction matrix when the BV/CCT step is off or has nothing to
// apply.
constexpr int32_t kIdentity[9] = {kZtFixOne, 0, 0, 0, kZtFixOne, 0, 0, 0, kZtFixOne};
constexpr double kToReal = 1.0 / 65536.0;

const ZtAwbWrapTuning& Tuning(const ZtAwbWrapState* wrap) { return *wrap->setup->tuning; }

// result * w + old * (1 - w), element by element.
void Blend(int32_t* old, const int32_t* result, int n, int32_t w) {
    const int32_t rest = ZtFixSub(kZtFixOne, w);
    for (int i = 0; i < n; ++i) old[i] = ZtFixMac2(result[i], w, old[i], rest);
}


// The brightness/temperature correction matrix of the current chromaticity
// and BV (identity when the chromaticity has a zero value or the table is
// empty).
void BvCctMatrix(ZtAwbWrapState* wrap, int32_t* m) {
    std::memcpy(m, kIdentity, sizeof kIdentity);
    const ZtAwbWrapTuning& t = Tuning(wrap);
    const uint32_t n = t.bv_cct_count;
    const ZtAwbBvCctEntry* table = t.bv_cct_table;
    if (n == 0 || table == nullptr) return;
    ZtAwbEngine* e = wrap->engine;
    int32_t x = 0, y = 0;
    ZtAwbGetCurrentXy(e, &x, &y);
    // A zero coordinate means there is no white point, so identity remains.
    if (x == 0 || y == 0) return;
    // Reciprocal temperature, 10000 / CCT in 16.16, so a higher temperature gives a smaller key;
    // e.g. 5000 K gives 2.0.
    const int32_t key = ZtFixDiv(10000 * kZtFixOne, ZtAwbCalcCTemp(x, y));
    const int32_t bv = ZtAwbGetBv(e);
    // The ten rows at this BV: {key, nine matrix values}.
    int32_t rows[kZtAwbBvCctRows][10];
    // Table entries must be in ascending BV. Starting from the last entry means it stays in use
    // when the BV is above every entry.
    const ZtAwbBvCctEntry* at = &table[n - 1];
    if (bv <= table[0].bv) at = &table[0];
    std::memcpy(rows, at->row, sizeof rows);
    // At the first entry whose BV is at or above the current one, its nine matrix values are mixed
    // linearly with the previous entry's. The keys come from the upper entry alone. E.g. BV 3
    // between entries at 2 and 6 gives w 0.25.
    if (bv > table[0].bv) {
        for (uint32_t k = 1; k < n; ++k) {
            if (table[k].bv < bv) continue;
            const ZtAwbBvCctEntry& a = table[k - 1];
            const ZtAwbBvCctEntry& b = table[k];
            const int32_t w = ZtFixDiv(ZtFixSub(bv, a.bv), ZtFixSub(b.bv, a.bv));
            const int32_t rest = ZtFixSub(kZtFixOne, w);
            for (int r = 0; r < kZtAwbBvCctRows; ++r) {
                rows[r][0] = b.row[r][0];
                for (int i = 1; i < 10; ++i) rows[r][i] = ZtFixMac2(a.row[r][i], rest, b.row[r][i], w);
            }
            break;
        }
    }
    // Keys fall from row 0 to the last row. A key at or above row 0's takes row 0, and one below
    // the last row's takes the last.
    if (key >= rows[0][0]) {
        std::memcpy(m, rows[0] + 1, 9 * sizeof(int32_t));
    } else if (key < rows[kZtAwbBvCctRows - 1][0]) {
        std::memcpy(m, rows[kZtAwbBvCctRows - 1] + 1, 9 * sizeof(int32_t));
    } else {
        for (int r = 1; r < kZtAwbBvCctRows; ++r) {
            if (rows[r][0] > key) continue;
            // Between rows r-1 and r, w = (k(r-1) - key) / (k(r-1) - k(r)); e.g. keys 3.0 and 2.0
            // with key 2.5 give w 0.5, an even mix.
            const int32_t w = ZtFixDiv(ZtFixSub(rows[r - 1][0], key), ZtFixSub(rows[r - 1][0], rows[r][0]));
            const int32_t rest = ZtFixSub(kZtFixOne, w);
            for (int i = 0; i < 9; ++i) m[i] = ZtFixMac2(rows[r - 1][1 + i], rest, rows[r][1 + i], w);
            break;
        }
    }
}

// The BV/CCT step: apply the correction matrix (when the switch is on) and
// keep it for the log.
void BvCctStep(ZtAwbWrapState* wrap, int32_t* matrix) {
    int32_t m[9];
    std::memcpy(m, kIdentity, sizeof m);
    // With the switch off the matrix passes unchanged and identity is recorded.
    if (Tuning(wrap).bv_cct_matrix == 1) {
        BvCctMatrix(wrap, m);
        ZtFixMul3x3(matrix, matrix, m);
    }
    // Recorded for the picture log.
    std::memcpy(wrap->correction_matrix, m, sizeof m);
}

// The main-flash frame's colour-matrix step: the brightness/temperature
// matrix mixed with the flash's own matrix by the flash share.
void LedCctStep(ZtAwbWrapState* wrap, int32_t* matrix) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    int32_t m[9];
    std::memcpy(m, kIdentity, sizeof m);
    if (t.bv_cct_matrix == 1) {
        BvCctMatrix(wrap, m);
        // A missing flash matrix counts as identity, so the mix then only pulls the BV/CCT matrix
        // toward unity.
        const int32_t* led = t.led_matrix != nullptr ? t.led_matrix : kIdentity;
        // m = led x mix_ratio + m x (1 - mix_ratio), so a full flash share uses the flash matrix
        // alone.
        Blend(m, led, 9, wrap->sup.mix_ratio);
        ZtFixMul3x3(matrix, matrix, m);
    }
    std::memcpy(wrap->correction_matrix, m, sizeof m);
}

// The gain slew limiter; its output is the engine's own (per handle).
void Slew(ZtAwbWrapState* wrap, int32_t* gains) {
    // The input is copied because the filter writes its output into gains. Its state lives in the
    // engine and is reset by ZtAwbWbGainLpf_Init.
    const int32_t in[3] = {gains[0], gains[1], gains[2]};
    ZtAwbWbGainLpf_Get(wrap->engine, gains, in, Tuning(wrap).gain_slew);
}

// Indoor/outdoor mixing between the BV thresholds.
void MapRatioMix(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    ZtAwbEngine* e = wrap->engine;
    const int32_t r = ZtAwbGetMapRatio(e);
    // A ratio of exactly 0 or 1 lies wholly in one map, so there is nothing to mix.
    if (r == 0 || r == kZtFixOne) return;
    int32_t dx = 0, dy = 0, m;
    if (ZtAwbGetMapRange(e) == 0) {
        ZtAwbGetDetectXy_Ex(e, 1, &dx, &dy);
        int32_t cx = 0, cy = 0;
        ZtAwbGetCurrentXy(e, &cx, &cy);
        const int32_t c = ZtAwbCalcCTemp(cx, cy);
        // In map range 0 there is no mix at or below 3500 K. Above it the weight rises linearly to
        // the full ratio at 4500 K; e.g. 4000 K with r 0.6 gives 0.3.
        if (c <= 3500 * kZtFixOne) return;
        m = c < 4500 * kZtFixOne ? ZtFixMul(r, ZtFixDiv(ZtFixSub(c, 3500 * kZtFixOne), 1000 * kZtFixOne)) : r;
    } else {
        ZtAwbGetDetectXy_Ex(e, 0, &dx, &dy);
        // In the other range, set 0's detection is mixed in by the complement of the ratio.
        m = ZtFixSub(kZtFixOne, r);
    }
    // A zero detected coordinate skips the mix.
    if (dx != 0 && dy != 0) ZtAwbWrapMixToward(wrap, gains, matrix, dx, dy, m);
}

// Scenes whose average colour lies far from the white map: very blue-green
// (low x) in fair light, very warm (high x) in the dark with few blocks in
// the outer regions.
void SceneCorrection(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    ZtAwbEngine* e = wrap->engine;
    const int32_t ax = wrap->average_x;
    const int32_t ay = wrap->average_y;
    const int32_t bv = ZtAwbGetBv(e);
    // Low-x branch: w is 1 at or below 0x3AE1 and falls linearly to 0 at 0x4000; 0x51F is their
    // difference.
    if (ax <= 0x4000) {
        int32_t w;
        if (ax <= 0x3AE1) {
            w = kZtFixOne;
        } else if (ax == 0x4000) {
            w = 0;
        } else {
            w = ZtFixSub(kZtFixOne, ZtFixDiv(ZtFixSub(ax, 0x3AE1), 0x51F));
        }
        // Strength is at most one half. The BV weight b is 1 up to BV 6 and 0 from BV 7; e.g. w
        // 0.5 at BV 6.5 gives s = 0.5 x 0.5 x 0.5 = 0.125.
        const int32_t k = ZtFixMul(kZtFixOne / 2, w);
        int32_t b;
        if (bv <= 6 * kZtFixOne) {
            b = kZtFixOne;
        } else if (bv >= 7 * kZtFixOne) {
            b = 0;
        } else {
            b = ZtFixSub(kZtFixOne, ZtFixSub(bv, 6 * kZtFixOne));
        }
        const int32_t s = ZtFixMul(k, b);
        if (s > 0) ZtAwbWrapMixToward(wrap, gains, matrix, 0x451E, 0x4A3D, s);
    } else if (ax >= 0x7333) {
        ZT_AWB_PRINT("[OutOfMap] CallCheck 0");
        // The high-x branch acts only at BV 0 or below.
        if (bv > 0) return;
        int32_t u;
        if (ax == 0x7333) {
            u = 0;
        } else if (ax > 0x87AD) {
            u = kZtFixOne;
        } else {
            u = ZtFixDiv(ZtFixSub(ax, 0x7333), 0x147B);
        }
        // v is 1 at BV -1 or below and -BV in between, so BV -0.5 gives 0.5.
        int32_t v;
        if (bv <= -kZtFixOne) {
            v = kZtFixOne;
        } else if (bv == 0) {
            v = 0;
        } else {
            v = ZtFixSub(0, bv);
        }
        u = ZtFixMul(ZtFixMul(0xB333, u), v);
        // n counts the blocks of sets 1 and 5 (all three counts), set 2 (128 and 192) and set 4
        // (128 only).
        uint32_t c128 = 0, c192 = 0, white = 0;
        uint32_t n = 0;
        ZtAwbGetBlockCountEx(e, 1, &c128, &c192, &white);
        n += c128 + c192 + white;
        ZtAwbGetBlockCountEx(e, 2, &c128, &c192, &white);
        n += c128 + c192;
        ZtAwbGetBlockCountEx(e, 4, &c128, &c192, &white);
        n += c128;
        ZtAwbGetBlockCountEx(e, 5, &c128, &c192, &white);
        n += c128 + c192 + white;
        int32_t f;
        // Few counted blocks keep full strength: f is 1 up to 100 blocks and 0 from 200, e.g. 150
        // blocks give 0.5.
        if (n <= 100) {
            f = kZtFixOne;
        } else if (n >= 200) {
            f = 0;
        } else {
            f = kZtFixOne - static_cast<int32_t>(((n - 100) << 16) / 100);
        }
        u = ZtFixMul(u, f);
        if (u <= 0) return;
        int32_t wx, wy;
        // The target is picked by ay between two fixed points. Low ay gives (0x7C28, 0x6CCC), high
        // ay gives (0x7851, 0x70A3), and values in between are interpolated linearly.
        if (ay <= 0x6CCC) {
            wx = 0;
            wy = kZtFixOne;
        } else if (ay > 0x70A2) {
            wx = kZtFixOne;
            wy = 0;
        } else {
            wx = ZtFixDiv(ZtFixSub(ay, 0x6CCC), 0x3D7);
            wy = ZtFixSub(kZtFixOne, wx);
        }
        ZtAwbWrapMixToward(wrap, gains, matrix, ZtFixMac2(0x7851, wx, 0x7C28, wy), ZtFixMac2(0x70A3, wx, 0x6CCC, wy), u);
    }
}

// The post-preferred colour of the host's mode; a mode the table does not
// hold leaves the result.
void PostPreferredColor(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    const uint8_t mode = wrap->post_preferred_mode;
    ZT_AWB_PRINT("[%s]PreferredColorPrm, num=%d, mode=%d", "ZtAwbWrapPostPreferredColor",
                 static_cast<int>(t.post_preferred_count), mode);
    // A zero count, mode 0xFF, a mode past the table or a null table leave the result unchanged.
    if (t.post_preferred_count == 0 || mode == 0xFF || mode >= t.post_preferred_count ||
        t.post_preferred_table == nullptr) {
        return;
    }
    const ZtAwbPostPreferredEntry& entry = t.post_preferred_table[mode];
    // The matrix is multiplied by the entry's matrix. The gains are scaled by the entry's factors
    // and normalised afterwards.
    ZtFixMul3x3(matrix, entry.matrix, matrix);
    for (int i = 0; i < 3; ++i) gains[i] = ZtFixMul(gains[i], entry.factor[i]);
    ZtAwbCalcNormalizeGain(gains);
}

void PrintXy(const char* format, int32_t x, int32_t y) { ZT_AWB_PRINT(format, x, y, x * kToReal, y * kToReal); }

void ResultLog(ZtAwbWrapState* wrap, const int32_t* g, const int32_t* m) {
    ZtAwbEngine* e = wrap->engine;
    const int32_t range = ZtAwbGetMapRange(e);
    const int32_t bv = ZtAwbGetBv(e);
    // XWeight shows the outdoor table index in map range 1 and the indoor one otherwise.
    ZT_AWB_PRINT("[AWB_RESULT] In/Out:%d XWeight:%d Bv:0x%08x ( %f )", range,
                 range == 1 ? wrap->outdoor_x_index : wrap->indoor_x_index, static_cast<uint32_t>(bv), bv * kToReal);
    ZT_AWB_PRINT("[AWB_RESULT] WBGain:   0x%08x, 0x%08x, 0x%08x ( %0.3f, %0.3f, %0.3f )", static_cast<uint32_t>(g[0]),
                 static_cast<uint32_t>(g[1]), static_cast<uint32_t>(g[2]), g[0] * kToReal, g[1] * kToReal,
                 g[2] * kToReal);
    for (int r = 0; r < 3; ++r) {
        const int32_t* row = m + 3 * r;
        ZT_AWB_PRINT(r == 0 ? "[AWB_RESULT] CCMatrix: 0x%08x, 0x%08x, 0x%08x ( %0.3f, %0.3f, %0.3f )"
                            : "[AWB_RESULT]           0x%08x, 0x%08x, 0x%08x ( %0.3f, %0.3f, %0.3f )",
                     static_cast<uint32_t>(row[0]), static_cast<uint32_t>(row[1]), static_cast<uint32_t>(row[2]),
                     row[0] * kToReal, row[1] * kToReal, row[2] * kToReal);
    }
    int32_t x = 0, y = 0;
    ZtAwbGetDetectXy(e, &x, &y);
    PrintXy("[AWB_RESULT] DetectXY: 0x%08x, 0x%08x ( %f, %f )", x, y);
    ZtAwbGetCurrentXy(e, &x, &y);
    PrintXy("[AWB_RESULT] CurrentXY: 0x%08x, 0x%08x ( %f, %f )", x, y);
    ZtAwbGetOverallXy(e, &x, &y);
    PrintXy("[AWB_RESULT] OverallXY: 0x%08x, 0x%08x ( %f, %f )", x, y);
    PrintXy("[AWB_RESULT] AverageXY: 0x%08x, 0x%08x ( %f, %f )", wrap->average_x, wrap->average_y);
    int32_t pref[3];
    ZtAwbGetPreferredWBGain(e, pref);
    ZT_AWB_PRINT("[AWB_RESULT] Pref Gain: %f, %f, %f", pref[0] * kToReal, pref[1] * kToReal, pref[2] * kToReal);
    int32_t in = 0, out = 0, c = 0, d = 0;
    ZtAwbGetDetectBlockCount(e, &in, &out, &c, &d);
    ZT_AWB_PRINT("[AWB_RESULT] MapCnt[In,Out]: %04d, %04d", in, out);
    static const char* const kSetLines[6] = {
        "[AWB_RESULT] MapCnt Ex1[White,192,128]: %04d, %04d, %04d", "[AWB_RESULT] MapCnt Ex2[White,192,128]: %04d, %04d, %04d",
        "[AWB_RESULT] MapCnt Ex3[White,192,128]: %04d, %04d, %04d", "[AWB_RESULT] MapCnt Ex4[White,192,128]: %04d, %04d, %04d",
        "[AWB_RESULT] MapCnt Ex5[White,192,128]: %04d, %04d, %04d", "[AWB_RESULT] MapCnt Ex6[White,192,128]: %04d, %04d, %04d"};
    for (int set = 0; set < 6; ++set) {
        uint32_t c128 = 0, c192 = 0, white = 0;
        ZtAwbGetBlockCountEx(e, set, &c128, &c192, &white);
        // Counts are fetched as 128, 192, white but printed as white, 192, 128 to match the
        // labels.
        ZT_AWB_PRINT(kSetLines[set], white, c192, c128);
    }
    ZT_AWB_PRINT("[AWB_RESULT] Face[Mode]: %d", wrap->sup.spare_byte);
    ZT_AWB_PRINT("[AWB_RESULT] LED[Mode]: %d", wrap->sup.led_mode);
    ZT_AWB_PRINT("[AWB_RESULT] Block Info[Num,Size]: %d, %d, %d, %d", wrap->block_columns, wrap->block_rows,
                 wrap->block_width, wrap->block_height);
}

void ManualFrame(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    ZtAwbEngine* e = wrap->engine;
    const ZtAwbWrapTuning& t = Tuning(wrap);
    const ZtAwbWbModeEntry& entry = *wrap->mode_entry;
    const int32_t mx = entry.manual_x;
    const int32_t my = entry.manual_y;
    ZtAwbWrapUpdateAdjustCC(wrap);
    // When detection is kept, the engine runs and the cast filters follow the detected
    // chromaticity. Otherwise all filters are switched to mode 0 around a step toward the manual
    // point.
    if (t.manual_keeps_detection == 1) {
        ZtAwbMain(e, gains, matrix);
        int32_t dx = 0, dy = 0;
        ZtAwbGetDetectXy(e, &dx, &dy);
        ZtAwbWrapCastFilterStep(wrap, dx, dy);
    } else {
        ZtAwbWrapSetLpfModeAll(wrap, 0);
        ZtAwbWrapCastFilterStep(wrap, mx, my);
        ZtAwbWrapSetLpfModeAll(wrap, 1);
    }
    // Colour source 2 takes source b and any other nonzero value source a; 0 leaves the engine's
    // source as it is.
    if (entry.color_source != 0) {
        const ZtAwbSetupProduct& p = *wrap->setup;
        if (entry.color_source == 2) {
            ZtAwbSetColorSource(e, p.source_b, p.source_b_count);
        } else {
            ZtAwbSetColorSource(e, p.source_a, p.source_a_count);
        }
    }
    ZtAwbWrapExecManualXy(wrap, gains, matrix, mx, my);
    // Read by the next automatic frame, which then resets the filters once.
    wrap->manual_ran = 1;
    BvCctStep(wrap, matrix);
}

void AutomaticFrame(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    ZtAwbEngine* e = wrap->engine;
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // On the first automatic frame after a manual one, the slew filter is reset and all filters go
    // to mode 0. They are switched back to 1 at the end of this frame.
    if (wrap->manual_ran == 1) {
        ZtAwbWbGainLpf_Init(e);
        ZtAwbWrapSetLpfModeAll(wrap, 0);
    }
    ZtAwbWrapUpdateAdjustCC(wrap);
    ZtAwbMain(e, gains, matrix);
    // With no average chromaticity, the engine's current point is used instead.
    if (wrap->average_x == 0 || wrap->average_y == 0) ZtAwbGetCurrentXy(e, &wrap->average_x, &wrap->average_y);
    // Special flash 2 gets only the LED correction and slew. led_mode 0 runs the ambient chain in
    // this order. led_mode 1, the main flash, skips slew and uses the flash CCT step. Any other
    // led_mode leaves the engine's result.
    if (wrap->special_flash == 2) {
        ZtAwbWrapCorrectLed(wrap, gains, matrix);
        Slew(wrap, gains);
    } else if (wrap->sup.led_mode == 0) {
        if (t.map_ratio_mixing == 1) MapRatioMix(wrap, gains, matrix);
        ZtAwbWrapFaceDetection(wrap, gains, matrix);
        ZtAwbWrapPrefWBCast(wrap, gains, matrix, 1);
        SceneCorrection(wrap, gains, matrix);
        BvCctStep(wrap, matrix);
        Slew(wrap, gains);
    } else if (wrap->sup.led_mode == 1) {
        ZtAwbWrapFaceDetectionInit(wrap);
        // The main flash keeps the dual-LED index chosen for this sequence.
        wrap->dual_saved_index = wrap->dual_index;
        ZtAwbWrapCorrectLed(wrap, gains, matrix);
        LedCctStep(wrap, matrix);
    }
    // The post-preferred colour is applied in every branch.
    PostPreferredColor(wrap, gains, matrix);
    if (wrap->manual_ran == 1) ZtAwbWrapSetLpfModeAll(wrap, 1);
    wrap->manual_ran = 0;
}

}  // namespace

void ZtAwbWrapMixToward(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix, int32_t x, int32_t y, int32_t w) {
    int32_t g[3];
    int32_t m[9];
    // Gains and matrix of (x, y) at full weight, then blended in place into the caller's by w.
    ZtAwbCalcLightMix(wrap->engine, g, m, x, y, kZtFixOne);
    Blend(gains, g, 3, w);
    Blend(matrix, m, 9, w);
}

void ZtAwbWrapCastFilterStep(ZtAwbWrapState* wrap, int32_t x, int32_t y) {
    // A zero coordinate leaves the cast filters unchanged.
    if (x == 0 || y == 0) return;
    if (wrap->lpf_all_mode == 1) {
        const ZtAwbWrapTuning& t = Tuning(wrap);
        // The filter is held when outdoors with cast_hold on and the last point's CCT above
        // cast_hold_cct. In that case the cast filter goes to mode 0, and otherwise to 1.
        const bool hold = ZtAwbGetMapRange(wrap->engine) == 1 && t.cast_hold == 1 &&
                          ZtAwbCalcCTemp(wrap->last_x, wrap->last_y) > t.cast_hold_cct;
        ZtAwbWrapSetPrefCastXyLpfMode(wrap, hold ? 0 : 1);
    }
    wrap->cast_x = ZtUtilCalcLpf(&wrap->cast_x_lpf, x);
    wrap->cast_y = ZtUtilCalcLpf(&wrap->cast_y_lpf, y);
}

void ZtAwbWrapMain(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    // Mode 4 of the mode entry runs the manual path and every other mode the automatic one. The
    // result is logged either way.
    if (wrap->mode_entry->mode == 4) {
        ManualFrame(wrap, gains, matrix);
    } else {
        AutomaticFrame(wrap, gains, matrix);
    }
    ResultLog(wrap, gains, matrix);
}
