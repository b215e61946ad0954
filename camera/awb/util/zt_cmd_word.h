// ZtUtil's command words: the fields of the 16-bit command and result words,
// and the search of a dispatch table by command word.
#ifndef CAMERA_AWB_ZT_CMD_WORD_H
#define CAMERA_AWB_ZT_CMD_WORD_H

#include <cstdint>

#include "zt_records.h"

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

#endif
