// Exposure functions of the sensor plug-in.
#include <cstdint>

#include "sensor_config_record.h"
#include "sensor_main.h"

namespace {

constexpr float kMinGain = 1.0f;
constexpr float kMaxGain = 16.0f;
constexpr double kGainSteps = 16.0;        // register gain: 1/16 steps above 1.0
constexpr float kGainStep = 0.0625f;       // == 1 / kGainSteps
constexpr uint32_t kGainRegisterShift = 8;  // the gain register holds reg_gain in its high byte

// Appends the first `count` entries of `list` (at most its capacity).
uint16_t AppendList(const sensor_short_reg_list& list, camera_reg_entry* out, uint16_t n) {
    const uint16_t count = list.trailer.size < SENSOR_SHORT_LIST_MAX ? list.trailer.size : SENSOR_SHORT_LIST_MAX;
    for (uint16_t i = 0; i < count; ++i, ++n) {
        out[n].reg_addr = list.entries[i].reg_addr;
        out[n].reg_data = list.entries[i].reg_data;
    }
    // Returns n advanced by the entries copied, which is the next free index in out.
    return n;
}

uint16_t Append(camera_reg_entry* out, uint16_t n, uint16_t reg_addr, uint16_t reg_data) {
    out[n].reg_addr = reg_addr;
    out[n].reg_data = reg_data;
    return static_cast<uint16_t>(n + 1);
}

}  // namespace

extern "C" {

// Splits the requested gain into a register step and a digital remainder. Example: 2.53 gives
// (1.53 * 16) truncated = 24, a sensor gain of 1 + 24 * 0.0625 = 2.5 and a digital gain of 2.53 /
// 2.5 = 1.012. The remainder divides the request as given, not the clamped gain, so 20 clamps to
// register 240 (gain 16) and leaves 1.25 for the digital stage.
int32_t sensor_gain_to_exposure(float real_gain, uint32_t line_count, sensor_exposure_info* exp_info) {
    if (exp_info == nullptr) return -1;
    float gain = real_gain;
    if (!(gain >= kMinGain)) gain = kMinGain;  // also takes a NaN to the lowest gain
    if (gain > kMaxGain) gain = kMaxGain;
    // The cast to uint32_t truncates toward zero, so the register step rounds down and the sensor
    // gain never exceeds the clamped gain.
    const uint16_t reg_gain = static_cast<uint16_t>(static_cast<uint32_t>((gain - 1.0) * kGainSteps));
    const float sensor_gain = 1.0f + reg_gain * kGainStep;
    exp_info->reg_gain = reg_gain;
    exp_info->line_count = line_count;
    exp_info->sensor_real_gain = sensor_gain;
    exp_info->sensor_digital_gain = real_gain / sensor_gain;
    return 0;
}

// Builds one grouped write: the group-on list, then frame length, coarse integration time and
// gain, then the group-off list, so the three values land between the two lists. The unnamed
// arguments are ignored, and reg_setting->reg_setting must have room for both lists plus three
// entries.
int32_t sensor_exposure_reg_list(uint32_t reg_gain, uint32_t, uint32_t line_count, uint32_t frame_length_lines,
                                 uint32_t, uint32_t, camera_reg_setting* reg_setting) {
    if (reg_setting == nullptr || reg_setting->reg_setting == nullptr) return -1;
    const sensor_config_head& head = SensorConfigRecord().head;
    camera_reg_entry* out = reg_setting->reg_setting;
    uint16_t n = AppendList(head.groupon_settings, out, 0);
    n = Append(out, n, head.frame_length_lines_reg, static_cast<uint16_t>(frame_length_lines));
    n = Append(out, n, head.coarse_int_time_reg, static_cast<uint16_t>(line_count));
    // The gain register takes reg_gain in its high byte: reg_gain 24 is written as 0x1800.
    n = Append(out, n, head.global_gain_reg, static_cast<uint16_t>(reg_gain << kGainRegisterShift));
    n = AppendList(head.groupoff_settings, out, n);
    // size counts every entry appended, the list entries included.
    reg_setting->size = n;
    reg_setting->addr_type = CAMERA_I2C_WORD_ADDR;
    reg_setting->data_type = CAMERA_I2C_WORD_DATA;
    reg_setting->delay = 0;
    return 0;
}

}  // extern "C"
