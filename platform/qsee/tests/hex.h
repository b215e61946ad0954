// Hex text to bytes, for the tests' published vectors.
#ifndef QSEE_TESTS_HEX_H
#define QSEE_TESTS_HEX_H

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

#endif
