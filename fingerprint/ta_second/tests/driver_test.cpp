// The second family's driver against the simulated sensor, in process: the
// register framing on the wire, frames from real fingerprints, the bounded
// waits, the download stages, the configuration and navigation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "finger_windows.h"
#include "pa_log.h"
#include "pq_secspi.h"
#include "pqw_images.h"
#include "pqw_nav.h"
#include "pqw_sensor.h"
#include "qsee/device_signal.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pa_test::CountLogged;
using sensor_sim::Pqw7Sensor;

// Each test gets a new simulated sensor on SPI device 2, an initialised driver and navigation.
// TearDown exits them in reverse order, restores chip 0 and checks that no heap block is left.
class Driver : public testing::Test {
protected:
    void Start(int32_t chip) {
        // The chip is selected before pq_init so that initialisation runs for it, and the
        // simulator is built from the matching chip description.
        pq_select_chip(chip);
        sensor = std::make_shared<Pqw7Sensor>(chip == 0 ? sensor_sim::Pqw71T() : sensor_sim::Pqw73T());
        qsee_test::AttachSpiDevice(2, sensor);
        pa_configure_shared();
        ASSERT_EQ(pq_init(), 0);
        ASSERT_EQ(pq_nav_init(), 0);
        // Start-up transfers and log lines are dropped, so each test's wire and log counts begin
        // at zero.
        sensor->ClearWires();
        qsee_test::ClearLog();
    }
    void SetUp() override { Start(0); }
    void TearDown() override {
        pq_nav_exit();
        pq_exit();
        pq_select_chip(0);
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }

    std::shared_ptr<Pqw7Sensor> sensor;
};

TEST_F(Driver, FramingOnTheWire) {
    struct Case {
        const char* what;
        bool write;
        uint16_t address;
        Bytes data;  // written, or the register contents read
        std::vector<Bytes> wire;
    };
    // Every transfer starts with F0 and the address, high byte first. A read then clocks out F1
    // followed by one zero byte per register, and a write appends its data to the first transfer.
    const Case cases[] = {
        {"one-byte read", false, 0x8043, {0x5A}, {{0xF0, 0x80, 0x43}, {0xF1, 0x00}}},
        {"n-byte read", false, 0x4220, {1, 2, 3}, {{0xF0, 0x42, 0x20}, {0xF1, 0x00, 0x00, 0x00}}},
        {"one-byte write", true, 0x8140, {0x7F}, {{0xF0, 0x81, 0x40, 0x7F}}},
        {"n-byte write", true, 0x9000, {9, 8, 7, 6}, {{0xF0, 0x90, 0x00, 9, 8, 7, 6}}},
    };
    for (const Case& c : cases) {
        sensor->ClearWires();
        Bytes buffer(c.data.size(), 0);
        if (c.write) {
            ASSERT_EQ(pq_write_regs(c.address, c.data.data(), static_cast<uint32_t>(c.data.size())), 0) << c.what;
            EXPECT_EQ(sensor->Regs(c.address, static_cast<uint32_t>(c.data.size())), c.data) << c.what;
        } else if (c.address != 0x4220) {
            sensor->SetRegs(c.address, c.data);
            ASSERT_EQ(pq_read_regs(c.address, buffer.data(), static_cast<uint32_t>(buffer.size())), 0) << c.what;
            EXPECT_EQ(buffer, c.data) << c.what;
        } else {
            ASSERT_EQ(pq_read_regs(c.address, buffer.data(), static_cast<uint32_t>(buffer.size())), 0) << c.what;
            EXPECT_EQ(buffer, (Bytes{0x02, 0x08, 0x90})) << c.what;
        }
        ASSERT_EQ(sensor->Wires().size(), c.wire.size()) << c.what;
        for (size_t i = 0; i < c.wire.size(); ++i) {
            EXPECT_EQ(sensor->Wires()[i].bytes, c.wire[i]) << c.what << " transfer " << i;
            // Only the first transfer of each access is write-only, and every register access runs
            // at 960 kHz.
            EXPECT_EQ(sensor->Wires()[i].write_only, i == 0) << c.what;
            EXPECT_EQ(sensor->Wires()[i].hz, 960000u) << c.what;
        }
    }
}

