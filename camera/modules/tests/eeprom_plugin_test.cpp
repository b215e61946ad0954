// The EEPROM plug-in as the host uses it: loaded by name, entered through its
// library record, fed images read through the record's memory map.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <camera_host/host.h>

#include "android_test.h"

namespace {

// Equal to the size the library record reads; one byte fewer is refused.
constexpr size_t kOtpSize = 3094;
// Preset into every byte of the host record, so 0xA5A5A5A5 in a 32-bit field means the plug-in
// never wrote it.
constexpr uint8_t kSentinel = 0xA5;

// Loaded once per process and shared by every test, so the plug-in's validity flags carry over
// from one test to the next.
const camera_host::PluginLibrary& Plugin() {
    static camera_host::PluginLibrary lib(CAMERA_PLUGIN_DIR, "libmmcamera_tessa_k47_eeprom.so");
    return lib;
}

// Null when the library or its open function cannot be found; the helpers assert on it.
const eeprom_lib_record* Lib() { return Plugin().OpenRecord<eeprom_lib_record>("tessa_k47_eeprom_open_lib"); }

// These mirror the plug-in's byte orders: big-endian for white balance, autofocus and lens
// shading, little-endian for phase detection.
void PutBe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A module image that passes every check: golden white balance, autofocus
// 320..680, distinct lens-shading and gain-map values.
struct OtpImage {
    // Zeroed, so every byte not set below is 0 before sealing.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kOtpSize, 0);

    OtpImage() {
        // Bytes 0..10: module flag 1, a checksum slot that Seal fills, CT version, three date
        // bytes, then module 2, lens 5, VCM 1, driver IC 3 and platform 2, every one an accepted
        // value.
        const uint8_t info[] = {1, 0, 7, 26, 11, 9, 2, 5, 1, 3, 2};
        std::memcpy(bytes.data(), info, sizeof info);
        bytes[15] = 1;
        // Golden ratios with a Gr/Gb of 1024, which formats to 1.0.
        SetWb(504, 571, 1024);
        PutBe16(bytes, 22, 504);
        PutBe16(bytes, 24, 571);
        PutBe16(bytes, 26, 1024);
        bytes[31] = 1;
        for (uint16_t i = 0; i < 221; ++i) {
            // Channel c of point i holds 1000 * (c + 1) + i, so R 1000+i, Gr 2000+i, Gb 3000+i and
            // B 4000+i can be told apart.
            for (uint16_t c = 0; c < 4; ++c) PutBe16(bytes, 32 + 8 * i + 2 * c, static_cast<uint16_t>(1000 * (c + 1) + i));
        }
        bytes[2039] = 1;
        // A stroke of 360, inside 250..410.
        SetAf(320, 680);
        // Geometry values 10..15 in field order.
        for (uint16_t i = 0; i < 6; ++i) PutLe16(bytes, 2058 + 2 * i, static_cast<uint16_t>(10 + i));
        for (uint16_t i = 0; i < 204; ++i) {
            PutLe16(bytes, 2070 + 2 * i, static_cast<uint16_t>(300 + i));
            PutLe16(bytes, 2478 + 2 * i, static_cast<uint16_t>(700 + i));
        }
        // Stored as 0xFFFB; the plug-in reads it back as -5.
        PutLe16(bytes, 3086, static_cast<uint16_t>(-5));
        bytes[3090] = 1;
        bytes[3092] = 1;
        // Sealed last, after every byte it covers has been written; a test that changes covered
        // bytes must call Seal again.
        Seal();
    }
    // Writes checksummed bytes, as does SetAf; call Seal afterwards unless a checksum fault is
    // wanted.
    void SetWb(uint16_t r_gr, uint16_t b_gb, uint16_t gr_gb) {
        PutBe16(bytes, 16, r_gr);
        PutBe16(bytes, 18, b_gb);
        PutBe16(bytes, 20, gr_gb);
    }
    void SetAf(uint16_t infinity, uint16_t macro) {
        PutBe16(bytes, 2045, infinity);
        PutBe16(bytes, 2047, macro);
    }
    // Checksum bytes by the host's rule: the block's byte sum modulo 256.
    OtpImage& Seal() {
        // The same rows as tessa_k47_checksum_block. As no range holds another row's checksum
        // byte, the order of the rows does not matter. Example: the first row sums bytes 2..10 and
        // stores the low byte at byte 1.
        const uint32_t blocks[][3] = {{2, 10, 1},       {16, 27, 28},       {32, 1799, 1800},
                                      {2040, 2054, 2055}, {2056, 3085, 3091}, {3086, 3089, 3093}};
        for (const auto& b : blocks) {
            uint32_t sum = 0;
            for (uint32_t i = b[0]; i <= b[1]; ++i) sum += bytes[i];
            bytes[b[2]] = static_cast<uint8_t>(sum);
        }
        return *this;
    }
};

// The host's data record for one EEPROM, with every byte preset so that a
// field the plug-in leaves alone is visible.
struct HostRun {
    // Allocated on the heap, then overwritten with kSentinel by the constructor.
    std::unique_ptr<eeprom_data_record> record{new eeprom_data_record};
    std::vector<uint8_t> image;
    std::string stderr_text;

