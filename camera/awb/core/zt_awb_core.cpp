/*
 * Runs a 16.16 fixed-point auto white balance over the param, work and stat blocks of a
 * ZtAwbEngine. ZtAwbInitLib201606287 resets gains, matrices and filters and seeds the white point.
 * ZtAwbSetColorSource loads the colour-source table and sorts it by key for
 * ZtAwbGetInterpolateColorData. Each ZtAwbMain call then detects a white point, filters it into
 * current_x/current_y and turns that point into normalised gains and a colour matrix. The line
 * colour matrix and pre-gain are folded into data at the time of the setter calls that use them,
 * so their order matters.
 */
#include <cstring>

#include "zt_awb_engine.h"
#include "zt_version.h"

namespace {

constexpr int32_t kIdentity[9] = {kZtFixOne, 0, 0, 0, kZtFixOne, 0, 0, 0, kZtFixOne};

// The direction along which colour sources are sorted and searched:
// 0.8253 x + 0.5647 y.
constexpr int32_t kKeyX = 54087;
constexpr int32_t kKeyY = 37006;

// A new white point nearer than this to the current one (about 0.001) is not
// fed to the filter, so the result does not creep with noise.
constexpr int64_t kDeadZone = 65;

const ZtVersionRecord kZtAwbVersion = {
    "AWB", "Inst", "", 4, 5, 0, 690, "", 0x9999, 0x9999, 0x2016, 0x1026, 0x2031, {}};

// Projection onto the sort direction, shared by the sorting in ZtAwbSetColorSource and the search
// in ZtAwbGetInterpolateColorData. For example, (0.30, 0.30) gives about 0.417.
int32_t Key(int32_t x, int32_t y) { return ZtFixMac2(kKeyX, x, kKeyY, y); }

void CopyMatrix(int32_t* dst, const int32_t* src) { std::memcpy(dst, src, 9 * sizeof(int32_t)); }

// Subtracts in 64 bits, so the difference of two extreme int32 values cannot wrap.
int64_t Distance(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return d < 0 ? -d : d;
}

// Gains (G/R, 1.0, G/B) of chromaticity (x, y) through the inverse matrix,
// normalised; false (gains untouched) when R, G or B is 0.
bool IdealGains(ZtAwbEngine* engine, int32_t* gains, int32_t x, int32_t y) {
    // x and y are copies, so the inverse transform leaves the caller's point unchanged.
    ZtAwbExecAvAffineInv(engine, &x, &y);
    const int32_t z = ZtFixSub(ZtFixSub(kZtFixOne, x), y);
    const int32_t* m = engine->param->xyz_to_rgb;
    const int32_t r = ZtFixMac3(m[0], x, m[1], y, m[2], z);
    const int32_t g = ZtFixMac3(m[3], x, m[4], y, m[5], z);
    const int32_t b = ZtFixMac3(m[6], x, m[7], y, m[8], z);
    // A 32-bit product R * G * B would wrap to 0 for ordinary values (1.0 each
    // gives 2^48): test the factors instead.
    if (r == 0 || g == 0 || b == 0) return false;
    // For example, r 0.5, g 1.0 and b 0.25 give gains of 2.0, 1.0 and 4.0. Normalisation leaves
    // these unchanged because the smallest gain is already 1.0.
    gains[0] = ZtFixDiv(g, r);
    gains[1] = kZtFixOne;
    gains[2] = ZtFixDiv(g, b);
    ZtAwbCalcNormalizeGain(gains);
    return true;
}

}  // namespace

// Byte sizes of the param, work and stat blocks, in that order.
void ZtAwbGetWorkMemSize(int16_t* sizes) {
    sizes[0] = static_cast<int16_t>(sizeof(ZtAwbParam));
    sizes[1] = static_cast<int16_t>(sizeof(ZtAwbWork));
    sizes[2] = static_cast<int16_t>(sizeof(ZtAwbStat));
}

