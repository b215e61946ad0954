// templateUnPack on any bytes. The first byte steers: for 15 of 16 values the
// rest gets the header's payload length and CRC-32 rewritten so that the
// mutation reaches the parser behind the checksum; else the rest goes in as
// it is. Oracle: whatever unpacks repacks (into a buffer of exactly the
// predicted size) to bytes that unpack and repack identically, and after
// templateDelete the heap holds what it held before.
#include <cstdint>
#include <vector>

#include "fp_matcher.h"
#include "qsee/qsee_test.h"
#include "template_fuzzing.h"

using fpm_fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    std::vector<uint8_t> stream(data + 1, data + size);
    if ((data[0] & 0x0F) != 0) fpm_fuzz::FitHeader(&stream);
    const int64_t before = qsee_test::Heap().live_blocks;
    TemplateHandle* first = fpm_fuzz::Unpack(stream);
    if (first != nullptr) fpm_fuzz::CheckRepacksAndDelete(first);
    Check(qsee_test::Heap().live_blocks == before);
    // The log stand-in keeps every line: drop them, or each run looks like a leak.
    qsee_test::ClearLog();
    return 0;
}
