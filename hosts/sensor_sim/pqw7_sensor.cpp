/*
 * Models a sensor chip behind an SPI bus, built on SensorCore. Exchange turns each transfer into a
 * write to, or a read from, a 64 KiB byte-addressed register file. Write stores the bytes and then
 * reacts to the first address written: it copies download windows into flash_ slots, answers
 * mailbox and configuration checks, and schedules delayed effects. Scheduled image events build
 * package_, which packs a frame two pixels per three bytes, may scramble it, and frames it with a
 * counter and a checksum. A multi-byte read of the status register returns that package. Flags
 * such as never_ready, wrong_sum_reads and corrupt_readback inject faults into these paths.
 */
#include "sensor_sim/pqw7_sensor.h"

#include <algorithm>
#include <cstdio>

#include <openssl/evp.h>

#include "qsee/device_signal.h"

namespace sensor_sim {
namespace {

constexpr uint32_t kMemBytes = 0x10000;
constexpr uint32_t kVersion = 0x8000;
constexpr uint32_t kConfigTaken = 0x8011;
constexpr uint32_t kBaseDeltaHigh = 0x8016;
constexpr uint32_t kModeStatus = 0x8018;
constexpr uint32_t kMailboxFlag = 0x8042;
constexpr uint32_t kMode = 0x8043;
constexpr uint32_t kCommand = 0x8045;
constexpr uint32_t kConfig = 0x8047;
// A configuration write must carry at least this many bytes, but its checksum covers only the
// first 248.
constexpr uint32_t kConfigBytes = 249;
constexpr uint32_t kStatus = 0x8140;
constexpr uint32_t kNavCount = 0x8146;
constexpr uint32_t kMailboxResult = 0x8148;
constexpr uint32_t kStageSelect = 0x4048;
constexpr uint32_t kIspEnable = 0x404C;
constexpr uint32_t kHold = 0x4180;
constexpr uint32_t kSpiState = 0x4220;
constexpr uint32_t kTrigger = 0x5094;
constexpr uint32_t kWindowDsp = 0x9000;
// The high window starts where the low one ends, so kWindowLow plus 2 * kWindowBytes spans both in
// one range.
constexpr uint32_t kWindowLow = 0xC000;
constexpr uint32_t kWindowHigh = 0xD000;
constexpr uint32_t kWindowBytes = 4096;
constexpr uint8_t kSpiReady[8] = {0x02, 0x08, 0x90, 0x00, 0, 0, 0, 0};

// Tests whether the half-open ranges [address, address+length) and [start, start+size) overlap.
// For example, a 2-byte read at 0x8FFF overlaps the DSP window at 0x9000, but a read that ends at
// 0x9000 does not.
bool Inside(uint32_t address, uint32_t length, uint32_t start, uint32_t size) {
    return address < start + size && start < address + length;
}

}  // namespace

// One instance per chip is built on first use and shared by every caller.
const Pqw7Chip& Pqw71T() {
    static const Pqw7Chip chip{"PQw71T", 112, 118, 68, 118, 102, 1680};
    return chip;
}

const Pqw7Chip& Pqw73T() {
    static const Pqw7Chip chip{"PQw73T", 144, 96, 96, 96, 144, 2160};
    return chip;
}

// Packs a 12-bit frame with the axes swapped. Each frame column becomes one package row of
// row_stride bytes. frame must hold at least height * width values, and bytes that are not written
// stay zero.
std::vector<uint8_t> PackPqw7Pixels(const Pqw7Chip& chip, const std::vector<uint16_t>& frame) {
    std::vector<uint8_t> out(static_cast<size_t>(chip.PixelBytes()), 0);
    // The loop stops at whichever of package_rows and width is smaller.
    for (int32_t c = 0; c < chip.package_rows && c < chip.width; ++c) {
        uint8_t* row = out.data() + static_cast<size_t>(c) * static_cast<size_t>(chip.row_stride);
        // Each vertical pair of rows (r, r+1) shares three bytes, so an odd last row is never
        // packed.
        for (int32_t r = 0; r + 1 < chip.height; r += 2) {
            const uint16_t a = frame[static_cast<size_t>(r) * static_cast<size_t>(chip.width) + static_cast<size_t>(c)];
            const uint16_t b =
                frame[static_cast<size_t>(r + 1) * static_cast<size_t>(chip.width) + static_cast<size_t>(c)];
            uint8_t* p = row + (r / 2) * 3;
            // For example, a = 0xABC and b = 0x123 give 0xAB, 0xC1 and 0x23.
            p[0] = static_cast<uint8_t>(a >> 4);
            p[1] = static_cast<uint8_t>((a & 0xFu) << 4 | (b >> 8));
            p[2] = static_cast<uint8_t>(b & 0xFFu);
        }
    }
    return out;
}

namespace {

// The input of a nibble permutation from its output.
void UnpermuteGroups(uint8_t* data, size_t length, const uint8_t* a, const uint8_t* b, size_t group) {
    // Bytes after the last whole group are left unchanged. in holds 12 bytes because 12 is the
    // largest group passed in.
    for (size_t at = 0; at + group <= length; at += group) {
        uint8_t in[12] = {0};
        for (size_t j = 0; j < group; ++j) {
            const uint8_t out = data[at + j];
            // The high nibble of output byte j becomes the low nibble of input byte a[j], and its
            // low nibble becomes the high nibble of input byte b[j].
            in[a[j]] = static_cast<uint8_t>((in[a[j]] & 0xF0) | out >> 4);
            in[b[j]] = static_cast<uint8_t>((in[b[j]] & 0x0F) | (out & 0x0F) << 4);
        }
        std::copy(in, in + group, data + at);
    }
}

}  // namespace

// Works in place in four steps: it undoes the 3-byte nibble permutation, then the 12-byte one,
// then AES-256-ECB encrypts the leading whole 16-byte blocks with s.key, and finally it swaps each
// byte pair.
void Pqw7Sensor::Scramble(const Scrambling& s, uint8_t* data, size_t length) {
    UnpermuteGroups(data, length, s.a3.data(), s.b3.data(), 3);
    UnpermuteGroups(data, length, s.a12.data(), s.b12.data(), 12);
    // With length 20, the first 16 bytes are encrypted and 4 stay in the clear. If length is under
    // 16, or the context or key setup fails, the encryption step is skipped.
    const size_t whole = length / 16 * 16;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    if (ctx != nullptr && whole > 0 && EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, s.key.data(), nullptr) == 1) {
        // Padding is off, so the output is exactly the length of the input and the block can be
        // encrypted in place.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, data, &n, data, static_cast<int>(whole));
    }
    EVP_CIPHER_CTX_free(ctx);
    // The swap covers the whole buffer, including the unencrypted tail. An odd final byte keeps
    // its place.
    for (size_t i = 0; i + 1 < length; i += 2) std::swap(data[i], data[i + 1]);
}

