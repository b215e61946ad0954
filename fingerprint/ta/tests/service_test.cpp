// pellorfp as the secure world runs it: loaded by the runner, against the
// simulated sensor, requests and responses in buffers of exactly the client's
// sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "fp_matcher.h"
#include "pz_service.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sensor_sim/pq77_sensor.h"

namespace {

using qsee_test::TaRequest;
using Bytes = std::vector<uint8_t>;

// 2048 data bytes plus one relay byte at index 2048, which the tests read as r[2048].
constexpr size_t kResponse = 2049;

// Reads the 32-bit word at byte offset 4 * i in host order: i = 1 reads bytes 4 to 7. memcpy
// avoids an unaligned load.
int32_t Word(const Bytes& b, size_t i) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + 4 * i, 4);
    return v;
}

// Returns the index of the first log line at or after from that contains text, or SIZE_MAX if
// there is none. Feeding the last index back in checks that messages come in order.
size_t LogIndex(const std::string& text, size_t from = 0) {
    const auto lines = qsee_test::LogLines();
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].text.find(text) != std::string::npos) return i;
    }
    return SIZE_MAX;
}

// Counts lines containing the text as a substring, so one line holding it twice still counts once.
size_t CountLogged(const std::string& text) {
    size_t n = 0;
    for (const auto& line : qsee_test::LogLines()) n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

class Pellorfp : public testing::Test {
protected:
    void SetUp() override {
        // The simulated sensor must be on bus 2 before Boot, since start-up already talks to it.
        qsee_test::AttachSpiDevice(2, sensor);
        ASSERT_TRUE(runner.Boot());
    }
    Bytes Send(const TaRequest& request, size_t response = kResponse) { return runner.Send(request, response); }
    // A running total; tests compare before and after a request.
    size_t GpioCount() { return qsee_test::GpioEvents().size(); }

    std::shared_ptr<sensor_sim::Pq77Sensor> sensor = std::make_shared<sensor_sim::Pq77Sensor>();
    // The heap name is the one the allocation counters and failure injection below use.
    qsee_test::TaRunner runner{PELLORFP_OBJECT, "vi7730"};
};

TEST_F(Pellorfp, StartUpRunsInOrderAndLeavesTheBusClosed) {
    const char* order[] = {"Pellor TA Init", "BUILD TIME : May 13 2017 17:17:17", "TA VERSION : DB.L_1.0.9",
                           "Hardware init.", "pq_secspi_init", "SENSOR TYPE : 1", "SENSOR_TYPE: 1",
                           "PZ_TA:Hardware init Succuss! "};
    size_t at = 0;
    for (const char* line : order) {
        // Each search starts where the previous line was found, so any reordering fails.
        at = LogIndex(line, at);
        ASSERT_NE(at, SIZE_MAX) << line;
    }
    EXPECT_FALSE(qsee_test::SpiOpen(2));
    const auto gpio = qsee_test::GpioEvents();
    // Start-up leaves exactly three GPIO events, the last a release.
    ASSERT_EQ(gpio.size(), 3u);
    EXPECT_EQ(gpio[2].op, "release");
    // Everything start-up took is given back at shutdown.
    runner.Shutdown();
    // Zero blocks still allocated once the object is unloaded.
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:SAMPLE App shutdown"));
}

// The SPI session opens and closes around exactly the device commands,
// whether served yet or not; ids outside 1-110 are no device commands.
TEST_F(Pellorfp, SessionOpensAroundExactlyTheDeviceCommands) {
    // The ids that must open and close the SPI session.
    const std::set<int> device = {1,  3,  4,  5,  10, 17, 18, 19,  20,  21,  22,  23,  24,  25,  26, 27,
                                  28, 29, 35, 36, 37, 38, 39, 41,  42,  45,  46,  47,  48,  49,  50, 52,
                                  53, 54, 55, 56, 57, 59, 60, 101, 102, 104, 105, 106, 107, 110};
    // Runs past 110 so ids beyond the device range are covered too.
    for (int id = 0; id <= 130; ++id) {
        const size_t before = GpioCount();
        qsee_test::ClearLog();
        // Every id gets 16 zero payload bytes, enough for the ids that read a field.
        Send(TaRequest(static_cast<uint8_t>(id)).Zeros(16));
        EXPECT_FALSE(qsee_test::SpiOpen(2)) << id;
        // Each device command adds exactly three GPIO events; any other id adds none.
        EXPECT_EQ(GpioCount() - before, device.count(id) != 0 ? 3u : 0u) << id;
        if (device.count(id) == 0) {
            // Non-device ids log this message twice per request.
            EXPECT_EQ(CountLogged("Don't need Device CMD = " + std::to_string(id)), 2u);
        }
    }
}

TEST_F(Pellorfp, CommandEdgeCases) {
    struct Count {
        uint32_t asked, kept;
    };
    // Id 43 stores a count and id 44 reads it back. Values above 40 become 40 and values below 5
    // become 5; 0xFFFFFFFF also ends at 5, not 40.
    for (const Count c : {Count{41, 40}, Count{4, 5}, Count{5, 5}, Count{40, 40}, Count{0xFFFFFFFF, 5}}) {
        Send(TaRequest(43).U32(c.asked));
        EXPECT_EQ(Word(Send(TaRequest(44)), 0), static_cast<int32_t>(c.kept)) << c.asked;
    }
    // Id 8 answers 0 followed by the text from byte 4 for every slot tried.
    for (uint32_t slot : {0u, 1u, 6u}) {
        const auto r = Send(TaRequest(8).U32(slot));
        EXPECT_EQ(Word(r, 0), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 4), "pellor");
    }
    // These ids answer 1 with the same text, whatever the arguments.
    for (uint8_t id : {2, 9, 11, 14, 16}) {
        const auto r = Send(TaRequest(id).U32(3).U32(4));
        EXPECT_EQ(Word(r, 0), 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 4), "pellor");
    }
    EXPECT_EQ(Word(Send(TaRequest(1).U8(0xFF).Zeros(3)), 0), 0);
    sensor->SetWord(0x0800, 0x5051);  // not this family's version text
    // The changed version word fails id 1 only when its byte is 0xFF; with 0x01 it still succeeds.
    EXPECT_EQ(Word(Send(TaRequest(1).U8(0xFF).Zeros(3)), 0), -1);
    EXPECT_EQ(Word(Send(TaRequest(1).U8(0x01).Zeros(3)), 0), 0);
    sensor->SetVersion(0, 1, 2, 3);
    const auto info = Send(TaRequest(35));
    // Id 35 answers the height, 60, in word 0 and the width, 128, in word 1.
    EXPECT_EQ(Word(info, 0), 60);
    EXPECT_EQ(Word(info, 1), 128);
    // Mode set and read back, relayed.
    auto r = Send(TaRequest(3).U8(5));
    EXPECT_EQ(r[2048], 0);
    EXPECT_EQ(sensor->Mode(), 5);
    r = Send(TaRequest(3).U8(9));
    // Mode 9 is refused with relay 0x80, and the mode read back below is still 5.
    EXPECT_EQ(r[2048], static_cast<uint8_t>(-128));
    r = Send(TaRequest(4));
    EXPECT_EQ(r[0], 5);
    // ESD check relays 0 and answers the handshake.
    sensor->InjectReset();
    // After an injected reset, id 21 relays 0 with a 0 answer; id 22 then answers 1 and id 25
    // relays 0xFF.
    r = Send(TaRequest(21));
    EXPECT_EQ(r[2048], 0);
    EXPECT_EQ(r[0], 0);
    r = Send(TaRequest(22));
    EXPECT_EQ(r[0], 1);
    r = Send(TaRequest(25));
    EXPECT_EQ(r[2048], 0xFF);
    // Id 62 serves nothing yet: logged as a default id, the hooks still run.
    qsee_test::ClearLog();
    Send(TaRequest(62));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA: default, cmd_id=62"));
    EXPECT_EQ(CountLogged("Don't need Device CMD = 62"), 2u);
}

