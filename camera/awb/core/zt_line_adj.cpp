/*
 * Calibrates white balance for a camera module against golden reference values, with state carried
 * between calls in a caller-held ZtLineAdjWork. The one-point path derives red and blue pre-gains
 * that move the module's daylight ratios onto the reference ones. The two-point path derives
 * pre-gains from the A points, then builds chromaticity pairs and a similarity transform (scale,
 * rotation, translation) that carries the measured A and daylight pair onto the reference pair,
 * composed with a transform between two copy pairs, and returns it with its inverse. The patch
 * path fits a 3x3 colour matrix over seven patches by weighted least squares and judges each
 * corrected patch in polar chroma coordinates. For each path, the Target, Threshold and frame
 * setters must run before its Exec, which reads what they stored.
 */
#include "zt_line_adj.h"

#include <cstring>
#include <initializer_list>

#include "zt_fix.h"
#include "zt_version.h"

namespace {

// Read only by the three version getters at the end of the file.
const ZtVersionRecord kZtLineAdjVersion = {
    "AWB", "LINEADJ", "", 0, 1, 0, 690, "", 0x9999, 0x9999, 0x2016, 0x1026, 0x2031, {}};

constexpr int32_t kPi = 205887;
constexpr int32_t kTwoPi = 411774;
constexpr int32_t kHalfPi = 102943;
constexpr int32_t kRadToDeg = 3754936;  // 57.2958
constexpr int32_t kDegToRad = 1143;     // pi / 180
constexpr int32_t kThreeQuarters = 49152;
constexpr int32_t kCircleFrom = 0x59FFFF;  // a half-width above this (90 degrees) judges by distance
constexpr int32_t kFullTurnDeg = 360 * kZtFixOne;

// Passed by both pair paths to ZtLineAdjPGainThreshold; ZtLineAdjPGainExec tests only entries 0
// and 3.
const int32_t kPGainUpper[4] = {655294464, 655294464, 655294464, 655294464};  // 9999.0
const int32_t kPGainLower[4] = {0, 0, 0, 0};
// Bounds for each of the four measured chromaticity coordinates (A x, y, daylight x, y), all
// tested by ZtLineAdjCP1Exec.
const int32_t kMeasuredUpper[4] = {36044, 36044, 36044, 36044};  // 0.55
const int32_t kMeasuredLower[4] = {16384, 16384, 16384, 16384};  // 0.25

// Rows 1 and 2 sum to zero, so a neutral triple has chroma (0, 0).
const int32_t kChromaMatrix[9] = {7545263, -6359578, -1185684, -1815960, -3571389, 5387349, 0, 0, kZtFixOne};

// Into [0, 2 pi).
int32_t WrapAngle(int32_t a) {
    // A single correction, so only inputs in [-2 pi, 4 pi) come out in range.
    if (a < 0) return ZtFixAdd(a, kTwoPi);
    if (a >= kTwoPi) return ZtFixSub(a, kTwoPi);
    return a;
}

// Widens before negating so that INT32_MIN has a magnitude.
int64_t Abs64(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

// Solves a * x = b for the three columns of b by elimination without
// pivoting: a is factored in place into a unit lower and an upper triangle,
// then each column is substituted forward and back. false on a zero pivot,
// with x untouched.
bool Solve3(int32_t* a, const int32_t* b, int32_t* x) {
    // Only the first two pivots eliminate; the third is checked after the loop.
    for (int i = 0; i < 2; ++i) {
        if (a[i * 3 + i] == 0) return false;
        for (int j = i + 1; j < 3; ++j) {
            const int32_t l = ZtFixDiv(a[j * 3 + i], a[i * 3 + i]);
            a[j * 3 + i] = l;
            for (int k = i + 1; k < 3; ++k) a[j * 3 + k] = ZtFixSub(a[j * 3 + k], ZtFixMul(a[i * 3 + k], l));
        }
    }
    // The last upper pivot is only divided by, so it is tested separately.
    if (a[8] == 0) return false;
    // Results go to a local array and are copied at the end, so x is written only on success and
    // may share storage with b.
    int32_t solution[9];
    for (int c = 0; c < 3; ++c) {
        int32_t y[3];
        for (int i = 0; i < 3; ++i) {
            int32_t s = b[i * 3 + c];
            // Forward substitution needs no division: the lower factor's diagonal is implicitly
            // 1.0.
            for (int k = 0; k < i; ++k) s = ZtFixSub(s, ZtFixMul(a[i * 3 + k], y[k]));
            y[i] = s;
        }
        for (int i = 2; i >= 0; --i) {
            int32_t s = y[i];
            for (int k = i + 1; k < 3; ++k) s = ZtFixSub(s, ZtFixMul(a[i * 3 + k], solution[k * 3 + c]));
            solution[i * 3 + c] = ZtFixDiv(s, a[i * 3 + i]);
        }
    }
    std::memcpy(x, solution, sizeof solution);
    return true;
}

// (X, Y, Z) of m times (r, g, b).
void ToXyz(const int32_t* m, const int32_t* rgb, int32_t* xyz) {
    for (int i = 0; i < 3; ++i) xyz[i] = ZtFixMac3(m[i * 3], rgb[0], m[i * 3 + 1], rgb[1], m[i * 3 + 2], rgb[2]);
}

// Chromaticity of a white point given as ratios (rg, bg), as the two-point
// entry forms it: through the reciprocal of X + Y + Z.
void RatioChromaticity(const int32_t* m, int32_t rg, int32_t bg, int32_t* xy) {
    // Green is fixed at 1.0, so the ratios act directly as red and blue.
    const int32_t rgb[3] = {rg, kZtFixOne, bg};
    int32_t xyz[3];
    ToXyz(m, rgb, xyz);
    // One reciprocal and two products; ZtLineAdjCP1Exec divides each coordinate instead, so the
    // two may round differently.
    const int32_t s = ZtFixDiv(kZtFixOne, ZtFixAdd(ZtFixAdd(xyz[0], xyz[1]), xyz[2]));
    xy[0] = ZtFixMul(xyz[0], s);
    xy[1] = ZtFixMul(xyz[1], s);
}

// The pair (A, daylight) from a block copy (daylight rg, bg, A rg, bg).
void CopyPair(const int32_t* m, const int32_t* copy, int32_t* pair) {
    // A first, then daylight, the same order ZtLineAdjCP1Exec uses for measured_pair.
    RatioChromaticity(m, copy[2], copy[3], pair);
    RatioChromaticity(m, copy[0], copy[1], pair + 2);
}

// Seven triples scaled per channel so that the fourth (grey) becomes 0.75.
void NormalisePatches(int32_t* dst, const int32_t* src) {
    int32_t scale[3];
    // The scale for each channel comes from the fourth triple (elements 9 to 11).
    for (int c = 0; c < 3; ++c) scale[c] = ZtFixDiv(kThreeQuarters, src[9 + c]);
    // A local result lets dst and src be the same array.
    int32_t out[21];
    for (int i = 0; i < 21; ++i) out[i] = ZtFixMul(scale[i % 3], src[i]);
    std::memcpy(dst, out, sizeof out);
}

// Sum over the seven patches of (x_k[r] w_k) (y_k[c] w_k).
void WeightedProduct(const int32_t* x, const int32_t* y, const int32_t* w, int32_t* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            int32_t s = 0;
            for (int k = 0; k < 7; ++k) {
                // The weight multiplies both factors, so each patch enters with its weight
                // squared.
                s = ZtFixAdd(s, ZtFixMul(ZtFixMul(x[k * 3 + r], w[k]), ZtFixMul(y[k * 3 + c], w[k])));
            }
            out[r * 3 + c] = s;
        }
    }
}

