/*
 * Holds the state shared by the simulated sensors: a pixel model, a finger image or a flat level,
 * stuck pixels, a timed event queue and an armed transfer failure. Transfer is the bus entry
 * point. It first runs the events that are due, then may fail the call as armed, and only then
 * hands the bytes to Exchange. MakeFrame rebuilds the base pattern for each frame and applies its
 * source, the stuck pixels and the offset in that order.
 */
#include "sensor_sim/sensor_core.h"

#include <utility>

namespace sensor_sim {

SensorCore::SensorCore(int32_t rows, int32_t cols)
    : rows_(rows), cols_(cols), base_(BaseFrame(model_, rows, cols)) {}

int32_t SensorCore::Transfer(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) {
    // Events run even when the transfer itself is then failed.
    RunDueEvents();
    // With fail_at_ = 2, the first transfer goes through and counts down to 1, and the second
    // returns fail_code_. Without sticky the failure is then disarmed, and with sticky every later
    // transfer fails. A value of 0 or below disarms it.
    if (fail_at_ > 0) {
        if (fail_at_ == 1) {
            if (!fail_sticky_) fail_at_ = 0;
            return fail_code_;
        }
        --fail_at_;
    }
    return Exchange(config, tx, rx, length);
}

void SensorCore::FailTransfer(int64_t n, int32_t code, bool sticky) {
    fail_at_ = n;
    fail_code_ = code;
    fail_sticky_ = sticky;
}

void SensorCore::SetFinger(const std::vector<uint8_t>& pixels) {
    // An image of any other size than rows * cols is dropped, and frames then fall back to the
    // no-finger frame.
    finger_ = pixels.size() == static_cast<size_t>(rows_) * static_cast<size_t>(cols_) ? pixels
                                                                                        : std::vector<uint8_t>{};
    flat_ = -1;
}

void SensorCore::SetFlat(int32_t level) {
    // A flat level is clamped to 0 through kRawMax and takes precedence over any finger image.
    flat_ = level < 0 ? 0 : (level > kRawMax ? kRawMax : level);
    finger_.clear();
}

void SensorCore::SetStuckPixel(int32_t row, int32_t col, int32_t level) {
    // Positions outside the frame are ignored. A second call for the same pixel replaces its
    // level.
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
    stuck_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)] =
        static_cast<uint16_t>(level < 0 ? 0 : (level > kRawMax ? kRawMax : level));
}

std::vector<uint16_t> SensorCore::MakeFrame(const std::function<int32_t(int32_t, int32_t)>& offset) {
    // The base pattern was made with the model's settings at construction;
    // a test that changes them gets a pattern that follows.
    base_ = BaseFrame(model_, rows_, cols_);
    // The seed advances on each frame, so consecutive frames get different noise.
    const uint64_t seed = noise_seed_++;
    std::vector<uint16_t> frame;
    if (flat_ >= 0) {
        frame.assign(base_.size(), static_cast<uint16_t>(flat_));
    } else if (!finger_.empty()) {
        frame = RawFrame(model_, base_, finger_.data(), rows_, cols_, seed);
    } else {
        frame = NoFingerFrame(model_, base_, seed);
    }
    for (int32_t y = 0; y < rows_; ++y) {
        for (int32_t x = 0; x < cols_; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(cols_) + static_cast<size_t>(x);
            const auto stuck = stuck_.find(i);
            // Stuck pixels keep their level whatever the source or the offset.
            if (stuck != stuck_.end()) {
                frame[i] = stuck->second;
                continue;
            }
            const int64_t v = static_cast<int64_t>(frame[i]) + (offset ? offset(y, x) : 0);
            // The offset is added in 64-bit arithmetic and then clamped. For example, 3 plus an
            // offset of -5 gives 0.
            frame[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > kRawMax ? kRawMax : v));
        }
    }
    return frame;
}

void SensorCore::Schedule(uint64_t delay_us, std::function<void()> event) {
    ScheduleTagged("", delay_us, std::move(event));
}

void SensorCore::ScheduleTagged(const std::string& tag, uint64_t delay_us, std::function<void()> event) {
    // The time key is absolute, taken as now plus delay_us, so an event is due once the test clock
    // reaches it.
    events_.emplace(qsee_test::NowUs() + delay_us, Event{tag, std::move(event)});
}

void SensorCore::CancelEvents(const std::string& tag) {
    for (auto it = events_.begin(); it != events_.end();) {
        // Removes every event carrying tag. An empty tag matches the events added through
        // Schedule.
        it = it->second.tag == tag ? events_.erase(it) : std::next(it);
    }
}

void SensorCore::RunDueEvents() {
    const uint64_t now = qsee_test::NowUs();
    while (!events_.empty() && events_.begin()->first <= now) {
        // The event is moved out and erased before it runs, so it can schedule further events
        // without disturbing the loop. One it schedules with no delay runs in the same pass if the
        // clock has not moved.
        Event event = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        event.run();
    }
}

}  // namespace sensor_sim
