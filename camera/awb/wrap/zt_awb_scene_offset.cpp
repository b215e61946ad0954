// The scene rules of the colour offsets: right after the tuned offsets of the
// map range are loaded, each rule the tuning switches on rewrites chosen
// slots for the frame, blending between two tuned sets or scaling an offset
// toward neutral by BV, the previous frame's average x, block counts of map
// regions, the shade-green measurement and the flash state. No state: every
// frame starts again from the tuned sets.
#include <algorithm>

#include "zt_awb_wrap.h"

namespace {

constexpr int32_t kOne = kZtFixOne;
// Compile-time 16.16 constant rounded half away from zero: F(0.4) is 26214, F(-1.5) is -98304.
constexpr int32_t F(double v) { return static_cast<int32_t>(v * 65536.0 + (v >= 0.0 ? 0.5 : -0.5)); }

// One offset as the engine takes it: x and y shifts and a weight, 16.16, neutral at 0, 0 and 1.0.
struct Slot {
    int32_t x, y, w;
};

Slot Of(const ZtAwbOffsetEntry& e) { return {e.x, e.y, e.weight}; }

// P at w <= 0, Q at w >= 1.0, else P + (Q - P) w.
Slot Blend(Slot p, Slot q, int32_t w) {
    // The ends return P or Q untouched, so a saturated ramp gives back the tuned slot exactly.
    if (w <= 0) return p;
    if (w >= kOne) return q;
    return {ZtFixAdd(p.x, ZtFixMul(ZtFixSub(q.x, p.x), w)), ZtFixAdd(p.y, ZtFixMul(ZtFixSub(q.y, p.y), w)),
            ZtFixAdd(p.w, ZtFixMul(ZtFixSub(q.w, p.w), w))};
}

// a (1 - g) + b g.
Slot Mix(Slot a, Slot b, int32_t g) {
    const int32_t rest = ZtFixSub(kOne, g);
    return {ZtFixMac2(a.x, rest, b.x, g), ZtFixMac2(a.y, rest, b.y, g), ZtFixMac2(a.w, rest, b.w, g)};
}

// E at k = 1, neutral at k = 0.
Slot Scale(Slot e, int32_t k) {
    // The weight moves from 1.0 toward e.w: e.w of 1.4 at k of 0.5 gives 1.2.
    return {ZtFixMul(e.x, k), ZtFixMul(e.y, k), ZtFixAdd(kOne, ZtFixMul(ZtFixSub(e.w, kOne), k))};
}

Slot ScaleXy(Slot e, int32_t k) { return {ZtFixMul(e.x, k), ZtFixMul(e.y, k), e.w}; }
// The shift right rounds negative halves toward minus infinity: -3 becomes -2.
Slot HalveXy(Slot e) { return {e.x >> 1, e.y >> 1, e.w}; }

int32_t Ramp(int32_t v, int32_t lo, int32_t hi) { return ZtUtilRamp(v, lo, hi); }
int32_t Mul(int32_t a, int32_t b) { return ZtFixMul(a, b); }

// A count in 16.16 (counts of 32768 and more saturate; grids hold 3,888).
int32_t Count16(uint32_t n) { return n >= 32768u ? INT32_MAX : static_cast<int32_t>(n << 16); }

class SceneRules {
public:
    // Reads every input once so all rules see the same values: a_ ramps with BV between the tuned
    // t3 and t4, c_ with set 0's block total between 0.1 and 0.15 of the valid blocks, and s_ is
    // the larger of the two.
    SceneRules(ZtAwbWrapState* wrap, int32_t range, int32_t led) : e_(wrap->engine), led_(led != 0) {
        const ZtAwbWrapTuning& t = *wrap->setup->tuning;
        rules_ = t.scene_rules;
        for (int i = 0; i < 4; ++i) r0_[i] = t.offsets[0][i];
        oa_ = t.offsets[1][0];
        oxa_ = t.offsets[1][1];
        bv_ = ZtAwbGetBv(e_);
        ax_ = wrap->average_x;
        v16_ = Count16(wrap->valid_blocks);
        s16_ = Count16(wrap->shade_count);
        r_ = wrap->shade_ratio;
        for (int set = 0; set < 6; ++set) ZtAwbGetBlockCountEx(e_, set, &counts_[set][0], &counts_[set][1], &counts_[set][2]);
        int32_t in = 0, c = 0, d = 0;
        // Only the count outside the map is kept.
        ZtAwbGetDetectBlockCount(e_, &in, &out_, &c, &d);
        const uint32_t c0 = counts_[0][0] + counts_[0][1] + counts_[0][2];
        a_ = Ramp(bv_, t.t3, t.t4);
        c_ = Ramp(Count16(c0), V(0x1999), V(0x2666));
        s_ = std::max(a_, c_);
        c0_ = Count16(c0);
        // With the special flash, m_ is one minus the BV ramp from -1.5 to -0.5.
        if (wrap->special_flash == 0) {
            m_ = wrap->sup.mix_ratio;
        } else {
            m_ = ZtFixSub(kOne, Ramp(bv_, F(-1.5), F(-0.5)));
        }
        range_ = range;
    }

