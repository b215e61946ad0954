// The text dump of a main-flash frame: the frame's results and the flash
// results, then the statistics of the flash frame, the block chromaticities
// and the statistics of the last frame without flash. The header lines go
// only to the numbered dump; without it the block sections go to the
// fallback files.
#include <cstring>
#include <string>

#include "zt_awb_if.h"
#include "zt_log.h"
#include "zt_txt_dump.h"

namespace {

unsigned U(int32_t v) { return static_cast<unsigned>(v); }

void Gains(FILE* f, const char* format, const int32_t* g) { fprintlog(f, format, U(g[0]), U(g[1]), U(g[2])); }

void Matrix(FILE* f, const char* title, const int32_t* m) {
    std::string format = title;
    format += "\n0x%08x\t0x%08x\t0x%08x\n0x%08x\t0x%08x\t0x%08x\n0x%08x\t0x%08x\t0x%08x\n";
    fprintlog(f, format.c_str(), U(m[0]), U(m[1]), U(m[2]), U(m[3]), U(m[4]), U(m[5]), U(m[6]), U(m[7]), U(m[8]));
}

// Four planes of `columns` x `rows` blocks (planes ZTAWB_STATS_BLOCKS apart),
// a line per row.
void Planes(FILE* f, const uint32_t* planes, int columns, int rows) {
    std::string line;
    char value[16];
    for (int p = 0; p < 4; ++p) {
        for (int r = 0; r < rows; ++r) {
            line.clear();
            for (int c = 0; c < columns; ++c) {
                std::snprintf(value, sizeof value, "%3d\t",
                              static_cast<int>(planes[p * ZTAWB_STATS_BLOCKS + r * columns + c]));
                line += value;
            }
            fprintlog(f, "%s", line.c_str());
        }
    }
}

void Chromaticities(FILE* f, const uint16_t* xy, int columns, int rows) {
    std::string line;
    char pair[24];
    for (int r = 0; r < rows; ++r) {
        line.clear();
        for (int c = 0; c < columns; ++c) {
            const uint16_t* p = xy + 2 * (r * columns + c);
            std::snprintf(pair, sizeof pair, "%4d\t%4d\t", p[0], p[1]);
            line += pair;
        }
        fprintlog(f, "%s", line.c_str());
    }
}

// A block section into the dump, or into its fallback file when there is no
// dump (its title only into the dump).
template <typename Write>
void Section(FILE* dump, const char* title, ZtDumpFallback fallback, Write write) {
    if (dump != nullptr) {
        fprintlog(dump, "%s", title);
        write(dump);
        return;
    }
    FILE* f = ZtOpenFallbackLogFile(fallback);
    if (f == nullptr) return;
    write(f);
    std::fclose(f);
}

}  // namespace

void ZtAwbIfTxtDump(ZtAwbHandle* h) {
    ZtAwbIfWork* w = h->work;
    ZtAwbWrapState* wrap = &w->wrap;
    ZT_AWB_PRINT("[LOG]Saved");
    FILE* f = ZtOpenLogFile(w->dump_counter);
    fprintlog(f, "BV,mapRang:\t0x%08x\t0x%01x\n", U(w->input.bv), U(ZtAwbGetMapRange(&w->engine)));
    fprintlog(f, "mode:\t0x%02x\t0x%02x\t0x%02x\t0x%02x", w->color_mode, w->action, w->color_lock,
              static_cast<unsigned>(w->frame_counter & 0xFF));
    Gains(f, "final gain:\t0x%08x\t0x%08x\t0x%08x\n", w->gains);
    int32_t preferred[3];
    ZtAwbGetPreferredWBGain(&w->engine, preferred);
    Gains(f, "Pref gain:\t0x%08x\t0x%08x\t0x%08x\n", preferred);
    Matrix(f, "final CC:", w->matrix);
    Matrix(f, "Adj CC:", wrap->sup.adjust_matrix);
    fprintlog(f, "Detect:\t0x%04x\t0x%04x\n", U(w->detect_x), U(w->detect_y));
    int32_t cx = 0, cy = 0;
    ZtAwbGetCurrentXy(&w->engine, &cx, &cy);
    fprintlog(f, "Current:\t0x%04x\t0x%04x\n", U(cx), U(cy));
    fprintlog(f, "Average:\t0x%04x\t0x%04x\n", U(w->average_x), U(w->average_y));
    Gains(f, "LED final gain:\t0x%08x\t0x%08x\t0x%08x\n", w->flash_gains);
    Gains(f, "LED Pref gain:\t0x%08x\t0x%08x\t0x%08x\n", wrap->flash_factor);
    Matrix(f, "LED final CC:", w->flash_matrix);
    for (int k = 0; k < 4; ++k) {
        const uint32_t xy = wrap->dual_xy_log[k];
        fprintlog(f, "DualLed Stack %2d:\t%d\t%08x\t%04x\t%04x\n", k, wrap->dual_index_log[k], U(wrap->dual_bv_log[k]),
                  xy >> 16, xy & 0xFFFFu);
    }
    fprintlog(f, ">>>> (0) stat\n");
    fprintlog(f, "%d\t%d\t%d\t%d\n", h->columns, h->rows, h->half_width, h->half_height);
    const int columns = h->columns, rows = h->rows;
    Section(f, ">>>> (1) wd\n", ZtDumpFallback::kStatistics,
            [&](FILE* out) { Planes(out, h->stats_copy, columns, rows); });
    if (w->file_switches[1] == 1) {
        Section(f, ">>>> (2) xy\n", ZtDumpFallback::kChromaticity,
                [&](FILE* out) { Chromaticities(out, w->block_xy, columns, rows); });
    }
    Section(f, ">>>> (4) wd\n", ZtDumpFallback::kStatistics,
            [&](FILE* out) { Planes(out, w->saved_stats, columns, rows); });
    ZtCloseLogFile(&w->dump_counter, f);
}
