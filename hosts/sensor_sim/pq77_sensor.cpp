/*
 * Simulates the chip's register file behind its SPI framing: Exchange latches a read address or
 * splits a write into words, and WriteWord turns writes to particular registers into side effects
 * such as sampling, FIFO chunks, OTP reads, pad probes and the firmware download. Sampling
 * schedules ImageReady on the virtual clock, which builds a frame through MakeFrame with DAC,
 * temperature and factory-DAC offsets and packs it into FIFO lines. mem_ holds wire order, so the
 * status and version accessors swap byte pairs to match the driver's view.
 */
#include "sensor_sim/pq77_sensor.h"

#include <algorithm>

#include "fp_crc.h"

namespace sensor_sim {
namespace {

constexpr uint32_t kStatus = 0x0836;
constexpr uint32_t kFingerUp = 0x083E;
constexpr uint32_t kSampling = 0x0840;
constexpr uint32_t kConfig = 0x0842;
constexpr uint32_t kHbdBuffer[2] = {0x0942, 0x095A};
constexpr uint32_t kGscBase = 0x08B2;
constexpr uint32_t kDac = 0x0972;
constexpr uint32_t kTcode = 0x088E;
constexpr uint32_t kAnalogChecksum = 0x093E;
// The words the analog checksum covers: the stability word, the factory DAC
// block and the heart-beat switch and set (0x08B2 is the measured GSC base, not
// a setting).
constexpr uint32_t kAnalogBlock[] = {0x0896, 0x0898, 0x089A, 0x089C, 0x089E, 0x08A0, 0x08A2, 0x08A4, 0x08A6,
                                     0x08B0, 0x08B4, 0x08B6, 0x08B8, 0x08BA, 0x08BC, 0x08BE, 0x08C0, 0x08C2};
// The six factory DAC words (two 8-bit values each) and where their ninth bits live.
constexpr uint32_t kFactoryDac[6] = {0x0898, 0x089A, 0x089E, 0x08A0, 0x08A2, 0x08A4};
constexpr uint32_t kDac12Bit9 = 0x089C;  // high byte: bits 0-7 for the values of the first four words
constexpr uint32_t kDac3Bit9 = 0x08A6;   // low byte bits 0-3: the values of the last two
// Reset contents of the factory DAC block: values on both sides of 0x80 and
// two ninth bits set, so that a raise of 128 crosses into the ninth bit
// somewhere and leaves no value past 9 bits.
constexpr uint16_t kFactoryDacReset[6] = {0x6A92, 0x7048, 0x5CA4, 0x817E, 0x7650, 0x6B85};
constexpr uint16_t kDac12Bit9Reset = 0x0433;  // ninth bits 0x04: the low value of 0x089A
constexpr uint16_t kDac3Bit9Reset = 0x5A01;   // ninth bit 0: the low value of 0x08A2
constexpr uint16_t kTcodeReset = 0x3C10;      // mTcode 0x10: a step of 2048 / 16 = 128
constexpr uint16_t kAnalogChecksumReset = 0x2B7D;
constexpr uint32_t kFirmware = 0x2000;
constexpr uint32_t kOtpControl = 0x4300;
constexpr uint32_t kOtpLowAddress = 0x4302;
constexpr uint32_t kOtpData = 0x4304;
constexpr uint32_t kOtpHighAddress = 0x4308;
constexpr uint32_t kPads[2] = {0x423C, 0x4234};
constexpr uint32_t kFifoEvent = 0x5018;
constexpr uint32_t kFifoPort = 0x5202;
constexpr uint32_t kFifoFill = 0x5204;
constexpr uint32_t kDownloadA = 0x014E;
constexpr uint32_t kDownloadB = 0x0146;
// The bits a vendor-pad probe sets (the rest of the word is kept), and the
// probes in the order the driver tries them.
constexpr uint16_t kPadProbeMask = 0x0983;
// With two highs set, probes 0x0001 and 0x0003 read bit 15 set, while 0x0080 and 0x0180 read it
// clear.
constexpr uint16_t kPadProbes[4] = {0x0001, 0x0003, 0x0080, 0x0180};

}  // namespace

std::array<uint8_t, 64> BuildOtp(const Pq77Otp& f) {
    std::array<uint8_t, 64> otp{};
    std::copy(f.uid.begin(), f.uid.end(), otp.begin());
    otp[16] = static_cast<uint8_t>(f.chip_version & 0xFFu);
    otp[17] = static_cast<uint8_t>(f.chip_version >> 8);
    otp[18] = f.osc80m;
    otp[19] = f.osc1m;
    otp[20] = f.crc_only[0];
    otp[21] = f.crc_only[1];
    otp[23] = f.dac_signs;
    otp[24] = f.gsc_led;
    otp[25] = static_cast<uint8_t>(f.gsc_base & 0xFFu);
    otp[26] = static_cast<uint8_t>(f.gsc_base >> 8);
    otp[27] = f.hbd_cancel;
    otp[28] = f.hbd_value;
    otp[29] = f.crc_only[2];
    otp[30] = f.crc_only[3];
    std::copy(f.dac.begin(), f.dac.end(), otp.begin() + 32);
    std::copy(f.ta1.begin(), f.ta1.end(), otp.begin() + 53);
    // The CRC covers the 63 bytes other than its own.
    std::array<uint8_t, 63> view{};
    std::copy(otp.begin(), otp.begin() + 31, view.begin());
    std::copy(otp.begin() + 32, otp.end(), view.begin() + 31);
    const uint8_t crc = crc8_otp(view.data(), 63);
    // XOR with 0x5A always changes the byte, so a bad CRC never matches the good one.
    otp[31] = f.good_crc ? crc : static_cast<uint8_t>(crc ^ 0x5Au);
    return otp;
}

// reset_dac_ and reset_analog_sum_ are recorded only after every analog-block word is written, so
// FactoryOffset starts at 0 and the checksum holds until a test changes the block.
Pq77Sensor::Pq77Sensor() : SensorCore(kRows, kCols), mem_(kRegisterFileBytes, 0) {
    SetVersion(0, 1, 0x23, 0x45);
    SetChipId(0x12B0);
    otp_ = BuildOtp(Pq77Otp{});
    // Starting at the reference temperature keeps the drift term at zero until status byte 6
    // changes.
    SetTemperature(reference_temperature);
    SetWord(kFingerUp, 1);
    for (int i = 0; i < 6; ++i) SetWord(kFactoryDac[i], kFactoryDacReset[i]);
    SetWord(kDac12Bit9, kDac12Bit9Reset);
    SetWord(kDac3Bit9, kDac3Bit9Reset);
    SetWord(kTcode, kTcodeReset);
    SetWord(kAnalogChecksum, kAnalogChecksumReset);
    reset_dac_ = FactoryDac();
    reset_analog_sum_ = AnalogSum();
}

std::array<int32_t, 12> Pq77Sensor::FactoryDac() const {
    // Ninth bits 0-7 come from the high byte of 0x089C and bits 8-11 from the low nibble of
    // 0x08A6, and value j takes bit j.
    const uint32_t bit9 = static_cast<uint32_t>(Word(kDac12Bit9) >> 8) | (Word(kDac3Bit9) & 0x0Fu) << 8;
    std::array<int32_t, 12> values{};
    for (uint32_t i = 0; i < 6; ++i) {
        const uint16_t word = Word(kFactoryDac[i]);
        values[2 * i] = static_cast<int32_t>((word & 0xFFu) | ((bit9 >> (2 * i)) & 1u) << 8);
        values[2 * i + 1] = static_cast<int32_t>((word >> 8) | ((bit9 >> (2 * i + 1)) & 1u) << 8);
    }
    return values;
}

uint16_t Pq77Sensor::AnalogSum() const {
    uint16_t sum = Word(kAnalogChecksum);
    // The sum wraps in 16 bits, so raising a block word by d keeps the check only if 0x093E drops
    // by d: adding 0x0101 to 0x0898 raises two DAC values by 1 and needs 0x093E lowered by 0x0101.
    for (const uint32_t address : kAnalogBlock) sum = static_cast<uint16_t>(sum + Word(address));
    return sum;
}

bool Pq77Sensor::AnalogChecksumHolds() const { return AnalogSum() == reset_analog_sum_; }

int32_t Pq77Sensor::FactoryOffset() const {
    // A block whose checksum fails is not taken up: the levels stay where they were.
    if (!AnalogChecksumHolds()) return 0;
    const std::array<int32_t, 12> now = FactoryDac();
    int32_t change = 0;
    for (size_t i = 0; i < now.size(); ++i) change += now[i] - reset_dac_[i];
    // Integer division truncates toward zero: a total change of 5 gives 4 * 5 / 12 = 1 level, and
    // each value raised by 128 (1536 in all) gives 512.
    return factory_dac_gain * change / static_cast<int32_t>(now.size());
}

uint16_t Pq77Sensor::Word(uint32_t address) const {
    // A word cannot start at the last byte of the file; such reads give 0 and such writes are
    // dropped.
    if (address + 1 >= mem_.size()) return 0;
    return static_cast<uint16_t>(mem_[address] << 8 | mem_[address + 1]);
}

void Pq77Sensor::SetWord(uint32_t address, uint16_t value) {
    if (address + 1 >= mem_.size()) return;
    mem_[address] = static_cast<uint8_t>(value >> 8);
    mem_[address + 1] = static_cast<uint8_t>(value & 0xFFu);
}

std::vector<uint8_t> Pq77Sensor::Bytes(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length, 0);
    for (uint32_t i = 0; i < length && address + i < mem_.size(); ++i) out[i] = mem_[address + i];
    return out;
}