TEST_F(Driver, FrameAndNavigationReadsRunAtTheFrameClock) {
    sensor->ScheduleImage(0);
    qsee_test::AdvanceUs(1000);
    uint16_t image[68 * 118];
    pq_frame frame{image, 0, 0, 0, {0, 0}};
    sensor->ClearWires();
    ASSERT_EQ(pq_read_image(&frame), 0);
    ASSERT_EQ(sensor->Wires().size(), 2u);
    // A frame read takes two transfers, both at 4.8 MHz. The register read below must fall back to
    // 960 kHz, so the clock is set per access and not left at its last value.
    for (const auto& w : sensor->Wires()) EXPECT_EQ(w.hz, 4800000u);
    EXPECT_EQ(sensor->Wires()[1].bytes.size(), 13226u + 1u);

    sensor->nav_count = 1;
    sensor->ClearWires();
    uint8_t count = 0;
    ASSERT_EQ(pq_nav_capture(0, &count), 0);
    size_t fast = 0;
    for (const auto& w : sensor->Wires()) fast += w.hz == 4800000u ? 1 : 0;
    EXPECT_EQ(fast, 2u);  // the header and the data of the one navigation read
    uint8_t mode = 0;
    ASSERT_EQ(pq_read_reg(0x8043, &mode), 0);
    EXPECT_EQ(sensor->Wires().back().hz, 960000u);
}

TEST_F(Driver, SecondOpenAndCloseWithoutOpenDoNothing) {
    ASSERT_TRUE(qsee_test::SpiOpen(2));
    EXPECT_EQ(pq_secspi_open(), 0);  // already open: no second session
    EXPECT_EQ(pq_secspi_close(), 0);
    EXPECT_FALSE(qsee_test::SpiOpen(2));
    EXPECT_EQ(pq_secspi_close(), 0);  // the stand-in would refuse a real second close
    // The second close never reached the close call, so nothing was logged for it.
    EXPECT_FALSE(qsee_test::Logged("qsee_spi_close1"));
    EXPECT_EQ(pq_secspi_open(), 0);
    EXPECT_TRUE(qsee_test::SpiOpen(2));
    // Both open calls in this test log their line, including the one that found the session
    // already open.
    EXPECT_EQ(CountLogged("=========pq_secspi_open"), 2u);
}

TEST_F(Driver, NoTransferRunsPastTheTransferBuffer) {
    // A read of capacity - 4 bytes is accepted and one of capacity - 3 is refused, as is a write
    // of capacity - 2 and a read into a null buffer. None of the refused calls puts anything on
    // the wire.
    const uint32_t capacity = pq_transfer_capacity();
    ASSERT_EQ(capacity, 13225u + 36u);
    Bytes big(capacity, 0);
    EXPECT_EQ(pq_read_regs(0x8000, big.data(), capacity - 3), PQ_BAD_ARG);
    EXPECT_EQ(pq_write_regs(0x8000, big.data(), capacity - 2), PQ_BAD_ARG);
    EXPECT_EQ(pq_read_regs(0x8000, nullptr, 1), PQ_BAD_ARG);
    EXPECT_TRUE(sensor->Wires().empty());
    EXPECT_EQ(pq_read_regs(0x8000, big.data(), capacity - 4), 0);
}

// The driver's image against an unpacking written here: each package row is
// one image column, so the unpacked rows are transposed.
cv::Mat UnpackHere(const Bytes& package, int rows, int stride, int pixels) {
    // Row r starts 8 bytes into the package plus r times stride. Every 3 bytes hold two 12-bit
    // pixels, so the bytes AB CD EF give 0xABC and 0xDEF.
    cv::Mat columns(rows, pixels, CV_16U);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* p = package.data() + 8 + r * stride;
        for (int k = 0; k < pixels / 2; ++k) {
            columns.at<uint16_t>(r, 2 * k) = static_cast<uint16_t>(p[3 * k] << 4 | p[3 * k + 1] >> 4);
            columns.at<uint16_t>(r, 2 * k + 1) = static_cast<uint16_t>((p[3 * k + 1] & 0xF) << 8 | p[3 * k + 2]);
        }
    }
    cv::Mat image;
    cv::transpose(columns, image);
    return image;
}

TEST_F(Driver, FrameOfARealFingerMatchesTheSourceCrop) {
    const fptest::Impression finger = fptest::LoadFinger(101, 1);
    ASSERT_FALSE(finger.image.empty());
    fptest::WindowSpec spec;
    // cv::Size takes the width first, so the window is 118 wide and 68 tall, like the frame.
    spec.size = cv::Size(118, 68);
    const fptest::Window window = fptest::CutWindow(finger, spec);
    sensor->SetFinger(Bytes(window.pixels.data, window.pixels.data + 118 * 68));
    sensor->ScheduleImage(2000);
    ASSERT_EQ(pq_set_mode(0), 0);
    std::vector<uint16_t> image(68 * 118, 0);
    pq_frame frame{image.data(), 0, 0, 0, {0, 0}};
    ASSERT_EQ(pq_read_image_immediate(&frame, 0), 0);
    const cv::Mat mine(68, 118, CV_16U, image.data());
    // The package has 118 rows with a stride of 112 bytes. Each row's 68 pixels take 34 triples,
    // which is 102 bytes.
    const cv::Mat here = UnpackHere(sensor->Package(), 118, 112, 68);
    // The driver must agree exactly both with the unpacking written here and with the simulator's
    // intended frame.
    EXPECT_EQ(cv::norm(mine, here, cv::NORM_INF), 0);
    const cv::Mat intended(68, 118, CV_16U, const_cast<uint16_t*>(sensor->IntendedFrame().data()));
    EXPECT_EQ(cv::norm(mine, intended, cv::NORM_INF), 0);
    // The ridges of the crop are in the frame: darker pixels read lower.
    cv::Mat crop32;
    window.pixels.convertTo(crop32, CV_32F);
    cv::Mat frame32;
    mine.convertTo(frame32, CV_32F);
    crop32 -= cv::mean(crop32);
    frame32 -= cv::mean(frame32);
    // The normalised correlation of the two mean-removed images must exceed 0.9.
    EXPECT_GT(frame32.dot(crop32) / (cv::norm(frame32) * cv::norm(crop32)), 0.9);
    EXPECT_EQ(frame.header_a, 0x1234);
    EXPECT_EQ(sensor->Reg(0x8140), 0);  // the event was cleared
}

