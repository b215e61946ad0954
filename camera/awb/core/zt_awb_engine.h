// ZtAwb: the white-balance core engine. It turns a frame's block statistics
// into a white point (mean chromaticity of the blocks the white maps call
// white), projects that onto the colour-temperature locus, smooths it, and
// interpolates gains and a colour matrix for it from a table of light sources.
// All values are 16.16 fixed point (zt_fix.h); x and y are CIE 1931
// chromaticity.
//
// The engine owns nothing: it is three pointers to areas of fixed size that
// the interface layer keeps (zeroed) in its own work block. The parameter and
// statistics areas hold no pointers and have the same size everywhere; the work
// area holds pointers and function slots, and its size is the one the host's
// 32-bit target allocates.
#ifndef CAMERA_AWB_ZT_AWB_ENGINE_H
#define CAMERA_AWB_ZT_AWB_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "zt_fix.h"
#include "ztawb_export.h"

struct ZtAwbEngine;

constexpr int32_t kZtAwbStartX = 0x54FD;  // 0.332: the neutral start point
constexpr int32_t kZtAwbStartY = 0x58D4;  // 0.347

// One light source of the colour-source table as the engine keeps it: the
// tuning gives the first fourteen values, the engine adds the key (the
// position along a fixed direction of the chromaticity plane) it sorts by.
struct ZtAwbColorSource {
    int32_t x;
    int32_t y;
    int32_t gain[3];
    int32_t matrix[9];
    int32_t key;
};
static_assert(sizeof(ZtAwbColorSource) == 60, "ZtAwbColorSource");
constexpr int kZtAwbColorSourceValues = 14;  // per entry of a tuning table

// Affine transform of the chromaticity plane: x' = a x + b y + c, y' = d x + e y + f.
struct ZtAwbAffine {
    int32_t a, b, c, d, e, f;
};

// Locus ends and temperature limits of one map range (limits in 16.16 kelvin).
struct ZtAwbLocusEnds {
    int32_t low_x, low_y, high_x, high_y, low_limit, high_limit;
};

// The white-map record of the parameter area.
struct ZtAwbMapRecord {
    ZtAwbLocusEnds locus[2];
    int32_t bv_threshold[4];  // t1 .. t4: indoor at or below t3, outdoor from t4
    ZtAwbAffine map_forward;  // chromaticity to map coordinates
    ZtAwbAffine map_inverse;
    ZtAwbAffine av_inverse;   // "AV affine 2"
    ZtAwbAffine av_forward;   // "AV affine 1"
    int32_t long_table;       // 1: the colour-temperature table has 16-bit entries
};
static_assert(sizeof(ZtAwbMapRecord) == 164, "ZtAwbMapRecord");

// Room for colour sources: what the parameter area has after its fixed fields.
constexpr int kZtAwbColorSourceCapacity = 31;

struct ZtAwbParam {
    int32_t pre_gain[3];
    int32_t rgb_to_xyz[9];     // rows X, Y and S = X + Y + Z, columns pre-gained
    int32_t xyz_to_rgb[9];
    int32_t line_color_matrix[9];
    int32_t adjust_color_matrix[9];
    int32_t block_scale;
    int32_t block_shift;
    ZtAwbMapRecord map;
    ZtAwbAffine line_affine;   // kept for the layout; the line adjustment writes the map affines
    uint32_t color_source_count;
    ZtAwbColorSource color_source[kZtAwbColorSourceCapacity];
    uint8_t spare[40];
};
static_assert(sizeof(ZtAwbParam) == 2256 && offsetof(ZtAwbParam, map) == 164 &&
                  offsetof(ZtAwbParam, color_source_count) == 352 && offsetof(ZtAwbParam, color_source) == 356,
              "ZtAwbParam");

// A colour offset: a block of a map region moves by (x, y) and its weight is
// scaled by weight. The neutral offset is (0, 0, 1.0).
struct ZtAwbOffset {
    int32_t x, y, weight;
};

