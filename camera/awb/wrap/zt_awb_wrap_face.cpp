// The wrap's two corrections after the engine's neutral result: the face
// correction (the white point a detected face implies, mixed in when the
// frame offers few white blocks and the face evidence is consistent) and the
// preferred cast (a tint by temperature and brightness, faded in and out by
// its own filter).
#include <cstring>

#include "zt_awb_wrap.h"

namespace {

// Valid only once wrap->setup is set.
const ZtAwbWrapTuning& Tuning(const ZtAwbWrapState* wrap) { return *wrap->setup->tuning; }

// ((|x0 - x1| << 8)^2 + (|y0 - y1| << 8)^2) in 16.16, saturating where the
// 32-bit products would wrap (only far outside the chromaticity plane).
int32_t ScaledSquaredDistance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // A difference of 2^23 (128.0) or more alone passes the largest value.
    constexpr int64_t kSaturating = int64_t{1} << 23;
    // Each difference is scaled by 256 before squaring, so the 16.16 result of a 1/256 difference
    // is exactly 1.0.
    auto square = [](int32_t a, int32_t b) {
        const int64_t d = a > b ? static_cast<int64_t>(a) - b : static_cast<int64_t>(b) - a;
        // A difference of 2^23 or more saturates; anything smaller squares to at most 2^62, which
        // fits in 64 bits.
        if (d >= kSaturating) return int64_t{INT32_MAX};
        return (d * 256 * d * 256 + 0x8000) >> 16;
    };
    const int64_t sum = square(x0, x1) + square(y0, y1);
    // The sum of the two squares can pass the 32-bit range and is clamped to it.
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

int32_t Ramp(int32_t v, const int32_t* limits) { return ZtUtilRamp(v, limits[0], limits[1]); }

// Zeroing the weight and record makes the log show that no face correction was applied.
void ClearFaceResult(ZtAwbWrapState* wrap) {
    wrap->face_weight = 0;
    std::memset(wrap->face_record, 0, sizeof wrap->face_record);
}

}  // namespace

void ZtAwbWrapFaceDetectionInit(ZtAwbWrapState* wrap) {
    wrap->face_established = 0;
    wrap->face_count = 0;
    wrap->face_x = wrap->face_y = 0;
    wrap->background_x = wrap->background_y = 0;
    wrap->face_white_x = wrap->face_white_y = 0;
    wrap->face_white_count = 0;
    ClearFaceResult(wrap);
    ZtAwbSupSetFaceParameter(&wrap->sup, Tuning(wrap).face_parameters);
}

void ZtAwbWrapFaceDetection(ZtAwbWrapState* wrap, int32_t* gains, int32_t* matrix) {
    ZtAwbEngine* e = wrap->engine;
    const ZtAwbWrapTuning& t = Tuning(wrap);
    // Without an established face, the remembered face white point is cleared as well.
    if (wrap->face_established != 1) {
        wrap->face_white_x = wrap->face_white_y = 0;
        wrap->face_white_count = 0;
        ClearFaceResult(wrap);
        return;
    }
    const int32_t r = ZtAwbGetMapRange(e) == 1 ? 1 : 0;
    int32_t wx = 0, wy = 0;
    ZtAwbSupCalcFaceXy2WhiteXy(&wrap->sup, wrap->face_x, wrap->face_y, &wx, &wy);
    // The face's white point is used and remembered only if it falls on the current range's white
    // map.
    if (ZtAwbReferWhiteMap_Ex(e, r, wx, wy) != 0) {
        wrap->face_white_x = wx;
        wrap->face_white_y = wy;
        wrap->face_white_count = wrap->face_count;
    } else if ((wrap->face_white_x != 0 || wrap->face_white_y != 0) && wrap->face_white_count != 0) {
        // The face left the map for a moment: its last white point stands.
        wx = wrap->face_white_x;
        wy = wrap->face_white_y;
    } else {
        ClearFaceResult(wrap);
        return;
    }

    int32_t white[4];
    ZtAwbGetBlockCount(e, &white[0], &white[1], &white[2], &white[3]);
    int32_t n = white[r];
    // If the face colour itself lies on the map, the integer part of face_count is taken out of
    // the white-block count.
    if (ZtAwbReferWhiteMap_Ex(e, r, wrap->face_x, wrap->face_y) != 0) n -= wrap->face_count >> 16;
    const int32_t n16 = static_cast<int32_t>(static_cast<uint32_t>(n) << 16);
    const int32_t valid16 = static_cast<int32_t>(wrap->valid_blocks << 16);
    // w1 is one minus the ramp of the white count between two fractions of the valid blocks.
    const int32_t w1 = ZtFixSub(kZtFixOne, ZtUtilRamp(n16, ZtFixMul(valid16, t.face_white_fraction[0]),
                                                      ZtFixMul(valid16, t.face_white_fraction[1])));
    int32_t v = ZtFixAdd(t.face_base[r], ZtFixMul(t.face_slope[r], w1));

    int32_t dx = 0, dy = 0;
    ZtAwbGetDetectXy(e, &dx, &dy);
    int32_t u = 0, extra = 0;
    // A detected x beyond the face x plus the first offset adds 0.2 x u to the weight.
    if (dx > ZtFixAdd(wrap->face_x, t.face_detect_offset[0])) {
        u = Ramp(ZtFixSub(dx, wrap->face_x), t.face_detect_offset);
        extra = ZtFixMul(0x3333, u);  // 0.2
    }
    int32_t w2 = kZtFixOne;
    // The background term applies only when both background coordinates are known.
    if (wrap->background_x != 0 && wrap->background_y != 0) {
        w2 = Ramp(ScaledSquaredDistance(wrap->background_x, wrap->background_y, wrap->face_x, wrap->face_y),
                  t.face_background_distance);
        v = ZtFixMul(v, w2);
    }
    const int32_t w3 = Ramp(ScaledSquaredDistance(dx, dy, wx, wy), t.face_white_distance);
    v = ZtFixMul(v, w3);
    const int32_t k = ZtUtilLinearCollect(Ramp(ZtAwbCalcCTemp(wx, wy), t.face_ctemp), t.face_ctemp_factor[1],
                                          t.face_ctemp_factor[0]);
    v = ZtFixMul(v, k);
    // Any map result other than 3 halves the weight.
    if (ZtAwbReferWhiteMap_Ex(e, r, wx, wy) != 3) v = ZtFixMul(v, kZtFixOne / 2);
    int32_t weight = ZtFixAdd(v, extra);
    // The extra term is added after w2, w3 and k have scaled v, and only the final sum is capped
    // at face_max_mix.
    if (weight > t.face_max_mix) weight = t.face_max_mix;
    wrap->face_weight = weight;
    if (weight > 0) ZtAwbWrapMixToward(wrap, gains, matrix, wx, wy, weight);
    // The record keeps w1, u, w2, w3 and k in this order for the log.
    const int32_t record[5] = {w1, u, w2, w3, k};
    std::memcpy(wrap->face_record, record, sizeof record);
}

