// What every simulated fingerprint sensor shares, whatever its family: the
// attachment to the secure world's SPI bus, events on the virtual clock, the
// frame source (the pixel model over a finger, a flat object or no finger,
// with stuck pixels), failed transfers and a trace of register accesses. A
// family's chip model derives from it and decodes the bytes of each transfer.
#ifndef SENSOR_SIM_SENSOR_CORE_H
#define SENSOR_SIM_SENSOR_CORE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qsee/qsee_test.h"
#include "sensor_sim/pixel_model.h"

namespace sensor_sim {

// One register access as the chip model decoded it.
struct Access {
    bool write;
    uint32_t address;
    uint32_t length;  // bytes
};

class SensorCore : public qsee_test::SpiDevice {
public:
    SensorCore(int32_t rows, int32_t cols);

    // Runs the events that fell due, then (unless a failure is armed for this
    // transfer) the chip model's decoding.
    int32_t Transfer(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) final;

    // The n-th transfer from now (1 the next) fails with `code`; with `sticky`
    // every one from then on.
    void FailTransfer(int64_t n, int32_t code, bool sticky = false);

    // Register accesses since the last clear.
    const std::vector<Access>& Accesses() const { return accesses_; }
    void ClearAccesses() { accesses_.clear(); }

    // ---- Frame source ----
    PixelModel& Model() { return model_; }
    // Finger image of rows x cols 8-bit pixels (any source, such as a set-a
    // window); null or an empty vector lifts the finger.
    void SetFinger(const std::vector<uint8_t>& pixels);
    // A flat object: every pixel at this 12-bit level.
    void SetFlat(int32_t level);
    // Pixels that read this level whatever lies on them or the DAC says.
    void SetStuckPixel(int32_t row, int32_t col, int32_t level);
    // The frame the sensor shows next time (12-bit levels, rows x cols); each
    // call draws fresh noise. `offset` adds the chip model's analog terms.
    std::vector<uint16_t> MakeFrame(const std::function<int32_t(int32_t row, int32_t col)>& offset);
    int32_t Rows() const { return rows_; }
    int32_t Cols() const { return cols_; }

protected:
    // Decodes one transfer (rx null for a write-only transfer); non-zero fails it.
    virtual int32_t Exchange(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) = 0;
    // Calls `event` once the virtual clock has moved `delay_us` past now.
    void Schedule(uint64_t delay_us, std::function<void()> event);
    void CancelEvents(const std::string& tag);
    void ScheduleTagged(const std::string& tag, uint64_t delay_us, std::function<void()> event);
    void Note(bool write, uint32_t address, uint32_t length) { accesses_.push_back({write, address, length}); }
    void RunDueEvents();

private:
    struct Event {
        std::string tag;
        std::function<void()> run;
    };
    int32_t rows_;
    int32_t cols_;
    PixelModel model_;
    std::vector<uint16_t> base_;
    std::vector<uint8_t> finger_;
    int32_t flat_ = -1;
    std::map<size_t, uint16_t> stuck_;
    uint64_t noise_seed_ = 1;
    std::multimap<uint64_t, Event> events_;  // due time (us) -> event
    std::vector<Access> accesses_;
    int64_t fail_at_ = 0;
    int32_t fail_code_ = 0;
    bool fail_sticky_ = false;
};

}  // namespace sensor_sim

#endif
