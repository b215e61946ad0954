// The wrap's flash handling and module calibration: the flash correction's
// methods against their closed forms, the backup and restore of the ambient
// white point, the flash colour from an LED calibration, the adjust matrix by
// BV, dual LED with a test tuning, and the line adjustment's modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "awb_wrap_harness.h"
#include "zt_line_adj.h"

namespace {

using awbtest::Fix;
using awbtest::Real;
using awbtest::WrapHarness;
namespace model = zt_awb_model;

// Daylight and tungsten illuminants from the colour model; the tests below converge the wrap under
// one of them before the flash paths run.
constexpr model::Xy kD65 = model::kIlluminantD65;
constexpr model::Xy kA = model::kIlluminantA;

// The flash cast entries (7 and 8) of the test tunings: constant factors, so
// that the flash cast differs from the normal one.
struct FlashCast {
    // Two 64-word tables, one passed as the dark and one as the bright table of a cast entry; only
    // their first eight words are set.
    int32_t rows[2][64];
    FlashCast() {
        for (auto& t : rows) {
            // Zeroes all 64 words first, so every word past the two rows stays zero.
            std::memset(t, 0, sizeof t);
            const double keys[2] = {5.0, 0.5};
            for (int r = 0; r < 2; ++r) {
                // Row r fills words 4r to 4r+3: a key (5.0 for row 0, 0.5 for row 1), then factors
                // 1.1, 1.0, 0.9, so any blend toward this cast raises red and lowers blue.
                t[4 * r] = Fix(keys[r]);
                t[4 * r + 1] = Fix(1.1);
                t[4 * r + 2] = Fix(1.0);
                t[4 * r + 3] = Fix(0.9);
            }
        }
    }
};
// The preferred-cast entries keep pointers into these rows, so the tables live at namespace scope
// for the whole run rather than inside a harness.
const FlashCast kFlashCast;

// Sets the wrap's LED run method and gives entries 7 and 8 the same cast: count 2, the dark and
// bright rows above, BV range -4 to 2. Because both entries are identical, whichever of them the
// wrap picks yields the same factors.
void WithFlashCast(ZtAwbWrapTuning& t, ZtAwbSetupProduct& p, uint8_t method) {
    t.led_run_method = method;
    for (int e = 7; e <= 8; ++e) p.preferred_cast[e] = {2, kFlashCast.rows[0], kFlashCast.rows[1], Fix(-4.0), Fix(2.0)};
}

// Preferred factors of the cast chromaticity under entry `index` (7 and 8:
// the flash entries) at the engine's BV.
void Factors(WrapHarness& h, int index, double* out) {
    // Loads the entry's parameters into the engine and corrects unit gains at the wrap's cast
    // chromaticity, so the preferred gain read back is the bare factor; the engine keeps this
    // entry's parameters afterwards.
    const ZtAwbPreferredCastEntry& c = h->setup->preferred_cast[index];
    ZtAwbSetPreferredCastParam(h.engine(), c.count, c.dark, c.bright, c.low_bv, c.high_bv);
    int32_t g[3] = {Fix(1.0), Fix(1.0), Fix(1.0)};
    ZtAwbCorrectPreferredCast(h.engine(), h->cast_x, h->cast_y, g);
    int32_t p[3];
    ZtAwbGetPreferredWBGain(h.engine(), p);
    for (int k = 0; k < 3; ++k) out[k] = Real(p[k]);
}

// A wrap converged on D65 at BV `bv`, the frame's result in h.gains/matrix.
void Converge(WrapHarness& h, double bv, model::Xy c = kD65, int frames = 40) {
    // Runs `frames` frames at a fixed light and BV; the default of 40 is meant to let the filters
    // settle.
    for (int i = 0; i < frames; ++i) h.Frame(c, bv);
}

// Returns the first of entries 0 to 4 whose high BV is at or above the engine's BV, and 6 when
// none is; entry 5 is never returned.
int NormalEntry(WrapHarness& h) {
    const int32_t bv = ZtAwbGetBv(h.engine());
    for (int k = 0; k <= 4; ++k) {
        if (bv <= h->setup->preferred_cast[k].high_bv) return k;
    }
    return 6;
}

// For run method 4 the expected flash factor blends the flash cast b with the normal cast a by t,
// the gains blend the full light mix with the ambient gains by the ratio and then take the factor,
// and the matrix blends without the factor.
TEST(ZtAwbWrapLed, MethodFourMixesTowardTheFlashAndItsCast) {
    for (double ratio : {0.0, 0.05, 0.1, 0.2, 0.3, 0.5, 0.8, 1.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) { WithFlashCast(t, p, 4); });
        // Tungsten ambient at BV 1, so the light mix at the flash colour differs clearly from the
        // ambient result.
        Converge(h, 1.0, kA);
        double a[3], b[3];
        Factors(h, 8, b);  // BV 1 lies above entry 7's high BV
        Factors(h, NormalEntry(h), a);
        int32_t fg[3], fm[9];
        // Light mix at full strength (ratio 1.0) at the flash colour: the flash end of the blend.
        ZtAwbCalcLightMix(h.engine(), fg, fm, h->flash_x, h->flash_y, Fix(1.0));
        int32_t gains[3], matrix[9];
        // The wrap corrects these copies, leaving h.gains and h.matrix as the ambient end of the
        // blend.
        std::memcpy(gains, h.gains, sizeof gains);
        std::memcpy(matrix, h.matrix, sizeof matrix);
        h->sup.mix_ratio = Fix(ratio);
        ZtAwbWrapCorrectLed(h.wrap.get(), gains, matrix);
        // Clamped ramp from ratio 0.1 to 0.5; for example, 0.3 gives (0.3 - 0.1) / 0.4 = 0.5,
        // while 0.05 clamps to 0 and 0.8 clamps to 1.
        const double t = std::min(std::max((ratio - 0.1) / 0.4, 0.0), 1.0);
        for (int k = 0; k < 3; ++k) {
            const double factor = b[k] * t + a[k] * (1.0 - t);
            EXPECT_NEAR(Real(h->flash_factor[k]), factor, 2e-4) << k;
            const double g = (Real(fg[k]) * ratio + Real(h.gains[k]) * (1.0 - ratio)) * factor;
            EXPECT_NEAR(Real(gains[k]), g, 5e-4) << k;
        }
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(Real(matrix[i]), Real(fm[i]) * ratio + Real(h.matrix[i]) * (1.0 - ratio), 2e-4) << i;
        }
        // The wrap records the method, ratio, BV, and the final gains and matrix it returned.
        EXPECT_EQ(h->flash_method, 4);
        EXPECT_EQ(h->flash_ratio, Fix(ratio));
        EXPECT_EQ(h->flash_bv, ZtAwbGetBv(h.engine()));
        EXPECT_EQ(std::memcmp(h->flash_gains, gains, sizeof gains), 0);
        EXPECT_EQ(std::memcmp(h->flash_matrix, matrix, sizeof matrix), 0);
    }
    // The exact ends: 0.1 gives the plain cast, 0.5 the flash cast.
    for (int32_t raw : {6553, 0x8000}) {
        WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) { WithFlashCast(t, p, 4); });
        Converge(h, 1.0, kA);
        int32_t want[3];
        // By the ramp above, 6553/65536 lies just under 0.1, so t clamps to 0 (normal entry), and
        // 0x8000 is exactly 0.5, so t is 1 (flash entry 8); the byte comparison demands exact
        // ends.
        const ZtAwbPreferredCastEntry& c = h->setup->preferred_cast[raw == 6553 ? NormalEntry(h) : 8];
        ZtAwbSetPreferredCastParam(h.engine(), c.count, c.dark, c.bright, c.low_bv, c.high_bv);
        int32_t g[3] = {Fix(1.0), Fix(1.0), Fix(1.0)};
        ZtAwbCorrectPreferredCast(h.engine(), h->cast_x, h->cast_y, g);
        ZtAwbGetPreferredWBGain(h.engine(), want);
        // Reloads the wrap's own cast parameters after the probe left one entry's parameters in
        // the engine.
        ZtAwbWrapSetPreferredCastParam(h.wrap.get(), 0);
        h->sup.mix_ratio = raw;
        ZtAwbWrapCorrectLed(h.wrap.get(), h.gains, h.matrix);
        EXPECT_EQ(std::memcmp(h->flash_factor, want, sizeof want), 0) << raw;
    }
}