    HostRun() { std::memset(record.get(), kSentinel, sizeof *record); }

    // Reads `otp` through the record's memory map and brings the EEPROM up.
    void BringUp(const std::vector<uint8_t>& otp) {
        ASSERT_NE(Lib(), nullptr);
        camera_host::I2cEeprom device{0xA0, otp};
        AndroidLogClear();
        camera_host_reset_calibration();
        testing::internal::CaptureStderr();
        // The host reads the image through the library record's memory map into image, formats it
        // and applies the calibrations.
        const bool read = camera_host::BringUpEeprom(*Lib(), device, &image, record.get());
        stderr_text = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(read);
    }
    // Hands the plug-in a buffer as given, bypassing the read.
    void Format(uint8_t* buffer, uint32_t count) {
        ASSERT_NE(Lib(), nullptr);
        record->buffer = buffer;
        record->fields.num_bytes = count;
        testing::internal::CaptureStderr();
        Lib()->func_tbl.format_calibration_data(record.get());
        Lib()->func_tbl.get_calibration_items(record.get());
        stderr_text = testing::internal::GetCapturedStderr();
    }
    const eeprom_data_fields& f() const { return record->fields; }
};

// Assembles a 32-bit little-endian value byte by byte.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// True only if all n bytes still hold kSentinel.
bool Untouched(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != kSentinel) return false;
    }
    return true;
}

// Splits "<step>:<line>,<text>" into the step and the text with the source
// line replaced by "N"; the step is empty when the line has no such prefix.
std::pair<std::string, std::string> StepAndText(const std::string& line) {
    // Example: "print_matrix:352,1.00\n" gives {"print_matrix", "print_matrix:N,1.00\n"}; a line
    // without digits and a comma after its first colon gives two empty strings.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return {};
    size_t end = colon + 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == colon + 1 || end == line.size() || line[end] != ',') return {};
    const std::string step = line.substr(0, colon);
    return {step, step + ":N" + line.substr(end)};
}

size_t CountLines(const std::string& normalized) {
    size_t n = 0;
    // Matches whole normalised lines, the trailing newline included.
    for (const AndroidLogLine& line : AndroidLogLines()) n += StepAndText(line.text).second == normalized ? 1 : 0;
    return n;
}

