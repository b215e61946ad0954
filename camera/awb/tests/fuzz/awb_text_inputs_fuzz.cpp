// Fuzz target of the white-balance library's readers of outside text: the
// system properties (as a byte and as a 16.16 number) and the dump index
// file. Oracles: a decimal property reads as its value's low 8 bits (and a
// short integer as itself in 16.16); the index gives the number a plain
// decimal first line holds when it fits 32 bits and is not negative, else 0;
// after a close the index reads back one more (0 after 0x7FFFFFFF).
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "android_test.h"
#include "sysfs_test.h"
#include "zt_prop.h"
#include "zt_txt_dump.h"

namespace {

// The decimal at the start of `text` as strtoll reads it, saturated to the
// 64-bit range; `digits` is false when there is none.
int64_t Decimal(const std::string& text, bool* digits, size_t* end) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t first = i;
    uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // From 10^18 on, one more digit passes the 64-bit range: saturate.
        magnitude = magnitude >= 1000000000000000000u ? uint64_t{1} << 63 : magnitude * 10 + (text[i] - '0');
    }
    *digits = i > first;
    *end = i;
    if (magnitude > uint64_t{INT64_MAX}) return negative ? INT64_MIN : INT64_MAX;
    return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// A device root of the fuzzer's own, removed at exit (kept in a plain array,
// which no destructor frees before the exit handler runs). In memory where
// the machine offers it: every run truncates and rewrites the index file,
// which a disk file system flushes each time.
char g_root[64];

std::filesystem::path Root() {
    static const bool made = [] {
        std::snprintf(g_root, sizeof g_root, "%s", "/dev/shm/awb_text_inputs_fuzz_XXXXXX");
        if (mkdtemp(g_root) == nullptr) {
            std::snprintf(g_root, sizeof g_root, "%s", "/tmp/awb_text_inputs_fuzz_XXXXXX");
            if (mkdtemp(g_root) == nullptr) std::abort();
        }
        std::filesystem::create_directories(std::filesystem::path(g_root) / "data/misc/camera/ZTC");
        DeviceFilesSetRoot(g_root);
        std::atexit([] {
            DeviceFilesSetRoot(nullptr);
            std::error_code ignored;
            std::filesystem::remove_all(g_root, ignored);
        });
        return true;
    }();
    return made ? std::filesystem::path(g_root) : std::filesystem::path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // A property value: text up to the first NUL, at most 91 characters.
    const std::string value = bytes.substr(0, std::min(bytes.find('\0'), size_t{91}));
    AndroidSetProperty("camera.zt.fuzz", value.c_str());
    bool digits = false;
    size_t end = 0;
    const int64_t v = Decimal(value, &digits, &end);
    const int64_t clamped = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
    const uint8_t expected_byte = value.empty() ? 3 : static_cast<uint8_t>(static_cast<uint64_t>(clamped) & 0xFF);
    if (ZtPropGetUI08("camera.zt.fuzz", "3") != expected_byte) std::abort();
    const int32_t fixed = ZtPropGetFloat("camera.zt.fuzz", "0");
    if (digits && end == value.size() && end <= 6 && v > -32768 && v < 32768 && fixed != v * 65536) std::abort();

    // The index file: its first line (fgets of 31 characters) up to a NUL.
    const std::filesystem::path index = Root() / "data/misc/camera/ZTC/log_ztc.idx";
    std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
    size_t line_size = std::min(bytes.size(), size_t{31});
    const size_t newline = bytes.find('\n');
    if (newline != std::string::npos && newline + 1 < line_size) line_size = newline + 1;
    const std::string line = bytes.substr(0, line_size);
    const int64_t n = Decimal(line.substr(0, line.find('\0')), &digits, &end);
    const int32_t expected_counter = digits && n >= 0 && n <= INT32_MAX ? static_cast<int32_t>(n) : 0;
    int32_t counter = -1;
    ZtInitTxtLogFile(&counter);
    if (counter != expected_counter) std::abort();
    ZtCloseLogFile(&counter, nullptr);
    int32_t reread = -1;
    ZtInitTxtLogFile(&reread);
    if (reread != counter || counter != (expected_counter == INT32_MAX ? 0 : expected_counter + 1)) std::abort();
    return 0;
}