// The register file starts zeroed apart from the version block, which holds the chip name and
// version 1.0x01.0x00.
Pqw7Sensor::Pqw7Sensor(const Pqw7Chip& chip)
    : SensorCore(chip.height, chip.width), chip_(chip), mem_(kMemBytes, 0) {
    SetVersion(chip.name, 1, 0x01, 0x00);
}

// Reads outside the register file give 0, and SetReg drops writes outside it, so Regs and SetRegs
// never go out of bounds.
uint8_t Pqw7Sensor::Reg(uint32_t address) const { return address < mem_.size() ? mem_[address] : 0; }

void Pqw7Sensor::SetReg(uint32_t address, uint8_t value) {
    if (address < mem_.size()) mem_[address] = value;
}

std::vector<uint8_t> Pqw7Sensor::Regs(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = Reg(address + i);
    return out;
}

void Pqw7Sensor::SetRegs(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) SetReg(address + static_cast<uint32_t>(i), bytes[i]);
}

// Fills a 16-byte block at kVersion. Bytes 0 to 5 hold up to six characters of the name, and a
// longer name is cut. Byte 6 is zero, bytes 7 to 9 hold major, minor and patch, and the rest is
// zero.
void Pqw7Sensor::SetVersion(const std::string& name, uint8_t major, uint8_t minor, uint8_t patch) {
    std::vector<uint8_t> block(16, 0);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 6), block.begin());
    block[7] = major;
    block[8] = minor;
    block[9] = patch;
    SetRegs(kVersion, block);
}

// Schedules an event that, after delay_us, builds a package and sets the status byte to 0xC0. With
// never_ready set, nothing is scheduled and the status byte never changes.
void Pqw7Sensor::ScheduleImage(uint64_t delay_us) {
    if (never_ready) return;
    ScheduleTagged("image", delay_us, [this] {
        MakePackage();
        SetReg(kStatus, 0xC0);
        // image_mode, when set, overrides the mode the driver wrote to kMode.
        SetReg(kModeStatus, image_mode ? *image_mode : Reg(kMode));
    });
}

// After delay_us, the status byte becomes 0xB0 for a finger down or 0xA0 for a finger up.
void Pqw7Sensor::ScheduleFingerEvent(bool down, uint64_t delay_us) {
    ScheduleTagged("finger", delay_us, [this, down] { SetReg(kStatus, down ? 0xB0 : 0xA0); });
}