    void Run() {
        // Range 1 uses the first two range-1 sets; any other range runs the range-0 rules. A
        // missing set skips every rule and leaves the loaded offsets.
        if (range_ == 1) {
            if (oa_ == nullptr || oxa_ == nullptr) return;
            R1_1();
            R1_2();
            R1_3();
            R1_4();
            return;
        }
        for (const ZtAwbOffsetEntry* set : r0_) {
            if (set == nullptr) return;
        }
        // Rules read only the tuned tables, never the engine's offsets, so none sees another's
        // output.
        R0_1();
        R0_2();
        R0_3();
        R0_4();
        R0_5();
        R0_6();
    }

private:
    // Fractions of the valid-block count.
    int32_t V(int32_t fraction) const { return Mul(v16_, fraction); }
    Slot A(int i) const { return Of(r0_[0][i]); }
    Slot B(int i) const { return Of(r0_[2][i]); }
    Slot XA(int i) const { return Of(r0_[1][i]); }
    Slot XB(int i) const { return Of(r0_[3][i]); }
    // Writes the engine slot named by the entry's index field, not position i.
    void Six(const ZtAwbOffsetEntry* set, int i, Slot s) { ZtAwbSetColorOffset(e_, set[i].index, s.x, s.y, s.w); }
    void Twelve(const ZtAwbOffsetEntry* set, int i, Slot s) {
        ZtAwbSetExtendColorOffset(e_, set[i].index, s.x, s.y, s.w);
    }
    void Six(int i, Slot s) { Six(r0_[0], i, s); }
    void Twelve(int i, Slot s) { Twelve(r0_[1], i, s); }

    // Scenes far out on the warm side in the dark: the slot's weight toward 0.7.
    void OutOfMap(int j, int32_t f) {
        // Acts only at BV at or below 0 with average x of at least 0x7333; v is 0 at BV 0 and 1.0
        // from BV -1 down, and the cap on o keeps the weight between the tuned one and 0.7.
        if (bv_ > 0 || ax_ < 0x7333) return;
        const int32_t v = bv_ <= -kOne ? kOne : ZtFixSub(0, bv_);
        const int32_t o = Mul(Mul(Ramp(ax_, 0x7333, 0x7333 + 0x147B), f), v);
        if (o <= 0) return;
        const Slot x = XA(j);
        Twelve(j, {x.x, x.y, ZtFixAdd(x.w, Mul(ZtFixSub(0xB333, x.w), std::min(o, kOne)))});
    }

