/*
 * Builds, once and on first use, a firmware image, a ten-record configuration set and a base
 * configuration for chip indexes 0 and 1, all drawn from an xorshift32 stream seeded per chip. The
 * exported accessors return pointers into these static arrays, and null or zero for any other
 * index. Within a chip the stream runs on from the image into the records and then the base, so
 * resizing any part shifts every byte after it.
 */
#include "pqw_images.h"

#include <cstring>

namespace {

struct Images {
    uint8_t fw[2][PQ_FW_LENGTH];
    uint8_t cfg[2][PQ_CFG_RECORDS * PQ_CFG_RECORD];
    uint8_t base[2][PQ_CFG_BYTES];
};

// xorshift32: a fixed stream per seed, the same on every target.
uint8_t Next(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    // Only the top byte of each new state is returned, one state step per output byte.
    return static_cast<uint8_t>(x >> 24);
}

void Fill(uint8_t* out, uint32_t n, uint32_t* state) {
    for (uint32_t i = 0; i < n; ++i) out[i] = Next(state);
}

void Generate(Images* m) {
    static const char kNames[2][5] = {"w71T", "w73T"};
    static const uint16_t kVersions[2] = {0x1203, 0x1305};
    for (int32_t chip = 0; chip < 2; ++chip) {
        uint32_t state = 0x9E3779B9u + static_cast<uint32_t>(chip);
        uint8_t* fw = m->fw[chip];
        Fill(fw, PQ_FW_LENGTH, &state);
        const uint8_t id[4] = {0x50, 0x51, 0x46, 0x57};
        std::memcpy(fw, id, 4);
        std::memcpy(fw + 4, kNames[chip], 4);
        std::memset(fw + 8, 0, 4);
        // Big-endian: version 0x1203 gives fw[12] = 0x12 and fw[13] = 0x03.
        fw[12] = static_cast<uint8_t>(kVersions[chip] >> 8);
        fw[13] = static_cast<uint8_t>(kVersions[chip] & 0xFFu);
        for (uint32_t r = 0; r < PQ_CFG_RECORDS; ++r) {
            uint8_t* record = m->cfg[chip] + r * PQ_CFG_RECORD;
            // Record 3 starts 0x13, 0xA3, 3, 0, and its 249 stream bytes follow at offset 4.
            record[0] = static_cast<uint8_t>(0x10u + r);
            record[1] = static_cast<uint8_t>(0xA0u + r);
            record[2] = static_cast<uint8_t>(r);
            record[3] = 0;
            Fill(record + 4, PQ_CFG_BYTES, &state);
        }
        Fill(m->base[chip], PQ_CFG_BYTES, &state);
    }
}

const Images& Get() {
    static Images images;
    static bool made = false;
    if (!made) {
        Generate(&images);
        made = true;
    }
    return images;
}

bool Valid(int32_t chip) { return chip == 0 || chip == 1; }

}  // namespace

extern "C" {

const uint8_t* pq_fw_image(int32_t chip) { return Valid(chip) ? Get().fw[chip] : nullptr; }

uint16_t pq_fw_image_length(int32_t chip) { return Valid(chip) ? static_cast<uint16_t>(PQ_FW_LENGTH) : 0; }

const uint8_t* pq_cfg_set(int32_t chip) { return Valid(chip) ? Get().cfg[chip] : nullptr; }

const uint8_t* pq_cfg_base(int32_t chip) { return Valid(chip) ? Get().base[chip] : nullptr; }

}  // extern "C"
