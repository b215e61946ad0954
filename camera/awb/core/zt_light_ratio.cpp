#include "zt_light_ratio.h"

#include <cstring>

#include "zt_fix.h"

namespace {

constexpr int32_t kLevelCap = 16 * kZtFixOne;
constexpr int32_t kNoBaseWeight = 0x1000;
constexpr int32_t kWorkFloor = -4096 * kZtFixOne;

int32_t Clamp32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// An exposure step in EV: (a.e0 + a.e1 - a.e2) + (b.e2 - (b.e0 + b.e1)) with
// the flash terms `fa`, `fb` taken off a's and added to b's e2, formed in 64
// bits so that no host value overflows, then 2^step.
int32_t Step(const ZtAeUtlLRCExp& a, const ZtAeUtlLRCExp& b, int64_t fa = 0, int64_t fb = 0) {
    const int64_t s = (int64_t{a.e[0]} + a.e[1] - (a.e[2] + fa)) + ((b.e[2] + fb) - (int64_t{b.e[0]} + b.e[1]));
    return ZtFixPow2(Clamp32(s));
}

// min(level x k, 16.0); the product saturates instead of wrapping.
int32_t Scale(int32_t level, int32_t k) {
    const int32_t v = Clamp32((int64_t{level} * k + 0x8000) >> 16);
    return v < kLevelCap ? v : kLevelCap;
}

// a / b in 16.16 for 64-bit sums (b > 0), as ZtFixDiv forms it for values in
// range.
int32_t DivSum(int64_t a, int64_t b) { return Clamp32(a * 65536 / b); }

// Mean m and mean absolute deviation a of n levels; the threshold
// (m + a) / 2^exponent.
int32_t Threshold(const ZtAeUtlLRC* r, const int32_t* v, int32_t* deviation) {
    const int n = r->blocks;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += v[i];
    const int32_t m = DivSum(sum, int64_t{n} * kZtFixOne);
    int64_t dev = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t d = int64_t{v[i]} - m;
        dev += d < 0 ? -d : d;
    }
    const int32_t a = DivSum(dev, int64_t{n} * kZtFixOne);
    if (deviation != nullptr) *deviation = a;
    return ZtFixMul(ZtFixAdd(m, a), ZtFixPow2(ZtFixSub(0, r->exponent)));
}

// Weights of the blocks at or above the threshold and the weighted mean of
// work / flash over them, at most 1.0 (0 without weight).
int32_t WeightedRatio(const ZtAeUtlLRC* r, int32_t t, int32_t* flags) {
    int64_t sw = 0, swq = 0;
    for (int i = 0; i < r->blocks; ++i) {
        const int32_t work = r->work_levels[i];
        const int32_t base = r->base_weights != nullptr ? r->base_weights[i] : kNoBaseWeight;
        const int32_t w = work >= t ? base : 0;
        flags[i] = w;
        sw += w;
        const int32_t flash = r->flash_levels[i];
        if (flash != 0) swq += ZtFixMul(w, ZtFixDiv(work, flash));
    }
    if (sw == 0) return 0;
    const int32_t q = DivSum(swq, sw);
    return q < kZtFixOne ? q : kZtFixOne;
}

void Normalise(const ZtAeUtlLRC* r, const uint32_t* sums, int32_t* out) {
    for (int i = 0; i < r->blocks; ++i) {
        const int64_t s = sums[i] > INT32_MAX ? INT32_MAX : int64_t{sums[i]};
        int64_t v = (s * r->multiplier + 0x8000) >> 16;
        const int32_t k = r->shift;
        if (k >= 0) {
            v = k >= 32 ? (v != 0 ? INT64_MAX : 0) : (v > (INT64_MAX >> k) ? INT64_MAX : v << k);
        } else {
            v = k <= -32 ? 0 : v >> -k;
        }
        out[i] = Clamp32(v);
    }
}

int32_t Import(ZtAeUtlLRC* r, const uint32_t* sums, int32_t* out) {
    if (r == nullptr || sums == nullptr || out == nullptr) return 1;
    Normalise(r, sums, out);
    return 0;
}

int32_t SetExp(ZtAeUtlLRC* r, ZtAeUtlLRCExp ZtAeUtlLRC::*field, int32_t e0, int32_t e1, int32_t e2, int32_t e3,
               int32_t e4) {
    if (r == nullptr) return 1;
    r->*field = ZtAeUtlLRCExp{{e0, e1, e2, e3, e4}};
    return 0;
}

