// The service started in this process against a simulated sensor, with the
// SPI session open, and requests sent to its handler in exact-size buffers.
#ifndef PELLORFP_TESTS_INPROCESS_SERVICE_H
#define PELLORFP_TESTS_INPROCESS_SERVICE_H

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pq_sensor.h"
#include "pz_service.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pq77_sensor.h"

class InProcessService : public testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;
    void SetUp() override {
        qsee_test::AttachSpiDevice(2, sensor);
        sensor->dac_gain = 0;
        pq_reset_otp_calibration();
        pz_tz_app_init();
        ASSERT_EQ(pq_open(), 0);
        pq_start_sampling();
    }
    void TearDown() override {
        pq_hw_close();
        pz_tz_app_shutdown();
        pq_sensor_config = pq_sensor_config_t{};
    }
    static std::optional<Bytes> File(const std::string& name) { return qsee_test::ReadHostFile("/persist/data/" + name); }
    static uint32_t Le(const Bytes& b, size_t at, int n) {
        uint32_t v = 0;
        for (int k = n - 1; k >= 0; --k) v = v << 8 | b[at + static_cast<size_t>(k)];
        return v;
    }
    static int32_t Word(const Bytes& b, size_t at) { return static_cast<int32_t>(Le(b, at, 4)); }
    static int32_t Word0(const Bytes& out) { return Word(out, 0); }
    // Sends one request to the handler; the response. The handler closes the
    // session after each device command, the tests go on using it.
    Bytes Command(const Bytes& request) {
        Bytes in = request;
        Bytes out(2049, 0);
        pz_tz_app_cmd_handler(in.data(), static_cast<uint32_t>(in.size()), out.data(), 2049);
        pq_open();
        return out;
    }

    std::shared_ptr<sensor_sim::Pq77Sensor> sensor = std::make_shared<sensor_sim::Pq77Sensor>();
};

#endif