TEST(EepromPlugin, LibraryRecordHoldsTheHostLayout) {
    ASSERT_TRUE(Plugin().loaded()) << Plugin().error();
    const eeprom_lib_record* lib = Lib();
    ASSERT_NE(lib, nullptr);

    // Function slots: the plug-in's own functions, then the host utility's.
    EXPECT_EQ(reinterpret_cast<void*>(lib->func_tbl.get_calibration_items),
              Plugin().Symbol("tessa_k47_eeprom_get_calibration_items"));
    EXPECT_EQ(reinterpret_cast<void*>(lib->func_tbl.format_calibration_data),
              Plugin().Symbol("tessa_k47_eeprom_format_calibration_data"));
    EXPECT_EQ(reinterpret_cast<void*>(lib->func_tbl.do_af_calibration),
              reinterpret_cast<void*>(&eeprom_autofocus_calibration));
    EXPECT_EQ(reinterpret_cast<void*>(lib->func_tbl.do_wbc_calibration),
              reinterpret_cast<void*>(&eeprom_whitebalance_calibration));
    EXPECT_EQ(reinterpret_cast<void*>(lib->func_tbl.do_lsc_calibration),
              reinterpret_cast<void*>(&eeprom_lensshading_calibration));
    // Slots the plug-in leaves unset stay null from the value-initialised record.
    for (auto* unused : lib->func_tbl.unused) EXPECT_EQ(unused, nullptr);

    // Bytes 32 to 15,855 as the target lays them out; everything not listed is 0.
    std::vector<uint8_t> expected(15856 - 32, 0);
    auto put = [&](size_t target_offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) expected[target_offset - 32 + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(32, 2), put(36, 1), put(40, 0), put(44, 1);  // power up: regulator 1 on, 1 ms
    // The power-up count sits 192 bytes after the first entry, room for 12 entries of 16 bytes;
    // power-down repeats that pattern from 228 to its count at 420.
    put(224, 1);
    put(228, 2), put(232, 1), put(236, 0), put(240, 0);
    put(420, 1);
    put(428, 0xA0);  // map 0: slave 0xA0, read 3094 bytes from address 0
    put(432, 0), put(436, 2), put(440, 3094), put(444, 1), put(448, 2), put(452, 0);
    // num_settings, after 80 settings of 24 bytes starting at 432.
    put(428 + 4 + 80 * 24, 1);
    // num_mem_maps, the last four bytes before 15856.
    put(15852, 1);
    ASSERT_EQ(sizeof lib->params, expected.size());
    const uint8_t* actual = reinterpret_cast<const uint8_t*>(&lib->params);
    // Stops at the first differing byte and names its offset within the whole record.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << "target byte " << i + 32;
}

TEST(EepromPlugin, ChecksumTableNamesTheSixBlocks) {
    const auto* table = static_cast<const eeprom_checksum_table*>(Plugin().Symbol("tessa_k47_checksum_table"));
    const void* blocks = Plugin().Symbol("tessa_k47_checksum_block");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->blocks, blocks);
    ASSERT_EQ(table->count, 6u);
    const uint32_t expected[6][3] = {{2, 10, 1},       {16, 27, 28},       {32, 1799, 1800},
                                     {2040, 2054, 2055}, {2056, 3085, 3091}, {3086, 3089, 3093}};
    for (int i = 0; i < 6; ++i) {
        // Each row is read as three raw 32-bit fields, 12 bytes apart, so the layout is checked
        // and not only the values.
        const uint8_t* raw = static_cast<const uint8_t*>(blocks) + 12 * i;
        EXPECT_EQ(Le32(raw), expected[i][0]);
        EXPECT_EQ(Le32(raw + 4), expected[i][1]);
        EXPECT_EQ(Le32(raw + 8), expected[i][2]);
    }
}

TEST(EepromPlugin, GoodImageIsFormattedAndApplied) {
    HostRun run;
    run.BringUp(OtpImage().bytes);
    const eeprom_data_fields& f = run.f();
    EXPECT_EQ(f.status, 0u);
    EXPECT_EQ(f.is_wbc, 1u);
    EXPECT_EQ(f.is_afc, 1u);
    EXPECT_EQ(f.is_lsc, 1u);
    EXPECT_EQ(f.is_insensor + f.is_dpc + f.is_ois, 0u);

    for (int light = 0; light < 16; ++light) {
        // 504 / 1024 is exact in float, so an exact comparison holds.
        EXPECT_EQ(f.r_over_g[light], 504.0f / 1024.0f);
        EXPECT_EQ(f.b_over_g[light], 571.0f / 1024.0f);
    }
    EXPECT_EQ(f.gr_over_gb, 1.0f);

    // Stroke 360: macro + 72, infinity - 46.8 truncated; starting keeps 320.
    EXPECT_EQ(f.af_macro, 752);
    EXPECT_EQ(f.af_infinity, 273);
    EXPECT_EQ(f.af_starting, 320);

    for (const eeprom_lsc_table& t : f.lsc) {
        EXPECT_EQ(t.mesh_size, 221);
        // Samples points 0, 55, 110, 165 and 220.
        for (int i = 0; i < 221; i += 55) {
            EXPECT_EQ(t.r_gain[i], 1000.0f + i);
            EXPECT_EQ(t.gr_gain[i], 2000.0f + i);
            EXPECT_EQ(t.gb_gain[i], 3000.0f + i);
            EXPECT_EQ(t.b_gain[i], 4000.0f + i);
        }
        EXPECT_EQ(t.b_gain[220], 4220.0f);
    }

    EXPECT_EQ(f.pd_gain_map_format, 2);
    EXPECT_EQ(f.OffsetX, 10);
    EXPECT_EQ(f.OffsetY, 11);
    EXPECT_EQ(f.RatioX, 12);
    EXPECT_EQ(f.RatioY, 13);
    EXPECT_EQ(f.MapWidth, 14);
    EXPECT_EQ(f.MapHeight, 15);
    EXPECT_EQ(f.Left_GainMap[0], 300);
    EXPECT_EQ(f.Left_GainMap[203], 503);
    EXPECT_EQ(f.Right_GainMap[203], 903);
    // Only the first 204 entries of each map are written; the rest stays preset.
    EXPECT_TRUE(Untouched(&f.Left_GainMap[204], sizeof f.Left_GainMap - 204 * 2));
    EXPECT_TRUE(Untouched(&f.Right_GainMap[204], sizeof f.Right_GainMap - 204 * 2));
    EXPECT_EQ(f.PD_conversion_coeff[0], -5);
    // Host regions of the record that the plug-in does not write are left preset.
    EXPECT_TRUE(Untouched(f.host_52, sizeof f.host_52));
    EXPECT_TRUE(Untouched(f.host_14572, sizeof f.host_14572));
    EXPECT_TRUE(Untouched(run.record->host_head, sizeof run.record->host_head));

    // The host applied all three calibrations through the record's slots.
    const camera_host_calibration* applied = camera_host_applied_calibration();
    EXPECT_EQ(applied->af_applied + applied->wb_applied + applied->lsc_applied, 3u);
    EXPECT_EQ(applied->af_macro, 752);
    EXPECT_EQ(applied->wb_gr_over_gb, 1.0f);
    EXPECT_EQ(applied->lsc.gb_gain[7], 3007.0f);

    // Trace: Enter from tessa_k47_eeprom_format_calibration_data, Enter and Exit from the
    // module-info step, then Exit from lens shading; the other steps send their Enter and Exit to
    // the log instead.
    EXPECT_EQ(run.stderr_text, "EnterEnterExitExit");
}

