// The white-balance tuning of this product (zt_awb_tuning_data.cpp, made by
// zt_awb_tuning_gen): read-only tables the wrap binds the engine to.
#ifndef CAMERA_AWB_TUNING_ZT_AWB_TUNING_H
#define CAMERA_AWB_TUNING_ZT_AWB_TUNING_H

#include <cstdint>

// Sensor RGB to XYZ, 3 x 3 in rows.
extern const int32_t gtZtAwbRgb2XyzMatrix[9];
// Long colour-temperature table: 1,052 entries of two values.
extern const uint16_t guiZtAwbCTempTblLong[2104];
// White and extended maps of map range 0 and 1: 96 rows of 120 cells.
extern const uint8_t guiZtAwbWhiteMap0[11520];
extern const uint8_t guiZtAwbWhiteMap1[11520];
extern const uint8_t guiZtAwbExtendMap0[11520];
extern const uint8_t guiZtAwbExtendMap1[11520];
// Colour sources A and B: 15 entries of 14 values.
extern const int32_t gtZtAwbColorSourceA[210];
extern const int32_t gtZtAwbColorSourceB[210];
// X-coordinate weights: four indoor tables and the flash frame's, and three
// outdoor tables, of 40 each.
extern const int32_t gtZtAwbXCoordinateIndoor[200];
extern const int32_t gtZtAwbXCoordinateOutdoor[120];
// Preferred cast: nine entries of a dark and a bright table, 64 values each
// (16 rows of {key, red, green, blue}); entry e's dark table at 128 e.
extern const int32_t gtZtAwbPreferredCast[1152];
// Face-to-white parameters k1, c1, k2, c2.
extern const int32_t gtZtAwbFaceParameter[4];
// Light-ratio data: flash terms of the pre-flash and the capture, 3,072 base
// weights (64 x 48 blocks), the ratio curve from word 3074, the brightness
// curve (BV -8 to +11) from word 3107.
extern const int32_t gtZtAwbLightRatio[3127];
// The 16 x 16 block weights the statistics start with.
extern const uint8_t fuiInitialBlockWeight[256];

#endif
