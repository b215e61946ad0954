// The scene rules of the colour offsets, each rule and variant against a
// double-precision reference of its formulas over a table of inputs (BV,
// average x, the block counts, the valid, shade-green and out counts, the
// LED flag and the special-flash indicator), and the rules' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "awb_wrap_harness.h"

namespace {

using awbtest::Fix;
using awbtest::Real;
using awbtest::WrapHarness;

// One frame's inputs to the scene rules. Reference reads them directly, while Library writes them
// into the engine, the harness and the statistics regions. For each set, counts holds three
// numbers, and Library writes them into the region in reverse order.
struct Inputs {
    double bv, ax;
    uint32_t valid, shade;
    double ratio;
    uint32_t counts[6][3];  // "128", "192", white of sets 0 to 5
    uint32_t out;
    int led;
    int32_t special;
    double mix;
};

// One offset in real units: x, y and weight, converted from 16.16 with Real.
struct S {
    double x, y, w;
};
using Slots = std::array<S, 16>;

// The two slot tables (colour offsets, extended colour offsets).
struct Table {
    // Both tables are indexed by slot number (0 to 15), not by position in a set. ExpectTable
    // compares only the slots that the range's sets name.
    Slots six, twelve;
};

// Gives 0 at or below lo, 1 at or above hi, and a straight line in between. For example,
// Ramp(0.35, 0.315, 0.36) = 0.035 / 0.045 ≈ 0.78. When lo equals hi, the two early returns cover
// every value, so nothing divides by zero.
double Ramp(double v, double lo, double hi) {
    if (v <= lo) return 0.0;
    if (v >= hi) return 1.0;
    return (v - lo) / (hi - lo);
}
// Moves from p to q by w, clamping w to [0, 1]. Mix below does no clamping and relies on its g
// already being a ramp.
S Blend(S p, S q, double w) {
    if (w <= 0.0) return p;
    if (w >= 1.0) return q;
    return {p.x + (q.x - p.x) * w, p.y + (q.y - p.y) * w, p.w + (q.w - p.w) * w};
}
S Mix(S a, S b, double g) { return {a.x * (1 - g) + b.x * g, a.y * (1 - g) + b.y * g, a.w * (1 - g) + b.w * g}; }
// Scales x and y by k and moves the weight toward 1 by the same factor. So k 0 gives the neutral
// {0, 0, 1}, k 1 keeps the entry, and a weight of 0.6 at k 0.5 becomes 0.8.
S Scale(S e, double k) { return {e.x * k, e.y * k, 1.0 + (e.w - 1.0) * k}; }
S ScaleXy(S e, double k) { return {e.x * k, e.y * k, e.w}; }

// Converts each 16.16 field of a tuned entry to a double.
S Real3(const ZtAwbOffsetEntry& e) { return {Real(e.x), Real(e.y), Real(e.weight)}; }

// The reference: the tuned A sets of the range, then the switched rules.
class Reference {
public:
    // First writes the range's tuned A sets into their slots, so a slot that no rule touches keeps
    // its tuned value. Then it computes the factors several rules share. a_ ramps BV between the
    // tuned t3 and t4. c_ ramps set 0's total count between 10% and 15% of the valid blocks; with
    // 3072 valid blocks and a total of 383, that is (383 − 307.2) / 153.6 ≈ 0.49. m_ is the mix
    // ratio, but with special flash it falls from 1 to 0 as BV goes from −1.5 to −0.5. Each rule
    // reads its own switch byte and does nothing for any variant value it does not list.
    Reference(const ZtAwbWrapTuning& t, int range, const Inputs& in) : t_(t), in_(in) {
        for (int i = 0; i < 6; ++i) Six(t.offsets[range][0], i, Real3(t.offsets[range][0][i]));
        for (int i = 0; i < 12; ++i) Twelve(t.offsets[range][1], i, Real3(t.offsets[range][1][i]));
        const double v = in.valid;
        const double c0 = in.counts[0][0] + in.counts[0][1] + in.counts[0][2];
        a_ = Ramp(in.bv, Real(t.t3), Real(t.t4));
        c_ = Ramp(c0, 0.1 * v, 0.15 * v);
        s_ = std::max(a_, c_);
        m_ = in.special == 0 ? in.mix : 1.0 - Ramp(in.bv, -1.5, -0.5);
        c0_ = c0;
        if (range == 0) {
            R01(), R02(), R03(), R04(), R05(), R06();
        } else {
            R11(), R12(), R13(), R14();
        }
    }
    Table table;

private:
    // Range 0's four sets are read at the same position i. Sets 0 and 1 are the six- and
    // twelve-entry A sets, and sets 2 and 3 are their B counterparts. Range 1 is read only through
    // its two A sets.
    S A(int i) const { return Real3(t_.offsets[0][0][i]); }
    S XA(int i) const { return Real3(t_.offsets[0][1][i]); }
    S B(int i) const { return Real3(t_.offsets[0][2][i]); }
    S XB(int i) const { return Real3(t_.offsets[0][3][i]); }
    S OA(int i) const { return Real3(t_.offsets[1][0][i]); }
    S OXA(int i) const { return Real3(t_.offsets[1][1][i]); }
    // Each write lands in the slot that the set's entry at position i names, so position and slot
    // number can differ.
    void Six(const ZtAwbOffsetEntry* set, int i, S s) { table.six[set[i].index] = s; }
    void Twelve(const ZtAwbOffsetEntry* set, int i, S s) { table.twelve[set[i].index] = s; }
    // The overloads without a set argument always write through range 0's A sets.
    void Six(int i, S s) { Six(t_.offsets[0][0], i, s); }
    void Twelve(int i, S s) { Twelve(t_.offsets[0][1], i, s); }
    double V() const { return in_.valid; }
    double Sh() const { return in_.shade; }