    void R0_1() {
        const uint8_t variant = rules_[0];
        // Without flash, k (shade count, BV 0.5 to 1.5, shade ratio) pushes positions 3 to 5
        // toward shifts with x scaled by 1.7, 1.2, 1.1 and y by 1.2; with flash, m_ pulls x and y
        // to 0.3, 0.4, 0.5 of the mix.
        if (variant == 1) {
            const int32_t k = Mul(Mul(Ramp(s16_, V(0x51E), V(0x1999)), Ramp(bv_, F(0.5), F(1.5))),
                                  Ramp(r_, 0x4CCD, 0x6667));
            const int32_t e = Ramp(ax_, 0x50A3, 0x50A3 + 0xB85);
            static constexpr int32_t kGainX[3] = {0x1B333, 0x13333, 0x11999};
            static constexpr int32_t kLedShare[3] = {F(0.3), F(0.4), F(0.5)};
            for (int i = 3; i <= 5; ++i) {
                const Slot p = Mix(B(i), A(i), e);
                if (!led_) {
                    Six(i, Blend(p, {Mul(p.x, kGainX[i - 3]), Mul(p.y, 0x13333), p.w}, k));
                } else {
                    Six(i, Blend(p, ScaleXy(p, kLedShare[i - 3]), m_));
                }
            }
        } else if (variant == 2) {
            const int32_t k = Mul(Mul(s_, Ramp(bv_, F(-0.7), F(0.5))), Ramp(r_, F(-0.6), F(0.5)));
            for (int i = 3; i <= 5; ++i) Six(i, led_ ? HalveXy(A(i)) : Blend(B(i), A(i), k));
        }
    }

    void R0_2() {
        const uint8_t variant = rules_[1];
        if (variant == 1) {
            // Positions 0 and 1 move from B to A across BV -5 to -2, position 2 across -1 to 1.
            const int32_t k = Ramp(bv_, F(-5.0), F(-2.0));
            Six(0, Blend(B(0), A(0), k));
            Six(1, Blend(B(1), A(1), k));
            Six(2, Blend(B(2), A(2), Ramp(bv_, F(-1.0), F(1.0))));
        } else if (variant == 2) {
            const int32_t k = Ramp(bv_, F(-5.0), F(-4.5));
            for (int i = 0; i <= 2; ++i) Six(i, Blend(B(i), A(i), k));
        }
    }

    void R0_3() {
        const uint8_t variant = rules_[2];
        if (variant == 1) {
            const int32_t e = Ramp(ax_, 0x47AE, 0x47AE + 0x23D7);
            const Slot E = Mix(XB(2), XA(2), e);
            // d fades E in across BV -3.5 to -2.5; k then moves to q, twice p's shift with p's
            // weight.
            if (!led_) {
                const int32_t d = Ramp(bv_, F(-3.5), F(-2.5));
                const Slot p = {Mul(d, E.x), Mul(d, E.y), ZtFixAdd(ZtFixSub(kOne, d), Mul(d, E.w))};
                const Slot q = {Mul(2 * d, E.x), Mul(2 * d, E.y), p.w};
                const int32_t k = Mul(Mul(Ramp(r_, F(0.4), F(0.5)), Ramp(bv_, 0, F(2.0))),
                                      Ramp(s16_, V(0x51E), V(0x1999)));
                Twelve(2, Blend(p, q, k));
                OutOfMap(0, d);
            } else {
                Twelve(2, Blend(E, {0, 0, kOne}, m_));
                OutOfMap(0, kOne);
            }
        } else if (variant == 2) {
            OutOfMap(0, kOne);
            // -0x2B333 is BV -2.7, so position 1 moves from B to A across BV -2.7 to -2.0.
            Twelve(1, Blend(XB(1), XA(1), Ramp(bv_, -0x2B333, -0x2B333 + 0xB333)));
        }
    }