// 1 when patch (rho, phi) lies outside frame (c0 radius, c1 angle, c2
// tolerance, c3 half-width), angles in degrees.
int32_t JudgePatch(int32_t rho, int32_t phi, const int32_t* frame) {
    const int32_t c0 = frame[0], c1 = frame[1], c2 = frame[2], c3 = frame[3];
    // Past a half-width of 90 degrees the frame is a disc: the patch is outside when its Cartesian
    // distance from the frame point (c0, c1) exceeds c2.
    if (c3 > kCircleFrom) {
        const int32_t phi_r = ZtFixMul(phi, kDegToRad);
        const int32_t c1_r = ZtFixMul(c1, kDegToRad);
        const int32_t dx = ZtFixSub(ZtFixMul(rho, ZtFixCos(phi_r)), ZtFixMul(c0, ZtFixCos(c1_r)));
        const int32_t dy = ZtFixSub(ZtFixMul(rho, ZtFixSin(phi_r)), ZtFixMul(c0, ZtFixSin(c1_r)));
        return ZtFixSqrt(ZtFixAdd(ZtFixMul(dx, dx), ZtFixMul(dy, dy))) > c2 ? 1 : 0;
    }
    // Otherwise the frame is a sector: angles in [c1 - c3, c1 + c3) and radii in [c0 - c2, c0 +
    // c2).
    const int32_t lo = ZtFixSub(c1, c3), hi = ZtFixAdd(c1, c3);
    // Tries phi shifted by a full turn both ways to cover windows that cross 0 or 360; for c1 =
    // 10, c3 = 20 the window is [-10, 30), and phi = 355 matches as -5.
    for (const int32_t a : {ZtFixSub(phi, kFullTurnDeg), phi, ZtFixAdd(phi, kFullTurnDeg)}) {
        if (a >= lo && a < hi) return rho < ZtFixSub(c0, c2) || rho >= ZtFixAdd(c0, c2) ? 1 : 0;
    }
    return 1;
}

}  // namespace