TEST(EepromPlugin, LogsEveryStepUntaggedAtErrorPriority) {
    HostRun run;
    run.BringUp(OtpImage().bytes);
    const std::set<std::string> steps = {
        "tessa_k47_eeprom_get_calibration_items", "tessa_k47_eeprom_format_calibration_data",
        "tessa_k47_check_empty_page", "tessa_k47_check_flag", "tessa_k47_check_module_info",
        "tessa_k47_check_awb_range", "tessa_k47_check_af_range", "tessa_k47_eeprom_get_module_info",
        "tessa_k47_eeprom_format_wbdata", "tessa_k47_eeprom_format_lensshading", "print_matrix",
        "tessa_k47_eeprom_format_afdata", "tessa_k47_eeprom_format_pdafgain"};
    size_t matrix_rows = 0, gain_map_rows = 0;
    for (const AndroidLogLine& line : AndroidLogLines()) {
        // The plug-in passes a null tag, which reads back as empty.
        EXPECT_EQ(line.priority, ANDROID_LOG_ERROR);
        EXPECT_EQ(line.tag, "");
        const auto [step, text] = StepAndText(line.text);
        // PrintGainMap's rows carry the pdafgain step name, which is why no PrintGainMap step
        // appears in the set.
        EXPECT_EQ(steps.count(step), 1u) << line.text;
        EXPECT_EQ(text.back(), '\n') << line.text;
        matrix_rows += step == "print_matrix" ? 1 : 0;
        const std::string pd_prefix = "tessa_k47_eeprom_format_pdafgain:N,";
        // Gain-map rows are the pdafgain lines whose text begins with a digit; the geometry line
        // and the dump headers begin otherwise.
        gain_map_rows += text.compare(0, pd_prefix.size(), pd_prefix) == 0 && std::isdigit(text[pd_prefix.size()]);
    }
    // Four channels of 13 rows each, and two maps of 12 rows each.
    EXPECT_EQ(matrix_rows, 4u * 13u);
    EXPECT_EQ(gain_map_rows, 2u * 12u);

    const struct {
        const char* text;
        size_t count;
    } expected[] = {
        {"tessa_k47_eeprom_format_calibration_data:N,Total bytes in OTP buffer: 3094\n", 1},
        {"tessa_k47_check_empty_page:N,empty page check !!\n", 1},
        {"tessa_k47_check_flag:N,OTP Flag correct\n", 1},
        {"tessa_k47_check_module_info:N,module info correct\n", 1},
        {"tessa_k47_check_awb_range:N,awb : r/g 504.000000 b/g 571.000000\n", 1},
        {"tessa_k47_check_awb_range:N,value 504.000000 golden 504.000000 range 50.400000\n", 1},
        {"tessa_k47_check_af_range:N,af : infinity 320 macor 680\n", 1},
        {"tessa_k47_check_af_range:N,value 360.000000 golden 330.000000 range 80.000000\n", 1},
        {"tessa_k47_eeprom_get_module_info:N,Module flag: 1\n", 1},
        {"tessa_k47_eeprom_get_module_info:N,Y/M/D: 2026/11/9\n", 1},
        {"tessa_k47_eeprom_get_module_info:N,platform_id ID: 2\n", 1},
        {"tessa_k47_eeprom_format_wbdata:N,AWB : gr/gb = 1.000000\n", 1},
        {"tessa_k47_eeprom_format_wbdata:N,AWB : golden b/gb = 0.557617\n", 1},
        {"tessa_k47_eeprom_format_wbdata:N,AWB :  r/gb = 0.492188\n", 16},
        {"tessa_k47_eeprom_format_lensshading:N,lsc flag: 1\n", 1},
        {"tessa_k47_eeprom_format_lensshading:N,OTP: LSC MESH GB MATRIX\n", 1},
        {"print_matrix:N,3000.00, 3001.00, 3002.00, 3003.00, 3004.00, 3005.00, 3006.00, 3007.00,3008.00, "
         "3009.00, 3010.00,3011.00, 3012.00, 3013.00, 3014.00, 3015.00, 3016.00\n",
         1},
        {"tessa_k47_eeprom_format_afdata:N,AF : macro 680 infinity 320 starting 320\n", 1},
        {"tessa_k47_eeprom_format_pdafgain:N,PD: prase pdaf 2d table inside of eeprom\n", 1},
        {"tessa_k47_eeprom_format_pdafgain:N,OffsetX 10, OffsetY 11, RatioX 12, RatioY 13,MapWidth 14, "
         "MapHeight 15, PD_conversion_coeff[0] -5\n",
         1},
        {"tessa_k47_eeprom_format_pdafgain:N,300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, "
         "311,312, 313, 314, 315, 316\n",
         1},
        {"tessa_k47_eeprom_get_calibration_items:N,is_wbc:1,is_afc:1,is_lsc:1,is_dpc:0,is_insensor:0,  "
         "is_ois:0\n",
         1},
    };
    for (const auto& e : expected) EXPECT_EQ(CountLines(e.text), e.count) << e.text;
}

