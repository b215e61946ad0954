// The sensor plug-in as the host uses it: loaded by name, its configuration
// record read byte by byte, its exposure functions called through the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <camera_host/host.h>

namespace {

// kHeadEnd and kTailStart bracket 8 bytes of the target layout that hold the two pointers checked
// by symbol in the first test; the bytes on both sides of that gap are compared one by one, and
// kRecordSize ends the tail.
constexpr size_t kHeadEnd = 446624;   // first pointer
constexpr size_t kTailStart = 446632;  // after the two pointers
constexpr size_t kRecordSize = 528920;

// Function-local static: the library is loaded once, on first use, and shared by every test here;
// a failed load is reported through loaded() and error(), so the first test asserts on it.
const camera_host::PluginLibrary& Plugin() {
    static camera_host::PluginLibrary lib(CAMERA_PLUGIN_DIR, "libmmcamera_sensor_main.so");
    return lib;
}

// Asks the loaded library for its record through the sensor_open_lib entry; each caller checks the
// result for null itself.
sensor_config_record* Sensor() { return Plugin().OpenRecord<sensor_config_record>("sensor_open_lib"); }

// The record's pointer-free bytes as the target lays them out, built from the
// documented table: everything not put here is 0.
class TargetBytes {
public:
    // Starts as kRecordSize zero bytes, so every offset that is never written is expected to be 0;
    // all writes go through at(), so an offset past the end throws std::out_of_range.
    TargetBytes() : bytes_(kRecordSize, 0) {}
    void U8(size_t at, uint8_t v) { bytes_.at(at) = v; }
    void U16(size_t at, uint16_t v) { Le(at, v, 2); }
    void U32(size_t at, uint32_t v) { Le(at, v, 4); }
    // Stores the float's bit pattern, not a converted integer, so the expected bytes are its exact
    // IEEE encoding in little-endian order.
    void F32(size_t at, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Le(at, bits, 4);
    }
    void F64(size_t at, double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        Le(at, bits, 8);
    }
    // Register-list entry `slot` of the list at `list` and its trailer.
    void Entry(size_t list, size_t slot, uint16_t addr, uint16_t value) {
        // Each entry takes 8 bytes: the address at +0, the value at +2, and +4..+7 left at 0. With
        // 100 slots plus a 16-byte trailer, a list spans 816 bytes, which is why the small lists
        // sit at 1132, 1948, 2764 and 3580.
        U16(list + 8 * slot, addr);
        U16(list + 8 * slot + 2, value);
    }
    void Trailer(size_t list, size_t capacity, uint16_t delay) {
        // The trailer begins right after the last slot: +4 and +8 both get 2, +12 gets the delay,
        // and +0..+3 keep the zero fill.
        const size_t t = list + 8 * capacity;
        U32(t + 4, 2);
        U32(t + 8, 2);
        U16(t + 12, delay);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    // Least significant byte first: U16(48, 0x0F16) puts 0x16 at 48 and 0x0F at 49.
    void Le(size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    std::vector<uint8_t> bytes_;
};

struct W {
    uint16_t addr, value;
};

TargetBytes ExpectedRecord() {
    TargetBytes t;
    const char name[] = "hi545";
    // Only the five characters are written; the terminator and the rest of the name field come
    // from the zero fill.
    for (size_t i = 0; i < 5; ++i) t.U8(i, static_cast<uint8_t>(name[i]));
    t.U32(32, 0x40);
    t.U32(36, 1);
    t.U32(40, 2);
    t.U16(48, 0x0F16);
    t.U16(50, 0x4505);
    // Nine four-word steps start at 56, 16 bytes each, and their count 9 goes at 248, which leaves
    // room for 12 steps (56 + 12 × 16 = 248). The six steps at 252 have the same room, with their
    // count at 444.
    const uint32_t up[9][4] = {{1, 3, 2, 0}, {1, 4, 2, 0}, {2, 0, 0, 0}, {0, 0, 24000000, 1}, {1, 1, 0, 1},
                               {1, 0, 0, 1}, {1, 1, 2, 1}, {1, 0, 2, 1}, {3, 0, 0, 0}};
    const uint32_t down[6][4] = {{1, 1, 0, 1}, {1, 0, 0, 0}, {0, 0, 0, 1}, {2, 0, 0, 0}, {1, 4, 0, 0}, {1, 3, 0, 0}};
    for (size_t s = 0; s < 9; ++s) {
        for (size_t w = 0; w < 4; ++w) t.U32(56 + 16 * s + 4 * w, up[s][w]);
    }
    t.U32(248, 9);
    for (size_t s = 0; s < 6; ++s) {
        for (size_t w = 0; w < 4; ++w) t.U32(252 + 16 * s + 4 * w, down[s][w]);
    }
    t.U32(444, 6);
    t.U32(456, 1), t.U32(460, 1), t.U32(464, 2);
    t.U16(468, 0x0110), t.U16(470, 0x0112), t.U16(472, 0x0008), t.U16(474, 0x0006);
    t.U16(476, 0x0004);
    t.U16(480, 0x003A);
    t.U32(492, 4);
    t.F32(496, 1.0f), t.F32(500, 15.5f), t.F32(504, 15.5f);
    t.U32(524, 0x7872);
    t.U16(560, 2), t.U16(562, 2);
    t.U32(564, 2);
    t.F32(568, 1.4f);
    t.U32(572, 2);
    t.F32(576, 1.0f);
    t.U32(580, 2592), t.U32(584, 1944);
    const uint16_t five[] = {1023, 64, 64, 64, 64};
    for (size_t i = 0; i < 5; ++i) t.U16(596 + 2 * i, five[i]);
    t.U32(608, 1);
    t.U32(612, 0x00022B00);
    t.U32(1128, 1);

    t.Entry(1132, 1, 0x0118, 0x0100), t.Trailer(1132, 100, 1);  // start: slot 0 empty
    t.Entry(1948, 0, 0x0118, 0x0000), t.Trailer(1948, 100, 1);  // stop
    t.Entry(2764, 0, 0x0046, 0x0100), t.Trailer(2764, 100, 1);  // group hold on
    t.Entry(3580, 0, 0x0046, 0x0000), t.Trailer(3580, 100, 1);  // group hold off
    // Three pattern blocks 820 bytes apart: a 4-byte mode number, then an 816-byte list whose only
    // entry writes mode × 0x0100 (0, 0x0100, 0x0200) to 0x020A, with delay 0.
    for (uint16_t mode = 0; mode < 3; ++mode) {
        const size_t pattern = 8476 + 820 * mode;
        t.U32(pattern, mode);
        t.Entry(pattern + 4, 0, 0x020A, static_cast<uint16_t>(mode * 0x0100));
        t.Trailer(pattern + 4, 100, 0);
    }
    t.U16(13396, 4);
    t.U16(13398, 0x4327), t.U16(13400, 0x4329), t.U16(13402, 0x4327), t.U16(13404, 0x4323);

    // Initialisation: the quoted rows; the maker's other values are 0 for now
    // but their registers run on in steps of 2 from 0x2000.
    const size_t init0 = 15872, init1 = 15872 + 16400;
    // n counts the filled slots: 1 stop write, 8 writes to 0x0E00–0x0E0E, then 961 writes to
    // 0x2000–0x2780 (0x780 / 2 + 1), which gives the 970 checked below.
    size_t n = 0;
    t.Entry(init0, n++, 0x0118, 0x0000);
    for (uint16_t r = 0x0E00; r <= 0x0E0E; r += 2) t.Entry(init0, n++, r, 0x0101);
    for (uint16_t r = 0x2000; r <= 0x2780; r += 2) t.Entry(init0, n++, r, 0);
    EXPECT_EQ(n, 970u);
    // These overwrite slots that already hold 0: 0x2000 sits at slot 9, and 0x277C at slot 9 +
    // 0x77C / 2 = 967.
    t.Entry(init0, 9, 0x2000, 0x4031), t.Entry(init0, 10, 0x2002, 0x83F8), t.Entry(init0, 11, 0x2004, 0x4104);
    t.Entry(init0, 967, 0x277C, 0x2402), t.Entry(init0, 968, 0x277E, 0x922E), t.Entry(init0, 969, 0x2780, 0x240A);
    t.Trailer(init0, 2048, 0);
    n = 0;
    // Writes 822 zero entries from 0x2782 to 0x2DEC, then gives slots 0 and 1 their quoted values;
    // n stays at 822 for the rows that follow.
    for (int i = 0; i < 822; ++i) t.Entry(init1, n++, static_cast<uint16_t>(0x2782 + 2 * i), 0);
    t.Entry(init1, 0, 0x2782, 0x903E), t.Entry(init1, 1, 0x2784, 0x0003);
    for (uint16_t r = 0x3000; r <= 0x3008; r += 2) t.Entry(init1, n++, r, 0x00AE);
    t.Entry(init1, n++, 0x4000, 0x0400), t.Entry(init1, n++, 0x4002, 0x0400);
    for (uint16_t r = 0x4004; r <= 0x4008; r += 2) t.Entry(init1, n++, r, 0x0C04);
    const W setup_head[] = {{0x0110, 0x0A20}, {0x0112, 0x0798}, {0x0006, 0x07F0}, {0x0008, 0x0B40}};
    const W setup_tail[] = {{0x0002, 0x04B0}, {0x0004, 0x07F4}, {0x0A04, 0x011B}};
    for (const W& w : setup_head) t.Entry(init1, n++, w.addr, w.value);
    // The skipped slots keep address and value 0, so the count goes from 836 to 892, and the three
    // tail rows end it at 895.
    n += 56;  // set-up writes the maker still has to supply
    for (const W& w : setup_tail) t.Entry(init1, n++, w.addr, w.value);
    EXPECT_EQ(n, 895u);
    t.Trailer(init1, 2048, 5);
    // Written just past room for 13 lists of 16400 bytes from 15872 (15872 + 13 × 16400 = 229072);
    // it holds 2, matching the two initialisation lists filled. The resolution lists at 229076
    // follow the same pattern, with their 2 at 442276.
    t.U32(229072, 2);

    const W res0[] = {{0x0B14, 0x370B}, {0x0B16, 0x4A0B}, {0x004C, 0x0100}, {0x000C, 0x0000}, {0x0902, 0x4301},
                      {0x090A, 0x03E4}, {0x090C, 0x0020}, {0x090E, 0x0020}, {0x0910, 0x5D07}, {0x0912, 0x061E},
                      {0x0914, 0x0407}, {0x0916, 0x0B0A}, {0x0918, 0x0E08}, {0x0012, 0x00AA}, {0x0018, 0x0ACD},
                      {0x0026, 0x0016}, {0x002C, 0x07B1}, {0x0128, 0x0002}, {0x012A, 0x0000}, {0x012C, 0x0A20},
                      {0x012E, 0x0798}, {0x0110, 0x0A20}, {0x0112, 0x0798}, {0x0006, 0x07F0}, {0x0008, 0x0B40},
                      {0x000A, 0x0DB0}, {0x0002, 0x04B0}, {0x0700, 0x0590}, {0x0032, 0x0101}, {0x001E, 0x0101},
                      {0x0A04, 0x011B}};
    const W res1[] = {{0x0B14, 0x1B0B}, {0x0B16, 0x4A0B}, {0x004C, 0x0100}, {0x000C, 0x0000}, {0x0902, 0x4301},
                      {0x090A, 0x01E4}, {0x090C, 0x0005}, {0x090E, 0x0100}, {0x0910, 0x5D04}, {0x0912, 0x030F},
                      {0x0914, 0x0204}, {0x0916, 0x0707}, {0x0918, 0x0F04}, {0x0012, 0x00AA}, {0x0018, 0x0ACD},
                      {0x0026, 0x0016}, {0x002C, 0x07B1}, {0x0128, 0x0002}, {0x012A, 0x0000}, {0x012C, 0x0A20},
                      {0x012E, 0x03CC}, {0x0110, 0x0510}, {0x0112, 0x03CC}, {0x0006, 0x03E5}, {0x0008, 0x0B40},
                      {0x000A, 0x0DB0}, {0x0700, 0x21A8}, {0x001E, 0x0101}, {0x0032, 0x0301}, {0x0A04, 0x013B}};
    static_assert(sizeof res0 / sizeof res0[0] == 31 && sizeof res1 / sizeof res1[0] == 30, "row counts");
    // Lists sit 16400 bytes apart, that is 2048 slots × 8 bytes plus the 16-byte trailer.
    const size_t r0 = 229076, r1 = 229076 + 16400;
    for (size_t i = 0; i < 31; ++i) t.Entry(r0, i, res0[i].addr, res0[i].value);
    for (size_t i = 0; i < 30; ++i) t.Entry(r1, i, res1[i].addr, res1[i].value);
    t.Trailer(r0, 2048, 5), t.Trailer(r1, 2048, 5);
    t.U32(442276, 2);

    const struct {
        uint16_t w, h, line, frame;
        uint32_t clock;
    } out[] = {{2592, 1944, 2880, 2032, 176000000}, {1296, 972, 2880, 997, 86400000}};
    // Entries are 64 bytes each from 442280. The clock is stored twice, and bytes +16..+23 stay 0.
    // The 2 at 443112 again sits after room for 13 entries (442280 + 13 × 64).
    for (size_t i = 0; i < 2; ++i) {
        const size_t e = 442280 + 64 * i;
        t.U16(e, out[i].w), t.U16(e + 2, out[i].h), t.U16(e + 4, out[i].line), t.U16(e + 6, out[i].frame);
        t.U32(e + 8, out[i].clock), t.U32(e + 12, out[i].clock);
        t.F64(e + 24, 7.5), t.F64(e + 32, 30.0);
        t.U32(e + 40, 1);
    }
    t.U32(443112, 2);
    t.U8(443120, 2), t.U8(443121, 0x15);
    t.U32(443124, 1);
    t.U32(443128, 0x00022B00);
    t.U32(443384, 1);
    t.U32(443388, 0x00022B00);
    t.U32(446504, 2);
    t.U32(446612, 2);
    t.U8(446763, 1);
    t.F64(446768, 3.738032e-06), t.F64(446776, 0.0003651935), t.F64(446784, 4.499952e-07);
    t.F64(446792, -0.0002968624);
    return t;
}

// Compares every byte outside the pointer gap and stops at the first mismatch, naming its target
// offset; the two pointers are checked instead against the library's exported symbols.
TEST(SensorPlugin, ConfigurationRecordMatchesByteByByte) {
    ASSERT_TRUE(Plugin().loaded()) << Plugin().error();
    const sensor_config_record* sensor = Sensor();
    ASSERT_NE(sensor, nullptr);
    const std::vector<uint8_t> expected = ExpectedRecord().bytes();
    const uint8_t* head = reinterpret_cast<const uint8_t*>(&sensor->head);
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(&sensor->tail);
    for (size_t at = 0; at < kHeadEnd; ++at) ASSERT_EQ(head[at], expected[at]) << "target byte " << at;
    // tail starts at target offset kTailStart, so the index into tail is shifted back by that
    // amount.
    for (size_t at = kTailStart; at < kRecordSize; ++at) {
        ASSERT_EQ(tail[at - kTailStart], expected[at]) << "target byte " << at;
    }
    EXPECT_EQ(reinterpret_cast<void*>(sensor->gain_to_exposure), Plugin().Symbol("sensor_gain_to_exposure"));
    EXPECT_EQ(reinterpret_cast<void*>(sensor->exposure_reg_list), Plugin().Symbol("sensor_exposure_reg_list"));
}

TEST(SensorPlugin, GainToExposureSplitsAnalogueAndDigitalGain) {
    const sensor_config_record* sensor = Sensor();
    ASSERT_NE(sensor, nullptr);
    // The cases encode the split. The register gain is (real − 1) × 16, truncated and held to
    // 0..240. The sensor gain is 1 + reg / 16, and the digital gain makes up the rest. For
    // example, 20.0 clamps to 240, giving 16.0 and digital 1.25; below 1.0 the register stays 0
    // and the digital gain carries the shortfall.
    const struct {
        float real_gain;
        uint32_t reg_gain;
        float sensor_gain;
        float digital_gain;
    } cases[] = {
        {0.5f, 0, 1.0f, 0.5f},
        {0.99f, 0, 1.0f, 0.99f},
        {1.0f, 0, 1.0f, 1.0f},
        {1.0624f, 0, 1.0f, 1.0624f},  // just under one register step
        {1.0625f, 1, 1.0625f, 1.0f},
        {2.03f, 16, 2.0f, 2.03f / 2.0f},  // 16.48 register steps truncate to 16
        {1.5f, 8, 1.5f, 1.0f},
        {15.99f, 239, 15.9375f, 15.99f / 15.9375f},
        {16.0f, 240, 16.0f, 1.0f},
        {16.01f, 240, 16.0f, 16.01f / 16.0f},
        {20.0f, 240, 16.0f, 1.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.real_gain);
        sensor_exposure_info info;
        // The sentinel fill shows which fields the call writes: the unused bytes must keep 0xA5,
        // and line_count must come back unchanged.
        std::memset(&info, 0xA5, sizeof info);
        ASSERT_EQ(sensor->gain_to_exposure(c.real_gain, 1234, &info), 0);
        EXPECT_EQ(info.reg_gain, c.reg_gain);
        EXPECT_EQ(info.line_count, 1234u);
        EXPECT_EQ(info.sensor_real_gain, c.sensor_gain);
        EXPECT_EQ(info.sensor_digital_gain, c.digital_gain);
        EXPECT_EQ(info.unused_8[0], 0xA5);
        EXPECT_EQ(info.unused_20[0], 0xA5);
    }
    sensor_exposure_info info{};
    // A NaN gain still returns 0 and yields register gain 0, like gains below one; a null output
    // pointer is refused with -1.
    ASSERT_EQ(sensor->gain_to_exposure(std::numeric_limits<float>::quiet_NaN(), 1, &info), 0);
    EXPECT_EQ(info.reg_gain, 0u);
    EXPECT_EQ(sensor->gain_to_exposure(2.0f, 1, nullptr), -1);
}

TEST(SensorPlugin, ExposureRegisterListBetweenGroupHolds) {
    sensor_config_record* sensor = Sensor();
    ASSERT_NE(sensor, nullptr);
    // Register gain 8 (real gain 1.5), 1000 lines, frame length 2032.
    camera_host::ExposureUpdate update = camera_host::UpdateExposure(*sensor, 1.5f, 1000, 2032);
    ASSERT_EQ(update.gain_result, 0);
    ASSERT_EQ(update.list_result, 0);
    ASSERT_EQ(update.setting.size, 3);
    // Expected order: frame length to 0x0006, line count to 0x0004, then the register gain shifted
    // left by 8 (8 × 256 = 0x0800) to 0x003A. These are the same three registers the record holds
    // at byte offsets 474, 476 and 480.
    const W stored[] = {{0x0006, 2032}, {0x0004, 1000}, {0x003A, 0x0800}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(update.writes[i].reg_addr, stored[i].addr);
        EXPECT_EQ(update.writes[i].reg_data, stored[i].value);
    }
    EXPECT_EQ(update.setting.addr_type, 2u);
    EXPECT_EQ(update.setting.data_type, 2u);
    EXPECT_EQ(update.setting.delay, 0);

    // The host may give the group-hold lists a count; the lists then frame
    // the exposure writes. Counts beyond a list's room are held to it.
    for (uint16_t count : {uint16_t{1}, uint16_t{99}, uint16_t{100}, uint16_t{101}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(count);
        // The counts are restored straight after the call, before any ASSERT can end the test
        // early, so later cases and tests see 0 again.
        sensor->head.groupon_settings.trailer.size = count;
        sensor->head.groupoff_settings.trailer.size = count;
        update = camera_host::UpdateExposure(*sensor, 1.5f, 1000, 2032);
        sensor->head.groupon_settings.trailer.size = 0;
        sensor->head.groupoff_settings.trailer.size = 0;
        // Each group-hold list has 100 slots, so the writes are hold-on entries, then 3 exposure
        // writes, then hold-off entries; count 101 gives 100 + 3 + 100 = 203. Only slot 0 holds
        // 0x0046, so the first write and the one just after the exposure writes are the hold-on
        // and hold-off entries.
        const size_t hold = count < 100 ? count : 100;
        ASSERT_EQ(update.list_result, 0);
        ASSERT_EQ(update.writes.size(), 2 * hold + 3);
        EXPECT_EQ(update.writes.front().reg_addr, 0x0046);
        EXPECT_EQ(update.writes.front().reg_data, 0x0100);
        EXPECT_EQ(update.writes[hold].reg_addr, 0x0006);
        EXPECT_EQ(update.writes[hold + 2].reg_data, 0x0800);
        EXPECT_EQ(update.writes[hold + 3].reg_addr, 0x0046);
        EXPECT_EQ(update.writes[hold + 3].reg_data, 0x0000);
    }

    // Values are kept as 16 bits.
    update = camera_host::UpdateExposure(*sensor, 16.0f, 0x12345, 0x10007);
    // 0x10007 and 0x12345 lose their upper bits. Gain 16.0 gives register 240, which shifts to
    // 0xF000.
    EXPECT_EQ(update.writes[0].reg_data, 0x0007);
    EXPECT_EQ(update.writes[1].reg_data, 0x2345);
    EXPECT_EQ(update.writes[2].reg_data, 0xF000);  // 240 * 256

    camera_reg_setting no_entries{};
    // Both a setting with no entries and a null setting are refused with -1.
    EXPECT_EQ(sensor->exposure_reg_list(8, 0, 1000, 2032, 0, 0, &no_entries), -1);
    EXPECT_EQ(sensor->exposure_reg_list(8, 0, 1000, 2032, 0, 0, nullptr), -1);
}

}  // namespace