// The function slots of the work area, so that modes switch behaviour without
// tests on the frame path.
using ZtAwbXyFilterFunc = void (*)(ZtAwbEngine*, int32_t x, int32_t y);
using ZtAwbBvFilterFunc = void (*)(ZtAwbEngine*, int32_t bv);
using ZtAwbCTempFunc = int32_t (*)(ZtAwbEngine*, int32_t x, int32_t y, int32_t* out_x, int32_t* out_y);
using ZtAwbClassFunc = int32_t (*)(ZtAwbEngine*, int32_t range, int32_t x, int32_t y);
using ZtAwbCellFunc = uint32_t (*)(ZtAwbEngine*, int32_t x, int32_t y);
using ZtAwbOffsetFunc = void (*)(ZtAwbEngine*, int32_t index, int32_t* x, int32_t* y, int32_t* weight);
using ZtAwbAffineFunc = void (*)(ZtAwbEngine*, int32_t* x, int32_t* y);

constexpr int kZtAwbPreferredRows = 64;

using ZtAwbMovieFunc = void (*)(ZtAwbEngine*);

// The movie filter's parameters (sixteen words; the host may replace them).
struct ZtAwbMovieLpfParams {
    int32_t gain_shift;      // low byte a: the glide's decay halves every 2^a frames
    int32_t gain_ceiling;    // G
    int32_t decay_share;     // H
    int32_t dv_low, dv_high, dv_magnitude, dv_settle;
    int32_t range_wait;      // frames
    int32_t dv_wait;         // frames
    int32_t settle_frames;   // least frames of a settle glide
    int32_t distance_limit[3];
    int32_t glide_end;
    int32_t catch_up_low, catch_up_high;  // window of averaged x - current x
};
static_assert(sizeof(ZtAwbMovieLpfParams) == 64, "ZtAwbMovieLpfParams");

// The movie filter's record (all 16.16 but the counts, frames and classes).
struct ZtAwbMovieRecord {
    int32_t target_x, target_y;      // the last white point the xy filter handed over
    int32_t step_countdown, step_period;
    int32_t sum_x, sum_y, samples;
    int32_t average_x, average_y;
    int32_t average_countdown, average_period;
    int32_t k;                       // weight of the previous average
    int32_t arming_range;
    int32_t startup_frames;
    int32_t distance_class;
    int32_t active, requests;        // request bits: 8, 4 dv jumps, 2 range flip, 1 catch-up
    int32_t gain;
    int32_t n, duration;
    int32_t start_x, start_y;
    int32_t dv, last_dv_class;
};
static_assert(sizeof(ZtAwbMovieRecord) == 96, "ZtAwbMovieRecord");

struct ZtAwbWork {
    int32_t detect_x, detect_y;    // mean of the white blocks, before projection
    int32_t current_x, current_y;  // after projection and filtering
    int32_t auto_mode;
    int32_t color_offset_mode;
    int32_t bv;                    // filtered brightness
    int32_t ideal_gain_mode;
    // xy and BV filters and the gain slew limiter
    ZtFixIir xy_iir;
    int32_t xy_z[2][2];
    ZtFixIir bv_iir;
    int32_t bv_z[2];
    ZtAwbXyFilterFunc xy_filter;
    int32_t* xy_out_x;
    int32_t* xy_out_y;
    ZtAwbBvFilterFunc bv_filter;
    int32_t* bv_out;
    int32_t movie_flag;            // 1: the movie filter moves the current chromaticity
    int32_t gain_lpf_started;
    int32_t gain_lpf_in[3];
    int32_t gain_lpf_out[3];
    int32_t default_gain[3];
    int32_t default_matrix[9];
    int32_t light_mix_x, light_mix_y;
    ZtAwbOffset color_offset[16];
    ZtAwbOffset extend_color_offset[16];
    // white maps and colour-temperature tables
    int32_t* detect_pair_x;
    int32_t* detect_pair_y;
    ZtAwbMapRecord* map_record;
    int32_t* map_range_ptr;
    int32_t map_range;             // 0 indoor, 1 outdoor
    int32_t bv_started;            // set by the first BV thresholds
    const uint8_t* ctemp_short;
    const uint16_t* ctemp_long;
    const uint8_t* white_map;
    const uint8_t* extend_map;
    const int32_t* x_coordinate_table;
    int32_t ex1_mode;
    const int32_t* ex1_scale_table;
    ZtAwbCTempFunc ctemp_func;
    ZtAwbClassFunc class_func;
    ZtAwbCellFunc refer_all_func;
    ZtAwbCellFunc extend_func;
    ZtAwbOffsetFunc offset_func;
    ZtAwbAffineFunc av_forward_func;
    ZtAwbAffineFunc av_inverse_func;
    // preferred cast
    uint32_t preferred_count;
    int32_t preferred_dark[kZtAwbPreferredRows][4];
    int32_t preferred_bright[kZtAwbPreferredRows][4];
    int32_t preferred_bv_low, preferred_bv_high;
    int32_t preferred_gain[3];
    int32_t preferred_last_temp[2];
    int32_t preferred_spare;
    // movie filter: its current state, record and parameters
    ZtAwbMovieFunc movie_state;
    ZtAwbMovieRecord movie;
    ZtAwbMovieLpfParams movie_params;
    // 2,832 bytes of values and 23 pointers and slots above; the spare room
    // keeps the 32-bit size.
    uint8_t spare[2948 - 2832 - 23 * 4];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZtAwbWork) == 2948, "ZtAwbWork on the 32-bit target");