// Package layout: bytes 2 and 3 hold the counter, bytes 4 and 5 hold 0x12 0x34, and the pixels
// start at byte 8. A big-endian 16-bit sum of bytes 2 up to the end of the pixels follows them.
// PackageBytes() must be at least PixelBytes() + 10.
void Pqw7Sensor::MakePackage() {
    // The unscrambled frame is kept so that tests can compare the pixels the driver decodes with
    // it.
    intended_ = MakeFrame(nullptr);
    std::vector<uint8_t> pixels = PackPqw7Pixels(chip_, intended_);
    if (scrambling) Scramble(*scrambling, pixels.data(), pixels.size());
    package_.assign(static_cast<size_t>(chip_.PackageBytes()), 0);
    // Header values the frame record keeps: bytes 4-5 and 2-3, big-endian.
    static uint16_t counter = 0;
    ++counter;
    package_[2] = static_cast<uint8_t>(counter >> 8);
    package_[3] = static_cast<uint8_t>(counter & 0xFFu);
    package_[4] = 0x12;
    package_[5] = 0x34;
    std::copy(pixels.begin(), pixels.end(), package_.begin() + 8);
    uint32_t sum = 0;
    const size_t end = static_cast<size_t>(chip_.PixelBytes()) + 8;
    // The 32-bit sum keeps only its low 16 bits. For example, a sum of 0x1_2345 is stored as 0x23
    // 0x45.
    for (size_t i = 2; i < end; ++i) sum += package_[i];
    package_[end] = static_cast<uint8_t>((sum >> 8) & 0xFFu);
    package_[end + 1] = static_cast<uint8_t>(sum & 0xFFu);
}

// Stage select 4 or 5 picks a patch stage, and any other value counts as the DSP/ISP stage. Read
// uses this to decide which download corrupt_readback hits.
Pqw7Sensor::Stage Pqw7Sensor::CurrentStage() const {
    switch (Reg(kStageSelect)) {
        case 4: return kPatch0;
        case 5: return kPatch1;
        default: return kDspIsp;
    }
}

// Accepts only DEVICE_SIGNAL_BASE_UPDATE with level 0 or 1, and every call it accepts is logged in
// controls_.
int32_t Pqw7Sensor::Signal(uint32_t signal, uint32_t level) {
    if (signal != DEVICE_SIGNAL_BASE_UPDATE || level > 1) return QSEE_ERROR_BAD_ARGUMENT;
    base_update_ = level == 1;
    controls_.push_back(base_update_ ? "base update on" : "base update off");
    return 0;
}

// Every transfer is logged in wires_ before it is decoded, including transfers that do nothing.
int32_t Pqw7Sensor::Exchange(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) {
    wires_.push_back({rx == nullptr, config.max_freq, std::vector<uint8_t>(tx, tx + length)});
    if (rx == nullptr) {
        // A write-only transfer is acted on only if it starts with 0xF0 and has at least 3 bytes.
        // Exactly 3 bytes set the read address, and a longer transfer writes its remaining bytes
        // at that address.
        if (length >= 3 && tx[0] == 0xF0) {
            const uint32_t address = static_cast<uint32_t>(tx[1] << 8 | tx[2]);
            if (length == 3) {
                read_address_ = address;
            } else {
                Note(true, address, length - 3);
                Write(address, tx + 3, length - 3);
            }
        }
        return 0;
    }
    // The read flag is taken from tx before rx is cleared, because rx may be the same buffer as
    // tx. rx[0] stays 0, and the data fills rx[1] onward. The read address is kept, so repeated
    // reads hit the same register.
    const bool read = length >= 1 && tx[0] == 0xF1 && read_address_;
    std::fill(rx, rx + length, 0);
    if (read) {
        Note(false, *read_address_, length - 1);
        Read(*read_address_, rx + 1, length - 1);
    }
    return 0;
}

