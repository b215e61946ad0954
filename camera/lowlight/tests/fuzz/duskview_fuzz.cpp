// Fuzz target of the night-scene detector: a frame of fuzzed size, ISO value,
// exposure time and luma bytes. The plane is exactly width x height bytes, so
// any read past it is caught. Oracles, from the frame itself:
// - the whole-frame histogram is that of the pixels inside the 3 x 3 grid;
// - a frame under 3 pixels a side is never a night scene;
// - ISO 2000 or more with 0.1 s or more makes any other frame one;
// - otherwise a night scene has a counted mean of 75 or less and less than
//   half its counted pixels mid-grey (40 to 79), so a uniform frame of 40 or
//   brighter never is one;
// - the level is 0 unless the frame was a night scene, and 1 to 6 when it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "duskview.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    int32_t iso, exposure;
    uint16_t width, height;
    std::memcpy(&iso, data, 4);
    std::memcpy(&exposure, data + 4, 4);
    std::memcpy(&width, data + 8, 2);
    std::memcpy(&height, data + 10, 2);
    data += 12;
    size -= 12;
    // Frames up to 640 pixels a side and 16,384 pixels in all (thin frames
    // reach the longest sides); the luma repeats the remaining bytes.
    const int32_t w = width % 641;
    int32_t h = height % 641;
    if (w > 0 && h > 16384 / w) h = 16384 / w;
    std::vector<uint8_t> luma(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = size > 0 ? data[i % size] : 0;
    const int32_t night = DuskViewDetection(luma.empty() ? nullptr : luma.data(), iso, exposure, w, h);
    const int32_t level = ConfirmDuskViewLevel();
    Check(night == 0 || night == 1, "answer");
    Check(night == 0 ? level == 0 : level >= 1 && level <= 6, "level");

    // The grid's pixels, counted here.
    const int32_t w3 = w / 3, h3 = h / 3;
    int64_t counted[256] = {};
    for (int32_t y = 0; y < 3 * h3; ++y) {
        for (int32_t x = 0; x < 3 * w3; ++x) ++counted[luma[static_cast<size_t>(y) * w + x]];
    }
    int64_t total = 0, sum = 0, middle = 0;
    bool uniform = true;
    for (int32_t v = 0; v < 256; ++v) {
        Check(WholeImageHistogram[v] == counted[v], "histogram of the grid");
        total += counted[v];
        sum += v * counted[v];
        middle += v >= 40 && v < 80 ? counted[v] : 0;
        uniform = uniform && (counted[v] == 0 || counted[v] == total);
    }

    if (w < 3 || h < 3) {
        Check(night == 0, "a frame too small for the grid");
        return 0;
    }
    const float seconds = static_cast<float>(exposure) / 1000000.0f;
    if (iso >= 2000 && static_cast<double>(seconds) >= 0.1) {
        Check(night == 1, "ISO 2000 and 0.1 s");
        return 0;
    }
    if (night == 1) {
        // The detector sums in single precision: allow its mean a hair of
        // rounding below 76.
        Check(sum * 1000 < 76001 * total, "a night scene's mean");
        Check(2 * middle < total, "a night scene's mid-grey share");
    }
    if (uniform && luma[0] >= 40) Check(night == 0, "a uniform frame of 40 or brighter");
    return 0;
}
