// EEPROM formatter of the dual-camera module: the library record that tells
// the host how to read the module's EEPROM, the check of the image it read,
// and the conversion of its calibration sections into the host's fields.
//
// Every step logs at error priority, untagged, as "<step>:<line>,<text>";
// the entry, exit and failure texts go to standard error without a newline.
#include "tessa_k47_eeprom.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <android/log.h>

// Prefixes each message with the calling function's name and this macro's line, giving the
// "<step>:<line>," form; ##__VA_ARGS__ drops the comma when no arguments follow the format.
#define EEPROM_LOG(format, ...) \
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%d," format "\n", __func__, __LINE__, ##__VA_ARGS__)

extern "C" {

// Each row is {first byte, last byte, checksum byte} of one section; the test image's Seal stores
// the byte sum of first..last, modulo 256, at the third index. No row's range holds another row's
// checksum byte, and the flag bytes 0, 15, 31, 2039, 3090 and 3092 lie outside every range.
const eeprom_checksum_block tessa_k47_checksum_block[TESSA_K47_CHECKSUM_BLOCKS] = {
    {2, 10, 1},          // module information
    {16, 27, 28},        // white balance
    {32, 1799, 1800},    // lens shading
    {2040, 2054, 2055},  // autofocus
    {2056, 3085, 3091},  // phase-detection gain maps
    {3086, 3089, 3093},  // phase-detection conversion coefficient
};

// CheckImage passes exactly these blocks and this count to eeprom_checksum.
const eeprom_checksum_table tessa_k47_checksum_table = {tessa_k47_checksum_block, TESSA_K47_CHECKSUM_BLOCKS};

}  // extern "C"

