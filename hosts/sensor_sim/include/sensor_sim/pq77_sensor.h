// The first sensor family at register level: 60 x 128 pixels behind one
// register file of 16-bit words at byte addresses, reached by this framing:
//   read n bytes at A:   write F0 A_hi A_lo, then full duplex F1 + n bytes in
//   write n bytes at A:  F0 A_hi A_lo (n/2)_hi (n/2)_lo data...
// Words travel most significant byte first; word and block access see the same
// bytes (the 10-byte status block at 0x0836 ends with the finger-up word 0x083E).
// Frames leave through the FIFO (0x5018 event, 0x5204 fill, 0x5202 port) as
// 60 lines of 260 bytes: index, 128 pixels of 4 x the 12-bit level, CRC-16/CMS.
#ifndef SENSOR_SIM_PQ77_SENSOR_H
#define SENSOR_SIM_PQ77_SENSOR_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sensor_sim/sensor_core.h"

namespace sensor_sim {

// Fields of the 64-byte OTP; the CRC-8 at byte 31 is computed when built.
struct Pq77Otp {
    std::array<uint8_t, 16> uid{};
    uint16_t chip_version = 0x0102;
    uint8_t osc80m = 0x41;
    uint8_t osc1m = 0x17;
    std::array<uint8_t, 4> crc_only{};  // bytes 20, 21, 29, 30
    uint8_t dac_signs = 0;              // byte 23
    uint8_t gsc_led = 0x28;
    uint16_t gsc_base = 1500;
    uint8_t hbd_cancel = 0x45;  // byte 27
    uint8_t hbd_value = 0x33;   // byte 28
    std::array<uint8_t, 21> dac{};  // bytes 32-52; 45 bits 4-6 the OTP version, 47-52 R bits, 52 bits 4-7 temperature
    std::array<uint8_t, 11> ta1{};  // bytes 53-63; 63 the TA1 special flag
    bool good_crc = true;
};

// The 64 bytes of the OTP: byte 31 the CRC-8 of the other 63 (or its complement when !good_crc).
std::array<uint8_t, 64> BuildOtp(const Pq77Otp& fields);

class Pq77Sensor : public SensorCore {
public:
    static constexpr int32_t kRows = 60;
    static constexpr int32_t kCols = 128;
    static constexpr uint32_t kLineBytes = 260;
    static constexpr uint32_t kMaxChunkWords = 2047;
    // The register file: the 16-bit address space and room past its top for
    // a block access that starts there. Bytes beyond it read 0 and take no writes.
    static constexpr uint32_t kRegisterFileBytes = 0x10000 + 8192;
    // Microseconds from the start of sampling to the image event.
    uint64_t image_delay_us = 20000;
    // Microseconds from the start of the firmware to its ready word.
    uint64_t firmware_delay_us = 10000;

    Pq77Sensor();

    // ---- Registers ----
    uint16_t Word(uint32_t address) const;
    void SetWord(uint32_t address, uint16_t value);
    std::vector<uint8_t> Bytes(uint32_t address, uint32_t length) const;  // wire order
    // Byte k of the status block as the driver sees it after its pair swap.
    uint8_t StatusByte(uint32_t k) const;

    // ---- Identity ----
    void SetVersion(uint8_t model_digit, uint8_t major, uint8_t minor, uint8_t patch);
    void SetChipId(uint16_t id) { SetWord(0x0142, id); }
    void SetOtp(const std::array<uint8_t, 64>& otp) { otp_ = otp; }
    // How many of the four probes of a vendor pad (0x423C or 0x4234) read bit 15.
    void SetPadHighs(uint32_t pad_register, int32_t highs);
    // After a reset the handshake word reads 0xC6 in its low byte until the driver answers.
    void InjectReset();

