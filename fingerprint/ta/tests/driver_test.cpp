// The driver against the simulated sensor: framing on the wire, frames, the
// status-driven reads and the faults each must survive.
#include <gtest/gtest.h>

#include <random>

#include "finger_windows.h"
#include "qsee/qsee_spi.h"
#include "sensor_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the SPI driver against the simulated sensor from the SensorTest fixture and watches both
// sides. qsee_test's SPI trace and log record what went on the wire and what was reported. The
// simulator's memory, status bytes and intended frame give what should have happened. Frame tests
// start sampling with Sample() before a read, and faults are armed on the simulator before the
// read they are meant to break. Covered are framing, size limits, refused operations, frame reads
// and their faults, status-polled reads, registers, modes, DAC words, version text and closing the
// device.
TEST_F(SensorTest, BytesOnTheWire) {
    // A word write is one write-only transfer: 0xF0, the address high byte first, a word count of
    // 1, then the value most significant byte first.
    ASSERT_EQ(pq_secspi_write_word(pq_secdev, 0x0836, 0x1234), 0);
    auto trace = qsee_test::SpiTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_TRUE(trace[0].write_only);
    EXPECT_EQ(trace[0].tx, (Bytes{0xF0, 0x08, 0x36, 0x00, 0x01, 0x12, 0x34}));

    qsee_test::ClearSpiTrace();
    const uint8_t data[4] = {1, 2, 3, 4};
    Bytes copy(data, data + 4);
    // Four bytes go as a count of two words, each pair swapped on the wire to 02 01 04 03.
    ASSERT_EQ(pq_secspi_write_bytes(pq_secdev, 0x1000, 4, copy.data()), 0);
    // The caller's buffer is not left swapped.
    EXPECT_EQ(copy, Bytes(data, data + 4));
    trace = qsee_test::SpiTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].tx, (Bytes{0xF0, 0x10, 0x00, 0x00, 0x02, 0x02, 0x01, 0x04, 0x03}));
    // The sensor holds the first word as 0x0201.
    EXPECT_EQ(sensor->Word(0x1000), 0x0201);

    // A read: F0 + address, then F1 and the bytes clocked in; the block comes
    // back pair-swapped, a word most significant byte first.
    qsee_test::ClearSpiTrace();
    Bytes out(4);
    ASSERT_EQ(pq_secspi_read_bytes(pq_secdev, 0x1000, 4, out.data()), 0);
    EXPECT_EQ(out, Bytes(data, data + 4));
    trace = qsee_test::SpiTrace();
    ASSERT_EQ(trace.size(), 2u);
    // Two transfers: the address set with 0xF0, then 0xF1 followed by one zero byte per byte read.
    EXPECT_EQ(trace[0].tx, (Bytes{0xF0, 0x10, 0x00}));
    EXPECT_FALSE(trace[1].write_only);
    EXPECT_EQ(trace[1].tx, (Bytes{0xF1, 0, 0, 0, 0}));
    uint16_t word = 0;
    ASSERT_EQ(pq_secspi_read_word(pq_secdev, 0x1000, &word), 0);
    // A word read returns 0x0201, the same word the block write stored.
    EXPECT_EQ(word, 0x0201);
}