namespace {

// Byte offsets of the EEPROM image.
constexpr uint32_t kModuleFlag = 0;
constexpr uint32_t kCtVersion = 2;
constexpr uint32_t kYear = 3;
constexpr uint32_t kMonth = 4;
constexpr uint32_t kDay = 5;
constexpr uint32_t kModuleId = 6;
constexpr uint32_t kLensId = 7;
constexpr uint32_t kVcmId = 8;
constexpr uint32_t kDriverIcId = 9;
constexpr uint32_t kPlatformId = 10;
// A section's flag byte lies just before its data; the section counts only when that flag is
// exactly 1.
constexpr uint32_t kWbFlag = 15;
constexpr uint32_t kWbRGr = 16;
constexpr uint32_t kWbBGb = 18;
constexpr uint32_t kWbGrGb = 20;
constexpr uint32_t kWbGoldenRGr = 22;
constexpr uint32_t kWbGoldenBGb = 24;
constexpr uint32_t kWbGoldenGrGb = 26;
constexpr uint32_t kLscFlag = 31;
constexpr uint32_t kLscGrid = 32;
constexpr uint32_t kAfFlag = 2039;
constexpr uint32_t kAfInfinity = 2045;
constexpr uint32_t kAfMacro = 2047;
// Six little-endian 16-bit geometry values from here to byte 2069, then two maps of 204
// little-endian values: left at 2070..2477 and right at 2478..2885.
constexpr uint32_t kPdGeometry = 2058;
constexpr uint32_t kPdLeftMap = 2070;
constexpr uint32_t kPdRightMap = 2478;
constexpr uint32_t kPdCoeff = 3086;
constexpr uint32_t kPdGainFlag = 3090;
constexpr uint32_t kPdCoeffFlag = 3092;

// Only bytes 0..99 are inspected when deciding whether the page is erased.
constexpr uint32_t kEmptyCheckBytes = 100;
constexpr uint32_t kPdGainValues = 204;
constexpr uint16_t kPdGainMapFormat = 2;
constexpr uint32_t kPrintColumns = 17;
constexpr float kRatioOne = 1024.0f;  // ratios are stored as value * 1024

// Accepted module identity.
constexpr uint8_t kModuleIdA = 2;
constexpr uint8_t kModuleIdB = 9;
constexpr uint8_t kLensIdOk = 5;
constexpr uint8_t kVcmIdOk = 1;
constexpr uint8_t kDriverIcIdOk = 3;
constexpr uint8_t kPlatformIdOk = 2;

// Golden module values and their tolerated deviation.
constexpr double kGoldenRGr = 504.0;
// Ranges are inclusive and computed in double: 504 +- 50.4 accepts raw values 454 to 554.
constexpr double kRangeRGr = 50.4;
constexpr double kGoldenBGb = 571.0;
constexpr double kRangeBGb = 57.1;
// Together these pass infinity 250..390, macro 600..760 and a stroke (macro - infinity) of
// 250..410.
constexpr double kGoldenInfinity = 320.0;
constexpr double kRangeInfinity = 70.0;
constexpr double kGoldenMacro = 680.0;
constexpr double kRangeMacro = 80.0;
constexpr double kGoldenAfStroke = 330.0;
constexpr double kRangeAfStroke = 80.0;

// Autofocus margins applied to the calibrated stroke.
constexpr double kMacroMargin = 0.2;
// For a stroke of 360, macro moves up by 0.2 * 360 = 72 and infinity down by 0.13 * 360 = 46.8.
constexpr double kInfinityMargin = 0.13;

// Validity of the last formatting's sections; process-wide, as the host
// formats one image and then asks for its items.
bool g_wb_valid = false;
bool g_lsc_valid = false;
bool g_af_valid = false;

// Writes without a newline, so consecutive texts run together on standard error.
void Say(const char* text) { std::fputs(text, stderr); }

// White balance, autofocus and lens shading are stored big-endian; the phase-detection section
// uses LittleEndian16.
uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t LittleEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The checks and formatters run only when this holds; a buffer longer than the image is accepted
// and its extra bytes are ignored.
bool ImageUsable(const eeprom_data_record* e) {
    return e->buffer != nullptr && e->fields.num_bytes >= TESSA_K47_OTP_SIZE;
}

// --- Check of the image ---

bool tessa_k47_check_empty_page(const uint8_t* otp) {
    EEPROM_LOG("empty page check !!");
    // A mix of 0x00 and 0xFF also counts as empty; any other value in the first 100 bytes means
    // the page is written.
    for (uint32_t i = 0; i < kEmptyCheckBytes; ++i) {
        if (otp[i] != 0x00 && otp[i] != 0xFF) return false;
    }
    return true;
}

bool tessa_k47_check_flag(const uint8_t* otp) {
    // Stops at the first flag that is not exactly 1, so a value of 2 fails just like 0.
    for (uint32_t offset : {kModuleFlag, kWbFlag, kLscFlag, kAfFlag, kPdGainFlag, kPdCoeffFlag}) {
        if (otp[offset] != 1) {
            Say("OTP Flag is invalid");
            return false;
        }
    }
    EEPROM_LOG("OTP Flag correct");
    return true;
}

bool tessa_k47_check_module_info(const uint8_t* otp) {
    const uint8_t module = otp[kModuleId];
    // The module ID may be either of two values; every other identity byte must match its single
    // value.
    if ((module != kModuleIdA && module != kModuleIdB) || otp[kLensId] != kLensIdOk || otp[kVcmId] != kVcmIdOk ||
        otp[kDriverIcId] != kDriverIcIdOk || otp[kPlatformId] != kPlatformIdOk) {
        Say("OTP Module info not matched");
        return false;
    }
    EEPROM_LOG("module info correct");
    return true;
}

// Logs the value under the calling step's name; true when it lies within
// golden +- range, bounds included.
bool CheckRange(const char* step, double value, double golden, double range) {
    // __LINE__ here is CheckRange's own line, logged under the caller's name passed as step.
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s:%d,value %f golden %f range %f\n", step, __LINE__, value,
                        golden, range);
    // Example for 504 +- 50.4: 453 is below 453.6 and fails, while 454 passes.
    if (value < golden - range || value > golden + range) {
        std::fprintf(stderr, " range check fail value %f golden %f range %f", value, golden, range);
        return false;
    }
    return true;
}

bool tessa_k47_check_awb_range(const uint8_t* otp) {
    const double r_gr = BigEndian16(otp + kWbRGr);
    const double b_gb = BigEndian16(otp + kWbBGb);
    EEPROM_LOG("awb : r/g %f b/g %f", r_gr, b_gb);
    // The && skips the b/g check once r/g fails, so only the first failing value is logged.
    return CheckRange(__func__, r_gr, kGoldenRGr, kRangeRGr) && CheckRange(__func__, b_gb, kGoldenBGb, kRangeBGb);
}

