// pellorapp as the secure world runs it: loaded by the runner as
// "fingerprint", against the simulated sensor, requests and responses in
// buffers of exactly the client's sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pa_test::CountLogged;
using qsee_test::TaRequest;
const auto Word = pa_test::ResponseWord;

// Relay reads index 2048, so this is 2,048 payload bytes plus the relay byte;
// ShortResponseGetsNothing shows a 2,048-byte buffer is refused with result -1.
constexpr size_t kResponse = 2049;  // the smallest response the handler serves

// The driver's result as the one byte the relay keeps (its low byte: -132
// reads back as 0x7C).
uint8_t Relay(const Bytes& b) { return b[2048]; }
// Masks an expected driver code down to the byte Relay returns, so the two compare directly: -128
// & 0xFF is 0x80 and -132 & 0xFF is 0x7C.
uint8_t Low(int32_t rc) { return static_cast<uint8_t>(rc & 0xFF); }

// Each test gets its own simulated sensor and runner. SetUp only attaches the sensor as SPI device
// 2, and each test boots explicitly, so settings or allocation failures can be arranged before
// start-up.
class Pellorapp : public testing::Test {
protected:
    void SetUp() override { qsee_test::AttachSpiDevice(2, sensor); }
    void Boot() { ASSERT_TRUE(runner.Boot()); }
    // Defaults to a kResponse-sized buffer. When given, result receives the runner's call result:
    // 0 when the request was served, -1 when it was refused.
    Bytes Send(const TaRequest& request, size_t response = kResponse, int32_t* result = nullptr) {
        return runner.Send(request, response, result);
    }

    // Held here and also handed to AttachSpiDevice, so a test can preset registers and read back
    // what the service wrote.
    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    qsee_test::TaRunner runner{PELLORAPP_OBJECT, "fingerprint"};
};

TEST_F(Pellorapp, StartUpAndShutdown) {
    Boot();
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA:Pellor Fp App Init\""));
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA:Version: 1.0.9 May 13 2017 17:17:12\""));
    EXPECT_TRUE(qsee_test::Logged("\"Firmware Version is: PQw71T1.01.00 \n\""));
    EXPECT_TRUE(qsee_test::Logged("\"Navigation Initialize\n\""));
    // Start-up steps 4 and 5: the counts of a session, then the compiled-in
    // parameters, whose study count (0) is out of range.
    EXPECT_TRUE(qsee_test::Logged("\"register_cnt = 20, study_cnt = 50.\""));
    // The invalid study count is reported exactly once during start-up, not once per use.
    EXPECT_EQ(CountLogged("Customer define value invaild,"), 1u);
    EXPECT_TRUE(qsee_test::Logged("\"Customer define value invaild,Template_Study_Count used default value!\""));
    EXPECT_TRUE(qsee_test::Logged("=========pq_secspi_open"));
    runner.Shutdown();
    // Every block the service allocated from boot onwards has been freed by the time it unloads.
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA:SAMPLE App shutdown\""));
    // Shutdown leaves SPI device 2 closed.
    EXPECT_FALSE(qsee_test::SpiOpen(2));
}

// Each open logs its banner, whether or not a session was already open.
TEST_F(Pellorapp, SpiRule) {
    Boot();
    // Request 4 is sent once before the loops.
    Send(TaRequest(4));
    // These ids are served without logging the open banner.
    for (uint8_t id : {35, 47, 59, 7, 100}) {
        qsee_test::ClearLog();
        Send(TaRequest(id).Zeros(8));
        EXPECT_EQ(CountLogged("=========pq_secspi_open"), 0u) << int(id);
    }
    // Each of these ids logs the banner once and leaves device 2 closed afterwards.
    for (uint8_t id : {36, 37, 3, 120, 0}) {
        qsee_test::ClearLog();
        Send(TaRequest(id).Zeros(8));
        EXPECT_EQ(CountLogged("=========pq_secspi_open"), 1u) << int(id);
        EXPECT_FALSE(qsee_test::SpiOpen(2)) << int(id);
    }
}

