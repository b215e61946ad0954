// Fuzz target of the command handler: any request, in a buffer of exactly its
// size, answered in a response whose size the first two input bytes choose
// (small ones included), against the simulated sensor. Every input starts
// from a fresh start-up.
// Oracles: a response under 2,049 bytes holds only the refusal (word 0 = -1
// where it has room); the SPI session is closed after every command; a
// command that is no device command leaves the chip-select pin alone; the
// request buffer is never written; shutdown leaves no block behind; id 42
// answers its version text and leaves everything past its 192 bytes alone.
// Payment: nothing is enrolled here, so no recognition matches and command 51
// never signs (the token comes back with a zero HMAC, relay 0xFF, reported
// once with result 0 and finger 0); no other command reports; a save or
// deletion leaves a finger list of count n in 4 + 4n bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pz_pay.h"
#include "pz_service.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pq77_sensor.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

// Every start-up now creates the template table and index (with fsyncs) in a
// fresh sandbox: kept in memory, unless the caller chose a folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("TMPDIR") == nullptr) setenv("TMPDIR", "/dev/shm", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    qsee_test::Reset();
    auto sensor = std::make_shared<sensor_sim::Pq77Sensor>();
    // A fuzzed firmware download should not wait seconds of virtual time.
    sensor->firmware_delay_us = 1000;
    qsee_test::AttachSpiDevice(2, sensor);
    pz_tz_app_init();
    const size_t gpio_before = qsee_test::GpioEvents().size();

    const uint32_t response_size = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 2200u + 1u;
    std::vector<uint8_t> request(data + 2, data + size);
    const std::vector<uint8_t> original = request;
    std::vector<uint8_t> response(response_size, 0);
    pz_tz_app_cmd_handler(request.empty() ? nullptr : request.data(), static_cast<uint32_t>(request.size()),
                          response.data(), response_size);

    Check(request == original);
    Check(!qsee_test::SpiOpen(2));
    const int32_t id = request.empty() ? 0 : request[0];
    if (pz_is_device_command(id) == 0) Check(qsee_test::GpioEvents().size() == gpio_before);
    if (response_size < PZ_RESPONSE_MIN) {
        std::vector<uint8_t> refusal(response_size, 0);
        if (response_size >= 4) std::memset(refusal.data(), 0xFF, 4);
        Check(response == refusal);
    }
    const bool ran = !request.empty() && response_size >= PZ_RESPONSE_MIN;
    const auto reports = qsee_test::BioReports();
    if (id == 51 && ran && request.size() >= 1 + PAY_REQUEST_BYTES) {
        Check(std::memcmp(response.data(), request.data() + 1, PAY_TOKEN_HMAC) == 0);
        for (size_t i = PAY_TOKEN_HMAC; i < PAY_TOKEN_BYTES; ++i) Check(response[i] == 0);
        Check(response[PZ_RELAY_OFFSET] == 0xFF);
        Check(reports.size() == 1 && reports[0].record[4] == 0);
        for (size_t i = 16; i < 24; ++i) Check(reports[0].record[i] == 0);
    } else {
        Check(reports.empty());
    }
    if ((id == 7 || id == 12) && ran) {
        const auto list = qsee_test::ReadHostFile("/persist/data/" PAY_FPLIST_NAME);
        Check(list.has_value() && list->size() >= 4 && list->size() == 4u + 4u * (*list)[0]);
    }
    if (id == 42 && response_size >= PZ_RESPONSE_MIN) {
        static const char kVersion[] = "DB.L_1.0.9 (May 13 2017 17:17:17)";
        Check(std::memcmp(response.data(), kVersion, sizeof kVersion) == 0);
        for (size_t i = 192; i < response.size(); ++i) Check(response[i] == 0);
    }
    pz_tz_app_shutdown();
    Check(qsee_test::Heap().live_blocks == 0);
    return 0;
}