const int32_t gsqLineAdjAtanTbl[8][2] = {{27145, 25735}, {13035, 12867}, {6454, 6433}, {3219, 3216},
                                         {1608, 1608},   {804, 804},     {402, 402},   {201, 201}};

int32_t ztLineAdjAtan(int32_t v, int32_t k) {
    // Each step takes off the largest table angle whose tangent is below
    // |v| (tan(a - t) = (tan a - tan t) / (1 + tan a tan t)); what is left
    // is small enough to be its own arctangent.
    if (k < 0) k = 0;
    int32_t angle = 0;
    for (;; ++k) {
        const int64_t magnitude = Abs64(v);
        while (k < 8 && gsqLineAdjAtanTbl[k][0] >= magnitude) ++k;
        // Returns once the table is exhausted, adding the residual quotient as its own small
        // angle.
        if (k >= 8) return ZtFixAdd(angle, v);
        const int32_t t = gsqLineAdjAtanTbl[k][0];
        const int32_t theta = gsqLineAdjAtanTbl[k][1];
        if (v > 0) {
            v = ZtFixDiv(ZtFixSub(v, t), ZtFixAdd(ZtFixMul(v, t), kZtFixOne));
            angle = ZtFixAdd(angle, theta);
        } else {
            // For negative v the rotation runs the other way, adding t and subtracting the angle.
            v = ZtFixDiv(ZtFixAdd(v, t), ZtFixAdd(ZtFixMul(v, -t), kZtFixOne));
            angle = ZtFixSub(angle, theta);
        }
    }
}

int32_t ztLineAdjAngle(int32_t y, int32_t x) {
    // The origin has no direction and is given 0.
    if (x == 0 && y == 0) return 0;
    // The arctangent serves quotients up to 1.0: use y / x or x / y.
    const int64_t ax = Abs64(x), ay = Abs64(y);
    // Right half with |y| <= |x|: the quotient lies in [-1, 1].
    if (x > 0 && ax >= ay) return WrapAngle(ztLineAdjAtan(ZtFixDiv(y, x), 0));
    // Left half (x is negative here because the origin returned above): pi is added to the
    // arctangent.
    if (x <= 0 && ax >= ay) return WrapAngle(ZtFixAdd(kPi, ztLineAdjAtan(ZtFixDiv(y, x), 0)));
    // Steep case: the angle is pi/2 minus atan(x / y), and pi is added first for y < 0; for x = 0,
    // y = -1 this gives pi/2 - pi, wrapped to 3 pi/2.
    int32_t inner = ztLineAdjAtan(ZtFixDiv(x, y), 0);
    if (y < 0) inner = WrapAngle(ZtFixAdd(kPi, inner));
    return WrapAngle(ZtFixSub(kHalfPi, inner));
}