// k ^ 1 swaps each byte pair: status byte 1, the event code, is mem_[0x0836], the high byte of the
// status word, and byte 6, the temperature, is mem_[0x083D].
uint8_t Pq77Sensor::StatusByte(uint32_t k) const { return mem_[kStatus + (k ^ 1u)]; }

void Pq77Sensor::SetStatusByte(uint32_t k, uint8_t value) { mem_[kStatus + (k ^ 1u)] = value; }

void Pq77Sensor::SetVersion(uint8_t model_digit, uint8_t major, uint8_t minor, uint8_t patch) {
    // As the driver sees it after the pair swap: "PQ77", the model digit, "0",
    // a 'V' that the version text keeps, then the three version values.
    const uint8_t text[10] = {'P', 'Q', '7', '7', static_cast<uint8_t>('0' + model_digit), '0', 'V',
                              major, minor, patch};
    for (uint32_t k = 0; k < 10; ++k) mem_[0x0800 + (k ^ 1u)] = text[k];
}

void Pq77Sensor::SetPadHighs(uint32_t pad_register, int32_t highs) {
    for (int i = 0; i < 2; ++i) {
        if (kPads[i] == pad_register) pad_highs_[static_cast<size_t>(i)] = highs;
    }
}

void Pq77Sensor::InjectReset() { SetWord(0x0830, static_cast<uint16_t>((Word(0x0830) & 0xFF00u) | 0xC6u)); }