TEST_F(Driver, SumOffByOneIsRefusedAndRetried) {
    sensor->ScheduleImage(0);
    qsee_test::AdvanceUs(100);
    std::vector<uint16_t> image(68 * 118, 0);
    pq_frame frame{image.data(), 0, 0, 0, {0, 0}};

    sensor->FailTransfer(2, -5);  // the data transfer of the first attempt
    // The failed data transfer is retried, the read still succeeds, and the failure is logged with
    // its length.
    EXPECT_EQ(pq_read_image(&frame), 0);
    EXPECT_TRUE(qsee_test::Logged("Failed to read data. len = 13226"));

    sensor->wrong_sum_reads = 49;
    // 49 wrong sums leave the last of 50 attempts to succeed. Below, 50 wrong sums use every
    // attempt up and the read returns PQ_ERR.
    EXPECT_EQ(pq_read_image(&frame), 0);
    EXPECT_EQ(CountLogged("crc = "), 49u);

    qsee_test::ClearLog();
    sensor->wrong_sum_reads = 50;
    const uint64_t start = qsee_test::NowUs();
    EXPECT_EQ(pq_read_image(&frame), PQ_ERR);
    EXPECT_EQ(CountLogged("crc = "), 50u);
    const uint64_t took = qsee_test::NowUs() - start;
    // 49 pauses of 3 ms between 50 reads of 13,230 bytes at 4.8 MHz (22 ms each).
    EXPECT_GE(took, 49u * 3000u + 50u * 22000u);
    EXPECT_LT(took, 49u * 3000u + 50u * 24000u);
}

TEST_F(Driver, WaitsEndWithTheirCodesAndLines) {
    uint8_t status = 0;
    const uint64_t start = qsee_test::NowUs();
    // With no image scheduled, the pre-image wait gives up only after at least 500 × 3000 µs,
    // which is 1.5 s.
    EXPECT_EQ(pq_read_pre_image(&status), PQ_WAIT_TIMEOUT);
    EXPECT_GE(qsee_test::NowUs() - start, 500u * 3000u);
    EXPECT_TRUE(qsee_test::Logged("\"get pre image, status: 0x0, ret = -129"));

    for (bool down : {true, false}) {
        sensor->SetReg(0x8140, 0);  // the wait leaves the event to its caller
        sensor->ScheduleFingerEvent(down, 1000);
        // A finger going down or up during the wait ends it with PQ_FINGER_EVENT, and the log
        // shows the status read.
        EXPECT_EQ(pq_read_pre_image(&status), PQ_FINGER_EVENT);
        EXPECT_TRUE(qsee_test::Logged(down ? "FingerDown between get image. status = 0xb0"
                                           : "FingerUp between get image. status = 0xa0"));
    }
    // Mode 1 waits on through a finger event.
    sensor->SetReg(0x8140, 0);
    sensor->ScheduleFingerEvent(true, 1000);
    sensor->ScheduleImage(20000);
    std::vector<uint16_t> image(68 * 118, 0);
    pq_frame frame{image.data(), 0, 0, 0, {0, 0}};
    EXPECT_EQ(pq_read_image_immediate(&frame, 1), 0);
    EXPECT_EQ(sensor->Reg(0x8044), 1);  // capture paused

    uint8_t vid[4];
    sensor->mailbox_never_ends = true;
    // Each of the two vendor-id waits times out on its own and names its register in the log.
    // Either timeout gives PQ_ID_FAILED.
    EXPECT_EQ(pq_get_vid(vid), PQ_ID_FAILED);
    EXPECT_TRUE(qsee_test::Logged("[pq_get_vid]:failed wait 0x8042 to 0xAA, time out"));
    sensor->mailbox_never_ends = false;
    sensor->burn_never_ends = true;
    EXPECT_EQ(pq_get_vid(vid), PQ_ID_FAILED);
    EXPECT_TRUE(qsee_test::Logged("[pq_get_vid]:failed wait 0x5094 to 0x00, time out"));
}