// auto_mode is held at 0 during the helper calls and set to 1 only at the end, so automatic
// detection is on after init. The result is ZtAwbInitWhiteMap's.
int32_t ZtAwbInitLib201606287(ZtAwbEngine* engine) {
    ZtAwbParam* p = engine->param;
    ZtAwbWork* w = engine->work;
    for (int i = 0; i < 3; ++i) p->pre_gain[i] = kZtFixOne;
    CopyMatrix(p->line_color_matrix, kIdentity);
    CopyMatrix(p->adjust_color_matrix, kIdentity);
    w->auto_mode = 0;
    w->ideal_gain_mode = 0;
    w->gain_lpf_started = 0;
    for (int i = 0; i < 3; ++i) w->gain_lpf_in[i] = w->gain_lpf_out[i] = 0;
    ZtAwbSetPreferredInit(engine);
    ZtAwbInitStatistics(engine);
    w->detect_x = w->current_x = kZtAwbStartX;
    w->detect_y = w->current_y = kZtAwbStartY;
    // The filter is seeded only after current_x/current_y hold the start point.
    ZtAwbInitXyLpf(engine, &w->current_x, &w->current_y);
    w->ideal_gain_mode = 0;
    w->movie_flag = 0;
    w->auto_mode = 1;
    return ZtAwbInitWhiteMap(engine, &w->detect_x, &w->detect_y, &p->map, &w->map_range);
}

int32_t ZtAwbMain(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix) {
    ZtAwbWork* w = engine->work;
    if (w->auto_mode == 1) {
        ZtAwbGetTotalStatisticsXy(engine, &w->detect_x, &w->detect_y);
        int32_t x = 0;
        int32_t y = 0;
        // The target reaches the filter only if a conversion function is set, it succeeds, and the
        // target is more than kDeadZone from the current point on at least one axis. For example,
        // a move of 0.0005 in x and 0.0008 in y (33 and 52 raw) is ignored.
        if (w->ctemp_func != nullptr && w->ctemp_func(engine, w->detect_x, w->detect_y, &x, &y) != 0 &&
            (Distance(x, w->current_x) > kDeadZone || Distance(y, w->current_y) > kDeadZone)) {
            ZtAwbExecXyLpf(engine, x, y);
        }
        // The movie filter step runs on every automatic frame, whether or not a target was fed.
        ZtAwbExecXyMovieLpf(engine);
    }
    ZtAwbGetInterpolateColorData(engine, gains, matrix, w->current_x, w->current_y);
    // In ideal mode the interpolated gains are replaced and the interpolated matrix is kept. If
    // the ideal gains fail, the defaults from ZtAwbSetColorSource are used.
    if (w->ideal_gain_mode == 1) {
        if (!IdealGains(engine, gains, w->current_x, w->current_y)) {
            for (int i = 0; i < 3; ++i) gains[i] = w->default_gain[i];
        }
    } else {
        for (int i = 0; i < 3; ++i) gains[i] = ZtFixMul(gains[i], engine->param->pre_gain[i]);
    }
    ZtAwbCalcNormalizeGain(gains);
    // Returns the normalised third (G/B) gain.
    return gains[2];
}

void ZtAwbSetAutoMode(ZtAwbEngine* engine, int32_t mode) { engine->work->auto_mode = mode; }
int32_t ZtAwbGetAutoMode(ZtAwbEngine* engine) { return engine->work->auto_mode; }
void ZtAwbSetColorOffsetMode(ZtAwbEngine* engine, int32_t mode) { engine->work->color_offset_mode = mode; }
int32_t ZtAwbGetColorOffsetMode(ZtAwbEngine* engine) { return engine->work->color_offset_mode; }

// Ignored unless automatic mode is off. With through_line set, the point first goes through the
// line affine map.
void ZtAwbSetManualXy(ZtAwbEngine* engine, int32_t x, int32_t y, int32_t through_line) {
    ZtAwbWork* w = engine->work;
    if (w->auto_mode != 0) return;
    if (through_line != 0) ZtAwbMultiplyXyByLineAffineMatrix(engine, &x, &y);
    w->current_x = x;
    w->current_y = y;
}

