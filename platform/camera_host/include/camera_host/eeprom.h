// The camera host's EEPROM module, as our plug-ins see it: the library record a
// plug-in returns, the per-EEPROM data record the host hands to the plug-in,
// and the functions of the host's EEPROM utility library.
//
// The host reads these records in the target's layout (32-bit ARM, 4-byte
// pointers, little-endian). Records that hold pointers keep the target's
// field order; the target offsets are asserted where pointers are 4 bytes.
// Their pointer-free parts are separate records whose offsets hold everywhere.
#ifndef PLATFORM_CAMERA_HOST_EEPROM_H
#define PLATFORM_CAMERA_HOST_EEPROM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAMERA_HOST_API __attribute__((visibility("default")))

// Host codes used in power sequences and memory maps.
enum {
    CAMERA_POWER_CLK = 0,
    CAMERA_POWER_GPIO = 1,
    CAMERA_POWER_VREG = 2,
    CAMERA_POWER_I2C_MUX = 3,
};
enum {
    CAMERA_I2C_BYTE_ADDR = 1,
    CAMERA_I2C_WORD_ADDR = 2,
};
enum {
    CAMERA_I2C_BYTE_DATA = 1,
    CAMERA_I2C_WORD_DATA = 2,
};
enum {
    EEPROM_MEM_WRITE = 1,
    EEPROM_MEM_READ = 2,
};

#define EEPROM_POWER_SETTINGS_MAX 12
#define EEPROM_MEM_SETTINGS_MAX 80
#define EEPROM_MEM_MAPS_MAX 8
#define EEPROM_LIGHT_ENTRIES 16
#define EEPROM_LSC_LIGHT_ENTRIES 4
#define EEPROM_LSC_GRID_POINTS 221
#define EEPROM_PD_GAIN_MAP_MAX 475

struct camera_power_setting {
    uint32_t type;
    uint32_t value;
    uint32_t configuration;
    uint32_t delay;
};

struct eeprom_mem_setting {
    uint32_t reg_addr;
    uint32_t addr_type;
    uint32_t reg_data;  // for a read: the number of bytes to read
    uint32_t data_type;
    uint32_t operation;
    uint32_t delay;
};

struct eeprom_memory_map {
    uint32_t slave_addr;
    struct eeprom_mem_setting settings[EEPROM_MEM_SETTINGS_MAX];
    uint32_t num_settings;
};

struct eeprom_data_record;

// Function slots of the library record. The host calls the formatter and the
// item query of the plug-in, and the three calibration functions of its own
// utility library whose addresses the plug-in placed here.
struct eeprom_lib_functions {
    void (*get_calibration_items)(struct eeprom_data_record* e);
    void (*format_calibration_data)(struct eeprom_data_record* e);
    int32_t (*do_af_calibration)(struct eeprom_data_record* e);
    int32_t (*do_wbc_calibration)(struct eeprom_data_record* e);
    int32_t (*do_lsc_calibration)(struct eeprom_data_record* e);
    void (*unused[3])(void);
};

// Pointer-free part of the library record (target bytes 32 to 15,855).
struct eeprom_lib_params {
    struct camera_power_setting power_up[EEPROM_POWER_SETTINGS_MAX];
    uint32_t power_up_count;
    struct camera_power_setting power_down[EEPROM_POWER_SETTINGS_MAX];
    uint32_t power_down_count;
    uint32_t host_setting;
    struct eeprom_memory_map mem_maps[EEPROM_MEM_MAPS_MAX];
    uint32_t num_mem_maps;
};

struct eeprom_lib_record {
    struct eeprom_lib_functions func_tbl;
    struct eeprom_lib_params params;
};

// Lens shading of one light entry.
struct eeprom_lsc_table {
    uint16_t mesh_size;
    uint8_t unused[2];
    float r_gain[EEPROM_LSC_GRID_POINTS];
    float gr_gain[EEPROM_LSC_GRID_POINTS];
    float gb_gain[EEPROM_LSC_GRID_POINTS];
    float b_gain[EEPROM_LSC_GRID_POINTS];
};

// Check status the plug-in writes into the data record.
enum {
    EEPROM_STATUS_GOOD = 0,
    EEPROM_STATUS_EMPTY = 1,
    EEPROM_STATUS_MODULE_INFO = 2,
    EEPROM_STATUS_FLAG = 3,
    EEPROM_STATUS_CHECKSUM = 4,
    EEPROM_STATUS_AWB_RANGE = 5,
    EEPROM_STATUS_AF_RANGE = 6,
};

// Pointer-free part of the data record after the buffer pointer (target byte
// 44 onwards). Offsets below are target offsets; `host_*` bytes belong to the
// host and the plug-in never touches them.
struct eeprom_data_fields {
    uint32_t num_bytes;  // 44
    uint32_t status;     // 48
    uint8_t host_52[152];
    uint32_t is_insensor;  // 204: item flags
    uint32_t is_afc;
    uint32_t is_wbc;
    uint32_t is_lsc;
    uint32_t is_dpc;
    uint32_t is_ois;
    uint8_t host_228[36];
    float r_over_g[EEPROM_LIGHT_ENTRIES];  // 264
    float b_over_g[EEPROM_LIGHT_ENTRIES];  // 328
    float gr_over_gb;                      // 392
    uint16_t af_macro;                     // 396
    uint16_t af_infinity;                  // 398
    uint16_t af_starting;                  // 400
    uint8_t host_402[10];
    struct eeprom_lsc_table lsc[EEPROM_LSC_LIGHT_ENTRIES];  // 412
    uint8_t host_14572[55140];
    uint16_t pd_gain_map_format;  // 69712
    uint16_t OffsetX;
    uint16_t OffsetY;
    uint16_t RatioX;
    uint16_t RatioY;
    uint16_t MapWidth;
    uint16_t MapHeight;
    uint16_t Left_GainMap[EEPROM_PD_GAIN_MAP_MAX];   // 69726
    uint16_t Right_GainMap[EEPROM_PD_GAIN_MAP_MAX];  // 70676
    int16_t PD_conversion_coeff[1];                  // 71626
};