TEST_F(Driver, ImageInAnotherModeIsClearedAndTheModeSetAgain) {
    ASSERT_EQ(pq_set_mode(0x56), 0);
    sensor->image_mode = 1;
    sensor->ScheduleImage(0);
    uint8_t status = 0;
    sensor->ClearWires();
    EXPECT_EQ(pq_read_pre_image(&status), PQ_WAIT_TIMEOUT);
    // The image came in mode 1 while the driver had set 0x56. The event is cleared, 0x56 is
    // written back and the wait times out. tz_mode is logged in decimal, so 0x56 appears as 86.
    EXPECT_TRUE(qsee_test::Logged("Got image event in different mode 1, tz_mode 86"));
    EXPECT_TRUE(qsee_test::Logged("clean the error mode image intr."));
    EXPECT_EQ(sensor->Reg(0x8043), 0x56);
    // A mode-0 image is taken whatever mode the driver remembers.
    sensor->image_mode = 0;
    sensor->ScheduleImage(0);
    EXPECT_EQ(pq_read_pre_image(&status), 0);
}

TEST_F(Driver, SetModeAndIdentification) {
    sensor->SetReg(0x8043, 0x33);
    // Mode 4 is refused before any write, so register 0x8043 keeps 0x33.
    EXPECT_EQ(pq_set_mode(4), PQ_BAD_ARG);
    EXPECT_EQ(sensor->Reg(0x8043), 0x33);
    EXPECT_TRUE(qsee_test::Logged("\"Bad mode [4]."));
    sensor->SetReg(0x4210, 0x0C);
    EXPECT_EQ(pq_set_mode(1), 0);
    EXPECT_EQ(sensor->Reg(0x4210), 0x00);  // 2 mA outside modes 2 and 3

    uint8_t version[16];
    ASSERT_EQ(pq_fw_version(version), 0);
    // The first chip's version reads back as a string. When the sensor reports the other chip's
    // name, the read fails with PQ_ERR.
    EXPECT_STREQ(reinterpret_cast<const char*>(version), "PQw71T1.01.00");
    sensor->SetVersion("PQw73T", 1, 2, 3);
    EXPECT_EQ(pq_fw_version(version), PQ_ERR);

    uint8_t answer = 9;
    sensor->SetVersion("PQw71T", 1, 2, 3);
    // The ESD check answers 0 while the sensor has not reset. After an injected reset it answers 1
    // and leaves 0xAA in 0x8040.
    EXPECT_EQ(pq_esd_check(&answer), 0);
    EXPECT_EQ(answer, 0);
    sensor->InjectReset();
    EXPECT_EQ(pq_esd_check(&answer), 0);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(sensor->Reg(0x8040), 0xAA);

    sensor->SetVendorId({0x13, 0xA3, 0x77, 0x01});
    uint8_t vid[4];
    ASSERT_EQ(pq_get_vid(vid), 0);
    EXPECT_EQ(Bytes(vid, vid + 4), (Bytes{0x13, 0xA3, 0x77, 0x01}));
    EXPECT_EQ(sensor->Reg(0x8041), 0);

    sensor->SetBaseDelta(0x1234);
    uint16_t delta = 0;
    ASSERT_EQ(pq_base_delta(&delta), 0);
    EXPECT_EQ(delta, 0x1234);

    uint8_t not_ready = 7;
    // The call returns 0 either way, and the flag shows 0 when the sensor is ready and 1 when it
    // reports SPI not ready.
    EXPECT_EQ(pq_module_check(&not_ready), 0);
    EXPECT_EQ(not_ready, 0);
    sensor->spi_not_ready = true;
    EXPECT_EQ(pq_module_check(&not_ready), 0);
    EXPECT_EQ(not_ready, 1);
}

// The base-update signal is a line beside the bus: it reaches the sensor in
// order with the mode writes and puts nothing on the wire; without a sensor
// on the bus, or with one that has no such line, it is refused.
TEST_F(Driver, BaseUpdateSignal) {
    EXPECT_EQ(pq_base_update_signal(1), 0);
    EXPECT_TRUE(sensor->BaseUpdateSignal());
    EXPECT_TRUE(sensor->Wires().empty());
    ASSERT_EQ(pq_set_mode(0x58), 0);
    sensor->ClearWires();
    EXPECT_EQ(pq_base_update_signal(0), 0);
    EXPECT_FALSE(sensor->BaseUpdateSignal());
    EXPECT_TRUE(sensor->Wires().empty());
    EXPECT_EQ(sensor->Controls(), (std::vector<std::string>{"base update on", "mode 0x58", "base update off"}));

    // The sensor refuses other signals and levels and keeps no trace of them.
    sensor->ClearControls();
    // The simulated sensor refuses both the next signal number and level 2.
    EXPECT_NE(spi_device_signal(PQ_SPI_DEVICE, DEVICE_SIGNAL_BASE_UPDATE + 1, 1), 0);
    EXPECT_NE(spi_device_signal(PQ_SPI_DEVICE, DEVICE_SIGNAL_BASE_UPDATE, 2), 0);
    EXPECT_TRUE(sensor->Controls().empty());

    // This device only transfers and has no line for the signal, so the driver reports PQ_ERR.
    struct NoLines : qsee_test::SpiDevice {
        int32_t Transfer(const qsee_spi_config&, const uint8_t*, uint8_t*, uint32_t) override { return 0; }
    };
    qsee_test::AttachSpiDevice(2, std::make_shared<NoLines>());
    EXPECT_EQ(pq_base_update_signal(1), PQ_ERR);
    // With no device attached the signal also fails. The simulator is then reattached so TearDown
    // can reach it.
    qsee_test::AttachSpiDevice(2, nullptr);
    EXPECT_EQ(pq_base_update_signal(1), PQ_ERR);
    qsee_test::AttachSpiDevice(2, sensor);
}