int32_t ztLineAdjPairTransform(int32_t* m, const int32_t* p, const int32_t* q) {
    for (int i = 0; i < 4; ++i) {
        // Each point pair is (x0, y0, x1, y1), and every coordinate must lie in (0, 1.0];
        // otherwise 0 is returned and m is left unwritten.
        if (p[i] <= 0 || p[i] > kZtFixOne || q[i] <= 0 || q[i] > kZtFixOne) return 0;
    }
    const int32_t dqx = q[0] - q[2], dqy = q[1] - q[3];
    const int32_t dpx = p[0] - p[2], dpy = p[1] - p[3];
    const int32_t lq = ZtFixSqrt(ZtFixAdd(ZtFixMul(dqx, dqx), ZtFixMul(dqy, dqy)));
    const int32_t lp = ZtFixSqrt(ZtFixAdd(ZtFixMul(dpx, dpx), ZtFixMul(dpy, dpy)));
    if (lp == 0) return 0;
    // lq of zero is accepted and gives a zero scale.
    const int32_t s = ZtFixDiv(lq, lp);
    // The difference of two wrapped angles lies in (-2 pi, 2 pi) and is not wrapped again; only
    // its sine and cosine are used.
    const int32_t theta = ztLineAdjAngle(dqy, dqx) - ztLineAdjAngle(dpy, dpx);
    const int32_t sn = ZtFixSin(theta), cs = ZtFixCos(theta);
    const int32_t sx = ZtFixMul(s, p[0]), sy = ZtFixMul(s, p[1]);
    m[0] = ZtFixMul(s, cs);
    m[1] = ZtFixMul(ZtFixMul(-kZtFixOne, s), sn);
    // The translation makes the first point of p land on the first point of q: q0 minus the
    // rotated and scaled p.
    m[2] = ZtFixSub(ZtFixAdd(q[0], ZtFixMul(sy, sn)), ZtFixMul(sx, cs));
    m[3] = ZtFixMul(s, sn);
    m[4] = ZtFixMul(s, cs);
    // Same for the y coordinate: q1 - (s sin p0 + s cos p1).
    m[5] = ZtFixSub(ZtFixSub(q[1], ZtFixMul(sx, sn)), ZtFixMul(sy, cs));
    m[6] = 0;
    m[7] = 0;
    m[8] = kZtFixOne;
    return 1;
}

void ZtLineAdjPGainTarget(ZtLineAdjWork* work, const int32_t* reference) {
    // m is the mean of entries 1 and 2; the targets are m over entries 0 and 3.
    const int32_t m = ZtFixAdd(reference[1], reference[2]) >> 1;
    work->pgain_reference[0] = ZtFixDiv(m, reference[0]);
    work->pgain_reference[1] = ZtFixDiv(m, reference[3]);
}

void ZtLineAdjPGainThreshold(ZtLineAdjWork* work, const int32_t* upper, const int32_t* lower) {
    std::memcpy(work->pgain_upper, upper, sizeof work->pgain_upper);
    std::memcpy(work->pgain_lower, lower, sizeof work->pgain_lower);
}

