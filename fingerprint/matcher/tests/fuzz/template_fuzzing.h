// What the fuzz targets on packed templates share: exact-size unpacking and
// packing, a header made to fit its payload, and the repacking oracle.
#ifndef FPM_TEMPLATE_FUZZING_H
#define FPM_TEMPLATE_FUZZING_H

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fp_matcher.h"

namespace fpm_fuzz {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

// Rewrites the header's payload length and CRC-32 to fit the bytes after it,
// so that a mutation reaches the parser behind the checksum.
inline void FitHeader(std::vector<uint8_t>* stream) {
    if (stream->size() < 10) return;
    const uint32_t n = static_cast<uint32_t>(stream->size() - 10);
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, stream->data() + 10, n));
    for (int i = 0; i < 4; ++i) {
        (*stream)[1 + i] = static_cast<uint8_t>(crc >> (8 * i));
        (*stream)[6 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
}

// Unpacks an exact-size copy: null when refused.
inline TemplateHandle* Unpack(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return nullptr;
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    TemplateHandle* handle = nullptr;
    const int32_t result = templateUnPack(copy.get(), static_cast<int32_t>(bytes.size()), &handle);
    Check(result == FP_MATCHER_OK || result == FP_MATCHER_FAILED);
    Check((result == FP_MATCHER_OK) == (handle != nullptr));
    return handle;
}

// Packs into a buffer of exactly the predicted size.
inline std::vector<uint8_t> Pack(TemplateHandle* handle) {
    const int32_t size = templateGetPackedSize(handle);
    Check(size >= 1423);
    const std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(size)]);
    Check(templatePack(handle, out.get()) == FP_MATCHER_OK);
    return std::vector<uint8_t>(out.get(), out.get() + size);
}

// Packs and releases the template; its bytes must unpack and repack identically.
inline void CheckRepacksAndDelete(TemplateHandle* handle) {
    const std::vector<uint8_t> once = Pack(handle);
    templateDelete(handle);
    TemplateHandle* again = Unpack(once);
    Check(again != nullptr);
    Check(Pack(again) == once);
    templateDelete(again);
}

}  // namespace fpm_fuzz

#endif
