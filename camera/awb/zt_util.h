// ZtUtil: a low-pass filter that can be switched to pass-through and back
// without a step, and a linear blend; both in 16.16 (zt_fix.h).
#ifndef CAMERA_AWB_ZT_UTIL_H
#define CAMERA_AWB_ZT_UTIL_H

#include <cstddef>
#include <cstdint>

#include "zt_fix.h"
#include "zt_records.h"

// Switchable low-pass record (40 bytes).
struct ZtUtilLpf {
    int32_t mode;   // 1 filter on; any other value passes the input through
    int32_t value;  // the last output, or the last value set (16.16)
    ZtFixIir iir;
    int32_t z[2];
};
static_assert(sizeof(ZtUtilLpf) == 40 && offsetof(ZtUtilLpf, iir) == 8 && offsetof(ZtUtilLpf, z) == 32,
              "ZtUtilLpf");

// Butterworth low-pass for fs and fc (16.16) with unity gain, starting at x0
// and switched on.
void ZtUtilLpfPrm(ZtUtilLpf* f, int32_t fs, int32_t fc, int32_t x0);
// Changes the mode; switching the filter on presets it for the current value,
// so the output continues from there. Returns the current value.
int32_t ZtUtilSetLpfMode(ZtUtilLpf* f, int32_t mode);
// Filters (mode 1) or passes x; returns the new value.
int32_t ZtUtilCalcLpf(ZtUtilLpf* f, int32_t x);
// a * r + b * (1.0 - r).
int32_t ZtUtilLinearCollect(int32_t r, int32_t a, int32_t b);
// 0 at or below lo, 1.0 at or above hi, (v - lo) / (hi - lo) between.
int32_t ZtUtilRamp(int32_t v, int32_t lo, int32_t hi);

// The 16-bit command word: TYP (bit 15, 0 set, 1 get), CLS (bits 14-12), CAT
// (bits 11-8), CMD (bits 7-0); and the result word: RES (bit 15, set by every
// handler that ran) and ERRSTAT (bits 14-0).
constexpr uint16_t ZtUtilCmd_GetTYP(uint16_t w) { return static_cast<uint16_t>(w >> 15); }
constexpr uint16_t ZtUtilCmd_GetCLS(uint16_t w) { return static_cast<uint16_t>((w & 0x7000) >> 12); }
constexpr uint16_t ZtUtilCmd_GetCAT(uint16_t w) { return static_cast<uint16_t>((w & 0x0F00) >> 8); }
constexpr uint16_t ZtUtilCmd_GetCMD(uint16_t w) { return static_cast<uint16_t>(w & 0xFF); }
constexpr uint16_t ZtUtilCmd_SetTYP(uint16_t w, uint16_t t) {
    return static_cast<uint16_t>(((t << 15) | (w & 0x7FFF)) & 0xFFFF);
}
constexpr uint16_t ZtUtilCmd_SetCLS(uint16_t w, uint16_t c) {
    return static_cast<uint16_t>((w & ~0x7000) | ((c << 12) & 0x7000));
}
constexpr uint16_t ZtUtilCmd_SetCAT(uint16_t w, uint16_t c) {
    return static_cast<uint16_t>((w & ~0x0F00) | ((c << 8) & 0x0F00));
}
constexpr uint16_t ZtUtilCmd_SetCMD(uint16_t w, uint16_t c) { return static_cast<uint16_t>((w & 0xFF00) | (c & 0xFF)); }
constexpr uint16_t ZtUtilCmd_SetRES(uint16_t r) { return static_cast<uint16_t>(r | 0x8000); }
constexpr uint16_t ZtUtilCmd_GetRES(uint16_t r) { return static_cast<uint16_t>(r >> 15); }
constexpr uint16_t ZtUtilCmd_SetERRSTAT(uint16_t r, uint16_t e) {
    return static_cast<uint16_t>((r & 0x8000) | (e & 0x7FFF));
}
constexpr uint16_t ZtUtilCmd_GetERRSTAT(uint16_t r) { return static_cast<uint16_t>(r & 0x7FFF); }

// One entry of a dispatch table; the handler reads the record and may
// rewrite its parameter bytes, and answers with a result word.
template <typename Work>
struct ZtUtilCmdEntry {
    uint32_t word;
    uint16_t (*handler)(Work* work, const ZtAwbCommand* in, ZtAwbCommand* out);
};

// The handler of the first of the n entries whose word is the record's; null
// when none matches.
template <typename Work>
auto ZtUtilCmdSearch(const ZtAwbCommand* cmd, const ZtUtilCmdEntry<Work>* table, uint32_t n)
    -> decltype(table->handler) {
    for (uint32_t i = 0; i < n; ++i) {
        if (table[i].word == cmd->word) return table[i].handler;
    }
    return nullptr;
}

void ZtUtilGetVersion(uint16_t* out);
void ZtUtilGetInternalVer(uint8_t* out);

#endif
