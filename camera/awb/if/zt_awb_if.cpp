/*
 * Drives the white-balance engine from a handle. ZtAwbInterfaceInit allocates the work area when
 * needed, zeroes it, wires the engine to parts of it and publishes a first result.
 * ZtAwbInterfaceMain takes each frame through flash-state handling and, when the frame runs,
 * through decimation, gating, luma weighting, the engine feed, averaging and the wrap's decision.
 * ZtAwbInterfaceOutput turns the 16.16 results into the handle's floats and rebuilds the log
 * record. Commands reach the work area through a table keyed by command word; a camera-mode change
 * reconfigures the wrap while keeping the white point and BV.
 */
#include "zt_awb_if.h"

#include <android/log.h>

#include <cstdlib>
#include <cstring>

#include "saturate_int.h"
#include "zt_ais_setup.h"
#include "zt_fix.h"
#include "zt_line_adj.h"
#include "zt_log.h"
#include "zt_prop.h"
#include "zt_txt_dump.h"
#include "zt_version.h"

namespace {

const ZtVersionRecord kZtAisWrapVersion = {
    "Awb", "core", "", 0, 1, 17, 0x0D0001E4, "qx3905", 0x9999, 0x9999, 0x2016, 0x1130, 0x2114, {}};
const ZtVersionRecord kZtAwbSetupProductVersion = {
    "Awb", "core", "Sp", 0, 1, 17, 0x0D0001E4, "qx3905", 0x9999, 0x9999, 0x2016, 0x1130, 0x2114, {}};

// Allocator installed by ZtAwbSetAllocFunc; while it is null, ZtAwbAlloc falls back to calloc.
ZtAwbAllocFunc g_alloc = nullptr;

// Converts 16.16 values to doubles for log output only; no result is computed with it.
constexpr double kToReal = 1.0 / 65536.0;

// Dereferences the handle, so it needs a non-null h; the address is cut to 32 bits to fit the %08x
// format.
void LogCall(ZtAwbHandle* h, const char* name) {
    ZtLogPrinter(&ais_log_call_print)(kZtLogDebug, "ztawb_algo", "[CALL][0x%08x][%d]%s :mode=%d ins=0x%08x",
                                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)), h->product_index,
                                      name, h->camera_mode, static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
}

// Declared ahead because ZtAwbInterfaceParamUpdate, defined before it, calls it.
void Reconfigure(ZtAwbHandle* h);

// Rereads the two dual-control properties into the wrap on Init and on every frame without flash,
// so a changed property takes effect on the next such frame.
void ReadDualCtl(ZtAwbIfWork* w) {
    w->wrap.dual_forced = ZtPropGetUI08("camera.zt.dualctl.en", "0");
    w->wrap.dual_forced_index = ZtPropGetUI08("camera.zt.dualctl.idx", "0");
}

// --- commands ---

using Handler = uint16_t (*)(ZtAwbIfWork*, const ZtAwbCommand*, ZtAwbCommand*);

// Handler results: 0x8000 for success, 0x8001 for a command word missing from the table, 0x8003
// for a parameter out of range. SendCommand itself returns 0xFFFF when there is no work area.
constexpr uint16_t kOk = 0x8000;
constexpr uint16_t kUnknown = 0x8001;
constexpr uint16_t kRange = 0x8003;

uint16_t CmdNothing(ZtAwbIfWork*, const ZtAwbCommand*, ZtAwbCommand*) { return kOk; }
uint16_t CmdGetColorMode(ZtAwbIfWork* w, const ZtAwbCommand*, ZtAwbCommand* out) {
    out->param[0] = w->color_mode;
    return kOk;
}
// Two 16-bit values, low byte first, in bytes 0-1 and 2-3; for example, bytes 00 60 give 0x6000.
uint16_t CmdSetManualXy(ZtAwbIfWork* w, const ZtAwbCommand* in, ZtAwbCommand*) {
    // Chromaticities are not negative: the 16-bit values widen without sign.
    w->manual_x = static_cast<int32_t>(in->param[0] | in->param[1] << 8);
    w->manual_y = static_cast<int32_t>(in->param[2] | in->param[3] << 8);
    return kOk;
}
// Mirror of CmdSetManualXy: only the low 16 bits of each coordinate are returned, low byte first.
uint16_t CmdGetManualXy(ZtAwbIfWork* w, const ZtAwbCommand*, ZtAwbCommand* out) {
    const uint32_t x = static_cast<uint32_t>(w->manual_x);
    const uint32_t y = static_cast<uint32_t>(w->manual_y);
    out->param[0] = static_cast<uint8_t>(x);
    out->param[1] = static_cast<uint8_t>(x >> 8);
    out->param[2] = static_cast<uint8_t>(y);
    out->param[3] = static_cast<uint8_t>(y >> 8);
    return kOk;
}
// A mode above 2 is rejected with kRange. An action outside the wrap's count or the preset table
// is ignored and still returns kOk, so the previous mode and action stay in force.
uint16_t CmdSetColorMode2(ZtAwbIfWork* w, const ZtAwbCommand* in, ZtAwbCommand*) {
    ZtLogPrinter(&ais_log_awb_print)(kZtLogDebug, "awb_zt_cmd", "[%s] muiMd=%d muiAct:%d  ", "ztAisCmd_SetColorMode2",
                                     in->param[0], in->param[1]);
    if (in->param[0] > 2) return kRange;
    const uint32_t n = ZtAwbWrapGetActPrmNum(&w->wrap, in->param[0]);
    // The action indexes a table of 19 (mode 0) or 8 (mode 2) entries; the
    // wrap's count may be larger than the table it indexes.
    const uint32_t table = in->param[0] == 2 ? kZtAwbPresetTable2 : kZtAwbPresetTable1;
    if (in->param[1] < n && in->param[1] < table) {
        w->color_mode = in->param[0];
        w->action = in->param[1];
    }
    return kOk;
}
uint16_t CmdGetColorMode2(ZtAwbIfWork* w, const ZtAwbCommand*, ZtAwbCommand* out) {
    out->param[0] = w->color_mode;
    out->param[1] = w->action;
    return kOk;
}
uint16_t CmdSetColorLock(ZtAwbIfWork* w, const ZtAwbCommand* in, ZtAwbCommand*) {
    ZtLogPrinter(&ais_log_awb_print)(kZtLogDebug, "awb_zt_cmd", "[%s] muiAwblc:%d ", "ztAisCmd_SetColorLock", in->param[0]);
    if (in->param[0] > 1) return kRange;
    w->color_lock = in->param[0];
    return kOk;
}
uint16_t CmdGetColorLock(ZtAwbIfWork* w, const ZtAwbCommand*, ZtAwbCommand* out) {
    out->param[0] = w->color_lock;
    return kOk;
}
// Stores the requested LPF speed. When it differs from the speed last applied, clearing
// speed_applied makes NoFlashFrame apply it once, on a frame after the start-up filter's end; this
// happens only when the start-up filter is enabled.
uint16_t CmdSetSpeed(ZtAwbIfWork* w, const ZtAwbCommand* in, ZtAwbCommand*) {
    w->requested_speed = in->param[0];
    if (in->param[0] != w->applied_speed) w->speed_applied = 0;
    return kOk;
}
// Accepts 0 to 2; any other value returns kRange and leaves the stored value as it was.
uint16_t CmdSet3500(ZtAwbIfWork* w, const ZtAwbCommand* in, ZtAwbCommand*) {
    if (in->param[0] > 2) return kRange;
    w->recorded_3500 = in->param[0];
    return kOk;
}
// Reads x and y as native-order 32-bit words from bytes 0-3 and 4-7, then writes the temperature
// into bytes 4-7 of the reply. SendCommand passes the request as the reply, so y is overwritten
// only after it has been read.
uint16_t CmdGetCTemp(ZtAwbIfWork*, const ZtAwbCommand* in, ZtAwbCommand* out) {
    int32_t x, y;
    std::memcpy(&x, in->param, 4);
    std::memcpy(&y, in->param + 4, 4);
    const int32_t t = ZtAwbCalcCTemp(x, y);
    std::memcpy(out->param + 4, &t, 4);
    return kOk;
}
uint16_t CmdSet3503(ZtAwbIfWork* w, const ZtAwbCommand* in, ZtAwbCommand*) {
    if (in->param[0] > 1) return kRange;
    w->recorded_3503 = in->param[0];
    return kOk;
}
// Accepts levels 0 to 8 or 255, the value Init stores. The level reaches the wrap through
// ZtAwbWrapSetPostPreferredColorMode in Decide.
uint16_t CmdSetLevel(ZtAwbIfWork* w, const ZtAwbCommand* in, ZtAwbCommand*) {
    if (in->param[0] > 8 && in->param[0] != 255) return kRange;
    w->wb_level = in->param[0];
    return kOk;
}