int32_t ZtLineAdjPGainExec(ZtLineAdjWork* work, int32_t* gains, const int32_t* measured) {
    const int32_t m = ZtFixAdd(measured[1], measured[2]) >> 1;
    // Gain is the measured ratio over the reference ratio; with both greens at 1.0, a reference
    // 0.5 and a measured 0.4 give 1 / 0.4 / (1 / 0.5) = 1.25.
    gains[0] = ZtFixDiv(ZtFixDiv(m, measured[0]), work->pgain_reference[0]);
    gains[1] = kZtFixOne;
    gains[2] = kZtFixOne;
    gains[3] = ZtFixDiv(ZtFixDiv(m, measured[3]), work->pgain_reference[1]);
    // Only entries 0 and 3 are range-checked; 1 and 2 are set to 1.0.
    return work->pgain_lower[0] <= gains[0] && gains[0] <= work->pgain_upper[0] && work->pgain_lower[3] <= gains[3] &&
                   gains[3] <= work->pgain_upper[3]
               ? 1
               : 0;
}

void ZtLineAdjCP1Target(ZtLineAdjWork* work, const int32_t* reference_pair, const int32_t* rgb_to_xyz) {
    std::memcpy(work->reference_pair, reference_pair, sizeof work->reference_pair);
    std::memcpy(work->rgb_to_xyz, rgb_to_xyz, sizeof work->rgb_to_xyz);
}

void ZtLineAdjCP1SetPBoxValue(ZtLineAdjWork* work, const int32_t* pair1, const int32_t* pair2) {
    std::memcpy(work->pre_pair1, pair1, sizeof work->pre_pair1);
    std::memcpy(work->pre_pair2, pair2, sizeof work->pre_pair2);
}

void ZtLineAdjCP1Threshold(ZtLineAdjWork* work, const int32_t* upper, const int32_t* lower) {
    std::memcpy(work->measured_upper, upper, sizeof work->measured_upper);
    std::memcpy(work->measured_lower, lower, sizeof work->measured_lower);
}

int32_t ZtLineAdjCP1Exec(ZtLineAdjWork* work, int32_t* fwd, int32_t* inv, int32_t* adj, const int32_t* rgb_a,
                         const int32_t* rgb_daylight) {
    int32_t pre[9];
    // Built first, but its failure is acted on only after the measured pair has been stored and
    // range-checked.
    const int32_t pre_ok = ztLineAdjPairTransform(pre, work->pre_pair1, work->pre_pair2);

    const int32_t* rgb[2] = {rgb_a, rgb_daylight};
    for (int i = 0; i < 2; ++i) {
        int32_t xyz[3];
        ToXyz(work->rgb_to_xyz, rgb[i], xyz);
        const int32_t sum = ZtFixAdd(ZtFixAdd(xyz[0], xyz[1]), xyz[2]);
        // measured_pair is stored in work before the range test, so it is updated even when the
        // call returns 0.
        work->measured_pair[2 * i] = ZtFixDiv(xyz[0], sum);
        work->measured_pair[2 * i + 1] = ZtFixDiv(xyz[1], sum);
    }
    for (int i = 0; i < 4; ++i) {
        const int32_t v = work->measured_pair[i];
        if (v < work->measured_lower[i] || v > work->measured_upper[i]) return 0;
    }
    // A transform that cannot be built leaves nothing to apply: fail whole
    // rather than multiply by an unset matrix.
    int32_t onto_reference[9];
    if (pre_ok == 0 || ztLineAdjPairTransform(onto_reference, work->measured_pair, work->reference_pair) == 0) {
        return 0;
    }
    int32_t line[9];
    // The composite applies pre first, then onto_reference.
    ZtFixMul3x3(line, onto_reference, pre);
    int32_t lu[9], inverse[9];
    // Elimination rewrites its matrix, so a copy is factored and line stays intact for the
    // outputs.
    std::memcpy(lu, line, sizeof lu);
    const int32_t identity[9] = {kZtFixOne, 0, 0, 0, kZtFixOne, 0, 0, 0, kZtFixOne};
    // The inverse is the solution of line times X = I.
    if (!Solve3(lu, identity, inverse)) return 0;

    // Nothing below can fail.
    const int32_t* mp = work->measured_pair;
    for (int i = 0; i < 2; ++i) {
        const int32_t px = mp[2 * i], py = mp[2 * i + 1];
        // The measured points are mapped as homogeneous (x, y, 1) through the top two rows.
        adj[2 * i] = ZtFixMac3(line[0], px, line[1], py, line[2], kZtFixOne);
        adj[2 * i + 1] = ZtFixMac3(line[3], px, line[4], py, line[5], kZtFixOne);
    }
    std::memcpy(work->line_matrix, line, sizeof line);
    std::memcpy(fwd, line, sizeof line);
    std::memcpy(inv, inverse, sizeof inverse);
    return 1;
}