// A zero flash x means the flash has no colour, so even at ratio 0.6 the gains and matrix come
// back bit-for-bit ambient.
TEST(ZtAwbWrapLed, MethodFourWithoutAFlashColourLeavesTheResult) {
    WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) { WithFlashCast(t, p, 4); });
    Converge(h, 1.0);
    h->flash_x = 0;
    int32_t gains[3], matrix[9];
    std::memcpy(gains, h.gains, sizeof gains);
    std::memcpy(matrix, h.matrix, sizeof matrix);
    h->sup.mix_ratio = Fix(0.6);
    ZtAwbWrapCorrectLed(h.wrap.get(), gains, matrix);
    EXPECT_EQ(std::memcmp(gains, h.gains, sizeof gains), 0);
    EXPECT_EQ(std::memcmp(matrix, h.matrix, sizeof matrix), 0);
}

// Run methods 2 and 3 do no light mix: the gains are the ambient gains times the factor. Below a
// ratio of 0.2 the flash cast's share equals the ratio; at 0.2 or more it takes all and the
// recorded ratio is 1. At BV 0, run method 2 is reported as method 1.
TEST(ZtAwbWrapLed, MethodsTwoAndThreeMixTheCastsBelowTheRatioThreshold) {
    struct Case {
        uint8_t p;
        double bv, ratio;
        int method;
        double c;  // share of the flash cast
        double ratio_used;
    };
    for (const Case k : {Case{2, 1.0, 0.2, 2, 1.0, 1.0}, Case{2, 1.0, 0.19, 2, 0.19, 0.19}, Case{2, 1.0, 0.9, 2, 1.0, 1.0},
                         Case{2, 0.0, 0.1, 1, 1.0, 1.0}, Case{3, 1.0, 0.15, 3, 0.15, 0.15},
                         Case{1, 1.0, 0.15, 1, 1.0, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "p " << int{k.p} << " bv " << k.bv << " ratio " << k.ratio);
        WrapHarness h([&](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) { WithFlashCast(t, p, k.p); });
        Converge(h, k.bv, kA);
        double a[3], b[3];
        // Picks entry 7 at or below its high BV, otherwise 8; the two are filled identically, so
        // either gives the same b.
        Factors(h, ZtAwbGetBv(h.engine()) > h->setup->preferred_cast[7].high_bv ? 8 : 7, b);
        Factors(h, NormalEntry(h), a);
        ZtAwbWrapSetPreferredCastParam(h.wrap.get(), 0);
        int32_t gains[3];
        std::memcpy(gains, h.gains, sizeof gains);
        h->sup.mix_ratio = Fix(k.ratio);
        ZtAwbWrapCorrectLed(h.wrap.get(), gains, h.matrix);
        EXPECT_EQ(h->flash_method, k.method);
        EXPECT_NEAR(Real(h->flash_ratio), k.ratio_used, 1e-4);
        for (int c = 0; c < 3; ++c) {
            // Share c of the flash cast plus the rest of the normal cast; for example, c = 0.19
            // gives 0.19·b + 0.81·a.
            const double f = b[c] * k.c + a[c] * (1.0 - k.c);
            EXPECT_NEAR(Real(h->flash_factor[c]), f, 2e-4);
            EXPECT_NEAR(Real(gains[c]), Real(h.gains[c]) * f, 5e-4);
        }
    }
}

// With cast entry 6 emptied (count 0), run method 7 is reported as method 0, and the result is
// exactly the light mix at the flash colour with the frame's mix ratio.
TEST(ZtAwbWrapLed, MethodZeroIsTheLightMixAtTheFlashColour) {
    WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) {
        WithFlashCast(t, p, 7);
        p.preferred_cast[6].count = 0;
    });
    Converge(h, 1.0, kA);
    int32_t want_g[3], want_m[9];
    // The expected result uses the same mix ratio of 0.4 that the wrap is given next, compared bit
    // for bit.
    ZtAwbCalcLightMix(h.engine(), want_g, want_m, h->flash_x, h->flash_y, Fix(0.4));
    h->sup.mix_ratio = Fix(0.4);
    ZtAwbWrapCorrectLed(h.wrap.get(), h.gains, h.matrix);
    EXPECT_EQ(h->flash_method, 0);
    EXPECT_EQ(std::memcmp(h.gains, want_g, sizeof want_g), 0);
    EXPECT_EQ(std::memcmp(h.matrix, want_m, sizeof want_m), 0);
    // Run method 1 with an empty cast entry is method 0 as well.
    WrapHarness e([](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) {
        WithFlashCast(t, p, 1);
        p.preferred_cast[6].count = 0;
    });
    Converge(e, 1.0);
    ZtAwbWrapCorrectLed(e.wrap.get(), e.gains, e.matrix);
    EXPECT_EQ(e->flash_method, 0);
}