// Entries are looked up by the full command word. A set and a get of the same setting differ in
// their high bits; for example, 0x1502 sets and 0x9502 gets the manual point.
const ZtUtilCmdEntry<ZtAwbIfWork> kCommands[] = {
    {0x1501, CmdNothing},       {0x9501, CmdGetColorMode}, {0x1502, CmdSetManualXy}, {0x9502, CmdGetManualXy},
    {0x3502, CmdSetColorMode2}, {0xB502, CmdGetColorMode2}, {0x1503, CmdSetColorLock}, {0x9503, CmdGetColorLock},
    {0x1504, CmdSetSpeed},      {0x3500, CmdSet3500},       {0xB501, CmdGetCTemp},     {0x3503, CmdSet3503},
    {0x3504, CmdSetLevel},
};

// --- per-frame driver helpers ---

// The luma weights of one BV: the tuning's rows interpolated (16.16).
void LumaWeights(const AwbIfSetup* s, int32_t bv, int32_t* out, uint8_t* thresholds) {
    // The tuning holds rows of 31 words: the row's BV at word 0, then 15 pairs with the threshold
    // at the odd words 1 to 29 and the weight at the even words 2 to 30. At least one row is
    // needed, and the rows must rise in BV.
    const int32_t* t = s->luma_weights;
    const uint32_t rows = s->luma_weight_rows;
    // Thresholds come from the first row alone. Only their low byte is kept, which matches the
    // 8-bit luma they are compared with.
    for (int b = 0; b < 15; ++b) thresholds[b] = static_cast<uint8_t>(t[1 + 2 * b] & 0xFF);
    const int32_t* first = t;
    const int32_t* last = t + 31 * (rows - 1);
    // A BV at or below the first row, or above the last row, takes that row's weights unchanged,
    // with no interpolation.
    if (bv <= first[0]) {
        for (int b = 0; b < 15; ++b) out[b] = first[2 + 2 * b];
        return;
    }
    if (bv > last[0]) {
        for (int b = 0; b < 15; ++b) out[b] = last[2 + 2 * b];
        return;
    }
    // k stops at the first row whose BV is not below bv. Because bv lies above the first row and
    // not above the last, 1 <= k < rows.
    uint32_t k = 1;
    while (k < rows && t[31 * k] < bv) ++k;
    const int32_t* hi = t + 31 * k;
    const int32_t* lo = hi - 31;
    // Example: rows at BV 2.0 and 4.0 with band weights 1.0 and 0.5 and a bv of 3.0 give w = 0.5,
    // so the weight is 1.0 * 0.5 + 0.5 * 0.5 = 0.75.
    const int32_t w = ZtFixDiv(ZtFixSub(bv, lo[0]), ZtFixSub(hi[0], lo[0]));
    ZT_AWB_PRINT("Calc Mix Ratio Bv:%0.3f, Hi:%0.3f, Lo:%0.3f", bv * kToReal, hi[0] * kToReal, lo[0] * kToReal);
    for (int b = 0; b < 15; ++b) {
        out[b] = ZtFixAdd(ZtFixMul(lo[2 + 2 * b], ZtFixSub(kZtFixOne, w)), ZtFixMul(hi[2 + 2 * b], w));
    }
}

// City-block distance between two chromaticities; for example, (0x5000, 0x5800) and (0x5100,
// 0x5700) are 0x200 apart.
uint32_t Distance(const uint16_t* a, const uint16_t* b) {
    const int32_t dx = static_cast<int32_t>(a[0]) - static_cast<int32_t>(b[0]);
    const int32_t dy = static_cast<int32_t>(a[1]) - static_cast<int32_t>(b[1]);
    return static_cast<uint32_t>((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
}

// The score does not grow with d: the third band scores 3 and the fourth 2, and anything past
// 0x7AD scores 0 like a close neighbour. A distance of 0x200 scores 1.
int32_t DistanceClass(uint32_t d) {
    if (d <= 0x146) return 0;
    if (d <= 0x20B) return 1;
    if (d <= 0x665) return 3;
    if (d <= 0x7AD) return 2;
    return 0;
}

// Shade-green measurement after row r of the frame.
void ShadeGreenRow(ZtAwbIfWork* w, int r, int columns, int rows) {
    // Row 0 only clears the frame's totals, because a measured block reads its neighbour in the
    // row above.
    if (r == 0) {
        w->shade_total = w->shade_effect = w->shade_ratio = w->shade_distance = 0;
        return;
    }
    // The last row is not measured, having no row below it. It turns the totals into 16.16
    // per-candidate figures: the effective score ratio and the mean neighbour distance.
    if (r == rows - 1) {
        if (w->shade_total != 0) {
            // Shifting both counts by 16 makes ZtFixDiv return effect / total in 16.16; for
            // example, 3 effective out of 6 candidates gives 0x8000.
            const int32_t total = static_cast<int32_t>(static_cast<uint32_t>(w->shade_total) << 16);
            w->shade_ratio = ZtFixDiv(static_cast<int32_t>(static_cast<uint32_t>(w->shade_effect) << 16), total);
            w->shade_distance = ZtFixDiv(w->shade_distance, total);
            ZT_AWB_PRINT("[ShadeGreen] TotalBlock:%d, EffectBlock:%d, Ratio:%0.3f", w->shade_total, w->shade_effect,
                         w->shade_ratio * kToReal);
        }
        return;
    }
    // A frame whose map range is not 0 adds nothing for this row.
    if (ZtAwbGetMapRange(&w->engine) != 0) return;
    int32_t candidates = 0, score = 0;
    int32_t distance = 0;
    // The edge columns are skipped, so every candidate has all four neighbours inside the grid.
    for (int c = 1; c < columns - 1; ++c) {
        const uint16_t* p = &w->block_xy[2 * (r * columns + c)];
        const int32_t x = p[0], y = p[1];
        // Three chromaticity windows, each a band of x with its own lower bound on y. The bands
        // share their edges, so a block on an edge can meet two of them.
        const bool area = (x >= 0x4CCC && x <= 0x5999 && y > 0x5709) || (x >= 0x5999 && x <= 0x5C28 && y > 0x5998) ||
                          (x >= 0x5C28 && x <= 0x6147 && y > 0x5EB7);
        // To count, a block must fall in class 3 of map 0 and then in class 0 or 2 of map 1.
        if (!area || ZtAwbReferWhiteMap_Ex(&w->engine, 0, x, y) != 3) continue;
        const int32_t m1 = ZtAwbReferWhiteMap_Ex(&w->engine, 1, x, y);
        if (m1 != 0 && m1 != 2) continue;
        // The row below still holds the previous frame's chromaticity.
        const uint16_t* n[4] = {p - 2 * columns, p + 2 * columns, p - 2, p + 2};
        // Each neighbour in turn (above, below, left, right) adds its distance and its class
        // score. A block is two words, so a whole row is 2 * columns words; four neighbours score
        // at most 12 per candidate.
        for (const uint16_t* q : n) {
            const uint32_t d = Distance(p, q);
            distance = ZtFixAdd(distance, static_cast<int32_t>(d));
            score += DistanceClass(d);
        }
        ++candidates;
    }
    w->shade_total += candidates;
    // The integer division drops the row's remainder; for example, a score of 25 adds 2.
    w->shade_effect += score / 12;
    // Dividing the row's distance sum by 4.0 gives the sum, over the row's candidates, of each
    // candidate's mean over its four neighbours. The last row later divides this by the candidate
    // total.
    w->shade_distance = ZtFixAdd(w->shade_distance, ZtFixDiv(distance, 4 * kZtFixOne));
}

}  // namespace

int32_t ZtAwbFloatToFix(double v, double scale) { return SaturateToInt32(v * scale); }

// Relaxed atomics keep the pointer itself whole between threads but order no other memory around
// it.
void ZtAwbSetAllocFunc(ZtAwbAllocFunc f) { __atomic_store_n(&g_alloc, f, __ATOMIC_RELAXED); }

// Without an installed allocator the block comes zeroed from calloc; Init zeroes the work area
// either way.
void* ZtAwbAlloc(size_t size) {
    const ZtAwbAllocFunc f = __atomic_load_n(&g_alloc, __ATOMIC_RELAXED);
    return f != nullptr ? f(size) : std::calloc(1, size);
}

// Blocks are always released with free, whichever allocator handed them out, so an installed
// allocator must return memory that free accepts.
void ZtAwbFree(void* p) { std::free(p); }

void ZtAisWrapGetVersion(uint16_t* out) { ZtVersionWords(kZtAisWrapVersion, out); }
void ZtAisWrapGetInternalVer(uint8_t* out) { ZtVersionRecordWrite(kZtAisWrapVersion, out); }
void ZtAwbSetupProductGetVersion(uint16_t* out) { ZtVersionWords(kZtAwbSetupProductVersion, out); }
void ZtAwbSetupProductGetInternalVer(uint8_t* out) { ZtVersionRecordWrite(kZtAwbSetupProductVersion, out); }

// Exported table of version writers, each filling one record. The fourth slot is null, and
// ZtAwbInterfaceShowVersion stops at the first null, so only the first three are shown.
extern "C" ZTAWB_EXPORT void (*const gfnZtGetInternalVer[7])(uint8_t*) = {
    ZtAwbGetInternalVer, ZtAisWrapGetInternalVer, ZtAwbSetupProductGetInternalVer, nullptr,
    ZtFixGetInternalVer, ZtUtilGetInternalVer,    ZtAwbLineAdjGetInternalVer};

// Decodes each record by byte offset: names at 0, 8 and 16, two version bytes at 24 and 25, the
// revision at 26, the build word at 28, the product at 32, and dates and time from 40 to 49.
void ZtAwbInterfaceShowVersion() {
    for (int i = 0; i < 7 && gfnZtGetInternalVer[i] != nullptr; ++i) {
        uint8_t b[kZtVersionRecordSize] = {};
        gfnZtGetInternalVer[i](b);
        ZtVersionRecord r;
        std::memcpy(r.name, b, 8);
        std::memcpy(r.subname1, b + 8, 8);
        std::memcpy(r.subname2, b + 16, 8);
        std::memcpy(r.product, b + 32, 8);
        // Nine-byte buffers give every 8-byte name a terminator, even when the name fills all
        // eight bytes.
        char name[9] = {}, sub1[9] = {}, sub2[9] = {}, product[9] = {};
        std::memcpy(name, r.name, 8);
        std::memcpy(sub1, r.subname1, 8);
        std::memcpy(sub2, r.subname2, 8);
        std::memcpy(product, r.product, 8);
        uint16_t revision, d1y, d1md, d2y, d2md, time;
        uint32_t build;
        std::memcpy(&revision, b + 26, 2);
        std::memcpy(&build, b + 28, 4);
        std::memcpy(&d1y, b + 40, 2);
        std::memcpy(&d1md, b + 42, 2);
        std::memcpy(&d2y, b + 44, 2);
        std::memcpy(&d2md, b + 46, 2);
        std::memcpy(&time, b + 48, 2);
        __android_log_print(ANDROID_LOG_DEBUG, kZtPrinterTag, "%s\xE3\x80\x80Version", name);
        // The build word's low 20 bits print as the fourth number. A nonzero bits 20-23 prints D
        // instead of R, and a nonzero bits 28-31 adds (M).
        __android_log_print(ANDROID_LOG_DEBUG, kZtPrinterTag, "    %s %s %s %s %d.%d.%d.%d %s :%s%s", name, sub1, sub2,
                            product, b[24], b[25], revision, static_cast<int>(build & 0xFFFFF), product,
                            (build & 0x00F00000u) != 0 ? "D" : "R", (build & 0xF0000000u) != 0 ? "(M) " : " ");
        __android_log_print(ANDROID_LOG_DEBUG, kZtPrinterTag, "    Date:%04x/%02x/%02x(%04x/%02x/%02x %02x:%02x)", d1y,
                            d1md >> 8, d1md & 0xFF, d2y, d2md >> 8, d2md & 0xFF, time >> 8, time & 0xFF);
    }
}

// An unknown word returns 0x8001 without touching the work area or the reply.
uint16_t ZtAwbInterfaceCommand_proc(ZtAwbIfWork* work, const ZtAwbCommand* cmd, ZtAwbCommand* out) {
    const Handler f = ZtUtilCmdSearch(cmd, kCommands, sizeof kCommands / sizeof kCommands[0]);
    return f == nullptr ? kUnknown : f(work, cmd, out);
}

// Returns 0xFFFF before Init or after Destroy, when the work area is null. The reply is written
// into the request itself.
uint16_t ZtAwbInterfaceSendCommand(ZtAwbHandle* h, ZtAwbCommand* cmd) {
    LogCall(h, "ZtAwbInterfaceSendCommand");
    if (h->work == nullptr) return 0xFFFF;
    const uint8_t* p = cmd->param;
    ZtLogPrinter(&ais_log_awb_print)(kZtLogDebug, kZtPrinterTag,
                                     "[CMD%d][if=%08x,Wrap=%08x]ID=%04x : %02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x",
                                     h->product_index, static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)),
                                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(h->work)), cmd->word, p[0],
                                     p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    return ZtAwbInterfaceCommand_proc(h->work, cmd, cmd);
}