// Every byte is stored first. The reaction then depends only on the exact start address and its
// first byte, so a write that only covers a register from an earlier address does not trigger it.
void Pqw7Sensor::Write(uint32_t address, const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) SetReg(address + i, data[i]);
    const uint8_t v = data[0];
    switch (address) {
        case kMode: {
            SetReg(kModeStatus, v);
            char text[16];
            std::snprintf(text, sizeof text, "mode 0x%02x", v);
            controls_.push_back(text);
            break;
        }
        // Unless mailbox_never_ends is set, the flag is answered with 0xAA. With it set, the
        // written value stays.
        case kMailboxFlag: SetReg(kMailboxFlag, mailbox_never_ends ? v : 0xAA); break;
        case kHold:
            if (hold_never_sticks) SetReg(kHold, 0);
            // Releasing the CPU for a download stage starts the sensor's boot code.
            if (v == 4) SetReg(kTrigger, 0xAA);
            break;
        case kIspEnable:
            // Writing 0 while stage 3 is selected captures the low window as the DSP/ISP download.
            if (v == 0 && Reg(kStageSelect) == 3) {
                flash_[kDspIsp] = Regs(kWindowLow, kWindowBytes);
            }
            break;
        case kCommand:
            if (v == 0xC0) {
                // Publishes base_delta_ big-endian at kBaseDeltaHigh and the byte after it, and
                // clears the command register after 5000 us.
                SetReg(kBaseDeltaHigh, static_cast<uint8_t>(base_delta_ >> 8));
                SetReg(kBaseDeltaHigh + 1, static_cast<uint8_t>(base_delta_ & 0xFFu));
                ScheduleTagged("command", 5000, [this] { SetReg(kCommand, 0); });
            }
            break;
        case kConfig:
            if (length >= kConfigBytes) {
                uint8_t sum = 0;
                // The config is accepted when the first 248 bytes sum to 0 modulo 256. For
                // example, 247 bytes of 0x01 followed by 0xF9 give 0xAA.
                for (uint32_t i = 0; i < 248; ++i) sum = static_cast<uint8_t>(sum + data[i]);
                SetReg(kConfigTaken, sum == 0 ? 0xAA : 0x00);
            }
            break;
        case kTrigger:
            if (v == 0x0C) {
                // Trigger 0x0C copies vendor_id_ into the mailbox result registers.
                SetRegs(kMailboxResult, {vendor_id_.begin(), vendor_id_.end()});
            } else if (v == 1 || v == 2) {
                // Patch downloads span both windows, which makes 8192 bytes.
                std::vector<uint8_t> part = Regs(kWindowLow, kWindowBytes);
                const std::vector<uint8_t> high = Regs(kWindowHigh, kWindowBytes);
                part.insert(part.end(), high.begin(), high.end());
                flash_[v == 1 ? kPatch0 : kPatch1] = part;
            } else if (v == 5) {
                flash_[kDspCode] = Regs(kWindowDsp, kWindowBytes);
            }
            // A non-zero trigger reads back as 0 once it is done, unless burn_never_ends keeps it
            // set.
            if (v != 0 && !burn_never_ends) SetReg(kTrigger, 0);
            break;
        default: break;
    }
    // The version is rewritten only when the DSP-code trigger (5) arrives while every flash_ slot
    // is filled.
    const bool complete = std::all_of(flash_.begin(), flash_.end(), [](const auto& f) { return !f.empty(); });
    if (complete && address == kTrigger && v == 5) {
        // For example, image_version_ 0x1203 gives major 1, minor 2 and patch 0x03.
        const uint8_t major = static_cast<uint8_t>(image_version_ >> 12);
        const uint8_t minor = static_cast<uint8_t>((image_version_ >> 8) & 0xFu);
        SetVersion(chip_.name, major, minor, static_cast<uint8_t>(image_version_ & 0xFFu));
    }
}

// A read of two or more bytes at kStatus returns package_, cut short or padded with zeros to fit
// the read. A 1-byte read returns the status register itself.
void Pqw7Sensor::Read(uint32_t address, uint8_t* out, uint32_t length) {
    if (address == kStatus && length > 1) {
        std::fill(out, out + length, 0);
        std::copy_n(package_.begin(), std::min<size_t>(length, package_.size()), out);
        // Only a read that covers the whole package gets a checksum low byte raised by one, and
        // each such read uses up one of wrong_sum_reads.
        if (wrong_sum_reads > 0 && package_.size() >= 2 && length >= package_.size()) {
            --wrong_sum_reads;
            out[package_.size() - 1] = static_cast<uint8_t>(out[package_.size() - 1] + 1);
        }
        return;
    }
    // Other reads copy the registers first, and the overrides below then replace or flip bytes.
    for (uint32_t i = 0; i < length; ++i) out[i] = Reg(address + i);
    if (address == kSpiState) {
        for (uint32_t i = 0; i < length && i < 8; ++i) out[i] = spi_not_ready ? 0 : kSpiReady[i];
    } else if (address == kNavCount && nav_count) {
        out[0] = *nav_count;
    } else if (address == kConfig && corrupt_config_readback && length > 5) {
        out[5] ^= 0x01u;
    }
    // Flips bit 0 of the last byte read when the read overlaps the window of the download that
    // corrupt_readback names. The DSP code lives in the DSP window, and the current patch or
    // DSP/ISP stage lives in the low and high windows.
    if (corrupt_readback && length > 0) {
        const bool dsp = Inside(address, length, kWindowDsp, kWindowBytes);
        const bool low = Inside(address, length, kWindowLow, 2 * kWindowBytes);
        if ((dsp && *corrupt_readback == kDspCode) || (low && *corrupt_readback == CurrentStage())) {
            out[length - 1] ^= 0x01u;
        }
    }
}

}  // namespace sensor_sim