// Overwrites both the indoor and the outdoor means, in any mode.
void ZtAwbSetDetectXy(ZtAwbEngine* engine, int32_t x, int32_t y, int32_t through_line) {
    if (through_line != 0) ZtAwbMultiplyXyByLineAffineMatrix(engine, &x, &y);
    ZtAwbStat* s = engine->stat;
    s->indoor_mean_x = s->outdoor_mean_x = x;
    s->indoor_mean_y = s->outdoor_mean_y = y;
}

int32_t ZtAwbGetCurrentXy(ZtAwbEngine* engine, int32_t* x, int32_t* y) {
    *x = engine->work->current_x;
    *y = engine->work->current_y;
    return *x;
}

int32_t ZtAwbGetDetectXy(ZtAwbEngine* engine, int32_t* x, int32_t* y) {
    *x = engine->work->detect_x;
    *y = engine->work->detect_y;
    return *x;
}

int32_t ZtAwbGetOverallXy(ZtAwbEngine* engine, int32_t* x, int32_t* y) {
    *x = engine->stat->all_mean_x;
    *y = engine->stat->all_mean_y;
    return *x;
}

int32_t ZtAwbGetDetectXy_Ex(ZtAwbEngine* engine, int32_t range, int32_t* x, int32_t* y) {
    return ZtAwbGetDetectXy_Ex_DetailMapRange(engine, range, range, x, y);
}

// Returns 1 with the table's point, or 0 with (0, 0) when the table lookup fails. The statistics
// mean is only an intermediate value.
int32_t ZtAwbGetDetectXy_Ex_DetailMapRange(ZtAwbEngine* engine, int32_t stat_range, int32_t table_range,
                                           int32_t* x, int32_t* y) {
    int32_t mx = 0;
    int32_t my = 0;
    ZtAwbGetTotalStatisticsXy_Ex(engine, stat_range, &mx, &my);
    if (ZtAwbReferCTempTblFunc_Ex_DetailMapRange(engine, stat_range, table_range, mx, my, x, y) == 0) {
        *x = 0;
        *y = 0;
        return 0;
    }
    return 1;
}

void ZtAwbSetIdealWbGainMode(ZtAwbEngine* engine, int32_t mode) { engine->work->ideal_gain_mode = mode; }
int32_t ZtAwbGetIdealWbGainMode(ZtAwbEngine* engine) { return engine->work->ideal_gain_mode; }
// The line matrix only affects sources loaded later. The adjust matrix is applied on every
// interpolation.
void ZtAwbSetLineColorMatrix(ZtAwbEngine* engine, const int32_t* m) {
    CopyMatrix(engine->param->line_color_matrix, m);
}
void ZtAwbSetAdjColorMatrix(ZtAwbEngine* engine, const int32_t* m) {
    CopyMatrix(engine->param->adjust_color_matrix, m);
}

// Stored normalised: (2.0, 1.5, 3.0) becomes (1.333, 1.0, 2.0).
void ZtAwbSetSoftwarePreGain(ZtAwbEngine* engine, const int32_t* gains) {
    int32_t g[3] = {gains[0], gains[1], gains[2]};
    ZtAwbCalcNormalizeGain(g);
    for (int i = 0; i < 3; ++i) engine->param->pre_gain[i] = g[i];
}

void ZtAwbSetRGB2XYZMatrix(ZtAwbEngine* engine, const int32_t* m) {
    ZtAwbParam* p = engine->param;
    // Column c is scaled by pre_gain[c], so the current pre-gain is folded in here and later
    // pre-gain changes do not reach this matrix.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) p->rgb_to_xyz[3 * r + c] = ZtFixMul(m[3 * r + c], p->pre_gain[c]);
    }
    // Inverted before row 3 is rewritten, so xyz_to_rgb inverts the real pre-gained matrix. If
    // inversion returns 0, the identity is used instead.
    if (ZtAwbUtil3x3MInverse(p->xyz_to_rgb, p->rgb_to_xyz) == 0) CopyMatrix(p->xyz_to_rgb, kIdentity);
    // Row 3 becomes X+Y+Z per column, so ZtAwbCalcXy's third sum is S. ZtAwbGetRGB2XYZMatrix
    // returns this altered form.
    for (int c = 0; c < 3; ++c) {
        p->rgb_to_xyz[6 + c] = ZtFixAdd(ZtFixAdd(p->rgb_to_xyz[c], p->rgb_to_xyz[3 + c]), p->rgb_to_xyz[6 + c]);
    }
}