TEST_F(Pellorfp, FirmwareUpdateThroughCommand24) {
    const auto r = Send(TaRequest(24));
    EXPECT_EQ(r[2048], 0);
    EXPECT_EQ(r[0], 0);
    EXPECT_TRUE(sensor->FirmwareRunning());
    EXPECT_EQ(sensor->Word(0x0896), 0xFFFF);  // capture-stability check off afterwards
}

TEST_F(Pellorfp, RegisterBlocksThroughIds45And46) {
    // Id 46 writes any register, the firmware area included (its purpose).
    const Bytes data = {0x10, 0x20, 0x30, 0x40};
    // Id 46 layout: a 16-bit address, 2 zero bytes, a 16-bit length, 6 zero bytes, then the data.
    auto r = Send(TaRequest(46).U16(0x2000).Zeros(2).U16(4).Zeros(6).Bytes(data));
    EXPECT_EQ(r[2048], 0);
    // The first two bytes, 0x10 and 0x20, form the little-endian word 0x2010.
    EXPECT_EQ(sensor->Word(0x2000), 0x2010);
    // Id 45 layout: a 16-bit address, 6 zero bytes, then a 32-bit length; the bytes come back from
    // offset 0.
    r = Send(TaRequest(45).U16(0x2000).Zeros(6).U32(4));
    EXPECT_EQ(r[2048], 0);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), data);
    // 2048 bytes fills the data part exactly and is still accepted.
    r = Send(TaRequest(45).U16(0x2000).Zeros(6).U32(2048));
    EXPECT_EQ(r[2048], 0);
    r = Send(TaRequest(104).U32(0x2000).U32(2).U32(0));
    EXPECT_EQ(r[2048], 0);
    // 128 is the largest count id 104 accepts; 129 is refused in the next test.
    EXPECT_EQ(Send(TaRequest(104).U32(0x2000).U32(128).U32(0))[2048], 0);
    EXPECT_TRUE(qsee_test::Logged("read mem. addr=0x2000, value=0x2010"));
}