// The backup stores the current white point in backup[0] and backup[1]; after 20 daylight frames,
// restoring returns the engine to that point and the cast point, turns auto mode and all filters
// on, and zeroes the backup.
TEST(ZtAwbWrapLed, BackupAndRestoreTheAmbientWhitePoint) {
    WrapHarness h;
    Converge(h, 2.0, kA);
    int32_t cx, cy;
    ZtAwbGetCurrentXy(h.engine(), &cx, &cy);
    const int32_t cast_x = h->cast_x, cast_y = h->cast_y;
    ZtAwbWrapBackupStatus(h.wrap.get());
    EXPECT_EQ(h->backup[0], cx);
    EXPECT_EQ(h->backup[1], cy);
    Converge(h, 2.0, kD65, 20);  // the flash light moves the white point
    ZtAwbWrapRestoreStatus(h.wrap.get(), h.gains, h.matrix);
    int32_t x, y;
    ZtAwbGetCurrentXy(h.engine(), &x, &y);
    EXPECT_EQ(x, cx);
    EXPECT_EQ(y, cy);
    EXPECT_EQ(h->cast_x, cast_x);
    EXPECT_EQ(h->last_y, cast_y);
    EXPECT_EQ(ZtAwbGetAutoMode(h.engine()), 1);
    EXPECT_EQ(h->lpf_all_mode, 1);
    // All four backup words are zero after a restore, and the next test shows that a zero in word
    // 0 or 1 makes a restore do nothing, so a second restore is a no-op.
    for (int32_t v : h->backup) EXPECT_EQ(v, 0);
    // The restored frame's gains are the engine's at the backed-up point.
    double g[3];
    // After normalisation, the restored frame's gains must lie within 3% of the golden tungsten
    // gains.
    awbtest::GoldenNormalised(kA, g);
    int32_t n[3] = {h.gains[0], h.gains[1], h.gains[2]};
    ZtAwbCalcNormalizeGain(n);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(Real(n[k]) / g[k], 1.0, 0.03) << k;
}