void ZtAwbGetRGB2XYZMatrix(ZtAwbEngine* engine, int32_t* m) { CopyMatrix(m, engine->param->rgb_to_xyz); }

void ZtAwbGetLightMixXy(ZtAwbEngine* engine, int32_t* x, int32_t* y) {
    *x = engine->work->light_mix_x;
    *y = engine->work->light_mix_y;
}

void ZtAwbGetVersion(uint16_t* out) {
    out[0] = 0x0504;
    out[1] = 0;
}

void ZtAwbGetInternalVer(uint8_t* out) { ZtVersionRecordWrite(kZtAwbVersion, out); }

void ZtAwbGetBuildDateTimeBcd(uint16_t* out) {
    out[0] = kZtAwbVersion.date2_year;
    out[1] = kZtAwbVersion.date2_month_day;
    out[2] = kZtAwbVersion.time;
}

// Divides by the smallest gain so that it becomes 1.0. For example, (1.0, 2.0, 0.5) becomes (2.0,
// 4.0, 1.0).
int32_t ZtAwbCalcNormalizeGain(int32_t* gains) {
    int32_t smallest = gains[0];
    if (gains[1] < smallest) smallest = gains[1];
    if (gains[2] < smallest) smallest = gains[2];
    const int32_t inverse = ZtFixDiv(kZtFixOne, smallest);
    for (int i = 0; i < 3; ++i) gains[i] = ZtFixMul(gains[i], inverse);
    return gains[2];
}

int32_t ZtAwbUtil3x3MInverse(int32_t* out, const int32_t* m) { return ZtFixMInv3x3(out, m); }

void ZtAwbCalcXy(ZtAwbEngine* engine, int32_t r, int32_t g, int32_t b, int32_t* x, int32_t* y) {
    const int32_t* m = engine->param->rgb_to_xyz;
    const int32_t X = ZtFixMac3(m[0], r, m[1], g, m[2], b);
    const int32_t Y = ZtFixMac3(m[3], r, m[4], g, m[5], b);
    const int32_t S = ZtFixMac3(m[6], r, m[7], g, m[8], b);
    // An input whose X+Y+Z sum is 0 yields (0, 0).
    if (S == 0) {
        *x = 0;
        *y = 0;
        return;
    }
    *x = ZtFixDiv(X, S);
    *y = ZtFixDiv(Y, S);
}

int32_t ZtAwbCalcCTemp(int32_t x, int32_t y) {
    // The cubic in n = (x - 0.3320) / (y - 0.1858) of the published CCT
    // approximation, in kelvin: -437 n^3 + 3601 n^2 - 6861 n + 5514.31.
    const int32_t n = ZtFixDiv(ZtFixSub(x, 0x54FD), ZtFixSub(y, 0x2F90));
    // Horner form of the cubic: t = -437n + 3601, then t*n - 6861, then t*n + 5514.31. For
    // (0.3127, 0.3290), n is about -0.135, giving about 6506 K in 16.16.
    int32_t t = ZtFixAdd(ZtFixMul(static_cast<int32_t>(0xFE4B0000u), n), 0x0E110000);
    t = ZtFixSub(ZtFixMul(t, n), 0x1ACD0000);
    return ZtFixAdd(ZtFixMul(t, n), 0x158A4F5C);
}

