/*
 * Holds the per-frame flash and face status the wrap hands over and turns it into corrections and
 * a log through the engine's getters. ZtAwbSupInit binds the engine and clears the flash state.
 * ZtAwbSupSetCorrectStatus then copies each frame's input, which ZtAwbSupCorrectLed reads as the
 * mix ratio and default chromaticity. ZtAwbSupCorrectLed and ZtAwbSupGetLog both query the
 * engine's detected point, so they follow the engine's last frame.
 */
#include "zt_awb_sup.h"

// Clears only the mode bytes and the LED chromaticity; the mix ratio, defaults, face parameters,
// matrices and adjust status keep what the storage already held.
void ZtAwbSupInit(ZtAwbSup* sup, ZtAwbEngine* engine, ZtAwbPrinter printer) {
    sup->engine = engine;
    sup->printer = printer;
    sup->color_mode = 0;
    sup->spare_byte = 0;
    sup->led_mode = 0;
    sup->led_x = 0;
    sup->led_y = 0;
}

void ZtAwbSupSetCorrectStatus(ZtAwbSup* sup, const ZtAwbWrapInput* input) {
    sup->color_mode = input->color_mode;
    sup->spare_byte = input->face_mode;
    sup->spare_word = input->spare_word;
    // Any other flash byte, for example 4, gives LED mode 0.
    sup->led_mode = (input->flash == 1 || input->flash == 2) ? input->flash : 0;
    sup->mix_ratio = input->mix_ratio;
    sup->default_x = input->default_x;
    sup->default_y = input->default_y;
}

void ZtAwbSupSetFaceParameter(ZtAwbSup* sup, const int32_t* parameters) {
    if (parameters == nullptr) return;
    sup->face_k1 = parameters[0];
    sup->face_c1 = parameters[1];
    sup->face_k2 = parameters[2];
    sup->face_c2 = parameters[3];
}

// In fixed point, white_x = face_x·k1 + c1 and white_y = face_y + k2·white_x + c2; the returned
// value is white_y without c2.
int32_t ZtAwbSupCalcFaceXy2WhiteXy(ZtAwbSup* sup, int32_t face_x, int32_t face_y, int32_t* white_x, int32_t* white_y) {
    const int32_t a = ZtFixMul(face_x, sup->face_k1);
    const int32_t wx = ZtFixAdd(a, sup->face_c1);
    *white_x = wx;
    *white_y = ZtFixAdd(ZtFixAdd(face_y, ZtFixMul(sup->face_k2, wx)), sup->face_c2);
    return ZtFixAdd(face_y, ZtFixMul(sup->face_k2, wx));
}

int32_t ZtAwbCalcXy_local(const int32_t* m, int32_t r, int32_t g, int32_t b, int32_t* x, int32_t* y) {
    const int32_t X = ZtFixMac3(m[0], r, m[1], g, m[2], b);
    const int32_t Y = ZtFixMac3(m[3], r, m[4], g, m[5], b);
    const int32_t Z = ZtFixMac3(m[6], r, m[7], g, m[8], b);
    // s is the reciprocal of X + Y + Z, so x and y are the shares of X and Y in the sum.
    const int32_t s = ZtFixDiv(kZtFixOne, ZtFixAdd(ZtFixAdd(X, Y), Z));
    *x = ZtFixMul(X, s);
    *y = ZtFixMul(Y, s);
    return *y;
}

void ZtAwbSupCorrectFace(int32_t, int32_t) {}

