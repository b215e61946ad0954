// Small helpers of pellorapp's tests: captured log lines and response words.
#ifndef PELLORAPP_TEST_HELPERS_H
#define PELLORAPP_TEST_HELPERS_H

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

}  // namespace pa_test

#endif