void Pq77Sensor::SetTemperature(uint8_t t) { SetStatusByte(6, t); }

void Pq77Sensor::RaiseEvent(uint8_t code, uint8_t byte7) {
    SetStatusByte(1, code);
    SetStatusByte(7, byte7);
}

void Pq77Sensor::FingerDown(bool down) {
    // Bit 0 of status byte 5 follows the finger and the finger-up word holds its inverse; both are
    // set before event 0xB0 is raised.
    SetStatusByte(5, static_cast<uint8_t>((StatusByte(5) & 0xFEu) | (down ? 1u : 0u)));
    SetWord(kFingerUp, down ? 0 : 1);
    RaiseEvent(0xB0);
}

void Pq77Sensor::ScriptHbd(int32_t buffer, const std::vector<uint16_t>& samples, uint16_t led, uint16_t count) {
    const uint32_t at = kHbdBuffer[buffer == 0 ? 0 : 1];
    SetWord(at, count);
    // Ten sample words follow the count, with missing samples reading 0 and extra ones dropped;
    // the count is written as given, not as samples.size().
    for (uint32_t i = 0; i < 10; ++i) SetWord(at + 2 + 2 * i, i < samples.size() ? samples[i] : 0);
    SetWord(at + 22, led);
    RaiseEvent(0xA0, buffer == 0 ? 0x80 : 0x40);
}