// Refused requests change nothing: the sensor sees no register access, the
// response holds only word 0 = -1 and relay byte 0x80 (where it has room),
// and the closing SPI switch still runs.
TEST_F(Pellorfp, MalformedRequestsAreRefusedWithoutEffect) {
    struct Case {
        const char* name;
        Bytes request;
        size_t response;
    };
    const Bytes data(8, 0x77);
    // Each request is cut short, oversized or inconsistent by the amount its name gives; the write
    // limit is 6170 bytes and 6172 exceeds it.
    const Case cases[] = {
        {"short response", TaRequest(3).U8(5).bytes(), 2048},
        {"tiny response", TaRequest(3).U8(5).bytes(), 3},
        {"mode missing", TaRequest(3).bytes(), kResponse},
        {"clear value cut", TaRequest(19).U8(0).bytes(), kResponse},
        {"read length above 2048", TaRequest(45).U16(0x2000).Zeros(6).U32(2049).bytes(), kResponse},
        {"read length field cut", TaRequest(45).U16(0x2000).Zeros(6).U16(4).bytes(), kResponse},
        {"odd write", TaRequest(46).U16(0x2000).Zeros(2).U16(7).Zeros(6).Bytes(data).bytes(), kResponse},
        {"write past the request", TaRequest(46).U16(0x2000).Zeros(2).U16(10).Zeros(6).Bytes(data).bytes(), kResponse},
        {"write one byte past the request",
         TaRequest(46).U16(0x2000).Zeros(2).U16(8).Zeros(6).Bytes(Bytes(7, 0x77)).bytes(), kResponse},
        {"deletion ids one byte short", TaRequest(12).U32(1).Zeros(3).bytes(), kResponse},
        {"write above 6170", TaRequest(46).U16(0x2000).Zeros(2).U16(6172).Zeros(6).Zeros(6172).bytes(), kResponse},
        {"read mem above 128", TaRequest(104).U32(0x2000).U32(129).U32(0).bytes(), kResponse},
        {"empty request", Bytes{}, kResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sensor->ClearAccesses();
        qsee_test::ClearLog();
        const size_t gpio = GpioCount();
        // Raw bytes go out with the case's response size, so short responses reach the handler.
        const auto r = runner.Send(c.request, c.response);
        EXPECT_TRUE(sensor->Accesses().empty());
        // A 3-byte response has no room for word 0, and a 2048-byte one has no relay byte.
        Bytes expected(c.response, 0);
        if (c.response >= 4) std::memset(expected.data(), 0xFF, 4);
        if (c.response > 2048) expected[2048] = 0x80;
        EXPECT_EQ(r, expected);
        EXPECT_TRUE(qsee_test::Logged("refused cmd_id="));
        // A refused device command still switches the session, which is three GPIO events.
        if (!c.request.empty() && pz_is_device_command(c.request[0])) {
            EXPECT_EQ(GpioCount() - gpio, 3u);
        }
        EXPECT_FALSE(qsee_test::SpiOpen(2));
    }
}

TEST_F(Pellorfp, HeartBeatCommands) {
    // Id 47: samples in reverse order into the matcher's heart-beat, its record answered.
    InitialHBAlgorithmBuffer();
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<uint16_t> samples(5);
        // Samples cycle every 5 batches: batch 0 gives 2000 to 2080, and batch 5 starts again at
        // 2000.
        for (int i = 0; i < 5; ++i) samples[static_cast<size_t>(i)] = static_cast<uint16_t>(2000 + ((batch * 5 + i) % 25) * 20);
        sensor->ScriptHbd(0, samples, 33, 5);
        const auto r = Send(TaRequest(47));
        ASSERT_EQ(r[2048], 0);
        const int32_t input[5] = {samples[4], samples[3], samples[2], samples[1], samples[0]};
        HbdResult expected{};
        HeartBeatAlgorithm(input, &expected);
        // Response layout: byte 0 rate, byte 1 confidence, words 1 to 5 the samples (bytes 4 to
        // 23), byte 24 beat.
        ASSERT_EQ(r[0], expected.rate) << batch;
        ASSERT_EQ(r[1], expected.confidence) << batch;
        for (int i = 0; i < 5; ++i) ASSERT_EQ(Word(r, 1 + static_cast<size_t>(i)), expected.samples[i]) << batch;
        ASSERT_EQ(r[24], expected.beat) << batch;
        // Id 106 returns the reversed samples as five words.
        const auto raw = Send(TaRequest(106));
        for (int i = 0; i < 5; ++i) ASSERT_EQ(Word(raw, static_cast<size_t>(i)), input[i]);
    }
    // 4 + 20 + 4 bytes, matching the layout read above.
    static_assert(sizeof(HbdResult) == 28, "the heart-beat record is 28 bytes");
    // Id 107: the signal check's flags.
    struct Case {
        uint16_t sample, led, base;
        int32_t range, difference, below;
    };
    for (const Case c : {Case{400, 10, 0, 1, 1, 1}, Case{1000, 10, 1500, 0, 1, 1}, Case{1000, 300, 2500, 1, 1, 0},
                         Case{2000, 10, 2100, 0, 0, 1}}) {
        // Id 54 reports this base register, so the base is confirmed before the signal check.
        sensor->SetWord(0x08B2, c.base);
        EXPECT_EQ(Word(Send(TaRequest(54)), 0), c.base);
        sensor->ScriptHbd(1, std::vector<uint16_t>(5, c.sample), c.led, 5);
        const auto r = Send(TaRequest(107));
        // Words 5 to 9 of the id 107 answer: LED, sample, then the range, difference and below
        // flags.
        EXPECT_EQ(Word(r, 5), c.led);
        EXPECT_EQ(Word(r, 6), c.sample);
        EXPECT_EQ(Word(r, 7), c.range) << c.sample;
        EXPECT_EQ(Word(r, 8), c.difference) << c.sample;
        EXPECT_EQ(Word(r, 9), c.below) << c.sample;
    }
}