void ZtAwbWrapPrefWBCast(ZtAwbWrapState* wrap, int32_t* gains, int32_t*, int32_t on) {
    ZtAwbEngine* e = wrap->engine;
    const ZtAwbWrapTuning& t = Tuning(wrap);
    int32_t dx = 0, dy = 0;
    ZtAwbGetDetectXy(e, &dx, &dy);
    // The cast filters are stepped on every call, even when the range's cast mode is off.
    ZtAwbWrapCastFilterStep(wrap, dx, dy);
    const uint8_t mode = t.preferred_cast_mode[ZtAwbGetMapRange(e) == 1 ? 1 : 0];
    if (mode != 1 && mode != 2) return;
    int32_t copy[3] = {gains[0], gains[1], gains[2]};
    // The correction works on a copy, so the frame's gains change only through the ratios below.
    ZtAwbCorrectPreferredCast(e, wrap->cast_x, wrap->cast_y, copy);
    int32_t p[3];
    ZtAwbGetPreferredWBGain(e, p);
    // The cast fades in and out through its filter.
    const int32_t strength = ZtUtilCalcLpf(&wrap->cast_gain_lpf, on == 1 ? kZtFixOne : 0);
    // Each channel's ratio comes from the filtered strength, the engine's preferred gain and 1.0,
    // and scales that channel's gain.
    for (int c = 0; c < 3; ++c) {
        wrap->cast_ratio[c] = ZtUtilLinearCollect(strength, p[c], kZtFixOne);
        gains[c] = ZtFixMul(gains[c], wrap->cast_ratio[c]);
    }
    if (t.normalize_after_cast != 0) ZtAwbCalcNormalizeGain(gains);
}

void ZtAwbWrapSetPreferredCastParam(ZtAwbWrapState* wrap, int32_t special_flash) {
    const ZtAwbPreferredCastEntry* c = wrap->setup->preferred_cast;
    const int32_t bv = ZtAwbGetBv(wrap->engine);
    int i = 6;  // above entry 4's range; entry 5 is never chosen
    if (special_flash == 1) {
        // Special flash 1 picks entry 8 when BV is above entry 7's high BV, and entry 7 otherwise.
        i = bv > c[7].high_bv ? 8 : 7;
    } else {
        // Picks the first of entries 0 to 4 whose high BV reaches bv, so those entries should
        // rise. For example, bv 5 against high BVs {1, 3, 6, ...} gives entry 2.
        for (int k = 0; k <= 4; ++k) {
            if (bv <= c[k].high_bv) {
                i = k;
                break;
            }
        }
    }
    ZtAwbSetPreferredCastParam(wrap->engine, c[i].count, c[i].dark, c[i].bright, c[i].low_bv, c[i].high_bv);
}
