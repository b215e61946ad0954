// The camera host's sensor module, as our sensor plug-in sees it: the
// register-list form, the sensor configuration record a plug-in returns, and
// the two output records of its exposure functions.
//
// Layout rules as in eeprom.h: the configuration record holds two function
// pointers, so it is a pointer-free head (target bytes 0 to 446,623), the two
// pointers, and a pointer-free tail (target bytes 446,632 to 528,919).
#ifndef PLATFORM_CAMERA_HOST_SENSOR_H
#define PLATFORM_CAMERA_HOST_SENSOR_H

#include <stddef.h>
#include <stdint.h>

#include <camera_host/eeprom.h>

#ifdef __cplusplus
extern "C" {
#endif

// 2 + 2 + 4 bytes, so 8 bytes with no padding on any target.
struct camera_reg_entry {
    uint16_t reg_addr;
    uint16_t reg_data;
    uint32_t delay;
};

// Trailer of every register list. The count is how many entries the host
// writes from slot 0.
struct camera_reg_trailer {
    // Fields and explicit fillers add up to 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes, which the asserts
    // pin.
    uint16_t size;
    uint8_t unused0[2];
    uint32_t addr_type;
    uint32_t data_type;
    uint16_t delay;
    uint8_t unused1[2];
};

// These bounds fix the list sizes the asserts check: 100 × 8 + 16 = 816 bytes, and 2048 × 8 + 16 =
// 16400 bytes.
#define SENSOR_SHORT_LIST_MAX 100
#define SENSOR_LONG_LIST_MAX 2048
#define SENSOR_MODES_MAX 13

struct sensor_short_reg_list {
    struct camera_reg_entry entries[SENSOR_SHORT_LIST_MAX];
    struct camera_reg_trailer trailer;
};

struct sensor_long_reg_list {
    struct camera_reg_entry entries[SENSOR_LONG_LIST_MAX];
    struct camera_reg_trailer trailer;
};

struct sensor_test_pattern {
    uint32_t mode;
    // 4 bytes of mode plus the 816-byte list gives 820.
    struct sensor_short_reg_list settings;
};

struct sensor_output_info {
    uint16_t x_output;
    uint16_t y_output;
    uint16_t line_length_pclk;
    uint16_t frame_length_lines;
    uint32_t vt_pixel_clk;
    uint32_t op_pixel_clk;
    uint8_t unused0[8];
    // The unused bytes bring the first double to offset 24 (4 × 2 + 4 + 4 + 8). That offset is
    // 8-aligned on every target, so max_fps is at 32 and mode at 40. The trailing 20 bytes bring
    // the total to 64.
    double min_fps;
    double max_fps;
    uint32_t mode;
    uint8_t unused1[20];
};

// Pointer-free head of the configuration record. Offsets are target offsets;
// `host_*` fields are values whose meaning belongs to the host.
struct sensor_config_head {
    // Fields named host_* or unused_* only hold their place. The number in each name is its target
    // offset.
    char sensor_name[32];
    uint32_t slave_addr;             // 32
    uint32_t host_36[2];             // 36
    uint8_t unused_44[4];
    uint16_t sensor_id_reg_addr;     // 48
    uint16_t sensor_id;              // 50
    uint8_t unused_52[4];
    // 12 power settings of 16 bytes take 192 bytes: 56 + 192 = 248 for the count, and 252 + 192 =
    // 444.
    struct camera_power_setting power_up[12];    // 56
    uint32_t power_up_count;                     // 248
    struct camera_power_setting power_down[12];  // 252
    uint32_t power_down_count;                   // 444
    uint8_t unused_448[8];
    uint32_t host_456[3];             // 456
    uint16_t x_output_reg;            // 468
    uint16_t y_output_reg;
    uint16_t line_length_pclk_reg;
    uint16_t frame_length_lines_reg;  // 474
    uint16_t coarse_int_time_reg;     // 476
    uint8_t unused_478[2];
    uint16_t global_gain_reg;         // 480
    uint8_t unused_482[10];
    uint32_t host_492;                // 492
    float gain_limits[3];             // 496
    uint8_t unused_508[16];
    uint32_t host_524;                // 524
    uint8_t unused_528[32];
    uint16_t host_560[2];             // 560
    uint32_t host_564;
    float host_568;
    uint32_t host_572;
    float host_576;
    uint32_t active_width;            // 580
    uint32_t active_height;
    uint8_t unused_588[8];
    uint16_t host_596[5];             // 596
    uint8_t unused_606[2];
    uint32_t host_608;
    uint32_t host_612;
    uint8_t unused_616[512];
    uint32_t host_1128;
    struct sensor_short_reg_list start_settings;        // 1132
    struct sensor_short_reg_list stop_settings;         // 1948
    struct sensor_short_reg_list groupon_settings;      // 2764
    struct sensor_short_reg_list groupoff_settings;     // 3580
    // 1132 + 4 × 816 = 4396. Five more short lists end at 4396 + 4080 = 8476.
    struct sensor_short_reg_list unused_lists[5];       // 4396
    // Six patterns of 820 bytes end at 8476 + 4920 = 13396.
    struct sensor_test_pattern test_patterns[6];        // 8476
    uint16_t test_pattern_count;                        // 13396
    uint16_t test_pattern_regs[4];                      // 13398
    // Four 2-byte registers end at 13406. This filler reaches 13406 + 2466 = 15872, where the long
    // lists start.
    uint8_t unused_13406[2466];
    // Each array of 13 long lists takes 13 × 16400 = 213200 bytes: 15872 + 213200 = 229072, and
    // 229076 + 213200 = 442276.
    struct sensor_long_reg_list init_settings[SENSOR_MODES_MAX];  // 15872
    uint32_t init_settings_count;                                 // 229072
    struct sensor_long_reg_list res_settings[SENSOR_MODES_MAX];   // 229076
    uint32_t res_settings_count;                                  // 442276
    // 13 × 64 = 832 bytes, ending at 443112.
    struct sensor_output_info output_info[SENSOR_MODES_MAX];      // 442280
    uint32_t output_info_count;                                   // 443112
    uint8_t unused_443116[4];
    uint8_t host_443120[4];
    uint32_t host_443124;
    uint32_t host_443128;
    uint8_t unused_443132[252];
    uint32_t host_443384;
    uint32_t host_443388;
    uint8_t unused_443392[3112];
    uint32_t host_446504;
    uint8_t unused_446508[104];
    uint32_t host_446612;
    // Ends the head at 446616 + 8 = 446624. That is a multiple of 8, as the doubles in output_info
    // require of the head's size.
    uint8_t unused_446616[8];
};

// Pointer-free tail of the configuration record.
struct sensor_config_tail {
    // The offsets in the names count from the start of the record, not of the tail: 446632 + 128 =
    // 446760.
    uint8_t unused_446632[128];
    uint8_t host_446760[4];
    uint8_t unused_446764[4];
    // Tail offset 136, a multiple of 8. Four doubles end at 446800, and the last filler reaches
    // 446800 + 82120 = 528920.
    double host_446768[4];
    uint8_t unused_446800[82120];
};

// What the host asks of the exposure functions.
struct sensor_exposure_info {
    // 4 + 4 + 8 puts the real gain at 16, then 4 filler bytes put the digital gain at 24, for 28
    // bytes in all.
    uint32_t reg_gain;
    uint32_t line_count;
    uint8_t unused_8[8];
    float sensor_real_gain;
    uint8_t unused_20[4];
    float sensor_digital_gain;
};

// The host's register-setting output; `reg_setting` points to the host's
// entry array, which has room for every entry the plug-in may write.
struct camera_reg_setting {
    // The pointer comes first, so every later offset depends on pointer size. With 4-byte
    // pointers, size is at 4, then 2 padding bytes put addr_type at 8, data_type at 12 and delay
    // at 16.
    struct camera_reg_entry* reg_setting;
    uint16_t size;
    uint32_t addr_type;
    uint32_t data_type;
    uint16_t delay;
};

// The two pointer slots of sensor_config_record take these types, so a plug-in's functions must
// match these signatures exactly.
typedef int32_t (*sensor_gain_to_exposure_fn)(float real_gain, uint32_t line_count,
                                              struct sensor_exposure_info* exp_info);
typedef int32_t (*sensor_exposure_reg_list_fn)(uint32_t reg_gain, uint32_t unused_2, uint32_t line_count,
                                               uint32_t frame_length_lines, uint32_t unused_5,
                                               uint32_t unused_6, struct camera_reg_setting* reg_setting);

// With 4-byte pointers the two slots sit at 446624 and 446628 and the tail at 446632, which is
// 8-aligned. With 8-byte pointers both offsets move, so those asserts hold only on 32-bit targets.
struct sensor_config_record {
    struct sensor_config_head head;
    sensor_gain_to_exposure_fn gain_to_exposure;     // 446624
    sensor_exposure_reg_list_fn exposure_reg_list;   // 446628
    struct sensor_config_tail tail;                  // 446632
};

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// These records hold no pointers, so their sizes are checked on every target.
static_assert(sizeof(camera_reg_entry) == 8, "register entry");
static_assert(sizeof(camera_reg_trailer) == 16, "register-list trailer");
static_assert(sizeof(sensor_short_reg_list) == 816, "short register list");
static_assert(sizeof(sensor_long_reg_list) == 16400, "long register list");
static_assert(sizeof(sensor_test_pattern) == 820, "test pattern");
static_assert(sizeof(sensor_output_info) == 64, "output information");
static_assert(offsetof(sensor_output_info, min_fps) == 24, "frame rates");
static_assert(offsetof(sensor_output_info, mode) == 40, "output mode");
static_assert(sizeof(sensor_exposure_info) == 28, "exposure information");
static_assert(offsetof(sensor_exposure_info, sensor_real_gain) == 16, "sensor gain");
static_assert(offsetof(sensor_exposure_info, sensor_digital_gain) == 24, "digital gain");

// Checks each head field against its target offset, counted from the start of the record because
// the head begins it.
#define SENSOR_HEAD_AT(field, target) \
    static_assert(offsetof(sensor_config_head, field) == (target), #field)
SENSOR_HEAD_AT(slave_addr, 32);
SENSOR_HEAD_AT(host_36, 36);
SENSOR_HEAD_AT(sensor_id_reg_addr, 48);
SENSOR_HEAD_AT(sensor_id, 50);
SENSOR_HEAD_AT(power_up, 56);
SENSOR_HEAD_AT(power_up_count, 248);
SENSOR_HEAD_AT(power_down, 252);
SENSOR_HEAD_AT(power_down_count, 444);
SENSOR_HEAD_AT(host_456, 456);
SENSOR_HEAD_AT(x_output_reg, 468);
SENSOR_HEAD_AT(frame_length_lines_reg, 474);
SENSOR_HEAD_AT(coarse_int_time_reg, 476);
SENSOR_HEAD_AT(global_gain_reg, 480);
SENSOR_HEAD_AT(host_492, 492);
SENSOR_HEAD_AT(gain_limits, 496);
SENSOR_HEAD_AT(host_524, 524);
SENSOR_HEAD_AT(host_560, 560);
SENSOR_HEAD_AT(host_564, 564);
SENSOR_HEAD_AT(host_568, 568);
SENSOR_HEAD_AT(host_572, 572);
SENSOR_HEAD_AT(host_576, 576);
SENSOR_HEAD_AT(active_width, 580);
SENSOR_HEAD_AT(active_height, 584);
SENSOR_HEAD_AT(host_596, 596);
SENSOR_HEAD_AT(host_608, 608);
SENSOR_HEAD_AT(host_612, 612);
SENSOR_HEAD_AT(host_1128, 1128);
SENSOR_HEAD_AT(start_settings, 1132);
SENSOR_HEAD_AT(stop_settings, 1948);
SENSOR_HEAD_AT(groupon_settings, 2764);
SENSOR_HEAD_AT(groupoff_settings, 3580);
SENSOR_HEAD_AT(unused_lists, 4396);
SENSOR_HEAD_AT(test_patterns, 8476);
SENSOR_HEAD_AT(test_pattern_count, 13396);
SENSOR_HEAD_AT(test_pattern_regs, 13398);
SENSOR_HEAD_AT(init_settings, 15872);
SENSOR_HEAD_AT(init_settings_count, 229072);
SENSOR_HEAD_AT(res_settings, 229076);
SENSOR_HEAD_AT(res_settings_count, 442276);
SENSOR_HEAD_AT(output_info, 442280);
SENSOR_HEAD_AT(output_info_count, 443112);
SENSOR_HEAD_AT(host_443120, 443120);
SENSOR_HEAD_AT(host_443124, 443124);
SENSOR_HEAD_AT(host_443128, 443128);
SENSOR_HEAD_AT(host_443384, 443384);
SENSOR_HEAD_AT(host_443388, 443388);
SENSOR_HEAD_AT(host_446504, 446504);
SENSOR_HEAD_AT(host_446612, 446612);
#undef SENSOR_HEAD_AT
// The head ends where the first function pointer begins.
static_assert(sizeof(sensor_config_head) == 446624, "configuration record head");
static_assert(offsetof(sensor_config_tail, host_446760) == 446760 - 446632, "tail bytes");
static_assert(offsetof(sensor_config_tail, host_446768) == 446768 - 446632, "tail doubles");
// 528920 − 446632 = 82288 bytes. The asserts above check tail offsets against target offsets minus
// the tail's start.
static_assert(sizeof(sensor_config_tail) == 528920 - 446632, "configuration record tail");

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(sensor_config_record, gain_to_exposure) == 446624, "exposure function");
static_assert(offsetof(sensor_config_record, exposure_reg_list) == 446628, "register-list function");
static_assert(offsetof(sensor_config_record, tail) == 446632, "record tail");
static_assert(sizeof(sensor_config_record) == 528920, "configuration record");
static_assert(offsetof(camera_reg_setting, size) == 4, "entry count");
static_assert(offsetof(camera_reg_setting, addr_type) == 8, "address type");
static_assert(offsetof(camera_reg_setting, data_type) == 12, "data type");
static_assert(offsetof(camera_reg_setting, delay) == 16, "delay");
#endif
#endif

#endif
