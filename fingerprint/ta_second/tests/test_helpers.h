// Small helpers of pellorapp's tests: captured log lines, response words, a
// synthetic finger and the chunked read-out of command 46.
#ifndef PELLORAPP_TEST_HELPERS_H
#define PELLORAPP_TEST_HELPERS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qsee/qsee_test.h"

namespace pa_test {

// How many captured lines contain `text`.
inline size_t CountLogged(const std::string& text) {
    size_t n = 0;
    for (const auto& line : qsee_test::LogLines()) n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Response word i (32-bit little-endian from byte 4 i).
inline int32_t ResponseWord(const std::vector<uint8_t>& response, size_t i) {
    int32_t v = 0;
    std::memcpy(&v, response.data() + 4 * i, 4);
    return v;
}

// Slanted ridges 8 pixels apart over the whole 118 x 68 window.
inline std::vector<uint8_t> Ridges() {
    std::vector<uint8_t> pixels(118 * 68);
    for (int y = 0; y < 68; ++y) {
        for (int x = 0; x < 118; ++x) {
            const double phase = 2 * 3.14159265358979 * (x + 0.4 * y) / 8;
            pixels[static_cast<size_t>(y * 118 + x)] = static_cast<uint8_t>(128 + 100 * std::sin(phase));
        }
    }
    return pixels;
}

// Command 46's read-out to its last chunk, each chunk's response from
// `next_chunk()`: the bytes, or nothing when a call is refused or a chunk's
// words disagree with the total.
template <typename NextChunk>
std::vector<uint8_t> ReadOutChunks(NextChunk next_chunk) {
    std::vector<uint8_t> data;
    for (;;) {
        const std::vector<uint8_t> r = next_chunk();
        if (ResponseWord(r, 0) != 0) return {};
        const auto n = static_cast<size_t>(ResponseWord(r, 2));
        data.insert(data.end(), r.begin() + 16, r.begin() + 16 + static_cast<std::ptrdiff_t>(n));
        if (ResponseWord(r, 1) == 3) {
            if (data.size() != static_cast<size_t>(ResponseWord(r, 3))) return {};
            return data;
        }
    }
}

}  // namespace pa_test

#endif