int32_t ZtAwbSupCalcLineAdjustValue1p(ZtLineAdjWork* work, int32_t* gains, const ZtLineAdjBlock* block) {
    // Both greens are set to 1.0, so the gains are reference over module ratio directly.
    const int32_t reference[4] = {block->reference_daylight[0], kZtFixOne, kZtFixOne, block->reference_daylight[1]};
    const int32_t module[4] = {block->module_daylight[0], kZtFixOne, kZtFixOne, block->module_daylight[1]};
    ZtLineAdjPGainTarget(work, reference);
    ZtLineAdjPGainThreshold(work, kPGainUpper, kPGainLower);
    int32_t g[4];
    const int32_t ok = ZtLineAdjPGainExec(work, g, module);
    gains[0] = g[0];
    gains[1] = g[1];
    // Three outputs: the first gain, one green gain of 1.0, and the last gain.
    gains[2] = g[3];
    return ok;
}

int32_t ZtAwbSupCalcLineAdjustValue2p(ZtLineAdjWork* work, int32_t* gains, int32_t* fwd, int32_t* inv,
                                      const ZtLineAdjBlock* block, const int32_t* rgb_to_xyz) {
    // Pre-gains bring the module's A point onto the golden one.
    const int32_t reference[4] = {block->reference_a[0], kZtFixOne, kZtFixOne, block->reference_a[1]};
    const int32_t module[4] = {block->module_a[0], kZtFixOne, kZtFixOne, block->module_a[1]};
    ZtLineAdjPGainTarget(work, reference);
    ZtLineAdjPGainThreshold(work, kPGainUpper, kPGainLower);
    int32_t g[4];
    // Its range result is discarded; this path's result comes only from ZtLineAdjCP1Exec.
    ZtLineAdjPGainExec(work, g, module);
    gains[0] = g[0];
    gains[1] = g[1];
    gains[2] = g[3];

    int32_t reference_pair[4];
    // Reference pair in the same A, daylight order as the measured pair.
    RatioChromaticity(rgb_to_xyz, block->reference_a[0], block->reference_a[1], reference_pair);
    RatioChromaticity(rgb_to_xyz, block->reference_daylight[0], block->reference_daylight[1], reference_pair + 2);
    ZtLineAdjCP1Target(work, reference_pair, rgb_to_xyz);
    int32_t pair1[4], pair2[4];
    CopyPair(rgb_to_xyz, block->copy2, pair1);
    CopyPair(rgb_to_xyz, block->copy3, pair2);
    ZtLineAdjCP1SetPBoxValue(work, pair1, pair2);
    ZtLineAdjCP1Threshold(work, kMeasuredUpper, kMeasuredLower);

    // The module points enter the chromaticity stage with the pre-gains already applied.
    const int32_t rgb_a[3] = {ZtFixMul(block->module_a[0], g[0]), kZtFixOne, ZtFixMul(block->module_a[1], g[3])};
    const int32_t rgb_daylight[3] = {ZtFixMul(block->module_daylight[0], g[0]), kZtFixOne,
                                     ZtFixMul(block->module_daylight[1], g[3])};
    int32_t adjusted[4];
    // The adjusted points are not passed back to the caller.
    return ZtLineAdjCP1Exec(work, fwd, inv, adjusted, rgb_a, rgb_daylight);
}

// Lets the caller allocate the work record itself.
int32_t ZtLineAdjGetWorkMemorySize(void) { return static_cast<int32_t>(sizeof(ZtLineAdjWork)); }