struct eeprom_data_record {
    uint8_t host_head[40];
    uint8_t* buffer;  // 40: the EEPROM image the host read
    struct eeprom_data_fields fields;
};

// One checksum block: bytes first..last of the image, checked against the
// byte at `checksum`.
struct eeprom_checksum_block {
    uint32_t first;
    uint32_t last;
    uint32_t checksum;
};

struct eeprom_checksum_table {
    const struct eeprom_checksum_block* blocks;
    uint32_t count;
};

// --- The host's EEPROM utility library ---

// Returns 0 when every block's checksum byte equals the sum of its bytes
// first..last modulo 256, -1 otherwise (also for a null buffer or block list,
// or a block whose last byte comes before its first). The caller guarantees
// that the buffer holds every byte the blocks name.
CAMERA_HOST_API int32_t eeprom_checksum(const uint8_t* buffer, const struct eeprom_checksum_block* blocks,
                                        uint32_t count);

// The calibrations the host applied last, from the data record's fields.
struct camera_host_calibration {
    uint32_t af_applied;
    uint16_t af_infinity;
    uint16_t af_macro;
    uint16_t af_starting;
    uint32_t wb_applied;
    float wb_r_over_g;
    float wb_b_over_g;
    float wb_gr_over_gb;
    uint32_t lsc_applied;
    struct eeprom_lsc_table lsc;
};

// Each applies one calibration of the record (the first light entry where the
// record holds several) to the host's state and returns 0; a null record or a
// record whose item flag is 0 returns -1 and leaves that calibration alone.
CAMERA_HOST_API int32_t eeprom_autofocus_calibration(struct eeprom_data_record* e);
CAMERA_HOST_API int32_t eeprom_whitebalance_calibration(struct eeprom_data_record* e);
CAMERA_HOST_API int32_t eeprom_lensshading_calibration(struct eeprom_data_record* e);

// The host's applied state, and its reset (for tests).
CAMERA_HOST_API const struct camera_host_calibration* camera_host_applied_calibration(void);
CAMERA_HOST_API void camera_host_reset_calibration(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(camera_power_setting) == 16, "power setting");
static_assert(sizeof(eeprom_mem_setting) == 24, "memory setting");
static_assert(sizeof(eeprom_memory_map) == 1928, "memory map");
static_assert(sizeof(eeprom_lib_params) == 15824, "library record after the function slots");
static_assert(offsetof(eeprom_lib_params, power_up_count) == 224 - 32, "power-up count");
static_assert(offsetof(eeprom_lib_params, power_down) == 228 - 32, "power-down");
static_assert(offsetof(eeprom_lib_params, power_down_count) == 420 - 32, "power-down count");
static_assert(offsetof(eeprom_lib_params, host_setting) == 424 - 32, "host setting");
static_assert(offsetof(eeprom_lib_params, mem_maps) == 428 - 32, "memory maps");
static_assert(offsetof(eeprom_lib_params, num_mem_maps) == 15852 - 32, "memory map count");
static_assert(sizeof(eeprom_lsc_table) == 3540, "lens-shading table");

#define EEPROM_FIELD_AT(field, target) \
    static_assert(offsetof(eeprom_data_fields, field) == (target) - 44, #field)
EEPROM_FIELD_AT(status, 48);
EEPROM_FIELD_AT(is_insensor, 204);
EEPROM_FIELD_AT(is_afc, 208);
EEPROM_FIELD_AT(is_wbc, 212);
EEPROM_FIELD_AT(is_lsc, 216);
EEPROM_FIELD_AT(is_dpc, 220);
EEPROM_FIELD_AT(is_ois, 224);
EEPROM_FIELD_AT(r_over_g, 264);
EEPROM_FIELD_AT(b_over_g, 328);
EEPROM_FIELD_AT(gr_over_gb, 392);
EEPROM_FIELD_AT(af_macro, 396);
EEPROM_FIELD_AT(af_infinity, 398);
EEPROM_FIELD_AT(af_starting, 400);
EEPROM_FIELD_AT(lsc, 412);
EEPROM_FIELD_AT(pd_gain_map_format, 69712);
EEPROM_FIELD_AT(OffsetX, 69714);
EEPROM_FIELD_AT(MapHeight, 69724);
EEPROM_FIELD_AT(Left_GainMap, 69726);
EEPROM_FIELD_AT(Right_GainMap, 70676);
EEPROM_FIELD_AT(PD_conversion_coeff, 71626);
#undef EEPROM_FIELD_AT

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(eeprom_lib_functions) == 32, "function slots");
static_assert(sizeof(eeprom_lib_record) == 15856, "library record");
static_assert(offsetof(eeprom_data_record, buffer) == 40, "image buffer");
static_assert(offsetof(eeprom_data_record, fields) == 44, "fields after the buffer");
static_assert(sizeof(eeprom_checksum_table) == 8, "checksum table");
#endif
#endif

#endif