    // Acts only at BV 0 or below. v is 1 at BV −1 and below, and −BV above that, so it is 0 at BV
    // 0 and 0.5 at BV −0.5. The weight of position j moves from XA's weight toward 0.7 by min(o,
    // 1), while x and y stay XA's. When o is 0, the slot keeps whatever it already holds.
    void OutOfMap(int j, double f) {
        if (in_.bv > 0 || in_.ax < Real(0x7333)) return;
        const double v = in_.bv <= -1.0 ? 1.0 : -in_.bv;
        const double o = Ramp(in_.ax, Real(0x7333), Real(0x7333 + 0x147B)) * f * v;
        if (o > 0) Twelve(j, {XA(j).x, XA(j).y, XA(j).w + (0.7 - XA(j).w) * std::min(o, 1.0)});
    }

    void R01() {
        const int variant = t_.scene_rules[0];
        if (variant == 1) {
            // k is the product of three ramps: the shade count over 2% to 10% of the valid blocks,
            // BV over 0.5 to 1.5, and the shade ratio over 0.3 to 0.4. If any one of them is 0,
            // the base p is kept.
            const double k = Ramp(Sh(), 0.02 * V(), 0.1 * V()) * Ramp(in_.bv, 0.5, 1.5) * Ramp(in_.ratio, 0.3, 0.4);
            const double e = Ramp(in_.ax, 0.315, 0.36);
            const double g[3] = {1.7, 1.2, 1.1}, h[3] = {0.3, 0.4, 0.5};
            for (int i = 3; i <= 5; ++i) {
                const S p = Mix(B(i), A(i), e);
                // With LED, x and y shrink toward 0.3, 0.4 and 0.5 of the base by m_. Without LED,
                // x grows toward 1.7, 1.2 and 1.1 times the base, and y toward 1.2 times, by k.
                Six(i, in_.led ? Blend(p, ScaleXy(p, h[i - 3]), m_)
                               : Blend(p, {p.x * g[i - 3], p.y * 1.2, p.w}, k));
            }
        } else if (variant == 2) {
            const double k = s_ * Ramp(in_.bv, -0.7, 0.5) * Ramp(in_.ratio, -0.6, 0.5);
            // With LED, position i takes A's x and y halved and keeps A's weight. Otherwise it
            // goes from B to A by k.
            for (int i = 3; i <= 5; ++i) Six(i, in_.led ? ScaleXy(A(i), 0.5) : Blend(B(i), A(i), k));
        }
    }
    void R02() {
        const int variant = t_.scene_rules[1];
        if (variant == 1) {
            // Positions 0 and 1 go from B at BV −5 to A at BV −2. Position 2 follows its own
            // window, from BV −1 to 1.
            for (int i = 0; i < 2; ++i) Six(i, Blend(B(i), A(i), Ramp(in_.bv, -5.0, -2.0)));
            Six(2, Blend(B(2), A(2), Ramp(in_.bv, -1.0, 1.0)));
        } else if (variant == 2) {
            for (int i = 0; i < 3; ++i) Six(i, Blend(B(i), A(i), Ramp(in_.bv, -5.0, -4.5)));
        }
    }
    void R03() {
        const int variant = t_.scene_rules[2];
        if (variant == 1) {
            // e goes from the B to the A entry of position 2 as average x rises from 0.28 to 0.42.
            const S e = Mix(XB(2), XA(2), Ramp(in_.ax, 0.28, 0.42));
            if (!in_.led) {
                const double d = Ramp(in_.bv, -3.5, -2.5);
                // p is Scale(e, d): at BV −3.5 and below it is neutral, and from BV −2.5 it is e
                // itself. q doubles p's x and y and keeps p's weight.
                const S p = {d * e.x, d * e.y, (1 - d) + d * e.w};
                const S q = {2 * d * e.x, 2 * d * e.y, p.w};
                const double k =
                    Ramp(in_.ratio, 0.4, 0.5) * Ramp(in_.bv, 0.0, 2.0) * Ramp(Sh(), 0.02 * V(), 0.1 * V());
                Twelve(2, Blend(p, q, k));
                OutOfMap(0, d);
            } else {
                // With LED, the entry fades toward the neutral {0, 0, 1} by m_, and the out-of-map
                // step runs at full strength.
                Twelve(2, Blend(e, {0, 0, 1}, m_));
                OutOfMap(0, 1.0);
            }
        } else if (variant == 2) {
            OutOfMap(0, 1.0);
            Twelve(1, Blend(XB(1), XA(1), Ramp(in_.bv, -2.7, -2.0)));
        }
    }
    void R04() {
        const int variant = t_.scene_rules[3];
        if (variant == 1 && !in_.led) {
            // The starting point has zero x and y, with its weight moved from 1 toward XA's weight
            // by s1. k, a product of four ramps, then carries it toward the B target.
            const double s1 = s_ * Ramp(in_.bv, 1.0, 2.0);
            const double k = Ramp(in_.ratio, 0.4, 0.5) * Ramp(in_.bv, 0.0, 2.0) *
                             Ramp(c0_, 0.02 * V(), 0.1 * V()) * Ramp(Sh(), 0.02 * V(), 0.1 * V());
            Twelve(5, Blend({0, 0, (1 - s1) + s1 * XA(5).w}, XB(5), k));
            const double g = Ramp(in_.ax, 0.30, 0.33);
            // Position 3's target takes x and y between XB(2) and XB(3) by g over average x 0.30
            // to 0.33, and always takes XB(3)'s weight.
            Twelve(3, Blend({0, 0, (1 - s1) + s1 * XA(3).w},
                            {XB(2).x * (1 - g) + XB(3).x * g, XB(2).y * (1 - g) + XB(3).y * g, XB(3).w}, k));
        } else if (variant == 2) {
            if (!in_.led) {
                const double k = s_ * Ramp(in_.bv, 0.0, 1.5) * Ramp(in_.ratio, 0.4, 0.5);
                const double g = Ramp(in_.ax, 0.28, 0.43);
                Twelve(5, Mix(ScaleXy(XB(5), 0.5 + 0.5 * k), ScaleXy(XA(5), 0.5 + 0.5 * k), g));
                Twelve(3, Blend(XA(3), XB(3), k));
            }
            // Position 4 is set even with LED. At BV −3 and below its x and y are zero, and from
            // BV −2.5 they are XA's.
            Twelve(4, ScaleXy(XA(4), Ramp(in_.bv, -3.0, -2.5)));
        }
    }
    void R05() {
        const int variant = t_.scene_rules[4];
        if (variant == 1) {
            Twelve(8, Blend(XB(8), XA(8), Ramp(in_.ax, 0.30, 0.39)));
            OutOfMap(7, 1.0);
        } else if (variant == 2) {
            Twelve(6, Blend(XB(6), XA(6), Ramp(in_.ax, 0.295, 0.43)));
            if (!in_.led) {
                // s is c_ when the count factor leads. Otherwise it is a_ × c_, so a zero count
                // factor always zeroes k.
                const double s = c_ > a_ ? c_ : a_ * c_;
                const double k = in_.ratio * Ramp(in_.bv, 0.0, 2.0) * s * Ramp(in_.bv, 0.5, 1.5);
                // Position 7 goes from A to B as k crosses 0.4 to 0.5, where k is the shade ratio
                // times three ramps.
                Twelve(7, Blend(XA(7), XB(7), Ramp(k, 0.4, 0.5)));
            }
        }
    }
    // p is the band's presence and f the share of x and y left once the band is gone. x and y are
    // scaled by p + f(1 − p), and the weight moves toward 1 by 1 − p, except at position 10, which
    // keeps its weight. The A- and B-shaped entries are then mixed over average x 0.40 to 0.44.
    void Band(int j, double p, double f) {
        const double q = 1 - p;
        auto shaped = [&](S x) { return S{x.x * (p + f * q), x.y * (p + f * q), j == 10 ? x.w : q + p * x.w}; };
        Twelve(j, Mix(shaped(XA(j)), shaped(XB(j)), Ramp(in_.ax, 0.40, 0.44)));
    }
    void R06() {
        const int variant = t_.scene_rules[5];
        const double b = in_.bv;
        if (variant == 1) {
            double p, f[3];
            if (b <= -2.0) {
                p = 0, f[0] = f[1] = f[2] = 0.5;
            } else if (b <= -1.3) {
                // Linear from p 0 at BV −2 to p 1 at BV −1.3. For example, BV −1.6 gives 0.4 / 0.7
                // ≈ 0.57.
                p = (b + 2.0) / 0.7, f[0] = f[1] = f[2] = 0.5;
            } else if (b <= 2.8) {
                p = 1, f[0] = f[1] = f[2] = 1;
            } else if (b <= 3.5) {
                // At BV 3.5 exactly, p is 0, so position 9 keeps 0.1 of its offset and position 10
                // keeps 0.3. Any BV above 3.5 falls to the last band.
                p = 1 - (b - 2.8) / 0.7, f[0] = 0, f[1] = 0.1, f[2] = 0.3;
            } else {
                p = 0, f[0] = 0, f[1] = 0, f[2] = 0.2;
            }
            Band(11, p, f[0]);
            Band(9, p, f[1]);
            Band(10, p, f[2]);
        } else if (variant == 2) {
            double p, f;
            if (b <= -2.0) {
                p = 0, f = 0.5;
            } else if (b <= -1.3) {
                p = (b + 2.0) / 0.7, f = 0.5;
            } else if (b <= 2.0) {
                p = 1, f = 1;
            } else if (b <= 2.5) {
                p = 1 - (b - 2.0) / 0.5, f = 0;
            } else {
                p = 0, f = 0;
            }
            Band(11, p, f);
            // z is 1 at BV −2.5 and below, then falls linearly to 0 at BV −1.8. The blend weight w
            // is a ramp of that product, itself over 0.40 to 0.44.
            const double z = b <= -2.5 ? 1.0 : b < -1.8 ? 1 - (b + 2.5) / 0.7 : 0.0;
            const double w = Ramp(z * Ramp(in_.ax, 0.4, 0.5), 0.40, 0.44);
            Twelve(9, Blend(XA(9), XB(9), w));
            Twelve(10, Blend(XA(10), XB(10), w));
        }
    }
    // Only variant 2 acts. Without LED, the weights of positions 3 to 5 are forced to 1, 0 and 0
    // at BV 0.5 and below, then return linearly to the tuned weights by BV 1.5. At BV 1.0, for
    // example, position 4 carries half its tuned weight.
    void R11() {
        if (t_.scene_rules[6] != 2) return;
        for (int i = 3; i <= 5; ++i) {
            S o = OA(i);
            if (in_.led) {
                o = ScaleXy(o, 0.5);
            } else if (in_.bv <= 0.5) {
                o.w = i == 3 ? 1.0 : 0.0;
            } else if (in_.bv < 1.5) {
                const double u = in_.bv - 0.5;
                o.w = i == 3 ? 1.0 + (o.w - 1.0) * u : o.w * u;
            }
            Six(t_.offsets[1][0], i, o);
        }
    }
    void R12() {
        if (t_.scene_rules[7] != 1) return;
        const double n = in_.counts[1][0] + in_.counts[1][1];
        // Uses the first two counts of set 1, over 10% to 30% of the valid blocks. At a zero ramp
        // the position becomes neutral. The LED flag is not read.
        Six(t_.offsets[1][0], 0, Scale(OA(0), Ramp(n, 0.1 * V(), 0.3 * V())));
    }
    void R13() {
        if (t_.scene_rules[9] == 1) {
            // Variant 1 scales position 5 by set 3's middle count. Variant 2 scales position 3 by
            // BV over 6.5 to 7.5.
            Twelve(t_.offsets[1][1], 5, Scale(OXA(5), Ramp(in_.counts[3][1], 0.1 * V(), 0.3 * V())));
        } else if (t_.scene_rules[9] == 2) {
            Twelve(t_.offsets[1][1], 3, Scale(OXA(3), Ramp(in_.bv, 6.5, 7.5)));
        }
    }
    void R14() {
        if (t_.scene_rules[11] != 2) return;
        double n = 0;
        for (int set : {0, 5}) n += in_.counts[set][0] + in_.counts[set][1] + in_.counts[set][2];
        const double lo = 0.5 * in_.out, hi = 0.7 * in_.out;
        // f runs from 0.5 to 1 as the counts of sets 0 and 5 go from half to 0.7 of out. For
        // example, with out 300 the window is 150 to 210, so n 180 gives 0.75. When out is 0, lo
        // and hi are both 0: no counts gives 0.5 and any count gives 1.
        const double f = n <= lo ? 0.5 : n >= hi ? 1.0 : (1.0 + (n - lo) / (hi - lo)) / 2;
        for (int j : {11, 9, 10}) Twelve(t_.offsets[1][1], j, Scale(OXA(j), f));
    }

