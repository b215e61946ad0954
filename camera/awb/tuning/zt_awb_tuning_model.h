// The physical model the white-balance tuning is made from, in double
// precision: the golden module's sensor, the Planckian locus and standard
// illuminants, and the golden gains of a chromaticity. The tuning generator
// builds the tables from it, and the tests use it as the independent
// reference the engine's results are held against.
//
// Only + - * / and sqrt are used, so every target computes the same bits.
#ifndef CAMERA_AWB_TUNING_ZT_AWB_TUNING_MODEL_H
#define CAMERA_AWB_TUNING_ZT_AWB_TUNING_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace zt_awb_model {

using Vec3 = double[3];
using Mat3 = double[9];

struct Xy {
    double x;
    double y;
};

// Published chromaticities of standard illuminants (CIE 1931, 2 degrees).
constexpr Xy kIlluminantA = {0.44757, 0.40745};
constexpr Xy kIlluminantD50 = {0.34567, 0.35850};
constexpr Xy kIlluminantD65 = {0.31271, 0.32902};
constexpr Xy kIlluminantD75 = {0.29902, 0.31485};

// The golden module's white ratios (r/g, b/g) under D65 and illuminant A: the
// reference calibration points of the product.
constexpr double kDaylightRg = 0.5273;
constexpr double kDaylightBg = 0.6934;
constexpr double kARg = 0.7979;
constexpr double kABg = 0.3701;

// The lights the end-to-end checks and the evaluation run under: A, 3000 K,
// 4000 K, D50, D65, D75, 9000 K (the temperatures on the locus).
struct NamedLight {
    const char* name;
    Xy xy;
};
const std::vector<NamedLight>& TestIlluminants();

// Planckian locus by the published cubic approximation (1667 to 25,000 K).
Xy Planck(double kelvin);
// y of the locus at x (the same approximation, its segment chosen by x).
double PlanckY(double x);

// Linear sRGB to XYZ (from the sRGB primaries and the D65 white), and back.
void SrgbToXyz(Mat3 out);
void XyzToSrgb(Mat3 out);
// The sensor's crosstalk matrix C: sensor RGB = C * linear sRGB. Green row
// (0, 1, 0); the red row mixes red and green, the blue row green and blue, so
// that the white ratios under D65 and A are the reference points.
void Crosstalk(Mat3 out);
// The second module of the calibration tests: the golden crosstalk with its
// red row 8% stronger, its blue row 6% weaker and a little more green (0.01)
// leaking into red; and that module's response to the white of a
// chromaticity.
void ModuleCrosstalk(Mat3 out);
void ModuleResponseOf(Xy c, Vec3 out);
// The tuning's sensor RGB to XYZ matrix: M_sRGB * C^-1.
void SensorToXyz(Mat3 out);

// Linear sRGB white (Y = 1) of a chromaticity.
void WhiteOf(Xy c, Vec3 out);
// Sensor response to that white: C * W.
void ResponseOf(Xy c, Vec3 out);
// Golden white-balance gains (G/R, 1, G/B) of a chromaticity.
void GoldenGains(Xy c, Vec3 out);

// Distance from a point to the locus (sampled in 5 K steps, 1667 to 25,000 K).
double LocusDistance(double x, double y);

// The product's default colour offset (x, y) of one map region: a plane
// (bit position of its two bits: A 6, B 4, C 2, D 0) and a class of it (3
// white, 1 "192", 2 "128"). The map regions are placed where these offsets
// move a block toward the locus.
struct RegionOffset {
    int shift;
    int value;
    double x, y;
};
// White map planes C and A, and extended map planes D, B, A and C, of map
// range 0 and 1. Extended offsets of (0, 0) only reweight and have no region.
const std::vector<RegionOffset>& WhiteMapOffsets(int range);
const std::vector<RegionOffset>& ExtendMapOffsets(int range);

// The skin reflectance the face parameters are fitted to: a light skin tone
// of sRGB (194, 150, 130), linearised by the sRGB transfer curve.
constexpr double kSkinReflectance[3] = {0.539479, 0.304987, 0.223228};
// Chromaticity of a linear-sRGB reflectance lit by the white of `light`.
Xy SurfaceXy(const double reflectance[3], Xy light);
// The face parameters k1, c1, k2, c2: least-squares fits, over Planckian
// lights of 2500 to 7500 K in 100 K steps, of the light's white x onto the
// skin's x (white x = k1 skin x + c1) and of white y - skin y onto that fitted
// white x (= k2 white x + c2).
void FaceParameters(double out[4]);

// Preferred-cast factor (0 red, 1 green, 2 blue) at key 10000 / CCT and BV:
// linear in the key through 2000 K and 6300 K, linear in BV from -4 to 11.5
// (clamped), green 1.0.
double PreferredCastFactor(int colour, double key, double bv);
// The preferred-cast entries: rows of each table, the keys from 5.0 (2000 K)
// to 0.667 (15000 K) evenly, and the BV range of each of the nine entries.
constexpr int kPreferredCastRows = 16;
constexpr double kPreferredCastBv[9][2] = {{-4.0, -2.0}, {-2.0, 0.0}, {0.0, 3.0},  {3.0, 5.0},  {5.0, 9.0},
                                           {4.0, 9.0},   {9.0, 11.5}, {-4.0, -1.0}, {-1.0, 2.0}};
double PreferredCastKey(int row);

// The memory-colour tuning (zt_mcas_tuning_model.cpp). Luma weights of the
// pass's RGB, the saturation s of each block's twelve matrices, and the 3 x 3
// matrix (1 + s) I - s (1, 1, 1)^T w in the block's 15-value form (1024 = 1.0,
// rows summing to exactly 1024).
constexpr double kMcasLuma[3] = {0.299, 0.587, 0.114};
constexpr double kMcasSaturation[4][12] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0.06, 0.12, 0.06},
    {0.06, 0, 0, 0, 0, 0, 0, 0, 0, 0.10, 0.20, 0.10},
    {0, 0, -0.04, -0.06, -0.10, -0.06, 0, 0, 0, 0, 0, 0},
};
std::vector<int16_t> McasSaturationMatrix(double s);
// The memory-colour tuning source file (zt_mcas_tuning_data.cpp).
std::string GenerateMcasTuningSource();
// The light-ratio data of the flash mix ratio: the flash intensity terms (EV)
// of the pre-flash and the capture, the base weight of a block of the 64 x 48
// grid, the ratio curve at r and the brightness curve at a BV.
constexpr double kLightRatioPreTerm = 0.0;
constexpr double kLightRatioCapTerm = 2.0;
constexpr int kLightRatioColumns = 64;
constexpr int kLightRatioRows = 48;
double LightRatioBaseWeight(int row, int column);
double LightRatioCurve(double r);
double LightRatioBrightness(double bv);

void Invert(const Mat3 m, Mat3 out);
void Multiply(const Mat3 a, const Mat3 b, Mat3 out);

// The whole tuning source file, as the generator writes it.
std::string GenerateTuningSource();

}  // namespace zt_awb_model

#endif