// A zero in backup word 0 or 1 marks the backup as absent: the restore leaves the white point, the
// cast, the gains, the matrix and the backup words unchanged.
TEST(ZtAwbWrapLed, RestoreWithoutABackupDoesNothing) {
    for (int zero : {0, 1}) {
        WrapHarness h;
        Converge(h, 2.0);
        ZtAwbWrapBackupStatus(h.wrap.get());
        h->backup[zero] = 0;
        // Snapshot of the four words, proving that a restore without a backup does not clear them
        // either.
        const std::vector<int32_t> backup(h->backup, h->backup + 4);
        Converge(h, 2.0, kA, 10);
        int32_t gains[3], matrix[9], x, y, x2, y2;
        std::memcpy(gains, h.gains, sizeof gains);
        std::memcpy(matrix, h.matrix, sizeof matrix);
        ZtAwbGetCurrentXy(h.engine(), &x, &y);
        const int32_t cast_x = h->cast_x;
        ZtAwbWrapRestoreStatus(h.wrap.get(), gains, matrix);
        ZtAwbGetCurrentXy(h.engine(), &x2, &y2);
        EXPECT_EQ(x2, x);
        EXPECT_EQ(y2, y);
        EXPECT_EQ(h->cast_x, cast_x);
        EXPECT_EQ(std::memcmp(gains, h.gains, sizeof gains), 0);
        EXPECT_EQ(std::memcmp(matrix, h.matrix, sizeof matrix), 0);
        EXPECT_EQ(std::vector<int32_t>(h->backup, h->backup + 4), backup);
    }
}

// LED calibration words of a module whose flash has chromaticity c: its
// sensor ratios less the tuning's flash offset (what a golden module's
// calibration holds for the default flash colour).
void LedWords(WrapHarness& h, model::Xy c) {
    // Takes the sensor response at c minus the tuning's flash offset and stores its R/G and B/G
    // ratios in Q16 as the calibration words; mode 1 marks them valid.
    const ZtAwbWrapTuning& t = *h->setup->tuning;
    double r[3];
    model::ResponseOf({c.x - Real(t.flash_offset[0]), c.y - Real(t.flash_offset[1])}, r);
    h->led_calibration_mode = 1;
    h->led_rg = Fix(r[0] / r[1]);
    h->led_bg = Fix(r[2] / r[1]);
}