// Reads the work area without checking for null, so it needs a successful Init first.
uint8_t ZtAwbInterfaceGetSysFaceMode(ZtAwbHandle* h) { return h->work->face.system_face_mode; }

int32_t ZtAwbInterfaceInit(ZtAwbHandle* h) {
    ztLogPreparePrinter(h->product_index);
    LogCall(h, "ZtAwbInterfaceInit");
    // Records, as a byte offset, where the statistics copy lies inside the handle.
    h->stats_offset = static_cast<int32_t>(offsetof(ZtAwbHandle, stats_copy));
    ZtAwbIfWork* w = h->work;
    // An existing work area is reused; only a null one is allocated. A failed allocation returns
    // 0, with the handle changed only by the offset above.
    if (w == nullptr) {
        w = static_cast<ZtAwbIfWork*>(ZtAwbAlloc(sizeof(ZtAwbIfWork)));
        if (w == nullptr) return 0;
    }
    // Everything not set below starts at 0, including frame_counter, last_flash_state and
    // speed_applied.
    std::memset(static_cast<void*>(w), 0, sizeof *w);
    h->work = w;
    ZtPropInit(w->file_switches);
    w->printer = _ZtPrinter;
    // The engine is three pointers into the work area itself, so the work area must stay where it
    // is while the engine is in use.
    w->engine = ZtAwbEngine{&w->engine_param, &w->engine_work, &w->engine_stat};
    w->wb_level = 255;
    w->initialised = 1;
    w->color_mode = 0;
    w->color_lock = 0;
    // 255 in last_camera_mode makes the ParamUpdate below see a change and run Reconfigure, unless
    // the mode itself is 255. 255 in applied_speed makes any later speed command count as new.
    w->last_camera_mode = 255;
    w->applied_speed = 255;
    h->log_address = w->log;
    h->log_size = static_cast<int32_t>(kZtAwbLogRecordSize);
    // Selects the product setup with zero reference values. Reset selects it again, once, with the
    // module's reference white when calibration is valid.
    ZtAis_InitSetupProduct(h->product_index, 0, 0);
    w->calibrated_selection = 0;
    w->product_index = 255;
    // Must come before the first read of w->setup below, because Reconfigure, reached through this
    // call, is what sets it.
    ZtAwbInterfaceParamUpdate(h);
    ReadDualCtl(w);
    // One engine pass before any statistics are fed gives the initial gains and matrix, which
    // Output then publishes.
    ZtAwbMain(&w->engine, w->gains, w->matrix);
    ZtAwbInterfaceOutput(h);
    if (w->file_switches[0] != 0) ZtInitTxtLogFile(&w->dump_counter);
    w->low_light_gate = w->setup->initial_gate;
    w->valid_blocks = 0;
    w->shade_total = w->shade_effect = w->shade_ratio = w->shade_distance = 0;
    return 1;
}

void ZtAwbInterfaceDestroy(ZtAwbHandle* h) {
    // Clearing the pointer makes a later Init allocate afresh and makes SendCommand return 0xFFFF.
    ZtAwbFree(h->work);
    h->work = nullptr;
}

