// The wrap's flash (LED) handling and the module calibration: the flash
// correction of flash frames, the dual-LED current, the backup of the
// ambient white point across a flash sequence, and the line adjustment of
// the engine from the module's white points and the flash colour from its
// LED calibration.
#include <cstring>

#include "zt_awb_wrap.h"
#include "zt_line_adj.h"
#include "zt_log.h"

namespace {

// Unity matrix in 16.16 fixed point (kZtFixOne on the diagonal). The line matrices are reset to it
// whenever a calibration is not applied.
constexpr int32_t kIdentity[9] = {kZtFixOne, 0, 0, 0, kZtFixOne, 0, 0, 0, kZtFixOne};
// Multiplier that turns a 16.16 value into a double for the logs; e.g. 0x18000 * kToReal = 1.5.
constexpr double kToReal = 1.0 / 65536.0;
// The method-4 ratio bounds between which the cast factors blend. kRatioSpan is kRatioHigh -
// kRatioLow (32768 - 6553), so the blend weight runs from 0 to 1 across them.
constexpr int32_t kRatioLow = 6553;     // 0.1
constexpr int32_t kRatioHigh = 0x8000;  // 0.5
constexpr int32_t kRatioSpan = 26215;   // 0.4

// Dereferences setup->tuning without a check, so every function here needs a wrap whose setup and
// tuning are set.
const ZtAwbWrapTuning& Tuning(const ZtAwbWrapState* wrap) { return *wrap->setup->tuning; }

// The wrap's address cut to 32 bits, printed only to tell the logs of different wraps apart.
unsigned Tag(const ZtAwbWrapState* wrap) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(wrap)); }

// The preferred-cast gain factors of the cast chromaticity under the
// engine's current cast parameters.
void PreferredFactors(ZtAwbWrapState* wrap, int32_t* p) {
    // g is scratch: the call is made for its effect on the engine, whose preferred gain is then
    // read into p. What the call writes to g is dropped.
    int32_t g[3] = {kZtFixOne, kZtFixOne, kZtFixOne};
    ZtAwbCorrectPreferredCast(wrap->engine, wrap->cast_x, wrap->cast_y, g);
    ZtAwbGetPreferredWBGain(wrap->engine, p);
}

// The cast parameters of flash frames: entry 8 above entry 7's high BV, else 7.
void SetFlashCastParam(ZtAwbWrapState* wrap) {
    const ZtAwbPreferredCastEntry* c = wrap->setup->preferred_cast;
    // Needs a cast table of at least nine entries. The choice compares the engine's BV with entry
    // 7's high_bv only.
    const ZtAwbPreferredCastEntry& e = ZtAwbGetBv(wrap->engine) > c[7].high_bv ? c[8] : c[7];
    // This changes the engine's cast parameters for the rest of the frame. Callers therefore read
    // the plain factors before calling it and the flash factors after.
    ZtAwbSetPreferredCastParam(wrap->engine, e.count, e.dark, e.bright, e.low_bv, e.high_bv);
}

// b x c + a x (1 - c) per colour.
void BlendFactors(int32_t* out, const int32_t* a, const int32_t* b, int32_t c) {
    // c = 0 gives a and c = kZtFixOne gives b; e.g. c = 0.25 gives 0.25 b + 0.75 a.
    const int32_t rest = ZtFixSub(kZtFixOne, c);
    for (int k = 0; k < 3; ++k) out[k] = ZtFixMac2(b[k], c, a[k], rest);
}

void ScaleGains(int32_t* gains, const int32_t* factor) {
    // Scales the gains in place, colour by colour, in 16.16.
    for (int k = 0; k < 3; ++k) gains[k] = ZtFixMul(gains[k], factor[k]);
}

// ZtAwbCalcCTemp returns 16.16; the shift keeps the integer part for the %d of the logs.
int32_t CastKelvin(const ZtAwbWrapState* wrap) { return ZtAwbCalcCTemp(wrap->cast_x, wrap->cast_y) >> 16; }

void LogGains(const char* format, const ZtAwbWrapState* wrap, const int32_t* f, const int32_t* g) {
    ZT_AWB_PRINT(format, CastKelvin(wrap), f[0] * kToReal, f[1] * kToReal, f[2] * kToReal, g[0] * kToReal,
                 g[1] * kToReal, g[2] * kToReal);
}