TEST_F(Driver, DriveStrengthWritesOnlyWhenItDiffers) {
    const struct {
        int32_t ma;
        uint8_t code;
    } cases[] = {{2, 0x00}, {4, 0x04}, {6, 0x08}, {8, 0x0C}, {5, 0x0C}};
    for (const auto& c : cases) {
        // 0xF3 has bits 2 and 3 clear, so the result shows the code ORed in while the other bits
        // are kept.
        sensor->SetReg(0x4210, 0xF3);
        ASSERT_EQ(pq_set_spi_drive(c.ma), 0);
        EXPECT_EQ(sensor->Reg(0x4210), 0xF3 | c.code) << c.ma;
    }
    EXPECT_TRUE(qsee_test::Logged("invalid parameter 5, set to 8 ma default"));
    sensor->ClearWires();
    ASSERT_EQ(pq_set_spi_drive(8), 0);
    EXPECT_EQ(sensor->Wires().size(), 2u);  // the read only
}

// Bytes 12 and 13 of the chip's firmware image, high byte first.
uint16_t ImageVersion(int32_t chip) {
    const uint8_t* image = pq_fw_image(chip);
    return static_cast<uint16_t>(image[12] << 8 | image[13]);
}

TEST_F(Driver, DownloadFillsTheFlashAndTheCheckPasses) {
    sensor->SetImageVersion(ImageVersion(0));
    uint8_t answer = 9;
    // Even with the image's version reported, the check answers 1 before the download. Once all
    // four stages have filled the flash it answers 0.
    ASSERT_EQ(pq_fw_check(&answer), 0);
    EXPECT_EQ(answer, 1);
    ASSERT_EQ(pq_update_pre(&answer), 0);
    EXPECT_EQ(answer, 1);
    ASSERT_EQ(pq_fw_download(), 0);
    const uint8_t* image = pq_fw_image(0);
    // Each flash area must hold its own slice of the image, 4096, 8192, 8192 and 4096 bytes from
    // the offsets named.
    EXPECT_EQ(sensor->Flash(Pqw7Sensor::kDspIsp), Bytes(image + PQ_FW_DSP_ISP, image + PQ_FW_DSP_ISP + 4096));
    EXPECT_EQ(sensor->Flash(Pqw7Sensor::kPatch0), Bytes(image + PQ_FW_PATCH0, image + PQ_FW_PATCH0 + 8192));
    EXPECT_EQ(sensor->Flash(Pqw7Sensor::kPatch1), Bytes(image + PQ_FW_PATCH1, image + PQ_FW_PATCH1 + 8192));
    EXPECT_EQ(sensor->Flash(Pqw7Sensor::kDspCode), Bytes(image + PQ_FW_DSP_CODE, image + PQ_FW_DSP_CODE + 4096));
    EXPECT_TRUE(qsee_test::Logged("Update finished.Succeed!"));
    ASSERT_EQ(pq_fw_check(&answer), 0);
    EXPECT_EQ(answer, 0);
    sensor->SetVersion("PQw73T", 1, 2, 3);  // another chip: always out of date
    ASSERT_EQ(pq_fw_check(&answer), 0);
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(qsee_test::Logged("ChipID is differ."));
}

