// ZtLineAdj: module calibration of the white balance. A module's white
// points, measured at production under daylight and the A illuminant, differ
// from the golden sample's that the tuning was made for. From them come
// software pre-gains (one point: daylight; two points: A) and, for two
// points, a forward and an inverse 3 x 3 line matrix in chromaticity space
// that takes the module's pair of white points onto the golden pair by a
// scale and rotation about the first point. The seven-patch method (a colour
// matrix fitted to seven patches and a pass/fail judgement per patch) is
// exported for the host; nothing in the library calls it.
//
// Everything is 16.16 fixed point (zt_fix.h); the work record is
// ZtLineAdjWork (zt_records.h), held by the caller.
#ifndef CAMERA_AWB_ZT_LINE_ADJ_H
#define CAMERA_AWB_ZT_LINE_ADJ_H

#include <cstddef>
#include <cstdint>

#include "zt_records.h"
#include "ztawb_export.h"

// The wrap's line-adjustment values after its mode word: the golden
// module's and this module's white points as (rg, bg), and two more copies
// of the golden points that give the two pairs of the pre-transform.
struct ZtLineAdjBlock {
    int32_t reference_daylight[2];
    int32_t reference_a[2];
    int32_t module_daylight[2];
    int32_t module_a[2];
    int32_t copy2[4];  // daylight rg, bg, A rg, bg
    int32_t copy3[4];
};
static_assert(sizeof(ZtLineAdjBlock) == 64 && offsetof(ZtLineAdjBlock, copy2) == 32, "ZtLineAdjBlock");

// Pre-gains. `rgb` is (r, g1, g2, b); the gains out are (r, 1.0, 1.0, b).
void ZtLineAdjPGainTarget(ZtLineAdjWork* work, const int32_t* reference);
void ZtLineAdjPGainThreshold(ZtLineAdjWork* work, const int32_t* upper, const int32_t* lower);
// 1 when the first and the fourth gain lie within the limits, else 0; the
// gains are written either way.
int32_t ZtLineAdjPGainExec(ZtLineAdjWork* work, int32_t* gains, const int32_t* measured);

// Two-point line matrix. Pairs are (x1, y1, x2, y2).
void ZtLineAdjCP1Target(ZtLineAdjWork* work, const int32_t* reference_pair, const int32_t* rgb_to_xyz);
void ZtLineAdjCP1SetPBoxValue(ZtLineAdjWork* work, const int32_t* pair1, const int32_t* pair2);
void ZtLineAdjCP1Threshold(ZtLineAdjWork* work, const int32_t* upper, const int32_t* lower);
// From the module's A and daylight white (r, g, b): the forward and inverse
// line matrices and the module's points after the forward one (xA, yA, xD,
// yD). 1 on success; 0 with fwd, inv and adj untouched when a measured
// chromaticity is out of its limits, a pair transform cannot be built or
// the line matrix is singular. The measured pair is kept in the work record
// in any case.
int32_t ZtLineAdjCP1Exec(ZtLineAdjWork* work, int32_t* fwd, int32_t* inv, int32_t* adj, const int32_t* rgb_a,
                         const int32_t* rgb_daylight);

// The support layer's two entries. Gains out are (r, g, b).
int32_t ZtAwbSupCalcLineAdjustValue1p(ZtLineAdjWork* work, int32_t* gains, const ZtLineAdjBlock* block);
int32_t ZtAwbSupCalcLineAdjustValue2p(ZtLineAdjWork* work, int32_t* gains, int32_t* fwd, int32_t* inv,
                                      const ZtLineAdjBlock* block, const int32_t* rgb_to_xyz);

// Seven-patch method, exported for the host. Patches are seven (R, G, B)
// triples; each set is normalised so that its fourth triple (the grey
// patch) becomes 0.75. A judge frame is (radius, angle in degrees,
// tolerance, half-width in degrees); a half-width of 90 degrees or more
// judges by the distance from the frame's centre, a smaller one by the
// sector and the radius band.
extern "C" {
ZTAWB_EXPORT int32_t ZtLineAdjGetWorkMemorySize(void);
ZTAWB_EXPORT void ZtLineAdjCP2Target(ZtLineAdjWork* work, const int32_t* reference, const int32_t* weights);
ZTAWB_EXPORT void ZtLineAdjSetCP2JudgeFrames(ZtLineAdjWork* work, const int32_t* frames);
// The fitted colour matrix and a pointer to the patches' polar values
// (radius, angle in degrees) kept in the work record. Returns seven bits,
// patch 0 in bit 6, a bit set for a patch outside its frame; -1 on a
// singular fit or a null argument.
ZTAWB_EXPORT int32_t ZtLineAdjCP2Exec(ZtLineAdjWork* work, int32_t* matrix, int32_t** polar,
                                      const int32_t* measurement);
}

// Version words (0x0100, 0), the 64-byte record and the build date and
// time in BCD (year, month-day, hour-minute).
void ZtAwbLineAdjGetVersion(uint16_t* out);
void ZtAwbLineAdjGetInternalVer(uint8_t* out);
void ZtAwbLineAdjGetBuildDateTimeBcd(uint16_t* out);

// The pieces, exposed for the tests.
// (tan t_k, t_k) for t_k = (pi / 8) / 2^k, k = 0 to 7.
extern const int32_t gsqLineAdjAtanTbl[8][2];
// Arctangent of v (|v| <= 1.0) from table entry k on.
int32_t ztLineAdjAtan(int32_t v, int32_t k);
// Angle of the vector (x, y) in [0, 2 pi).
int32_t ztLineAdjAngle(int32_t y, int32_t x);
// The similarity that takes pair p onto pair q; 0 and m untouched when a
// coordinate lies outside (0, 1.0] or p's points coincide.
int32_t ztLineAdjPairTransform(int32_t* m, const int32_t* p, const int32_t* q);

#endif
