// Byte layouts of the two records the host stores with each picture: the
// interface's 20,160-byte log record and the wrap layer's 460-byte log inside
// it. Both are little-endian and written field by field at these offsets;
// every field keeps its offset and width. The tables list every byte of each
// record in order (gaps included), and the build checks that they do.
#ifndef CAMERA_AWB_ZT_LOG_LAYOUT_H
#define CAMERA_AWB_ZT_LOG_LAYOUT_H

#include <cstddef>
#include <cstdint>

struct ZtLogField {
    uint32_t offset;
    uint32_t size;
};

// The interface's log record.
namespace ztiflog {
constexpr ZtLogField kFormat{0, 2};             // unsigned 16-bit 10
constexpr ZtLogField kZero{2, 2};
constexpr ZtLogField kHeadTag{4, 8};            // "ZTCSIIF0"
constexpr ZtLogField kInterfaceVersion{12, 64}; // ZtVersionRecord of the interface
constexpr ZtLogField kTuningVersion{76, 64};    // ZtVersionRecord of the tuning set
constexpr ZtLogField kSummaryTag{140, 8};       // "JJCSIIF5"
constexpr ZtLogField kBv{148, 4};               // BV of the wrap input (16.16)
constexpr ZtLogField kGains{152, 12};           // red, green, blue (16.16)
constexpr ZtLogField kMatrix{164, 36};          // colour matrix (16.16, row by row)
constexpr ZtLogField kMapRange{200, 4};
constexpr ZtLogField kCurrentXy{204, 8};
constexpr ZtLogField kDetectedXy{212, 8};
constexpr ZtLogField kColorTemperature{220, 2};          // kelvin
constexpr ZtLogField kCorrectedColorTemperature{222, 2}; // kelvin
constexpr ZtLogField kColorMode{224, 1};
constexpr ZtLogField kAction{225, 1};
constexpr ZtLogField kColorLock{226, 1};
constexpr ZtLogField kFrameCounter{227, 1};     // low byte
constexpr ZtLogField kAverageX{228, 2};         // low 16 bits
constexpr ZtLogField kAverageY{230, 2};
constexpr ZtLogField kMapInRatio{232, 4};       // 16.16; bit 31 set by the super-high correction
constexpr ZtLogField kWrapLog{236, 460};        // the wrap log below
constexpr ZtLogField kStatsTag{696, 4};         // "IIF8", only with statistics
constexpr ZtLogField kStatsGeometry{700, 8};    // columns / 2, rows / 2, half region width, height
constexpr ZtLogField kStatsPlanes{708, 15552};  // red, green, blue, counts: 972 words each
constexpr ZtLogField kXyTag{16260, 4};          // "IIF9", only with statistics
constexpr ZtLogField kXyGeometry{16264, 4};     // columns / 2, rows / 2
constexpr ZtLogField kXyTable{16268, 3888};     // 972 pairs of unsigned 16-bit x, y
constexpr ZtLogField kEndTag{20156, 4};         // "ZTCE"
constexpr uint32_t kSize = 20160;
constexpr uint32_t kDecimatedBlocks = 972;

constexpr ZtLogField kFields[] = {
    kFormat, kZero, kHeadTag, kInterfaceVersion, kTuningVersion, kSummaryTag, kBv, kGains, kMatrix,
    kMapRange, kCurrentXy, kDetectedXy, kColorTemperature, kCorrectedColorTemperature, kColorMode, kAction,
    kColorLock, kFrameCounter, kAverageX, kAverageY, kMapInRatio, kWrapLog, kStatsTag, kStatsGeometry,
    kStatsPlanes, kXyTag, kXyGeometry, kXyTable, kEndTag};
}  // namespace ztiflog