void Pq77Sensor::ScriptGsc(const std::vector<uint16_t>& untouch, const std::vector<uint16_t>& touch, uint16_t base,
                           uint8_t flags) {
    const std::vector<uint16_t>* lists[2] = {&untouch, &touch};
    for (int b = 0; b < 2; ++b) {
        const auto& list = *lists[b];
        // The count is the list length cut to 16 bits, but only eleven sample words are written;
        // the eleventh lands where ScriptHbd puts the LED word.
        SetWord(kHbdBuffer[b], static_cast<uint16_t>(list.size()));
        for (uint32_t i = 0; i < 11; ++i) SetWord(kHbdBuffer[b] + 2 + 2 * i, i < list.size() ? list[i] : 0);
    }
    SetWord(kGscBase, base);
    RaiseEvent(0xC1, flags);
}

int32_t Pq77Sensor::Exchange(const qsee_spi_config&, const uint8_t* tx, uint8_t* rx, uint32_t length) {
    if (rx == nullptr) {
        // A three-byte F0 write only latches the read address, and the latch is kept, so later F1
        // reads, such as repeated FIFO reads, reuse it.
        if (length == 3 && tx[0] == 0xF0) {
            read_address_ = static_cast<uint32_t>(tx[1] << 8 | tx[2]);
        } else if (length >= 5 && tx[0] == 0xF0) {
            const uint32_t address = static_cast<uint32_t>(tx[1] << 8 | tx[2]);
            const uint32_t words = static_cast<uint32_t>(tx[3] << 8 | tx[4]);
            // A word count that disagrees with the bytes sent is not a write.
            if (length != 5 + 2 * words) return 0;
            Note(true, address, 2 * words);
            for (uint32_t i = 0; i < words; ++i) {
                // Each word goes through WriteWord, so a block write that covers a control
                // register triggers its side effects word by word, in address order.
                WriteWord(address + 2 * i, static_cast<uint16_t>(tx[5 + 2 * i] << 8 | tx[6 + 2 * i]));
            }
        }
        return 0;
    }
    // The byte clocked out against F1 always reads 0, and data start at rx[1]; with no latched
    // address the whole reply is zeros.
    std::fill(rx, rx + length, 0);
    if (length >= 1 && tx[0] == 0xF1 && read_address_) {
        Note(false, *read_address_, length - 1);
        ReadInto(*read_address_, rx + 1, length - 1);
    }
    return 0;
}

void Pq77Sensor::ReadInto(uint32_t address, uint8_t* out, uint32_t length) {
    if (address == kFifoPort) {
        const size_t n = std::min<size_t>(length, fifo_.size() - fifo_pos_);
        std::copy(fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_pos_),
                  fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_pos_ + n), out);
        fifo_pos_ += n;
        // A read longer than the announced chunk simply ends it; once the chunk is done and the
        // frame is not drained, the FIFO event reads 2 again.
        chunk_left_ = length >= chunk_left_ ? 0 : chunk_left_ - length;
        if (chunk_left_ == 0 && fifo_pos_ < fifo_.size()) RaiseFifo();
        return;
    }
    for (uint32_t i = 0; i < length; ++i) out[i] = address + i < mem_.size() ? mem_[address + i] : 0;
    // Only a read whose range covers 0x2000 plus the offset sees bit 0 of that byte flipped; the
    // stored byte stays as written.
    if (readback_corrupt_at && address <= kFirmware + *readback_corrupt_at &&
        kFirmware + *readback_corrupt_at < address + length) {
        out[kFirmware + *readback_corrupt_at - address] ^= 0x01u;
    }
}