    void R0_4() {
        const uint8_t variant = rules_[3];
        // Runs only without flash; position 3's target takes its shifts from B's positions 2 and 3
        // mixed by average x, but B's position 3 weight.
        if (variant == 1 && !led_) {
            const int32_t s1 = Mul(s_, Ramp(bv_, F(1.0), F(2.0)));
            const int32_t k = Mul(Mul(Mul(Ramp(r_, F(0.4), F(0.5)), Ramp(bv_, 0, F(2.0))),
                                      Ramp(c0_, V(0x51E), V(0x1999))),
                                  Ramp(s16_, V(0x51E), V(0x1999)));
            const int32_t rest = ZtFixSub(kOne, s1);
            Twelve(5, Blend({0, 0, ZtFixAdd(rest, Mul(s1, XA(5).w))}, XB(5), k));
            const int32_t g = Ramp(ax_, 0x4CCC, 0x4CCC + 0x7AE);
            const Slot warm = Mix(XB(2), XB(3), g);
            Twelve(3, Blend({0, 0, ZtFixAdd(rest, Mul(s1, XA(3).w))}, {warm.x, warm.y, XB(3).w}, k));
        } else if (variant == 2) {
            if (!led_) {
                const int32_t k = Mul(Mul(s_, Ramp(bv_, 0, F(1.5))), Ramp(r_, F(0.4), F(0.5)));
                // share is 0.5 at k of 0 and 1.0 at k of 1.
                const int32_t share = ZtFixAdd(kOne / 2, Mul(kOne / 2, k));
                const int32_t g = Ramp(ax_, 0x47AE, 0x47AE + F(0.15));
                Twelve(5, Mix(ScaleXy(XB(5), share), ScaleXy(XA(5), share), g));
                Twelve(3, Blend(XA(3), XB(3), k));
            }
            // Position 4 is written under flash too.
            Twelve(4, ScaleXy(XA(4), Ramp(bv_, F(-3.0), F(-2.5))));
        }
    }

    void R0_5() {
        const uint8_t variant = rules_[4];
        if (variant == 1) {
            Twelve(8, Blend(XB(8), XA(8), Ramp(ax_, 0x4CCC, 0x4CCC + 0x170B)));
            OutOfMap(7, kOne);
        } else if (variant == 2) {
            Twelve(6, Blend(XB(6), XA(6), Ramp(ax_, 0x4B85, 0x4B85 + 0x228F)));
            if (!led_) {
                // s is c_ when that is larger, else the product of a_ and c_.
                const int32_t s = c_ > a_ ? c_ : Mul(a_, c_);
                const int32_t k = Mul(Mul(Mul(r_, Ramp(bv_, 0, F(2.0))), s), Ramp(bv_, F(0.5), F(1.5)));
                Twelve(7, Blend(XA(7), XB(7), Ramp(k, F(0.4), F(0.5))));
            }
        }
    }

    // R0-6's share p of the tuned offset and the factors of positions 11, 9, 10.
    struct Band {
        int32_t p;
        int32_t f[3];
    };
    // Up to BV -2 both tables give p of 0 and factors of 0.5, and p ramps up by -1.3; the first is
    // full to BV 2.8 and fades by 3.5, the second is full to 2.0 and fades by 2.5.
    Band Bands(bool second) const {
        const int32_t b = bv_;
        if (b <= F(-2.0)) return {0, {kOne / 2, kOne / 2, kOne / 2}};
        if (b <= F(-1.3)) return {Ramp(b, F(-2.0), F(-1.3)), {kOne / 2, kOne / 2, kOne / 2}};
        if (!second) {
            if (b <= F(2.8)) return {kOne, {kOne, kOne, kOne}};
            if (b <= F(3.5)) return {ZtFixSub(kOne, Ramp(b, F(2.8), F(3.5))), {0, F(0.1), F(0.3)}};
            return {0, {0, 0, F(0.2)}};
        }
        if (b <= F(2.0)) return {kOne, {kOne, kOne, kOne}};
        if (b <= F(2.5)) return {ZtFixSub(kOne, Ramp(b, F(2.0), F(2.5))), {0, 0, 0}};
        return {0, {0, 0, 0}};
    }

    // Position j (slot n of the band's factors) from the band and the two sets.
    void BandPosition(int j, int n, const Band& band) {
        // share = p + f (1 - p), so p of 0.5 and f of 0.5 give 0.75; the weight goes with p from
        // 1.0 to the tuned one except at position 10, and the two sets mix by average x between
        // 0.4 and 0.44.
        const int32_t q = ZtFixSub(kOne, band.p);
        const int32_t share = ZtFixAdd(band.p, Mul(band.f[n], q));
        auto shaped = [&](Slot x) {
            const int32_t w = j == 10 ? x.w : ZtFixAdd(q, Mul(band.p, x.w));
            return Slot{Mul(x.x, share), Mul(x.y, share), w};
        };
        Twelve(j, Mix(shaped(XA(j)), shaped(XB(j)), Ramp(ax_, 0x6666, 0x6666 + 0xA3D)));
    }