TEST_F(Pellorfp, HeartBeatRegisterSwapRestoresOnlyWhatWasSaved) {
    // Nothing saved yet: id 57 writes nothing.
    sensor->ClearAccesses();
    Send(TaRequest(57));
    // No writes anywhere in 0x08B0 to 0x093F.
    for (const auto& a : sensor->Accesses()) EXPECT_FALSE(a.write && a.address >= 0x08B0 && a.address < 0x0940);
    const uint16_t set_a[7] = {0x08C4, 0x08C6, 0x08C8, 0x08CA, 0x08CC, 0x08CE, 0x08D0};
    const uint16_t set_b[7] = {0x08B4, 0x08B6, 0x08B8, 0x08BA, 0x08BC, 0x08C2, 0x08BE};
    uint32_t sum = 0;
    for (uint16_t i = 0; i < 7; ++i) {
        sensor->SetWord(set_a[i], static_cast<uint16_t>(0x100 + i));
        sensor->SetWord(set_b[i], static_cast<uint16_t>(0x200 + 3 * i));
        // Each pair differs by 0x100 + 2i, so the sum is 7 × 0x100 + 42 = 0x72A.
        sum += (0x200u + 3u * i) - (0x100u + i);
    }
    sensor->SetWord(0x08B0, 0x0011);
    sensor->SetWord(0x093E, 0x4000);
    EXPECT_EQ(Word(Send(TaRequest(55)), 0), 0x0015);
    Send(TaRequest(56));
    // After id 56, the second set holds the first set's values.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(sensor->Word(set_b[i]), 0x100 + i);
    // 0x4000 + 0x11 - 0x15 + 0x72A = 0x4726.
    EXPECT_EQ(sensor->Word(0x093E), static_cast<uint16_t>(0x4000 + 0x11 - 0x15 + sum));
    Send(TaRequest(57));
    // Id 57 puts back the values saved before the swap.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(sensor->Word(set_b[i]), 0x200 + 3 * i);
    EXPECT_EQ(sensor->Word(0x08B0), 0x0011);
    EXPECT_EQ(sensor->Word(0x093E), 0x4000);
}

