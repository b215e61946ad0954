// templateUnPack on any bytes. The first byte steers: for 15 of 16 values the
// rest gets the header's payload length and CRC-32 rewritten so that the
// mutation reaches the parser behind the checksum; else the rest goes in as
// it is. Oracle: whatever unpacks repacks (into a buffer of exactly the
// predicted size) to bytes that unpack and repack identically, and after
// templateDelete the heap holds what it held before.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fp_matcher.h"
#include "qsee/qsee_test.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Unpacks an exact-size copy: null when refused.
TemplateHandle* Unpack(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return nullptr;
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    TemplateHandle* handle = nullptr;
    const int32_t result = templateUnPack(copy.get(), static_cast<int32_t>(bytes.size()), &handle);
    Check(result == FP_MATCHER_OK || result == FP_MATCHER_FAILED);
    Check((result == FP_MATCHER_OK) == (handle != nullptr));
    return handle;
}

std::vector<uint8_t> Pack(TemplateHandle* handle) {
    const int32_t size = templateGetPackedSize(handle);
    Check(size >= 1423);
    const std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(size)]);
    Check(templatePack(handle, out.get()) == FP_MATCHER_OK);
    return std::vector<uint8_t>(out.get(), out.get() + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    std::vector<uint8_t> stream(data + 1, data + size);
    if ((data[0] & 0x0F) != 0 && stream.size() >= 10) {
        const uint32_t n = static_cast<uint32_t>(stream.size() - 10);
        const uint32_t crc = static_cast<uint32_t>(crc32(0L, stream.data() + 10, n));
        for (int i = 0; i < 4; ++i) {
            stream[1 + i] = static_cast<uint8_t>(crc >> (8 * i));
            stream[6 + i] = static_cast<uint8_t>(n >> (8 * i));
        }
    }
    const int64_t before = qsee_test::Heap().live_blocks;
    TemplateHandle* first = Unpack(stream);
    if (first != nullptr) {
        const std::vector<uint8_t> once = Pack(first);
        templateDelete(first);
        TemplateHandle* second = Unpack(once);
        Check(second != nullptr);
        const std::vector<uint8_t> twice = Pack(second);
        Check(twice == once);
        templateDelete(second);
    }
    Check(qsee_test::Heap().live_blocks == before);
    // The log stand-in keeps every line: drop them, or each run looks like a leak.
    qsee_test::ClearLog();
    return 0;
}
