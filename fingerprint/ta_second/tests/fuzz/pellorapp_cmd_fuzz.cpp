// Fuzz target of pellorapp's command handler: any request, in a buffer of
// exactly its size, answered in a response whose size the first two input
// bytes choose (small ones included), against the simulated sensor whose
// state the third byte sets. Every input starts from a fresh start-up.
// Oracles: the request buffer is never written; a response under 2,049
// bytes is left untouched and the handler gives -1; nothing is written past
// the relay byte; a command that opens the SPI session closes it; an id that
// is not served leaves the response as it was; command 42 answers the
// older library's version; shutdown leaves no block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pa_service.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pqw7_sensor.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool Served(int32_t id) {
    if ((id >= 80 && id <= 87) || (id >= 21 && id <= 28)) return true;
    for (int32_t s : {1, 3, 4, 18, 19, 35, 38, 42, 45, 52, 62, 98, 99}) {
        if (s == id) return true;
    }
    return false;
}

}  // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 8192) return 0;
    qsee_test::Reset();
    auto sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    const uint8_t flags = data[2];
    if (flags & 0x01) sensor->ScheduleImage(1000);
    if (flags & 0x02) sensor->nav_count = static_cast<uint8_t>(flags >> 4);
    if (flags & 0x04) sensor->wrong_sum_reads = 3;
    if (flags & 0x08) sensor->SetReg(0x8141, 0xE0);
    qsee_test::AttachSpiDevice(2, sensor);
    const int64_t blocks_before = qsee_test::Heap().live_blocks;
    pz_tz_app_init();

    const uint32_t response_size = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 2200u + 1u;
    std::vector<uint8_t> request(data + 3, data + size);
    const std::vector<uint8_t> original = request;
    std::vector<uint8_t> response(response_size, 0);
    const int32_t result = pz_tz_app_cmd_handler(request.empty() ? nullptr : request.data(),
                                                 static_cast<uint32_t>(request.size()), response.data(),
                                                 response_size);

    Check(request == original);
    const int32_t id = request.empty() ? -1 : request[0];
    if (response_size < PA_RESPONSE_MIN || request.empty()) {
        Check(result == -1);
        Check(response == std::vector<uint8_t>(response_size, 0));
    } else {
        Check(result == 0);
        for (size_t i = PA_RESPONSE_MIN; i < response.size(); ++i) Check(response[i] == 0);
        if (pa_opens_spi(id) != 0) Check(!qsee_test::SpiOpen(2));
        if (!Served(id)) Check(response == std::vector<uint8_t>(response_size, 0));
        // The library pellorapp links answers its own version.
        if (id == 42) Check(std::strcmp(reinterpret_cast<const char*>(response.data() + 128), "Corvel_v_2.01.26") == 0);
    }
    pz_tz_app_shutdown();
    Check(qsee_test::Heap().live_blocks == blocks_before);
    return 0;
}
