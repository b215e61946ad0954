/*
 * Test-side host code for camera plug-ins. PluginLibrary opens a shared object and resolves its
 * symbols. ReadEeprom builds an EEPROM image by replaying the record's read settings against an
 * in-memory device. BringUpEeprom passes that image through the plug-in's formatting and
 * calibration slots. UpdateExposure asks the sensor record for a gain conversion and then a
 * register list. The eeprom_data_record that BringUpEeprom fills borrows the caller's image
 * vector.
 */
#include <camera_host/host.h>

#include <dlfcn.h>

namespace camera_host {

PluginLibrary::PluginLibrary(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    // RTLD_NOW makes unresolved symbols fail here rather than at the first call, and RTLD_LOCAL
    // keeps one plug-in's symbols from resolving another's.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* message = dlerror();
        // dlerror can return null, so a fixed message keeps error_ non-empty whenever the load
        // failed.
        error_ = message != nullptr ? message : "dlopen failed";
    }
}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* PluginLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

bool ReadEeprom(const eeprom_lib_params& params, const I2cEeprom& device, std::vector<uint8_t>* image) {
    image->clear();
    // The counts index fixed-size arrays, so oversized counts are refused before any element is
    // read.
    if (params.num_mem_maps > EEPROM_MEM_MAPS_MAX) return false;
    for (uint32_t m = 0; m < params.num_mem_maps; ++m) {
        const eeprom_memory_map& map = params.mem_maps[m];
        if (map.slave_addr != device.slave_addr || map.num_settings > EEPROM_MEM_SETTINGS_MAX) return false;
        for (uint32_t s = 0; s < map.num_settings; ++s) {
            const eeprom_mem_setting& setting = map.settings[s];
            if (setting.operation != EEPROM_MEM_READ || setting.data_type != CAMERA_I2C_BYTE_DATA) return false;
            // Byte addressing reaches 0x100 registers and word addressing 0x10000; a start address
            // outside that range is refused.
            const uint64_t limit = setting.addr_type == CAMERA_I2C_WORD_ADDR ? 0x10000u : 0x100u;
            // Widened to 64 bits so start plus length cannot wrap. For example, start 10 and
            // length 20 give end 30, which fits a 30-byte device but not a 29-byte one.
            const uint64_t end = static_cast<uint64_t>(setting.reg_addr) + setting.reg_data;
            if (setting.reg_addr >= limit || end > device.bytes.size()) return false;
            image->insert(image->end(), device.bytes.begin() + setting.reg_addr, device.bytes.begin() + end);
        }
    }
    return true;
}

bool BringUpEeprom(const eeprom_lib_record& lib, const I2cEeprom& device, std::vector<uint8_t>* image,
                   eeprom_data_record* record) {
    if (!ReadEeprom(lib.params, device, image)) return false;
    // The record borrows the vector's storage, so the image must stay alive and unresized while
    // the record is in use.
    record->buffer = image->data();
    record->fields.num_bytes = static_cast<uint32_t>(image->size());
    lib.func_tbl.format_calibration_data(record);
    lib.func_tbl.get_calibration_items(record);
    // The plug-in formats every section whose own flag is set even when the
    // image failed its check, and leaves the decision to us: a module whose
    // image failed is not calibrated from it.
    if (record->fields.status != EEPROM_STATUS_GOOD) return true;
    if (record->fields.is_afc != 0) lib.func_tbl.do_af_calibration(record);
    if (record->fields.is_wbc != 0) lib.func_tbl.do_wbc_calibration(record);
    if (record->fields.is_lsc != 0) lib.func_tbl.do_lsc_calibration(record);
    return true;
}

ExposureUpdate UpdateExposure(const sensor_config_record& sensor, float real_gain, uint32_t line_count,
                              uint32_t frame_length_lines) {
    ExposureUpdate update;
    update.gain_result = sensor.gain_to_exposure(real_gain, line_count, &update.info);
    // Room for both group-hold lists around the three exposure writes.
    std::vector<camera_reg_entry> entries(2 * SENSOR_SHORT_LIST_MAX + 3);
    update.setting.reg_setting = entries.data();
    update.list_result = sensor.exposure_reg_list(update.info.reg_gain, 0, update.info.line_count,
                                                  frame_length_lines, 0, 0, &update.setting);
    // Only a successful list whose reported size fits the buffer is copied out; otherwise writes
    // stays empty.
    if (update.list_result == 0 && update.setting.size <= entries.size()) {
        update.writes.assign(entries.begin(), entries.begin() + update.setting.size);
    }
    // entries is destroyed on return, so the pointer into it is cleared rather than left in the
    // returned setting.
    update.setting.reg_setting = nullptr;
    return update;
}

}  // namespace camera_host
