// Sealed files through pellorapp's file layer, for its tests: whole-file
// reads and writes, and an item file's plaintext made by the test.
#ifndef PELLORAPP_TESTS_SEALED_FILES_H
#define PELLORAPP_TESTS_SEALED_FILES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fp_crc.h"
#include "pa_file.h"
#include "qsee/qsee_files.h"

namespace pa_test {

// The plaintext of a sealed file (empty when it cannot be read whole).
inline std::vector<uint8_t> ReadSealed(const std::string& path) {
    const int32_t fd = pzfile_open(path.c_str(), QSEE_O_RDONLY);
    if (fd <= 0) return {};
    std::vector<uint8_t> data(static_cast<size_t>(std::max(pzfile_getsize(fd), 0)));
    const bool whole = !data.empty() && pzfile_read(fd, data.data(), static_cast<int32_t>(data.size())) ==
                                            static_cast<int32_t>(data.size());
    pzfile_close(fd);
    return whole ? data : std::vector<uint8_t>{};
}

inline void WriteSealed(const std::string& path, const std::vector<uint8_t>& data) {
    const int32_t fd = pzfile_open(path.c_str(), QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    ASSERT_GT(fd, 0) << path;
    ASSERT_EQ(pzfile_write(fd, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
    pzfile_close(fd);
}

// An item file's contents: the CRC word (the CRC-16 of the packed template in
// a 32-bit little-endian word), then the packed template.
inline std::vector<uint8_t> ItemFile(const std::vector<uint8_t>& packed) {
    const uint16_t crc = crc16_record(packed.data(), static_cast<uint32_t>(packed.size()));
    std::vector<uint8_t> item = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), 0, 0};
    item.insert(item.end(), packed.begin(), packed.end());
    return item;
}

}  // namespace pa_test

#endif