#endif

// One frame's block statistics and what the white maps made of them.
struct ZtAwbAuxCell {
    int32_t sum_x, sum_y, sum_weight, sum_luminance, count;
};

struct ZtAwbStat {
    int32_t indoor[4];   // sum w, sum w x, sum w y, blocks
    int32_t outdoor[4];
    int32_t all[4];      // sum w, sum x, sum y, blocks
    int32_t indoor_mean_x, indoor_mean_y;
    int32_t outdoor_mean_x, outdoor_mean_y;
    int32_t all_mean_x, all_mean_y;
    int32_t count_indoor, count_outdoor, count_all;
    int32_t range_x[2], range_y[2];
    int32_t range_flag;
    uint32_t region[8][3];  // groups below; within a group white, "192", "128"
    uint32_t row;
    int32_t luminance_sum, weight_sum, pixel_sum, luminance_mean;
    ZtAwbAuxCell aux[2][9];
    int32_t aux_x[2], aux_y[2];
    int32_t aux_result[3];
    int32_t columns, rows, block_width;
    int32_t edge_columns, edge_rows;
    uint8_t block_weight[256];
    uint8_t spare[52];
};
static_assert(sizeof(ZtAwbStat) == 936 && offsetof(ZtAwbStat, region) == 104 && offsetof(ZtAwbStat, aux) == 220 &&
                  offsetof(ZtAwbStat, block_weight) == 628,
              "ZtAwbStat");

// Region counter groups: white map planes C, B, A, D, then extended map planes
// D, B, A, C.
enum ZtAwbRegionGroup : int {
    kZtAwbWhiteC = 0, kZtAwbWhiteB, kZtAwbWhiteA, kZtAwbWhiteD,
    kZtAwbExtendD, kZtAwbExtendB, kZtAwbExtendA, kZtAwbExtendC
};

struct ZtAwbEngine {
    ZtAwbParam* param;
    ZtAwbWork* work;
    ZtAwbStat* stat;
};

// Per block of a statistics row: on input {x, y, weight, luminance} from the
// pre-pass, on output {x, y, corrected x, corrected y}.
struct ZtAwbBlockEntry {
    int32_t v[4];
};

// --- core (initialisation, frame, conversions) ---
void ZtAwbGetWorkMemSize(int16_t* sizes);
int32_t ZtAwbInitLib201606287(ZtAwbEngine* engine);
int32_t ZtAwbMain(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix);

void ZtAwbSetAutoMode(ZtAwbEngine* engine, int32_t mode);
int32_t ZtAwbGetAutoMode(ZtAwbEngine* engine);
void ZtAwbSetColorOffsetMode(ZtAwbEngine* engine, int32_t mode);
int32_t ZtAwbGetColorOffsetMode(ZtAwbEngine* engine);
void ZtAwbSetManualXy(ZtAwbEngine* engine, int32_t x, int32_t y, int32_t through_line);
void ZtAwbSetDetectXy(ZtAwbEngine* engine, int32_t x, int32_t y, int32_t through_line);
int32_t ZtAwbGetCurrentXy(ZtAwbEngine* engine, int32_t* x, int32_t* y);
int32_t ZtAwbGetDetectXy(ZtAwbEngine* engine, int32_t* x, int32_t* y);
int32_t ZtAwbGetOverallXy(ZtAwbEngine* engine, int32_t* x, int32_t* y);
int32_t ZtAwbGetDetectXy_Ex(ZtAwbEngine* engine, int32_t range, int32_t* x, int32_t* y);
int32_t ZtAwbGetDetectXy_Ex_DetailMapRange(ZtAwbEngine* engine, int32_t stat_range, int32_t table_range,
                                           int32_t* x, int32_t* y);