// The wrap layer's log (ZtAwbWrapLog). A packed xy holds x in the upper and y
// in the lower 16 bits.
namespace ztwraplog {
constexpr ZtLogField kTuningId{0, 2};
constexpr ZtLogField kIndoorXTable{2, 1};
constexpr ZtLogField kOutdoorXTable{3, 1};
constexpr ZtLogField kLastXy{4, 4};             // packed
constexpr ZtLogField kCastXy{8, 4};             // packed
constexpr ZtLogField kCastRatio{12, 12};        // three 16.16
constexpr ZtLogField kAdjustMatrix{24, 36};
constexpr ZtLogField kXBlendWeight{60, 2};      // 16.16 weight shifted right by one
constexpr ZtLogField kXBlendTableA{62, 1};
constexpr ZtLogField kXBlendTableB{63, 1};
constexpr ZtLogField kRefDaylightRg{64, 4};
constexpr ZtLogField kRefDaylightBg{68, 4};
constexpr ZtLogField kModuleDaylightRg{72, 4};
constexpr ZtLogField kModuleDaylightBg{76, 4};
constexpr ZtLogField kLineRatioRg{80, 4};
constexpr ZtLogField kLineRatioBg{84, 4};
constexpr ZtLogField kFlashFactors{88, 12};
constexpr ZtLogField kFlashRatio{100, 4};
constexpr ZtLogField kFlashDetectedXy{104, 4};  // packed
constexpr ZtLogField kFlashCurrentXy{108, 4};   // packed
constexpr ZtLogField kFlashGains{112, 12};
constexpr ZtLogField kFlashMatrix{124, 36};
constexpr ZtLogField kFlashBv{160, 4};
constexpr ZtLogField kFlashMethod{164, 4};
constexpr ZtLogField kPostPreferredMode{168, 4};
constexpr ZtLogField kBlockCountSets{172, 72};  // sets 0 to 5: "128", "192", white
constexpr ZtLogField kInCount{244, 4};
constexpr ZtLogField kOutCount{248, 4};
constexpr ZtLogField kDualLedActive{252, 1};
constexpr ZtLogField kDualLedSavedIndex{253, 1};
constexpr ZtLogField kGap254{254, 2};           // not written
constexpr ZtLogField kLedAdjustMatrix{256, 36};
constexpr ZtLogField kCameraMode{292, 4};
constexpr ZtLogField kDualLedBvHistory{296, 16};
constexpr ZtLogField kDualLedXyHistory{312, 16};
constexpr ZtLogField kDualLedIndexHistory{328, 4};
constexpr ZtLogField kCorrectionMatrix{332, 36};
constexpr ZtLogField kFaceEstablished{368, 4};
constexpr ZtLogField kFaceXy{372, 8};
constexpr ZtLogField kFaceWhiteXy{380, 8};
constexpr ZtLogField kBackgroundXy{388, 8};
constexpr ZtLogField kFaceWeight{396, 4};
constexpr ZtLogField kFaceRecord{400, 20};
constexpr ZtLogField kLedCalibrationMode{420, 2};
constexpr ZtLogField kGap422{422, 2};           // not written
constexpr ZtLogField kLedCalibration{424, 8};
constexpr ZtLogField kFlashXy{432, 8};
constexpr ZtLogField kValidBlocks{440, 4};
constexpr ZtLogField kSystemFaceMode{444, 1};
constexpr ZtLogField kGap445{445, 3};           // not written
constexpr ZtLogField kShadeGreenCount{448, 4};
constexpr ZtLogField kShadeGreenRatio{452, 4};
constexpr ZtLogField kShadeGreenDistance{456, 4};
constexpr uint32_t kSize = 460;

constexpr ZtLogField kFields[] = {
    kTuningId, kIndoorXTable, kOutdoorXTable, kLastXy, kCastXy, kCastRatio, kAdjustMatrix, kXBlendWeight,
    kXBlendTableA, kXBlendTableB, kRefDaylightRg, kRefDaylightBg, kModuleDaylightRg, kModuleDaylightBg,
    kLineRatioRg, kLineRatioBg, kFlashFactors, kFlashRatio, kFlashDetectedXy, kFlashCurrentXy, kFlashGains,
    kFlashMatrix, kFlashBv, kFlashMethod, kPostPreferredMode, kBlockCountSets, kInCount, kOutCount,
    kDualLedActive, kDualLedSavedIndex, kGap254, kLedAdjustMatrix, kCameraMode, kDualLedBvHistory,
    kDualLedXyHistory, kDualLedIndexHistory, kCorrectionMatrix, kFaceEstablished, kFaceXy, kFaceWhiteXy,
    kBackgroundXy, kFaceWeight, kFaceRecord, kLedCalibrationMode, kGap422, kLedCalibration, kFlashXy,
    kValidBlocks, kSystemFaceMode, kGap445, kShadeGreenCount, kShadeGreenRatio, kShadeGreenDistance};
}  // namespace ztwraplog

// True when the fields follow one another without gap or overlap and end at
// `size`.
template <size_t N>
constexpr bool ZtLogFieldsCover(const ZtLogField (&fields)[N], uint32_t size) {
    uint32_t next = 0;
    for (size_t i = 0; i < N; ++i) {
        if (fields[i].offset != next) return false;
        next += fields[i].size;
    }
    return next == size;
}

static_assert(ZtLogFieldsCover(ztiflog::kFields, ztiflog::kSize), "interface log record layout");
static_assert(ZtLogFieldsCover(ztwraplog::kFields, ztwraplog::kSize), "wrap log layout");
static_assert(ztiflog::kWrapLog.size == ztwraplog::kSize, "the wrap log fills its place in the interface log");
static_assert(ztiflog::kStatsPlanes.size == 4 * 4 * ztiflog::kDecimatedBlocks &&
                  ztiflog::kXyTable.size == 4 * ztiflog::kDecimatedBlocks,
              "decimated sections");

#endif