bool tessa_k47_check_af_range(const uint8_t* otp) {
    // Read into int32_t so that the stroke below may go negative without wrapping.
    const int32_t infinity = BigEndian16(otp + kAfInfinity);
    const int32_t macro = BigEndian16(otp + kAfMacro);
    EEPROM_LOG("af : infinity %d macor %d", infinity, macro);
    return CheckRange(__func__, infinity, kGoldenInfinity, kRangeInfinity) &&
           CheckRange(__func__, macro, kGoldenMacro, kRangeMacro) &&
           CheckRange(__func__, macro - infinity, kGoldenAfStroke, kRangeAfStroke);
}

// status is stored in the record; text goes to standard error only on failure and is null for a
// good image.
struct CheckResult {
    uint32_t status;
    const char* text;
};

// The checks in order; the first failure decides.
CheckResult CheckImage(const uint8_t* otp) {
    // The order decides the status: an erased image reports empty rather than a checksum failure,
    // and flag, identity and range checks run only on an image whose checksums hold.
    if (tessa_k47_check_empty_page(otp)) return {EEPROM_STATUS_EMPTY, "OTP Empty !"};
    if (eeprom_checksum(otp, tessa_k47_checksum_table.blocks, tessa_k47_checksum_table.count) != 0) {
        return {EEPROM_STATUS_CHECKSUM, "OTP Checksum Failed !"};
    }
    if (!tessa_k47_check_flag(otp)) return {EEPROM_STATUS_FLAG, "OTP Flag invalid !"};
    if (!tessa_k47_check_module_info(otp)) return {EEPROM_STATUS_MODULE_INFO, "OTP Module Info Not Right !"};
    if (!tessa_k47_check_awb_range(otp)) return {EEPROM_STATUS_AWB_RANGE, "OTP AWB Data Out of Range !"};
    if (!tessa_k47_check_af_range(otp)) return {EEPROM_STATUS_AF_RANGE, "OTP AF Data Out of Range !"};
    return {EEPROM_STATUS_GOOD, nullptr};
}

// Called both for an unusable buffer and after a failed check; neither text ends in a newline.
void SayCheckFailed(const eeprom_data_record* e) {
    std::fprintf(stderr, "failed: Buff pointer %p buffer size %d", static_cast<const void*>(e->buffer),
                 static_cast<int>(e->fields.num_bytes));
    Say("failed. OTP/EEPROM Check Fail!");
}

// --- Formatting ---

void tessa_k47_eeprom_get_module_info(const uint8_t* otp) {
    // Only logs; nothing of the module section is copied into the record.
    Say("Enter");
    EEPROM_LOG("Module flag: %d", otp[kModuleFlag]);
    if (otp[kModuleFlag] != 1) {
        Say("empty module info!");
        return;
    }
    EEPROM_LOG("CT version: %d", otp[kCtVersion]);
    EEPROM_LOG("Module ID: %d", otp[kModuleId]);
    EEPROM_LOG("Lens ID: %d", otp[kLensId]);
    EEPROM_LOG("Vcm ID: %d", otp[kVcmId]);
    EEPROM_LOG("Driver ic ID: %d", otp[kDriverIcId]);
    // The year byte is an offset from 2000.
    EEPROM_LOG("Y/M/D: %d/%d/%d", otp[kYear] + 2000, otp[kMonth], otp[kDay]);
    EEPROM_LOG("platform_id ID: %d", otp[kPlatformId]);
    Say("Exit");
}