// Too bright for the flash to matter (methods 1 with run method 3, and 3):
// back to the ambient white point before the pre-flash.
void LessCorrection(ZtAwbWrapState* wrap, const ZtAwbPreferredCastEntry& e, int32_t bv, int32_t* gains,
                    int32_t* matrix) {
    // Below the entry's high BV nothing is restored. Above it, the restore runs only if a backup
    // exists; it overwrites gains and matrix with a fresh engine run at the backed-up point, which
    // the flash factors then scale.
    if (bv < e.high_bv) return;
    ZT_AWB_PRINT("[LED]Correct3 WD Less correction");
    ZtAwbWrapRestoreStatus(wrap, gains, matrix);
}

// Methods 2 and 3: the plain cast and the flash cast mixed by the ratio
// while it is below th_ratio, the flash cast alone above.
void CastMix(ZtAwbWrapState* wrap, int method, int32_t* gains, int32_t* ratio) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    int32_t a[3], b[3];
    // The order matters: a is read under the current cast parameters, and b after
    // SetFlashCastParam has switched them.
    PreferredFactors(wrap, a);
    SetFlashCastParam(wrap);
    PreferredFactors(wrap, b);
    ZT_AWB_PRINT(method == 2 ? "[LED]Correct2: ratio=%f th=%f" : "[LED]Correct3: ratio=%f th=%f", *ratio * kToReal,
                 t.led_th_ratio * kToReal);
    int32_t c = *ratio;
    // At or above the threshold the mix is dropped and the caller's ratio becomes one, so the
    // recorded flash ratio shows the full flash cast. E.g. with th 0.6, ratio 0.4 blends 0.4 b +
    // 0.6 a, while ratio 0.7 gives b alone.
    if (c >= t.led_th_ratio) c = *ratio = kZtFixOne;
    // The blend is written into flash_factor itself, so the picture log keeps the factors that
    // scaled this frame's gains.
    BlendFactors(wrap->flash_factor, a, b, c);
    ScaleGains(gains, wrap->flash_factor);
    ZT_AWB_PRINT(method == 2 ? "[LED]Correct2: ctemp=%d led=%f mix=%f : %f,%f,%f,%f,%f,%f"
                             : "[LED]Correct3: ctemp=%d led=%f mix=%f : %f,%f,%f,%f,%f,%f",
                 CastKelvin(wrap), wrap->sup.mix_ratio * kToReal, c * kToReal, wrap->flash_factor[0] * kToReal,
                 wrap->flash_factor[1] * kToReal, wrap->flash_factor[2] * kToReal, gains[0] * kToReal,
                 gains[1] * kToReal, gains[2] * kToReal);
}

// Method 4: the result moved toward the flash colour by the ratio, the cast
// factors from the plain cast (ratio 0.1 or less) to the flash cast (0.5 or
// more).
void FlashMix(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix, int32_t ratio) {
    int32_t a[3], b[3];
    PreferredFactors(wrap, a);
    SetFlashCastParam(wrap);
    PreferredFactors(wrap, b);
    // Without a flash colour, gains, matrix and flash_factor are left as they were. The engine's
    // cast parameters have already been switched at this point.
    if (wrap->flash_x != 0 && wrap->flash_y != 0) {
        int32_t fg[3], fm[9];
        // fg and fm are the gains and matrix of the flash colour at full weight.
        ZtAwbCalcLightMix(wrap->engine, fg, fm, wrap->flash_x, wrap->flash_y, kZtFixOne);
        const int32_t rest = ZtFixSub(kZtFixOne, ratio);
        // gains = fg x ratio + gains x (1 - ratio), taken before the cast factors are applied.
        for (int k = 0; k < 3; ++k) gains[k] = ZtFixMac2(fg[k], ratio, gains[k], rest);
        if (ratio <= kRatioLow) {
            std::memcpy(wrap->flash_factor, a, sizeof a);
        } else if (ratio >= kRatioHigh) {
            std::memcpy(wrap->flash_factor, b, sizeof b);
        } else {
            // Between the bounds the weight is (ratio - 0.1) / 0.4; e.g. ratio 0.3 gives 0.5, so
            // the factors lie halfway between a and b.
            BlendFactors(wrap->flash_factor, a, b, ZtFixDiv(ZtFixSub(ratio, kRatioLow), kRatioSpan));
        }
        ScaleGains(gains, wrap->flash_factor);
        // The matrix takes the same mix by ratio but no cast factor.
        for (int i = 0; i < 9; ++i) matrix[i] = ZtFixMac2(fm[i], ratio, matrix[i], rest);
    }
    ZT_AWB_PRINT("[LED] Method:%d, ratio=%0.3f, LED xy = (%0.3f, %0.3f), WBGain = %0.3f:%0.3f:%0.3f", 4,
                 ratio * kToReal, wrap->flash_x * kToReal, wrap->flash_y * kToReal, gains[0] * kToReal,
                 gains[1] * kToReal, gains[2] * kToReal);
}

