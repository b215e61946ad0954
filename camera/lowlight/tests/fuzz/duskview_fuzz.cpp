// Fuzz target of the night-scene detector: a frame of fuzzed size, ISO value,
// exposure time and luma bytes. The plane is exactly width x height bytes, so
// any read past it is caught. Oracles: the answer is 0 or 1, the level is 0
// unless the frame was a night scene, and 1 to 6 when it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "duskview.h"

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
    // Frames up to 320 pixels a side; the luma repeats the remaining bytes.
    const int32_t w = width % 321, h = height % 321;
    std::vector<uint8_t> luma(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = size > 0 ? data[i % size] : 0;
    const int32_t night = DuskViewDetection(luma.empty() ? nullptr : luma.data(), iso, exposure, w, h);
    const int32_t level = ConfirmDuskViewLevel();
    if (night != 0 && night != 1) std::abort();
    if (night == 0 ? level != 0 : (level < 1 || level > 6)) std::abort();
    return 0;
}