void Pq77Sensor::WriteWord(uint32_t address, uint16_t value) {
    // A lost write has no side effects either, even on a control register.
    if (never_reads_back && *never_reads_back == address) return;
    switch (address) {
        case kStatus:
            SetWord(address, value);
            // Writing the status word clears the event byte unless a stuck event is armed, in
            // which case that code reappears at once.
            SetStatusByte(1, stuck_event ? *stuck_event : 0);
            return;
        case kSampling:
            SetWord(address, value);
            // 0 starts sampling and 1 stops it and cancels a pending image; any other value is
            // only stored.
            if (value == 0) {
                StartSampling();
            } else if (value == 1) {
                sampling_ = false;
                CancelEvents("image");
            }
            return;
        case kFifoEvent:
            SetWord(address, value);
            // Writing 0 announces the next chunk: a 15,600-byte frame is 7,800 words, sent as
            // chunks of 2047, 2047, 2047 and 1659 words.
            if (value == 0 && fifo_pos_ < fifo_.size()) {
                const uint32_t words = std::min<uint32_t>(static_cast<uint32_t>((fifo_.size() - fifo_pos_) / 2),
                                                          kMaxChunkWords);
                chunk_left_ = 2 * words;
                uint16_t fill = static_cast<uint16_t>(words);
                if (fifo_fault == FifoFault::TooLarge) fill = kMaxChunkWords;
                if (fifo_fault == FifoFault::ZeroForever) fill = 0;
                // The upper bits are not part of the count.
                SetWord(kFifoFill, static_cast<uint16_t>(0xA800u | fill));
                // With a fault armed, the event is raised again at once rather than after the
                // chunk is read.
                if (fifo_fault != FifoFault::None) RaiseFifo();
            }
            return;
        case kOtpControl:
            SetWord(address, value);
            if (value == 2) {
                // The index is the high byte of the word at 0x4302 in wire order; an index of 32
                // or more leaves the data word unchanged.
                const uint32_t index = mem_[kOtpLowAddress];
                if (index < 32) mem_[kOtpData + 1] = otp_[index];
            } else if (value == 0x0200) {
                const uint32_t index = mem_[kOtpHighAddress];
                if (index < 32) mem_[kOtpData] = otp_[32 + index];
            }
            return;
        case kPads[0]:
        case kPads[1]: {
            const int32_t highs = pad_highs_[address == kPads[0] ? 0 : 1];
            int32_t probe = -1;
            for (int32_t i = 0; i < 4; ++i) {
                if ((value & kPadProbeMask) == kPadProbes[i]) probe = i;
            }
            // With highs at 2, probes 0 and 1 read bit 15 set and probes 2 and 3 read it clear; a
            // value that matches no probe reads it clear.
            const bool high = probe >= 0 && probe < highs;
            SetWord(address, static_cast<uint16_t>(high ? value | 0x8000u : value & 0x7FFFu));
            return;
        }
        case kDownloadA:
        case kDownloadB:
            SetWord(address, value);
            // A nonzero write made outside a download stops the running firmware; the download
            // then lasts while either word is nonzero.
            if (!download_ && value != 0) firmware_running_ = false;
            download_ = Word(kDownloadA) != 0 || Word(kDownloadB) != 0;
            return;
        case kHbdBuffer[0]:
            SetWord(address, value);
            if (download_ && value == 1) {
                // When the delay has passed the firmware counts as running, but the ready word
                // 0xE400 appears only if the config checksum holds.
                ScheduleTagged("firmware", firmware_delay_us, [this] {
                    firmware_running_ = true;
                    if (ConfigChecksumHolds()) SetWord(kStatus, 0xE400);
                });
            }
            return;
        default:
            SetWord(address, value);
            return;
    }
}