    // ---- Events ----
    uint16_t Mode() const { return Word(0x0834); }
    bool Sampling() const { return sampling_; }
    void SetTemperature(uint8_t t);
    void FingerDown(bool down);
    // Heart-beat samples in buffer 0 or 1 (5 or 10, or any count to test
    // refusals) and the event 0xA0 with that buffer's flag.
    void ScriptHbd(int32_t buffer, const std::vector<uint16_t>& samples, uint16_t led, uint16_t count);
    // GSC samples in both buffers and the base, and the event 0xC1 / 0xC0.
    void ScriptGsc(const std::vector<uint16_t>& untouch, const std::vector<uint16_t>& touch, uint16_t base,
                   uint8_t flags = 0xC0);
    void RaiseEvent(uint8_t code, uint8_t byte7 = 0);

    // ---- Frames ----
    // Order in which the lines leave the FIFO (a permutation of 0..59).
    void SetLineOrder(const std::vector<int32_t>& order) { line_order_ = order; }
    // The frame of the last image event, in the rows the driver stores (12-bit levels).
    const std::vector<uint16_t>& IntendedFrame() const { return intended_; }
    // Raw wire value per level unit (the driver's pixel divisor recovers the level).
    static constexpr int32_t kWireScale = 4;
    // Levels per DAC step, and per degree away from the reference temperature.
    int32_t dac_gain = -6;
    int32_t drift_per_degree = 0;
    uint8_t reference_temperature = 25;
    // The factory DAC: twelve 9-bit values in 0x0898-0x08A6 (low and high
    // bytes of six words, ninth bits in the high byte of 0x089C and bits 0-3
    // of 0x08A6). While the analog block and its checksum 0x093E sum to their
    // reset total, every pixel moves by this many levels per unit of the mean
    // change of the twelve values from reset: raising each by 2048 / tcode
    // (128 at the reset tcode) moves a healthy pixel by 512.
    int32_t factory_dac_gain = 4;
    // The twelve values as the registers hold them now (in order: 0x0898
    // low, high, 0x089A low, high, 0x089E..., 0x08A4 high).
    std::array<int32_t, 12> FactoryDac() const;
    // Whether the analog block still sums with 0x093E to its reset total.
    bool AnalogChecksumHolds() const;

    // ---- Faults ----
    std::optional<int32_t> crc_wrong_line;      // the line (by index) with a wrong CRC
    std::optional<int32_t> index_out_of_range;  // this line carries index 60 + its index
    enum class FifoFault { None, TooLarge, ZeroForever };
    FifoFault fifo_fault = FifoFault::None;
    bool never_ready = false;                    // sampling never gives an image event
    std::optional<uint8_t> stuck_event;          // this event code comes back whenever it is cleared
    std::optional<uint32_t> readback_corrupt_at;  // a byte of the firmware area reads back flipped
    std::optional<uint32_t> never_reads_back;     // writes to this word are lost

    // ---- Download ----
    bool InDownload() const { return download_; }
    bool FirmwareRunning() const { return firmware_running_; }

protected:
    int32_t Exchange(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) override;

private:
    void ReadInto(uint32_t address, uint8_t* out, uint32_t length);
    void WriteWord(uint32_t address, uint16_t value);
    void SetStatusByte(uint32_t k, uint8_t value);
    void StartSampling();
    void ImageReady();
    void RaiseFifo();
    int32_t LevelOffset(int32_t row, int32_t col, int32_t factory) const;
    int32_t FactoryOffset() const;
    uint16_t AnalogSum() const;
    bool ConfigChecksumHolds() const;

    std::vector<uint8_t> mem_;  // wire order: mem_[A] is the high byte of the word at A
    std::array<uint8_t, 64> otp_{};
    std::array<int32_t, 2> pad_highs_{};
    std::array<int32_t, 12> reset_dac_{};
    uint16_t reset_analog_sum_ = 0;
    std::optional<uint32_t> read_address_;
    bool sampling_ = false;
    bool download_ = false;
    bool firmware_running_ = false;
    std::vector<int32_t> line_order_;
    std::vector<uint16_t> intended_;
    std::vector<uint8_t> fifo_;
    size_t fifo_pos_ = 0;
    uint32_t chunk_left_ = 0;  // bytes of the announced chunk not yet read
};

}  // namespace sensor_sim

#endif