TEST_F(Pellorfp, StatusAndSamplingCommands) {
    auto r = Send(TaRequest(49).U32(0));
    // Starting sampling relays 1.
    EXPECT_EQ(r[2048], 1);
    EXPECT_TRUE(sensor->Sampling());
    // Lets the simulated image event arrive before mode 3 is set.
    qsee_test::AdvanceUs(sensor->image_delay_us);
    // Mode 3 with an image event reads the frame ahead.
    Send(TaRequest(3).U8(3));
    qsee_test::ClearLog();
    r = Send(TaRequest(18));
    EXPECT_EQ(r[2048], 0);
    // Byte 1 of the id 18 answer is 0xC0 once the frame has been read.
    EXPECT_EQ(r[1], 0xC0);
    EXPECT_TRUE(qsee_test::Logged("TIME_LOG:Got image success!"));
    // An unknown value 7 is only logged; the relay is still 1.
    r = Send(TaRequest(49).U32(7));
    EXPECT_EQ(r[2048], 1);
    EXPECT_TRUE(qsee_test::Logged("Undefined value"));
    sensor->FingerDown(true);
    r = Send(TaRequest(19).U16(0));
    EXPECT_EQ(r[2048], 0);
    EXPECT_EQ(sensor->StatusByte(1), 0);
    r = Send(TaRequest(38));
    // static_cast<uint8_t>(-129) is 127.
    EXPECT_EQ(r[0], static_cast<uint8_t>(-129));
    // GSC is not supported by this sensor's configuration.
    Send(TaRequest(50));
    EXPECT_TRUE(qsee_test::Logged("not support Gsc function"));
    // Id 105 leaves the whole response, relay byte included, as zeros.
    EXPECT_EQ(Send(TaRequest(105)), Bytes(kResponse, 0));
    Send(TaRequest(110).U32(1));
    Send(TaRequest(108).U8(1));
    EXPECT_TRUE(qsee_test::Logged("FP_REQUEST_SET_REGIDTER_PAUSE enable :1!"));
}

// Three 64-byte fields in 192 cleared bytes; the rest of the response and
// the relay byte stay as they were.
TEST_F(Pellorfp, VersionCommand42) {
    // The version parts set here must produce the text expected at offset 64.
    sensor->SetVersion(2, 3, 0x45, 0x67);
    const auto r = Send(TaRequest(42));
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data()), "DB.L_1.0.9 (May 13 2017 17:17:17)");
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 64), "PQ77X0V3.45.67");
    const std::string algorithm(reinterpret_cast<const char*>(r.data() + 128));
    ASSERT_FALSE(algorithm.empty());
    EXPECT_LT(algorithm.size(), 64u);
    // The same text the start-up probe's session reported.
    EXPECT_TRUE(qsee_test::Logged("Algorithm version " + algorithm));
    // The indices checked lie past each text's terminator and at the last byte of each 64-byte
    // field.
    for (size_t i : {size_t{34}, size_t{63}, size_t{79}, size_t{127}, size_t{191}}) EXPECT_EQ(r[i], 0) << i;
    // Nothing past the three fields is written, not even the relay byte.
    EXPECT_EQ(Bytes(r.begin() + 192, r.end()), Bytes(kResponse - 192, 0));
}