// x in the high half, y in the low, as the log packs its pairs.
uint32_t PackXy(int32_t x, int32_t y) {
    // Keeps only the low 16 bits of each value, so a 16.16 value of 1.0 or more loses its integer
    // part. E.g. x 0x5000 and y 0x5400 pack to 0x50005400.
    return (static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(y) & 0xFFFFu);
}

void LogMatrixRows(const char* const* formats, const int32_t* m) {
    // Row r of the 3x3 matrix is printed with formats[r], so formats must hold three entries.
    for (int r = 0; r < 3; ++r) ZT_AWB_PRINT(formats[r], m[3 * r] * kToReal, m[3 * r + 1] * kToReal, m[3 * r + 2] * kToReal);
}

void LogPoint(const char* format, const int32_t* p) { ZT_AWB_PRINT(format, p[0] * kToReal, p[1] * kToReal); }

void LogGainTriple(const char* format, const int32_t* g) {
    ZT_AWB_PRINT(format, g[0] * kToReal, g[1] * kToReal, g[2] * kToReal);
}

// The block of the line calculations: the tuning's golden points (kept three
// times) and the module's.
ZtLineAdjBlock LineBlock(ZtAwbWrapState* wrap) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // Side effect: the tuning's golden points are also stored in the wrap, where the picture log
    // reads them.
    std::memcpy(wrap->reference_daylight, t.reference_daylight, sizeof wrap->reference_daylight);
    std::memcpy(wrap->reference_a, t.reference_a, sizeof wrap->reference_a);
    ZtLineAdjBlock b{};
    std::memcpy(b.reference_daylight, t.reference_daylight, sizeof b.reference_daylight);
    std::memcpy(b.reference_a, t.reference_a, sizeof b.reference_a);
    std::memcpy(b.module_daylight, wrap->module_daylight, sizeof b.module_daylight);
    std::memcpy(b.module_a, wrap->module_a, sizeof b.module_a);
    // Order is daylight rg, bg, then A rg, bg; the same four values fill both copy2 and copy3.
    const int32_t golden[4] = {t.reference_daylight[0], t.reference_daylight[1], t.reference_a[0], t.reference_a[1]};
    std::memcpy(b.copy2, golden, sizeof golden);
    std::memcpy(b.copy3, golden, sizeof golden);
    return b;
}

}  // namespace