void tessa_k47_eeprom_format_wbdata(eeprom_data_record* e) {
    const uint8_t* otp = e->buffer;
    EEPROM_LOG("Enter");
    EEPROM_LOG("awb flag: %d", otp[kWbFlag]);
    // The flag and the divisor are tested before any field or validity is set, so a refused
    // section leaves the record's white-balance fields untouched.
    const uint16_t gr_gb = BigEndian16(otp + kWbGrGb);
    // A Gr/Gb value of 0 has no reciprocal: the section is unusable.
    if (otp[kWbFlag] != 1 || gr_gb == 0) {
        g_wb_valid = false;
        Say("AWB : empty or invalid data");
        return;
    }
    g_wb_valid = true;
    const float r = BigEndian16(otp + kWbRGr) / kRatioOne;
    const float b = BigEndian16(otp + kWbBGb) / kRatioOne;
    // The reciprocal of the stored ratio: 512 gives 1024 / 512 = 2.0, and 1024 gives 1.0.
    const float g = kRatioOne / gr_gb;
    EEPROM_LOG("AWB : r/gr = %f", r);
    EEPROM_LOG("AWB : b/gb = %f", b);
    EEPROM_LOG("AWB : gr/gb = %f", g);
    EEPROM_LOG("AWB : golden r/gr = %f", BigEndian16(otp + kWbGoldenRGr) / kRatioOne);
    EEPROM_LOG("AWB : golden b/gb = %f", BigEndian16(otp + kWbGoldenBGb) / kRatioOne);
    EEPROM_LOG("AWB : golden gr/gb = %f", BigEndian16(otp + kWbGoldenGrGb) / kRatioOne);
    // Every light entry gets the same pair, as the image holds one measurement.
    for (uint32_t light = 0; light < EEPROM_LIGHT_ENTRIES; ++light) {
        e->fields.r_over_g[light] = r;
        e->fields.b_over_g[light] = b;
        EEPROM_LOG("AWB :  r/gb = %f", r);
        EEPROM_LOG("AWB :  b/gb = %f", b);
    }
    e->fields.gr_over_gb = g;
    EEPROM_LOG("Exit");
}

// Logs 221 gains as 13 rows of 17.
void print_matrix(const float* m) {
    // 221 / 17 gives 13 rows; the format string takes exactly 17 values per row.
    for (uint32_t row = 0; row < EEPROM_LSC_GRID_POINTS / kPrintColumns; ++row) {
        const float* v = m + row * kPrintColumns;
        EEPROM_LOG("%.2f, %.2f, %.2f, %.2f, %.2f, %.2f, %.2f, %.2f,%.2f, %.2f, %.2f,%.2f, %.2f, %.2f, %.2f, %.2f, %.2f",
                   v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14],
                   v[15], v[16]);
    }
}

// Truncates toward zero into 16 bits; negative positions become 0.
uint16_t ActuatorPosition(double position) {
    // Example: -60 gives 0 and 671.5 gives 671.
    return position <= 0.0 ? 0 : static_cast<uint16_t>(static_cast<uint32_t>(position));
}

void tessa_k47_eeprom_format_afdata(eeprom_data_record* e) {
    const uint8_t* otp = e->buffer;
    EEPROM_LOG("Enter");
    // A refused section returns before writing, so af_macro, af_infinity and af_starting keep what
    // the host had in them.
    if (otp[kAfFlag] != 1) {
        Say("AF : empty or invalid data");
        g_af_valid = false;
        return;
    }
    g_af_valid = true;
    const uint16_t macro = BigEndian16(otp + kAfMacro);
    const uint16_t infinity = BigEndian16(otp + kAfInfinity);
    // The raw values written here are overwritten below, except af_starting, which keeps the raw
    // infinity.
    e->fields.af_macro = macro;
    e->fields.af_infinity = infinity;
    e->fields.af_starting = infinity;
    EEPROM_LOG("AF : macro %d infinity %d starting %d", macro, infinity, infinity);
    // Widen the calibrated stroke so that the search covers module spread.
    const int32_t macro_s = static_cast<int16_t>(macro);
    const int32_t infinity_s = static_cast<int16_t>(infinity);
    const int32_t stroke = macro_s - infinity_s;
    e->fields.af_macro = ActuatorPosition(macro_s + kMacroMargin * stroke);
    e->fields.af_infinity = ActuatorPosition(infinity_s - kInfinityMargin * stroke);
    EEPROM_LOG("Exit");
}

// Logs 204 gain-map values as 12 rows of 17.
void PrintGainMap(const uint16_t* m) {
    // Named after the caller rather than taken from __func__, so the rows log under the
    // formatter's step name.
    const char* step = "tessa_k47_eeprom_format_pdafgain";
    // 204 / 17 gives 12 rows.
    for (uint32_t row = 0; row < kPdGainValues / kPrintColumns; ++row) {
        const uint16_t* v = m + row * kPrintColumns;
        __android_log_print(ANDROID_LOG_ERROR, nullptr,
                            "%s:%d,%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d,%d, %d, %d, %d, %d\n", step,
                            __LINE__, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                            v[12], v[13], v[14], v[15], v[16]);
    }
}