// Start-up probes the enrolment limits with a session it gives back.
TEST_F(Pellorfp, StartUpProbesTheEnrolmentLimits) {
    const size_t at = LogIndex("gEnrollMaxCnt = 20 , Max enroll = ");
    ASSERT_NE(at, SIZE_MAX);
    EXPECT_LT(LogIndex("Algorithm version "), at);
    const std::string line = qsee_test::LogLines()[at].text;
    // Adds 13, the length of "Max enroll = ", to reach the number.
    const int max_enroll = std::atoi(line.c_str() + line.find("Max enroll = ") + 13);
    EXPECT_GT(max_enroll, 0);
    EXPECT_LE(max_enroll, 50);
    // Id 44 reports the same 20 the start-up line logged.
    EXPECT_EQ(Word(Send(TaRequest(44)), 0), 20);
    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

// The allocations one start-up and shutdown make.
int64_t StartUpAllocations(qsee_test::TaRunner& runner) {
    // Counts only the allocations made by Boot; the runner is shut down again before returning.
    const int64_t before = qsee_test::Heap("vi7730").allocations;
    EXPECT_TRUE(runner.Boot());
    const int64_t count = qsee_test::Heap("vi7730").allocations - before;
    runner.Shutdown();
    return count;
}

// Whichever allocation of start-up fails, the enrolment count is set when
// the sensor came up, commands still run and shutdown leaves nothing behind.
TEST(PellorfpStartUp, EveryFailedAllocationIsSurvivedWithoutLeaks) {
    auto sensor = std::make_shared<sensor_sim::Pq77Sensor>();
    qsee_test::AttachSpiDevice(2, sensor);
    qsee_test::TaRunner runner{PELLORFP_OBJECT, "vi7730"};
    const int64_t count = StartUpAllocations(runner);
    bool probe_failed = false;
    // Fails each allocation of start-up in turn, one boot per n.
    for (int64_t n = 1; n <= count; ++n) {
        qsee_test::ClearLog();
        qsee_test::FailAllocation(n, false, "vi7730");
        ASSERT_TRUE(runner.Boot()) << n;
        // If the probe's allocation failed, the maximum is logged as 0.
        if (qsee_test::Logged("enrolStartEx failed")) {
            probe_failed = true;
            EXPECT_TRUE(qsee_test::Logged("gEnrollMaxCnt = 20 , Max enroll = 0.")) << n;
        }
        if (qsee_test::Logged("PZ_TA:Hardware init Succuss! ")) {
            // The enrolment count is checked only when the sensor came up.
            EXPECT_EQ(Word(runner.Send(TaRequest(44), kResponse), 0), 20) << n;
        }
        runner.Shutdown();
        EXPECT_EQ(runner.blocks_left_at_unload(), 0) << n;
    }
    // At least one n must reach the probe's failure path.
    EXPECT_TRUE(probe_failed);
}

// The image records are set up even when the last-base buffer cannot be had.
TEST(PellorfpStartUp, ImageRecordsSurviveAFailedLastBaseAllocation) {
    auto sensor = std::make_shared<sensor_sim::Pq77Sensor>();
    qsee_test::AttachSpiDevice(2, sensor);
    qsee_test::TaRunner runner{PELLORFP_OBJECT, "vi7730"};
    // The last-base buffer is the last block start-up takes.
    const int64_t count = StartUpAllocations(runner);
    qsee_test::ClearLog();
    // Failing allocation number count hits the last block.
    qsee_test::FailAllocation(count, false, "vi7730");
    ASSERT_TRUE(runner.Boot());
    EXPECT_TRUE(qsee_test::Logged("pz_malloc last_base_frame_buffer failed!"));
    // Same start, wait, mode 3 and read sequence as the status test, now without the last-base
    // buffer.
    runner.Send(TaRequest(49).U32(0), kResponse);
    qsee_test::AdvanceUs(sensor->image_delay_us);
    runner.Send(TaRequest(3).U8(3), kResponse);
    runner.Send(TaRequest(18), kResponse);
    EXPECT_TRUE(qsee_test::Logged("TIME_LOG:Got image success!"));
    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
// Pointer fields change these sizes on 64-bit hosts, so they are checked only where pointers are
// 32 bits.
static_assert(sizeof(fp_enroll_record) == 36, "fp_enroll_record on the target");
static_assert(sizeof(SensorImage) == 36, "SensorImage on the target");
#endif
// 15 × 4 = 60 bytes.
static_assert(sizeof(bitmap_info_t) == 60, "bitmap_info is fifteen words");

}  // namespace
