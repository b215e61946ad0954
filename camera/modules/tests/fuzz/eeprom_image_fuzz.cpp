// Fuzz target of the EEPROM plug-in as the camera host drives it. Input: one
// mode byte, then the EEPROM's bytes (any length).
//   mode bit 0: first set every checksum byte by the host's rule, so that the
//               later checks and the formatting see mutated data;
//   mode bit 1: hand the bytes to the plug-in directly, as a buffer of exactly
//               their length, instead of reading them through the host's
//               bring-up (which refuses an EEPROM shorter than the image).
// Oracles: the status is the one the checks below give, written in integers
// apart from the plug-in's own; each item is valid exactly when its section is;
// the host applies nothing from an image that failed and exactly the valid
// items of one that passed; the plug-in writes only its own fields of the
// record; a refused buffer leaves the record untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <camera_host/host.h>

#include "android_test.h"
#include "tessa_k47_eeprom.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kOtp = TESSA_K47_OTP_SIZE;

FILE* g_report = stderr;  // the stream standard error was at start

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(g_report, "oracle failed: %s\n", what);
        std::abort();
    }
}

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A record's worth of sentinel bytes to compare with.
const std::vector<uint8_t>& Sentinels() {
    static const std::vector<uint8_t> bytes(sizeof(eeprom_data_record), kSentinel);
    return bytes;
}

bool Untouched(const void* p, size_t n) { return std::memcmp(p, Sentinels().data(), n) == 0; }

bool Within(uint32_t v, uint32_t low, uint32_t high) { return v >= low && v <= high; }

// The module's image checks as integer ranges (the golden values with their
// tolerance, rounded inwards), in the plug-in's order.
uint32_t ExpectedStatus(const uint8_t* otp) {
    bool blank = true;
    for (size_t i = 0; i < 100; ++i) blank = blank && (otp[i] == 0x00 || otp[i] == 0xFF);
    if (blank) return EEPROM_STATUS_EMPTY;
    if (eeprom_checksum(otp, tessa_k47_checksum_block, TESSA_K47_CHECKSUM_BLOCKS) != 0) return EEPROM_STATUS_CHECKSUM;
    for (size_t flag : {0, 15, 31, 2039, 3090, 3092}) {
        if (otp[flag] != 1) return EEPROM_STATUS_FLAG;
    }
    if ((otp[6] != 2 && otp[6] != 9) || otp[7] != 5 || otp[8] != 1 || otp[9] != 3 || otp[10] != 2) {
        return EEPROM_STATUS_MODULE_INFO;
    }
    if (!Within(Be16(otp + 16), 454, 554) || !Within(Be16(otp + 18), 514, 628)) return EEPROM_STATUS_AWB_RANGE;
    const uint32_t infinity = Be16(otp + 2045), macro = Be16(otp + 2047);
    if (!Within(infinity, 250, 390) || !Within(macro, 600, 760) || !Within(macro - infinity, 250, 410)) {
        return EEPROM_STATUS_AF_RANGE;
    }
    return EEPROM_STATUS_GOOD;
}

void Seal(uint8_t* otp) {
    for (const eeprom_checksum_block& b : tessa_k47_checksum_block) {
        uint32_t sum = 0;
        for (uint32_t i = b.first; i <= b.last; ++i) sum += otp[i];
        otp[b.checksum] = static_cast<uint8_t>(sum);
    }
}

// The bytes of the record that belong to the host, and the parts of the
// plug-in's fields it never writes.
void CheckHostBytes(const eeprom_data_record& r) {
    const eeprom_data_fields& f = r.fields;
    Check(Untouched(r.host_head, sizeof r.host_head), "host head");
    Check(Untouched(f.host_52, sizeof f.host_52), "host bytes 52");
    Check(Untouched(f.host_228, sizeof f.host_228), "host bytes 228");
    Check(Untouched(f.host_402, sizeof f.host_402), "host bytes 402");
    Check(Untouched(f.host_14572, sizeof f.host_14572), "host bytes 14572");
    for (const eeprom_lsc_table& t : f.lsc) Check(Untouched(t.unused, sizeof t.unused), "lens-shading padding");
    Check(Untouched(&f.Left_GainMap[204], sizeof f.Left_GainMap - 204 * 2), "left gain map tail");
    Check(Untouched(&f.Right_GainMap[204], sizeof f.Right_GainMap - 204 * 2), "right gain map tail");
}