void ZtAwbCalcXyFromCTemp(ZtAwbEngine* engine, int32_t cct, int32_t* x, int32_t* y) {
    const ZtAwbLocusEnds& ends = engine->work->map_record->locus[0];
    // Temperatures outside the locus limits clamp to the locus end points. Temperatures inside use
    // the table lookup.
    if (cct > ends.high_limit) {
        *x = ends.high_x;
        *y = ends.high_y;
        return;
    }
    if (cct < ends.low_limit) {
        *x = ends.low_x;
        *y = ends.low_y;
        return;
    }
    ztAwbCTempTableLocus(engine, cct, x, y);
}

int32_t ztAwbCTempTableLocus(ZtAwbEngine* engine, int32_t cct, int32_t* x, int32_t* y) {
    const bool long_kind = engine->work->map_record->long_table == 1;
    // Tables start at 1900 K (long) or 2700 K (short) in 50 K steps. For example, 5000 K in the
    // short table gives index 46. Division truncates toward zero, so up to 50 K below the start
    // still gives index 0.
    const int64_t start = (long_kind ? 1900 : 2700) * int64_t{kZtFixOne};
    const int64_t index = (cct - start) / (50 * int64_t{kZtFixOne});
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // If either table lookup fails, the result is (0, 0) and the return value is 0.
    if (ztAwbCTempTableEntry(engine, 0, index, &x0, &y0) == 0 || ztAwbCTempTableEntry(engine, 1, index, &x1, &y1) == 0) {
        *x = 0;
        *y = 0;
        return 0;
    }
    *x = ZtFixAdd(x0, x1) >> 1;
    *y = ZtFixAdd(y0, y1) >> 1;
    return 1;
}

void ZtAwbMultiplyRgbByPGain(ZtAwbEngine* engine, int32_t* r, int32_t* g, int32_t* b) {
    const int32_t* pg = engine->param->pre_gain;
    *r = ZtFixMul(*r, pg[0]);
    *g = ZtFixMul(*g, pg[1]);
    *b = ZtFixMul(*b, pg[2]);
}

void ZtAwbMultiplyXyByLineAffineMatrix(ZtAwbEngine* engine, int32_t* x, int32_t* y) {
    ztAwbAffine(engine->param->map.map_forward, x, y);
}