void ZtAwbInterfaceParamUpdate(ZtAwbHandle* h) {
    ZtAwbIfWork* w = h->work;
    // The camera mode is compared as 16 bits against the mode Reconfigure stored last.
    if (static_cast<uint16_t>(h->camera_mode) != w->last_camera_mode) Reconfigure(h);
    // The module adjustment runs once per Reconfigure or first Reset, which clear the flag. Only
    // that adjustment sets the flag, so while only the LED data are valid the LED adjustment
    // repeats on every call.
    if (w->input.line_adjust_done != 0) return;
    ZtAwbWrapState* wrap = &w->wrap;
    if (h->awb_calib_valid != 0) {
        ZT_AWB_PRINT("[LineAdj_Wrap]Line Adj Parameter");
        ZT_AWB_PRINT("[LineAdj_Wrap]Adj Mode %d", h->awb_calib_valid);
        ZT_AWB_PRINT("[LineAdj_Wrap]Ref Hi %f,%f", static_cast<double>(h->ref_hi[0]), static_cast<double>(h->ref_hi[1]));
        ZT_AWB_PRINT("[LineAdj_Wrap]Ref Lo %f,%f", static_cast<double>(h->ref_lo[0]), static_cast<double>(h->ref_lo[1]));
        wrap->line_mode = w->setup->line_adjust_mode;
        // References are converted to 16.16; for example, 0.5 becomes 0x8000.
        wrap->module_daylight[0] = ZtAwbFloatToFix(h->ref_hi[0], 65536.0);
        wrap->module_daylight[1] = ZtAwbFloatToFix(h->ref_hi[1], 65536.0);
        wrap->module_a[0] = ZtAwbFloatToFix(h->ref_lo[0], 65536.0);
        wrap->module_a[1] = ZtAwbFloatToFix(h->ref_lo[1], 65536.0);
        ZtAwbWrapLineAdjust(wrap);
        w->input.line_adjust_done = 1;
    }
    if (h->led_calib_valid != 0) {
        ZT_AWB_PRINT("[LineAdjLed_Wrap]Led Line Adj Parameter");
        ZT_AWB_PRINT("[LineAdjLed_Wrap]Adj Mode %d", h->led_calib_valid);
        ZT_AWB_PRINT("[LineAdjLed_Wrap]Ref Hi %f,%f", static_cast<double>(h->led_ref_copy[0]),
                     static_cast<double>(h->led_ref_copy[1]));
        ZT_AWB_PRINT("[LineAdjLed_Wrap]Ref Lo %f,%f", static_cast<double>(h->led_ref[0]),
                     static_cast<double>(h->led_ref[1]));
        // The flash colour is adjusted only with the module's white points.
        wrap->led_calibration_mode = h->awb_calib_valid;
        wrap->led_rg = ZtAwbFloatToFix(h->led_ref[0], 65536.0);
        wrap->led_bg = ZtAwbFloatToFix(h->led_ref[1], 65536.0);
        ZtAwbWrapLineAdjustLed(wrap);
    }
}

namespace {

void Reconfigure(ZtAwbHandle* h) {
    ZtAwbIfWork* w = h->work;
    w->last_camera_mode = static_cast<uint16_t>(h->camera_mode);
    ZT_AWB_PRINT("ParameterChanges!,%d-%d", h->product_index, h->camera_mode);
    w->product_index = h->product_index;
    ZtAwbEngine* e = &w->engine;
    int32_t cx, cy, dx, dy;
    // The current point, the detected point and the BV are read before the wrap is reinitialised
    // and written back after it. The new mode therefore starts from the same white point and
    // brightness.
    ZtAwbGetCurrentXy(e, &cx, &cy);
    ZtAwbGetDetectXy(e, &dx, &dy);
    const int32_t bv = ZtAwbGetBv(e);
    // With no detected point yet (either coordinate 0), the current point is used in its place.
    if (dx == 0 || dy == 0) {
        dx = cx;
        dy = cy;
    }
    // Camera mode 2 selects the movie setup; every other mode selects the other setup.
    const int32_t movie = h->camera_mode == 2 ? 1 : 0;
    w->setup = ZtAwbGetAwbIfSetupProduct(movie);
    // The skip count restarts, so the first frames after a mode change only publish the last
    // result.
    w->skip_counter = static_cast<int32_t>(w->setup->skip_frames);
    w->wrap.flash_frame = 0;
    ZtAwbWrapInit(&w->wrap, e, h->product_index, movie, w->printer);
    ZtAwbWrapSetCamMode(&w->wrap, h->camera_mode);
    ZtAwbWrapSetLedCtrl(&w->wrap, 0);
    // With applied_speed back at 255 and speed_applied at 1, nothing is pending until the next
    // speed command, which then counts as new unless its value is 255.
    w->applied_speed = 255;
    w->input.default_x = w->setup->dark_start_x;
    w->input.default_y = w->setup->dark_start_y;
    w->input.line_adjust_done = 0;
    w->speed_applied = 1;
    ZtAwbWbGainLpf_Init(e);
    ZtAwbWrapSetLpfModeAll(&w->wrap, 0);
    ZtAwbSetManualXy(e, cx, cy, 0);
    ZtAwbSetDetectXy(e, dx, dy, 0);
    ZtAwbSetBv(e, bv);
    ZtAwbWrapSetLpfModeAll(&w->wrap, 1);
    w->wrap.saved_start_x = dx;
    w->wrap.saved_start_y = dy;
}

}  // namespace

void ZtAwbInterfaceReset(ZtAwbHandle* h) {
    LogCall(h, "ZtAwbInterfaceReset");
    ZtAwbIfWork* w = h->work;
    // The calibrated setup is selected once per work area. Resetting line_adjust_done,
    // product_index and last_camera_mode makes the next ParamUpdate reconfigure and redo the line
    // adjustment against it.
    if (w->calibrated_selection == 0) {
        const int32_t rg = h->awb_calib_valid != 0 ? ZtAwbFloatToFix(h->ref_hi[0], 65536.0) : 0;
        const int32_t bg = h->awb_calib_valid != 0 ? ZtAwbFloatToFix(h->ref_hi[1], 65536.0) : 0;
        ZtAis_InitSetupProduct(h->product_index, rg, bg);
        w->calibrated_selection = 1;
        w->input.line_adjust_done = 0;
        w->product_index = 255;
        w->last_camera_mode = 255;
    }
    if (h->camera_mode == 1) {
        // A still capture reset in the middle of a flash sequence: back to
        // the ambient white point before the pre-flash.
        if (h->flash_state != 0) {
            ZtAwbWrapRestoreStatus(&w->wrap, w->gains, w->matrix);
            ZtAwbWrapSetLpfModeAll(&w->wrap, 1);
        }
        // A still-mode reset always drops the backup saved at pre-flash, whether it was restored
        // or not.
        ZtAwbWrapClearBackupStatus(&w->wrap);
    } else {
        // Other modes pick up mode changes and calibration, and clear the last main-flash result.
        ZtAwbInterfaceParamUpdate(h);
        std::memset(w->flash_gains, 0, sizeof w->flash_gains);
        std::memset(w->flash_matrix, 0, sizeof w->flash_matrix);
    }
    // The frame counter restarts, which re-enters the start-up windows for the filter, the gate
    // and the matrix softening; the setup's skip frames are skipped again.
    w->frame_counter = 0;
    w->skip_counter = static_cast<int32_t>(w->setup->skip_frames);
}