// The flash colour is the default moved by the module's deviation, clamped per axis to ±0.01; for
// example, dx 0.02 gives 0.01, and dy -0.05 gives -0.01, while 0.005 and -0.004 pass unchanged.
TEST(ZtAwbWrapLed, FlashColourFromTheLedCalibrationClampedAroundTheDefault) {
    struct Case {
        double dx, dy;      // the module's flash from the default
        double want_x, want_y;
    };
    for (const Case k : {Case{0.0, 0.0, 0.0, 0.0}, Case{0.005, -0.004, 0.005, -0.004}, Case{0.02, 0.0, 0.01, 0.0},
                         Case{-0.02, 0.003, -0.01, 0.003}, Case{0.0, -0.05, 0.0, -0.01}, Case{0.03, 0.03, 0.01, 0.01}}) {
        WrapHarness h;
        const double x0 = Real(h->setup->tuning->default_flash_xy[0]), y0 = Real(h->setup->tuning->default_flash_xy[1]);
        LedWords(h, {x0 + k.dx, y0 + k.dy});
        ZtAwbWrapLineAdjustLed(h.wrap.get());
        EXPECT_NEAR(Real(h->flash_x), x0 + k.want_x, 1e-4) << k.dx << ", " << k.dy;
        EXPECT_NEAR(Real(h->flash_y), y0 + k.want_y, 1e-4) << k.dx << ", " << k.dy;
        // At the clamp the result must equal the default plus or minus the tuning's flash_clamp
        // exactly, not just within 1e-4.
        if (k.want_x == 0.01 || k.want_x == -0.01) {
            EXPECT_EQ(h->flash_x, h->setup->tuning->default_flash_xy[0] + (k.want_x > 0 ? 1 : -1) * h->setup->tuning->flash_clamp);
        }
    }
    WrapHarness h;
    // A point far from the default, which mode 0 must ignore entirely.
    LedWords(h, {0.40, 0.40});
    h->led_calibration_mode = 0;  // not valid: the default
    ZtAwbWrapLineAdjustLed(h.wrap.get());
    EXPECT_EQ(h->flash_x, h->setup->tuning->default_flash_xy[0]);
    EXPECT_EQ(h->flash_y, h->setup->tuning->default_flash_xy[1]);
}

// Adjust tables whose three matrices differ: diagonal 1.1, 1.2, 1.3 times
// the table's tag.
struct AdjustTables {
    // Four tables sharing BV keys -3, -2.5, 7.5 and 8; matrix m of table i has diagonal (1 +
    // 0.1(m+1))·(1+i). For example, table 2, matrix 1 gives 1.2 × 3 = 3.6.
    ZtAwbAdjustCcTable table[4];
    const ZtAwbAdjustCcTable* dual[2];
    AdjustTables() {
        for (int i = 0; i < 4; ++i) {
            ZtAwbAdjustCcTable& t = table[i];
            std::memset(&t, 0, sizeof t);
            const double bv[4] = {-3.0, -2.5, 7.5, 8.0};
            for (int k = 0; k < 4; ++k) t.bv[k] = Fix(bv[k]);
            for (int m = 0; m < 3; ++m) {
                // Indices 0, 4 and 8 are the diagonal of a row-major 3×3 matrix.
                for (int d = 0; d < 3; ++d) t.matrix[m][4 * d] = Fix((1.0 + 0.1 * (m + 1)) * (1.0 + i));
            }
        }
        dual[0] = &table[3];
        dual[1] = &table[3];
    }
};
const AdjustTables kAdjust;

// The first diagonal word of the wrap's adjust matrix, which identifies both the matrix and the
// table by the factors above.
double Diagonal(const WrapHarness& h) { return Real(h.wrap->sup.adjust_matrix[0]); }

// Below BV -3 matrix 0 holds, from -3 to -2.5 it blends linearly (-2.75 gives 1.15), then matrix 1
// holds up to 7.5, it blends up to 8, and matrix 2 holds above. Without flash the tag-1 table
// applies; with led_mode set, the tag-3 table does.
TEST(ZtAwbWrapLed, AdjustMatrixByBvAndFlash) {
    struct Case {
        double bv;
        double m;  // the matrix's factor before the table's tag
    };
    for (const Case k : {Case{-5.0, 1.1}, Case{-3.0, 1.1}, Case{-2.75, 1.15}, Case{-2.5, 1.2}, Case{0.0, 1.2},
                         Case{7.5, 1.2}, Case{7.75, 1.25}, Case{8.0, 1.3}, Case{12.0, 1.3}}) {
        for (int flash : {0, 1}) {
            WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) {
                for (int i = 0; i < 4; ++i) t.adjust_cc[i] = &kAdjust.table[i];
            });
            // BV filter off, so the set BV reaches the table lookup unfiltered.
            ZtAwbWrapSetBvLpfMode(h.wrap.get(), 0);
            ZtAwbSetBv(h.engine(), Fix(k.bv));
            h->sup.led_mode = static_cast<uint8_t>(flash);
            ZtAwbWrapUpdateAdjustCC(h.wrap.get());
            EXPECT_NEAR(Diagonal(h), k.m * (flash ? 3.0 : 1.0), 2e-4) << k.bv << " flash " << flash;
            if (flash) {
                // 36 bytes are the nine 32-bit words; under flash the LED adjust matrix equals the
                // adjust matrix.
                EXPECT_EQ(std::memcmp(h->sup.led_adjust_matrix, h->sup.adjust_matrix, 36), 0);
            }
        }
    }
}

