// The sensor plug-in's configuration record and the register tables it is
// built from (internal to the plug-in).
#ifndef CAMERA_MODULES_SENSOR_CONFIG_RECORD_H
#define CAMERA_MODULES_SENSOR_CONFIG_RECORD_H

#include <cstddef>
#include <cstdint>

#include <camera_host/sensor.h>

// The record the plug-in hands to the host, filled when the library loads.
sensor_config_record& SensorConfigRecord();

struct RegWrite {
    uint16_t addr;
    uint16_t value;
};

// The sensor maker's initialisation values for the analogue and timing
// block, one register every 2 bytes from kMakerBlockBase. Only the values
// quoted to us are known; every other slot holds 0 until the maker's table
// is supplied.
constexpr uint16_t kMakerBlockBase = 0x2000;
constexpr size_t kMakerBlockWrites = 1783;
// Writes of the block that fall into the first initialisation list.
constexpr size_t kMakerBlockFirstList = 961;
extern const uint16_t kMakerBlockValues[kMakerBlockWrites];

// The maker's set-up writes at the end of the second initialisation list.
// Slots whose register and value were not quoted to us hold {0, 0}.
constexpr size_t kMakerSetupWrites = 63;
extern const RegWrite kMakerSetup[kMakerSetupWrites];

#endif