// What a formatted image must leave in the record.
void CheckFormatted(const eeprom_data_record& r, const uint8_t* otp) {
    const eeprom_data_fields& f = r.fields;
    Check(f.status == ExpectedStatus(otp), "status");
    const bool wb = otp[15] == 1 && Be16(otp + 20) != 0;
    Check(f.is_wbc == (wb ? 1u : 0u), "white-balance item");
    Check(f.is_lsc == (otp[31] == 1 ? 1u : 0u), "lens-shading item");
    Check(f.is_afc == (otp[2039] == 1 ? 1u : 0u), "autofocus item");
    Check(f.is_insensor == 0 && f.is_dpc == 0 && f.is_ois == 0, "items never offered");
    if (wb) {
        for (float v : f.r_over_g) Check(v == static_cast<float>(Be16(otp + 16)) / 1024.0f, "R/G ratio");
        for (float v : f.b_over_g) Check(v == static_cast<float>(Be16(otp + 18)) / 1024.0f, "B/G ratio");
    } else {
        Check(Untouched(f.r_over_g, sizeof f.r_over_g) && Untouched(&f.gr_over_gb, sizeof f.gr_over_gb),
              "white balance left alone");
    }
    if (f.is_lsc != 0) {
        for (const eeprom_lsc_table& t : f.lsc) {
            Check(t.mesh_size == EEPROM_LSC_GRID_POINTS, "mesh size");
            Check(t.b_gain[220] == static_cast<float>(Be16(otp + 32 + 8 * 220 + 6)), "last lens-shading gain");
        }
    } else {
        Check(Untouched(f.lsc, sizeof f.lsc), "lens shading left alone");
    }
    if (f.is_afc != 0) {
        Check(f.af_starting == Be16(otp + 2045), "starting position");
    } else {
        Check(Untouched(&f.af_macro, 6), "autofocus left alone");
    }
    Check(f.pd_gain_map_format == 2, "gain-map format");
    for (size_t i = 0; i < 204; ++i) {
        Check(f.Left_GainMap[i] == Le16(otp + 2070 + 2 * i), "left gain map");
        Check(f.Right_GainMap[i] == Le16(otp + 2478 + 2 * i), "right gain map");
    }
    Check(f.PD_conversion_coeff[0] == static_cast<int16_t>(Le16(otp + 3086)), "conversion coefficient");
    CheckHostBytes(r);
}

// The host applies nothing from an image that failed its check, and from one
// that passed exactly the items the plug-in reports, with the record's values.
void CheckApplied(const eeprom_data_record& r) {
    const camera_host_calibration& a = *camera_host_applied_calibration();
    const eeprom_data_fields& f = r.fields;
    if (f.status != EEPROM_STATUS_GOOD) {
        Check(a.af_applied == 0 && a.wb_applied == 0 && a.lsc_applied == 0, "applied from a failed image");
        return;
    }
    Check(a.af_applied == f.is_afc && a.wb_applied == f.is_wbc && a.lsc_applied == f.is_lsc, "applied items");
    if (a.af_applied != 0) Check(a.af_macro == f.af_macro && a.af_infinity == f.af_infinity, "applied autofocus");
    if (a.wb_applied != 0) Check(a.wb_gr_over_gb == f.gr_over_gb, "applied white balance");
    if (a.lsc_applied != 0) Check(std::memcmp(&a.lsc, &f.lsc[0], sizeof a.lsc) == 0, "applied lens shading");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The plug-in writes its entry, exit and failure texts to standard error;
    // millions of them would bury the fuzzer's report. The C library lets a
    // program point its `stderr` stream elsewhere; the fuzzer and the
    // sanitizers keep writing to the descriptor they report on.
    g_report = stderr;
    if (FILE* sink = std::fopen("/dev/null", "w")) stderr = sink;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const size_t length = size - 1;
    // One record for every run (it is large); each run presets all its bytes.
    static const std::unique_ptr<eeprom_data_record> record(new eeprom_data_record);
    std::memset(record.get(), kSentinel, sizeof *record);
    const auto* lib = static_cast<const eeprom_lib_record*>(tessa_k47_eeprom_open_lib());
    AndroidLogClear();
    camera_host_reset_calibration();

    if ((mode & 2) != 0) {
        // The plug-in on a buffer of exactly `length` bytes.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[length == 0 ? 1 : length]);
        std::memcpy(buffer.get(), data + 1, length);
        if ((mode & 1) != 0 && length >= kOtp) Seal(buffer.get());
        std::vector<uint8_t> otp(buffer.get(), buffer.get() + length);
        record->buffer = buffer.get();
        record->fields.num_bytes = static_cast<uint32_t>(length);
        lib->func_tbl.format_calibration_data(record.get());
        lib->func_tbl.get_calibration_items(record.get());
        if (length < kOtp) {
            Check(Untouched(&record->fields.status, sizeof record->fields.status), "status of a refused buffer");
            Check(record->fields.is_wbc == 0 && record->fields.is_afc == 0 && record->fields.is_lsc == 0,
                  "items of a refused buffer");
            Check(Untouched(record->fields.r_over_g, sizeof record->fields.r_over_g) &&
                      Untouched(&record->fields.pd_gain_map_format,
                                sizeof(eeprom_data_fields) - offsetof(eeprom_data_fields, pd_gain_map_format)),
                  "fields of a refused buffer");
        } else {
            CheckFormatted(*record, otp.data());
        }
        Check(std::equal(otp.begin(), otp.end(), buffer.get()), "image written");
    } else {
        // The host's bring-up: read through the library record's memory map
        // from an EEPROM of `length` bytes, format, apply.
        camera_host::I2cEeprom device{0xA0, std::vector<uint8_t>(data + 1, data + size)};
        if ((mode & 1) != 0 && length >= kOtp) Seal(device.bytes.data());
        std::vector<uint8_t> image;
        const bool read = camera_host::BringUpEeprom(*lib, device, &image, record.get());
        Check(read == (length >= kOtp), "read of the EEPROM");
        if (read) {
            Check(image.size() == kOtp && std::memcmp(image.data(), device.bytes.data(), kOtp) == 0, "image read");
            CheckFormatted(*record, image.data());
        } else {
            Check(Untouched(record.get(), sizeof *record), "record of an unread EEPROM");
        }
        CheckApplied(*record);
    }
    return 0;
}