void ZtAwbSetIdealWbGainMode(ZtAwbEngine* engine, int32_t mode);
int32_t ZtAwbGetIdealWbGainMode(ZtAwbEngine* engine);
void ZtAwbSetLineColorMatrix(ZtAwbEngine* engine, const int32_t* m);
void ZtAwbSetAdjColorMatrix(ZtAwbEngine* engine, const int32_t* m);
void ZtAwbSetSoftwarePreGain(ZtAwbEngine* engine, const int32_t* gains);
void ZtAwbSetRGB2XYZMatrix(ZtAwbEngine* engine, const int32_t* m);
void ZtAwbGetRGB2XYZMatrix(ZtAwbEngine* engine, int32_t* m);
void ZtAwbGetLightMixXy(ZtAwbEngine* engine, int32_t* x, int32_t* y);
void ZtAwbGetVersion(uint16_t* out);
void ZtAwbGetInternalVer(uint8_t* out);
void ZtAwbGetBuildDateTimeBcd(uint16_t* out);

int32_t ZtAwbCalcNormalizeGain(int32_t* gains);
int32_t ZtAwbUtil3x3MInverse(int32_t* out, const int32_t* m);
void ZtAwbCalcXy(ZtAwbEngine* engine, int32_t r, int32_t g, int32_t b, int32_t* x, int32_t* y);
int32_t ZtAwbCalcCTemp(int32_t x, int32_t y);
void ZtAwbCalcXyFromCTemp(ZtAwbEngine* engine, int32_t cct, int32_t* x, int32_t* y);
void ZtAwbMultiplyRgbByPGain(ZtAwbEngine* engine, int32_t* r, int32_t* g, int32_t* b);
void ZtAwbMultiplyXyByLineAffineMatrix(ZtAwbEngine* engine, int32_t* x, int32_t* y);
void ZtAwbGetInterpolateColorData(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix, int32_t x, int32_t y);
void ZtAwbSetColorSource(ZtAwbEngine* engine, const int32_t* table, uint32_t count);
int32_t ZtAwbCalcIdealWbGain(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix, int32_t x, int32_t y);
void ZtAwbCalcLightMix(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix, int32_t x, int32_t y, int32_t weight);
void ZtAwbCalcAdjustCcMix(int32_t* m, const int32_t* a);
void ZtAwbGetMixAdjCc(int32_t w, int32_t* out, const int32_t* a, const int32_t* b);
void ZtAwbGetChromaAdjustCc(int32_t c, int32_t* out);

// Colour offsets of the white map and of the extended map; an index of 16 or
// more is ignored.
void ZtAwbSetColorOffset(ZtAwbEngine* engine, int32_t index, int32_t x, int32_t y, int32_t weight);
void ZtAwbSetExtendColorOffset(ZtAwbEngine* engine, int32_t index, int32_t x, int32_t y, int32_t weight);

// Preferred cast (zt_awb_preferred.cpp): the initial state, the tables, the
// correction of a gain triple for a chromaticity and the gains last applied.
void ZtAwbSetPreferredInit(ZtAwbEngine* engine);
// Rows of {key = 10000 / CCT, red, green, blue}, keys falling; the dark table
// holds at `low_bv` and below, the bright one at `high_bv` and above. More
// than 64 rows, or a missing table, change nothing.
void ZtAwbSetPreferredCastParam(ZtAwbEngine* engine, uint32_t count, const int32_t* dark, const int32_t* bright,
                                int32_t low_bv, int32_t high_bv);
