/*
 * Exercises the secure-world SPI and GPIO calls against an attached test device: opening and
 * closing a bus, write and full-duplex transfers that advance the simulated clock by their bus
 * time, the recorded trace, one-shot failures armed per call, and the GPIO event log.
 */
#include <gtest/gtest.h>

#include "qsee/qsee_test.h"

using namespace qsee_test;

namespace {

// Answers each byte with its complement, and remembers the clock it saw.
class Complementer : public SpiDevice {
public:
    // Fills the receive buffer only when one is given, so a write-only transfer has nothing to
    // fill; the recorded clock is the one the test checks against each config.
    int32_t Transfer(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) override {
        last_freq = config.max_freq;
        if (rx != nullptr) {
            for (uint32_t i = 0; i < length; ++i) rx[i] = static_cast<uint8_t>(~tx[i]);
        }
        return 0;
    }
    uint32_t last_freq = 0;
};

// Only the clock varies between tests; the other fields stay fixed.
qsee_spi_config Config(uint32_t freq) { return {freq, 0, 0, 0, 1, 0, 8}; }

}  // namespace

TEST(QseeSpi, TransfersReachTheAttachedDeviceAndTakeBusTime) {
    auto device = std::make_shared<Complementer>();
    AttachSpiDevice(2, device);
    uint8_t bytes[12] = {0xF0, 0x08, 0x36};
    qsee_spi_transaction record{bytes, 3, 3};
    const qsee_spi_config config = Config(960000);
    EXPECT_NE(qsee_spi_write(2, &config, &record), 0) << "not open";
    EXPECT_NE(qsee_spi_open(5), 0) << "nothing on bus 5";
    ASSERT_EQ(qsee_spi_open(2), 0);
    EXPECT_TRUE(SpiOpen(2));
    ASSERT_EQ(qsee_spi_write(2, &config, &record), 0);
    EXPECT_EQ(NowUs(), 25u);  // 24 bits at 960 kHz, rounded up
    // The complement of 0xF1 is 0x0E, and the untouched zero in bytes[11] comes back as 0xFF, so
    // both ends of the in-place reply are checked.
    bytes[0] = 0xF1;
    record.length = 12;
    const qsee_spi_config fast = Config(9600000);
    ASSERT_EQ(qsee_spi_full_duplex(2, &fast, &record, &record), 0);
    EXPECT_EQ(bytes[0], 0x0E) << "received in place";
    EXPECT_EQ(bytes[11], 0xFF);
    EXPECT_EQ(NowUs(), 25u + 10u);  // 96 bits at 9.6 MHz
    EXPECT_EQ(device->last_freq, 9600000u);
    const auto trace = SpiTrace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_TRUE(trace[0].write_only);
    EXPECT_EQ(trace[0].tx, std::vector<uint8_t>({0xF0, 0x08, 0x36}));
    EXPECT_EQ(trace[1].tx[0], 0xF1);
    EXPECT_EQ(trace[1].rx[0], 0x0E);
    EXPECT_EQ(qsee_spi_close(2), 0);
    EXPECT_NE(qsee_spi_close(2), 0);
}

TEST(QseeSpi, EachCallCanFail) {
    AttachSpiDevice(2, std::make_shared<Complementer>());
    // Each failure is armed for one call: the retry just after it succeeds, as the next open
    // shows.
    FailSpiCall(SpiCall::Open, 1, -11);
    EXPECT_EQ(qsee_spi_open(2), -11);
    ASSERT_EQ(qsee_spi_open(2), 0);
    uint8_t bytes[4] = {1, 2, 3, 4};
    qsee_spi_transaction record{bytes, 4, 4};
    const qsee_spi_config config = Config(960000);
    FailSpiCall(SpiCall::Write, 1, -12);
    EXPECT_EQ(qsee_spi_write(2, &config, &record), -12);
    FailSpiCall(SpiCall::FullDuplex, 1, -13);
    EXPECT_EQ(qsee_spi_full_duplex(2, &config, &record, &record), -13);
    EXPECT_EQ(bytes[0], 1) << "a failed transfer receives nothing";
    FailSpiCall(SpiCall::Close, 1, -14);
    EXPECT_EQ(qsee_spi_close(2), -14);
    EXPECT_EQ(qsee_spi_close(2), 0);
}

TEST(QseeGpio, PinsAreNamedConfiguredReleasedAndRecorded) {
    uint32_t id = 0;
    ASSERT_EQ(qsee_gpio_get_id("blsp_spi_cs_n[3]", &id), 0);
    const qsee_gpio_config config{{1, 3, 3}};
    EXPECT_EQ(qsee_gpio_configure(id, &config), 0);
    EXPECT_EQ(qsee_gpio_release(id), 0);
    EXPECT_NE(qsee_gpio_configure(id + 100, &config), 0);
    FailGpioCall(GpioCall::Release, 1);
    EXPECT_NE(qsee_gpio_release(id), 0);
    const auto events = GpioEvents();
    // Five events: the name lookup, the good configure, the release, the configure of an unknown
    // id, and the forced failing release.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].op, "get_id");
    EXPECT_EQ(events[1].name, "blsp_spi_cs_n[3]");
    EXPECT_EQ(events[1].config.words[1], 3u);
    EXPECT_EQ(events[2].op, "release");
    EXPECT_NE(events[4].result, 0);
}
