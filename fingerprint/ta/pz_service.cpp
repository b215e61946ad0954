// Start-up, the command handler and shutdown of pellorfp.
#include "pz_service.h"

#include <cstdio>

#include "calibration_base.h"
#include "pz_bitmap.h"
#include "factory_steps.h"
#include "pz_flows.h"
#include "le_bytes.h"
#include "pz_pay.h"
#include "ta_command.h"
#include "ta_util.h"

namespace {

// Little-endian readers for request fields; byte 0 is the command id, so fields start at byte 1.
uint32_t GetU32(const uint8_t* p) { return le::Get32(p); }
using le::GetI32;
uint16_t GetU16(const uint8_t* p) { return le::Get16(p); }
using le::PutI32;

// Alias for the compiled-in pz_customer defined at the end of this file.
const pz_customer_parameters& kCustomer = pz_customer;
// Used where a compiled-in value is out of range and no other default is given.
constexpr int32_t kDefaultMaxRecordNum = 75;
constexpr int32_t kDefaultMinEnrollCount = 20;
constexpr int32_t kDefaultMaxPreoverlayRatio = 75;
// The template counts' bounds come from a record nothing in this application sets.
constexpr int32_t kCountUpperBound = 0;
constexpr int32_t kCountLowerDefault = 0;

// The sensor's status block (command 18).
constexpr int32_t kStatusBytes = 10;

// Joined in GetVersion and the start-up log as name_1.0.9 followed by build date and time.
const char kTaVersionName[] = "DB.L";
const char kBuildDate[] = PZ_BUILD_DATE;
const char kBuildTime[] = PZ_BUILD_TIME;
// Copied with its terminating zero (sizeof) right after the 4-byte result by Acknowledge and
// GetFpName.
const char kAckName[] = "pellor";

// Static frames: raw_image and g_out_image point at the first two, GetStatus reads pre-images into
// the third, and g_request holds each command's private copy of the request.
uint8_t g_raw_frame[PZ_FRAME_BYTES];
uint8_t g_out_frame[PZ_FRAME_BYTES];
uint8_t g_pre_image_frame[PZ_FRAME_BYTES];
uint8_t g_request[PZ_REQUEST_MAX];

// The heart-beat registers of ids 55 to 57 and what those commands saved.
constexpr uint16_t kRegHbdSwitch = 0x08B0;
constexpr uint16_t kRegHbdBase = 0x08B2;
constexpr uint16_t kRegChecksum = 0x093E;
constexpr uint16_t kSetA[7] = {0x08C4, 0x08C6, 0x08C8, 0x08CA, 0x08CC, 0x08CE, 0x08D0};
constexpr uint16_t kSetB[7] = {0x08B4, 0x08B6, 0x08B8, 0x08BA, 0x08BC, 0x08C2, 0x08BE};
// What ids 55 and 56 read before writing; the two flags let HbdRegRestore write back only what was
// saved. pz_tz_app_init zeroes it.
struct HbdRegisters {
    bool switch_saved;
    uint16_t old_switch;
    uint16_t new_switch;
    bool swap_saved;
    uint16_t set_a[7];
    uint16_t old_set_b[7];
    uint16_t old_checksum;
    // Kept at 32 bits though only its low 16 bits reach the checksum register.
    uint32_t new_checksum;
};
HbdRegisters g_hbd_regs;

// The command being served: the private copy of its request and the caller's response.
struct Command {
    const uint8_t* in;
    uint32_t in_length;
    uint8_t* out;
    uint32_t out_length;
};

// Stores the low byte of a driver result at PZ_RELAY_OFFSET, for example -1 as 0xFF.
void Relay(const Command& c, int32_t result) { c.out[PZ_RELAY_OFFSET] = static_cast<uint8_t>(result & 0xFF); }

// Reads 32-bit fields at bytes 1 and 5, which is why each command using it is listed with 9
// request bytes.
void Acknowledge(const Command& c, const char* name) {
    PutI32(c.out, 1);
    ta_memcpy(c.out + 4, kAckName, static_cast<int32_t>(sizeof kAckName));
    TA_INFO(name, "[%-20s]PZ_TA: ver:%d, age:%d", GetI32(c.in + 1), GetI32(c.in + 5));
    TA_INFO(name, "[%-20s]PZ_TA: cmd0.name:%s, cmd0.featureID:%d", kAckName, 0);
}

// The raw record holds 16-bit pixels and the output record 8-bit ones; capacities are clamped to
// PZ_FRAME_BYTES and negative sides count as 0, so a 160 x 160 sensor gives 51200 and 25600 bytes.
void SetUpImages(pz_service_state& s) {
    const pq_sensor_config_t& config = pq_sensor_config;
    const int16_t cols = static_cast<int16_t>(config.cols);
    const int16_t rows = static_cast<int16_t>(config.rows);
    const uint32_t pixels = static_cast<uint32_t>(config.cols > 0 ? config.cols : 0) *
                            static_cast<uint32_t>(config.rows > 0 ? config.rows : 0);
    s.raw_image = SensorImage{};
    s.raw_image.buffer = g_raw_frame;
    s.raw_image.width = cols;
    s.raw_image.height = rows;
    s.raw_image.bits_per_pixels = 16;
    s.raw_image.channels = 1;
    s.raw_image.capacity = pixels * 2u <= PZ_FRAME_BYTES ? pixels * 2u : PZ_FRAME_BYTES;
    s.raw_image.frame_count = 1;
    s.g_out_image = SensorImage{};
    s.g_out_image.buffer = g_out_frame;
    s.g_out_image.width = cols;
    s.g_out_image.height = rows;
    s.g_out_image.bits_per_pixels = 8;
    s.g_out_image.channels = 1;
    s.g_out_image.capacity = pixels <= PZ_FRAME_BYTES ? pixels : PZ_FRAME_BYTES;
    s.g_out_image.frame_count = 1;
    if (config.gsc_supported != 0) s.raw_image.pnLiveData = s.gsc_records[0];
    // Points g_out_image back at its own frame and attaches the second GSC record when GSC is
    // supported.
    pz_out_image_home();
}

// Fills every slot with a default first, then lets each customer value that passes its range check
// replace it, logging the ones that do not.
void GenCustomerDefineParameter(pz_service_state& s) {
    const char* name = "gen_customer_define_parameter";
    const pz_customer_parameters& p = kCustomer;
    const int32_t min_count = p.enroll_min_enroll_count >= 8 && p.enroll_min_enroll_count <= 20
                                  ? p.enroll_min_enroll_count
                                  : kDefaultMinEnrollCount;
    // Slots 3, 4 and 5 take the customer's minimum count, record number and preoverlay ratio
    // directly; 4 and 5 are overwritten below when out of range, while 3 was already clamped in
    // min_count.
    const int32_t initial[8] = {0, 1, 5, min_count, p.enroll_max_record_num, p.enroll_max_preoverlay_ratio, 65, 15};
    for (int32_t i = 0; i < 8; ++i) s.enroll_params[i] = initial[i];
    s.identify_params[0] = 65;
    s.identify_params[1] = 15;
    s.template_counts[0] = kCountLowerDefault;
    s.template_counts[1] = kCountUpperBound;
    // The comparison is unsigned, so a negative value fails: -1 becomes 4294967295, above any hi.
    auto in = [](int32_t v, uint32_t lo, uint32_t hi) {
        return static_cast<uint32_t>(v) >= lo && static_cast<uint32_t>(v) <= hi;
    };
    if (p.enroll_restrict_duplicate <= 1) {
        s.enroll_params[0] = static_cast<int32_t>(p.enroll_restrict_duplicate);
    } else {
        TA_INFO(name, "[%-20s]Customer define value invaild,Enroll_Restrict_Duplicate used default value!");
    }
    if (p.enroll_restrict_rollback <= 1) {
        s.enroll_params[1] = static_cast<int32_t>(p.enroll_restrict_rollback);
    } else {
        TA_INFO(name, "[%-20s]Customer define value invaild,Enroll_Restrict_Rollback used default value!");
    }
    if (!in(p.enroll_max_record_num, 2, 100)) {
        s.enroll_params[4] = kDefaultMaxRecordNum;
        TA_INFO(name, "[%-20s]Customer define value invaild,Enroll_Max_Record_Num used default value!");
    }
    if (!in(p.enroll_min_enroll_count, 8, 20)) {
        TA_INFO(name, "[%-20s]Customer define value invaild,Enroll_Min_Enroll_Count used default value!");
    }
    if (!in(p.enroll_max_preoverlay_ratio, 1, 100)) {
        s.enroll_params[5] = kDefaultMaxPreoverlayRatio;
        TA_INFO(name, "[%-20s]Customer define value invaild,Enroll_Max_Preoverlay_Ratio used default value!");
    }
    if (in(p.enroll_image_coverage, 1, 100)) {
        s.enroll_params[6] = p.enroll_image_coverage;
    } else {
        TA_INFO(name, "[%-20s]Customer define value invaild,Enroll_image_coverage used default value!");
    }
    if (in(p.enroll_image_quality, 1, 100)) {
        s.enroll_params[7] = p.enroll_image_quality;
    } else {
        TA_INFO(name, "[%-20s]Customer define value invaild,Enroll_image_quality used default value!");
    }
    // The study count is checked first because the register count's upper bound is whatever
    // template_counts[1] ends as.
    if (p.template_study_count >= p.enroll_min_enroll_count && p.template_study_count <= kCountUpperBound) {
        s.template_counts[1] = p.template_study_count;
    } else {
        TA_INFO(name, "[%-20s]Customer define value invaild,Template_Study_Count used default value!");
    }
    if (p.template_register_count >= p.enroll_min_enroll_count && p.template_register_count <= s.template_counts[1]) {
        s.template_counts[0] = p.template_register_count;
    } else {
        TA_INFO(name, "[%-20s]Customer define value invaild,Template_Register_Count used default value!");
    }
    if (in(p.identify_image_coverage, 1, 100)) {
        s.identify_params[0] = p.identify_image_coverage;
    } else {
        TA_INFO(name, "[%-20s]Customer define value invaild,Identify_image_coverage used default value!");
    }
    if (in(p.identify_image_quality, 1, 100)) {
        s.identify_params[1] = p.identify_image_quality;
    } else {
        TA_INFO(name, "[%-20s]Customer define value invaild,Identify_image_quality used default value!");
    }
}

// ---- Commands ----

// The pre-image is decided from a private copy of the status: the response
// lies in normal-world memory, which the caller may rewrite meanwhile.
void GetStatus(const Command& c) {
    pz_service_state& s = pz_state;
    uint8_t status[kStatusBytes] = {0};
    const int32_t rc = pq_get_status(status);
    if (rc == 0) ta_memcpy(c.out, status, kStatusBytes);
    // The relay byte is written after the copy, so it wins if the offset falls within the ten
    // status bytes.
    Relay(c, rc);
    if (rc != 0) return;
    const uint8_t event = status[1];
    if (event == 0xC0 && s.current_mode == 3) {
        // A copy of the raw record with only the buffer and capacity replaced, so raw_image keeps
        // g_raw_frame.
        SensorImage image = s.raw_image;
        image.buffer = g_pre_image_frame;
        image.capacity = PZ_FRAME_BYTES;
        s.pre_image = pq_read_image(&image) == 0 ? 1 : 0;
    } else if ((event == 0xC0 && s.current_mode == 0) || (event == 0xB0 && (status[5] & 1u) != 0)) {
        s.pre_image = 0;
    }
}

void ReadHbd(const Command& c) {
    const char* name = "FP_REQUEST_READ_HBD";
    const int64_t start = ta_get_uptime();
    uint16_t samples[11] = {0};
    const int32_t rc = pq_read_hbd_data(samples, 10);
    Relay(c, rc);
    int32_t input[5];
    for (int32_t i = 0; i < 5; ++i) {
        // Samples are reversed: input[0] is samples[4]; samples[5] is the LED value logged below.
        input[i] = samples[4 - i];
        pz_state.hbd_raw[i] = samples[4 - i];
    }
    TA_INFO(name, "[%-20s]pz_main.c: Led = %d", samples[5]);
    TA_INFO(name, "[%-20s]HBData transport. use:%lldms", static_cast<long long>(ta_get_uptime() - start));
    HbdResult result{};
    HeartBeatAlgorithm(input, &result);
    TA_INFO(name, "[%-20s]HeartBeatAlgorithm Result. use:%lldms", static_cast<long long>(ta_get_uptime() - start));
    TA_INFO(name, "[%-20s]Pz_main -----  HeartBeatAlgorithm(HeartBeatRate) = %d", static_cast<int8_t>(result.rate));
    TA_INFO(name, "[%-20s]Pz_main -----  HeartBeatAlgorithm(HBD_Status) = %d", result.confidence);
    // A 28-byte response: rate, confidence, two reserved bytes, five 32-bit samples at 4..23, the
    // beat at 24 and three reserved bytes.
    uint8_t* o = c.out;
    o[0] = result.rate;
    o[1] = result.confidence;
    o[2] = result.reserved0[0];
    o[3] = result.reserved0[1];
    for (int32_t i = 0; i < 5; ++i) PutI32(o + 4 + 4 * i, result.samples[i]);
    o[24] = result.beat;
    for (int32_t i = 0; i < 3; ++i) o[25 + i] = result.reserved1[i];
}

void SetHbdSwitch(const Command& c) {
    uint16_t value = 0;
    pq_read_reg(kRegHbdSwitch, &value);
    g_hbd_regs.old_switch = value;
    // Sets bit 2 and keeps the others: 0x0011 becomes 0x0015.
    g_hbd_regs.new_switch = static_cast<uint16_t>(value | 0x0004u);
    g_hbd_regs.switch_saved = true;
    pq_write_reg(kRegHbdSwitch, g_hbd_regs.new_switch);
    PutI32(c.out, g_hbd_regs.new_switch);
}

// Copies each set A register into the matching set B register, saving set B's old values and the
// old checksum for id 57.
void HbdRegApply() {
    HbdRegisters& r = g_hbd_regs;
    for (int32_t i = 0; i < 7; ++i) pq_read_reg(kSetA[i], &r.set_a[i]);
    for (int32_t i = 0; i < 7; ++i) pq_read_reg(kSetB[i], &r.old_set_b[i]);
    for (int32_t i = 0; i < 7; ++i) pq_write_reg(kSetB[i], r.set_a[i]);
    pq_read_reg(kRegChecksum, &r.old_checksum);
    // Keeps value + checksum of the registers as they were (32-bit arithmetic).
    uint32_t sum = static_cast<uint32_t>(r.old_checksum) + r.old_switch - r.new_switch;
    // Example: a switch going from 0x0010 to 0x0014 adds -4 and one set B register going from
    // 0x0100 to 0x0120 adds -0x20, turning a checksum of 0x1000 into 0x0FDC; without id 55 both
    // switch values are 0 from init and add nothing.
    for (int32_t i = 0; i < 7; ++i) sum += static_cast<uint32_t>(r.old_set_b[i]) - r.set_a[i];
    r.new_checksum = sum;
    r.swap_saved = true;
    pq_write_reg(kRegChecksum, static_cast<uint16_t>(sum & 0xFFFFu));
}

void HbdRegRestore() {
    HbdRegisters& r = g_hbd_regs;
    // Only what ids 55 and 56 saved goes back.
    if (r.swap_saved) {
        // Set B and the switch go back before the checksum, which is written last.
        for (int32_t i = 0; i < 7; ++i) pq_write_reg(kSetB[i], r.old_set_b[i]);
    }
    if (r.switch_saved) pq_write_reg(kRegHbdSwitch, r.old_switch);
    if (r.swap_saved) pq_write_reg(kRegChecksum, r.old_checksum);
}

void GscHbdCheck(const Command& c) {
    const char* name = "FP_REQUEST_GSC_HBD_RET";
    int32_t result[10] = {0};
    uint16_t samples[11] = {0};
    TA_INFO(name, "[%-20s]PZ_TA: FP_REQUEST_GSC_HBD_RET");
    // The response is 40 bytes: the five reversed samples, the LED, the average, then three flags.
    pq_read_hbd_data(samples, 10);
    int32_t sum = 0;
    for (int32_t i = 0; i < 5; ++i) {
        result[i] = samples[4 - i];
        sum += result[i];
    }
    const int32_t led = samples[5];
    result[5] = led;
    TA_INFO(name, "[%-20s]pz_main.c: Led = %d", led);
    for (int32_t i = 0; i < 5; ++i) TA_INFO(name, "[%-20s]allRawData[%d] = %d", i, result[i]);
    const int32_t average = sum / 5;
    result[6] = average;
    TA_INFO(name, "[%-20s]1. averValue:allRawData[6] = %d", average);
    // The unsigned difference flags an average outside 500..3500: 400 gives -100, which wraps to a
    // huge value, and 3600 gives 3100, above 3000; both set 1.
    result[7] = (static_cast<uint32_t>(average - 500) > 3000u || led > 255) ? 1 : 0;
    const int32_t base = pz_state.hbd_base;
    int32_t difference = base - average;
    // Absolute difference: base 1000 and average 1200 give -200, replaced by 200.
    if (difference < 1) difference = average - base;
    TA_INFO(name, "[%-20s]2. abs = %d", difference);
    result[8] = difference > 300 ? 1 : 0;
    TA_INFO(name, "[%-20s]3. hdbBase = %d", base);
    // Signed, so any average at or above the base passes; only a base more than 1000 above it
    // gives 0.
    result[9] = base - average < 1001 ? 1 : 0;
    for (int32_t i = 0; i < 10; ++i) PutI32(c.out + 4 * i, result[i]);
}

void ReadMem(const Command& c) {
    const char* name = "FP_REQUEST_DEBUG_READ_MEM";
    // Address is the low 16 bits of the field at byte 1 and the length is at byte 5;
    // MemoryLengthFits has already held the length to 128, the size of `buffer`.
    const uint16_t address = static_cast<uint16_t>(GetU32(c.in + 1) & 0xFFFFu);
    const uint32_t length = GetU32(c.in + 5);
    uint8_t buffer[128] = {0};
    const int32_t rc = pq_read_bytes(address, buffer, length);
    Relay(c, rc);
    if (length == 2) {
        TA_INFO(name, "[%-20s]read mem. addr=0x%x, value=0x%x", static_cast<uint32_t>(address),
                static_cast<uint32_t>(buffer[0] | buffer[1] << 8));
    } else {
        TA_INFO(name, "[%-20s]read mem. addr=0x%x", static_cast<uint32_t>(address));
        for (uint32_t i = 0; i < length / 2; ++i) TA_INFO(name, "[%-20s]%d,", buffer[i]);
    }
    TA_INFO(name, "[%-20s]read mem end");
}

// Relays a driver operation with one output byte; the byte goes to response
// byte 0 when the operation gives 0.
void RelayOut(const Command& c, int32_t (*op)(uint8_t*)) {
    uint8_t out = 0;
    const int32_t rc = op(&out);
    Relay(c, rc);
    if (rc == 0) c.out[0] = out;
}

// Adapts pq_download_cfg to RelayOut's one-argument shape, with 0 as its second argument.
int32_t DownloadCfg(uint8_t* out) { return pq_download_cfg(out, 0); }

// Id 42: the TA version text, the firmware's 16 version bytes and the
// matching library's version, each in its own 64-byte field.
void GetVersion(const Command& c) {
    // The three 64-byte fields are cleared first; snprintf stops at 64 bytes and keeps a
    // terminating zero.
    ta_memset(c.out, 0, 192);
    std::snprintf(reinterpret_cast<char*>(c.out), 64, "%s_%x.%x.%x (%s %s)", kTaVersionName, 1u, 0u, 9u, kBuildDate,
                  kBuildTime);
    pq_get_version(c.out + 64);
    getAlgorithmVersion(reinterpret_cast<char*>(c.out + 128));
}

// Id 20: the first call after loading only arms the update.
void UpdateCalibration(const Command& c) {
    pz_service_state& s = pz_state;
    int32_t result = 0;
    // calibration_armed is cleared by pz_tz_app_init, so only the second and later calls run the
    // update, with BASE_REASON_SYSCALL; the arming call answers 0.
    if (s.calibration_armed == 0) {
        s.calibration_armed = 1;
    } else {
        result = updateCalibrationB(BASE_REASON_SYSCALL);
    }
    PutI32(c.out, result);
    TA_INFO("FP_REQUEST_UPDATE_CALIBRATION", "[%-20s]PZ_TA: FP_REQUEST_UPDATE_CALIBRATION END %d", 0);
}

// Id 41: mode 0 runs the update with the request's reason (once more when a
// first boot could not calibrate), mode 1 the pending one.
void PreprocessInit(const Command& c) {
    const char* name = "FP_REQUEST_PREPROCESS_INIT";
    pz_service_state& s = pz_state;
    const int32_t mode = GetI32(c.in + 1);
    const int32_t reason = GetI32(c.in + 5);
    TA_INFO(name, "[%-20s]FP_REQUEST_PREPROCESS_INIT, mode = %d  reason = %d", mode, reason);
    // Any other mode returns without writing the response.
    if (mode != 0 && mode != 1) return;
    int32_t result = 0;
    if (mode == 0) {
        result = updateCalibrationB(reason);
        // Result 130 gets exactly one more attempt; its result is the one reported.
        if (result == 130) result = updateCalibrationB(reason);
    } else {
        result = updateCalibrationBIfNeeded(reason);
    }
    PutI32(c.out, result);
    // Set from the final result of either mode.
    s.g_IfUpdateCalibrationBSuccess = result == 0 ? 1 : 0;
    TA_INFO(name, "[%-20s]g_IfUpdateCalibrationBSuccess = %d", s.g_IfUpdateCalibrationBSuccess);
}

// Start-up's probe of the enrolment limits: one session is made and released
// again; the count it gives back is only logged.
void ProbeEnrolLimits(pz_service_state& s) {
    const char* name = "pz_tz_app_init";
    // In and out for enrolStartEx: 50 goes in, the library's figure comes back, and it is set to 0
    // when no session starts.
    int32_t max_templates = 50;
    EnrolSession* session = enrolStartEx(&max_templates);
    if (session != nullptr) {
        session->nMaxNum = static_cast<int16_t>(kCustomer.enroll_min_enroll_count);
        enrolFinish(session);
    } else {
        TA_ERROR(name, "[%-20s]enrolStartEx failed");
        max_templates = 0;
    }
    // Start-up value; id 43 can change it later within 5..40.
    s.gEnrollMaxCnt = kCustomer.enroll_min_enroll_count;
    TA_INFO(name, "[%-20s]gEnrollMaxCnt = %d , Max enroll = %d.", s.gEnrollMaxCnt, max_templates);
}

// ---- The command table ----

void Init(const Command& c) {
    pz_service_state& s = pz_state;
    // The handle is read from bytes 1..4; the 0xFF test below looks at byte 1, the handle's low
    // byte, and then replaces the 0 result with the SPI test's.
    s.g_tee_device_handle = GetU32(c.in + 1);
    TA_INFO("FP_REQUEST_INIT", "[%-20s]PZ_TA: FP_REQUEST_INIT, g_tee_device_handle:%d",
            static_cast<int32_t>(s.g_tee_device_handle));
    PutI32(c.out, 0);
    if (c.in[1] == 0xFF) {
        uint8_t block[16] = {0};
        const int32_t rc = pq_spi_test(block);
        PutI32(c.out, rc);
        TA_INFO("FP_REQUEST_INIT", "[%-20s]check spi again, result : %d", rc);
    }
}

void Reset(const Command& c) { Acknowledge(c, "FP_REQUEST_RESET"); }
void ChangeFpName(const Command& c) { Acknowledge(c, "FP_REQUEST_CHANGE_FP_NAME"); }
void CancelRecognize(const Command& c) { Acknowledge(c, "FP_REQUEST_CANCEL_RECOGNIZE"); }
void ChangeFpPwd(const Command& c) { Acknowledge(c, "FP_REQUEST_CHANGE_FP_PWD"); }
void LoadAlgoParams(const Command& c) { Acknowledge(c, "FP_REQUEST_LOAD_FPALGO_PARAMS"); }

void SetMode(const Command& c) {
    // Recorded before the driver call and kept even if it fails; GetStatus decides pre-images by
    // it.
    pz_state.current_mode = c.in[1];
    Relay(c, pq_set_mode(c.in[1]));
}

void GetMode(const Command& c) {
    uint32_t mode = 0;
    const int32_t rc = pq_get_mode(&mode);
    // The mode byte is written even when the read fails, and the relay byte follows it.
    c.out[0] = static_cast<uint8_t>(mode & 0xFFu);
    Relay(c, rc);
}

void GetFpName(const Command& c) {
    pz_service_state& s = pz_state;
    const int32_t slot = GetI32(c.in + 1);
    int32_t feature = 0;
    // Slots 1..5 map to records 0..4, and only a record with status 2 gives its feature id;
    // anything else answers 0.
    if (slot >= 1 && slot <= 5 && s.gFpEnrollRecords[slot - 1].status == 2) {
        feature = s.gFpEnrollRecords[slot - 1].feature_id;
    }
    PutI32(c.out, feature);
    ta_memcpy(c.out + 4, kAckName, static_cast<int32_t>(sizeof kAckName));
    TA_INFO("FP_REQUEST_GET_FP_NAME", "[%-20s]PZ_TA: index %d name:%s, cmd0.featureID:%d", slot, kAckName, feature);
}

void DriverTest(const Command&) { TA_INFO("FP_REQUEST_DRIVERTEST", "[%-20s]PZ_TA: FP_REQUEST_DRIVERTEST"); }
void ClearStatus(const Command& c) { Relay(c, pq_clear_status(GetU16(c.in + 1))); }
void EsdCheck(const Command& c) { RelayOut(c, pq_esd_check); }
void FwIsUpdate(const Command& c) { RelayOut(c, pq_fw_is_update); }
void FwUpdatePre(const Command& c) { RelayOut(c, pq_fw_update_pre); }

void FwUpdate(const Command& c) {
    // The stable check is turned off after every update attempt, whatever its result.
    RelayOut(c, pq_fw_update);
    pq_enable_check_stable(0);
}

void DownloadConfig(const Command& c) { RelayOut(c, DownloadCfg); }
// The driver writes its status straight into the response, then the relay byte follows.
void GetLbStatus(const Command& c) { Relay(c, pq_get_lbstatus(c.out)); }
void SetLbStatus(const Command& c) { Relay(c, pq_set_lbstatus(c.in[1])); }

void GetForceValue(const Command& c) {
    // The output lands in the private copy of the request, never in shared memory.
    uint8_t* out = const_cast<uint8_t*>(c.in) + 1;
    Relay(c, pq_get_forcevalue(out));
}

// The flows and the bitmap commands read the id from the private copy.
void Flow(const Command& c) { pz_flow_command(c.in[0], c.in, c.in_length, c.out); }
void Bitmap(const Command& c) { pz_bitmap_command(c.in[0], c.in, c.in_length, c.out); }

void GetSensorSize(const Command& c) {
    // Rows first, then columns.
    PutI32(c.out, pq_sensor_config.rows);
    PutI32(c.out + 4, pq_sensor_config.cols);
}

void ReadPreImage(const Command& c) {
    const int32_t rc = pq_read_pre_image();
    // The driver result goes both to byte 0 and to the relay byte.
    c.out[0] = static_cast<uint8_t>(rc & 0xFF);
    Relay(c, rc);
}

void Nothing(const Command&) {}

void MpTest(const Command& c) {
    const int32_t step = GetI32(c.in + 1);
    TA_INFO("FP_REQUEST_MP_TEST", "[%-20s]requestCmd = 36, step = %d", step);
    // The record area is cleared first so the test's output holds no bytes from an earlier
    // response.
    ta_memset(c.out, 0, PQ_MP_RECORD_BYTES);
    pq_mp_test_main(c.out, step);
}

void SetEnrollCount(const Command& c) {
    pz_service_state& s = pz_state;
    const int32_t count = GetI32(c.in + 1);
    // Clamped to 5..40: 50 becomes 40, 3 becomes 5.
    s.gEnrollMaxCnt = count > 40 ? 40 : (count < 5 ? 5 : count);
    TA_INFO("FP_REQUEST_SET_ENROLL_CNT", "[%-20s]PZ_TA: FP_REQUEST_SET_ENROLL_CNT cnt = %d", s.gEnrollMaxCnt);
}

void GetEnrollCount(const Command& c) {
    PutI32(c.out, pz_state.gEnrollMaxCnt);
    TA_INFO("FP_REQUEST_GET_ENROLL_CNT", "[%-20s]PZ_TA: FP_REQUEST_GET_ENROLL_CNT cnt = %d", pz_state.gEnrollMaxCnt);
}

// Address from byte 1 and length from byte 9; ReadLengthFits keeps the length at or below
// PZ_RELAY_OFFSET, so the read stays in front of the relay byte.
void ReadBytes(const Command& c) { Relay(c, pq_read_bytes(GetU16(c.in + 1), c.out, GetU32(c.in + 9))); }
// Address from byte 1, length from byte 5 and data from byte 13 of the private copy.
void WriteBytes(const Command& c) { Relay(c, pq_write_bytes(GetU16(c.in + 1), c.in + 13, GetU16(c.in + 5))); }

void InitHbdAlgorithm(const Command& c) {
    InitialHBAlgorithmBuffer();
    Relay(c, 0);
}

void CtrlSampling(const Command& c) {
    const int32_t flag = GetI32(c.in + 1);
    // 1 stops sampling and 0 starts it; the relay is 1 for every flag.
    if (flag == 1) {
        pq_stop_sampling();
    } else if (flag == 0) {
        pq_start_sampling();
    } else {
        TA_INFO("FP_REQUEST_CTRL_SAMPLING", "[%-20s]Undefined value");
    }
    Relay(c, 1);
}

void CheckGsc(const Command&) {
    if (pq_sensor_config.gsc_supported != 0) {
        pz_util_checkGsc();
    } else {
        TA_INFO("FP_REQUEST_GET_GSC_IN_GETBITMAP", "[%-20s]not support Gsc function");
    }
}

// The payload is everything after the id byte.
void AuthTokenHmac(const Command& c) { Relay(c, pq_gen_auth_token_hmac(c.in + 1, c.in_length - 1, c.out)); }

void ReadHbdBase(const Command& c) {
    // Stored in state so GscHbdCheck can compare against it.
    pq_read_reg(kRegHbdBase, &pz_state.hbd_base);
    PutI32(c.out, pz_state.hbd_base);
}

void HbdApply(const Command&) { HbdRegApply(); }
void HbdRestore(const Command&) { HbdRegRestore(); }
void CalibrationUpdateNeeded(const Command& c) { PutI32(c.out, isCalibrationBUpdateNeeded()); }

void EnableGsc(const Command& c) {
    const int32_t flag = GetI32(c.in + 1);
    // The flag is taken only when GSC is supported, though it is always logged.
    if (pq_sensor_config.gsc_supported != 0) pz_state.g_enablegsc = flag;
    TA_INFO("FP_REQUEST_DEBUG_ENABLE_GSC", "[%-20s][FP_REQUEST_DEBUG_ENABLE_GSC] flag = %d", flag);
}

void GetLastGsc(const Command& c) {
    // The 18 values pz_util_checkGsc last copied.
    for (int32_t i = 0; i < 18; ++i) PutI32(c.out + 4 * i, pz_state.last_gsc[i]);
}

void GetHbdRaw(const Command& c) {
    for (int32_t i = 0; i < 5; ++i) PutI32(c.out + 4 * i, pz_state.hbd_raw[i]);
}

void SetRegisterPause(const Command& c) {
    pz_state.register_pause = c.in[1] != 0 ? 1 : 0;
    if (c.in[1] != 0) {
        TA_INFO("FP_REQUEST_SET_REGIDTER_PAUSE", "[%-20s]PZ_TA: FP_REQUEST_SET_REGIDTER_PAUSE enable :%d!", c.in[1]);
    } else {
        TA_INFO("FP_REQUEST_SET_REGIDTER_PAUSE", "[%-20s]PZ_TA: FP_REQUEST_SET_REGIDTER_PAUSE disable:%d!", c.in[1]);
    }
}

void EnableCheckStable(const Command& c) { pq_enable_check_stable(GetI32(c.in + 1)); }

// The lengths a command finds inside its request; false refuses it.
bool ReadLengthFits(const Command& c) { return GetU32(c.in + 9) <= PZ_RELAY_OFFSET; }

bool WriteLengthFits(const Command& c) {
    const uint32_t length = GetU16(c.in + 5);
    // The length is even, bounded by PQ_SPI_MAX_WRITE, and its data must end inside the copy:
    // length 6 needs at least 19 request bytes, so 18 is refused.
    return length % 2 == 0 && length <= PQ_SPI_MAX_WRITE && 13u + length <= c.in_length;
}

bool MemoryLengthFits(const Command& c) { return GetU32(c.in + 5) <= 128; }

bool DeleteListFits(const Command& c) {
    // 0 from pz_delete_request_bytes means the list cannot be sized and the command is refused.
    const uint32_t need = pz_delete_request_bytes(c.in);
    return need != 0 && need <= c.in_length;
}

enum CommandId : int32_t {
    kInit = 1, kReset = 2, kSetMode = 3, kGetMode = 4, kRegister = 5, kCancelRegister = 6, kSaveRegister = 7,
    kGetFpName = 8, kChangeFpName = 9, kRecognize = 10, kCancelRecognize = 11, kDeleteFingers = 12,
    kListFingers = 13, kChangeFpPwd = 14, kLoadAlgoParams = 16, kDriverTest = 17, kGetStatus = 18,
    kClearStatus = 19, kUpdateCalibration = 20, kEsdCheck = 21, kFwIsUpdate = 22, kFwUpdatePre = 23,
    kFwUpdate = 24, kDownloadConfig = 25, kGetLbStatus = 26, kSetLbStatus = 27, kGetForceValue = 28,
    kGetBitmap = 29, kTransferImage = 30, kSaveBitmapTemplate = 31, kVerifyImage = 32, kCancelBitmapEnrol = 33,
    kDeleteBitmapTemplates = 34, kGetSensorSize = 35, kMpTest = 36, kDeviceOnly37 = 37, kReadPreImage = 38,
    kUpdateTemplate = 39, kNoOperation = 40, kPreprocessInit = 41, kGetVersion = 42, kSetEnrollCount = 43,
    kGetEnrollCount = 44, kReadBytes = 45, kWriteBytes = 46, kReadHbd = 47, kInitHbdAlgorithm = 48,
    kCtrlSampling = 49, kCheckGsc = 50, kAuthTokenHmac = 51, kDeviceOnly52 = 52, kDeviceOnly53 = 53,
    kReadHbdBase = 54, kSetHbdSwitch = 55, kHbdApply = 56, kHbdRestore = 57, kShareMemory = 58,
    kTransferBitmap = 59, kCalibrationUpdateNeeded = 60, kSetActiveGroup = 61, kDeviceOnly101 = 101,
    kDebugReadImage = 102, kDebugEnableGsc = 103, kDebugReadMem = 104, kGetLastGsc = 105, kGetHbdRaw = 106,
    kGscHbdCheck = 107, kSetRegisterPause = 108, kLoadAllData = 109, kEnableCheckStable = 110,
};

// One command: the request bytes it reads (the id counts), the check of the
// lengths inside its request, whether it needs the sensor, and what it runs.
// An id the sensor serves but this application does not has no handler.
struct CommandSpec {
    // request_bytes counts the id byte: SetMode's 2 are the id and the mode, ReadBytes' 13 the id
    // and fields at 1, 5 and 9.
    CommandId id;
    uint32_t request_bytes;
    bool (*check)(const Command&);
    // Checked by pz_check_spi_switch to decide whether the sensor is opened and closed around the
    // command.
    bool device;
    void (*handler)(const Command&);
};

constexpr bool kDevice = true;
constexpr bool kNoDevice = false;

// An entry with a null handler is admitted and opens the sensor, but Dispatch only logs it.
const CommandSpec kCommands[] = {
    {kInit, 5, nullptr, kDevice, Init},
    {kReset, 9, nullptr, kNoDevice, Reset},
    {kSetMode, 2, nullptr, kDevice, SetMode},
    {kGetMode, 1, nullptr, kDevice, GetMode},
    {kRegister, 1, nullptr, kDevice, Flow},
    {kCancelRegister, 1, nullptr, kNoDevice, Flow},
    {kSaveRegister, 9, nullptr, kNoDevice, Flow},
    {kGetFpName, 5, nullptr, kNoDevice, GetFpName},
    {kChangeFpName, 9, nullptr, kNoDevice, ChangeFpName},
    {kRecognize, 9, nullptr, kDevice, Flow},
    {kCancelRecognize, 9, nullptr, kNoDevice, CancelRecognize},
    {kDeleteFingers, 5, DeleteListFits, kNoDevice, Flow},
    {kListFingers, 1, nullptr, kNoDevice, Flow},
    {kChangeFpPwd, 9, nullptr, kNoDevice, ChangeFpPwd},
    {kLoadAlgoParams, 9, nullptr, kNoDevice, LoadAlgoParams},
    {kDriverTest, 1, nullptr, kDevice, DriverTest},
    {kGetStatus, 1, nullptr, kDevice, GetStatus},
    {kClearStatus, 3, nullptr, kDevice, ClearStatus},
    {kUpdateCalibration, 1, nullptr, kDevice, UpdateCalibration},
    {kEsdCheck, 1, nullptr, kDevice, EsdCheck},
    {kFwIsUpdate, 1, nullptr, kDevice, FwIsUpdate},
    {kFwUpdatePre, 1, nullptr, kDevice, FwUpdatePre},
    {kFwUpdate, 1, nullptr, kDevice, FwUpdate},
    {kDownloadConfig, 1, nullptr, kDevice, DownloadConfig},
    {kGetLbStatus, 1, nullptr, kDevice, GetLbStatus},
    {kSetLbStatus, 2, nullptr, kDevice, SetLbStatus},
    {kGetForceValue, 1, nullptr, kDevice, GetForceValue},
    {kGetBitmap, 9, nullptr, kDevice, Bitmap},
    {kTransferImage, 13, nullptr, kNoDevice, Bitmap},
    {kSaveBitmapTemplate, 2, nullptr, kNoDevice, Bitmap},
    {kVerifyImage, 13, nullptr, kNoDevice, Bitmap},
    {kCancelBitmapEnrol, 1, nullptr, kNoDevice, Bitmap},
    {kDeleteBitmapTemplates, 2, nullptr, kNoDevice, Bitmap},
    {kGetSensorSize, 1, nullptr, kDevice, GetSensorSize},
    {kMpTest, 5, nullptr, kDevice, MpTest},
    {kDeviceOnly37, 1, nullptr, kDevice, nullptr},
    {kReadPreImage, 1, nullptr, kDevice, ReadPreImage},
    {kUpdateTemplate, 5, nullptr, kDevice, Flow},
    {kNoOperation, 1, nullptr, kNoDevice, Nothing},
    {kPreprocessInit, 9, nullptr, kDevice, PreprocessInit},
    {kGetVersion, 1, nullptr, kDevice, GetVersion},
    {kSetEnrollCount, 5, nullptr, kNoDevice, SetEnrollCount},
    {kGetEnrollCount, 1, nullptr, kNoDevice, GetEnrollCount},
    {kReadBytes, 13, ReadLengthFits, kDevice, ReadBytes},
    {kWriteBytes, 13, WriteLengthFits, kDevice, WriteBytes},
    {kReadHbd, 1, nullptr, kDevice, ReadHbd},
    {kInitHbdAlgorithm, 1, nullptr, kDevice, InitHbdAlgorithm},
    {kCtrlSampling, 5, nullptr, kDevice, CtrlSampling},
    {kCheckGsc, 1, nullptr, kDevice, CheckGsc},
    {kAuthTokenHmac, 1 + PAY_REQUEST_BYTES, nullptr, kNoDevice, AuthTokenHmac},
    {kDeviceOnly52, 1, nullptr, kDevice, nullptr},
    {kDeviceOnly53, 1, nullptr, kDevice, nullptr},
    {kReadHbdBase, 1, nullptr, kDevice, ReadHbdBase},
    {kSetHbdSwitch, 1, nullptr, kDevice, SetHbdSwitch},
    {kHbdApply, 1, nullptr, kDevice, HbdApply},
    {kHbdRestore, 1, nullptr, kDevice, HbdRestore},
    {kShareMemory, 12, nullptr, kNoDevice, Bitmap},
    {kTransferBitmap, 13, nullptr, kDevice, Bitmap},
    {kCalibrationUpdateNeeded, 1, nullptr, kDevice, CalibrationUpdateNeeded},
    {kSetActiveGroup, 5, nullptr, kNoDevice, Flow},
    {kDeviceOnly101, 1, nullptr, kDevice, nullptr},
    {kDebugReadImage, 5, nullptr, kDevice, Bitmap},
    {kDebugEnableGsc, 5, nullptr, kNoDevice, EnableGsc},
    {kDebugReadMem, 13, MemoryLengthFits, kDevice, ReadMem},
    {kGetLastGsc, 1, nullptr, kDevice, GetLastGsc},
    {kGetHbdRaw, 1, nullptr, kDevice, GetHbdRaw},
    {kGscHbdCheck, 1, nullptr, kDevice, GscHbdCheck},
    {kSetRegisterPause, 2, nullptr, kNoDevice, SetRegisterPause},
    {kLoadAllData, 1, nullptr, kNoDevice, Flow},
    {kEnableCheckStable, 5, nullptr, kDevice, EnableCheckStable},
};

// Ids outside the table read nothing beyond the id and run nothing.
const CommandSpec* Find(int32_t id) { return ta_command::Find(kCommands, id); }

// ---- The handler's steps ----

// Whether the request holds the command's fields and the response has room.
bool Admit(const CommandSpec* spec, const Command& c, bool shared_present) {
    // An unknown id needs just its own byte; the length check runs only after the sizes pass, so
    // it can read its fixed fields.
    const uint32_t need = spec != nullptr ? spec->request_bytes : 1;
    const bool fits = shared_present && c.out != nullptr && c.in_length > 0 && c.out_length >= PZ_RESPONSE_MIN &&
                      need <= c.in_length;
    return fits && (spec == nullptr || spec->check == nullptr || spec->check(c));
}

void Dispatch(const CommandSpec* spec, int32_t id, const Command& c) {
    // Unknown ids and entries without a handler log and return; pay_received_command still runs
    // for them since they were admitted.
    if (spec == nullptr || spec->handler == nullptr) {
        TA_INFO("pz_tz_app_cmd_handler", "[%-20s]PZ_TA: default, cmd_id=%d", id);
        return;
    }
    spec->handler(c);
}

void Refuse(uint8_t* response, uint32_t response_length, int32_t id, uint32_t request_length) {
    TA_ERROR("pz_tz_app_cmd_handler", "[%-20s]refused cmd_id=%d, cmd_len = %u, rsplen = %u", id, request_length,
             response_length);
    if (response == nullptr) return;
    // The first 4 bytes get -1 and the relay byte gets 0x80, each only where the response has
    // room.
    if (response_length >= 4) PutI32(response, -1);
    if (response_length > PZ_RELAY_OFFSET) response[PZ_RELAY_OFFSET] = 0x80;
}

}  // namespace