void ZtAwbCorrectPreferredCast(ZtAwbEngine* engine, int32_t x, int32_t y, int32_t* gains);
void ZtAwbGetPreferredWBGain(ZtAwbEngine* engine, int32_t* out);
// The work area of the engine that last ran ZtAwbCorrectPreferredCast
// (process-wide; written with an atomic store).
extern "C" ZTAWB_EXPORT ZtAwbWork* gptZtAwbShare;

// --- block statistics ---
void ZtAwbInitStatistics(ZtAwbEngine* engine);
void ZtAwbSetStatisticsBlockInfo(ZtAwbEngine* engine, uint32_t pixels, uint32_t top, int32_t columns, int32_t rows);
void ZtAwbSetStatPattern(ZtAwbEngine* engine, int32_t edge_columns, int32_t edge_rows);
void ZtAwbSetStatisticsBlockWeight(ZtAwbEngine* engine, const uint8_t* weights);
void ZtAwbResetStatisticsData(ZtAwbEngine* engine);
// The row arrays and the entries hold the horizontal block count of
// ZtAwbSetStatisticsBlockInfo; row_sums are the red, green and blue sums.
void ztAwbPreBlockLineStatistics(ZtAwbEngine* engine, const uint32_t* const* row_sums, const uint32_t* counts,
                                 ZtAwbBlockEntry* entries);
void ZtAwbSetBlockLineStatistics(ZtAwbEngine* engine, const uint32_t* const* row_sums, const uint32_t* counts,
                                 ZtAwbBlockEntry* entries);
void ZtAwbCopyStatisticsData(ZtAwbEngine* engine);
void ZtAwbGetBlockLineXy(ZtAwbEngine* engine, int16_t* out, const ZtAwbBlockEntry* entries);
void ZtAwbGetBlockLineProcessedXy(ZtAwbEngine* engine, int16_t* out, const ZtAwbBlockEntry* entries);
int32_t ZtAwbGetTotalStatisticsXy(ZtAwbEngine* engine, int32_t* x, int32_t* y);
int32_t ZtAwbGetTotalStatisticsXy_Ex(ZtAwbEngine* engine, int32_t range, int32_t* x, int32_t* y);
int32_t ZtAwbGetWhiteBlockCount(ZtAwbEngine* engine);
void ZtAwbGetBlockCount(ZtAwbEngine* engine, int32_t* a, int32_t* b, int32_t* c, int32_t* d);
void ZtAwbGetDetectBlockCount(ZtAwbEngine* engine, int32_t* in, int32_t* out, int32_t* c, int32_t* d);
void ZtAwbGetBlockCountEx(ZtAwbEngine* engine, int32_t set, uint32_t* c128, uint32_t* c192, uint32_t* white);
void ZtAwbGetBlockCountEx1(ZtAwbEngine* engine, uint32_t* c128, uint32_t* c192, uint32_t* white);
void ZtAwbGetBlockCountEx2(ZtAwbEngine* engine, uint32_t* c128, uint32_t* c192, uint32_t* white);
void ZtAwbGetXyRange(ZtAwbEngine* engine, int32_t* a, int32_t* b, int32_t* c, int32_t* d);
// The nine aux cells of a range (0 indoor, 1 outdoor): their means after
// ZtAwbCopyStatisticsData, each with its block count.
void ZtAwbCopyAuxStat(ZtAwbEngine* engine, ZtAwbAuxCell* out, int32_t range);
// (sum of the cells' mean luminances / 8) / (sum of their counts); 0 when no
// cell has blocks.
void ZtAwbGetAuxLargeY(ZtAwbEngine* engine, int32_t range, int32_t* out);
// The chromaticity of the cells' mean colours summed by count (in sensor RGB),
// kept as the range's aux pair; 0 when no cell has blocks.
int32_t ZtAwbGetAuxInfo(ZtAwbEngine* engine, int32_t range, int32_t* x, int32_t* y);
// The same for the current range with each cell's colour also multiplied by
// its gain triple (nine triples, row-major over the cells); the pair goes to
// both ranges' aux pairs and, with the block count, to the aux result.
int32_t ZtAwbSetAuxInfo(ZtAwbEngine* engine, const int32_t* gains);
// The current range's aux pair through the active colour-temperature
// function (x, y), and the pair itself (in_x, in_y).
int32_t ZtAwbGetAuxXy(ZtAwbEngine* engine, int32_t* x, int32_t* y, int32_t* in_x, int32_t* in_y);
uint32_t ZtAwbProcessOffsetColor(ZtAwbEngine* engine, int32_t* cx, int32_t* cy, int32_t* w);
uint32_t ZtAwbProcessExtendOffsetColor(ZtAwbEngine* engine, uint32_t cell, int32_t* cx, int32_t* cy, int32_t* w);