namespace {

// The frame without flash: the start-up filter control and the colour
// mode decide whether the estimate runs; the frame becomes the monitor frame
// of a coming flash.
bool NoFlashFrame(ZtAwbHandle* h, int32_t bv16) {
    ZtAwbIfWork* w = h->work;
    ZtAwbWrapState* wrap = &w->wrap;
    const AwbIfSetup* s = w->setup;
    bool run = false;
    // A colour lock stops the start-up filter control and the manual point, and the frame is not
    // processed; its statistics and BV are still saved below.
    if (w->color_lock == 0) {
        // Example with a start of 2 and an end of 5: frames 2 to 4 run unfiltered, frame 5
        // switches the filters on, and from frame 6 on a pending speed change is applied once.
        if (s->startup_filter != 0 && w->frame_counter >= s->startup_filter_begin) {
            if (w->frame_counter < s->startup_filter_end) {
                ZtAwbWrapSetLpfModeAll(wrap, 0);
            } else if (w->frame_counter == s->startup_filter_end) {
                ZtAwbWrapSetLpfModeAll(wrap, 1);
            } else if (w->speed_applied == 0) {
                w->speed_applied = 1;
                ZtAwbWrapUpdateXyLpfSpeed(wrap, w->requested_speed);
                ZtAwbWrapSetXyLpfMode(wrap, 1);
                w->applied_speed = w->requested_speed;
            }
        }
        if (w->color_mode == 1) ZtAwbWrapSetManuXy(wrap, w->manual_x, w->manual_y);
        // Colour modes 0 to 2 run the estimate; a higher mode leaves the last result in place.
        run = w->color_mode <= 2;
    }
    wrap->flash_frame = 0;
    ReadDualCtl(w);
    ZtAwbWrapCalcDualLedCurrent(wrap);
    // The statistics are saved before ProcessFrame rewrites the copy in place through decimation
    // and gating.
    std::memcpy(w->saved_stats, h->stats_copy, sizeof w->saved_stats);
    w->saved_bv = bv16;
    return run;
}

// The flash mix ratio of the main-flash frame: from the light-ratio data, or
// from the sensitivities without them.
int32_t MainFlashRatio(ZtAwbHandle* h) {
    const AwbIfSetup* s = h->work->setup;
    const double off = h->flash_sensitivity[0], low = h->flash_sensitivity[1], high = h->flash_sensitivity[2];
    int32_t ratio = 0;
    // An off sensitivity of exactly 0 cannot be divided by, so it is logged as an error and the
    // ratio starts at 0 before the clamp.
    if (h->flash_sensitivity[0] == 0.0f) {
        __android_log_print(ANDROID_LOG_ERROR, kZtPrinterTag, "[AWB_LED]flash_sensitivity Invalid! Off=%f,low:%f,high:%f",
                            off, low, high);
    } else if (s->light_ratio == nullptr) {
        ZT_AWB_PRINT("[AWB_LED]flash_sensitivity Off=%f,low:%f,high:%f", off, low, high);
        // Example: off 4.0 and high 1.0 give r = 0.25 and a ratio of 0.75 (0xC000). A high
        // sensitivity above the off one gives 0.
        const float r = h->flash_sensitivity[2] / h->flash_sensitivity[0];
        ratio = r <= 1.0f ? ZtAwbFloatToFix(1.0f - r, 65536.0) : 0;
    } else {
        ratio = ZtAwbIf_CalcLedMix(h);
    }
    // All three paths end clamped to the setup's flash_mix_min and flash_mix_max.
    if (ratio < s->flash_mix_min) ratio = s->flash_mix_min;
    if (ratio > s->flash_mix_max) ratio = s->flash_mix_max;
    return ratio;
}

// The step of a change of flash state; true when the frame ends with it
// (the main-flash frame runs no normal estimate).
bool FlashStep(ZtAwbHandle* h) {
    ZtAwbIfWork* w = h->work;
    ZtAwbWrapState* wrap = &w->wrap;
    // Runs only when the flash state changes. Main flash (1) computes the flash gains and matrix
    // into their own arrays and leaves the ambient result alone. Pre-flash (2) backs up the wrap
    // and switches the filters off. Off (0) restores the backup into the ambient result and
    // switches the filters back on.
    switch (h->flash_state) {
        case 1: {
            ZT_AWB_PRINT("[AWB_LED]MAIN_FLASH");
            w->input.flash = 1;
            w->input.mix_ratio = MainFlashRatio(h);
            ZT_AWB_PRINT("[AWB_LED]RATIO=%f", w->input.mix_ratio * kToReal);
            // The input carries the flash flag and ratio for this call only; UpdateWrap clears the
            // flag on the next processed frame.
            ZtAwbWrapUpdate(wrap, &w->input);
            ZtAwbWrapMain(wrap, w->flash_gains, w->flash_matrix);
            // File switch 2 set to 1 also records the detected point, and switch 0 then dumps the
            // frame as text.
            if (w->file_switches[2] == 1) {
                ZtAwbGetDetectXy(&w->engine, &w->detect_x, &w->detect_y);
                ZT_AWB_PRINT("[AWB_LED]Dtct=%f,%f", w->detect_x * kToReal, w->detect_y * kToReal);
                if (w->file_switches[0] != 0) ZtAwbIfTxtDump(h);
            }
            ZT_AWB_PRINT("[AWB_LED]MAIN_FLASH");
            return true;
        }
        case 2:
            ZtAwbWrapBackupStatus(wrap);
            ZtAwbWrapSetLpfModeAll(wrap, 0);
            ZT_AWB_PRINT("[AWB_LED]PRE_FLASH");
            ZtAwbWrapSaveForLogDualLedStack(wrap);
            return false;
        case 0:
            ZT_AWB_PRINT("[AWB_LED]LED OFF");
            ZtAwbWrapRestoreStatus(wrap, w->gains, w->matrix);
            ZtAwbWrapSetLpfModeAll(wrap, 1);
            return false;
        default:
            return false;
    }
}

// Every frame that passes StartFrame ends here. It stores the flash state for the next frame's
// change test, then publishes.
void End(ZtAwbHandle* h) {
    h->work->last_flash_state = static_cast<uint8_t>(h->flash_state);
    ZtAwbInterfaceOutput(h);
}

}  // namespace

