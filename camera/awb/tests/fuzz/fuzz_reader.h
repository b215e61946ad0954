// Little-endian values read from a fuzz input, zeros past its end, and the
// oracle's check.
#ifndef CAMERA_AWB_TESTS_FUZZ_FUZZ_READER_H
#define CAMERA_AWB_TESTS_FUZZ_FUZZ_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
        return v;
    }
    uint8_t U8() { return at < size ? data[at++] : 0; }
};

// An oracle that does not hold ends the run as a crash.
inline void Check(bool ok) {
    if (!ok) std::abort();
}

#endif