TEST_F(SensorTest, OversizedAndRefusedAccessesSendNothing) {
    Bytes big(6172);
    // 6172 bytes is over the limit for reads and writes; 6171 can be read but not written because
    // it is odd, and 3 is refused for the same reason.
    EXPECT_EQ(pq_secspi_read_bytes(pq_secdev, 0x2000, 6172, big.data()), -1);
    EXPECT_EQ(pq_secspi_write_bytes(pq_secdev, 0x2000, 6172, big.data()), -1);
    EXPECT_EQ(pq_secspi_write_bytes(pq_secdev, 0x2000, 6171, big.data()), -1);  // odd: no word count fits
    EXPECT_EQ(pq_secspi_write_bytes(pq_secdev, 0x2000, 3, big.data()), -1);
    uint8_t byte = 0x5A;
    // Byte access at 0x0800 returns 0 but leaves the byte as it was and sends nothing.
    EXPECT_EQ(pq_secspi_read_byte(pq_secdev, 0x0800, &byte), 0);
    EXPECT_EQ(pq_secspi_write_byte(pq_secdev, 0x0800, 1), 0);
    EXPECT_EQ(byte, 0x5A);
    // Each of these operations returns -1 without touching the sensor.
    for (auto op : {get_kb, get_guid, get_lbstatus, get_forcevalue, set_lbstatus, send_command}) {
        EXPECT_EQ(op(pq_secdev), -1);
    }
    EXPECT_EQ(pq_get_lbstatus(&byte), -1);
    // A null output gives -128 rather than -1.
    EXPECT_EQ(pq_get_lbstatus(nullptr), -128);
    EXPECT_EQ(pq_set_lbstatus(1), -1);
    // None of the calls above reached the bus or the simulated registers.
    EXPECT_TRUE(qsee_test::SpiTrace().empty());
    EXPECT_TRUE(sensor->Accesses().empty());
    EXPECT_TRUE(qsee_test::Logged("Not supported by corvel"));
    // The largest read goes through.
    EXPECT_EQ(pq_secspi_read_bytes(pq_secdev, 0x2000, 6171, big.data()), 0);
}

// Frames read by the driver equal the simulator's intended frame: real
// windows, random levels, lines in permuted orders.
TEST_F(SensorTest, FramesEqualTheIntendedFrame) {
    // A fixed seed makes the noise and line orders repeat across runs.
    std::mt19937 rng(26);
    std::vector<std::vector<uint8_t>> fingers;
    for (int finger : {101, 104}) {
        const auto impression = fptest::LoadFinger(finger, 1);
        ASSERT_FALSE(impression.image.empty());
        const auto window = fptest::CutWindow(impression, fptest::WindowSpec{});
        fingers.emplace_back(window.pixels.datastart, window.pixels.dataend);
    }
    // 60 by 128 random bytes give a frame unlike either finger window.
    std::vector<uint8_t> noise(60 * 128);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    fingers.push_back(noise);
    std::vector<int32_t> order(60);
    for (size_t f = 0; f < fingers.size(); ++f) {
        for (int32_t i = 0; i < 60; ++i) order[static_cast<size_t>(i)] = i;
        // The first finger keeps its lines in order; later ones arrive shuffled, and the driver
        // must place each line by its index.
        if (f > 0) std::shuffle(order.begin(), order.end(), rng);
        sensor->SetLineOrder(order);
        sensor->SetFinger(fingers[f]);
        Frame frame;
        Sample();
        ASSERT_EQ(pq_read_image(&frame.image), 0) << f;
        const auto& intended = sensor->IntendedFrame();
        // Every pixel must match, not a sample of them.
        for (size_t i = 0; i < intended.size(); ++i) ASSERT_EQ(frame.Pixel(i), intended[i]) << f << " " << i;
        // The FIFO ran fast, the registers slow again afterwards.
        EXPECT_EQ(pq_secspi_speed(), PQ_SPI_SLOW_HZ);
        bool fast = false;
        // At least one transfer ran at the fast clock.
        for (const auto& t : qsee_test::SpiTrace()) fast = fast || t.max_freq == PQ_SPI_FAST_HZ;
        EXPECT_TRUE(fast);
        // After the read, sampling has stopped and status byte 1 is cleared.
        EXPECT_FALSE(sensor->Sampling());
        EXPECT_EQ(sensor->StatusByte(1), 0);
    }
}