TEST_F(Driver, CorruptReadBackEndsItsStage) {
    const struct {
        Pqw7Sensor::Stage stage;
        const char* text;
        const char* failed;
    } cases[] = {
        {Pqw7Sensor::kDspIsp, "uownload_dsp_isp_9p 111 Data read back", "Failed to download_dsp_isp_9p.int = -1"},
        {Pqw7Sensor::kPatch0, "update_patch_block0 111  Data read back", "Failed to update patch code part0. int = -1"},
        {Pqw7Sensor::kPatch1, "update_patch_block1 111  Data read back", "Failed to update patch code part1. int = -1"},
        {Pqw7Sensor::kDspCode, "update_dsp_code_9p 111 Data read back", "Failed to DSP CODE.int = -1"},
    };
    for (const auto& c : cases) {
        qsee_test::ClearLog();
        // A corrupt read-back in any one stage fails the whole download with PQ_ERR. That stage's
        // two lines are logged and the success line never is.
        sensor->corrupt_readback = c.stage;
        EXPECT_EQ(pq_fw_download(), PQ_ERR) << c.text;
        EXPECT_TRUE(qsee_test::Logged(c.text)) << c.text;
        EXPECT_TRUE(qsee_test::Logged(c.failed)) << c.failed;
        EXPECT_FALSE(qsee_test::Logged("Update finished.Succeed!"));
    }
}

TEST_F(Driver, StageWaitsAndHoldEndBounded) {
    sensor->burn_never_ends = true;
    const uint64_t start = qsee_test::NowUs();
    EXPECT_EQ(pq_fw_download(), PQ_ERR);
    EXPECT_TRUE(qsee_test::Logged("Code is burnning, not completed."));
    // A burn that never finishes is given up after at least 1000 × 2000 µs, which is 2 s.
    EXPECT_GE(qsee_test::NowUs() - start, 1000u * 2000u);
    sensor->burn_never_ends = false;

    sensor->hold_never_sticks = true;
    uint8_t answer = 9;
    ASSERT_EQ(pq_update_pre(&answer), 0);
    EXPECT_EQ(answer, 0);
    // Holding the CPU is tried five times and then pq_update_pre answers 0, while the call itself
    // still returns 0 and 0x4010 is left at 0.
    EXPECT_EQ(CountLogged("Failed to hold CPU and DSP."), 5u);
    EXPECT_EQ(sensor->Reg(0x4010), 0);
    sensor->spi_not_ready = true;
    qsee_test::ClearLog();
    ASSERT_EQ(pq_update_pre(&answer), 0);
    EXPECT_EQ(answer, 0);
    // With SPI not ready, holding the CPU is not tried at all.
    EXPECT_FALSE(qsee_test::Logged("hold CPU"));
}

TEST_F(Driver, ConfigurationDownload) {
    const uint8_t* set = pq_cfg_set(0);
    const struct {
        int32_t kind;
        std::array<uint8_t, 4> vid;
        int32_t record;  // -1: the base configuration
    } cases[] = {{0, {0xEE, 0xEE, 0, 0}, 0}, {0, {0x13, 0xA3, 0, 0}, 3}, {3, {0x19, 0xA9, 0, 0}, 9},
                 {1, {0, 0, 0, 0}, -1}, {2, {0, 0, 0, 0}, -1}};
    for (const auto& c : cases) {
        sensor->SetVendorId(c.vid);
        sensor->SetReg(0x8011, 0);
        uint8_t answer = 9;
        ASSERT_EQ(pq_cfg_download(c.kind, &answer), 0);
        EXPECT_EQ(answer, 1) << c.kind;
        EXPECT_TRUE(sensor->ConfigTaken());
        // Records are 253 bytes each, and the 249 bytes sent start 4 bytes into the record. Record
        // -1 takes them from the base configuration instead.
        Bytes want(c.record >= 0 ? set + c.record * 253 + 4 : pq_cfg_base(0),
                   (c.record >= 0 ? set + c.record * 253 + 4 : pq_cfg_base(0)) + 249);
        if (c.kind == 3) {
            want[42] = 0;
            want[195] = 0x80;
            want[43] |= 3;
        } else if (c.record < 0) {
            want[152] = 9;
            want[151] = c.kind == 1 ? 1 : 2;
            want[145] &= 0xFE;
        }
        uint8_t sum = 0;
        for (int i = 0; i < 247; ++i) sum = static_cast<uint8_t>(sum + want[i]);
        // Byte 247 makes the first 248 bytes sum to zero mod 256, so a sum of 0x05 gives 0xFB.
        // Byte 248 is 1 only for kind 0.
        want[247] = static_cast<uint8_t>(-sum);
        want[248] = c.kind == 0 ? 1 : 0;
        EXPECT_EQ(sensor->Regs(0x8047, 249), want) << c.kind << " record " << c.record;
    }
    qsee_test::ClearLog();
    sensor->corrupt_config_readback = true;
    uint8_t answer = 0;
    ASSERT_EQ(pq_cfg_download(1, &answer), 0);
    // A corrupt read-back is checked twice and reported with the byte index, yet the call still
    // returns 0.
    EXPECT_EQ(CountLogged("fw_check_cfg:check error"), 2u);
    EXPECT_TRUE(qsee_test::Logged("sensor_cfg[5]"));
}

