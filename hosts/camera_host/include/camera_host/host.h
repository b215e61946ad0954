// The camera host's side of the plug-in boundary, for tests: it loads a
// plug-in by name, resolves its entry and uses the returned record the way
// the host does.
#ifndef HOSTS_CAMERA_HOST_HOST_H
#define HOSTS_CAMERA_HOST_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include <camera_host/eeprom.h>
#include <camera_host/sensor.h>

namespace camera_host {

// A plug-in library loaded by file name from the host's plug-in folder.
class PluginLibrary {
public:
    PluginLibrary(const std::string& folder, const std::string& name);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    // Null when the library does not define `name`.
    void* Symbol(const char* name) const;

    // Calls the entry function `name`, which takes nothing and returns the
    // address of the plug-in's record; null when there is no such entry.
    template <typename Record>
    Record* OpenRecord(const char* name) const {
        void* entry = Symbol(name);
        if (entry == nullptr) return nullptr;
        return static_cast<Record*>(reinterpret_cast<void* (*)()>(entry)());
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// An EEPROM on the host's I2C bus: `bytes` from register address 0.
struct I2cEeprom {
    uint32_t slave_addr = 0;
    std::vector<uint8_t> bytes;
};

// Runs the record's memory maps against `device` as the host does once the
// EEPROM is powered: each read setting appends its bytes to `image`. False
// for a map addressed to another slave, an operation or type the host does
// not know, or a read past the device's end.
bool ReadEeprom(const eeprom_lib_params& params, const I2cEeprom& device, std::vector<uint8_t>* image);

// The host's EEPROM bring-up: read the image, hand it to the plug-in's
// formatter in `record`, ask for the items and, only when the check status is
// good (0), apply each valid calibration through the record's function slots;
// a failed check applies nothing, whatever items the plug-in reports. False
// when the image cannot be read; `image` must outlive the use of `record`.
bool BringUpEeprom(const eeprom_lib_record& lib, const I2cEeprom& device, std::vector<uint8_t>* image,
                   eeprom_data_record* record);

// One exposure update through the sensor record's functions.
struct ExposureUpdate {
    int32_t gain_result = 0;
    int32_t list_result = 0;
    sensor_exposure_info info{};
    camera_reg_setting setting{};
    std::vector<camera_reg_entry> writes;  // the entries the plug-in counted
};

ExposureUpdate UpdateExposure(const sensor_config_record& sensor, float real_gain, uint32_t line_count,
                              uint32_t frame_length_lines);

}  // namespace camera_host

#endif