// One image fault per row: the status it gives and what standard error says.
struct CheckCase {
    const char* name;
    std::function<void(OtpImage&)> change;
    uint32_t status;
    const char* stderr_part;
};

TEST(EepromPlugin, CheckStatusTable) {
    // Status numbers: 0 good, 1 empty, 2 module info, 3 flag, 4 checksum, 5 white balance, 6
    // autofocus. The boundary rows follow the inclusive ranges: r/gr 454..554, b/gb 514..628,
    // infinity 250..390, macro 600..760 and stroke 250..410.
    const CheckCase cases[] = {
        {"erased", [](OtpImage& o) { o.bytes.assign(kOtpSize, 0xFF); }, 1, "OTP Empty !"},
        {"zeroed", [](OtpImage& o) { o.bytes.assign(kOtpSize, 0x00); }, 1, "OTP Empty !"},
        // Only bytes 0 to 99 decide emptiness; byte 99 lies in the lens-shading
        // checksum block, so an image written there fails its checksum.
        {"erased but byte 99", [](OtpImage& o) { o.bytes.assign(kOtpSize, 0xFF), o.bytes[99] = 0x12; }, 4,
         "OTP Checksum Failed !"},
        {"erased but byte 99 = 0xFE", [](OtpImage& o) { o.bytes.assign(kOtpSize, 0xFF), o.bytes[99] = 0xFE; }, 4,
         "OTP Checksum Failed !"},
        {"zeroed but byte 99 = 1", [](OtpImage& o) { o.bytes.assign(kOtpSize, 0x00), o.bytes[99] = 0x01; }, 4,
         "OTP Checksum Failed !"},
        {"erased but byte 100", [](OtpImage& o) { o.bytes.assign(kOtpSize, 0xFF), o.bytes[100] = 0x12; }, 1,
         "OTP Empty !"},
        {"zeroed but byte 100 = 1", [](OtpImage& o) { o.bytes.assign(kOtpSize, 0x00), o.bytes[100] = 0x01; }, 1,
         "OTP Empty !"},
        {"checksum", [](OtpImage& o) { o.bytes[500] ^= 1; }, 4, "OTP Checksum Failed !"},
        {"pd coefficient flag", [](OtpImage& o) { o.bytes[3092] = 0; }, 3, "OTP Flag is invalidOTP Flag invalid !"},
        {"module flag 0", [](OtpImage& o) { o.bytes[0] = 0; }, 3, "OTP Flag invalid !"},
        {"awb flag 2", [](OtpImage& o) { o.bytes[15] = 2; }, 3, "OTP Flag invalid !"},
        {"lsc flag 0", [](OtpImage& o) { o.bytes[31] = 0; }, 3, "OTP Flag invalid !"},
        {"af flag 2", [](OtpImage& o) { o.bytes[2039] = 2; }, 3, "OTP Flag invalid !"},
        {"gain map flag 0", [](OtpImage& o) { o.bytes[3090] = 0; }, 3, "OTP Flag invalid !"},
        {"pd coefficient flag 2", [](OtpImage& o) { o.bytes[3092] = 2; }, 3, "OTP Flag invalid !"},
        {"module 3", [](OtpImage& o) { o.bytes[6] = 3; }, 2, "OTP Module info not matchedOTP Module Info Not Right !"},
        {"module 1", [](OtpImage& o) { o.bytes[6] = 1; }, 2, "OTP Module Info Not Right !"},
        {"module 8", [](OtpImage& o) { o.bytes[6] = 8; }, 2, "OTP Module Info Not Right !"},
        {"module 9", [](OtpImage& o) { o.bytes[6] = 9; }, 0, ""},
        {"module 10", [](OtpImage& o) { o.bytes[6] = 10; }, 2, "OTP Module Info Not Right !"},
        {"lens 4", [](OtpImage& o) { o.bytes[7] = 4; }, 2, "OTP Module Info Not Right !"},
        {"lens 6", [](OtpImage& o) { o.bytes[7] = 6; }, 2, "OTP Module Info Not Right !"},
        {"vcm 0", [](OtpImage& o) { o.bytes[8] = 0; }, 2, "OTP Module Info Not Right !"},
        {"vcm 2", [](OtpImage& o) { o.bytes[8] = 2; }, 2, "OTP Module Info Not Right !"},
        {"driver ic 2", [](OtpImage& o) { o.bytes[9] = 2; }, 2, "OTP Module Info Not Right !"},
        {"driver ic 4", [](OtpImage& o) { o.bytes[9] = 4; }, 2, "OTP Module Info Not Right !"},
        {"platform 1", [](OtpImage& o) { o.bytes[10] = 1; }, 2, "OTP Module Info Not Right !"},
        {"platform 3", [](OtpImage& o) { o.bytes[10] = 3; }, 2, "OTP Module Info Not Right !"},
        {"r/gr 453", [](OtpImage& o) { o.SetWb(453, 571, 1024); }, 5,
         " range check fail value 453.000000 golden 504.000000 range 50.400000OTP AWB Data Out of Range !"},
        {"r/gr 555", [](OtpImage& o) { o.SetWb(555, 571, 1024); }, 5, "OTP AWB Data Out of Range !"},
        {"r/gr 454", [](OtpImage& o) { o.SetWb(454, 571, 1024); }, 0, ""},
        {"r/gr 554", [](OtpImage& o) { o.SetWb(554, 571, 1024); }, 0, ""},
        {"b/gb 513", [](OtpImage& o) { o.SetWb(504, 513, 1024); }, 5, "value 513.000000 golden 571.000000"},
        {"b/gb 514", [](OtpImage& o) { o.SetWb(504, 514, 1024); }, 0, ""},
        {"b/gb 628", [](OtpImage& o) { o.SetWb(504, 628, 1024); }, 0, ""},
        {"b/gb 629", [](OtpImage& o) { o.SetWb(504, 629, 1024); }, 5, "value 629.000000 golden 571.000000"},
        {"af 250..600", [](OtpImage& o) { o.SetAf(250, 600); }, 0, ""},
        {"af 390..600", [](OtpImage& o) { o.SetAf(390, 600); }, 6,
         " range check fail value 210.000000 golden 330.000000 range 80.000000OTP AF Data Out of Range !"},
        {"infinity 249", [](OtpImage& o) { o.SetAf(249, 600); }, 6, "value 249.000000 golden 320.000000"},
        {"infinity 390", [](OtpImage& o) { o.SetAf(390, 700); }, 0, ""},
        {"infinity 391", [](OtpImage& o) { o.SetAf(391, 700); }, 6, "value 391.000000 golden 320.000000"},
        {"macro 599", [](OtpImage& o) { o.SetAf(300, 599); }, 6, "value 599.000000 golden 680.000000"},
        {"macro 760", [](OtpImage& o) { o.SetAf(390, 760); }, 0, ""},
        {"macro 761", [](OtpImage& o) { o.SetAf(390, 761); }, 6, "value 761.000000 golden 680.000000"},
        {"stroke 249", [](OtpImage& o) { o.SetAf(351, 600); }, 6, "value 249.000000 golden 330.000000"},
        {"stroke 250", [](OtpImage& o) { o.SetAf(350, 600); }, 0, ""},
        {"stroke 410", [](OtpImage& o) { o.SetAf(250, 660); }, 0, ""},
        {"stroke 411", [](OtpImage& o) { o.SetAf(250, 661); }, 6, "value 411.000000 golden 330.000000"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        OtpImage otp;
        c.change(otp);
        // Erased and corrupted images keep the checksum bytes they have.
        if (c.status != 1 && c.status != 4) otp.Seal();
        HostRun run;
        run.BringUp(otp.bytes);
        EXPECT_EQ(run.f().status, c.status);
        // The texts run together with no separator, so an expected part may span two messages.
        EXPECT_NE(run.stderr_text.find(c.stderr_part), std::string::npos) << run.stderr_text;
        const bool failed = run.stderr_text.find("failed. OTP/EEPROM Check Fail!") != std::string::npos;
        // The failure text appears exactly when the status is not 0.
        EXPECT_EQ(failed, c.status != 0);
        // The host calibrates the module only from an image that passed.
        const camera_host_calibration* applied = camera_host_applied_calibration();
        EXPECT_EQ(applied->af_applied + applied->wb_applied + applied->lsc_applied, c.status == 0 ? 3u : 0u);
    }
}

TEST(EepromPlugin, SectionsAreFormattedUnderTheirOwnFlags) {
    // A failed check still formats every section whose flag is set.
    OtpImage wrong_module;
    // Module 3 fails the identity check, yet the white-balance section is still formatted.
    wrong_module.bytes[6] = 3;
    HostRun failed;
    // Seal is needed because byte 6 lies in the module-information checksum block.
    failed.BringUp(wrong_module.Seal().bytes);
    EXPECT_EQ(failed.f().status, 2u);
    EXPECT_EQ(failed.f().is_wbc, 1u);
    EXPECT_EQ(failed.f().r_over_g[15], 504.0f / 1024.0f);
    // It is the host that decides: ours applies nothing from a failed image.
    EXPECT_EQ(camera_host_applied_calibration()->wb_applied, 0u);

    // An erased image leaves every section as the host had it.
    HostRun erased;
    // No flag byte is 1, so every flagged section is refused.
    erased.BringUp(std::vector<uint8_t>(kOtpSize, 0xFF));
    EXPECT_EQ(erased.f().is_wbc + erased.f().is_afc + erased.f().is_lsc, 0u);
    EXPECT_TRUE(Untouched(erased.f().r_over_g, sizeof erased.f().r_over_g));
    EXPECT_TRUE(Untouched(&erased.f().af_macro, 6));
    EXPECT_TRUE(Untouched(erased.f().lsc, sizeof erased.f().lsc));
    EXPECT_NE(erased.stderr_text.find("empty module info!AWB : empty or invalid dataLSC : empty or invalid data"
                                      "AF : empty or invalid data"),
              std::string::npos);
    // The gain maps have no flag of their own.
    EXPECT_EQ(erased.f().pd_gain_map_format, 2);
    // Two erased bytes read as 0xFFFF.
    EXPECT_EQ(erased.f().Left_GainMap[0], 0xFFFF);
}

TEST(EepromPlugin, WhiteBalanceAndAutofocusConversions) {
    const struct {
        uint16_t gr_gb;
        bool valid;
        float ratio;
    } wb[] = {{1024, true, 1.0f}, {512, true, 2.0f}, {2048, true, 0.5f}, {0, false, 0.0f}};
    for (const auto& c : wb) {
        SCOPED_TRACE(c.gr_gb);
        OtpImage otp;
        // Byte 20 lies in the white-balance checksum block, hence the Seal.
        otp.SetWb(504, 571, c.gr_gb);
        HostRun run;
        run.BringUp(otp.Seal().bytes);
        EXPECT_EQ(run.f().is_wbc, c.valid ? 1u : 0u);
        if (c.valid) {
            EXPECT_EQ(run.f().gr_over_gb, c.ratio);
        } else {
            // No reciprocal of 0: the section is refused and left alone.
            EXPECT_TRUE(Untouched(&run.f().gr_over_gb, sizeof(float)));
            EXPECT_TRUE(Untouched(run.f().r_over_g, sizeof run.f().r_over_g));
            EXPECT_NE(run.stderr_text.find("AWB : empty or invalid data"), std::string::npos);
            EXPECT_EQ(camera_host_applied_calibration()->wb_applied, 0u);
        }
    }

    // The last two rows fail the autofocus range check (status 6), yet their section is still
    // formatted, as its flag is 1.
    const struct {
        uint16_t infinity, macro;
        uint16_t want_macro, want_infinity;
    } af[] = {
        {300, 700, 780, 248},  // stroke 400: +80 and -52
        {320, 680, 752, 273},  // -46.8 truncates toward zero
        {600, 100, 0, 665},    // negative stroke: 100 - 100 = 0
        {600, 50, 0, 671},     // 50 - 110 < 0 gives 0; 600 + 71.5 truncates
    };
    for (const auto& c : af) {
        SCOPED_TRACE(c.macro);
        OtpImage otp;
        otp.SetAf(c.infinity, c.macro);
        HostRun run;
        run.BringUp(otp.Seal().bytes);
        EXPECT_EQ(run.f().is_afc, 1u);
        EXPECT_EQ(run.f().af_macro, c.want_macro);
        EXPECT_EQ(run.f().af_infinity, c.want_infinity);
        // af_starting keeps the raw infinity in each row.
        EXPECT_EQ(run.f().af_starting, c.infinity);
    }
}

TEST(EepromPlugin, RefusesMissingAndShortImages) {
    // Leaves all three validity flags set, so the cases below show that a refused buffer clears
    // them.
    HostRun good;
    good.BringUp(OtpImage().bytes);
    ASSERT_EQ(good.f().is_wbc + good.f().is_afc + good.f().is_lsc, 3u);

    std::vector<uint8_t> short_image = OtpImage().bytes;
    // One byte short of 3094 is refused just as a null buffer or zero bytes are.
    const struct {
        const char* name;
        uint8_t* buffer;
        uint32_t count;
    } cases[] = {
        {"null buffer", nullptr, 3094},
        {"no bytes", short_image.data(), 0},
        {"one byte short", short_image.data(), 3093},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run;
        run.Format(c.buffer, c.count);
        EXPECT_NE(run.stderr_text.find("failed: Buff pointer"), std::string::npos);
        EXPECT_NE(run.stderr_text.find("buffer size " + std::to_string(c.count) + "failed. OTP/EEPROM Check Fail!"),
                  std::string::npos);
        // Status as the host had it, nothing formatted, and no item left valid
        // from the image formatted before.
        EXPECT_EQ(run.f().status, 0xA5A5A5A5u);
        EXPECT_TRUE(Untouched(run.f().r_over_g, sizeof run.f().r_over_g));
        EXPECT_TRUE(Untouched(&run.f().pd_gain_map_format, 2));
        EXPECT_EQ(run.f().is_wbc + run.f().is_afc + run.f().is_lsc, 0u);
    }

    // A buffer longer than the image is read as far as the image goes.
    std::vector<uint8_t> long_image = OtpImage().bytes;
    // One extra byte, so num_bytes is 3095.
    long_image.push_back(0x5A);
    HostRun longer;
    longer.Format(long_image.data(), static_cast<uint32_t>(long_image.size()));
    EXPECT_EQ(longer.f().status, 0u);
    EXPECT_EQ(longer.f().is_wbc + longer.f().is_afc + longer.f().is_lsc, 3u);

    testing::internal::CaptureStderr();
    // A null record gives Enter and the failure text; the item query returns without writing to
    // standard error.
    Lib()->func_tbl.format_calibration_data(nullptr);
    Lib()->func_tbl.get_calibration_items(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Enterfailed NULL pointer detected ctrl");
}

}  // namespace
