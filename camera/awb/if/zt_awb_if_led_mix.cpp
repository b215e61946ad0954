#include "zt_awb_if_led_mix.h"

#include "zt_awb_if.h"
#include "zt_fix.h"
#include "zt_light_ratio.h"

int32_t ZtAwbIfLedRatioCurve(const int32_t* curve, int32_t r) {
    // A negative ratio would index before the curve, one above 1.0 past it.
    if (r < 0) r = 0;
    if (r > kZtFixOne) r = kZtFixOne;
    const int32_t i = r >> 11;
    const int32_t j = i + 1 > 32 ? i : i + 1;
    // The ratio's bits below 1/32, as a fraction in [0, 1.0).
    const int32_t fraction = static_cast<int32_t>((static_cast<uint32_t>(r) << 21) >> 16);
    return ZtFixAdd(curve[i], ZtFixMul(ZtFixSub(curve[j], curve[i]), fraction));
}

int32_t ZtAwbIfLedBrightnessCurve(const int32_t* curve, int32_t u) {
    if (u < -8 * kZtFixOne) return curve[0];
    if (u > 11 * kZtFixOne) u = 11 * kZtFixOne;
    const int32_t k = (u + 8 * kZtFixOne) >> 16;
    const int32_t l = k + 1 == kZtLightRatioBrightnessPoints ? k : k + 1;
    const int32_t fraction = u & 0xFFFF;
    return ZtFixAdd(curve[k], ZtFixMul(ZtFixSub(curve[l], curve[k]), fraction));
}

int32_t ZtAwbIf_CalcLedMix(ZtAwbHandle* h) {
    ZtAwbIfWork* w = h->work;
    const int32_t* data = w->setup->light_ratio;
    ZtAeUtlLRC* r = ZtAeUtlLRCInit(&w->lrc, w->lrc_monitor, w->lrc_flash, w->lrc_work, h->rows, h->columns);
    if (r == nullptr) return 0;
    ZtAeUtlLRCSetCalcTyp(r, 1);
    ZtAeUtlLRCSetStatsInf(r, 8, h->half_height, h->half_width);
    // The base weights are laid out for a 64 x 48 grid; any other grid runs
    // without them rather than reading past them or off their blocks.
    if (h->columns == kZtLightRatioWeightColumns && h->rows == kZtLightRatioWeightRows) {
        ZtAeUtlLRCSetBasWei(r, data + kZtLightRatioWeights);
    }
    const int32_t exponent = 3 * kZtFixOne;
    ZtAeUtlLRCSetTunPrm(r, &exponent);

    const uint32_t full = uint32_t{h->half_width} * h->half_height;
    const uint32_t* flash_green = h->stats_copy + ZTAWB_STATS_BLOCKS;
    const uint32_t* flash_count = h->stats_copy + 3 * ZTAWB_STATS_BLOCKS;
    const uint32_t* monitor_count = w->saved_stats + 3 * ZTAWB_STATS_BLOCKS;
    for (int i = 0; i < r->blocks; ++i) {
        w->lrc_mask[i] = flash_green[i] >= full && flash_count[i] >= full && monitor_count[i] >= full ? 1 : 0;
    }
    ZtAeUtlLRCSetLvGMsk(r, w->lrc_mask);

    const int32_t evm = ZtAwbFloatToFix(h->exposure_offset[0], 65536.0);
    const int32_t evp = ZtAwbFloatToFix(h->exposure_offset[1], 65536.0);
    const int32_t evc = ZtAwbFloatToFix(h->exposure_offset[2], 65536.0);
    const int32_t three = 3 * kZtFixOne, five = 5 * kZtFixOne, two = 2 * kZtFixOne;
    ZtAeUtlLRCSetExpValMon(r, three, evm, five, ZtFixSub(evm, two), INT32_MIN);
    ZtAeUtlLRCSetExpValPre(r, three, evp, five, ZtFixSub(evp, two), data[kZtLightRatioPreTerm]);
    ZtAeUtlLRCSetExpValCap(r, three, evc, five, ZtFixSub(evc, two), data[kZtLightRatioCapTerm]);
    ZtAeUtlLRCImpStatsMon(r, w->saved_stats + ZTAWB_STATS_BLOCKS);
    ZtAeUtlLRCImpStatsPre(r, flash_green);

    int32_t ratio = 0;
    ZtAeUtlLRCExec(r, &ratio, w->lrc_flags);
    const int32_t v = ZtAwbIfLedRatioCurve(data + kZtLightRatioCurve, ratio);
    int32_t b = ZtAwbIfLedBrightnessCurve(data + kZtLightRatioBrightness, w->saved_bv);
    // A pre-flash exposed further below the monitor frame is a brighter
    // flash: its share may go beyond the brightness cap.
    int64_t s = int64_t{evp} - evm;
    s = s < kZtFixOne ? kZtFixOne : s > 3 * kZtFixOne ? 3 * kZtFixOne : s;
    b = ZtFixAdd(b, static_cast<int32_t>(s - kZtFixOne) >> 1);
    const int32_t capped = v < kZtFixOne ? v : kZtFixOne;
    return b < capped ? b : capped;
}
