// Stand-in for the host's EEPROM utility library: the checksum rule of our
// host and the calibrations it applies from a formatted data record.
#include <cstring>

#include <camera_host/eeprom.h>

namespace {

// Zeroed at start-up because it has static storage. Each calibration function overwrites only its
// own members, and camera_host_reset_calibration zeroes the whole record again.
camera_host_calibration g_applied;

}  // namespace

// Each block is inclusive of last. For example, first 0 and last 2 with bytes 0x80, 0x90 and 0x10
// sum to 0x120, whose low byte 0x20 must equal buffer[checksum]. A count of 0 returns 0. The first
// failing block stops the loop.
int32_t eeprom_checksum(const uint8_t* buffer, const eeprom_checksum_block* blocks, uint32_t count) {
    if (buffer == nullptr || blocks == nullptr) return -1;
    for (uint32_t b = 0; b < count; ++b) {
        const eeprom_checksum_block& block = blocks[b];
        if (block.last < block.first) return -1;
        uint32_t sum = 0;
        for (uint32_t i = block.first; i <= block.last; ++i) sum += buffer[i];
        if (static_cast<uint8_t>(sum) != buffer[block.checksum]) return -1;
    }
    return 0;
}

int32_t eeprom_autofocus_calibration(eeprom_data_record* e) {
    if (e == nullptr || e->fields.is_afc == 0) return -1;
    // The applied flag and values stay set until a reset; a later failing call does not clear
    // them.
    g_applied.af_applied = 1;
    g_applied.af_infinity = e->fields.af_infinity;
    g_applied.af_macro = e->fields.af_macro;
    g_applied.af_starting = e->fields.af_starting;
    return 0;
}

int32_t eeprom_whitebalance_calibration(eeprom_data_record* e) {
    if (e == nullptr || e->fields.is_wbc == 0) return -1;
    g_applied.wb_applied = 1;
    // Only light entry 0 of each ratio array is applied.
    g_applied.wb_r_over_g = e->fields.r_over_g[0];
    g_applied.wb_b_over_g = e->fields.b_over_g[0];
    g_applied.wb_gr_over_gb = e->fields.gr_over_gb;
    return 0;
}

int32_t eeprom_lensshading_calibration(eeprom_data_record* e) {
    if (e == nullptr || e->fields.is_lsc == 0) return -1;
    g_applied.lsc_applied = 1;
    // Copies the whole first table, 3540 bytes, including its mesh size.
    std::memcpy(&g_applied.lsc, &e->fields.lsc[0], sizeof g_applied.lsc);
    return 0;
}

const camera_host_calibration* camera_host_applied_calibration(void) { return &g_applied; }

void camera_host_reset_calibration(void) { std::memset(&g_applied, 0, sizeof g_applied); }