void ZtAwbWrapCorrectLed(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    const int32_t bv = ZtAwbGetBv(wrap->engine);
    // Kept for the picture log.
    wrap->flash_bv = bv;
    // A cast entry the table does not hold counts as an empty one.
    static constexpr ZtAwbPreferredCastEntry kNone = {0, nullptr, nullptr, 0, 0};
    // Index 9 or more selects kNone. Its zero count leaves only method 4 or method 0 possible.
    const ZtAwbPreferredCastEntry& e = t.led_cast_entry < 9 ? wrap->setup->preferred_cast[t.led_cast_entry] : kNone;
    // 16.16 share of the flash; each method uses it differently, and some overwrite it.
    int32_t ratio = wrap->sup.mix_ratio;
    const uint8_t p = t.led_run_method;
    int method = 0;
    if (p == 4) {
        method = 4;
    } else if (e.count != 0 && (p == 1 || p == 2 || p == 3)) {
        // p = 4 always gives method 4. Methods 1 to 3 need a non-empty entry and fall back to 1
        // when p is 1 or the BV is below led_th_bv. Anything else leaves method 0, the plain light
        // mix. E.g. p = 3 with the BV under the threshold gives method 1.
        method = p == 1 || bv < t.led_th_bv ? 1 : p;
    }
    ZT_AWB_PRINT("[LED]Correct: PrmMode=%d runMude=%d: bv=%f th=%f", p, method, bv * kToReal, t.led_th_bv * kToReal);
    switch (method) {
        case 1: {
            // Run method 3 that fell back to method 1 may first return to the ambient point; the
            // flash cast factors below then scale whatever gains result.
            if (p == 3) LessCorrection(wrap, e, bv, gains, matrix);
            SetFlashCastParam(wrap);
            PreferredFactors(wrap, wrap->flash_factor);
            // Method 1 records a full flash share.
            ratio = kZtFixOne;
            ScaleGains(gains, wrap->flash_factor);
            LogGains("[LED]Correct: ctemp=%d : %f,%f,%f,%f,%f,%f", wrap, wrap->flash_factor, gains);
            break;
        }
        case 2:
        case 3:
            // Only method 3 may restore; method 2 always mixes on the engine's own result.
            if (method == 3) LessCorrection(wrap, e, bv, gains, matrix);
            CastMix(wrap, method, gains, &ratio);
            break;
        case 4:
            FlashMix(wrap, gains, matrix, ratio);
            break;
        default:
            ZT_AWB_PRINT("[LED]Correct: msqX=%f,msqR=%f,msqR=%f", wrap->flash_x * kToReal, wrap->flash_y * kToReal,
                         ratio * kToReal);
            // Method 0: the engine mixes the flash chromaticity into gains and matrix by the
            // ratio, overwriting both.
            ZtAwbCalcLightMix(wrap->engine, gains, matrix, wrap->flash_x, wrap->flash_y, ratio);
            break;
    }
    // Recorded for the picture log. flash_factor is written only by methods 1 to 4, and by method
    // 4 only with a flash colour. Otherwise it keeps an earlier frame's value or the zeros of
    // ZtAwbWrapClearLedLog.
    wrap->flash_method = method;
    wrap->flash_ratio = ratio;
    std::memcpy(wrap->flash_matrix, matrix, sizeof wrap->flash_matrix);
    std::memcpy(wrap->flash_gains, gains, sizeof wrap->flash_gains);
    ZtAwbGetDetectXy(wrap->engine, &wrap->flash_detect_x, &wrap->flash_detect_y);
    ZtAwbGetCurrentXy(wrap->engine, &wrap->flash_current_x, &wrap->flash_current_y);
}

void ZtAwbWrapCalcDualLedCurrent(ZtAwbWrapState* wrap) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // A null table counts as an empty one whatever its count.
    const uint32_t n = t.dual_led_table != nullptr ? t.dual_led_count : 0;
    if (n == 0) {
        // With no table the dual LED is off and its entry is zeroed; the history is left
        // untouched.
        wrap->dual_active = 0;
        std::memset(wrap->dual_entry, 0, sizeof wrap->dual_entry);
        return;
    }
    wrap->dual_active = 1;
    const int32_t* table = t.dual_led_table;
    ZtAwbEngine* e = wrap->engine;
    int32_t bv = ZtAwbGetBv(e);
    uint32_t index;
    // A forced index outside the table falls back to entry 0. The history then records a BV of 255
    // (in 16.16) instead of the measured one.
    if (wrap->dual_forced == 1) {
        index = wrap->dual_forced_index >= 0 && static_cast<uint32_t>(wrap->dual_forced_index) < n
                    ? static_cast<uint32_t>(wrap->dual_forced_index)
                    : 0;
        bv = 255 * kZtFixOne;
    } else {
        int32_t x = 0, y = 0;
        ZtAwbGetDetectXy(e, &x, &y);
        // A failed detection (a zero coordinate) keeps the last good chromaticity. The colour
        // temperature below and the history both use that saved value.
        if (x != 0 && y != 0) {
            wrap->dual_saved_x = x;
            wrap->dual_saved_y = y;
        }
        if (bv < t.dual_led_dark_bv) {
            // A dark index the table does not hold takes its last entry.
            index = t.dual_led_dark_index >= 0 && static_cast<uint32_t>(t.dual_led_dark_index) < n
                        ? static_cast<uint32_t>(t.dual_led_dark_index)
                        : n - 1;
            ZT_AWB_PRINT("[DualLED]Dark condition(0Lux):%d", static_cast<int>(index));
        } else {
            // Uses the saved chromaticity, which stays zero until a detection has succeeded.
            const int32_t cct = ZtAwbCalcCTemp(wrap->dual_saved_x, wrap->dual_saved_y);
            ZT_AWB_PRINT("[DualLED]asqCTemp=%f", cct * kToReal);
            // Each table row has nine words, the first a 16.16 colour temperature, in ascending
            // order. The first row at or above the measured temperature is taken, or the last when
            // none is. E.g. rows at 3000, 4000 and 5000 K with a measured 4500 K pick index 2.
            index = n - 1;
            if (cct <= table[0]) {
                index = 0;
            } else {
                for (uint32_t k = 0; k < n; ++k) {
                    if (table[9 * k] >= cct) {
                        index = k;
                        break;
                    }
                }
            }
        }
    }
    // The whole row, its threshold included, becomes the current entry.
    std::memcpy(wrap->dual_entry, table + 9 * index, sizeof wrap->dual_entry);
    wrap->dual_index = static_cast<int32_t>(index);
    ZT_AWB_PRINT("[DualLED]Index=%d,MainLedCTemp=%d", static_cast<int>(index), wrap->dual_entry[5]);
    // In camera mode 2 the saved index is set only for special flash 1; any other value stores -1.
    if (wrap->camera_mode == 2) wrap->dual_saved_index = wrap->special_flash == 1 ? wrap->dual_index : -1;
    // Shifts the history one place toward the end and drops the oldest, so slot 0 always holds the
    // newest.
    for (int k = kZtAwbDualLedHistory - 1; k > 0; --k) {
        wrap->dual_bv_history[k] = wrap->dual_bv_history[k - 1];
        wrap->dual_xy_history[k] = wrap->dual_xy_history[k - 1];
        wrap->dual_index_history[k] = wrap->dual_index_history[k - 1];
    }
    wrap->dual_bv_history[0] = bv;
    wrap->dual_xy_history[0] = PackXy(wrap->dual_saved_x, wrap->dual_saved_y);
    wrap->dual_index_history[0] = static_cast<uint8_t>(index);
}