// --- white maps, colour-temperature tables, map range ---
// The long table: four lines of 264 entries {x, y}, 263 entries apart (the
// last entry of a line is the first of the next), 1,052 entries in all.
constexpr int kZtAwbLongTableEntries = 1052;
constexpr int kZtAwbShortTableEntries = 509;
constexpr int kZtAwbMapColumns = 120;
constexpr int kZtAwbMapRows = 96;

int32_t ZtAwbInitWhiteMap(ZtAwbEngine* engine, int32_t* x, int32_t* y, ZtAwbMapRecord* map, int32_t* map_range);
void ZtAwbSetWhiteMap(ZtAwbEngine* engine, const uint8_t* map);
void ZtAwbSetExtendMap(ZtAwbEngine* engine, const uint8_t* map);
void ZtAwbSetCTempTbl(ZtAwbEngine* engine, const uint8_t* table);
void ZtAwbSetCTempTblEx(ZtAwbEngine* engine, const uint16_t* table);
void ZtAwbSetCTempTblMode(ZtAwbEngine* engine, int32_t mode);
void ZtAwbSetExtendWhiteMapMode(ZtAwbEngine* engine, int32_t mode);
void ZtAwbSetWhiteMapMode(ZtAwbEngine* engine, int32_t mode);
void ZtAwbSetExtendMapMode(ZtAwbEngine* engine, int32_t mode);
void ZtAwbSetEx1MapMode(ZtAwbEngine* engine, int32_t mode);
void ZtAwbSetEx1MapOffsetScaleTbl(ZtAwbEngine* engine, const int32_t* table);
void ZtAwbSetLineAffineMatrix(ZtAwbEngine* engine, const int32_t* forward, const int32_t* inverse);
void ZtAwbSetAvAdjAffineMatrix(ZtAwbEngine* engine, const int32_t* a2, const int32_t* a1);
void ZtAwbSetTrackingCTemp(ZtAwbEngine* engine, int32_t range, int32_t low_x, int32_t low_y, int32_t low_limit,
                           int32_t high_x, int32_t high_y, int32_t high_limit);
void ZtAwbSetXCoordinateTbl(ZtAwbEngine* engine, const int32_t* table);

int32_t ZtAwbReferWhiteMap(ZtAwbEngine* engine, int32_t x, int32_t y);
int32_t ZtAwbReferWhiteMap_Ex(ZtAwbEngine* engine, int32_t range, int32_t x, int32_t y);
uint32_t ZtAwbReferAllMap(ZtAwbEngine* engine, int32_t x, int32_t y);
uint32_t ZtAwbReferAllExtendMap(ZtAwbEngine* engine, int32_t x, int32_t y);
uint32_t ZtAwbLookupWhiteMap(ZtAwbEngine* engine, int32_t x, int32_t y);
ZtAwbCTempFunc ZtAwbGetReferCTempTblFunc(ZtAwbEngine* engine);
int32_t ZtAwbReferCTempTblFunc_Ex(ZtAwbEngine* engine, int32_t range, int32_t x, int32_t y, int32_t* out_x,
                                  int32_t* out_y);
int32_t ZtAwbReferCTempTblFunc_Ex_DetailMapRange(ZtAwbEngine* engine, int32_t class_range, int32_t table_range,
                                                 int32_t x, int32_t y, int32_t* out_x, int32_t* out_y);
