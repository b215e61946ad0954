// How the fingerprint sensor stand-in turns a finger image into a raw frame.
// The sensor reads a per-pixel base level with no finger; a finger's ridges
// pull a pixel down in proportion to how dark the image is there:
//   raw = base - k * (255 - pixel) + noise, clamped to 0 ... 4095 (12 bits).
// The base is a fixed pattern around a mean in the sensor's usual range
// (2,000 to 2,900), the noise comes from a seeded generator, so a frame is the
// same on every target. The sensor simulator and the matcher's tests and
// evaluation share this model.
#ifndef SENSOR_SIM_PIXEL_MODEL_H
#define SENSOR_SIM_PIXEL_MODEL_H

#include <cstdint>
#include <vector>

namespace sensor_sim {

constexpr int32_t kRawMax = 4095;

struct PixelModel {
    // Raw units per grey level: 8 keeps the darkest ridge (255 levels, 2,040
    // units) above 51 for any base down to 2,100, so a finger frame passes the
    // raw range check of chip types 1 and 8.
    int32_t k = 8;
    int32_t baseMean = 2450;
    // Peak deviation of the base pattern from its mean.
    int32_t baseSpread = 150;
    // Standard deviation of the noise, in raw units (0: none).
    double noiseSigma = 6.0;
    uint64_t patternSeed = 0x5EED0001u;
};

// The base frame of `rows` x `cols` (row by row): what the sensor reads with
// no finger. The same model always gives the same pattern.
std::vector<uint16_t> BaseFrame(const PixelModel& model, int32_t rows, int32_t cols);

// A frame of the finger image `pixels` (8-bit, rows x cols, rows packed) over
// `base`, with noise drawn from `noiseSeed`.
std::vector<uint16_t> RawFrame(const PixelModel& model, const std::vector<uint16_t>& base, const uint8_t* pixels,
                               int32_t rows, int32_t cols, uint64_t noiseSeed);

// A base frame read again: the same pattern with fresh noise.
std::vector<uint16_t> NoFingerFrame(const PixelModel& model, const std::vector<uint16_t>& base, uint64_t noiseSeed);

// The frame as the bytes a 16-bit SensorImage holds (little-endian pixels).
std::vector<uint8_t> FrameBytes(const std::vector<uint16_t>& frame);

}  // namespace sensor_sim

#endif