// Navigation: packed frames placed in the sensor's data area.
Bytes NavFrames(const sensor_sim::Pqw7Chip& chip, int count, uint16_t first) {
    // Frame f holds the values first + 100·f + i, masked to 12 bits, so its first value identifies
    // it. For first = 1 that gives frames starting at 1, 101 and 201.
    Bytes out;
    for (int f = 0; f < count; ++f) {
        std::vector<uint16_t> frame(static_cast<size_t>(chip.height) * 15);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>((first + f * 100 + i) & 0xFFF);
        // Packed as 15 rows of `height` pixels (the simulator's packing is by
        // column, so pack a 'height x 15' image).
        sensor_sim::Pqw7Chip nav = chip;
        nav.package_rows = 15;
        nav.width = 15;
        // The stride is chosen so that the 15 rows fill nav_frame_len exactly.
        nav.row_stride = chip.nav_frame_len / 15;
        const Bytes packed = sensor_sim::PackPqw7Pixels(nav, frame);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

// The first 16-bit value of a returned frame, low byte first.
uint16_t FirstValue(const uint8_t* frame) { return static_cast<uint16_t>(frame[0] | frame[1] << 8); }

TEST_F(Driver, NavigationRing) {
    const auto& chip = sensor_sim::Pqw71T();
    uint8_t count = 0;
    uint8_t out[2040];
    // After a reset, the next-frame command gives nothing until a frame is captured.
    ASSERT_EQ(pq_nav_capture(0, &count), 0);
    EXPECT_EQ(pq_nav_next(out, sizeof out), 0);
    EXPECT_EQ(pq_nav_read_index(), -1);
    // Nine frames without a read: the ninth lands in slot 0.
    for (int i = 0; i < 3; ++i) {
        // Three captures of three frames each begin their frames at 1, 301 and 601. The ninth
        // frame therefore starts at 601 + 200 = 801.
        sensor->SetRegs(0x8148, NavFrames(chip, 3, static_cast<uint16_t>(1 + 300 * i)));
        sensor->nav_count = 3;
        // Mode 0 on the first capture resets the ring, and mode 1 adds to it.
        ASSERT_EQ(pq_nav_capture(i == 0 ? 0 : 1, &count), 0);
        EXPECT_EQ(count, 3);
    }
    EXPECT_EQ(pq_nav_write_index(), 1);
    ASSERT_EQ(pq_nav_next(out, sizeof out), 1);
    EXPECT_EQ(FirstValue(out), 801);  // the ninth frame, in slot 0
    ASSERT_EQ(pq_nav_next(out, sizeof out), 0);  // slot 1 is the write index: empty
    EXPECT_EQ(pq_nav_read_index(), 0);
    // Reading on: a capture into the slot last read does not advance.
    sensor->SetRegs(0x8148, NavFrames(chip, 1, 3000));
    sensor->nav_count = 1;
    // After slot 0 was read the write index is 1. Seven captures advance it to 1 + 7 = 8, which
    // wraps to 0.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(pq_nav_capture(1, &count), 0);
    EXPECT_EQ(pq_nav_write_index(), 0);
    qsee_test::ClearLog();
    // Another capture would land in slot 0, the slot last read, so it is dropped with a log line
    // and the index stays where it is.
    ASSERT_EQ(pq_nav_capture(1, &count), 0);
    EXPECT_TRUE(qsee_test::Logged("No space in buffer for new frame."));
    EXPECT_EQ(pq_nav_write_index(), 0);
    int read = 0;
    while (pq_nav_next(out, sizeof out) == 1) ++read;
    EXPECT_EQ(read, 7);  // at most seven unread frames are kept
    // The empty ring answered nothing and kept its place: the next captured
    // frame is the next one returned.
    const int32_t read_index = pq_nav_read_index();
    EXPECT_EQ(pq_nav_next(out, sizeof out), 0);
    EXPECT_EQ(pq_nav_read_index(), read_index);
    sensor->SetRegs(0x8148, NavFrames(chip, 1, 2222));
    ASSERT_EQ(pq_nav_capture(1, &count), 0);
    ASSERT_EQ(pq_nav_next(out, sizeof out), 1);
    EXPECT_EQ(FirstValue(out), 2222);

    // The frame's values come back as height rows of 15, transposed.
    ASSERT_EQ(pq_nav_capture(0, &count), 0);
    sensor->SetRegs(0x8148, NavFrames(chip, 1, 10));
    ASSERT_EQ(pq_nav_capture(0, &count), 0);
    ASSERT_EQ(pq_nav_next(out, sizeof out), 1);
    // The result is 68 rows of 15 values, each (10 + r·15 + c) & 0xFFF, so row 2 column 3 holds
    // 43.
    for (int r = 0; r < 68; ++r) {
        for (int c = 0; c < 15; ++c) {
            const uint16_t v = static_cast<uint16_t>(out[2 * (r * 15 + c)] | out[2 * (r * 15 + c) + 1] << 8);
            ASSERT_EQ(v, (10 + r * 15 + c) & 0xFFF) << r << "," << c;
        }
    }
}

TEST_F(Driver, NavigationCountIsLimitedAndDataMayComeFromTheSecondArea) {
    uint8_t count = 0;
    sensor->nav_count = 15;
    sensor->ClearWires();
    ASSERT_EQ(pq_nav_capture(0, &count), 0);
    EXPECT_EQ(count, 15);
    // The sensor reports 15 frames but only 3 are read, in one transfer of 3 × 1680 bytes plus
    // one.
    EXPECT_TRUE(qsee_test::Logged("NAV: frame count 15 limited to 3."));
    bool read_three = false;
    for (const auto& w : sensor->Wires()) read_three |= w.bytes.size() == 3u * 1680u + 1u;
    EXPECT_TRUE(read_three);
    EXPECT_EQ(pq_nav_write_index(), 3);

    sensor->SetRegs(0x9B48, NavFrames(sensor_sim::Pqw71T(), 1, 77));
    sensor->SetReg(0x8141, 0xA0);  // bit 5: the second area; bit 7 pending
    sensor->nav_count = 1;
    ASSERT_EQ(pq_nav_capture(0, &count), 0);
    uint8_t out[2040];
    ASSERT_EQ(pq_nav_next(out, sizeof out), 1);
    EXPECT_EQ(FirstValue(out), 77);
    EXPECT_EQ(sensor->Reg(0x8141), 0x20);  // the pending bit cleared

    // The poll clears bit 7 of 0x85, leaving 0x05. A second poll with nothing pending then takes
    // at least 3 ms.
    sensor->SetReg(0x8140, 0x85);
    ASSERT_EQ(pq_nav_poll(), 0);
    EXPECT_EQ(sensor->Reg(0x8140), 0x05);
    const uint64_t before = qsee_test::NowUs();
    ASSERT_EQ(pq_nav_poll(), 0);
    EXPECT_GE(qsee_test::NowUs() - before, 3000u);
}

TEST_F(Driver, NavigationBaseFrameWithItsChecksum) {
    const Bytes frame = NavFrames(sensor_sim::Pqw71T(), 1, 500);
    sensor->SetRegs(0x8148, frame);
    uint16_t sum = 0;
    for (uint8_t b : frame) sum = static_cast<uint16_t>(sum + b);
    // The 16-bit byte sum is stored high byte first at 0x9A9A, first with its low byte off by one.
    sensor->SetRegs(0x9A9A, {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>((sum + 1) & 0xFF)});
    sensor->SetReg(0x8140, 0x80);
    sensor->SetReg(0x8141, 0x40);
    uint8_t out[2048] = {0};
    EXPECT_EQ(pq_nav_base(out, sizeof out), PQ_WAIT_TIMEOUT);  // a wrong checksum never matches
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(sensor->Reg(0x8043), 0);
    sensor->SetRegs(0x9A9A, {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum & 0xFF)});
    ASSERT_EQ(pq_nav_base(out, sizeof out), 0);
    EXPECT_EQ(FirstValue(out), 500);
    // On success the event register is cleared and capture is not left paused.
    EXPECT_EQ(sensor->Reg(0x8140), 0);
    EXPECT_EQ(sensor->Reg(0x8044), 0);
}

TEST_F(Driver, SecondChipFrame) {
    pq_nav_exit();
    pq_exit();
    // The restart uses chip 1, whose frames are 96 by 96 and which has four raw navigation frames.
    Start(1);
    sensor->ScheduleImage(0);
    qsee_test::AdvanceUs(100);
    std::vector<uint16_t> image(96 * 96, 0);
    pq_frame frame{image.data(), 0, 0, 0, {0, 0}};
    ASSERT_EQ(pq_read_image(&frame), 0);
    EXPECT_EQ(image, sensor->IntendedFrame());
    EXPECT_EQ(pq_nav_raw_frames(), 4);
    uint8_t small[2040];
    sensor->nav_count = 1;
    uint8_t count = 0;
    ASSERT_EQ(pq_nav_capture(0, &count), 0);
    EXPECT_EQ(pq_nav_next(small, sizeof small), -1);  // 2,880 bytes do not fit
}

// Format strings with a float conversion are logged unformatted behind a fixed prefix, while the
// others are formatted as usual.
TEST(PellorappLog, FloatFormatsAreNotFormatted) {
    pz_service_log(PA_LOG_INFO, "\"score %.2f of %d\"", 1.5, 3);
    pz_algo_log(PA_LOG_ERROR, "value %f", 2.0);
    pz_service_log(PA_LOG_INFO, "\"PZ_TA: default %d\"", 37);
    const auto lines = qsee_test::LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Trying to print floats \"score %.2f of %d\"");
    EXPECT_EQ(lines[1].text, "Trying to print floats value %f");
    EXPECT_EQ(lines[2].text, "\"PZ_TA: default 37\"");
}

}  // namespace