extern "C" {

pz_service_state pz_state;
const pz_customer_parameters pz_customer = {"PQ77", 1, 1, 1, 75, 20, 75, 65, 15, 0, 20, 80, 20, 1};

// Unknown ids give 0.
int32_t pz_is_device_command(int32_t id) {
    const CommandSpec* spec = Find(id);
    return spec != nullptr && spec->device ? 1 : 0;
}

int32_t pz_check_spi_switch(int32_t id, int32_t phase) {
    TA_INFO("pz_check_spi_switch", "[%-20s]cmd_id = %d", id);
    if (pz_is_device_command(id) == 0) {
        TA_INFO("pz_check_spi_switch", "[%-20s]Don't need Device CMD = %d", id);
        return 0;
    }
    // Phase 1 opens the sensor before a command and phase 0 closes it after; any other phase, or a
    // command that does not need the sensor, returns 0.
    if (phase == 1) return pq_open();
    if (phase == 0) return pq_hw_close();
    return 0;
}

void pz_out_image_home(void) {
    pz_service_state& s = pz_state;
    s.g_out_image.buffer = g_out_frame;
    // Commands may repoint the output buffer, so this puts it back; live data is the second GSC
    // record only when GSC is supported.
    s.g_out_image.pnLiveData = pq_sensor_config.gsc_supported != 0 ? s.gsc_records[1] : nullptr;
}

int32_t pz_util_checkGsc(void) {
    const char* name = "pz_util_checkGsc";
    const int64_t start = ta_get_uptime();
    // Value-initialized, and whatever it holds after the read is copied to last_gsc whether or not
    // the read succeeded.
    pq_gsc_record record{};
    const int32_t rc = pq_read_gsc(&record);
    if (rc == 0) {
        TA_INFO(name, "[%-20s]Got gsc data!");
        TA_INFO(name, "[%-20s]Gsc Got&Transport. use:%lldms", static_cast<long long>(ta_get_uptime() - start));
    }
    TA_INFO(name, "[%-20s]-----------do copy in pz_util_checkGsc--------------------");
    ta_memcpy(pz_state.last_gsc, &record.untouch_count, 18 * static_cast<int32_t>(sizeof(int32_t)));
    return rc;
}

void pz_tz_app_init(void) {
    const char* name = "pz_tz_app_init";
    pz_service_state& s = pz_state;
    // Clears every field before anything else reads it; a failed pq_init returns with the state
    // just cleared.
    s = pz_service_state{};
    s.pre_image_frame = g_pre_image_frame;
    g_hbd_regs = HbdRegisters{};
    pz_calibration_reset();
    TA_INFO(name, "[%-20s]Pellor TA Init");
    TA_INFO(name, "[%-20s]BUILD TIME : %s %s", kBuildDate, kBuildTime);
    TA_INFO(name, "[%-20s]TA VERSION : %s_%x.%x.%x", kTaVersionName, 1u, 0u, 9u);
    if (pq_init() != 0) return;
    if (tx_config_init(&pq_sensor_config) != 0) TA_INFO(name, "[%-20s]PZ_TA:config init failed!");
    InitialHBAlgorithmBuffer();
    const int32_t type = pq_sensor_config.sensor_type;
    TA_INFO(name, "[%-20s]SENSOR_TYPE: %d", type);
    // Sensor type 1 selects 8, type 2 selects 5 and any other type 4.
    const int32_t set = type == 1 ? 8 : (type == 2 ? 5 : 4);
    s.g_enablegsc = pq_sensor_config.gsc_supported != 0 ? 1 : 0;
    // The sensor is closed after start-up; the handler opens it again for each device command
    // through pz_check_spi_switch.
    pq_hw_close();
    preprocessor_select_sensor(set);
    pay_init(s.gFpEnrollRecords);
    TA_INFO(name, "[%-20s]PZ_TA:Hardware init Succuss! ");
    pz_flows_start();
    // Runs before GenCustomerDefineParameter; both read the same customer minimum.
    ProbeEnrolLimits(s);
    GenCustomerDefineParameter(s);
    if (kCustomer.defect_pixel_test != 0) {
        // Allocated only when the defect pixel test is on and freed in pz_tz_app_shutdown.
        s.last_base_frame = static_cast<uint8_t*>(pz_malloc(PZ_FRAME_BYTES));
        if (s.last_base_frame == nullptr) {
            TA_ERROR(name, "[%-20s]pz_malloc last_base_frame_buffer failed!");
        }
    }
    // The image records are set up even without the last-base buffer, so the
    // image commands never run on empty records.
    SetUpImages(s);
}

int32_t pz_tz_app_cmd_handler(void* request, uint32_t request_length, void* response, uint32_t response_length) {
    const char* name = "pz_tz_app_cmd_handler";
    const uint8_t* shared = static_cast<const uint8_t*>(request);
    auto* out = static_cast<uint8_t*>(response);
    // The id is read once, from the private copy.
    const uint32_t copied = ta_command::CopyRequest(shared, request_length, g_request, PZ_REQUEST_MAX);
    // Id 0 is used when there is no request or nothing was copied; 0 is not in the table, and with
    // no bytes copied Admit refuses it.
    const int32_t id = shared != nullptr && copied > 0 ? g_request[0] : 0;
    TA_INFO(name, "[%-20s]pz_main.c: PZ_TA: requestCmd = %d, cmd_len = %d, rsplen = %d ", id,
            static_cast<int32_t>(request_length), static_cast<int32_t>(response_length));
    // Opened before admission, so a refused device command still opens and closes the sensor; the
    // close result is the handler's return value.
    pz_check_spi_switch(id, 1);
    // Handlers read the private copy but write the caller's response directly.
    const Command c = {g_request, copied, out, response_length};
    const CommandSpec* spec = Find(id);
    if (!Admit(spec, c, shared != nullptr)) {
        Refuse(out, response_length, id, request_length);
    } else {
        Dispatch(spec, id, c);
        // The common exit of every command that ran (a refused one changed nothing to report).
        pay_received_command(c.in, c.in_length, c.out, c.out_length);
    }
    return pz_check_spi_switch(id, 0);
}

void pz_tz_app_shutdown(void) {
    // Bitmap and flow state go first, then the preprocessor, calibration and sensor, and last the
    // last-base frame, whose pointer is cleared after freeing.
    pz_bitmap_release_all();
    pz_flows_release();
    preprocessor_exit();
    pz_calibration_reset();
    pq_mp_release();
    pq_shutdown_close();
    pz_free(pz_state.last_base_frame);
    pz_state.last_base_frame = nullptr;
    TA_INFO("pz_tz_app_shutdown", "[%-20s]PZ_TA:SAMPLE App shutdown");
}

}  // extern "C"