// Line 2's CRC is wrong: lines 0 and 1 already sit in rows 3 and 2, row 1 and
// 0 are untouched, the frame fails with the row named.
TEST_F(SensorTest, CrcErrorFailsTheFrameAfterEarlierLinesLanded) {
    sensor->crc_wrong_line = 2;
    Sample();
    uint8_t status[10];
    ASSERT_EQ(pq_get_status(status), 0);
    // Status byte 1 is 0xC0 before the frame is read, and sampling is stopped before
    // get_frame_data is called directly.
    ASSERT_EQ(status[1], 0xC0);
    pq_stop_sampling();
    Frame frame;
    EXPECT_EQ(get_frame_data(pq_secdev, &frame.image), -1);
    EXPECT_TRUE(qsee_test::Logged("Row 2 crc error"));
    const auto& intended = sensor->IntendedFrame();
    // Lines fill rows from the bottom, line n into row 3 - n, so rows 1 and 0 are never reached
    // and keep 0xEEEE.
    for (size_t x = 0; x < 128; ++x) {
        EXPECT_EQ(frame.Pixel(3 * 128 + x), 4 * intended[3 * 128 + x]);  // line 0, not yet divided
        EXPECT_EQ(frame.Pixel(2 * 128 + x), 4 * intended[2 * 128 + x]);  // line 1
        EXPECT_EQ(frame.Pixel(1 * 128 + x), 0xEEEE);
        EXPECT_EQ(frame.Pixel(x), 0xEEEE);
    }
}