void tessa_k47_eeprom_format_pdafgain(eeprom_data_record* e) {
    const uint8_t* otp = e->buffer;
    eeprom_data_fields& f = e->fields;
    EEPROM_LOG("Enter");
    EEPROM_LOG("PD: prase pdaf 2d table inside of eeprom");
    // No flag guards this section and no validity flag is kept for it, so an erased image yields
    // maps full of 0xFFFF.
    f.pd_gain_map_format = kPdGainMapFormat;
    // The geometry values lie in this field order, two bytes apart from kPdGeometry.
    uint16_t* geometry[] = {&f.OffsetX, &f.OffsetY, &f.RatioX, &f.RatioY, &f.MapWidth, &f.MapHeight};
    for (uint32_t i = 0; i < 6; ++i) *geometry[i] = LittleEndian16(otp + kPdGeometry + 2 * i);
    for (uint32_t i = 0; i < kPdGainValues; ++i) {
        f.Left_GainMap[i] = LittleEndian16(otp + kPdLeftMap + 2 * i);
        f.Right_GainMap[i] = LittleEndian16(otp + kPdRightMap + 2 * i);
    }
    // The coefficient word is two's complement: 0xFFFB becomes -5.
    f.PD_conversion_coeff[0] = static_cast<int16_t>(LittleEndian16(otp + kPdCoeff));
    EEPROM_LOG("-------------PDAF GAIN DUMP------------");
    EEPROM_LOG("OffsetX %d, OffsetY %d, RatioX %d, RatioY %d,MapWidth %d, MapHeight %d, PD_conversion_coeff[0] %d",
               f.OffsetX, f.OffsetY, f.RatioX, f.RatioY, f.MapWidth, f.MapHeight, f.PD_conversion_coeff[0]);
    EEPROM_LOG("-----------Left_GainMap----------------");
    PrintGainMap(f.Left_GainMap);
    EEPROM_LOG("-----------Right_GainMap----------------");
    PrintGainMap(f.Right_GainMap);
    EEPROM_LOG("Exit");
}

eeprom_lib_record MakeLibRecord() {
    // Value-initialised, so every slot and parameter not set below stays zero.
    eeprom_lib_record lib{};
    lib.func_tbl.get_calibration_items = tessa_k47_eeprom_get_calibration_items;
    lib.func_tbl.format_calibration_data = tessa_k47_eeprom_format_calibration_data;
    lib.func_tbl.do_af_calibration = eeprom_autofocus_calibration;
    lib.func_tbl.do_wbc_calibration = eeprom_whitebalance_calibration;
    lib.func_tbl.do_lsc_calibration = eeprom_lensshading_calibration;
    eeprom_lib_params& p = lib.params;
    // One power step in each direction, differing only in the last field.
    p.power_up[0] = {CAMERA_POWER_VREG, 1, 0, 1};
    p.power_up_count = 1;
    p.power_down[0] = {CAMERA_POWER_VREG, 1, 0, 0};
    p.power_down_count = 1;
    // One read of the whole image from address 0.
    p.mem_maps[0].slave_addr = 0xA0;
    // Word addresses with byte data, starting at address 0 and covering TESSA_K47_OTP_SIZE bytes
    // in one setting.
    p.mem_maps[0].settings[0] = {0, CAMERA_I2C_WORD_ADDR, TESSA_K47_OTP_SIZE, CAMERA_I2C_BYTE_DATA, EEPROM_MEM_READ, 0};
    p.mem_maps[0].num_settings = 1;
    p.num_mem_maps = 1;
    return lib;
}

// Built during static initialisation; tessa_k47_eeprom_open_lib returns its address, so every
// caller of one loaded library shares this record.
eeprom_lib_record g_lib = MakeLibRecord();

}  // namespace

