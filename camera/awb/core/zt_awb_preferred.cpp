// The engine's preferred cast: per-temperature gain factors interpolated in
// the key 10000 / CCT within a dark and a bright table, and between the two
// by BV, applied to a gain triple.
#include <cstring>

#include "zt_awb_engine.h"

ZtAwbWork* gptZtAwbShare = nullptr;

namespace {

// The factors of a table at key t: its first row at or above the first key,
// its last row at or below the last, else the two rows around t blended.
void RowAt(const int32_t (*rows)[4], uint32_t count, int32_t t, int32_t* out) {
    if (t >= rows[0][0]) {
        std::memcpy(out, &rows[0][1], 3 * sizeof(int32_t));
        return;
    }
    if (t <= rows[count - 1][0]) {
        std::memcpy(out, &rows[count - 1][1], 3 * sizeof(int32_t));
        return;
    }
    std::memcpy(out, &rows[count - 1][1], 3 * sizeof(int32_t));
    for (uint32_t k = 1; k < count; ++k) {
        if (rows[k][0] >= t) continue;
        const int32_t e = ZtFixDiv(ZtFixSub(rows[k - 1][0], t), ZtFixSub(rows[k - 1][0], rows[k][0]));
        const int32_t rest = ZtFixSub(kZtFixOne, e);
        for (int c = 0; c < 3; ++c) out[c] = ZtFixMac2(rows[k][1 + c], e, rows[k - 1][1 + c], rest);
        return;
    }
}

}  // namespace

void ZtAwbSetPreferredInit(ZtAwbEngine* engine) {
    ZtAwbWork* w = engine->work;
    for (int i = 0; i < 3; ++i) w->preferred_gain[i] = kZtFixOne;
    w->preferred_last_temp[0] = w->preferred_last_temp[1] = 9999 * kZtFixOne;
    w->preferred_spare = 0;
}

void ZtAwbSetPreferredCastParam(ZtAwbEngine* engine, uint32_t count, const int32_t* dark, const int32_t* bright,
                                int32_t low_bv, int32_t high_bv) {
    if (count > kZtAwbPreferredRows) return;
    if (count != 0 && (dark == nullptr || bright == nullptr)) return;
    ZtAwbWork* w = engine->work;
    w->preferred_count = count;
    w->preferred_bv_low = low_bv;
    w->preferred_bv_high = high_bv;
    const size_t bytes = static_cast<size_t>(count) * 4 * sizeof(int32_t);
    if (count != 0) {
        std::memcpy(w->preferred_dark, dark, bytes);
        std::memcpy(w->preferred_bright, bright, bytes);
    }
}

void ZtAwbCorrectPreferredCast(ZtAwbEngine* engine, int32_t x, int32_t y, int32_t* gains) {
    ZtAwbWork* w = engine->work;
    __atomic_store_n(&gptZtAwbShare, w, __ATOMIC_RELEASE);
    int32_t p[3] = {kZtFixOne, kZtFixOne, kZtFixOne};
    // Without rows the cast is neutral.
    if (w->preferred_count != 0) {
        const int32_t t = ZtFixDiv(10000 * kZtFixOne, ZtAwbCalcCTemp(x, y));
        int32_t dark[3], bright[3];
        RowAt(w->preferred_dark, w->preferred_count, t, dark);
        RowAt(w->preferred_bright, w->preferred_count, t, bright);
        const int32_t bv = ZtAwbGetBv(engine);
        if (bv >= w->preferred_bv_high) {
            std::memcpy(p, bright, sizeof p);
        } else if (bv <= w->preferred_bv_low) {
            std::memcpy(p, dark, sizeof p);
        } else {
            const int32_t s =
                ZtFixDiv(ZtFixSub(bv, w->preferred_bv_low), ZtFixSub(w->preferred_bv_high, w->preferred_bv_low));
            const int32_t rest = ZtFixSub(kZtFixOne, s);
            for (int c = 0; c < 3; ++c) p[c] = ZtFixMac2(bright[c], s, dark[c], rest);
        }
    }
    std::memcpy(w->preferred_gain, p, sizeof p);
    for (int c = 0; c < 3; ++c) gains[c] = ZtFixMul(gains[c], p[c]);
    ZtAwbCalcNormalizeGain(gains);
}

void ZtAwbGetPreferredWBGain(ZtAwbEngine* engine, int32_t* out) {
    for (int i = 0; i < 3; ++i) out[i] = engine->work->preferred_gain[i];
}
