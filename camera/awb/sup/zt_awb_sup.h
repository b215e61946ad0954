// ZtAwbSup: the support layer's record inside the wrap state (the per-frame
// correction status the interface hands to the wrap, the face parameters of
// the tuning, the adjust colour matrices) and its operations: face-to-white
// mapping, a chromaticity conversion, a flash correction and a status log.
#ifndef CAMERA_AWB_ZT_AWB_SUP_H
#define CAMERA_AWB_ZT_AWB_SUP_H

#include <cstddef>
#include <cstdint>

#include "zt_awb_engine.h"

// The printer the interface hands to the wrap (_ZtPrinter).
using ZtAwbPrinter = void (*)(const char* format, int32_t a, int32_t b, int32_t c);

// The wrap input record (32 bytes) the interface fills before each update.
struct ZtAwbWrapInput {
    int32_t bv;
    int32_t word1;       // 0
    int32_t spare_word;  // 0
    int32_t mix_ratio;   // share of flash light, 0 to 1.0
    int32_t default_x, default_y;
    uint8_t flash;       // 1 on the main-flash frame
    uint8_t color_mode;  // 0 preset table 1, 2 table 2, else the wrap's own entry
    uint8_t action;      // the entry index
    uint8_t face_mode;
    int32_t line_adjust_done;
};
static_assert(sizeof(ZtAwbWrapInput) == 32 && offsetof(ZtAwbWrapInput, flash) == 24, "ZtAwbWrapInput");

struct ZtAwbSup {
    ZtAwbEngine* engine;
    uint8_t color_mode;
    uint8_t spare_byte;  // the input's face-mode byte
    int32_t spare_word;
    uint8_t led_mode;    // 1 the main-flash frame, 2, else 0
    int32_t mix_ratio;
    int32_t default_x, default_y;
    int32_t led_x, led_y;
    // Owned by the wrap: the adjust colour matrix of the frame and its copy
    // from the last flash frame.
    int32_t adjust_matrix[9];
    int32_t led_adjust_matrix[9];
    int32_t face_k1, face_c1, face_k2, face_c2;
    ZtAwbPrinter printer;
    int32_t adjust_status;
};

constexpr uint32_t kZtAwbSupLogMagic = 0x5A545742;
constexpr int kZtAwbSupLogWords = 15;

void ZtAwbSupInit(ZtAwbSup* sup, ZtAwbEngine* engine, ZtAwbPrinter printer);
void ZtAwbSupSetCorrectStatus(ZtAwbSup* sup, const ZtAwbWrapInput* input);
// k1, c1, k2, c2 from a record of four values; null changes nothing.
void ZtAwbSupSetFaceParameter(ZtAwbSup* sup, const int32_t* parameters);
int32_t ZtAwbSupCalcFaceXy2WhiteXy(ZtAwbSup* sup, int32_t face_x, int32_t face_y, int32_t* white_x, int32_t* white_y);
// x, y of RGB through the 3 x 3 matrix M; returns y.
int32_t ZtAwbCalcXy_local(const int32_t* m, int32_t r, int32_t g, int32_t b, int32_t* x, int32_t* y);
void ZtAwbSupCorrectFace(int32_t a, int32_t b);
// Flash correction of (x, y); returns a colour temperature or a weight.
int32_t ZtAwbSupCorrectLed(ZtAwbSup* sup, int32_t* gains, int32_t* matrix, int32_t x, int32_t y);
// The fifteen words of the status log record.
void ZtAwbSupGetLog(ZtAwbSup* sup, uint32_t* record);

#endif
