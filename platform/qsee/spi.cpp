// Secure SPI routed to the devices tests attach, their control lines, and the
// GPIO pins.
#include <cstring>
#include <map>
#include <set>

#include "internal.h"
#include "qsee/device_signal.h"

namespace qsee_internal {
namespace {

using qsee_test::GpioCall;
using qsee_test::SpiCall;

// Shared state of the SPI buses and GPIO pins: `open` holds only buses that had a device when they
// were opened, and `trace` and `gpio` keep every transfer and pin call in order until a reset or
// clear.
struct Spi {
    std::map<uint32_t, std::shared_ptr<qsee_test::SpiDevice>> devices;
    std::set<uint32_t> open;
    std::vector<qsee_test::SpiTransfer> trace;
    FaultTable<SpiCall> faults;
    std::map<std::string, uint32_t> pin_ids;  // pin name -> id
    std::vector<qsee_test::GpioEvent> gpio;
    FaultTable<GpioCall> gpio_faults;
};

// A function-local static, so the state exists before first use whatever the order of static
// initialisation; callers take Mutex() around it.
Spi& S() {
    static Spi spi;
    return spi;
}

bool SpiFails(SpiCall call, int32_t* code) { return S().faults.Fires(call, code); }

bool GpioFails(GpioCall call, int32_t* code) { return S().gpio_faults.Fires(call, code); }

// Reverse lookup by scanning the map; an empty name means no pin was given this id, since
// qsee_gpio_get_id refuses empty names and hands out ids from 1.
std::string PinName(uint32_t id) {
    for (const auto& [name, pin] : S().pin_ids) {
        if (pin == id) return name;
    }
    return "";
}

// One transfer: checks, the device, the trace and the bus time.
int32_t Transfer(SpiCall call, uint32_t bus, const qsee_spi_config* config, const qsee_spi_transaction* tx,
                 qsee_spi_transaction* rx) {
    Lock lock(Mutex());
    Spi& s = S();
    int32_t code;
    // The armed fault is counted before the arguments are checked, so a call with bad arguments
    // still uses up a countdown step.
    if (SpiFails(call, &code)) return code;
    const bool write_only = call == SpiCall::Write;
    if (config == nullptr || tx == nullptr || (tx->buffer == nullptr && tx->length != 0) || config->max_freq == 0) {
        return QSEE_ERROR_BAD_ARGUMENT;
    }
    // A full-duplex receive record must match the sent length byte for byte; a write-only transfer
    // ignores rx.
    if (!write_only && (rx == nullptr || (rx->buffer == nullptr && rx->length != 0) || rx->length != tx->length)) {
        return QSEE_ERROR_BAD_ARGUMENT;
    }
    const auto device = s.devices.find(bus);
    // A bus with a device attached but never opened, or one closed again, fails with the plain
    // error.
    if (device == s.devices.end() || s.open.count(bus) == 0) return QSEE_ERROR;
    const uint32_t length = tx->length;
    qsee_test::SpiTransfer record{bus, write_only, config->max_freq,
                                  std::vector<uint8_t>(static_cast<const uint8_t*>(tx->buffer),
                                                       static_cast<const uint8_t*>(tx->buffer) + length),
                                  {}, QSEE_SUCCESS};
    // The device reads from the copy in `record.tx` and writes into this separate vector, so tx
    // and rx may share one buffer: the received bytes overwrite the sent ones only in the memcpy
    // below.
    std::vector<uint8_t> received(write_only ? 0 : length);
    record.result = device->second->Transfer(*config, record.tx.data(), write_only ? nullptr : received.data(), length);
    // On a device failure rx is left untouched and the trace keeps an empty rx.
    if (record.result == QSEE_SUCCESS && !write_only && length != 0) {
        std::memcpy(rx->buffer, received.data(), length);
        record.rx = received;
    }
    // Bus time: the transfer's bits at the configured clock, rounded up.
    AdvanceClockUs((static_cast<uint64_t>(length) * 8u * 1000000u + config->max_freq - 1) / config->max_freq);
    const int32_t result = record.result;
    s.trace.push_back(std::move(record));
    return result;
}

}  // namespace

void ResetSpi() {
    Spi& s = S();
    s.devices.clear();
    s.open.clear();
    s.trace.clear();
    s.faults = {};
    s.gpio_faults = {};
    s.pin_ids.clear();
    s.gpio.clear();
}

}  // namespace qsee_internal

using namespace qsee_internal;
using qsee_test::GpioCall;
using qsee_test::SpiCall;