    void R0_6() {
        const uint8_t variant = rules_[5];
        if (variant == 1) {
            const Band band = Bands(false);
            BandPosition(11, 0, band);
            BandPosition(9, 1, band);
            BandPosition(10, 2, band);
        } else if (variant == 2) {
            BandPosition(11, 0, Bands(true));
            // Positions 9 and 10 move from A to B as z, one minus the BV ramp from -2.5 to -1.8,
            // times the x ramp crosses 0.40 to 0.44.
            const int32_t z = ZtFixSub(kOne, Ramp(bv_, F(-2.5), F(-1.8)));
            const int32_t k = Mul(z, Ramp(ax_, F(0.4), F(0.5)));
            const int32_t w = Ramp(k, F(0.40), F(0.44));
            Twelve(9, Blend(XA(9), XB(9), w));
            Twelve(10, Blend(XA(10), XB(10), w));
        }
    }

    void R1_1() {
        if (rules_[6] != 2) return;
        for (int i = 3; i <= 5; ++i) {
            const Slot o = Of(oa_[i]);
            if (led_) {
                Six(oa_, i, HalveXy(o));
                continue;
            }
            // At BV up to 0.5 position 3 weighs 1.0 and positions 4 and 5 weigh 0; toward BV 1.5
            // they return to the tuned weight, so at BV 1.0 position 4 has half of it.
            int32_t w = o.w;
            if (bv_ <= F(0.5)) {
                w = i == 3 ? kOne : 0;
            } else if (bv_ < F(1.5)) {
                const int32_t u = ZtFixSub(bv_, F(0.5));
                w = i == 3 ? ZtFixAdd(kOne, Mul(ZtFixSub(o.w, kOne), u)) : Mul(o.w, u);
            }
            Six(oa_, i, {o.x, o.y, w});
        }
    }

    void R1_2() {
        if (rules_[7] != 1) return;
        const uint32_t n = counts_[1][0] + counts_[1][1];
        // Position 0 goes from neutral to tuned as set 1's first two counts rise from 0.1 to 0.3
        // of the valid blocks.
        Six(oa_, 0, Scale(Of(oa_[0]), Ramp(Count16(n), V(0x1999), V(0x4CCC))));
    }

    void R1_3() {
        // Scales position 5 by set 3's second count, or position 3 by BV from 6.5 to 7.5.
        if (rules_[9] == 1) {
            Twelve(oxa_, 5, Scale(Of(oxa_[5]), Ramp(Count16(counts_[3][1]), V(0x1999), V(0x4CCC))));
        } else if (rules_[9] == 2) {
            Twelve(oxa_, 3, Scale(Of(oxa_[3]), Ramp(bv_, F(6.5), F(7.5))));
        }
    }

    void R1_4() {
        if (rules_[11] != 2) return;
        uint32_t n = 0;
        for (int set : {0, 5}) n += counts_[set][0] + counts_[set][1] + counts_[set][2];
        const int32_t out16 = Count16(static_cast<uint32_t>(out_));
        const int32_t lo = Mul(out16, 0x8000), hi = Mul(out16, 0xB333);
        // f = (1 + ramp) / 2, with the ramp over the totals of sets 0 and 5 between 0.5 and 0.7 of
        // the outside count.
        const int32_t f = ZtFixAdd(kOne, Ramp(Count16(n), lo, hi)) >> 1;
        for (int j : {11, 9, 10}) Twelve(oxa_, j, Scale(Of(oxa_[j]), f));
    }

    ZtAwbEngine* e_;
    bool led_;
    const uint8_t* rules_;
    const ZtAwbOffsetEntry* r0_[4];  // six A, twelve A, six B, twelve B of range 0
    const ZtAwbOffsetEntry* oa_;
    const ZtAwbOffsetEntry* oxa_;
    int32_t range_;
    int32_t bv_, ax_, v16_, s16_, r_, c0_;
    uint32_t counts_[6][3];  // "128", "192", white
    int32_t out_;
    int32_t a_, c_, s_, m_;
};

}  // namespace

void ZtAwbWrapSceneOffset(ZtAwbWrapState* wrap, int32_t range, int32_t led) {
    SceneRules(wrap, range, led).Run();
}