// Five dual-LED entries with keys 3000 to 7000 K; the main LED temperature
// (sixth word) a tag of the entry.
struct DualLed {
    // Five entries of nine words: word 0 holds the key temperature in Q16 (3000, 4000 … 7000 K),
    // and word 5 holds the tag 100+e, so the test can tell which entry was copied.
    int32_t table[5 * 9];
    DualLed() {
        std::memset(table, 0, sizeof table);
        for (int e = 0; e < 5; ++e) {
            table[9 * e] = (3000 + 1000 * e) * 65536;
            table[9 * e + 5] = 100 + e;
        }
    }
};
const DualLed kDual;

// Without this table the dual LED stays off, as a later test checks.
void WithDualLed(ZtAwbWrapTuning& t, ZtAwbSetupProduct&) {
    t.dual_led_table = kDual.table;
    t.dual_led_count = 5;
}

// Cases: tungsten gives index 0, 4500 K gives 2, 5500 K gives 3, and D65 gives 4; at BV -7.5 the
// index is 4 under either light. A forced index is used as given when in range (2), 7 and -1 give
// 0, and forced runs record a BV of 255.
TEST(ZtAwbWrapLed, DualLedIndexByTemperatureDarkAndForced) {
    struct Case {
        model::Xy light;
        double bv;
        uint8_t forced;
        int32_t forced_index;
        int32_t index;
        double history_bv;
    };
    const model::Xy k4500 = model::Planck(4500.0);
    for (const Case k : {Case{kA, 2.0, 0, 0, 0, 2.0}, Case{k4500, 2.0, 0, 0, 2, 2.0}, Case{kD65, 2.0, 0, 0, 4, 2.0},
                         Case{model::Planck(5500.0), 2.0, 0, 0, 3, 2.0}, Case{kD65, -7.5, 0, 0, 4, -7.5},
                         Case{kA, -7.5, 0, 0, 4, -7.5}, Case{kA, 2.0, 1, 2, 2, 255.0}, Case{kA, 2.0, 1, 7, 0, 255.0},
                         Case{kD65, 2.0, 1, -1, 0, 255.0}}) {
        SCOPED_TRACE(testing::Message() << "x " << k.light.x << " bv " << k.bv << " forced " << int{k.forced});
        WrapHarness h(WithDualLed);
        Converge(h, k.bv, k.light);
        h->dual_forced = k.forced;
        h->dual_forced_index = k.forced_index;
        ZtAwbWrapCalcDualLedCurrent(h.wrap.get());
        EXPECT_EQ(h->dual_active, 1);
        EXPECT_EQ(h->dual_index, k.index);
        // The whole entry is copied from the table, checked by its tag word and its key word.
        EXPECT_EQ(h->dual_entry[5], 100 + k.index);
        EXPECT_EQ(h->dual_entry[0], kDual.table[9 * k.index]);
        EXPECT_NEAR(Real(h->dual_bv_history[0]), k.history_bv, 0.02);
        EXPECT_EQ(h->dual_index_history[0], k.index);
    }
}

// With no table, the calculation clears the active flag and zeroes every entry word, even ones set
// beforehand.
TEST(ZtAwbWrapLed, DualLedOffWithoutATable) {
    WrapHarness h;
    Converge(h, 2.0);
    h->dual_active = 1;
    h->dual_entry[3] = 9;
    ZtAwbWrapCalcDualLedCurrent(h.wrap.get());
    EXPECT_EQ(h->dual_active, 0);
    for (int32_t v : h->dual_entry) EXPECT_EQ(v, 0);
}

// Four calculations at rising BVs; the log keeps the newest three, newest first. By the light
// order, the expected indices are 4500 K → 2, D65 → 4, 5500 K → 3, and tungsten → 0.
TEST(ZtAwbWrapLed, DualLedHistoriesAreThreeDeepInTheLog) {
    WrapHarness h(WithDualLed);
    const model::Xy lights[4] = {kA, model::Planck(5500.0), kD65, model::Planck(4500.0)};
    const double bvs[4] = {1.0, 2.0, 3.0, 4.0};
    uint32_t xy[4];
    for (int i = 0; i < 4; ++i) {
        Converge(h, bvs[i], lights[i], 30);
        ZtAwbWrapCalcDualLedCurrent(h.wrap.get());
        int32_t x, y;
        ZtAwbGetDetectXy(h.engine(), &x, &y);
        // The detected x goes in the high 16 bits and y in the low 16, the packed form the log
        // stores at offset 312.
        xy[i] = static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y);
    }
    ZtAwbWrapSaveForLogDualLedStack(h.wrap.get());
    uint8_t log[kZtAwbWrapLogSize];
    ZtAwbWrapGetLog(h.wrap.get(), log);
    int32_t bv_log[4];
    uint32_t xy_log[4];
    std::memcpy(bv_log, log + 296, sizeof bv_log);
    std::memcpy(xy_log, log + 312, sizeof xy_log);
    const uint8_t index_want[4] = {2, 4, 3, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(Real(bv_log[i]), bvs[3 - i], 0.05) << i;
        EXPECT_EQ(xy_log[i], xy[3 - i]) << i;
        EXPECT_EQ(log[328 + i], index_want[i]) << i;
    }
    // The fourth slot stays zero, because the history is three deep.
    EXPECT_EQ(bv_log[3], 0);
    EXPECT_EQ(xy_log[3], 0u);
    EXPECT_EQ(log[331], 0);
}

