// Firmware check, update preparation, the four download stages and the
// configuration download.
#include <cstring>

#include "pa_log.h"
#include "pqw_images.h"
#include "pqw_sensor.h"
#include "ta_util.h"

namespace {

// kTrigger is both polled and written. Stages wait for it to read 0xAA before loading and 0 after
// a burn, and each stage writes its burn code to it.
constexpr uint16_t kVersion = 0x8000;
constexpr uint16_t kConfigTaken = 0x8011;
constexpr uint16_t kConfig = 0x8047;
constexpr uint16_t kStatus = 0x8140;
constexpr uint16_t kStatus2 = 0x8141;
constexpr uint16_t kHold = 0x4180;
constexpr uint16_t kTrigger = 0x5094;
// Each stage's data are window_count × 4,096 consecutive bytes of the image, and each window goes
// out as two 2,048-byte writes.
constexpr uint32_t kWindow = 4096;
constexpr uint32_t kBlock = 2048;

// ChipIndex is 0 or 1, because pq_select_chip accepts only those indices. It selects the firmware
// image and the configuration tables.
int32_t ChipIndex() { return static_cast<int32_t>(pq_chip() - pq_chips); }

// Register writes of one step, in order.
struct RegWrite {
    uint16_t address;
    uint8_t value;
};

// Writes go out in array order and stop at the first failure, leaving later ones unwritten. N
// comes from the array itself, so no separate count has to match it.
template <size_t N>
int32_t WriteAll(const RegWrite (&writes)[N]) {
    for (const RegWrite& w : writes) {
        if (pq_write_reg(w.address, w.value) != 0) return PQ_ERR;
    }
    return PQ_OK;
}

// A failed read counts as a poll. The worst case is about polls × ms, for example 1000 × 2 ms ≈ 2
// s for a burn to finish.
int32_t WaitTrigger(uint8_t want, int32_t polls, uint32_t ms) {
    for (int32_t i = 0; i < polls; ++i) {
        uint8_t v = 0;
        if (pq_read_reg(kTrigger, &v) == 0 && v == want) return PQ_OK;
        ta_delay(ms);
    }
    return PQ_ERR;
}

// One window of 4,096 bytes, moved as two 2,048-byte blocks.
int32_t WriteWindow(uint16_t window, const uint8_t* data) {
    // The second half goes to window + 2,048; window 0xC000 takes writes at 0xC000 and 0xC800.
    if (pq_write_regs(window, data, kBlock) != 0) return PQ_ERR;
    return pq_write_regs(static_cast<uint16_t>(window + kBlock), data + kBlock, kBlock);
}

// Reads back `windows` windows and compares them with data; on a difference
// logs `message` with the first and last eight bytes of both.
int32_t Verify(const uint16_t* windows, int32_t count, const uint8_t* data, const char* message) {
    // The static buffer holds two windows, so count must be at most 2; the stages pass 1 or 2.
    static uint8_t back[2 * kWindow];
    for (int32_t i = 0; i < count; ++i) {
        if (pq_read_regs(windows[i], back + static_cast<size_t>(i) * kWindow, kWindow) != 0) return PQ_ERR;
    }
    // The comparison covers count × 4,096 bytes; e and f point at the last eight bytes of the
    // read-back data and of the expected data.
    const uint32_t n = static_cast<uint32_t>(count) * kWindow;
    if (std::memcmp(back, data, n) == 0) return PQ_OK;
    PA_ERROR("%s", message);
    const uint8_t* e = back + n - 8;
    const uint8_t* f = data + n - 8;
    PA_ERROR("read %02x %02x %02x %02x %02x %02x %02x %02x ... %02x %02x %02x %02x %02x %02x %02x %02x", back[0],
             back[1], back[2], back[3], back[4], back[5], back[6], back[7], e[0], e[1], e[2], e[3], e[4], e[5], e[6],
             e[7]);
    PA_ERROR("file %02x %02x %02x %02x %02x %02x %02x %02x ... %02x %02x %02x %02x %02x %02x %02x %02x", data[0],
             data[1], data[2], data[3], data[4], data[5], data[6], data[7], f[0], f[1], f[2], f[3], f[4], f[5], f[6],
             f[7]);
    return PQ_ERR;
}

int32_t DownloadIsp(const uint8_t* isp) {
    PA_INFO("Update DSP ISP.\n");
    static const RegWrite kBefore[] = {{0x40B0, 0}, {0x404B, 0}, {0x4190, 2}, {0x4184, 1}, {0x4048, 3}, {0x404C, 1}};
    static const uint16_t kWindows[] = {0xC000};
    // The ISP window is written only after every opening write has succeeded.
    if (WriteAll(kBefore) != 0 || WriteWindow(0xC000, isp) != 0) return PQ_ERR;
    // A 4 ms pause separates writing the window from reading it back.
    ta_delay(4);
    if (Verify(kWindows, 1, isp, "uownload_dsp_isp_9p 111 Data read back is not the same as the write one.\n") != 0) {
        return PQ_ERR;
    }
    // These writes run only after the read-back has matched.
    static const RegWrite kAfter[] = {{0x4218, 0}, {0x404C, 0}};
    if (WriteAll(kAfter) != 0) return PQ_ERR;
    PA_INFO("Download DSP ISP.Len = %d  Succeed! \n", static_cast<int32_t>(kWindow));
    return PQ_OK;
}

// The stages that load through the windows and burn: the register writes
// that open the stage, the burn trigger and what is written again after it.
struct BurnStage {
    // BurnStage carries what Burn needs for one stage: the opening writes and their count, the
    // target windows, the code written to kTrigger, the writes repeated after the burn, two log
    // messages for the read-backs, and an optional final write.
    const char* start_text;
    const RegWrite* before;
    size_t before_count;
    const uint16_t* windows;
    int32_t window_count;
    uint8_t trigger;
    RegWrite reopen[2];
    int32_t reopen_count;
    const char* first_mismatch;
    const char* second_mismatch;
    RegWrite after;
    bool has_after;
};

// Burn waits up to 100 × 1 ms for the 0xAA acknowledgement, loads and verifies the windows, writes
// the burn code, waits up to 1000 × 2 ms for kTrigger to clear, repeats the reopen writes,
// verifies again, then issues the optional final write.
int32_t Burn(const BurnStage& s, const uint8_t* data) {
    PA_INFO("%s", s.start_text);
    for (size_t i = 0; i < s.before_count; ++i) {
        if (pq_write_reg(s.before[i].address, s.before[i].value) != 0) return PQ_ERR;
    }
    if (WaitTrigger(0xAA, 100, 1) != 0) {
        PA_ERROR("Init is not complete.\n");
        return PQ_ERR;
    }
    for (int32_t i = 0; i < s.window_count; ++i) {
        if (WriteWindow(s.windows[i], data + static_cast<size_t>(i) * kWindow) != 0) return PQ_ERR;
    }
    if (Verify(s.windows, s.window_count, data, s.first_mismatch) != 0) return PQ_ERR;
    // The burn code is written only after the first read-back matched, so data that failed
    // verification are never burned.
    if (pq_write_reg(kTrigger, s.trigger) != 0) return PQ_ERR;
    if (WaitTrigger(0, 1000, 2) != 0) {
        PA_ERROR("Code is burnning, not completed.\n");
        return PQ_ERR;
    }
    for (int32_t i = 0; i < s.reopen_count; ++i) {
        if (pq_write_reg(s.reopen[i].address, s.reopen[i].value) != 0) return PQ_ERR;
    }
    if (Verify(s.windows, s.window_count, data, s.second_mismatch) != 0) return PQ_ERR;
    if (s.has_after && pq_write_reg(s.after.address, s.after.value) != 0) return PQ_ERR;
    return PQ_OK;
}

// before_count in each stage must equal these array lengths (5, 4 and 4), because Burn walks
// before_count entries.
const RegWrite kPatch0Before[] = {{kHold, 0x0C}, {kTrigger, 0}, {0x4048, 4}, {0x404D, 1}, {kHold, 4}};
const RegWrite kPatch1Before[] = {{kHold, 0x0C}, {0x4048, 5}, {0x404E, 1}, {kHold, 4}};
const RegWrite kDspBefore[] = {{0x4048, 3}, {kHold, 0x0C}, {0x4218, 0}, {kHold, 4}};
const uint16_t kPatchWindows[] = {0xC000, 0xD000};
const uint16_t kDspWindows[] = {0x9000};

// The patch stages each load 8,192 bytes into 0xC000 and 0xD000 with burn codes 1 and 2. The DSP
// stage loads 4,096 bytes into 0x9000 with code 5 and has no reopen or final writes.
const BurnStage kPatch0 = {"Update patch code part0.\n", kPatch0Before, 5, kPatchWindows, 2, 1,
                           {{0x4048, 4}, {0x404D, 1}}, 2,
                           "update_patch_block0 111  Data read back is not the same as the write one.\n",
                           "update_patch_block0 222  Data read back is not the same as the write one.\n",
                           {0x404D, 0}, true};
const BurnStage kPatch1 = {"Update patch code part1.\n", kPatch1Before, 4, kPatchWindows, 2, 2,
                           {{0x4048, 5}, {0x404E, 1}}, 2,
                           "update_patch_block1 111  Data read back is not the same as the write one.\n",
                           "update_patch_block1 222  Data read back is not the same as the write one.\n",
                           {0x404E, 0}, true};
const BurnStage kDspCode = {"Update DSP CODE.\n", kDspBefore, 4, kDspWindows, 1, 5, {{0, 0}, {0, 0}}, 0,
                            "update_dsp_code_9p 111 Data read back is not the same as the write one.\n",
                            "update_dsp_code_9p 222 Data read back is not the same as the write one.\n",
                            {0, 0}, false};

}  // namespace