    const ZtAwbWrapTuning& t_;
    const Inputs& in_;
    // c0_ is set 0's total count. s_ is the larger of a_ and c_.
    double a_, c_, s_, m_, c0_;
};

// The library: the range's tuned sets loaded as the update loads them, the
// inputs placed where the rules read them, then the rules.
Table Library(WrapHarness& h, int range, const Inputs& in) {
    ZtAwbEngine* e = h.engine();
    const ZtAwbWrapTuning& t = *h->setup->tuning;
    // Every call reloads all of the range's tuned entries, so slots written by an earlier call on
    // the same harness start again from their tuned values.
    for (int i = 0; i < 6; ++i) {
        const ZtAwbOffsetEntry& o = t.offsets[range][0][i];
        ZtAwbSetColorOffset(e, o.index, o.x, o.y, o.weight);
    }
    for (int i = 0; i < 12; ++i) {
        const ZtAwbOffsetEntry& o = t.offsets[range][1][i];
        ZtAwbSetExtendColorOffset(e, o.index, o.x, o.y, o.weight);
    }
    e->work->bv = Fix(in.bv);
    h->average_x = Fix(in.ax);
    h->valid_blocks = in.valid;
    h->shade_count = in.shade;
    h->shade_ratio = Fix(in.ratio);
    h->sup.mix_ratio = Fix(in.mix);
    h->special_flash = in.special;
    // Maps each of the six count sets to the statistics region the rules read it from.
    static constexpr int kGroupOfSet[6] = {kZtAwbWhiteA, kZtAwbWhiteC, kZtAwbExtendD,
                                           kZtAwbExtendB, kZtAwbExtendA, kZtAwbExtendC};
    for (int set = 0; set < 6; ++set) {
        uint32_t* r = e->stat->region[kGroupOfSet[set]];
        // Reversed order: the third count of a set goes into the region's first element.
        r[0] = in.counts[set][2];
        r[1] = in.counts[set][1];
        r[2] = in.counts[set][0];
    }
    uint32_t* out = e->stat->region[kZtAwbWhiteB];
    // out occupies only the first element of its region. The other two are zeroed, so an earlier
    // frame's values cannot add to it.
    out[0] = in.out, out[1] = out[2] = 0;
    ZtAwbWrapSceneOffset(h.wrap.get(), range, in.led);
    Table lib;
    // All 16 slots of both tables are read back, whether or not a set names them.
    for (int k = 0; k < 16; ++k) {
        const ZtAwbOffset& a = e->work->color_offset[k];
        const ZtAwbOffset& b = e->work->extend_color_offset[k];
        lib.six[k] = {Real(a.x), Real(a.y), Real(a.weight)};
        lib.twelve[k] = {Real(b.x), Real(b.y), Real(b.weight)};
    }
    return lib;
}

// Slots of the tuned sets: the ones a range's sets name.
std::vector<int> Named(const ZtAwbOffsetEntry* set, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(set[i].index);
    return v;
}

// Compares x, y and weight of every named slot in both tables, using an absolute tolerance in real
// units.
void ExpectTable(const Table& lib, const Table& ref, const ZtAwbWrapTuning& t, int range, double tol) {
    for (int k : Named(t.offsets[range][0], 6)) {
        EXPECT_NEAR(lib.six[k].x, ref.six[k].x, tol) << "slot " << k;
        EXPECT_NEAR(lib.six[k].y, ref.six[k].y, tol) << "slot " << k;
        EXPECT_NEAR(lib.six[k].w, ref.six[k].w, tol) << "slot " << k;
    }
    for (int k : Named(t.offsets[range][1], 12)) {
        EXPECT_NEAR(lib.twelve[k].x, ref.twelve[k].x, tol) << "extended slot " << k;
        EXPECT_NEAR(lib.twelve[k].y, ref.twelve[k].y, tol) << "extended slot " << k;
        EXPECT_NEAR(lib.twelve[k].w, ref.twelve[k].w, tol) << "extended slot " << k;
    }
}

// Counts of an indoor frame: many blocks in set 0 and 5, a few elsewhere.
constexpr uint32_t kCounts[6][3] = {{40, 60, 200}, {30, 20, 10}, {10, 5, 80}, {12, 40, 30}, {5, 5, 5}, {20, 30, 60}};

// Inputs across the ramps: BV over the bands, average x over the ramps'
// windows, shade-green and count fractions, LED and special flash.
std::vector<Inputs> InputTable() {
    // Builds 18 BVs × 6 average-x values = 108 rows. The other inputs cycle with the row index by
    // moduli of 9, 7, 6, 5, 3, 4 and 8, so each row combines them differently. Row 0, for example,
    // has shade 20, ratio 0.25, LED on and no special flash. Row 1 has shade 57, ratio 0.29, LED
    // off and special flash.
    std::vector<Inputs> v;
    const double bvs[] = {-6.0, -5.0, -3.0, -2.6, -2.0, -1.6, -1.0, -0.5, 0.0, 0.7, 1.0, 1.8, 2.6, 3.1, 3.5, 3.6, 4.8,
                          7.0};
    const double axs[] = {0.29, 0.33, 0.35, 0.41, 0.47, 0.53};
    int n = 0;
    for (double bv : bvs) {
        for (double ax : axs) {
            Inputs in{};
            in.bv = bv;
            in.ax = ax;
            in.valid = 3072;
            // From 20 to 316 of 3072 valid blocks, about 0.7% to 10.3%, which spans the 2% to 10%
            // shade ramps.
            in.shade = static_cast<uint32_t>(20 + 37 * (n % 9));
            in.ratio = 0.25 + 0.04 * (n % 7);
            std::memcpy(in.counts, kCounts, sizeof kCounts);
            // Set 0's total runs from 200 to 505, spanning c_'s window of 307.2 to 460.8.
            in.counts[0][2] = static_cast<uint32_t>(100 + 61 * (n % 6));
            in.out = static_cast<uint32_t>(200 + 53 * (n % 5));
            in.led = n % 3 == 0;
            in.special = n % 4 == 1 ? 1 : 0;
            in.mix = 0.2 + 0.1 * (n % 8);
            v.push_back(in);
            ++n;
        }
    }
    return v;
}

WrapHarness WithRules(const uint8_t (&rules)[12]) {
    return WrapHarness([&rules](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) { std::memcpy(t.scene_rules, rules, 12); });
}

// The tuned twelve-entry sets of range 0 with every zero offset made
// non-zero, so that no rule's factor hides behind a zero.
struct FilledSets {
    ZtAwbOffsetEntry xa[12], xb[12];
    // Zero x and y of range 0's twelve-entry A and B sets get small multiples of opposite sign, so
    // a blend between A and B moves visibly. Non-zero fields and all weights stay as tuned.
    FilledSets() {
        const ZtAwbWrapTuning& t = gttZtAwbWrapTuning0;
        for (int i = 0; i < 12; ++i) {
            xa[i] = t.offsets[0][1][i];
            xb[i] = t.offsets[0][3][i];
            for (ZtAwbOffsetEntry* e : {&xa[i], &xb[i]}) {
                if (e->x == 0) e->x = Fix(e == &xa[i] ? -0.011 : 0.007) * (1 + i % 3);
                if (e->y == 0) e->y = Fix(e == &xa[i] ? 0.006 : -0.009) * (1 + i % 2);
            }
        }
    }
};
// The harness tuning points into these arrays, so they must live as long as any harness made with
// them.
const FilledSets kFilled;

WrapHarness WithRulesAndFilledSets(const uint8_t (&rules)[12]) {
    return WrapHarness([&rules](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) {
        std::memcpy(t.scene_rules, rules, 12);
        // Only range 0's twelve-entry A and B sets are replaced. Its six-entry sets and all of
        // range 1 stay as tuned.
        t.offsets[0][1] = kFilled.xa;
        t.offsets[0][3] = kFilled.xb;
    });
}

TEST(ZtAwbSceneOffset, EachRuleAgainstItsReference) {
    const struct {
        const char* name;
        int byte;
        uint8_t value;
        int range;
    } rules[] = {{"R0-1 v1", 0, 1, 0}, {"R0-1 v2", 0, 2, 0}, {"R0-2 v1", 1, 1, 0}, {"R0-2 v2", 1, 2, 0},
                 {"R0-3 v1", 2, 1, 0}, {"R0-3 v2", 2, 2, 0}, {"R0-4 v1", 3, 1, 0}, {"R0-4 v2", 3, 2, 0},
                 {"R0-5 v1", 4, 1, 0}, {"R0-5 v2", 4, 2, 0}, {"R0-6 v1", 5, 1, 0}, {"R0-6 v2", 5, 2, 0},
                 {"R1-1", 6, 2, 1},    {"R1-2", 7, 1, 1},    {"R1-3 v1", 9, 1, 1}, {"R1-3 v2", 9, 2, 1},
                 {"R1-4", 11, 2, 1},   {"all off", 0, 0, 0}, {"all off", 0, 0, 1}};
    // Each row sets one switch byte and leaves the rest zero, so only one rule acts. The two "all
    // off" rows expect the tuned sets unchanged.
    for (const auto& r : rules) {
        uint8_t bytes[12] = {};
        bytes[r.byte] = r.value;
        WrapHarness h = WithRulesAndFilledSets(bytes);
        for (const Inputs& in : InputTable()) {
            SCOPED_TRACE(testing::Message() << r.name << ": BV " << in.bv << ", ax " << in.ax << ", LED " << in.led
                                            << ", special " << in.special);
            const Table lib = Library(h, r.range, in);
            // Ramps of products amplify the 16.16 rounding up to tenfold.
            ExpectTable(lib, Reference(*h->setup->tuning, r.range, in).table, *h->setup->tuning, r.range, 8e-4);
            // Stops at the first failing input so a broken rule does not flood the output.
            if (HasFailure()) return;
        }
    }
}

TEST(ZtAwbSceneOffset, EdgeCases) {
    const ZtAwbWrapTuning& t0 = gttZtAwbWrapTuning0;
    // The base frame has BV 0, average x 0, no LED and no special flash, and uses the unmodified
    // tuned sets.
    Inputs base{};
    base.valid = 3072;
    std::memcpy(base.counts, kCounts, sizeof kCounts);
    base.out = 300;
    auto slot6 = [](const Table& tb, const ZtAwbOffsetEntry* set, int i) { return tb.six[set[i].index]; };
    auto slot12 = [](const Table& tb, const ZtAwbOffsetEntry* set, int i) { return tb.twelve[set[i].index]; };
    {
        // R0-2 variant 1: B at BV -5 and below, A from -2; position 2 from -1 to 1.
        const uint8_t rules[12] = {0, 1};
        WrapHarness h = WithRules(rules);
        Inputs in = base;
        in.bv = -5.0;
        Table tb = Library(h, 0, in);
        // At BV −5 the ramp is 0, so Blend returns B exactly. Position 2 stays at B through BV −2
        // because its window starts at −1.
        EXPECT_NEAR(slot6(tb, t0.offsets[0][0], 0).x, Real(t0.offsets[0][2][0].x), 1e-9);
        EXPECT_NEAR(slot6(tb, t0.offsets[0][0], 2).w, Real(t0.offsets[0][2][2].weight), 1e-9);
        in.bv = -2.0;
        tb = Library(h, 0, in);
        EXPECT_NEAR(slot6(tb, t0.offsets[0][0], 1).w, Real(t0.offsets[0][0][1].weight), 1e-9);
        EXPECT_NEAR(slot6(tb, t0.offsets[0][0], 2).w, Real(t0.offsets[0][2][2].weight), 1e-9);
        in.bv = 1.0;
        tb = Library(h, 0, in);
        EXPECT_NEAR(slot6(tb, t0.offsets[0][0], 2).w, Real(t0.offsets[0][0][2].weight), 1e-9);
    }
    {
        // R0-1 variant 1 with the LED flag, no special flash and a mix ratio
        // of 1.0: x and y of positions 3 to 5 at 0.3, 0.4, 0.5 of the base.
        const uint8_t rules[12] = {1};
        WrapHarness h = WithRules(rules);
        Inputs in = base;
        in.led = 1;
        in.mix = 1.0;
        // With special flash off, m_ is the mix ratio of 1.0, so the full shares apply.
        in.ax = 0.40;  // e = 1: the base is A
        const Table tb = Library(h, 0, in);
        const double share[3] = {0.3, 0.4, 0.5};
        for (int i = 3; i <= 5; ++i) {
            EXPECT_NEAR(slot6(tb, t0.offsets[0][0], i).x, share[i - 3] * Real(t0.offsets[0][0][i].x), 2e-5) << i;
            EXPECT_NEAR(slot6(tb, t0.offsets[0][0], i).y, share[i - 3] * Real(t0.offsets[0][0][i].y), 2e-5) << i;
        }
    }
    {
        // The out-of-map step (R0-3 variant 2): nothing at BV 0, weight 0.7
        // exactly at BV -1 with ax 0.53.
        const uint8_t rules[12] = {0, 0, 2};
        WrapHarness h = WithRules(rules);
        Inputs in = base;
        in.ax = 0.53;
        in.bv = 0.0;
        Table tb = Library(h, 0, in);
        // At BV 0, v is 0, so o is 0, nothing is written and the weight stays exactly as tuned.
        EXPECT_EQ(slot12(tb, t0.offsets[0][1], 0).w, Real(t0.offsets[0][1][0].weight));
        in.bv = -1.0;
        tb = Library(h, 0, in);
        // Checks the raw 16.16 weight in the engine rather than the converted double.
        EXPECT_EQ(h.engine()->work->extend_color_offset[t0.offsets[0][1][0].index].weight, 0xB333);
    }
    {
        // R0-6 variant 1: at BV 3.5 positions 9 and 10 keep 0.1 and 0.3 of
        // their offsets; just above, 0 and 0.2 (ax below the window: set A).
        const uint8_t rules[12] = {0, 0, 0, 0, 0, 1};
        WrapHarness h = WithRules(rules);
        Inputs in = base;
        in.ax = 0.30;
        in.bv = 3.5;
        Table tb = Library(h, 0, in);
        EXPECT_NEAR(slot12(tb, t0.offsets[0][1], 9).x, 0.1 * Real(t0.offsets[0][1][9].x), 2e-5);
        EXPECT_NEAR(slot12(tb, t0.offsets[0][1], 10).x, 0.3 * Real(t0.offsets[0][1][10].x), 2e-5);
        // One 16.16 step above 3.5 reaches the last band, where position 9's share is 0, so its x
        // is exactly 0.
        in.bv = 3.5 + 1.0 / 65536;
        tb = Library(h, 0, in);
        EXPECT_EQ(slot12(tb, t0.offsets[0][1], 9).x, 0.0);
        EXPECT_NEAR(slot12(tb, t0.offsets[0][1], 10).x, 0.2 * Real(t0.offsets[0][1][10].x), 2e-5);
    }
    {
        // R1-4 with Out 0: half the offsets with no counts, the tuned ones
        // with any.
        const uint8_t rules[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        WrapHarness h = WithRules(rules);
        Inputs in = base;
        in.out = 0;
        std::memset(in.counts, 0, sizeof in.counts);
        Table tb = Library(h, 1, in);
        EXPECT_NEAR(slot12(tb, t0.offsets[1][1], 11).x, 0.5 * Real(t0.offsets[1][1][11].x), 2e-5);
        // A single count in set 5 lifts n above the zero window, so f becomes 1.
        in.counts[5][2] = 1;
        tb = Library(h, 1, in);
        EXPECT_EQ(slot12(tb, t0.offsets[1][1], 11).x, Real(t0.offsets[1][1][11].x));
    }
    {
        // Range 1 with the LED flag: R1-1 halves positions 3 to 5; R1-2 acts
        // as without flash (the default switches).
        const uint8_t rules[12] = {0, 0, 0, 0, 0, 0, 2, 1, 0, 1, 0, 2};
        WrapHarness all = WithRules(rules);
        Inputs in = base;
        // At BV 6.0, R1-1 without LED leaves the tuned weights, so only the LED branch differs.
        in.bv = 6.0;
        const Table dark = Library(all, 1, in);
        in.led = 1;
        const Table led = Library(all, 1, in);
        for (int i = 3; i <= 5; ++i) {
            // The expected value halves x with an arithmetic shift, so the library's halving must
            // match it bit for bit, including odd negative values.
            EXPECT_EQ(led.six[t0.offsets[1][0][i].index].x, Real(t0.offsets[1][0][i].x >> 1)) << i;
        }
        // Neither R1-2 nor the twelve-entry rules read the LED flag, so those slots must match the
        // frame without LED.
        EXPECT_EQ(led.six[t0.offsets[1][0][0].index].w, dark.six[t0.offsets[1][0][0].index].w);
        for (int j : {3, 5, 9, 10, 11}) {
            EXPECT_EQ(led.twelve[t0.offsets[1][1][j].index].x, dark.twelve[t0.offsets[1][1][j].index].x) << j;
        }
    }
}

}  // namespace