TEST_F(Pellorapp, UnknownIdsLogWithTheirQuotesAndLeaveTheResponse) {
    Boot();
    for (uint8_t id : {2, 37, 63, 97, 102, 255}) {
        int32_t result = 1;
        // The extra word of payload does not change the outcome: result 0, an all-zero response
        // including the relay byte, and the id logged in quotes.
        const Bytes r = Send(TaRequest(id).U32(7), kResponse, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(r, Bytes(kResponse, 0)) << int(id);
        EXPECT_TRUE(qsee_test::Logged("\"PZ_TA: default " + std::to_string(id) + "\"")) << int(id);
    }
}

TEST_F(Pellorapp, ShortResponseGetsNothing) {
    Boot();
    // A 0x33 preset in register 0x8043 shows that request 3 (which RelayCommands shows writing
    // 0x8043) never reached the sensor.
    sensor->SetReg(0x8043, 0x33);
    int32_t result = 0;
    const Bytes r = Send(TaRequest(3).U8(1), 2048, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(r, Bytes(2048, 0));
    EXPECT_EQ(sensor->Reg(0x8043), 0x33);
    // An empty request is refused the same way, with result -1 and a zeroed buffer.
    EXPECT_EQ(runner.Send(Bytes{}, kResponse, &result), Bytes(kResponse, 0));
    EXPECT_EQ(result, -1);
}

TEST_F(Pellorapp, FieldsBeyondTheRequestChangeNothing) {
    Boot();
    sensor->SetReg(0x8043, 0x33);
    sensor->SetReg(0x8140, 0x44);
    // Each request is missing a field or exceeds a bound. The relay must read -128, the payload
    // must stay zero, and neither preset register may change.
    const struct {
        TaRequest request;
        const char* what;
    } cases[] = {
        {TaRequest(3), "set mode without its byte"},
        {TaRequest(19), "status write without its byte"},
        {TaRequest(99).U32(0x8043).U32(2).U8(1), "raw write with data past the request"},
        {TaRequest(99).U32(0x8043), "raw write without its length"},
        {TaRequest(98).U32(0x8043).U32(2049), "raw read above 2,048 bytes"},
        {TaRequest(98).U32(0x8043), "raw read without its length"},
        {TaRequest(84), "capture without its index"},
    };
    for (const auto& c : cases) {
        const Bytes r = Send(c.request);
        EXPECT_EQ(Relay(r), Low(-128)) << c.what;
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 2048), Bytes(2048, 0)) << c.what;
        EXPECT_EQ(sensor->Reg(0x8043), 0x33) << c.what;
        EXPECT_EQ(sensor->Reg(0x8140), 0x44) << c.what;
    }
    // Request 1 without its byte answers -1 in its first word, whereas with a zero byte
    // RelayCommands gets 0.
    EXPECT_EQ(Word(Send(TaRequest(1)), 0), -1);
}

TEST_F(Pellorapp, RelayCommands) {
    Boot();
    // Mode 0x58 is written to register 0x8043, and requests 4 and 62 both read it back.
    Bytes r = Send(TaRequest(3).U8(0x58));
    EXPECT_EQ(Relay(r), Low(0));
    EXPECT_EQ(sensor->Reg(0x8043), 0x58);
    EXPECT_EQ(Send(TaRequest(4))[0], 0x58);
    EXPECT_EQ(Send(TaRequest(62))[0], 0x58);
    // A mode byte of 4 is rejected with -128.
    EXPECT_EQ(Relay(Send(TaRequest(3).U8(4))), Low(-128));

    Send(TaRequest(19).U8(0x91));
    EXPECT_EQ(Send(TaRequest(18))[0], 0x91);
    Send(TaRequest(27).U8(0x62));
    EXPECT_EQ(Send(TaRequest(26))[0], 0x62);

    r = Send(TaRequest(99).U32(0x19000).U32(3).Bytes({7, 8, 9}));  // the low 16 bits address
    EXPECT_EQ(Relay(r), Low(0));
    EXPECT_EQ(sensor->Regs(0x9000, 3), (Bytes{7, 8, 9}));
    // A 2,048-byte read is the largest accepted; 2,049 was refused above.
    r = Send(TaRequest(98).U32(0x9000).U32(2048));
    EXPECT_EQ(Relay(r), Low(0));
    // The fourth byte, beyond the three written, reads 0 from the simulator.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{7, 8, 9, 0}));

    Send(TaRequest(45).U8(1));
    EXPECT_EQ(sensor->Reg(0x8044), 1);
    EXPECT_TRUE(qsee_test::Logged("pause/resume capture 1"));
    EXPECT_EQ(Send(TaRequest(52).U8(0x21))[0], 0);
    EXPECT_EQ(sensor->Reg(0x8045), 0x21);

    const Bytes info = Send(TaRequest(35));
    EXPECT_EQ(Word(info, 0), 68);
    EXPECT_EQ(Word(info, 1), 118);

    // Only the first two vendor bytes reach the response; byte 2 reads 0.
    sensor->SetVendorId({0x13, 0xA3, 0x55, 0x66});
    r = Send(TaRequest(87));
    EXPECT_EQ(r[0], 0x13);
    EXPECT_EQ(r[1], 0xA3);
    EXPECT_EQ(r[2], 0);

    EXPECT_EQ(Word(Send(TaRequest(1).U8(0)), 0), 0);
    EXPECT_EQ(Word(Send(TaRequest(1).U8(0xFF)), 0), 1);  // the sensor's firmware is older than the image
    EXPECT_TRUE(qsee_test::Logged("check spi again, result : 1"));
    // With the SPI check failing, request 1 answers -1 and logs the module error.
    sensor->spi_not_ready = true;
    EXPECT_EQ(Word(Send(TaRequest(1).U8(0)), 0), -1);
    EXPECT_TRUE(qsee_test::Logged("check pellor fp module error"));
}