void ZtAwbGetInterpolateColorData(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix, int32_t x, int32_t y) {
    const ZtAwbParam* p = engine->param;
    uint32_t n = p->color_source_count;
    if (n > kZtAwbColorSourceCapacity) n = kZtAwbColorSourceCapacity;
    const ZtAwbColorSource* s = p->color_source;
    int32_t m[9];
    // With fewer than three sources, the adjust matrix is still applied to the chosen matrix.
    if (n < 3) {
        // A triangle needs three sources: with fewer, the nearest key's source,
        // and with none unit gains and the identity.
        if (n == 0) {
            for (int i = 0; i < 3; ++i) gains[i] = kZtFixOne;
            CopyMatrix(m, kIdentity);
        } else {
            const int32_t d = Key(x, y);
            const ZtAwbColorSource& near =
                (n == 2 && Distance(s[1].key, d) < Distance(s[0].key, d)) ? s[1] : s[0];
            for (int i = 0; i < 3; ++i) gains[i] = near.gain[i];
            CopyMatrix(m, near.matrix);
        }
        ZtFixMul3x3(matrix, p->adjust_color_matrix, m);
        return;
    }
    const int32_t d = Key(x, y);
    // Bisection over the key-sorted sources ends with hi = lo + 1 bracketing d. For example, keys
    // 0.2, 0.4, 0.6 and 0.8 with d = 0.5 end with lo 1 and hi 2.
    uint32_t lo = 0;
    uint32_t hi = n - 1;
    while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;
        if (s[mid].key >= d) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    uint32_t t;
    // The third vertex is the neighbour outside the bracket. At either end only one neighbour
    // exists; otherwise the nearer key wins, with ties going to hi+1 (0.3 against 0.3 in the
    // example picks index 3).
    if (lo == 0) {
        t = hi + 1;
    } else if (hi == n - 1) {
        t = lo - 1;
    } else {
        t = static_cast<int64_t>(d) - s[lo - 1].key < static_cast<int64_t>(s[hi + 1].key) - d ? lo - 1 : hi + 1;
    }
    const ZtAwbColorSource& A = s[lo];
    const ZtAwbColorSource& B = s[hi];
    const ZtAwbColorSource& C = s[t];
    // Differences times 16 keep precision in the 16.16 products.
    auto diff = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(ZtFixSub(a, b)) << 4); };
    const int32_t bx = diff(B.x, A.x), by = diff(B.y, A.y);
    const int32_t cx = diff(C.x, A.x), cy = diff(C.y, A.y);
    const int32_t px = diff(x, A.x), py = diff(y, A.y);
    // A determinant between -4 and 4 raw is forced to ±4 (0 becomes +4), keeping the divisor
    // non-zero for nearly collinear sources.
    int32_t det = ZtFixSub(ZtFixMul(bx, cy), ZtFixMul(by, cx));
    if (det > -4 && det < 4) det = det < 0 ? -4 : 4;
    // Barycentric weights by Cramer's rule. The factor of 16 appears squared in both numerator and
    // det and cancels. Weights go negative outside the triangle.
    const int32_t wb = ZtFixDiv(ZtFixSub(ZtFixMul(px, cy), ZtFixMul(py, cx)), det);
    const int32_t wc = ZtFixDiv(ZtFixSub(ZtFixMul(py, bx), ZtFixMul(px, by)), det);
    const int32_t wa = ZtFixSub(ZtFixSub(kZtFixOne, wb), wc);
    for (int i = 0; i < 3; ++i) {
        // Harmonic: 1/g = wA/gA + wB/gB + wC/gC.
        const int32_t ga = A.gain[i], gb = B.gain[i], gc = C.gain[i];
        // Substituting wA = 1 - wB - wC and multiplying by gA·gB·gC gives num/den. At A's own
        // point (wB = wC = 0), den is gB·gC and the gain is gA.
        const int32_t num = ZtFixMul(ZtFixMul(ga, gb), gc);
        const int32_t den = ZtFixAdd(ZtFixAdd(ZtFixMul(gb, gc), ZtFixMul(ZtFixMul(wc, gb), ZtFixSub(ga, gc))),
                                     ZtFixMul(ZtFixMul(wb, gc), ZtFixSub(ga, gb)));
        gains[i] = ZtFixDiv(num, den);
    }
    // The matrix is blended linearly with the same weights; only the gains are harmonic.
    for (int i = 0; i < 9; ++i) m[i] = ZtFixMac3(wa, A.matrix[i], wb, B.matrix[i], wc, C.matrix[i]);
    ZtFixMul3x3(matrix, p->adjust_color_matrix, m);
}

void ZtAwbSetColorSource(ZtAwbEngine* engine, const int32_t* table, uint32_t count) {
    ZtAwbParam* p = engine->param;
    // Rows beyond capacity are dropped. Each row holds x, y, three gains and a 3x3 matrix at
    // offset 5.
    if (count > kZtAwbColorSourceCapacity) count = kZtAwbColorSourceCapacity;
    p->color_source_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t* e = table + i * kZtAwbColorSourceValues;
        ZtAwbColorSource& s = p->color_source[i];
        s.x = e[0];
        s.y = e[1];
        for (int k = 0; k < 3; ++k) s.gain[k] = e[2 + k];
        // The line colour matrix current at this call is multiplied in on the right and stored.
        ZtFixMul3x3(s.matrix, e + 5, p->line_color_matrix);
        s.key = Key(s.x, s.y);
    }
    if (count > 1) {
        // Bubble sort into ascending key order, as the bisection needs. Equal keys keep their
        // table order.
        for (uint32_t pass = 0; pass + 1 < count; ++pass) {
            for (uint32_t i = 0; i + 1 < count - pass; ++i) {
                if (p->color_source[i].key > p->color_source[i + 1].key) {
                    const ZtAwbColorSource tmp = p->color_source[i];
                    p->color_source[i] = p->color_source[i + 1];
                    p->color_source[i + 1] = tmp;
                }
            }
        }
    }
    ZtAwbWork* w = engine->work;
    // Defaults at the start point, used when ideal gains cannot be computed.
    ZtAwbGetInterpolateColorData(engine, w->default_gain, w->default_matrix, kZtAwbStartX, kZtAwbStartY);
    ZtAwbCalcNormalizeGain(w->default_gain);
}