void ZtAwbWrapSaveForLogDualLedStack(ZtAwbWrapState* wrap) {
    // Zeroing first leaves any part of a log array past the history's size at zero.
    std::memset(wrap->dual_bv_log, 0, sizeof wrap->dual_bv_log);
    std::memset(wrap->dual_xy_log, 0, sizeof wrap->dual_xy_log);
    std::memset(wrap->dual_index_log, 0, sizeof wrap->dual_index_log);
    std::memcpy(wrap->dual_bv_log, wrap->dual_bv_history, sizeof wrap->dual_bv_history);
    std::memcpy(wrap->dual_xy_log, wrap->dual_xy_history, sizeof wrap->dual_xy_history);
    std::memcpy(wrap->dual_index_log, wrap->dual_index_history, sizeof wrap->dual_index_history);
}

void ZtAwbWrapClearLedLog(ZtAwbWrapState* wrap) {
    // flash_method is not reset here and keeps the value from the last flash frame.
    wrap->flash_detect_x = wrap->flash_detect_y = 0;
    wrap->flash_current_x = wrap->flash_current_y = 0;
    wrap->flash_ratio = 0;
    wrap->flash_bv = 0;
    std::memset(wrap->flash_matrix, 0, sizeof wrap->flash_matrix);
    std::memset(wrap->flash_factor, 0, sizeof wrap->flash_factor);
    std::memset(wrap->flash_gains, 0, sizeof wrap->flash_gains);
}

void ZtAwbWrapBackupStatus(ZtAwbWrapState* wrap) {
    // backup[0..1] hold the engine's current white point and backup[2..3] the filtered cast
    // chromaticity. Zeros in the first pair mean there is no backup.
    ZtAwbGetCurrentXy(wrap->engine, &wrap->backup[0], &wrap->backup[1]);
    wrap->backup[2] = wrap->cast_x;
    wrap->backup[3] = wrap->cast_y;
    ZT_AWB_PRINT("[LED(%08x)]Backup xy: %f,%f", Tag(wrap), wrap->backup[0] * kToReal, wrap->backup[1] * kToReal);
}

void ZtAwbWrapClearBackupStatus(ZtAwbWrapState* wrap) { std::memset(wrap->backup, 0, sizeof wrap->backup); }