// Calculation type 0: the flash share of the capture frame, blocks where the
// flash adds at least the threshold.
int32_t ExecType0(ZtAeUtlLRC* r, int32_t* flags) {
    const int32_t R = Step(r->monitor, r->capture);
    for (int i = 0; i < r->blocks; ++i) {
        r->monitor_levels[i] = Scale(r->monitor_levels[i], R);
        const int64_t d = int64_t{r->flash_levels[i]} - r->monitor_levels[i];
        r->work_levels[i] = d > 0 ? Clamp32(d) : 0;
    }
    return WeightedRatio(r, Threshold(r, r->work_levels, nullptr), flags);
}

// Calculation type 1: the pre-flash's added light over usable, flat blocks,
// carried to the capture frame's exposure and flash strength.
int32_t ExecType1(ZtAeUtlLRC* r, int32_t* flags) {
    const int n = r->blocks, rows = r->rows, columns = r->columns;
    int32_t* mon = r->monitor_levels;
    int32_t* work = r->work_levels;
    const int32_t R = Step(r->monitor, r->pre);
    for (int i = 0; i < n; ++i) {
        mon[i] = Scale(mon[i], R);
        const int64_t d = int64_t{r->flash_levels[i]} - mon[i];
        work[i] = d > kWorkFloor ? Clamp32(d) : kWorkFloor;
        if (r->mask != nullptr && r->mask[i] == 0) mon[i] = work[i] = 0;
    }
    int32_t a = 0;
    Threshold(r, work, &a);
    // Edge map into the flash buffer (its levels are rewritten below): the
    // centre minus an eighth of each neighbour, 1 where that is no more than
    // the deviation. The outer ring is 0 before the test, so always 1.
    int32_t* edge = r->flash_levels;
    const int32_t eighth = -kZtFixOne / 8;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            int32_t v = 0;
            if (y > 0 && y < rows - 1 && x > 0 && x < columns - 1) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int32_t p = work[(y + dy) * columns + x + dx];
                        v = ZtFixAdd(v, dx == 0 && dy == 0 ? ZtFixMul(p, kZtFixOne) : ZtFixMul(p, eighth));
                    }
                }
            }
            const int64_t mag = v < 0 ? -int64_t{v} : v;
            edge[y * columns + x] = mag <= a ? 1 : 0;
        }
    }
    // Flat blocks into the flags: an inner block whose whole neighbourhood is
    // flat; the outer ring counts as flat.
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            int32_t flat = 1;
            if (y > 0 && y < rows - 1 && x > 0 && x < columns - 1) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) sum += edge[(y + dy) * columns + x + dx];
                }
                flat = sum > 8 ? 1 : 0;
            }
            flags[y * columns + x] = flat;
        }
    }
    const int32_t A = Step(r->pre, r->capture);
    const int32_t F = Step(r->pre, r->capture, r->pre.e[4], r->capture.e[4]);
    for (int i = 0; i < n; ++i) {
        if (flags[i] == 0) mon[i] = work[i] = 0;
        mon[i] = Scale(mon[i], A);
        work[i] = Scale(work[i], F);
        const int64_t c = int64_t{mon[i]} + work[i];
        r->flash_levels[i] = c < kLevelCap ? static_cast<int32_t>(c) : kLevelCap;
    }
    return WeightedRatio(r, Threshold(r, work, nullptr), flags);
}

}  // namespace

ZtAeUtlLRC* ZtAeUtlLRCInit(ZtAeUtlLRC* r, int32_t* monitor, int32_t* flash, int32_t* work, uint16_t rows,
                           uint16_t columns) {
    const uint32_t blocks = uint32_t{rows} * columns;
    if (r == nullptr || monitor == nullptr || flash == nullptr || work == nullptr || blocks == 0 ||
        blocks > UINT16_MAX) {
        return nullptr;
    }
    std::memset(r, 0, sizeof *r);
    r->rows = rows;
    r->columns = columns;
    r->blocks = static_cast<uint16_t>(blocks);
    r->monitor_levels = monitor;
    r->flash_levels = flash;
    r->work_levels = work;
    r->type = 0;
    ZtAeUtlLRCSetStatsInf(r, 10, 1, 1);
    r->exponent = 8 * kZtFixOne;
    r->monitor = r->capture = ZtAeUtlLRCExp{{2 * kZtFixOne, 5 * kZtFixOne, 5 * kZtFixOne, 2 * kZtFixOne, INT32_MIN}};
    return r;
}