int32_t ZtAwbCalcIdealWbGain(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix, int32_t x, int32_t y) {
    ZtAwbWork* w = engine->work;
    // The matrix is always the default one. The return value is 1 for ideal gains and 0 for
    // default gains.
    CopyMatrix(matrix, w->default_matrix);
    if (!IdealGains(engine, gains, x, y)) {
        for (int i = 0; i < 3; ++i) gains[i] = w->default_gain[i];
        return 0;
    }
    return 1;
}

void ZtAwbCalcLightMix(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix, int32_t x, int32_t y, int32_t weight) {
    ZtAwbWork* w = engine->work;
    const int32_t rest = ZtFixSub(kZtFixOne, weight);
    // Blends the given point into the current one. For example, weight 0.25, x 0.40 and current
    // 0.30 give 0.325.
    w->light_mix_x = ZtFixMac2(weight, x, rest, w->current_x);
    w->light_mix_y = ZtFixMac2(weight, y, rest, w->current_y);
    ZtAwbGetInterpolateColorData(engine, gains, matrix, w->light_mix_x, w->light_mix_y);
    if (w->ideal_gain_mode == 1) {
        // The ideal path's default matrix is discarded, so the interpolated matrix is kept.
        int32_t discarded[9];
        ZtAwbCalcIdealWbGain(engine, gains, discarded, w->light_mix_x, w->light_mix_y);
    } else {
        for (int i = 0; i < 3; ++i) gains[i] = ZtFixMul(gains[i], engine->param->pre_gain[i]);
    }
    ZtAwbCalcNormalizeGain(gains);
}

// Replaces m with a·m.
void ZtAwbCalcAdjustCcMix(int32_t* m, const int32_t* a) { ZtFixMul3x3(m, a, m); }

void ZtAwbGetMixAdjCc(int32_t w, int32_t* out, const int32_t* a, const int32_t* b) {
    const int32_t rest = ZtFixSub(kZtFixOne, w);
    // Element-wise w·a + (1 - w)·b, so w = 1.0 gives a.
    for (int i = 0; i < 9; ++i) out[i] = ZtFixMac2(a[i], w, b[i], rest);
}

void ZtAwbGetChromaAdjustCc(int32_t c, int32_t* out) {
    // G renders every colour as a grey of its luminance (rows of luma weights).
    static constexpr int32_t kGrey[9] = {14450, 46399, 4685, 13795, 47054, 4685, 13795, 46399, 5341};
    // c is clamped to 6553 (about 0.1) through 1.0. At 1.0 the result is the identity, and at 0.1
    // it is mostly grey.
    if (c < 6553) c = 6553;
    if (c > kZtFixOne) c = kZtFixOne;
    ZtAwbGetMixAdjCc(c, out, kIdentity, kGrey);
}

void ZtAwbSetColorOffset(ZtAwbEngine* engine, int32_t index, int32_t x, int32_t y, int32_t weight) {
    // Indices outside 0 to 15 are ignored.
    if (index < 0 || index >= 16) return;
    engine->work->color_offset[index] = {x, y, weight};
}

void ZtAwbSetExtendColorOffset(ZtAwbEngine* engine, int32_t index, int32_t x, int32_t y, int32_t weight) {
    if (index < 0 || index >= 16) return;
    engine->work->extend_color_offset[index] = {x, y, weight};
}

void ztAwbAffine(const ZtAwbAffine& m, int32_t* x, int32_t* y) {
    // Both results are computed before either is written, so y uses the original x.
    const int32_t nx = ZtFixAdd(ZtFixMac2(m.a, *x, m.b, *y), m.c);
    const int32_t ny = ZtFixAdd(ZtFixMac2(m.d, *x, m.e, *y), m.f);
    *x = nx;
    *y = ny;
}