void Pq77Sensor::StartSampling() {
    sampling_ = true;
    // Cancelling first means restarting sampling restarts the delay instead of producing two
    // images.
    CancelEvents("image");
    if (!never_ready) ScheduleTagged("image", image_delay_us, [this] { ImageReady(); });
}

int32_t Pq77Sensor::LevelOffset(int32_t, int32_t col, int32_t factory) const {
    // Each DAC word serves a band of 16 columns.
    const auto dac = static_cast<int16_t>(Word(kDac + 2 * static_cast<uint32_t>(col / 16)));
    return dac_gain * dac + drift_per_degree * (static_cast<int32_t>(StatusByte(6)) - reference_temperature) +
           factory;
}

void Pq77Sensor::ImageReady() {
    // An image that falls due after sampling stopped is dropped.
    if (!sampling_) return;
    const int32_t factory = FactoryOffset();
    intended_ = MakeFrame([this, factory](int32_t row, int32_t col) { return LevelOffset(row, col, factory); });
    std::vector<int32_t> order = line_order_;
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Any order that is not exactly 0..59, such as one with a missing or repeated line, falls back
    // to 0..59.
    bool permutation = sorted.size() == static_cast<size_t>(kRows);
    for (int32_t i = 0; permutation && i < kRows; ++i) permutation = sorted[static_cast<size_t>(i)] == i;
    if (!permutation) {
        order.resize(kRows);
        for (int32_t i = 0; i < kRows; ++i) order[static_cast<size_t>(i)] = i;
    }
    fifo_.assign(static_cast<size_t>(kRows) * kLineBytes, 0);
    size_t at = 0;
    for (const int32_t line : order) {
        // Within each group of four lines the rows come in reverse.
        const int32_t row = (line & ~3) + 3 - (line & 3);
        const int32_t index = index_out_of_range && *index_out_of_range == line ? kRows + line : line;
        uint8_t* out = fifo_.data() + at;
        out[0] = static_cast<uint8_t>(index >> 8);
        out[1] = static_cast<uint8_t>(index & 0xFF);
        for (int32_t x = 0; x < kCols; ++x) {
            // The top level 4095 times 4 is 16380, which still fits in 16 bits.
            const auto wire = static_cast<uint16_t>(intended_[static_cast<size_t>(row * kCols + x)] * kWireScale);
            out[2 + 2 * x] = static_cast<uint8_t>(wire >> 8);
            out[3 + 2 * x] = static_cast<uint8_t>(wire & 0xFFu);
        }
        // The CRC covers the 256 pixel bytes only, not the index.
        uint16_t crc = crc16_cms(out + 2, 256);
        if (crc_wrong_line && *crc_wrong_line == line) crc = static_cast<uint16_t>(crc ^ 0x0101u);
        out[258] = static_cast<uint8_t>(crc >> 8);
        out[259] = static_cast<uint8_t>(crc & 0xFFu);
        at += kLineBytes;
    }
    // A new frame restarts the read position, so any unread bytes of the previous frame are lost.
    fifo_pos_ = 0;
    chunk_left_ = 0;
    // chunk_left_ is 0, so no chunk is announced until the driver writes 0 to 0x5018.
    RaiseEvent(0xC0);
    RaiseFifo();
}

void Pq77Sensor::RaiseFifo() { SetWord(kFifoEvent, 0x0002); }

bool Pq77Sensor::ConfigChecksumHolds() const {
    // 0xA5A5 plus every little-endian word of the first 254 bytes (the last
    // one the stored checksum) sums to 0 in 16 bits.
    uint16_t sum = 0xA5A5u;
    // The 127 words run from 0x0842 to 0x093E, which is also the analog checksum word, so changing
    // it for one check also changes the other sum.
    for (uint32_t i = 0; i < 127; ++i) sum = static_cast<uint16_t>(sum + Word(kConfig + 2 * i));
    return sum == 0;
}

}  // namespace sensor_sim
