// A simulated sensor of the first family on SPI bus 2, with the driver's
// handle and configuration record set up as start-up leaves them.
#ifndef PELLORFP_TESTS_SENSOR_FIXTURE_H
#define PELLORFP_TESTS_SENSOR_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pq_sensor.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pq77_sensor.h"

class SensorTest : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::AttachSpiDevice(2, sensor);
        ASSERT_EQ(pq_init(), 0);
        ASSERT_EQ(tx_config_init(&pq_sensor_config), 0);
        pq_reset_check_stable();
        qsee_test::ClearSpiTrace();
        qsee_test::ClearLog();
        sensor->ClearAccesses();
    }
    void TearDown() override {
        pq_shutdown_close();
        pq_sensor_config = pq_sensor_config_t{};
    }
    // An exact-size 16-bit frame buffer and its descriptor.
    struct Frame {
        std::vector<uint8_t> bytes;
        SensorImage image{};
        explicit Frame(uint32_t capacity = 60 * 128 * 2) : bytes(capacity, 0xEE) {
            image.buffer = bytes.data();
            image.width = 128;
            image.height = 60;
            image.bits_per_pixels = 16;
            image.channels = 1;
            image.capacity = capacity;
            image.frame_count = 1;
        }
        uint16_t Pixel(size_t i) const { return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); }
    };
    // Starts sampling and lets the image event come.
    void Sample() {
        pq_start_sampling();
        qsee_test::AdvanceUs(sensor->image_delay_us);
    }

    std::shared_ptr<sensor_sim::Pq77Sensor> sensor = std::make_shared<sensor_sim::Pq77Sensor>();
};

#endif