int32_t ZtAeUtlLRCSetCalcTyp(ZtAeUtlLRC* r, uint16_t type) {
    if (r == nullptr || type > 1) return 1;
    r->type = type;
    return 0;
}

int32_t ZtAeUtlLRCSetStatsInf(ZtAeUtlLRC* r, uint16_t bits, uint16_t block_width, uint16_t block_height) {
    const uint32_t pixels = uint32_t{block_width} * block_height;
    // A block of 2^31 pixels or more has no 16.16 logarithm argument.
    if (r == nullptr || pixels == 0 || pixels > INT32_MAX) return 1;
    if (bits < 4) bits = 4;
    // log2 of the pixel count; past 2^15 pixels from the raw count.
    const int32_t d = pixels < 0x8000u ? ZtFixLog2(static_cast<int32_t>(pixels << 16))
                                       : ZtFixAdd(ZtFixLog2(static_cast<int32_t>(pixels)), 16 * kZtFixOne);
    const int64_t whole = (int64_t{4} - bits) * kZtFixOne - d;
    const int64_t n = whole >= 0 ? whole / kZtFixOne : -((-whole + kZtFixOne - 1) / kZtFixOne);  // floor
    const int32_t ceil_d = (d + (kZtFixOne - 1)) & ~(kZtFixOne - 1);
    r->bits = bits;
    r->block_width = block_width;
    r->block_height = block_height;
    r->block_pixels = static_cast<uint16_t>(pixels > UINT16_MAX ? UINT16_MAX : pixels);
    r->multiplier = ZtFixPow2(ZtFixSub(ceil_d, d));
    r->shift = static_cast<int32_t>(n + 16 < -64 ? -64 : n + 16);
    return 0;
}

int32_t ZtAeUtlLRCSetTunPrm(ZtAeUtlLRC* r, const int32_t* exponent) {
    if (r == nullptr || exponent == nullptr) return 1;
    r->exponent = *exponent;
    return 0;
}

int32_t ZtAeUtlLRCSetBasWei(ZtAeUtlLRC* r, const int32_t* weights) {
    if (r == nullptr || weights == nullptr) return 1;
    r->base_weights = weights;
    return 0;
}

int32_t ZtAeUtlLRCSetLvGMsk(ZtAeUtlLRC* r, const uint16_t* mask) {
    if (r == nullptr || mask == nullptr) return 1;
    r->mask = mask;
    return 0;
}

int32_t ZtAeUtlLRCSetExpValMon(ZtAeUtlLRC* r, int32_t e0, int32_t e1, int32_t e2, int32_t e3, int32_t e4) {
    return SetExp(r, &ZtAeUtlLRC::monitor, e0, e1, e2, e3, e4);
}
int32_t ZtAeUtlLRCSetExpValPre(ZtAeUtlLRC* r, int32_t e0, int32_t e1, int32_t e2, int32_t e3, int32_t e4) {
    return SetExp(r, &ZtAeUtlLRC::pre, e0, e1, e2, e3, e4);
}
int32_t ZtAeUtlLRCSetExpValCap(ZtAeUtlLRC* r, int32_t e0, int32_t e1, int32_t e2, int32_t e3, int32_t e4) {
    return SetExp(r, &ZtAeUtlLRC::capture, e0, e1, e2, e3, e4);
}

int32_t ZtAeUtlLRCImpStatsMon(ZtAeUtlLRC* r, const uint32_t* sums) {
    return Import(r, sums, r != nullptr ? r->monitor_levels : nullptr);
}
int32_t ZtAeUtlLRCImpStatsPre(ZtAeUtlLRC* r, const uint32_t* sums) {
    return Import(r, sums, r != nullptr ? r->flash_levels : nullptr);
}
int32_t ZtAeUtlLRCImpStatsCap(ZtAeUtlLRC* r, const uint32_t* sums) {
    return Import(r, sums, r != nullptr ? r->work_levels : nullptr);
}

int32_t ZtAeUtlLRCExec(ZtAeUtlLRC* r, int32_t* result, int32_t* flags) {
    if (r == nullptr || result == nullptr || flags == nullptr || r->monitor_levels == nullptr) return 1;
    r->result = r->type == 1 ? ExecType1(r, flags) : ExecType0(r, flags);
    *result = r->result;
    return 0;
}