namespace {

// The statistics copy of one frame as the driver's steps read and rewrite it:
// the four planes and the grid they hold (halved by the decimation).
struct FrameBlocks {
    // The four planes lie one after another in stats_copy, each ZTAWB_STATS_BLOCKS words long. R,
    // G and B are channel sums, and N is the count that gating compares them against.
    uint32_t* R;
    uint32_t* G;
    uint32_t* B;
    uint32_t* N;
    // full_columns and full_rows describe the grid as delivered; columns and rows describe the
    // grid after decimation and equal the full sizes without it.
    int full_columns, full_rows;
    int columns, rows;
    int blocks() const { return columns * rows; }
};

// The special-flash mode of the frame, then whether the frame is processed at
// all: no statistics, or a frame to skip, only publishes the last result.
bool StartFrame(ZtAwbHandle* h) {
    ZtAwbIfWork* w = h->work;
    ZtAwbWrapState* wrap = &w->wrap;
    // Flash state 3 becomes special-flash mode 2 and state 4 becomes mode 1. The handle's state is
    // then overwritten with 0, so the frame proceeds as a frame without flash.
    if (h->flash_state == 3 || h->flash_state == 4) {
        wrap->special_flash = h->flash_state == 3 ? 2 : 1;
        h->flash_state = 0;
    } else {
        wrap->special_flash = 0;
    }
    if (h->stats == nullptr) {
        ZT_AWB_PRINT("[AWB] ztAwbIf_AwbMain :aptIfCtlWd is Null");
        ZtAwbInterfaceOutput(h);
        return false;
    }
    // Skipped frames do not advance frame_counter, so the start-up windows count processed frames
    // only.
    if (w->skip_counter != 0) {
        --w->skip_counter;
        ZtAwbInterfaceOutput(h);
        ZT_AWB_PRINT("[AWB]skiped:%d", w->skip_counter);
        return false;
    }
    ++w->frame_counter;
    // Exactly one frame clears the LED log: the one whose counter equals the setup's frame.
    if (w->frame_counter == w->setup->led_log_clear_frame) ZtAwbWrapClearLedLog(wrap);
    return true;
}

// The wrap's per-frame input: brightness, modes and the last frame's
// measurements.
void UpdateWrap(ZtAwbHandle* h, int32_t bv16) {
    // The shade and average values handed over here belong to the previous processed frame,
    // because this runs before the new statistics are fed.
    ZtAwbIfWork* w = h->work;
    ZtAwbWrapState* wrap = &w->wrap;
    ZtAwbWrapInput& in = w->input;
    in.bv = bv16;
    in.word1 = 0;
    in.spare_word = 0;
    in.flash = 0;
    in.color_mode = w->color_mode;
    in.action = w->action;
    in.face_mode = 0;
    wrap->block_width = h->half_width;
    wrap->block_height = h->half_height;
    wrap->block_columns = h->columns;
    wrap->block_rows = h->rows;
    wrap->shade_count = static_cast<uint32_t>(w->shade_total);
    wrap->shade_ratio = w->shade_ratio;
    wrap->shade_distance = w->shade_distance;
    wrap->average_x = w->average_x;
    wrap->average_y = w->average_y;
    ZtAwbWrapUpdate(wrap, &in);
}

// Decimation: one block of every 2 x 2, its phase turning with the frame.
FrameBlocks Decimate(ZtAwbHandle* h) {
    const ZtAwbIfWork* w = h->work;
    FrameBlocks f;
    f.R = h->stats_copy;
    f.G = f.R + ZTAWB_STATS_BLOCKS;
    f.B = f.G + ZTAWB_STATS_BLOCKS;
    f.N = f.B + ZTAWB_STATS_BLOCKS;
    f.full_columns = f.columns = h->columns;
    f.full_rows = f.rows = h->rows;
    if (w->setup->block_decimation != 0) {
        // The phase steps through the 2 x 2 cell as frame_counter mod 4 goes 0, 1, 2, 3: top-left,
        // bottom-right, top-right, bottom-left.
        const uint32_t m = w->frame_counter % 4;
        const int phase = m == 0 ? 0 : m == 1 ? f.full_columns + 1 : m == 2 ? 1 : f.full_columns;
        // An odd grid size loses its last column or row.
        f.columns = f.full_columns / 2;
        f.rows = f.full_rows / 2;
        for (int r = 0; r < f.rows; ++r) {
            for (int c = 0; c < f.columns; ++c) {
                // Example: 8 columns and phase 9 (m = 1): block (1, 2) reads source 16 + 4 + 9 =
                // 29, which is row 3, column 5. The copy can run in place because dst never
                // exceeds src.
                const int src = 2 * f.full_columns * r + 2 * c + phase;
                const int dst = r * f.columns + c;
                f.R[dst] = f.R[src];
                f.G[dst] = f.G[src];
                f.B[dst] = f.B[src];
                f.N[dst] = f.N[src];
            }
        }
    }
    return f;
}

// The low-light gate: the level a block must reach, fixed while starting up
// and in bright scenes, lowered step by step in the dark.
uint8_t GateLevel(ZtAwbIfWork* w, int32_t bv16) {
    const AwbIfSetup* s = w->setup;
    // While frame_counter is at most startup_frames, the start-up level applies and the dark gate
    // is left unchanged.
    if (w->frame_counter <= s->startup_frames) return s->startup_level;
    // A bright frame resets the dark gate to its initial value, so each dark period starts
    // lowering it from there.
    if (bv16 > s->dark_bv) {
        w->low_light_gate = s->initial_gate;
        return s->bright_level;
    }
    const uint8_t level = w->low_light_gate;
    ZT_AWB_PRINT("[LowLight]LevelGate %d", level);
    return level;
}

// Block gating: a block below the level (as a sum, or as a mean where the
// setup averages the blocks) is cleared. Returns the blocks kept.
int32_t GateBlocks(ZtAwbHandle* h, const FrameBlocks& f, uint8_t level) {
    const AwbIfSetup* s = h->work->setup;
    int32_t valid = 0;
    for (int i = 0; i < f.blocks(); ++i) {
        bool ok;
        // Sum mode compares each channel sum with level times the block's count; for example,
        // level 16 and 100 samples need sums of at least 1600.
        if (s->block_averaging == 0) {
            const uint32_t t = static_cast<uint32_t>(level) * f.N[i];
            ok = f.R[i] >= t && f.G[i] >= t && f.B[i] >= t;
        } else if (f.N[i] == 0) {
            ok = false;
        } else {
            // Average mode rewrites the block to its channel means and sets its count to
            // half-width times half-height, the block size FeedEngine gives the engine.
            const double n = f.N[i];
            f.R[i] = static_cast<uint32_t>(f.R[i] / n);
            f.G[i] = static_cast<uint32_t>(f.G[i] / n);
            f.B[i] = static_cast<uint32_t>(f.B[i] / n);
            f.N[i] = static_cast<uint32_t>(h->half_width) * h->half_height;
            ok = f.R[i] >= level && f.G[i] >= level && f.B[i] >= level;
        }
        if (ok) {
            ++valid;
        } else {
            // A rejected block is zeroed in all four planes, so the later steps see a count of 0
            // and give it no weight.
            f.R[i] = f.G[i] = f.B[i] = f.N[i] = 0;
        }
    }
    return valid;
}

// In the dark, too few blocks kept lowers the gate for the next frame.
void LowerGate(ZtAwbIfWork* w, const FrameBlocks& f, int32_t bv16, int32_t valid) {
    const AwbIfSetup* s = w->setup;
    // The gate drops by one per dark frame while the kept blocks are at most valid_block_ratio of
    // the full grid, and never below gate_floor. With decimation, at most a quarter of the full
    // grid can be kept.
    if (bv16 <= s->dark_bv && w->low_light_gate > s->gate_floor) {
        // Both sizes are shifted up by 16 and multiplied with ZtFixMul, giving columns times rows
        // in 16.16; for example, 16 x 12 gives 192.0.
        const int32_t area = ZtFixMul(static_cast<int32_t>(static_cast<uint32_t>(f.full_columns) << 16),
                                      static_cast<int32_t>(static_cast<uint32_t>(f.full_rows) << 16));
        if (static_cast<int32_t>(static_cast<uint32_t>(valid) << 16) <= ZtFixMul(area, s->valid_block_ratio)) {
            --w->low_light_gate;
        }
    }
}

// Luma weights: each block's count weighted by its brightness band, or the
// counts themselves.
void WeighBlocks(ZtAwbIfWork* w, const FrameBlocks& f, int32_t bv16) {
    const AwbIfSetup* s = w->setup;
    if (s->luma_weighting == 0) {
        // Without luma weighting, the weights are the counts as gating left them.
        std::memcpy(w->weights, f.N, sizeof(uint32_t) * static_cast<size_t>(f.blocks()));
        return;
    }
    int32_t band_weight[15];
    uint8_t threshold[15];
    LumaWeights(s, bv16, band_weight, threshold);
    for (int i = 0; i < f.blocks(); ++i) {
        if (f.N[i] == 0) {
            w->weights[i] = 0;
            continue;
        }
        // Luma of the block's channel means with 8-bit weights 77, 150 and 29 (summing to 256),
        // kept to its low byte.
        const uint32_t y = ((77u * (f.R[i] / f.N[i]) + 150u * (f.G[i] / f.N[i]) + 29u * (f.B[i] / f.N[i])) >> 8) & 0xFF;
        int band = 14;
        // The band is the first one whose threshold is at or above the luma; a luma above every
        // threshold falls into the last band. Example: thresholds 32, 64 and so on with a luma of
        // 50 give band 1.
        for (int b = 0; b < 15; ++b) {
            if (threshold[b] >= y) {
                band = b;
                break;
            }
        }
        // The count is scaled by the band's 16.16 weight; for example, 100 samples at weight 0.5
        // give 50, and a negative product gives 0.
        const float v = static_cast<float>(f.N[i]) * static_cast<float>(band_weight[band]) / 65536.0f;
        w->weights[i] = static_cast<uint32_t>(SaturateToInt32(v < 0.0f ? 0.0f : v));
    }
}

// The engine's statistics, row by row, with each block's chromaticity and
// the shade-green measurement of the row.
void FeedEngine(ZtAwbHandle* h, const FrameBlocks& f) {
    ZtAwbIfWork* w = h->work;
    ZtAwbEngine* e = &w->engine;
    const int columns = f.columns, rows = f.rows;
    // The engine is told the decimated grid. Each row's chromaticities come back into block_xy
    // before that row's shade measurement reads the rows around it.
    ZtAwbSetStatisticsBlockInfo(e, static_cast<uint32_t>(h->half_width) * h->half_height, 255, columns, rows);
    ZtAwbResetStatisticsData(e);
    ZtAwbSetStatPattern(e, columns / 3, rows / 3);
    for (int r = 0; r < rows; ++r) {
        const uint32_t* row[3] = {f.R + r * columns, f.G + r * columns, f.B + r * columns};
        ZtAwbSetBlockLineStatistics(e, row, w->weights + r * columns, w->line);
        ZtAwbGetBlockLineXy(e, reinterpret_cast<int16_t*>(w->block_xy + 2 * r * columns), w->line);
        if (w->setup->shade_green != 0) ShadeGreenRow(w, r, columns, rows);
    }
    ZtAwbCopyStatisticsData(e);
}

// The dark-start correction of the first dark frames, then the average
// chromaticity of the blocks that have one.
void AverageChromaticity(ZtAwbIfWork* w, const FrameBlocks& f, int32_t bv16) {
    const AwbIfSetup* s = w->setup;
    ZtAwbEngine* e = &w->engine;
    int32_t det_x, det_y;
    ZtAwbGetDetectXy(e, &det_x, &det_y);
    // Applies only while frame_counter is below dark_start_frames, the BV is below dark_start_bv
    // and the engine has no detected point yet.
    if (w->frame_counter < s->dark_start_frames && bv16 < s->dark_start_bv && det_x == 0 && det_y == 0) {
        ZT_AWB_PRINT("DarkStartCorrect!");
        ZtAwbSetDetectXy(e, s->dark_start_x, s->dark_start_y, 1);
    }
    uint32_t sum_x = 0, sum_y = 0;
    int32_t n = 0;
    for (int i = 0; i < f.blocks(); ++i) {
        // A block with either coordinate 0 has no chromaticity and is left out of the mean.
        if (w->block_xy[2 * i] != 0 && w->block_xy[2 * i + 1] != 0) {
            sum_x += w->block_xy[2 * i];
            sum_y += w->block_xy[2 * i + 1];
            ++n;
        }
    }
    // No chromaticity at all: (0, 0), which the wrap reads as "use the
    // current chromaticity", not a saturated quotient.
    const int32_t n16 = static_cast<int32_t>(static_cast<uint32_t>(n) << 16);
    // Example: x values 0x5000, 0x5200 and 0x5400 sum to 0xF600, and n16 is 0x30000. ZtFixDiv
    // gives 0xF600 * 65536 / 0x30000 = 0x5200, the mean in block_xy's own units.
    w->average_x = n == 0 ? 0 : ZtFixDiv(static_cast<int32_t>(sum_x), n16);
    w->average_y = n == 0 ? 0 : ZtFixDiv(static_cast<int32_t>(sum_y), n16);
}

// The super-high correction: few blocks in the map at a very high
// temperature pull the detected white point toward the setup's target.
void SuperHighCorrection(ZtAwbIfWork* w, const FrameBlocks& f) {
    const AwbIfSetup* s = w->setup;
    ZtAwbEngine* e = &w->engine;
    const int32_t ct = ZtAwbCalcCTemp(w->average_x, w->average_y);
    int32_t c0, c1, c2, c3;
    ZtAwbGetBlockCount(e, &c0, &c1, &c2, &c3);
    // Map range 1 uses the second count and any other range the first. The count over all
    // decimated blocks gives a 16.16 ratio; for example, 30 of 120 gives 0x4000.
    const int32_t count = ZtAwbGetMapRange(e) == 1 ? c1 : c0;
    w->map_in_ratio = ZtFixDiv(count, f.blocks());
    ZT_AWB_PRINT("[SuperHighCTemp] Mapin:%6.2f, detect:%7.2f,%7.2f CTemp:%6.1f", w->map_in_ratio * kToReal,
                 w->average_x * kToReal, w->average_y * kToReal, ct * kToReal);
    if (w->map_in_ratio < s->super_high_map_in && ct > s->super_high_ctemp && w->average_x < s->super_high_x) {
        ZT_AWB_PRINT("[SuperHighCTemp] Corrected!!");
        const int32_t ratio = w->map_in_ratio;
        // The top bit marks the frame as corrected in the value the log records; the blend below
        // uses the unmarked ratio.
        w->map_in_ratio = static_cast<int32_t>(static_cast<uint32_t>(ratio) | 0x80000000u);
        int32_t det_x, det_y;
        ZtAwbGetDetectXy(e, &det_x, &det_y);
        const int32_t rest = ZtFixSub(kZtFixOne, ratio);
        // The detected point keeps weight ratio and the target takes 1 - ratio, so fewer blocks in
        // the map pull harder. At a ratio of 0.25 the point moves three quarters of the way to the
        // target.
        ZtAwbSetDetectXy(e, ZtFixMac2(det_x, ratio, s->super_high_target_x, rest),
                         ZtFixMac2(det_y, ratio, s->super_high_target_y, rest), 1);
    }
}

// The face chromaticity (cleared on flash frames), then the wrap's decision
// of the frame's gains and matrix.
void Decide(ZtAwbHandle* h, const FrameBlocks& f, int32_t valid) {
    ZtAwbIfWork* w = h->work;
    ZtAwbWrapState* wrap = &w->wrap;
    // Face measurement runs only on frames without flash; flash frames clear the face state
    // through ZtAwbIf_CalcFaceCrear.
    if (h->flash_state == 0) {
        ZtAwbIf_SysAwbModeCheck(h);
        ZtAwbIf_CalcFaceXy(h, f.columns, f.rows);
    } else {
        ZtAwbIf_CalcFaceCrear(h);
    }
    const ZtAwbFaceState& face = w->face;
    wrap->valid_blocks = static_cast<uint32_t>(valid);
    wrap->system_face_mode = face.system_face_mode;
    wrap->face_established = face.established;
    wrap->face_count = face.block_count;
    wrap->face_x = face.face_x;
    wrap->face_y = face.face_y;
    wrap->background_x = face.background_x;
    wrap->background_y = face.background_y;
    // The white-balance level set by command enters the wrap just before the decision.
    ZtAwbWrapSetPostPreferredColorMode(wrap, w->wb_level);
    ZtAwbWrapMain(wrap, w->gains, w->matrix);
}

// One processed frame: the statistics through the steps above.
void ProcessFrame(ZtAwbHandle* h, int32_t bv16) {
    // The order matters. Gating must precede weighting, which reads the gated counts. FeedEngine
    // fills block_xy before AverageChromaticity and SuperHighCorrection read it. The valid count
    // is stored before LowerGate and Decide use it.
    ZtAwbIfWork* w = h->work;
    UpdateWrap(h, bv16);
    const FrameBlocks f = Decimate(h);
    const uint8_t level = GateLevel(w, bv16);
    const int32_t valid = GateBlocks(h, f, level);
    w->valid_blocks = valid;
    LowerGate(w, f, bv16, valid);
    WeighBlocks(w, f, bv16);
    FeedEngine(h, f);
    AverageChromaticity(w, f, bv16);
    SuperHighCorrection(w, f);
    Decide(h, f, valid);
}

}  // namespace