extern "C" {

// *answer is 1 when an update is needed, because the chip name differs or the version differs from
// the image; it is 0 when both match.
int32_t pq_fw_check(uint8_t* answer) {
    if (answer == nullptr) return PQ_BAD_ARG;
    uint8_t v[15] = {0};
    if (pq_read_regs(kVersion, v, 15) != 0) return PQ_ERR;
    const int32_t n = pq_chip()->name_length;
    if (std::memcmp(v, pq_chip()->name, static_cast<size_t>(n)) != 0) {
        PA_ERROR("ChipID is differ. FW CHIPID:0x%x-0x%x-0x%x-0x%x-0x%x-0x%x\n", v[0], v[1], v[2], v[3], v[4], v[5]);
        *answer = 1;
        return PQ_OK;
    }
    // The version is built from three bytes after the name. Bytes 0x01, 0x23 and 0x45 give 0x1000
    // | 0x300 | 0x45 = 0x1345. Only the low nibble of the first byte survives the 16-bit cast.
    const uint16_t fw = static_cast<uint16_t>((v[n + 1] * 4096u) | ((v[n + 2] % 16u) * 256u) | v[n + 3]);
    const uint8_t* image = pq_fw_image(ChipIndex());
    // The image stores its version high byte first at bytes 12–13.
    const uint16_t file = static_cast<uint16_t>(image[12] << 8 | image[13]);
    if (fw != file) PA_INFO("Version. FW:0x%x, File:0x%x.\n", fw, file);
    *answer = fw == file ? 0 : 1;
    return PQ_OK;
}

int32_t pq_update_pre(uint8_t* answer) {
    if (answer == nullptr) return PQ_BAD_ARG;
    uint8_t not_ready = 1;
    *answer = 0;
    // When the module reports not ready, *answer stays 0 and the call still returns PQ_OK.
    if (pq_module_check(&not_ready) != 0 || not_ready != 0) return PQ_OK;
    for (int32_t retry = 0; retry < 5; ++retry) {
        uint8_t value = 0;
        // Up to five tries 5 ms apart, each writing 0x0C to kHold and reading it back. *answer
        // becomes 1 only when the value reads back unchanged.
        if (pq_write_reg(kHold, 0x0C) == 0 && pq_read_reg(kHold, &value) == 0 && value == 0x0C) {
            PA_INFO("Succeed to hold CPU and DSP. retry = %d\n", retry);
            *answer = 1;
            break;
        }
        PA_ERROR("Failed to hold CPU and DSP. retry = %d, value = %d\n", retry, value);
        ta_delay(5);
    }
    // This write happens whether or not the hold succeeded, and its result is ignored.
    pq_write_reg(0x4010, 0);
    return PQ_OK;
}

// The stages run in a fixed order: ISP, patch 0, patch 1, DSP code. The first failure stops the
// download and returns that stage's code.
int32_t pq_fw_download(void) {
    const int32_t chip = ChipIndex();
    const uint8_t* image = pq_fw_image(chip);
    if (image == nullptr || pq_fw_image_length(chip) == 0) {
        PA_ERROR("firmware length is 0.\n");
        return PQ_BAD_ARG;
    }
    int32_t rc = DownloadIsp(image + PQ_FW_DSP_ISP);
    if (rc != 0) {
        PA_ERROR("Failed to download_dsp_isp_9p.int = %d\n", rc);
        return rc;
    }
    rc = Burn(kPatch0, image + PQ_FW_PATCH0);
    if (rc != 0) {
        PA_ERROR("Failed to update patch code part0. int = %d\n", rc);
        return rc;
    }
    PA_INFO("Update patch code part0.Len = %d  Succeed!\n", static_cast<int32_t>(2 * kWindow));
    rc = Burn(kPatch1, image + PQ_FW_PATCH1);
    if (rc != 0) {
        PA_ERROR("Failed to update patch code part1. int = %d\n", rc);
        return rc;
    }
    PA_INFO("Update patch code part1.Len = %d  Succeed!\n", static_cast<int32_t>(2 * kWindow));
    rc = Burn(kDspCode, image + PQ_FW_DSP_CODE);
    if (rc != 0) {
        PA_ERROR("Failed to DSP CODE.int = %d\n", rc);
        return rc;
    }
    PA_INFO("Update DSP CODE.Len = %d  Succeed!\n", static_cast<int32_t>(kWindow));
    PA_INFO("Update finished.Succeed!\n");
    return PQ_OK;
}

int32_t pq_cfg_download(int32_t kind, uint8_t* answer) {
    if (answer == nullptr) return PQ_BAD_ARG;
    const int32_t chip = ChipIndex();
    uint8_t cfg[PQ_CFG_BYTES];
    *answer = 0;
    // Kinds 0, 3 and 4 pick a configuration record by the sensor's vendor id; every other kind
    // patches the base configuration.
    if (kind == 0 || kind == 3 || kind == 4) {
        uint8_t vid[4] = {0};
        const int32_t rc = pq_get_vid(vid);
        if (rc != 0) return rc;
        PA_INFO("VID:0x%x-0x%x-0x%x-0x%x\n", vid[0], vid[1], vid[2], vid[3]);
        const uint8_t* set = pq_cfg_set(chip);
        uint32_t pick = 0;
        // The search starts at record 1 and ends at a record whose first byte is 0. A record
        // matches when its first two bytes equal vid[0] and vid[1].
        for (uint32_t i = 1; i < PQ_CFG_RECORDS && set[i * PQ_CFG_RECORD] != 0; ++i) {
            if (set[i * PQ_CFG_RECORD] == vid[0] && set[i * PQ_CFG_RECORD + 1] == vid[1]) {
                PA_INFO("select_cfg ok,i = %d.\n", static_cast<int32_t>(i));
                pick = i;
                break;
            }
        }
        // The configuration starts 4 bytes into its record. With no match, pick stays 0 and record
        // 0 is used.
        std::memcpy(cfg, set + pick * PQ_CFG_RECORD + 4, PQ_CFG_BYTES);
        if (kind == 3) {
            cfg[42] = 0;
            cfg[195] = 0x80;
            cfg[43] = static_cast<uint8_t>(cfg[43] | 0x03u);
        }
    } else {
        std::memcpy(cfg, pq_cfg_base(chip), PQ_CFG_BYTES);
        cfg[152] = 9;
        cfg[151] = kind == 1 ? 1 : 2;
        cfg[145] = static_cast<uint8_t>(cfg[145] & ~0x01u);
    }
    uint8_t sum = 0;
    // The sum covers bytes 0–246, and byte 247 is its complement to 256, so bytes 0–247 add up to
    // 0 mod 256. For example, a sum of 0x37 gives 0xC9.
    for (uint32_t i = 0; i < 247; ++i) sum = static_cast<uint8_t>(sum + cfg[i]);
    cfg[247] = static_cast<uint8_t>(0x100u - sum);
    // The use flag in byte 248 is set only for kind 0. It lies outside the checksum and the
    // read-back comparison.
    cfg[248] = kind == 0 ? 1 : 0;
    PA_INFO("Downcfg: checksum:0x%x\n", cfg[247]);

    uint8_t back[PQ_CFG_BYTES + 4];
    // Two write-and-compare attempts over bytes 0–247. A mismatch on both attempts does not end
    // the call; it still goes on to the wait below.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
        if (pq_write_regs(kConfig, cfg, PQ_CFG_BYTES) != 0 || pq_read_regs(kConfig, back, sizeof back) != 0) {
            return PQ_ERR;
        }
        PA_INFO("fw_check_cfg:version 0x%x, use_flag %d\n", back[0], back[248]);
        bool same = true;
        for (int32_t i = 0; i < 248; ++i) {
            if (back[i] != cfg[i]) {
                PA_ERROR("sensor_cfg[%d] %d, pSensorCfg[%d] %d", i, back[i], i, cfg[i]);
                same = false;
            }
        }
        if (same) {
            PA_INFO("fw_check_cfg:check success");
            break;
        }
        PA_ERROR("fw_check_cfg:check error");
    }
    // Up to 30 polls, each after 50 ms, clear both status registers first. A readback of 0xAA or
    // 0x55 counts as success.
    for (int32_t i = 0; i < 30; ++i) {
        ta_delay(50);
        uint8_t taken = 0;
        pq_write_reg(kStatus, 0);
        pq_write_reg(kStatus2, 0);
        if (pq_read_reg(kConfigTaken, &taken) == 0 && (taken == 0xAA || taken == 0x55)) {
            PA_INFO("update cfg success.\n");
            *answer = 1;
            return PQ_OK;
        }
    }
    // The call returns PQ_OK even on failure, so only *answer tells whether the configuration was
    // taken.
    PA_ERROR("update cfg fail.\n");
    return PQ_OK;
}

}  // extern "C"
