// Fuzz target of the light-ratio calculator: any grid, statistics depth and
// block size, exposures, exponent, base weights, block mask and block sums
// (exact-size buffers), both calculation types; and the two tuning curves at
// any ratio and BV. Oracles: the run succeeds, the result is at most 1.0 and
// is the one stored; every block's weight is 0 or its base weight (0x1000
// without base weights); the curves read only their own values and give a
// value between their neighbours.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_reader.h"
#include "zt_awb_if_led_mix.h"
#include "zt_light_ratio.h"

namespace {

int32_t I32(Reader& in) { return static_cast<int32_t>(in.U32()); }

void Calculator(Reader& in) {
    const uint16_t rows = static_cast<uint16_t>(1 + in.U8() % 54);
    const uint16_t columns = static_cast<uint16_t>(1 + in.U8() % 72);
    const size_t n = static_cast<size_t>(rows) * columns;
    std::vector<int32_t> monitor(n), flash(n), work(n), flags(n);
    ZtAeUtlLRC r;
    Check(ZtAeUtlLRCInit(&r, monitor.data(), flash.data(), work.data(), rows, columns) == &r);
    const uint8_t switches = in.U8();
    Check(ZtAeUtlLRCSetCalcTyp(&r, switches & 1) == 0);
    const uint16_t bits = static_cast<uint16_t>(in.U8() % 20);
    const uint16_t bw = static_cast<uint16_t>(in.U32()), bh = static_cast<uint16_t>(in.U32());
    const int32_t stats = ZtAeUtlLRCSetStatsInf(&r, bits, bw, bh);
    const uint32_t pixels = uint32_t{bw} * bh;
    Check(stats == (pixels == 0 || pixels > INT32_MAX ? 1 : 0));
    const int32_t exponent = I32(in);
    Check(ZtAeUtlLRCSetTunPrm(&r, &exponent) == 0);
    int32_t e[15];
    for (int32_t& v : e) v = I32(in);
    ZtAeUtlLRCSetExpValMon(&r, e[0], e[1], e[2], e[3], e[4]);
    ZtAeUtlLRCSetExpValPre(&r, e[5], e[6], e[7], e[8], e[9]);
    ZtAeUtlLRCSetExpValCap(&r, e[10], e[11], e[12], e[13], e[14]);
    std::vector<int32_t> weights;
    if (switches & 2) {
        weights.resize(n);
        for (int32_t& w : weights) w = I32(in);
        ZtAeUtlLRCSetBasWei(&r, weights.data());
    }
    std::vector<uint16_t> mask;
    if (switches & 4) {
        mask.resize(n);
        for (uint16_t& m : mask) m = in.U8() & 1;
        ZtAeUtlLRCSetLvGMsk(&r, mask.data());
    }
    std::vector<uint32_t> mon_sums(n), flash_sums(n);
    const uint32_t scale = switches & 8 ? 0xFFFFFFFFu : 0xFFFFu;
    for (size_t i = 0; i < n; ++i) {
        mon_sums[i] = in.U32() & scale;
        flash_sums[i] = in.U32() & scale;
    }
    Check(ZtAeUtlLRCImpStatsMon(&r, mon_sums.data()) == 0);
    Check(ZtAeUtlLRCImpStatsPre(&r, flash_sums.data()) == 0);
    int32_t result = 0;
    Check(ZtAeUtlLRCExec(&r, &result, flags.data()) == 0);
    Check(result <= 65536 && result == r.result);
    for (size_t i = 0; i < n; ++i) Check(flags[i] == 0 || flags[i] == (weights.empty() ? 0x1000 : weights[i]));
}

void Curves(Reader& in) {
    std::vector<int32_t> curve(33), brightness(20);
    for (int32_t& v : curve) v = static_cast<int32_t>(in.U32() & 0x1FFFF);
    for (int32_t& v : brightness) v = static_cast<int32_t>(in.U32() & 0x1FFFF);
    const int32_t ratio = I32(in);
    const int32_t v = ZtAwbIfLedRatioCurve(curve.data(), ratio);
    const int32_t lo = *std::min_element(curve.begin(), curve.end());
    const int32_t hi = *std::max_element(curve.begin(), curve.end());
    Check(v >= lo && v <= hi);
    const int32_t b = ZtAwbIfLedBrightnessCurve(brightness.data(), I32(in));
    Check(b >= *std::min_element(brightness.begin(), brightness.end()) &&
          b <= *std::max_element(brightness.begin(), brightness.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    if (in.U8() & 1) {
        Curves(in);
    } else {
        Calculator(in);
    }
    return 0;
}
