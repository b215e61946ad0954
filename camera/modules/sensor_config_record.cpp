// The sensor configuration record of the main camera's sensor: identity,
// power sequences, register addresses, gain limits, register lists and
// output modes, in the host's layout. Every stored list count is 0, as the
// host expects; the entries fill from slot 0.
#include "sensor_config_record.h"

#include <cstring>

#include "sensor_main.h"

namespace {

// Output register addresses.
constexpr uint16_t kXOutputReg = 0x0110;
constexpr uint16_t kYOutputReg = 0x0112;
constexpr uint16_t kLineLengthReg = 0x0008;
constexpr uint16_t kFrameLengthReg = 0x0006;
constexpr uint16_t kCoarseIntTimeReg = 0x0004;
constexpr uint16_t kGlobalGainReg = 0x003A;
// Written 0x0000 at the head of the first init list and by the stop list; the start list writes
// 0x0100.
constexpr uint16_t kModeSelectReg = 0x0118;   // streaming on/off
// The group-on and group-off lists write 0x0100 and 0x0000 here.
constexpr uint16_t kGroupHoldReg = 0x0046;
// Each test-pattern list writes its mode in the high byte: mode 2 gives 0x0200.
constexpr uint16_t kTestPatternReg = 0x020A;

// It writes 0x0110 = 0x0A20 (2592), 0x0112 = 0x0798 (1944) and 0x0006 = 0x07F0 (2032). These must
// agree with the first FillOutputInfo call.
constexpr RegWrite kResolution0[] = {  // 2592 x 1944
    {0x0B14, 0x370B}, {0x0B16, 0x4A0B}, {0x004C, 0x0100}, {0x000C, 0x0000}, {0x0902, 0x4301}, {0x090A, 0x03E4},
    {0x090C, 0x0020}, {0x090E, 0x0020}, {0x0910, 0x5D07}, {0x0912, 0x061E}, {0x0914, 0x0407}, {0x0916, 0x0B0A},
    {0x0918, 0x0E08}, {0x0012, 0x00AA}, {0x0018, 0x0ACD}, {0x0026, 0x0016}, {0x002C, 0x07B1}, {0x0128, 0x0002},
    {0x012A, 0x0000}, {0x012C, 0x0A20}, {0x012E, 0x0798}, {0x0110, 0x0A20}, {0x0112, 0x0798}, {0x0006, 0x07F0},
    {0x0008, 0x0B40}, {0x000A, 0x0DB0}, {0x0002, 0x04B0}, {0x0700, 0x0590}, {0x0032, 0x0101}, {0x001E, 0x0101},
    {0x0A04, 0x011B},
};

// 0x0A20 = 1296, 0x03CC = 972 and 0x03E5 = 997 must agree with the second FillOutputInfo call.
constexpr RegWrite kResolution1[] = {  // 1296 x 972
    {0x0B14, 0x1B0B}, {0x0B16, 0x4A0B}, {0x004C, 0x0100}, {0x000C, 0x0000}, {0x0902, 0x4301}, {0x090A, 0x01E4},
    {0x090C, 0x0005}, {0x090E, 0x0100}, {0x0910, 0x5D04}, {0x0912, 0x030F}, {0x0914, 0x0204}, {0x0916, 0x0707},
    {0x0918, 0x0F04}, {0x0012, 0x00AA}, {0x0018, 0x0ACD}, {0x0026, 0x0016}, {0x002C, 0x07B1}, {0x0128, 0x0002},
    {0x012A, 0x0000}, {0x012C, 0x0A20}, {0x012E, 0x03CC}, {0x0110, 0x0510}, {0x0112, 0x03CC}, {0x0006, 0x03E5},
    {0x0008, 0x0B40}, {0x000A, 0x0DB0}, {0x0700, 0x21A8}, {0x001E, 0x0101}, {0x0032, 0x0301}, {0x0A04, 0x013B},
};

// Appends register writes to a list being filled; `n` is the next slot.
template <typename List>
class ListWriter {
public:
    // first_slot lets a list begin past slot 0, leaving earlier entries as zero-initialised.
    explicit ListWriter(List& list, size_t first_slot = 0) : list_(list), n_(first_slot) {}
    void Add(uint16_t addr, uint16_t value) {
        // Nothing here limits n_. Callers must keep their writes within the list's entries array.
        list_.entries[n_].reg_addr = addr;
        list_.entries[n_].reg_data = value;
        ++n_;
    }
    template <size_t N>
    void Add(const RegWrite (&writes)[N]) {
        for (const RegWrite& w : writes) Add(w.addr, w.value);
    }
    // Word-wide addresses and data; the stored count stays 0.
    void Finish(uint16_t delay) {
        list_.trailer.addr_type = CAMERA_I2C_WORD_ADDR;
        list_.trailer.data_type = CAMERA_I2C_WORD_DATA;
        list_.trailer.delay = delay;
    }
    // Counts the first_slot offset too, so it is the next free slot, not the number of writes.
    size_t count() const { return n_; }

private:
    List& list_;
    size_t n_;
};

// Writes one entry at `slot` and sets the word-wide trailer with `delay`.
void FillShortList(sensor_short_reg_list& list, size_t slot, uint16_t addr, uint16_t value, uint16_t delay) {
    ListWriter<sensor_short_reg_list> w(list, slot);
    w.Add(addr, value);
    w.Finish(delay);
}

void FillInitLists(sensor_config_head& h) {
    ListWriter<sensor_long_reg_list> first(h.init_settings[0]);
    first.Add(kModeSelectReg, 0x0000);  // stream off
    // Eight writes, 0x0E00 to 0x0E0E in steps of 2.
    for (uint16_t reg = 0x0E00; reg <= 0x0E0E; reg += 2) first.Add(reg, 0x0101);
    // The maker block's values are split between the two lists at kMakerBlockFirstList, with
    // addresses rising by 2 from kMakerBlockBase.
    for (size_t i = 0; i < kMakerBlockFirstList; ++i) {
        first.Add(static_cast<uint16_t>(kMakerBlockBase + 2 * i), kMakerBlockValues[i]);
    }
    first.Finish(0);

    // The second list carries on where the first stops.
    ListWriter<sensor_long_reg_list> second(h.init_settings[1]);
    for (size_t i = kMakerBlockFirstList; i < kMakerBlockWrites; ++i) {
        second.Add(static_cast<uint16_t>(kMakerBlockBase + 2 * i), kMakerBlockValues[i]);
    }
    for (uint16_t reg = 0x3000; reg <= 0x3008; reg += 2) second.Add(reg, 0x00AE);
    second.Add(0x4000, 0x0400);
    second.Add(0x4002, 0x0400);
    for (uint16_t reg = 0x4004; reg <= 0x4008; reg += 2) second.Add(reg, 0x0C04);
    second.Add(kMakerSetup);
    // Only the second init list carries a delay of 5; the first finishes with 0.
    second.Finish(5);
    h.init_settings_count = 2;
}

void FillOutputInfo(sensor_output_info& o, uint16_t width, uint16_t height, uint16_t frame_length,
                    uint32_t pixel_clock) {
    o.x_output = width;
    o.y_output = height;
    // Both modes share a line length of 2880. Mode 0 gives 176,000,000 / (2880 * 2032), about
    // 30.07 fps, and mode 1 gives 86,400,000 / (2880 * 997), about 30.09.
    o.line_length_pclk = 2880;
    o.frame_length_lines = frame_length;
    o.vt_pixel_clk = pixel_clock;
    o.op_pixel_clk = pixel_clock;
    o.min_fps = 7.5;
    o.max_fps = 30.0;
    o.mode = 1;
}

void FillRecord(sensor_config_record& r) {
    sensor_config_head& h = r.head;
    // sizeof of the literal counts the terminating null, so 6 bytes are copied.
    std::memcpy(h.sensor_name, "hi545", sizeof "hi545");
    h.slave_addr = 0x40;
    h.host_36[0] = 1;
    h.host_36[1] = 2;
    h.sensor_id_reg_addr = 0x0F16;
    h.sensor_id = 0x4505;

    const camera_power_setting power_up[] = {
        {CAMERA_POWER_GPIO, 3, 2, 0}, {CAMERA_POWER_GPIO, 4, 2, 0}, {CAMERA_POWER_VREG, 0, 0, 0},
        {CAMERA_POWER_CLK, 0, 24000000, 1}, {CAMERA_POWER_GPIO, 1, 0, 1}, {CAMERA_POWER_GPIO, 0, 0, 1},
        {CAMERA_POWER_GPIO, 1, 2, 1}, {CAMERA_POWER_GPIO, 0, 2, 1}, {CAMERA_POWER_I2C_MUX, 0, 0, 0},
    };
    const camera_power_setting power_down[] = {
        {CAMERA_POWER_GPIO, 1, 0, 1}, {CAMERA_POWER_GPIO, 0, 0, 0}, {CAMERA_POWER_CLK, 0, 0, 1},
        {CAMERA_POWER_VREG, 0, 0, 0}, {CAMERA_POWER_GPIO, 4, 0, 0}, {CAMERA_POWER_GPIO, 3, 0, 0},
    };
    std::memcpy(h.power_up, power_up, sizeof power_up);
    // The counts must match the array lengths above: 9 power-up and 6 power-down steps.
    h.power_up_count = 9;
    std::memcpy(h.power_down, power_down, sizeof power_down);
    h.power_down_count = 6;

    h.host_456[0] = 1;
    h.host_456[1] = 1;
    h.host_456[2] = 2;
    h.x_output_reg = kXOutputReg;
    h.y_output_reg = kYOutputReg;
    h.line_length_pclk_reg = kLineLengthReg;
    h.frame_length_lines_reg = kFrameLengthReg;
    h.coarse_int_time_reg = kCoarseIntTimeReg;
    h.global_gain_reg = kGlobalGainReg;
    h.host_492 = 4;
    h.gain_limits[0] = 1.0f;
    h.gain_limits[1] = 15.5f;
    h.gain_limits[2] = 15.5f;
    h.host_524 = 0x7872;
    h.host_560[0] = 2;
    h.host_560[1] = 2;
    h.host_564 = 2;
    h.host_568 = 1.4f;
    h.host_572 = 2;
    h.host_576 = 1.0f;
    h.active_width = 2592;
    h.active_height = 1944;
    const uint16_t host_596[] = {1023, 64, 64, 64, 64};
    std::memcpy(h.host_596, host_596, sizeof host_596);
    h.host_608 = 1;
    h.host_612 = 0x00022B00;
    h.host_1128 = 1;

    FillShortList(h.start_settings, 1, kModeSelectReg, 0x0100, 1);  // slot 0 stays empty
    FillShortList(h.stop_settings, 0, kModeSelectReg, 0x0000, 1);
    FillShortList(h.groupon_settings, 0, kGroupHoldReg, 0x0100, 1);
    FillShortList(h.groupoff_settings, 0, kGroupHoldReg, 0x0000, 1);
    for (uint32_t mode = 0; mode < 3; ++mode) {
        h.test_patterns[mode].mode = mode;
        // Only modes 0 to 2 get a list here.
        FillShortList(h.test_patterns[mode].settings, 0, kTestPatternReg, static_cast<uint16_t>(mode << 8), 0);
    }
    h.test_pattern_count = 4;
    const uint16_t test_pattern_regs[] = {0x4327, 0x4329, 0x4327, 0x4323};
    std::memcpy(h.test_pattern_regs, test_pattern_regs, sizeof test_pattern_regs);

    FillInitLists(h);
    ListWriter<sensor_long_reg_list> res0(h.res_settings[0]);
    res0.Add(kResolution0);
    res0.Finish(5);
    ListWriter<sensor_long_reg_list> res1(h.res_settings[1]);
    res1.Add(kResolution1);
    res1.Finish(5);
    h.res_settings_count = 2;

    FillOutputInfo(h.output_info[0], 2592, 1944, 2032, 176000000);
    FillOutputInfo(h.output_info[1], 1296, 972, 997, 86400000);
    h.output_info_count = 2;

    const uint8_t host_443120[] = {2, 0x15, 0, 0};
    std::memcpy(h.host_443120, host_443120, sizeof host_443120);
    h.host_443124 = 1;
    h.host_443128 = 0x00022B00;
    h.host_443384 = 1;
    h.host_443388 = 0x00022B00;
    h.host_446504 = 2;
    h.host_446612 = 2;

    // The host reaches the exported gain and exposure functions through these record pointers.
    r.gain_to_exposure = sensor_gain_to_exposure;
    r.exposure_reg_list = sensor_exposure_reg_list;

    const uint8_t host_446760[] = {0, 0, 0, 1};
    std::memcpy(r.tail.host_446760, host_446760, sizeof host_446760);
    const double host_446768[] = {3.738032e-06, 0.0003651935, 4.499952e-07, -0.0002968624};
    std::memcpy(r.tail.host_446768, host_446768, sizeof host_446768);
}

// Zero-initialised storage, filled once when the library is loaded.
sensor_config_record g_record;
// The comma expression runs FillRecord during dynamic initialisation of this file's statics. The
// bool exists only to trigger that call.
[[maybe_unused]] const bool g_record_filled = (FillRecord(g_record), true);

}  // namespace

// SensorConfigRecord and sensor_open_lib both hand out the same single record; the C entry returns
// it untyped for the host.
sensor_config_record& SensorConfigRecord() { return g_record; }

extern "C" void* sensor_open_lib(void) { return &g_record; }