void ZtAwbWrapRestoreStatus(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    // With no backup, or a cleared one, gains and matrix are left untouched.
    if (wrap->backup[0] == 0 || wrap->backup[1] == 0) return;
    ZtAwbEngine* e = wrap->engine;
    ZT_AWB_PRINT("[LED(%08x)]Restore xy: %f,%f", Tag(wrap), wrap->backup[0] * kToReal, wrap->backup[1] * kToReal);
    wrap->last_x = wrap->cast_x = wrap->backup[2];
    wrap->last_y = wrap->cast_y = wrap->backup[3];
    // The slew filter is reset and all filters set to mode 0, so the restored point is not slewed
    // from the flash-lit one.
    ZtAwbWbGainLpf_Init(e);
    ZtAwbSetAutoMode(e, 0);
    ZtAwbWrapSetLpfModeAll(wrap, 0);
    // Detection is pinned to the backed-up cast point and the manual point to the backed-up white
    // point. One manual engine run then produces gains and matrix there before automatic mode
    // returns.
    ZtAwbSetDetectXy(e, wrap->backup[2], wrap->backup[3], 1);
    ZtAwbSetManualXy(e, wrap->backup[0], wrap->backup[1], 1);
    ZtAwbMain(e, gains, matrix);
    ZtAwbSetAutoMode(e, 1);
    // The cast filters restart from the backed-up cast chromaticity, not
    // from the flash-lit one they passed last.
    wrap->cast_x_lpf.value = wrap->cast_x;
    wrap->cast_y_lpf.value = wrap->cast_y;
    ZtAwbWrapSetLpfModeAll(wrap, 1);
    // Clearing makes the restore one-shot: a second call before the next backup does nothing.
    ZtAwbWrapClearBackupStatus(wrap);
}

namespace {

// Pre-gains outside the limits their own check sets (a module point that is
// zero, negative or far off) would wrap the 16.16 gains downstream: such a
// calibration is not applied.
bool PreGainsUsable(const ZtLineAdjWork& work, const int32_t* gains) {
    // Checks only gains[0] against bound slot 0 and gains[2] against bound slot 3; gains[1] is not
    // checked.
    return work.pgain_lower[0] <= gains[0] && gains[0] <= work.pgain_upper[0] && work.pgain_lower[3] <= gains[2] &&
           gains[2] <= work.pgain_upper[3];
}

void DropPreGains(ZtAwbWrapState* wrap) {
    // Unity pre-gains and identity matrices leave the engine's colours unchanged; line_ok 0
    // records the failure.
    for (int k = 0; k < 3; ++k) wrap->line_gains[k] = kZtFixOne;
    std::memcpy(wrap->line_forward, kIdentity, sizeof kIdentity);
    std::memcpy(wrap->line_inverse, kIdentity, sizeof kIdentity);
    wrap->line_ok = 0;
}

}  // namespace

