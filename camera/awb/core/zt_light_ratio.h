// The light-ratio calculator: how much of a flash frame's light comes from
// the flash, from the green block levels of the last frame without flash
// (monitor), the flash frame and the exposures of the three frames (monitor,
// pre-flash, capture). The white balance uses it for the flash mix ratio of
// the main-flash frame (zt_awb_if_led_mix.h). Values 16.16 unless said.
#ifndef CAMERA_AWB_ZT_LIGHT_RATIO_H
#define CAMERA_AWB_ZT_LIGHT_RATIO_H

#include <cstdint>

// An exposure: e0 + e1 - e2 is the frame's exposure in EV; e4 is the flash
// intensity term (e3 is carried along).
struct ZtAeUtlLRCExp {
    int32_t e[5];
};

struct ZtAeUtlLRC {
    uint16_t type;          // 0 or 1
    uint16_t bits;          // bit depth of the pixel values, at least 4
    uint16_t block_width, block_height;
    uint16_t block_pixels;  // width x height (saturated at 0xFFFF; the normalisation uses the exact product)
    int32_t exponent;       // thresholds are divided by 2^exponent
    int32_t multiplier;     // 2^f, the fractional part of the level normalisation
    int32_t shift;          // its integer part plus 16
    const int32_t* base_weights;  // per block; null: 0x1000 each
    const uint16_t* mask;         // per block, 1 = usable; null: every block
    ZtAeUtlLRCExp monitor, pre, capture;
    uint16_t rows, columns, blocks;
    int32_t* monitor_levels;
    int32_t* flash_levels;
    int32_t* work_levels;
    int32_t result;
};

// The calculator over `rows` x `columns` blocks and three level buffers of as
// many values; the record, or null when a pointer is null or the grid empty.
ZtAeUtlLRC* ZtAeUtlLRCInit(ZtAeUtlLRC* r, int32_t* monitor, int32_t* flash, int32_t* work, uint16_t rows,
                           uint16_t columns);
// The setters return 0, or 1 without effect on a null record or argument or a
// value they refuse.
int32_t ZtAeUtlLRCSetCalcTyp(ZtAeUtlLRC* r, uint16_t type);
int32_t ZtAeUtlLRCSetStatsInf(ZtAeUtlLRC* r, uint16_t bits, uint16_t block_width, uint16_t block_height);
int32_t ZtAeUtlLRCSetTunPrm(ZtAeUtlLRC* r, const int32_t* exponent);
int32_t ZtAeUtlLRCSetBasWei(ZtAeUtlLRC* r, const int32_t* weights);
int32_t ZtAeUtlLRCSetLvGMsk(ZtAeUtlLRC* r, const uint16_t* mask);
int32_t ZtAeUtlLRCSetExpValMon(ZtAeUtlLRC* r, int32_t e0, int32_t e1, int32_t e2, int32_t e3, int32_t e4);
int32_t ZtAeUtlLRCSetExpValPre(ZtAeUtlLRC* r, int32_t e0, int32_t e1, int32_t e2, int32_t e3, int32_t e4);
int32_t ZtAeUtlLRCSetExpValCap(ZtAeUtlLRC* r, int32_t e0, int32_t e1, int32_t e2, int32_t e3, int32_t e4);
// A plane of block sums normalised into the monitor, flash and work buffer:
// s x 16 / (2^bits x block pixels), so that a full-scale mean is 16.0.
int32_t ZtAeUtlLRCImpStatsMon(ZtAeUtlLRC* r, const uint32_t* sums);
int32_t ZtAeUtlLRCImpStatsPre(ZtAeUtlLRC* r, const uint32_t* sums);
int32_t ZtAeUtlLRCImpStatsCap(ZtAeUtlLRC* r, const uint32_t* sums);
// The light ratio into *result (at most 1.0; the per-block weights into
// `flags`, one per block); 0, or 1 on a null argument.
int32_t ZtAeUtlLRCExec(ZtAeUtlLRC* r, int32_t* result, int32_t* flags);

#endif