int32_t ZtAwbSupCorrectLed(ZtAwbSup* sup, int32_t* gains, int32_t* matrix, int32_t x, int32_t y) {
    ZtAwbEngine* engine = sup->engine;
    int32_t dx = 0;
    int32_t dy = 0;
    ZtAwbGetDetectXy(engine, &dx, &dy);
    int32_t t = ZtAwbCalcCTemp(dx, dy);
    int32_t fx;
    int32_t fy;
    // Outside 4000 K to 8000 K the detected point is not used: the temperature and the mix start
    // from the caller's x, y. The target is the LED point when led_x is positive, else the
    // default; led_x decides fy as well.
    if (t <= 4000 * kZtFixOne || t >= 8000 * kZtFixOne) {
        t = ZtAwbCalcCTemp(x, y);
        fx = sup->led_x > 0 ? sup->led_x : sup->default_x;
        fy = sup->led_x > 0 ? sup->led_y : sup->default_y;
    } else {
        // Inside that range the detected point replaces x, y, and it becomes the target when no
        // LED point is set and dx is positive.
        x = dx;
        y = dy;
        if (sup->led_x > 0) {
            fx = sup->led_x;
            fy = sup->led_y;
        } else if (dx > 0) {
            fx = dx;
            fy = dy;
        } else {
            fx = sup->default_x;
            fy = sup->default_y;
        }
    }
    const int32_t ratio = sup->mix_ratio;
    // At a mix ratio of 0.05 or less nothing is mixed, and the temperature is returned instead of
    // a weight.
    if (ratio <= 3275) return t;  // 0.05
    // d1 and d2 are linear tests of which side of two lines in the x, y plane the point lies on.
    const int32_t d1 = ZtFixAdd(ZtFixAdd(ZtFixMul(x, -6095), ZtFixMul(19922, ZtFixSub(27721, y))),
                                ZtFixMul(23003, ZtFixSub(y, 21626)));
    const int32_t d2 = ZtFixAdd(ZtFixAdd(ZtFixMul(x, -5243), ZtFixMul(20250, ZtFixSub(25034, y))),
                                ZtFixMul(22806, ZtFixSub(y, 19791)));
    int32_t w = kZtFixOne;
    // Between 4800 K and 7500 K and on the inner side of both lines, the weight stays 1.0, so the
    // mix point is the target itself. Otherwise it is 0.9 of the ratio: a ratio of 0.5 (32768)
    // gives 29491, which mixes the point and the target at 0.55 : 0.45.
    if (d2 < 0 || t < 4800 * kZtFixOne || t > 7500 * kZtFixOne || d1 > 0) {
        w = ZtFixMul(ratio, 58982);  // 0.9 of the ratio
        // A weight under 0.01 returns without mixing.
        if (w < 656) return w;       // 0.01
    }
    const int32_t rest = ZtFixSub(kZtFixOne, w);
    ZtAwbCalcLightMix(engine, gains, matrix, ZtFixMac2(x, rest, fx, w), ZtFixMac2(y, rest, fy, w), kZtFixOne);
    return w;
}

// Writes kZtAwbSupLogWords words, so record must hold fifteen.
void ZtAwbSupGetLog(ZtAwbSup* sup, uint32_t* record) {
    ZtAwbEngine* engine = sup->engine;
    int32_t dx = 0, dy = 0, cx = 0, cy = 0;
    ZtAwbGetDetectXy(engine, &dx, &dy);
    ZtAwbGetCurrentXy(engine, &cx, &cy);
    // Puts hi in the upper 16 bits and the low 16 bits of lo below it; hi's own upper bits are
    // shifted out.
    auto pack = [](int32_t hi, int32_t lo) {
        return (static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu);
    };
    int32_t in = 0, out = 0, c = 0, d = 0;
    ZtAwbGetDetectBlockCount(engine, &in, &out, &c, &d);
    record[0] = kZtAwbSupLogMagic;
    record[1] = pack(dx, dy);
    record[2] = pack(cx, cy);
    record[3] = static_cast<uint32_t>(ZtAwbGetBv(engine));
    // Packs the auto mode into the top byte, then the map range and the ideal-gain mode one byte
    // each, with the face-mode byte lowest.
    record[4] = (static_cast<uint32_t>(ZtAwbGetAutoMode(engine)) << 24) |
                ((static_cast<uint32_t>(ZtAwbGetMapRange(engine)) & 0xFFu) << 16) |
                ((static_cast<uint32_t>(ZtAwbGetIdealWbGainMode(engine)) & 0xFFu) << 8) | sup->spare_byte;
    // Words 5 to 11: the LED mode, the LED chromaticity, the mix ratio, the
    // default chromaticity and the adjust status.
    record[5] = sup->led_mode;
    record[6] = static_cast<uint32_t>(sup->led_x);
    record[7] = static_cast<uint32_t>(sup->led_y);
    record[8] = static_cast<uint32_t>(sup->mix_ratio);
    record[9] = static_cast<uint32_t>(sup->default_x);
    record[10] = static_cast<uint32_t>(sup->default_y);
    record[11] = static_cast<uint32_t>(sup->adjust_status);
    // Keeps only the low bytes of the inside and outside block counts.
    record[12] = ((static_cast<uint32_t>(out) & 0xFFu) << 16) | (static_cast<uint32_t>(in) & 0xFFu);
    // Packs the first two diagonal entries of the frame's adjust matrix.
    record[13] = pack(sup->adjust_matrix[0], sup->adjust_matrix[4]);
    record[14] = sup->color_mode;
}