void ZtAwbWrapLineAdjust(ZtAwbWrapState* wrap) {
    ZtAwbEngine* e = wrap->engine;
    const int32_t* setup_matrix = wrap->setup->rgb_to_xyz;
    // Mode 2 is the two-point adjustment and mode 1 the one-point one. Any other mode leaves the
    // engine as it is.
    if (wrap->line_mode == 2) {
        const ZtLineAdjBlock block = LineBlock(wrap);
        ZtAwbSetRGB2XYZMatrix(e, setup_matrix);
        // A two-point adjustment that cannot be made leaves the line
        // matrices at identity; its first step's pre-gains stay.
        std::memcpy(wrap->line_forward, kIdentity, sizeof kIdentity);
        std::memcpy(wrap->line_inverse, kIdentity, sizeof kIdentity);
        // line_ok is the calculation's own result. The range check below still decides whether the
        // pre-gains are applied.
        wrap->line_ok = ZtAwbSupCalcLineAdjustValue2p(&wrap->line_work, wrap->line_gains, wrap->line_forward,
                                                      wrap->line_inverse, &block, setup_matrix);
        // Pre-gains outside the bounds that the calculation stored in line_work are replaced by
        // unity gains and identity matrices.
        if (!PreGainsUsable(wrap->line_work, wrap->line_gains)) DropPreGains(wrap);
        ZtAwbSetSoftwarePreGain(e, wrap->line_gains);
        ZtAwbSetRGB2XYZMatrix(e, setup_matrix);
        // The forward and inverse line matrices reach the engine only in mode 2.
        ZtAwbSetLineAffineMatrix(e, wrap->line_forward, wrap->line_inverse);
        LogPoint("[calibration]Ref DNP: rg = %6.4f, bg = %6.4f", block.reference_daylight);
        LogPoint("[calibration]Ref A  : rg = %6.4f, bg = %6.4f", block.reference_a);
        LogPoint("[calibration]target DNP: rg = %6.4f, bg = %6.4f", block.module_daylight);
        LogPoint("[calibration]target A  : rg = %6.4f, bg = %6.4f", block.module_a);
        static const char* const kEst[3] = {"[calibration]Est  : %6.4f,%6.4f,%6.4f",
                                            "[calibration]Est  : %6.4f,%6.4f,%6.4f",
                                            "[calibration]Est  : %6.4f,%6.4f,%6.4f"};
        LogMatrixRows(kEst, setup_matrix);
        LogGainTriple("[calibration]Res Gain  : r = %6.4f, g = %6.4f, b = %6.4f", wrap->line_gains);
        static const char* const kFwd[3] = {"[calibration]Res Fwd0  : %6.4f,%6.4f,%6.4f",
                                            "[calibration]Res Fwd1  : %6.4f,%6.4f,%6.4f",
                                            "[calibration]Res Fwd2  : %6.4f,%6.4f,%6.4f"};
        static const char* const kInv[3] = {"[calibration]Res Inv0  : %6.4f,%6.4f,%6.4f",
                                            "[calibration]Res Inv1  : %6.4f,%6.4f,%6.4f",
                                            "[calibration]Res Inv2  : %6.4f,%6.4f,%6.4f"};
        LogMatrixRows(kFwd, wrap->line_forward);
        LogMatrixRows(kInv, wrap->line_inverse);
    } else if (wrap->line_mode == 1) {
        const ZtLineAdjBlock block = LineBlock(wrap);
        wrap->line_ok = ZtAwbSupCalcLineAdjustValue1p(&wrap->line_work, wrap->line_gains, &block);
        // A failed one-point calculation falls back to unity pre-gains.
        if (wrap->line_ok == 0) DropPreGains(wrap);
        LogPoint("[calibration]Ref DNP: rg = %6.4f, bg = %6.4f", block.reference_daylight);
        LogPoint("[calibration]target DNP: rg = %6.4f, bg = %6.4f", block.module_daylight);
        LogGainTriple("[calibration]Res Gain  : r = %6.4f, g = %6.4f, b = %6.4f", wrap->line_gains);
        // The engine gets the pre-gains as calculated; the normalised copy below is for the log
        // only.
        ZtAwbSetSoftwarePreGain(e, wrap->line_gains);
        int32_t normalised[3] = {wrap->line_gains[0], wrap->line_gains[1], wrap->line_gains[2]};
        ZtAwbCalcNormalizeGain(normalised);
        LogGainTriple("[calibration]Nor Gain  : r = %6.4f, g = %6.4f, b = %6.4f", normalised);
        ZtAwbSetRGB2XYZMatrix(e, setup_matrix);
    }
}

void ZtAwbWrapLineAdjustLed(ZtAwbWrapState* wrap) {
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // The tuning's default flash colour is set first, so it stays in place when there is no LED
    // calibration.
    wrap->flash_x = t.default_flash_xy[0];
    wrap->flash_y = t.default_flash_xy[1];
    if (wrap->led_calibration_mode != 1) return;
    const int32_t k255 = 255 * kZtFixOne;
    int32_t x = 0, y = 0;
    // A grey of 255 scaled by the module's rg and bg (R = 255 rg, G = 255, B = 255 bg), converted
    // to chromaticity.
    ZtAwbCalcXy(wrap->engine, ZtFixMul(k255, wrap->led_rg), k255, ZtFixMul(k255, wrap->led_bg), &x, &y);
    // The tuning offset is added to the calibrated point before clamping.
    const int32_t v[2] = {ZtFixAdd(x, t.flash_offset[0]), ZtFixAdd(y, t.flash_offset[1])};
    int32_t* out[2] = {&wrap->flash_x, &wrap->flash_y};
    for (int k = 0; k < 2; ++k) {
        // Computed in 64 bits so that default ± flash_clamp cannot overflow.
        const int64_t lo = int64_t{t.default_flash_xy[k]} - t.flash_clamp;
        const int64_t hi = int64_t{t.default_flash_xy[k]} + t.flash_clamp;
        *out[k] = static_cast<int32_t>(v[k] <= lo ? lo : v[k] >= hi ? hi : v[k]);
    }
}