void ZtAwbInterfaceMain(ZtAwbHandle* h) {
    LogCall(h, "ZtAwbInterfaceMain");
    // A frame without statistics, or one still being skipped, publishes the last result and stops
    // here without storing the flash state.
    if (!StartFrame(h)) return;
    ZtAwbIfWork* w = h->work;
    // The float BV becomes 16.16; for example, 2.5 becomes 0x28000.
    const int32_t bv16 = ZtAwbFloatToFix(h->bv, 65536.0);
    bool run = false;
    if (h->flash_state == 0) {
        run = NoFlashFrame(h, bv16);
    } else if (h->flash_state == 5) {
        End(h);
        return;
    } else if (h->flash_state == 1 || h->flash_state == 2) {
        w->wrap.flash_frame = 1;
        run = true;
    }
    // FlashStep runs only on a change. The main-flash step ends the frame; the other steps fall
    // through to the decision already made in run.
    if (h->flash_state != w->last_flash_state && FlashStep(h)) {
        End(h);
        return;
    }
    if (run) ProcessFrame(h, bv16);
    End(h);
}

namespace {

template <typename T>
void Put(uint8_t* record, size_t offset, T v) {
    ZtPutLe(record + offset, v);
}

// Fills the fixed little-endian log record: a header with two version records at 12 and 76, the
// frame's results from 148, and the wrap's log from 236. When statistics exist, the block data
// follow; the record closes with a marker at 20156.
void BuildLog(ZtAwbHandle* h) {
    ZtAwbIfWork* w = h->work;
    uint8_t* L = w->log;
    Put<uint16_t>(L, 0, 10);
    Put<uint16_t>(L, 2, 0);
    std::memcpy(L + 4, "ZTCSIIF0", 8);
    ZtAisWrapGetInternalVer(L + 12);
    ZtAwbSetupProductGetInternalVer(L + 76);
    std::memcpy(L + 140, "JJCSIIF5", 8);
    Put<int32_t>(L, 148, w->input.bv);
    for (int k = 0; k < 3; ++k) Put<int32_t>(L, 152 + 4 * k, w->gains[k]);
    for (int k = 0; k < 9; ++k) Put<int32_t>(L, 164 + 4 * k, w->matrix[k]);
    Put<int32_t>(L, 200, w->map_range);
    Put<int32_t>(L, 204, w->current_x);
    Put<int32_t>(L, 208, w->current_y);
    Put<int32_t>(L, 212, w->detect_x);
    Put<int32_t>(L, 216, w->detect_y);
    Put<uint16_t>(L, 220, w->ctemp);
    Put<uint16_t>(L, 222, w->ctemp_corrected);
    L[224] = w->color_mode;
    L[225] = w->action;
    L[226] = w->color_lock;
    L[227] = static_cast<uint8_t>(w->frame_counter);
    Put<uint16_t>(L, 228, static_cast<uint16_t>(w->average_x));
    Put<uint16_t>(L, 230, static_cast<uint16_t>(w->average_y));
    Put<int32_t>(L, 232, w->map_in_ratio);
    ZtAwbWrapGetLog(&w->wrap, L + 236);
    if (h->stats != nullptr) {
        // The log keeps a fixed 2 x 2 subsample, the top-left block of each cell, whatever the
        // processing phase. Its four planes of 3888 bytes each start at 708.
        const int dc = h->columns / 2, dr = h->rows / 2;
        std::memcpy(L + 696, "IIF8", 4);
        Put<uint16_t>(L, 700, static_cast<uint16_t>(dc));
        Put<uint16_t>(L, 702, static_cast<uint16_t>(dr));
        Put<uint16_t>(L, 704, h->half_width);
        Put<uint16_t>(L, 706, h->half_height);
        for (int i = 0; i < dr; ++i) {
            for (int j = 0; j < dc; ++j) {
                const size_t idx = static_cast<size_t>(i * dc + j);
                const size_t src = static_cast<size_t>(2 * i * h->columns + 2 * j);
                for (int p = 0; p < 4; ++p) {
                    Put<uint32_t>(L, 708 + 3888 * p + 4 * idx, h->stats_copy[p * ZTAWB_STATS_BLOCKS + src]);
                }
                Put<uint16_t>(L, 16268 + 4 * idx, w->block_xy[2 * src]);
                Put<uint16_t>(L, 16268 + 4 * idx + 2, w->block_xy[2 * src + 1]);
            }
        }
        // This header sits right after the four planes (708 + 4 * 3888 = 16260), ahead of the
        // chromaticity pairs written from 16268.
        std::memcpy(L + 16260, "IIF9", 4);
        Put<uint16_t>(L, 16264, static_cast<uint16_t>(dc));
        Put<uint16_t>(L, 16266, static_cast<uint16_t>(dr));
    }
    std::memcpy(L + 20156, "ZTCE", 4);
    h->log_address = L;
    h->log_size = static_cast<int32_t>(kZtAwbLogRecordSize);
}

// 16.16 to float; for example, 0x18000 gives 1.5.
float Published(int32_t v) { return static_cast<float>(v) * (1.0f / 65536.0f); }

// A gain as handed to the image processor: within [0.25, 3.98]. Only a
// product wrapped by a corrupt input gets below the floor; a gain of 0 there
// would blank a channel of every picture.
float PublishedGain(int32_t v) {
    return Published(v < kZtAwbGainFloor ? kZtAwbGainFloor : v < kZtAwbGainLimit ? v : kZtAwbGainLimit);
}

}  // namespace