int32_t ZtAwbReferXCdtWeiTable(ZtAwbEngine* engine, int32_t x);
void ZtAwbExecAvAffineFwd(ZtAwbEngine* engine, int32_t* x, int32_t* y);
void ZtAwbExecAvAffineInv(ZtAwbEngine* engine, int32_t* x, int32_t* y);
void ZtAwbSetBvThreshold(ZtAwbEngine* engine, int32_t t1, int32_t t2, int32_t t3, int32_t t4);
void ZtAwbSetBv(ZtAwbEngine* engine, int32_t bv);
int32_t ZtAwbGetBv(ZtAwbEngine* engine);
void ZtAwbSetMapRange(ZtAwbEngine* engine, int32_t range);
int32_t ZtAwbGetMapRange(ZtAwbEngine* engine);
int32_t ZtAwbGetMapRatio(ZtAwbEngine* engine);
int32_t ZtAwbBvColorCorrection(ZtAwbEngine* engine, int32_t* gains, int32_t* matrix, int32_t bv);
// The decoded entry `index` of line `line` of the active table, the index
// clamped to the entries the line has; 0 when no table is set.
int32_t ztAwbCTempTableEntry(ZtAwbEngine* engine, int32_t line, int64_t index, int32_t* x, int32_t* y);
// The temperatures (kelvin, 16.16) of the first and the last entry of a line
// of the active table kind: 1900 and 15000 K long, 2700 and 9000 K short.
void ztAwbCTempTableSpan(const ZtAwbEngine* engine, int32_t* low, int32_t* high);
// The table's locus point for a temperature (16.16 kelvin): the mean of lines
// 0 and 1 at its 50 K step, clamped to the lines; unlike
// ZtAwbCalcXyFromCTemp, not limited by the tracking ends the frames set.
// 0, and (0, 0), when no table is set.
int32_t ztAwbCTempTableLocus(ZtAwbEngine* engine, int32_t cct, int32_t* x, int32_t* y);

// --- filters ---
void ZtAwbInitXyLpf(ZtAwbEngine* engine, int32_t* x, int32_t* y);
void ZtAwbSetXyLpfMode(ZtAwbEngine* engine, int32_t mode);
void ZtAwbSetXyLpfSpeed(ZtAwbEngine* engine, int32_t p1, int32_t p2);
void ZtAwbExecXyLpf(ZtAwbEngine* engine, int32_t x, int32_t y);
void ZtAwbInitBvLpf(ZtAwbEngine* engine, int32_t* bv);
void ZtAwbSetBvLpfMode(ZtAwbEngine* engine, int32_t mode);
void ZtAwbSetBvLpfSpeed(ZtAwbEngine* engine, int32_t p1, int32_t p2);
void ZtAwbExecBvLpf(ZtAwbEngine* engine, int32_t bv);
void ZtAwbWbGainLpf_Init(ZtAwbEngine* engine);

// The movie filter (zt_awb_movie.cpp). It averages the white points over
// periods, follows the average with slow steps, and after a scene change
// (a map-range flip, a dv jump, a current point far behind) waits, then
// glides to the new average. Nothing inside the library turns it on; the
// four setters are exported for the host.
extern "C" {
ZTAWB_EXPORT void ZtAwbSetXyMovieLpfMode(ZtAwbEngine* engine, int32_t mode);
ZTAWB_EXPORT void ZtAwbSetXyMovieLpfSpeed(ZtAwbEngine* engine, int32_t period, int32_t k, int32_t startup_frames);
ZTAWB_EXPORT void ZtAwbSetXyMovieLpfParams(ZtAwbEngine* engine, const ZtAwbMovieLpfParams* params);
ZTAWB_EXPORT void ZtAwbSetDv(ZtAwbEngine* engine, int32_t dv);
}
// Runs the current state once while the movie flag is 1.
void ZtAwbExecXyMovieLpf(ZtAwbEngine* engine);
// Sets the record and parameters to their defaults, the state to steady.
void ZtAwbMovieLpfReset(ZtAwbEngine* engine);
// Target and average := the current chromaticity; the state := steady.
void ZtAwbMovieLpfArm(ZtAwbEngine* engine);
// 2^(-n / 2^a) in 16.16 with integer steps.
int32_t ZtAwbMovieLpfDecay(int32_t n, int32_t a);
void ZtAwbWbGainLpf_Get(ZtAwbEngine* engine, int32_t* out, const int32_t* in, int32_t step);

// Affine transform of one point.
void ztAwbAffine(const ZtAwbAffine& m, int32_t* x, int32_t* y);

#endif