extern "C" {

int32_t qsee_spi_open(uint32_t device) {
    Lock lock(Mutex());
    int32_t code;
    if (SpiFails(SpiCall::Open, &code)) return code;
    // Only a bus with an attached device can be opened; opening an open bus again succeeds.
    if (S().devices.count(device) == 0) return QSEE_ERROR;
    S().open.insert(device);
    return QSEE_SUCCESS;
}

int32_t qsee_spi_close(uint32_t device) {
    Lock lock(Mutex());
    int32_t code;
    if (SpiFails(SpiCall::Close, &code)) return code;
    // Closing a bus that is not open gives the plain error.
    return S().open.erase(device) == 1 ? QSEE_SUCCESS : QSEE_ERROR;
}

int32_t qsee_spi_write(uint32_t device, const qsee_spi_config* config, const qsee_spi_transaction* tx) {
    return Transfer(SpiCall::Write, device, config, tx, nullptr);
}

int32_t qsee_spi_full_duplex(uint32_t device, const qsee_spi_config* config, const qsee_spi_transaction* tx,
                             qsee_spi_transaction* rx) {
    return Transfer(SpiCall::FullDuplex, device, config, tx, rx);
}

// Needs only an attached device, not an open bus; the device's own Signal decides the result.
int32_t spi_device_signal(uint32_t device, uint32_t signal, uint32_t level) {
    Lock lock(Mutex());
    const auto it = S().devices.find(device);
    return it == S().devices.end() ? QSEE_ERROR : it->second->Signal(signal, level);
}

int32_t qsee_gpio_get_id(const char* name, uint32_t* id) {
    Lock lock(Mutex());
    Spi& s = S();
    int32_t code;
    int32_t result = QSEE_SUCCESS;
    uint32_t pin = 0;
    if (name == nullptr || id == nullptr || *name == '\0') {
        result = QSEE_ERROR_BAD_ARGUMENT;
    } else if (GpioFails(GpioCall::GetId, &code)) {
        result = code;
    } else {
        const auto it = s.pin_ids.find(name);
        // A new name gets the next id (map size plus one, so the first pin is 1); emplace leaves
        // an existing name's id as it is.
        pin = it != s.pin_ids.end() ? it->second : static_cast<uint32_t>(s.pin_ids.size() + 1);
        s.pin_ids.emplace(name, pin);
        *id = pin;
    }
    // Every call is logged, refused ones too, with pin 0 when no id was given out.
    s.gpio.push_back({"get_id", name != nullptr ? name : "", pin, {}, result});
    return result;
}

int32_t qsee_gpio_configure(uint32_t id, const qsee_gpio_config* config) {
    Lock lock(Mutex());
    int32_t code;
    int32_t result = QSEE_SUCCESS;
    const std::string name = PinName(id);
    if (config == nullptr || name.empty()) {
        result = QSEE_ERROR_BAD_ARGUMENT;
    } else if (GpioFails(GpioCall::Configure, &code)) {
        result = code;
    }
    // The config is copied into the event, or left all zero when null.
    S().gpio.push_back({"configure", name, id, config != nullptr ? *config : qsee_gpio_config{}, result});
    return result;
}

int32_t qsee_gpio_release(uint32_t id) {
    Lock lock(Mutex());
    int32_t code;
    int32_t result = QSEE_SUCCESS;
    const std::string name = PinName(id);
    if (name.empty()) {
        result = QSEE_ERROR_BAD_ARGUMENT;
    } else if (GpioFails(GpioCall::Release, &code)) {
        result = code;
    }
    S().gpio.push_back({"release", name, id, {}, result});
    return result;
}

}  // extern "C"

namespace qsee_test {

void AttachSpiDevice(uint32_t bus, std::shared_ptr<SpiDevice> device) {
    Lock lock(Mutex());
    // A null device detaches the bus and closes it as well; replacing a device keeps the bus open.
    if (device == nullptr) {
        S().devices.erase(bus);
        S().open.erase(bus);
    } else {
        S().devices[bus] = std::move(device);
    }
}

std::vector<SpiTransfer> SpiTrace() {
    Lock lock(Mutex());
    return S().trace;
}

void ClearSpiTrace() {
    Lock lock(Mutex());
    S().trace.clear();
}

bool SpiOpen(uint32_t bus) {
    Lock lock(Mutex());
    return S().open.count(bus) != 0;
}

void FailSpiCall(SpiCall call, int64_t n, int32_t code) {
    Lock lock(Mutex());
    S().faults.Arm(call, n, code);
}

std::vector<GpioEvent> GpioEvents() {
    Lock lock(Mutex());
    return S().gpio;
}

void FailGpioCall(GpioCall call, int64_t n, int32_t code) {
    Lock lock(Mutex());
    S().gpio_faults.Arm(call, n, code);
}

}  // namespace qsee_test