extern "C" {

void* tessa_k47_eeprom_open_lib(void) { return &g_lib; }

// Reports the validity left by the last formatting, so it is meant to follow
// tessa_k47_eeprom_format_calibration_data. Defect-pixel, in-sensor and OIS calibration are
// reported absent on every call.
void tessa_k47_eeprom_get_calibration_items(eeprom_data_record* e) {
    EEPROM_LOG("Enter");
    if (e == nullptr) return;
    eeprom_data_fields& f = e->fields;
    f.is_wbc = g_wb_valid ? 1 : 0;
    f.is_afc = g_af_valid ? 1 : 0;
    f.is_lsc = g_lsc_valid ? 1 : 0;
    f.is_dpc = 0;
    f.is_insensor = 0;
    f.is_ois = 0;
    EEPROM_LOG("is_wbc:%d,is_afc:%d,is_lsc:%d,is_dpc:%d,is_insensor:%d,  is_ois:%d", f.is_wbc, f.is_afc, f.is_lsc,
               f.is_dpc, f.is_insensor, f.is_ois);
}

void tessa_k47_eeprom_format_lensshading(eeprom_data_record* e) {
    // Tests the buffer itself, as this function is exported on its own; the flag is logged as 0
    // when the buffer is unusable.
    if (e == nullptr) return;
    EEPROM_LOG("Enter");
    const uint8_t* otp = e->buffer;
    EEPROM_LOG("lsc flag: %d", ImageUsable(e) ? otp[kLscFlag] : 0);
    if (!ImageUsable(e) || otp[kLscFlag] != 1) {
        g_lsc_valid = false;
        Say("LSC : empty or invalid data");
        return;
    }
    g_lsc_valid = true;
    // Every table in lsc receives the same mesh, read once per grid point.
    for (eeprom_lsc_table& table : e->fields.lsc) table.mesh_size = EEPROM_LSC_GRID_POINTS;
    for (uint32_t i = 0; i < EEPROM_LSC_GRID_POINTS; ++i) {
        // Each grid point takes 8 bytes, R, Gr, Gb and B, each big-endian, so point 220 ends at
        // byte 32 + 1768 - 1 = 1799, the last byte of the lens-shading checksum block.
        const uint8_t* point = otp + kLscGrid + 8 * i;
        for (eeprom_lsc_table& table : e->fields.lsc) {
            table.r_gain[i] = BigEndian16(point);
            table.gr_gain[i] = BigEndian16(point + 2);
            table.gb_gain[i] = BigEndian16(point + 4);
            table.b_gain[i] = BigEndian16(point + 6);
        }
    }
    // Only the first table is logged, as all of them hold the same values.
    const eeprom_lsc_table& first = e->fields.lsc[0];
    EEPROM_LOG("OTP: LSC MESH R MATRIX");
    print_matrix(first.r_gain);
    EEPROM_LOG("OTP: LSC MESH GR MATRIX");
    print_matrix(first.gr_gain);
    EEPROM_LOG("OTP: LSC MESH GB MATRIX");
    print_matrix(first.gb_gain);
    EEPROM_LOG("OTP: LSC MESH B MATRIX");
    print_matrix(first.b_gain);
    Say("Exit");
}

void tessa_k47_eeprom_format_calibration_data(eeprom_data_record* e) {
    Say("Enter");
    // A null record returns before any validity flag is touched, so the flags of the previous
    // image remain.
    if (e == nullptr) {
        Say("failed NULL pointer detected ctrl");
        return;
    }
    EEPROM_LOG("Total bytes in OTP buffer: %d", static_cast<int>(e->fields.num_bytes));
    // An unusable buffer also leaves status unwritten.
    if (!ImageUsable(e)) {
        // Nothing of this image is formatted, so none of its items is valid.
        g_wb_valid = g_lsc_valid = g_af_valid = false;
        SayCheckFailed(e);
        return;
    }
    const uint8_t* otp = e->buffer;
    const CheckResult check = CheckImage(otp);
    // status is written for every usable image, good or not.
    e->fields.status = check.status;
    if (check.status != EEPROM_STATUS_GOOD) {
        Say(check.text);
        SayCheckFailed(e);
    }
    // Each section is formatted under its own flag whatever the check found;
    // the host decides what to do with a failed image.
    tessa_k47_eeprom_get_module_info(otp);
    tessa_k47_eeprom_format_wbdata(e);
    tessa_k47_eeprom_format_lensshading(e);
    tessa_k47_eeprom_format_afdata(e);
    tessa_k47_eeprom_format_pdafgain(e);
}

}  // extern "C"