void ZtAwbInterfaceOutput(ZtAwbHandle* h) {
    ZtAwbIfWork* w = h->work;
    ZtAwbEngine* e = &w->engine;
    w->map_range = ZtAwbGetMapRange(e);
    ZtAwbGetDetectXy(e, &w->detect_x, &w->detect_y);
    ZtAwbGetCurrentXy(e, &w->current_x, &w->current_y);
    // The temperature of the wrap's last point; the shift keeps its integer part.
    const uint16_t ct = static_cast<uint16_t>(ZtAwbCalcCTemp(w->wrap.last_x, w->wrap.last_y) >> 16);
    // The setup may remap the temperature through its correction function. The handle receives the
    // corrected value, and the log receives both values.
    const uint32_t corrected = w->setup->ctemp_correct != nullptr ? w->setup->ctemp_correct(ct) : ct;
    w->ctemp = ct;
    w->ctemp_corrected = static_cast<uint16_t>(corrected);
    for (int k = 0; k < 3; ++k) h->gains[k] = PublishedGain(w->gains[k]);
    for (int k = 0; k < 9; ++k) h->matrix[k] = Published(w->matrix[k]);
    h->ctemp = corrected & 0xFFFF;
    h->map_range = w->map_range;
    // The handle points at the work area's block_xy, which the next processed frame rewrites.
    h->block_xy = w->block_xy;
    ZT_AWB_PRINT("[AIS_WRAP]In BV=%f ,Awb Bv=%f in/out_%d", static_cast<double>(h->bv), ZtAwbGetBv(e) * kToReal,
                 w->map_range);
    ZT_AWB_PRINT("[AIS_WRAP]RGain=%f,GGain=%f,BGain=%f,Dtct=%f,%f ,Curr=%f,%f ,CTmep: QC=%d, ZT= %d",
                 w->gains[0] * kToReal, w->gains[1] * kToReal, w->gains[2] * kToReal, w->detect_x * kToReal,
                 w->detect_y * kToReal, w->current_x * kToReal, w->current_y * kToReal, static_cast<int>(corrected),
                 static_cast<int>(ct));
    // The log is rebuilt on every publication, including frames that are skipped or have no
    // statistics.
    BuildLog(h);
    // The main-flash results reach the handle only while its flash state is 1.
    if (h->flash_state == 1) {
        for (int k = 0; k < 3; ++k) {
            h->flash_gains[k] = PublishedGain(w->flash_gains[k]);
        }
        for (int k = 0; k < 9; ++k) h->flash_matrix[k] = Published(w->flash_matrix[k]);
        h->flash_ctemp = corrected & 0xFFFF;
        h->flash_map_range = w->map_range;
        h->flash_block_xy = w->block_xy;
        ZT_AWB_PRINT("[AIS_WRAP]WbGainLED R,G,B: %f,%f,%f", static_cast<double>(h->flash_gains[0]),
                     static_cast<double>(h->flash_gains[1]), static_cast<double>(h->flash_gains[2]));
    }
    // During frames 0 to 2, each published matrix element becomes kA[f] * m + kB[f]; for example,
    // frame 0 scales by 0.4. Only the handle's copy changes, and the gains are untouched.
    if (w->setup->startup_softening != 0 && w->frame_counter <= 2) {
        static const float kA[3] = {0.4f, 0.7f, 0.9f};
        static const double kB[3] = {0.19998000794649123, 0.09999000397324562, 0.0333300004966557};
        const uint32_t f = w->frame_counter;
        for (float& m : h->matrix) m = static_cast<float>(static_cast<double>(kA[f] * m) + kB[f]);
    }
}

float ZtAwbInterfaceGetCTempFromWbGain(ZtAwbHandle* h, float r, float g, float b) {
    LogCall(h, "ZtAwbInterfaceGetCTempFromWbGain");
    ZtAwbIfWork* w = h->work;
    // Each gain is inverted to a channel response; for example, 2.0 gives 0.5 (0x8000). A gain of
    // 0 makes ZtFixDiv return 0x7FFFFFFF.
    const int32_t rr = ZtFixDiv(kZtFixOne, ZtAwbFloatToFix(r, 65536.0));
    const int32_t gg = ZtFixDiv(kZtFixOne, ZtAwbFloatToFix(g, 65536.0));
    const int32_t bb = ZtFixDiv(kZtFixOne, ZtAwbFloatToFix(b, 65536.0));
    int32_t x = 0, y = 0;
    ZtAwbCalcXy(&w->engine, rr, gg, bb, &x, &y);
    ZT_AWB_PRINT("[TEST]xy=%f,%f", x * kToReal, y * kToReal);
    // An x of 0 gives t = 0 without calling the temperature conversion.
    const int32_t t = x == 0 ? 0 : ZtAwbCalcCTemp(x, y);
    ZT_AWB_PRINT("[TEST]CTemp=%f", t * kToReal);
    // The cubic holds near the locus only; beyond the table's temperatures
    // (far off it) it gives anything, down to negative kelvin: no estimate.
    int32_t low = 0, high = 0;
    ztAwbCTempTableSpan(&w->engine, &low, &high);
    // Example: t of 5000.0 in 16.16 within the table's span returns 5000.0f; outside the span the
    // result is 0.0f.
    return t < low || t > high ? 0.0f : static_cast<float>(t) / 65536.0f;
}

namespace {

// The engine's manual pass at (x, y) gives the gains and matrix of that white
// point, but moves the engine's current point and mode; the frames that
// follow must not see that. 0 when the copy could not be allocated.
int32_t ManualPassAsFound(ZtAwbIfWork* w, int32_t* gains, int32_t* matrix, int32_t x, int32_t y) {
    // The copy holds the whole wrap and all three engine parts, so it is taken from the allocator
    // rather than the stack.
    struct Saved {
        ZtAwbWrapState wrap;
        ZtAwbParam param;
        ZtAwbWork work;
        ZtAwbStat stat;
    };
    Saved* saved = static_cast<Saved*>(ZtAwbAlloc(sizeof(Saved)));
    if (saved == nullptr) return 0;
    // The wrap and the three engine parts are copied out before the pass and copied back after it,
    // so only the gains and matrix keep the pass's result.
    saved->wrap = w->wrap;
    saved->param = w->engine_param;
    saved->work = w->engine_work;
    saved->stat = w->engine_stat;
    ZtAwbWrapExecManualXy(&w->wrap, gains, matrix, x, y);
    w->wrap = saved->wrap;
    w->engine_param = saved->param;
    w->engine_work = saved->work;
    w->engine_stat = saved->stat;
    ZtAwbFree(saved);
    return 1;
}

}  // namespace

int32_t ZtAwbInterfaceGetCcmFromCTemp(ZtAwbHandle* h, float* ccm, float kelvin) {
    ZtAwbIfWork* w = h->work;
    // The pass starts from an identity matrix and unit gains. When the copy cannot be allocated,
    // ccm is left unwritten and 0 is returned.
    int32_t m[9] = {kZtFixOne, 0, 0, 0, kZtFixOne, 0, 0, 0, kZtFixOne};
    int32_t gains[3] = {kZtFixOne, kZtFixOne, kZtFixOne};
    int32_t x = 0, y = 0;
    // Any kelvin is converted here; unlike GetWbGainFromCTemp, there is no span check.
    ZtAwbCalcXyFromCTemp(&w->engine, ZtAwbFloatToFix(kelvin, 65536.0), &x, &y);
    ZT_AWB_PRINT("[TEST2]xy=%f,%f", x * kToReal, y * kToReal);
    if (ManualPassAsFound(w, gains, m, x, y) == 0) return 0;
    for (int k = 0; k < 9; ++k) ccm[k] = Published(m[k]);
    return 1;
}

int32_t ZtAwbInterfaceGetWbGainFromCTemp(ZtAwbHandle* h, float* gains, float kelvin) {
    ZtAwbIfWork* w = h->work;
    const int32_t t = ZtAwbFloatToFix(kelvin, 65536.0);
    // Beyond the table the locus point would be its end point, which belongs
    // to another temperature: no estimate.
    int32_t low = 0, high = 0;
    ztAwbCTempTableSpan(&w->engine, &low, &high);
    if (t < low || t > high) return 0;
    // The table itself, not the tracking ends that the frames' brightness
    // sets: those would answer for their own temperature beyond them.
    int32_t x = 0, y = 0;
    if (ztAwbCTempTableLocus(&w->engine, t, &x, &y) == 0) return 0;
    int32_t g[3] = {kZtFixOne, kZtFixOne, kZtFixOne};
    // The matrix from the pass is discarded; only the gains are published, clamped by
    // PublishedGain.
    int32_t m[9] = {};
    if (ManualPassAsFound(w, g, m, x, y) == 0) return 0;
    for (int k = 0; k < 3; ++k) gains[k] = PublishedGain(g[k]);
    return 1;
}