TEST_F(Pellorapp, DownloadThroughTheCommands) {
    Boot();
    // Steps: request 22 answers 1, then 23 and 24 succeed, after which 22 answers 0. Request 25
    // then answers 1 once the sensor has taken its configuration, and request 21 answers 1 after
    // an injected reset.
    sensor->SetImageVersion(0x1203);
    EXPECT_EQ(Send(TaRequest(22))[0], 1);
    Bytes r = Send(TaRequest(23));
    EXPECT_EQ(Relay(r), Low(0));
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(Relay(Send(TaRequest(24))), Low(0));
    r = Send(TaRequest(22));
    EXPECT_EQ(Relay(r), Low(0));
    EXPECT_EQ(r[0], 0);
    r = Send(TaRequest(25));
    EXPECT_EQ(Relay(r), Low(0));
    EXPECT_EQ(r[0], 1);
    EXPECT_TRUE(sensor->ConfigTaken());
    sensor->InjectReset();
    r = Send(TaRequest(21));
    EXPECT_EQ(r[0], 1);
}

TEST_F(Pellorapp, FrameIntoTheRawBufferAnswersTheRelayOnly) {
    Boot();
    sensor->ScheduleImage(5000);
    // The frame goes only into the service's raw buffer: the 2,048 payload bytes stay zero and
    // only the relay carries the outcome.
    const Bytes r = Send(TaRequest(38));
    EXPECT_EQ(Relay(r), Low(0));
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 2048), Bytes(2048, 0));
    EXPECT_TRUE(qsee_test::Logged("Got image. use:"));
    sensor->never_ready = true;
    // A sensor that never becomes ready makes the capture end with -132.
    EXPECT_EQ(Relay(Send(TaRequest(38))), Low(-132));
}

TEST_F(Pellorapp, NavigationCommands) {
    Boot();
    sensor->SetReg(0x8140, 0x83);
    sensor->SetReg(0x8141, 0x85);
    Bytes r = Send(TaRequest(80));
    EXPECT_EQ(r[0], 0x83);
    EXPECT_EQ(r[1], 0x85);
    // In register 0x8140 the request byte 0x83 clears the set top bit of 0x83, leaving 0x03. The
    // second byte, 0x05, lacks that bit, so 0x8141 keeps 0x85.
    Send(TaRequest(81).U8(0x83).U8(0x05));
    EXPECT_EQ(sensor->Reg(0x8140), 0x03);
    EXPECT_EQ(sensor->Reg(0x8141), 0x85);  // no pending bit in the request: left alone
    EXPECT_EQ(Send(TaRequest(82))[0], 0xFF);

    // With two frames pending, requests 84 and 86 both report 2. The first two reads with request
    // 85 succeed quietly, and the third logs that no frame is stored.
    sensor->nav_count = 2;
    r = Send(TaRequest(84).U32(0));
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(Send(TaRequest(86))[0], 2);
    EXPECT_EQ(Relay(Send(TaRequest(85))), Low(0));
    EXPECT_EQ(Relay(Send(TaRequest(85))), Low(0));
    EXPECT_TRUE(qsee_test::Logged("No Frame stored in buffer.") == false);
    Send(TaRequest(85));
    EXPECT_TRUE(qsee_test::Logged("No Frame stored in buffer."));
}