// A dual-LED index beyond the per-index tables takes the normal choice.
TEST(ZtAwbWrapLed, DualIndexOutsideTheTablesTakesTheNormalChoice) {
    struct Case {
        uint32_t x_tables, adjust_tables;
        bool dual_x, dual_adjust;
    };
    // Nine indoor X tables of 40 words, table i filled with 0.1(i+1); a current value of 0.9 can
    // only come from table 8, which exists only when the count is 9.
    std::vector<int32_t> x_tables(9 * 40);
    for (int i = 0; i < 9; ++i) {
        for (int k = 0; k < 40; ++k) x_tables[40 * i + k] = Fix(0.1 * (i + 1));
    }
    // Adjust count 2 leaves index 4 outside the dual tables, so the normal tag-3 table applies
    // (1.2 × 3); count 5 selects the dual tag-4 table (1.2 × 4). The factor 1.2 comes from BV 2
    // lying on matrix 1.
    for (const Case k : {Case{9, 2, true, false}, Case{7, 5, false, true}}) {
        WrapHarness h([&](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) {
            WithDualLed(t, p);
            t.dual_led_x_table = 1;
            p.indoor_x_count = k.x_tables;
            p.indoor_x_tables = x_tables.data();
            static const ZtAwbAdjustCcTable* const dual[5] = {&kAdjust.table[3], &kAdjust.table[3], &kAdjust.table[3],
                                                               &kAdjust.table[3], &kAdjust.table[3]};
            t.adjust_cc_dual_led = dual;
            t.adjust_cc_dual_led_count = k.adjust_tables;
            t.adjust_cc[2] = &kAdjust.table[2];
        });
        // Map range 0 before converging; it is asserted again after the update.
        ZtAwbSetMapRange(h.engine(), 0);
        Converge(h, 2.0, kD65, 10);
        h->dual_forced = 1;
        h->dual_forced_index = 4;
        ZtAwbWrapCalcDualLedCurrent(h.wrap.get());
        ASSERT_EQ(h->dual_index, 4);
        // Both the wrap's flash frame and the input's flash flag are set, so the update takes the
        // flash path, where the per-index tables apply.
        h->flash_frame = 1;
        h.input.flash = 1;
        h.Update(2.0);
        ASSERT_EQ(ZtAwbGetMapRange(h.engine()), 0);
        EXPECT_EQ(h->x_table.current[0] == Fix(0.9), k.dual_x) << k.x_tables;
        ZtAwbWrapUpdateAdjustCC(h.wrap.get());
        EXPECT_NEAR(Diagonal(h), 1.2 * (k.dual_adjust ? 4.0 : 3.0), 1e-3) << k.adjust_tables;
    }
}

// A method-4 correction fills the flash fields first; clearing must then zero log bytes 88 to 163.
TEST(ZtAwbWrapLed, ClearLedLogZeroesTheFlashFields) {
    WrapHarness h([](ZtAwbWrapTuning& t, ZtAwbSetupProduct& p) { WithFlashCast(t, p, 4); });
    Converge(h, 1.0);
    h->sup.mix_ratio = Fix(0.5);
    ZtAwbWrapCorrectLed(h.wrap.get(), h.gains, h.matrix);
    ZtAwbWrapClearLedLog(h.wrap.get());
    uint8_t log[kZtAwbWrapLogSize];
    ZtAwbWrapGetLog(h.wrap.get(), log);
    for (int i = 88; i < 164; ++i) EXPECT_EQ(log[i], 0) << i;
}

