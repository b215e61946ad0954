/*
 * Builds simulated sensor frames from a seeded splitmix64 stream: BaseFrame draws the fixed
 * no-finger pattern from the model's pattern seed, while RawFrame and NoFingerFrame lay a finger
 * term and per-pixel noise from the caller's seed over that base. Every value is clamped to the
 * 12-bit raw range, and FrameBytes packs a finished frame for a 16-bit image.
 */
#include "sensor_sim/pixel_model.h"

#include <cmath>

namespace sensor_sim {
namespace {

// splitmix64: a small generator whose stream is the same on every target.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Approximately normal: the sum of twelve uniforms, centred (exact mean 0,
    // variance 1, and no transcendental functions whose last bit could differ).
    double Normal() {
        // Each sample takes twelve draws, so every noisy pixel advances the stream by twelve
        // values, and the result lies within plus or minus 6.
        double s = 0;
        for (int i = 0; i < 12; ++i) s += Unit();
        return s - 6.0;
    }

private:
    uint64_t state_;
};

int32_t Clamp12(int64_t v) { return v < 0 ? 0 : (v > kRawMax ? kRawMax : static_cast<int32_t>(v)); }

int32_t Noise(Random& random, double sigma) {
    // A zero or negative sigma draws nothing, so the stream does not advance and the frame has no
    // noise.
    if (sigma <= 0) return 0;
    // With sigma 6 the noise stays within plus or minus 36 raw units; lround sends halves away
    // from zero.
    return static_cast<int32_t>(std::lround(random.Normal() * sigma));
}

}  // namespace

std::vector<uint16_t> BaseFrame(const PixelModel& model, int32_t rows, int32_t cols) {
    if (rows <= 0 || cols <= 0) return {};
    // Draw order is fixed, all column offsets first and then one offset per pixel row by row;
    // reordering the loops changes every pattern.
    Random random(model.patternSeed);
    // A column pattern (the sensor's column amplifiers), a gentle slope down the
    // rows and a small per-pixel offset, each a third of the spread.
    const int32_t third = model.baseSpread / 3;
    std::vector<int32_t> column(static_cast<size_t>(cols));
    // Uniform over the 2 * third + 1 integers from -third to third; with the default spread of
    // 150, third is 50.
    for (int32_t& c : column) c = third == 0 ? 0 : static_cast<int32_t>(random.Next() % (2u * third + 1)) - third;
    std::vector<uint16_t> base(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    for (int32_t y = 0; y < rows; ++y) {
        // Runs linearly from -third on row 0 to +third on the last row: with 60 rows and third 50,
        // row 59 gives 100 * 59 / 59 - 50 = 50.
        const int32_t slope = rows > 1 ? (2 * third * y) / (rows - 1) - third : 0;
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t pixel =
                third == 0 ? 0 : static_cast<int32_t>(random.Next() % (2u * third + 1)) - third;
            base[static_cast<size_t>(y) * cols + x] =
                static_cast<uint16_t>(Clamp12(static_cast<int64_t>(model.baseMean) + column[x] + slope + pixel));
        }
    }
    return base;
}

std::vector<uint16_t> RawFrame(const PixelModel& model, const std::vector<uint16_t>& base, const uint8_t* pixels,
                               int32_t rows, int32_t cols, uint64_t noiseSeed) {
    const size_t n = static_cast<size_t>(rows > 0 ? rows : 0) * static_cast<size_t>(cols > 0 ? cols : 0);
    // A size mismatch or a null image gives an empty frame rather than a partial one.
    if (n == 0 || base.size() != n || pixels == nullptr) return {};
    Random random(noiseSeed);
    std::vector<uint16_t> raw(n);
    for (size_t i = 0; i < n; ++i) {
        // With k 8 and a base of 2450, a pixel of 0 gives 2450 - 2040 = 410 before noise, and a
        // pixel of 255 leaves the base.
        const int64_t v = static_cast<int64_t>(base[i]) - static_cast<int64_t>(model.k) * (255 - pixels[i]) +
                          Noise(random, model.noiseSigma);
        raw[i] = static_cast<uint16_t>(Clamp12(v));
    }
    return raw;
}

std::vector<uint16_t> NoFingerFrame(const PixelModel& model, const std::vector<uint16_t>& base, uint64_t noiseSeed) {
    Random random(noiseSeed);
    std::vector<uint16_t> raw(base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        raw[i] = static_cast<uint16_t>(Clamp12(static_cast<int64_t>(base[i]) + Noise(random, model.noiseSigma)));
    }
    return raw;
}

std::vector<uint8_t> FrameBytes(const std::vector<uint16_t>& frame) {
    std::vector<uint8_t> bytes(frame.size() * 2);
    for (size_t i = 0; i < frame.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(frame[i] & 0xFFu);
        bytes[2 * i + 1] = static_cast<uint8_t>(frame[i] >> 8);
    }
    return bytes;
}

}  // namespace sensor_sim