// The descrambler comes from the application's settings: switched on with
// valid tables and permutations, refused (and left off) with invalid ones.
TEST_F(Pellorapp, DescramblerFromTheSettings) {
    Bytes tables(160);
    for (size_t i = 0; i < tables.size(); ++i) tables[i] = static_cast<uint8_t>(i * 37 + 11);
    // Bytes 128 to 143 of the tables are masked into the range 0 to 3.
    for (size_t i = 128; i < 144; ++i) tables[i] &= 3;
    const Bytes permutations = {3, 1, 4, 0, 5, 9, 2, 6, 8, 7, 11, 10, 0, 2, 4, 6, 8, 10,
                                1, 3, 5, 7, 9, 11, 2, 0, 1, 1, 2, 0};
    struct Case {
        Bytes switch_on;
        Bytes permutations;
        bool descrambles;
    };
    Bytes repeated = permutations;
    // Copying entry 0 over entry 1 repeats a value, which makes the permutations invalid.
    repeated[1] = repeated[0];
    for (const Case& c : {Case{{1}, permutations, true}, Case{{0}, permutations, false},
                          Case{{1}, repeated, false}}) {
        // Settings are set before each Boot, since start-up is where they are read. The
        // invalid-settings message appears only when the switch is on and descrambling did not
        // start.
        runner.SetSetting("descrambler_switch", c.switch_on);
        runner.SetSetting("descrambler_tables", tables);
        runner.SetSetting("descrambler_permutations", c.permutations);
        qsee_test::ClearLog();
        Boot();
        EXPECT_EQ(qsee_test::Logged("AES_keycreat_API, DUAL_CORE_COMMON"), c.descrambles);
        EXPECT_EQ(qsee_test::Logged("descrambler settings invalid"), c.switch_on[0] == 1 && !c.descrambles);
        sensor->ScheduleImage(1000);
        // Capture succeeds in every case; only the descrambling log line differs.
        EXPECT_EQ(Relay(Send(TaRequest(38))), 0);
        EXPECT_EQ(qsee_test::Logged("\"AES_rawdataInvshift=13212\""), c.descrambles);
        runner.Shutdown();
        EXPECT_EQ(runner.blocks_left_at_unload(), 0);
    }
}

// A start-up that stopped early leaves a service whose commands answer their
// failure values.
TEST_F(Pellorapp, StartUpStoppedEarly) {
    struct Case {
        // 1 raw frame, 2 preprocessed frame, 3 work buffer, 4 to 9 the session
        // that gives the enrolment counts, 10 and 11 the sealing buffers, 12
        // last base frame, 13 transfer buffer
        int64_t allocation;
        int32_t frame_relay;
        int32_t mode_relay;
    };
    // Failing the raw frame makes capture answer -128 while mode setting still works. Failing
    // allocation 4 leaves both working. Failing allocation 12 or 13 makes capture answer -132 and
    // mode setting -1.
    for (const Case c : {Case{1, -128, 0}, Case{4, 0, 0}, Case{12, -132, -1}, Case{13, -132, -1}}) {
        qsee_test::FailAllocation(c.allocation, false, "fingerprint");
        Boot();
        sensor->ScheduleImage(1000);
        EXPECT_EQ(Relay(Send(TaRequest(38))), Low(c.frame_relay)) << c.allocation;
        EXPECT_EQ(Relay(Send(TaRequest(3).U8(1))), Low(c.mode_relay)) << c.allocation;
        // These requests are answered but not checked; the check is that shutdown still frees
        // every block after the partial start-up.
        Send(TaRequest(84).U32(0));
        Send(TaRequest(85));
        Send(TaRequest(83));
        Send(TaRequest(98).U32(0x8000).U32(16));
        runner.Shutdown();
        EXPECT_EQ(runner.blocks_left_at_unload(), 0) << c.allocation;
    }
}

}  // namespace