void ZtLineAdjCP2Target(ZtLineAdjWork* work, const int32_t* reference, const int32_t* weights) {
    if (work == nullptr || reference == nullptr || weights == nullptr) return;
    std::memcpy(work->patch_weights, weights, sizeof work->patch_weights);
    // The reference is scaled so that its grey patch is 0.75 per channel, as the measurement is in
    // ZtLineAdjCP2Exec.
    NormalisePatches(work->patch_reference, reference);
}

void ZtLineAdjSetCP2JudgeFrames(ZtLineAdjWork* work, const int32_t* frames) {
    if (work == nullptr || frames == nullptr) return;
    std::memcpy(work->judge_frames, frames, sizeof work->judge_frames);
}

int32_t ZtLineAdjCP2Exec(ZtLineAdjWork* work, int32_t* matrix, int32_t** polar, const int32_t* measurement) {
    // -1 on failure; matrix and polar are written only on success.
    if (work == nullptr || matrix == nullptr || polar == nullptr || measurement == nullptr) return -1;
    NormalisePatches(work->patch_measurement, measurement);
    const int32_t* meas = work->patch_measurement;

    // Least squares over the weighted patches: meas^T meas T = meas^T ref.
    int32_t a[9], b[9], t[9];
    // Normal equations for the weighted fit of meas times T onto the reference.
    WeightedProduct(meas, meas, work->patch_weights, a);
    WeightedProduct(meas, work->patch_reference, work->patch_weights, b);
    if (!Solve3(a, b, t)) return -1;
    int32_t c[9];
    for (int r = 0; r < 3; ++r) {
        // Each row of c is a column of t scaled to sum to 1.0, so c maps a grey (g, g, g) onto
        // itself and the chroma matrix then sends it to (0, 0).
        const int32_t sum = ZtFixAdd(ZtFixAdd(t[r], t[3 + r]), t[6 + r]);
        if (sum == 0) return -1;
        const int32_t scale = ZtFixDiv(kZtFixOne, sum);
        for (int k = 0; k < 3; ++k) c[r * 3 + k] = ZtFixMul(t[k * 3 + r], scale);
    }

    int32_t chroma[9];
    ZtFixMul3x3(chroma, kChromaMatrix, c);
    int32_t result = 0;
    for (int k = 0; k < 7; ++k) {
        const int32_t* m = meas + k * 3;
        int32_t* tk = work->patch_chroma + k * 3;
        // ToXyz serves here as a general 3x3 matrix times vector.
        ToXyz(chroma, m, tk);
        const int32_t rho = ZtFixSqrt(ZtFixAdd(ZtFixMul(tk[0], tk[0]), ZtFixMul(tk[1], tk[1])));
        // tk[0] is passed as the y argument and tk[1] as x; the angle is then taken into degrees
        // for the frames.
        const int32_t phi = ZtFixMul(ztLineAdjAngle(tk[0], tk[1]), kRadToDeg);
        work->patch_polar[2 * k] = rho;
        work->patch_polar[2 * k + 1] = phi;
        // The first patch ends in bit 6 and the last in bit 0; a set bit means outside its frame.
        result = (result << 1) | JudgePatch(rho, phi, work->judge_frames + 4 * k);
    }
    std::memcpy(matrix, c, sizeof c);
    *polar = work->patch_polar;
    return result;
}

void ZtAwbLineAdjGetVersion(uint16_t* out) { ZtVersionWords(kZtLineAdjVersion, out); }

void ZtAwbLineAdjGetInternalVer(uint8_t* out) { ZtVersionRecordWrite(kZtLineAdjVersion, out); }

// Three words: the year, month and day, and time fields of the version record.
void ZtAwbLineAdjGetBuildDateTimeBcd(uint16_t* out) {
    out[0] = kZtLineAdjVersion.date2_year;
    out[1] = kZtLineAdjVersion.date2_month_day;
    out[2] = kZtLineAdjVersion.time;
}
