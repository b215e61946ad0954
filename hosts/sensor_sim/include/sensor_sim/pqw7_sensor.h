// The second sensor family at register level: a byte-wide register file
// reached by this framing (no length field, no byte swapping):
//   read n bytes at A:   write F0 A_hi A_lo, then full duplex F1 + n bytes in
//   write n bytes at A:  write F0 A_hi A_lo + the n data bytes
// A frame leaves as one package read at 0x8140: 8 header bytes, then one
// package row per image column (the column's pixels as 12-bit values, two in
// three bytes, padded to the row stride), then the big-endian 16-bit sum of
// package bytes 2 to the end of the pixel data. Two chips: PQw71T (68 x 118
// image, 118 rows of 112 bytes) and PQw73T (96 x 96, 96 rows of 144 bytes).
#ifndef SENSOR_SIM_PQW7_SENSOR_H
#define SENSOR_SIM_PQW7_SENSOR_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sensor_sim/sensor_core.h"

namespace sensor_sim {

struct Pqw7Chip {
    std::string name;
    int32_t row_stride;     // bytes between package rows
    int32_t package_rows;   // = image width
    int32_t height;
    int32_t width;
    int32_t packed_row;     // bytes of a row that carry pixels
    int32_t nav_frame_len;  // 15 packed rows of the row stride
    int32_t PixelBytes() const { return row_stride * package_rows; }
    int32_t PackageBytes() const { return PixelBytes() + 10; }
};

const Pqw7Chip& Pqw71T();
const Pqw7Chip& Pqw73T();

// Packs one frame (height x width 12-bit levels, row by row) into the pixel
// data of a package: package row c holds image column c.
std::vector<uint8_t> PackPqw7Pixels(const Pqw7Chip& chip, const std::vector<uint16_t>& frame);

class Pqw7Sensor : public SensorCore {
public:
    // One transfer as it ran on the bus.
    struct Wire {
        bool write_only;
        uint32_t hz;
        std::vector<uint8_t> bytes;  // as sent
    };
    // Stages of the firmware download, in the simulated flash.
    enum Stage { kDspIsp, kPatch0, kPatch1, kDspCode, kStages };

    explicit Pqw7Sensor(const Pqw7Chip& chip = Pqw71T());

    const Pqw7Chip& Chip() const { return chip_; }

    // ---- Registers ----
    uint8_t Reg(uint32_t address) const;
    void SetReg(uint32_t address, uint8_t value);
    std::vector<uint8_t> Regs(uint32_t address, uint32_t length) const;
    void SetRegs(uint32_t address, const std::vector<uint8_t>& bytes);
    const std::vector<Wire>& Wires() const { return wires_; }
    void ClearWires() { wires_.clear(); }

    // ---- Identity ----
    // The version block at 0x8000: the chip name (or another one), then the
    // version bytes.
    void SetVersion(const std::string& name, uint8_t major, uint8_t minor, uint8_t patch);
    void SetVendorId(const std::array<uint8_t, 4>& vid) { vendor_id_ = vid; }
    void InjectReset() { SetReg(0x8040, 0xC6); }
    void SetBaseDelta(uint16_t delta) { base_delta_ = delta; }

    // ---- Events ----
    // An image is ready `delay_us` from now: status 0xC0 and a fresh package.
    void ScheduleImage(uint64_t delay_us);
    // A finger event `delay_us` from now: status 0xA0, with bit 4 when down.
    void ScheduleFingerEvent(bool down, uint64_t delay_us);
    // The frame of the last package (height x width 12-bit levels).
    const std::vector<uint16_t>& IntendedFrame() const { return intended_; }
    const std::vector<uint8_t>& Package() const { return package_; }

    // ---- Enciphered packages ----
    // With a scrambling set, the pixel data of each package leave enciphered:
    // the inverse nibble permutations (3-byte groups first, then 12-byte
    // groups), AES-256 of every whole 16-byte block, the bytes of each pair
    // exchanged. Output byte j of a permutation joins the low nibble of input
    // byte a[j] and the high nibble of input byte b[j].
    struct Scrambling {
        std::array<uint8_t, 32> key{};
        std::array<uint8_t, 12> a12{}, b12{};
        std::array<uint8_t, 3> a3{}, b3{};
    };
    std::optional<Scrambling> scrambling;
    static void Scramble(const Scrambling& s, uint8_t* data, size_t length);

    // ---- Control history ----
    // Working-mode writes and changes of the base-update signal, in the
    // order they came: "mode 0x58", "base update on", "base update off".
    const std::vector<std::string>& Controls() const { return controls_; }
    void ClearControls() { controls_.clear(); }
    bool BaseUpdateSignal() const { return base_update_; }
    // The base-update signal at level 0 or 1; any other signal or level is
    // refused and leaves no trace.
    int32_t Signal(uint32_t signal, uint32_t level) override;

    // ---- Faults ----
    int32_t wrong_sum_reads = 0;           // this many package reads carry sum + 1
    bool never_ready = false;              // scheduled images never arrive
    std::optional<uint8_t> image_mode;     // the mode status an image arrives with
    bool mailbox_never_ends = false;       // 0x8042 never reads 0xAA
    bool burn_never_ends = false;          // 0x5094 never reads 0 after a trigger
    bool spi_not_ready = false;            // 0x4220 never reports ready
    bool hold_never_sticks = false;        // 0x4180 does not keep 0x0C
    std::optional<Stage> corrupt_readback;  // read-back of that stage's window flips a byte
    bool corrupt_config_readback = false;
    std::optional<uint8_t> nav_count;      // 0x8146 reads this

    // ---- Download ----
    const std::vector<uint8_t>& Flash(Stage stage) const { return flash_[stage]; }
    bool ConfigTaken() const { return Reg(0x8011) == 0xAA; }
    // Version that a complete download reports (image header bytes 12, 13).
    void SetImageVersion(uint16_t version) { image_version_ = version; }

protected:
    int32_t Exchange(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) override;

private:
    void Write(uint32_t address, const uint8_t* data, uint32_t length);
    void Read(uint32_t address, uint8_t* out, uint32_t length);
    void MakePackage();
    Stage CurrentStage() const;

    Pqw7Chip chip_;
    std::vector<uint8_t> mem_;
    std::vector<Wire> wires_;
    std::vector<std::string> controls_;
    bool base_update_ = false;
    std::optional<uint32_t> read_address_;
    std::array<uint8_t, 4> vendor_id_{0x00, 0x00, 0x00, 0x00};
    uint16_t base_delta_ = 0;
    uint16_t image_version_ = 0;
    std::vector<uint16_t> intended_;
    std::vector<uint8_t> package_;
    std::array<std::vector<uint8_t>, kStages> flash_;
};

}  // namespace sensor_sim

#endif
