// The wrap log (460 bytes, stored with each picture): the wrap's state after a
// frame, little-endian, every field at its offset. Bytes 254-255, 422-423 and
// 445-447 are not written and keep what the caller's buffer held.
#include <cstring>

#include "zt_awb_wrap.h"
#include "zt_log_layout.h"

namespace {

namespace L = ztwraplog;

// The layout size and the record size declared in the header must agree, or the build fails.
static_assert(L::kSize == kZtAwbWrapLogSize, "wrap log size");

// Copies the value's bytes at the field's offset in host byte order. The width comes from T, not
// from field.size, so each call's cast sets how many bytes are written.
template <typename T>
void Put(uint8_t* record, const ZtLogField& field, T value) {
    static_assert(sizeof(T) <= 4, "one value");
    std::memcpy(record + field.offset, &value, sizeof(T));
}

// Copies field.size bytes, so values must hold at least that many.
void PutWords(uint8_t* record, const ZtLogField& field, const int32_t* values) {
    std::memcpy(record + field.offset, values, field.size);
}

uint32_t Packed(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(y) & 0xFFFFu);
}

}  // namespace

void ZtAwbWrapGetLog(ZtAwbWrapState* wrap, uint8_t* record) {
    ZtAwbEngine* e = wrap->engine;
    Put(record, L::kTuningId, wrap->setup->tuning->identifier);
    // Table indices are stored as one byte each.
    Put(record, L::kIndoorXTable, static_cast<uint8_t>(wrap->indoor_x_index));
    Put(record, L::kOutdoorXTable, static_cast<uint8_t>(wrap->outdoor_x_index));
    Put(record, L::kLastXy, Packed(wrap->last_x, wrap->last_y));
    Put(record, L::kCastXy, Packed(wrap->cast_x, wrap->cast_y));
    PutWords(record, L::kCastRatio, wrap->cast_ratio);
    PutWords(record, L::kAdjustMatrix, wrap->sup.adjust_matrix);
    // The weight is halved, as unsigned, to fit sixteen bits.
    Put(record, L::kXBlendWeight, static_cast<uint16_t>(static_cast<uint32_t>(wrap->x_table.weight) >> 1));
    Put(record, L::kXBlendTableA, static_cast<uint8_t>(wrap->x_table.index_a));
    Put(record, L::kXBlendTableB, static_cast<uint8_t>(wrap->x_table.index_b));
    Put(record, L::kRefDaylightRg, wrap->reference_daylight[0]);
    Put(record, L::kRefDaylightBg, wrap->reference_daylight[1]);
    Put(record, L::kModuleDaylightRg, wrap->module_daylight[0]);
    Put(record, L::kModuleDaylightBg, wrap->module_daylight[1]);
    // Ratios of the golden daylight point to the module's, computed when the log is taken.
    Put(record, L::kLineRatioRg, ZtFixDiv(wrap->reference_daylight[0], wrap->module_daylight[0]));
    Put(record, L::kLineRatioBg, ZtFixDiv(wrap->reference_daylight[1], wrap->module_daylight[1]));
    PutWords(record, L::kFlashFactors, wrap->flash_factor);
    Put(record, L::kFlashRatio, wrap->flash_ratio);
    Put(record, L::kFlashDetectedXy, Packed(wrap->flash_detect_x, wrap->flash_detect_y));
    Put(record, L::kFlashCurrentXy, Packed(wrap->flash_current_x, wrap->flash_current_y));
    PutWords(record, L::kFlashGains, wrap->flash_gains);
    PutWords(record, L::kFlashMatrix, wrap->flash_matrix);
    Put(record, L::kFlashBv, wrap->flash_bv);
    Put(record, L::kFlashMethod, wrap->flash_method);
    Put(record, L::kPostPreferredMode, static_cast<uint32_t>(wrap->post_preferred_mode));
    // Six sets of three counts (128, 192, white, in that order) stored at a 12-byte stride from
    // the field's offset.
    for (int set = 0; set < 6; ++set) {
        uint32_t counts[3] = {0, 0, 0};
        ZtAwbGetBlockCountEx(e, set, &counts[0], &counts[1], &counts[2]);
        std::memcpy(record + L::kBlockCountSets.offset + 12 * set, counts, sizeof counts);
    }
    // Only the in and out counts are stored; c and d are read and dropped.
    int32_t in = 0, out = 0, c = 0, d = 0;
    ZtAwbGetDetectBlockCount(e, &in, &out, &c, &d);
    Put(record, L::kInCount, in);
    Put(record, L::kOutCount, out);
    Put(record, L::kDualLedActive, wrap->dual_active);
    // A saved index of -1 is stored as 0xFF.
    Put(record, L::kDualLedSavedIndex, static_cast<uint8_t>(wrap->dual_saved_index));
    PutWords(record, L::kLedAdjustMatrix, wrap->sup.led_adjust_matrix);
    Put(record, L::kCameraMode, wrap->camera_mode);
    // These are the stack copies taken by ZtAwbWrapSaveForLogDualLedStack, not the live history.
    PutWords(record, L::kDualLedBvHistory, wrap->dual_bv_log);
    std::memcpy(record + L::kDualLedXyHistory.offset, wrap->dual_xy_log, L::kDualLedXyHistory.size);
    std::memcpy(record + L::kDualLedIndexHistory.offset, wrap->dual_index_log, L::kDualLedIndexHistory.size);
    PutWords(record, L::kCorrectionMatrix, wrap->correction_matrix);
    // Stored as 0 or 1 whatever nonzero value the flag holds.
    Put(record, L::kFaceEstablished, static_cast<int32_t>(wrap->face_established != 0 ? 1 : 0));
    const int32_t face[2] = {wrap->face_x, wrap->face_y};
    const int32_t face_white[2] = {wrap->face_white_x, wrap->face_white_y};
    const int32_t background[2] = {wrap->background_x, wrap->background_y};
    PutWords(record, L::kFaceXy, face);
    PutWords(record, L::kFaceWhiteXy, face_white);
    PutWords(record, L::kBackgroundXy, background);
    Put(record, L::kFaceWeight, wrap->face_weight);
    PutWords(record, L::kFaceRecord, wrap->face_record);
    // The mode is narrowed to 16 bits.
    Put(record, L::kLedCalibrationMode, static_cast<uint16_t>(wrap->led_calibration_mode));
    const int32_t led[2] = {wrap->led_rg, wrap->led_bg};
    const int32_t flash[2] = {wrap->flash_x, wrap->flash_y};
    PutWords(record, L::kLedCalibration, led);
    PutWords(record, L::kFlashXy, flash);
    Put(record, L::kValidBlocks, wrap->valid_blocks);
    Put(record, L::kSystemFaceMode, wrap->system_face_mode);
    Put(record, L::kShadeGreenCount, wrap->shade_count);
    Put(record, L::kShadeGreenRatio, wrap->shade_ratio);
    Put(record, L::kShadeGreenDistance, wrap->shade_distance);
}
