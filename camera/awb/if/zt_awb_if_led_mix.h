// The flash mix ratio of a main-flash frame: the light-ratio calculator
// (zt_light_ratio.h) over the interface's statistics, through the tuning's
// ratio and brightness curves. Values 16.16.
#ifndef CAMERA_AWB_ZT_AWB_IF_LED_MIX_H
#define CAMERA_AWB_ZT_AWB_IF_LED_MIX_H

#include <cstdint>

// The light-ratio data of the interface tuning: flash terms, base weights of
// a 64 x 48 grid, the ratio curve (33 values read) and the brightness curve
// (BV -8 to +11).
constexpr int kZtLightRatioPreTerm = 0;
constexpr int kZtLightRatioCapTerm = 1;
constexpr int kZtLightRatioWeights = 2;
constexpr int kZtLightRatioWeightColumns = 64;
constexpr int kZtLightRatioWeightRows = 48;
constexpr int kZtLightRatioCurve = 3074;
constexpr int kZtLightRatioBrightness = 3107;
constexpr int kZtLightRatioBrightnessPoints = 20;
constexpr int kZtLightRatioWords = kZtLightRatioBrightness + kZtLightRatioBrightnessPoints;

// The flash mix ratio of a main-flash frame from the tuning's light-ratio data
// (zt_awb_if's handle; the flash frame in its statistics copy, the monitor
// frame in the saved statistics).
struct ZtAwbHandle;
int32_t ZtAwbIf_CalcLedMix(ZtAwbHandle* h);
// The curve steps of it: the ratio curve at r (clamped to [0, 1.0]) and the
// brightness curve at BV u.
int32_t ZtAwbIfLedRatioCurve(const int32_t* curve, int32_t r);
int32_t ZtAwbIfLedBrightnessCurve(const int32_t* curve, int32_t u);

#endif