// Each injected fault gives its result within a bounded virtual time, and
// nothing lands outside the exact-size buffer.
TEST_F(SensorTest, FaultsEndTheReadWithTheirResult) {
    using Fifo = sensor_sim::Pq77Sensor::FifoFault;
    struct Case {
        const char* name;
        void (*arm)(sensor_sim::Pq77Sensor&);
        int32_t result;
        const char* line;
    };
    // index_out_of_range 5 is reported as row 65, sixty rows plus five; the last two cases end
    // with -129 instead of -1.
    const Case cases[] = {
        {"crc", [](sensor_sim::Pq77Sensor& s) { s.crc_wrong_line = 17; }, -1, "Row 17 crc error"},
        {"index", [](sensor_sim::Pq77Sensor& s) { s.index_out_of_range = 5; }, -1, "Row 65 out of frame"},
        {"too large", [](sensor_sim::Pq77Sensor& s) { s.fifo_fault = Fifo::TooLarge; }, -1,
         "total_len + fifo_len > PQ_SPI_DATA_LEN"},
        {"zero", [](sensor_sim::Pq77Sensor& s) { s.fifo_fault = Fifo::ZeroForever; }, -1, "0x5204=0xa800"},
        {"never ready", [](sensor_sim::Pq77Sensor& s) { s.never_ready = true; }, -129, "Exit!  -129"},
        {"spi", [](sensor_sim::Pq77Sensor& s) { s.FailTransfer(1, -5, true); }, -129, "qsee_spi_write: retval = -5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh simulator per case keeps one fault from carrying into the next.
        sensor = std::make_shared<sensor_sim::Pq77Sensor>();
        qsee_test::AttachSpiDevice(2, sensor);
        qsee_test::ClearLog();
        c.arm(*sensor);
        Sample();
        Frame frame;
        const uint64_t start = qsee_test::NowUs();
        EXPECT_EQ(pq_read_image(&frame.image), c.result);
        // Each result must arrive within 30 seconds of virtual time.
        EXPECT_LT(qsee_test::NowUs() - start, 30u * 1000000u);
        EXPECT_TRUE(qsee_test::Logged(c.line));
    }
}

TEST_F(SensorTest, StatusDrivenReads) {
    Frame frame;
    // A finger event on the first poll ends the image read at once.
    sensor->FingerDown(true);
    // Only two transfers are made: the status read of the first poll, which already sees the
    // finger.
    EXPECT_EQ(pq_read_image(&frame.image), -1);
    EXPECT_EQ(qsee_test::SpiTrace().size(), 2u);
    // A GSC event on every poll: -1 after 300 polls.
    sensor->stuck_event = 0xC1;
    sensor->RaiseEvent(0xC1);
    qsee_test::ClearSpiTrace();
    EXPECT_EQ(pq_read_image(&frame.image), -1);
    EXPECT_EQ(qsee_test::SpiTrace().size(), 300u * 3u);  // status read (2) and clear (1) per poll
    sensor->stuck_event.reset();
    // Nothing at all: -129 after 300 polls.
    qsee_test::ClearSpiTrace();
    // The clear takes one transfer, then 300 polls of two transfers each find nothing, 1 + 600 in
    // all.
    pq_clear_status(0);
    EXPECT_EQ(pq_read_image(&frame.image), -129);
    EXPECT_EQ(qsee_test::SpiTrace().size(), 1u + 2u * 300u);
    // Waiting for the image: a finger event gives -132, an image event 0.
    sensor->FingerDown(false);
    // A finger event while waiting for the image gives -132.
    EXPECT_EQ(pq_read_pre_image(), -132);
    EXPECT_TRUE(qsee_test::Logged("FingerUp between get image"));
    Sample();
    EXPECT_EQ(pq_read_pre_image(), 0);
    // Once the pre-image wait succeeds, the image itself is read with pq_read_image_kb.
    EXPECT_EQ(pq_read_image_kb(&frame.image), 0);
    EXPECT_EQ(frame.Pixel(0), sensor->IntendedFrame()[0]);
    // A null image is refused with -128.
    EXPECT_EQ(pq_read_image(nullptr), -128);
    // Base frames, with and without a mode change.
    Sample();
    EXPECT_EQ(pq_read_imageofBase(&frame.image), 0);
    EXPECT_EQ(frame.Pixel(100), sensor->IntendedFrame()[100]);
    Sample();
    // The mode variant switches the sensor to mode 3 before reading.
    EXPECT_EQ(pq_read_imageofBaseWithMode(&frame.image, 3), 0);
    EXPECT_EQ(sensor->Mode(), 3);
    EXPECT_EQ(frame.Pixel(7000), sensor->IntendedFrame()[7000]);
    // Finger-up word.
    uint8_t up = 9;
    EXPECT_EQ(pq_check_fingerup(&up), 0);
    // The word reads 1 while no finger is down and 0 after FingerDown(true).
    EXPECT_EQ(up, 1);
    sensor->FingerDown(true);
    EXPECT_EQ(pq_check_fingerup(&up), 0);
    EXPECT_EQ(up, 0);
}

TEST_F(SensorTest, HeartBeatBuffers) {
    struct Case {
        int32_t buffer;
        uint16_t count;
        int32_t result;
    };
    const std::vector<uint16_t> samples = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // Buffer 0 with 5 samples and buffer 1 with 10 succeed; 7 on buffer 0 and 0 on buffer 1 fail
    // with -1.
    for (const Case c : {Case{0, 5, 0}, Case{1, 10, 0}, Case{0, 7, -1}, Case{1, 0, -1}}) {
        SCOPED_TRACE(c.count);
        sensor->ScriptHbd(c.buffer, samples, 0x0456, c.count);
        // The 0xBEEF fill exposes any word the read left unset. On success the samples are
        // expected, then 0x0456, then zeros; on failure all eleven words must be zero.
        std::vector<uint16_t> out(11, 0xBEEF);
        EXPECT_EQ(pq_read_hbd_data(out.data(), 10), c.result);
        std::vector<uint16_t> expected(11, 0);
        if (c.result == 0) {
            std::copy(samples.begin(), samples.begin() + c.count, expected.begin());
            expected[c.count] = 0x0456;
        }
        EXPECT_EQ(out, expected);  // no stale or foreign words
        EXPECT_EQ(sensor->StatusByte(1), 0);
    }
    // An event without a buffer flag; a length other than 10.
    sensor->RaiseEvent(0xA0, 0);
    std::vector<uint16_t> out(11);
    EXPECT_EQ(pq_read_hbd_data(out.data(), 10), -1);
    EXPECT_EQ(pq_read_hbd_data(out.data(), 5), -128);
    EXPECT_EQ(get_hbd_data(pq_secdev, out.data(), 10, 2), -1);
}

TEST_F(SensorTest, GscRecordCapsCountsAndKeepsTheCallerWords) {
    std::vector<uint16_t> untouch = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<uint16_t> touch = {21, 22, 23, 24, 25, 26, 27, 28, 29};
    // Eleven untouched and nine touched words: the record caps the counts at 10 and 5.
    sensor->ScriptGsc(untouch, touch, 777);
    pq_gsc_record record{};
    // The caller words are preset to 99 and must survive the read.
    for (int32_t& w : record.caller) w = 99;
    ASSERT_EQ(pq_read_gsc(&record), 0);
    EXPECT_EQ(record.untouch_count, 10);
    EXPECT_EQ(record.touch_count, 5);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(record.untouch[i], i + 1);
    EXPECT_EQ(record.untouch[8], 0);  // the heart-beat version and ADC base words
    EXPECT_EQ(record.untouch[9], 0);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(record.touch[i], 21 + i);
    EXPECT_EQ(record.base, 777);
    for (int32_t w : record.caller) EXPECT_EQ(w, 99);
    static_assert(sizeof(pq_gsc_record) == 92, "the GSC record is 23 words");
    // Another event ends the read with -1; none at all gives -129.
    sensor->RaiseEvent(0xB0);
    // The first read sees the other event and returns -1; the second finds no event at all and
    // returns -129.
    EXPECT_EQ(pq_read_gsc(&record), -1);
    EXPECT_EQ(pq_read_gsc(&record), -129);
}

TEST_F(SensorTest, ModesRegistersAndHandshake) {
    struct Case {
        int32_t mode;
        int32_t result;
    };
    // Modes 0, 7 and 0x56 are accepted; 8, 0x55 and -1 are refused with -128.
    for (const Case c : {Case{0, 0}, Case{7, 0}, Case{0x56, 0}, Case{8, -128}, Case{0x55, -128}, Case{-1, -128}}) {
        sensor->SetWord(0x0834, 0x00AB);
        EXPECT_EQ(pq_set_mode(c.mode), c.result) << c.mode;
        // On refusal the mode register keeps the preset 0xAB.
        EXPECT_EQ(sensor->Mode(), c.result == 0 ? c.mode : 0xAB) << c.mode;
    }
    uint32_t mode = 0;
    EXPECT_EQ(pq_set_mode(0x56), 0);
    EXPECT_EQ(pq_get_mode(&mode), 0);
    EXPECT_EQ(mode, 0x56u);
    EXPECT_EQ(pq_get_mode(nullptr), -128);

    EXPECT_EQ(pq_write_reg(0x0898, 0x0123), 0);
    EXPECT_EQ(sensor->Word(0x0898), 0x0123);
    // Register 0x089A never reads back what was written.
    sensor->never_reads_back = 0x089A;
    qsee_test::ClearSpiTrace();
    EXPECT_EQ(pq_write_reg(0x089A, 0x0123), -1);
    // Ten attempts of three transfers each: the write, then the two of the read-back.
    EXPECT_EQ(qsee_test::SpiTrace().size(), 30u);  // ten write and read-back attempts
    // Address 0 is refused with -128.
    EXPECT_EQ(pq_write_reg(0, 1), -128);
    uint16_t value = 0;
    EXPECT_EQ(pq_read_reg(0x0898, &value), 0);
    EXPECT_EQ(value, 0x0123);

    uint8_t esd = 7;
    // With 0x12C5 in 0x0830 the check reports 0xFF; after a sensor reset it reports 0 and the word
    // reads 0x12AA.
    sensor->SetWord(0x0830, 0x12C5);
    EXPECT_EQ(pq_esd_check(&esd), 0);
    EXPECT_EQ(esd, 0xFF);
    sensor->InjectReset();
    EXPECT_EQ(pq_esd_check(&esd), 0);
    EXPECT_EQ(esd, 0);
    EXPECT_EQ(sensor->Word(0x0830), 0x12AA);

    const uint16_t dac[8] = {1, 2, 3, 0xFFFF, 5, 6, 7, 8};
    EXPECT_EQ(pq_write_DAC(dac), 0);
    // 0xFFFF at index 3, address 0x0972 + 6, is written as it is.
    EXPECT_EQ(sensor->Word(0x0972 + 6), 0xFFFF);
    uint16_t back[8] = {0};
    EXPECT_EQ(pq_read_DAC(back), 0);
    EXPECT_TRUE(std::equal(dac, dac + 8, back));
}

TEST_F(SensorTest, CaptureStabilityPairsSumAlike) {
    sensor->SetWord(0x0896, 0x1234);
    sensor->SetWord(0x093E, 0x0F00);
    // Mode 0 sets 0x0896 to 0xFFFF and adds its old value plus one to 0x093E: 0x1234 + 0x0F00 + 1
    // = 0x2135. Then 0xFFFF + 0x2135 wraps to 0x2134, the old sum.
    EXPECT_EQ(pq_enable_check_stable(0), 0);
    EXPECT_EQ(sensor->Word(0x0896), 0xFFFF);
    EXPECT_EQ(sensor->Word(0x093E), 0x1234 + 0x0F00 + 1);
    EXPECT_EQ(static_cast<uint16_t>(sensor->Word(0x0896) + sensor->Word(0x093E)), 0x1234 + 0x0F00);
    // Mode 1 restores both words.
    EXPECT_EQ(pq_enable_check_stable(1), 0);
    EXPECT_EQ(sensor->Word(0x0896), 0x1234);
    EXPECT_EQ(sensor->Word(0x093E), 0x0F00);
}

TEST_F(SensorTest, VersionTextAndSpiTest) {
    sensor->SetVersion(2, 3, 0x45, 0x67);
    uint8_t version[16];
    EXPECT_EQ(pq_get_version(version), 0);
    // The first argument, 2, does not appear in the text; 3 prints as is, and 0x45 and 0x67 print
    // as their hex digits.
    EXPECT_STREQ(reinterpret_cast<const char*>(version), "PQ77X0V3.45.67");
    EXPECT_TRUE(qsee_test::Logged("Firmware Version is: PQ77X0V3.45.67 "));
    EXPECT_EQ(pq_spi_test(version), 0);
    sensor->SetWord(0x0800, 0x5051);  // "QP"
    // Once 0x0800 holds another word, both the version read and the SPI test fail.
    EXPECT_EQ(pq_get_version(version), -1);
    EXPECT_EQ(pq_spi_test(version), -1);
}

TEST_F(SensorTest, ZeroDivisorDividesNothing) {
    Frame frame;
    // With divisor 0 the pixels stay undivided at four times the intended value, and the read
    // still succeeds.
    pq_sensor_config.pixel_divisor = 0;
    Sample();
    ASSERT_EQ(pq_read_image(&frame.image), 0);
    EXPECT_EQ(frame.Pixel(0), 4 * sensor->IntendedFrame()[0]);
    // A buffer too small for the frame is refused before any read.
    Frame small(60 * 128 * 2 - 1);
    // One byte short of 60 * 128 * 2 is refused with -128.
    EXPECT_EQ(get_frame_data(pq_secdev, &small.image), -128);
}

TEST_F(SensorTest, CloseReleasesTheChipSelect) {
    EXPECT_EQ(pq_hw_close(), 0);
    // Closing also closes SPI device 2 and makes three GPIO events: the chip-select named,
    // configured with words 1, 3, 3, then released.
    EXPECT_FALSE(qsee_test::SpiOpen(2));
    const auto events = qsee_test::GpioEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "blsp_spi_cs_n[3]");
    EXPECT_EQ(events[1].config.words[0], 1u);
    EXPECT_EQ(events[1].config.words[1], 3u);
    EXPECT_EQ(events[1].config.words[2], 3u);
    EXPECT_EQ(events[2].op, "release");
    qsee_test::FailGpioCall(qsee_test::GpioCall::Configure, 1);
    pq_open();
    // A failing GPIO configure makes close return -1 and log the failure.
    EXPECT_EQ(pq_hw_close(), -1);
    EXPECT_TRUE(qsee_test::Logged("config gpio_spi3_cs_str: Failed"));
    pq_open();
}

}  // namespace