// The line adjustment's modes on the engine: pre-gains, RGB-to-XYZ matrix
// with them, and the line matrices.
TEST(ZtAwbWrapLed, LineAdjustmentModes) {
    const auto pre_gain = [](WrapHarness& h, int k) { return Real(h.engine()->param->pre_gain[k]); };
    // True when both the forward and the inverse line maps equal the identity affine {1, 0, 0, 0,
    // 1, 0}.
    const auto identity_line = [](WrapHarness& h) {
        const ZtAwbMapRecord* m = h.engine()->work->map_record;
        const ZtAwbAffine id = {Fix(1.0), 0, 0, 0, Fix(1.0), 0};
        return std::memcmp(&m->map_forward, &id, sizeof id) == 0 && std::memcmp(&m->map_inverse, &id, sizeof id) == 0;
    };
    {  // mode 0: nothing
        WrapHarness h;
        h->line_mode = 0;
        // A planted module point that mode 0 must ignore: every pre-gain stays exactly 1.0.
        h->module_daylight[0] = Fix(0.6);
        ZtAwbWrapLineAdjust(h.wrap.get());
        for (int k = 0; k < 3; ++k) EXPECT_EQ(pre_gain(h, k), 1.0);
    }
    {  // mode 1: the daylight point's ratios
        WrapHarness h;
        h->line_mode = 1;
        // R/G 5% above and B/G 4% below the golden daylight ratios 0.5273 and 0.6934, so the
        // expected pre-gain ratios are 1/1.05 and 1/0.96.
        h->module_daylight[0] = Fix(0.5273 * 1.05);
        h->module_daylight[1] = Fix(0.6934 * 0.96);
        ZtAwbWrapLineAdjust(h.wrap.get());
        EXPECT_NEAR(pre_gain(h, 0) / pre_gain(h, 1), 1.0 / 1.05, 1e-3);
        EXPECT_NEAR(pre_gain(h, 2) / pre_gain(h, 1), 1.0 / 0.96, 1e-3);
        EXPECT_TRUE(identity_line(h));
        int32_t m[9];
        ZtAwbWrapGetRGB2XYZMatrix(h.wrap.get(), m);
        const int32_t* golden = h->setup->rgb_to_xyz;
        // The first RGB-to-XYZ element equals the golden one times the red pre-gain.
        EXPECT_NEAR(Real(h.engine()->param->rgb_to_xyz[0]), Real(golden[0]) * pre_gain(h, 0), 1e-3);
    }
    {  // mode 2: the A point's ratios and a line matrix that is not identity
        WrapHarness h;
        h->line_mode = 2;
        // Daylight deviations of 1.04 and 0.97 against A deviations of 1.05 and 0.95: the expected
        // pre-gains follow the A point.
        h->module_daylight[0] = Fix(0.5273 * 1.04);
        h->module_daylight[1] = Fix(0.6934 * 0.97);
        h->module_a[0] = Fix(0.7979 * 1.05);
        h->module_a[1] = Fix(0.3701 * 0.95);
        ZtAwbWrapLineAdjust(h.wrap.get());
        EXPECT_EQ(h->line_ok, 1);
        EXPECT_NEAR(pre_gain(h, 0) / pre_gain(h, 1), 1.0 / 1.05, 1e-3);
        EXPECT_NEAR(pre_gain(h, 2) / pre_gain(h, 1), 1.0 / 0.95, 1e-3);
        EXPECT_FALSE(identity_line(h));
    }
    {  // mode 2 that fails (the module's two points coincide): identity lines,
       // the first step's pre-gains kept
        WrapHarness h;
        h->line_mode = 2;
        h->module_a[0] = h->module_daylight[0] = Fix(0.7979 * 1.05);
        h->module_a[1] = h->module_daylight[1] = Fix(0.3701 * 0.95);
        h.engine()->work->map_record->map_forward.a = Fix(2.0);  // a stale matrix
        ZtAwbWrapLineAdjust(h.wrap.get());
        EXPECT_EQ(h->line_ok, 0);
        // Replacing the stale 2.0 shows that a failed mode 2 resets both line maps to identity.
        EXPECT_TRUE(identity_line(h));
        EXPECT_NEAR(pre_gain(h, 0) / pre_gain(h, 1), 1.0 / 1.05, 1e-3);
        EXPECT_NEAR(pre_gain(h, 2) / pre_gain(h, 1), 1.0 / 0.95, 1e-3);
    }
    // A module point that is zero or negative gives pre-gains outside
    // their check's limits: the calibration is not applied.
    for (const int mode : {1, 2}) {
        // Zero and -0.5 as the red ratio of both module points.
        for (const int32_t bad : {0, -Fix(0.5)}) {
            WrapHarness h;
            h->line_mode = mode;
            h->module_daylight[0] = h->module_a[0] = bad;
            h->module_daylight[1] = Fix(0.6934);
            h->module_a[1] = Fix(0.3701);
            ZtAwbWrapLineAdjust(h.wrap.get());
            EXPECT_EQ(h->line_ok, 0) << mode << " " << bad;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(pre_gain(h, k), 1.0) << mode << " " << bad;
            EXPECT_TRUE(identity_line(h)) << mode << " " << bad;
        }
    }
}

}  // namespace
