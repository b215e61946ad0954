// Fuzz target of the memory-colour pass: a parameter block of fuzzed bytes
// (any boundaries, sector map entries and matrices) and a small NV21 image of
// fuzzed size. Buffers are exact-size, so any read or write past the image is
// caught. No worker thread is started: every band then runs on the calling
// thread, the same cut at a fraction of the cost (the unit tests and TSan
// cover the threads). Oracles:
// - the pass refuses (-1, nothing written) exactly a width or height that is
//   odd or not positive and a sector map entry above 11;
// - otherwise the chroma equals the portable rows' over the whole plane (the
//   pass runs the vector rows in four bands), the luma of the destination is
//   not written, a neutral pair stays neutral, and in place gives the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zt_mcas.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

constexpr size_t kBlockBytes = 412;

// The block as it is stored: little-endian, field by field.
ZtMcasParams ReadBlock(const uint8_t* p) {
    ZtMcasParams b;
    for (int i = 0; i < 16; ++i) b.boundaries[i] = static_cast<int16_t>(p[2 * i] | p[2 * i + 1] << 8);
    std::memcpy(b.sector_map, p + 32, sizeof b.sector_map);
    for (int m = 0; m < kZtMcasMatrices; ++m) {
        for (int i = 0; i < 15; ++i) {
            const uint8_t* v = p + 52 + 30 * m + 2 * i;
            b.matrices[m][i] = static_cast<int16_t>(v[0] | v[1] << 8);
        }
    }
    return b;
}

int NoThread(pthread_t*, void* (*)(void*), void*) { return 11; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kBlockBytes + 4) return 0;
    const ZtMcasParams block = ReadBlock(data);
    int16_t width;
    int16_t height;
    std::memcpy(&width, data + kBlockBytes, 2);
    std::memcpy(&height, data + kBlockBytes + 2, 2);
    ZtMcasSetThreadStart(&NoThread);
    data += kBlockBytes + 4;
    size -= kBlockBytes + 4;
    // Up to 80 x 40 pixels (rows with and without a vector step, odd and
    // negative sizes kept); the image repeats the remaining bytes.
    const int32_t w = width % 81;
    const int32_t h = height % 41;
    const bool good_size = w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0;
    bool good_map = true;
    for (uint8_t m : block.sector_map) good_map = good_map && m < kZtMcasMatrices;

    const size_t luma = good_size ? static_cast<size_t>(w) * static_cast<size_t>(h) : 6;
    const size_t total = luma + luma / 2;
    std::vector<uint8_t> src(total);
    for (size_t i = 0; i < total; ++i) src[i] = size > 0 ? data[i % size] : 128;
    std::vector<uint8_t> dst(total, 0x5A);
    const ZtMcasBandJob job{w, h, src.data(), dst.data(), &block};
    const int32_t result = ZtMcasCore(&job);
    if (!good_size || !good_map) {
        Check(result == -1, "refusal");
        Check(dst == std::vector<uint8_t>(total, 0x5A), "nothing written when refused");
        return 0;
    }
    Check(result == 0, "accepted");
    for (size_t i = 0; i < luma; ++i) Check(dst[i] == 0x5A, "luma not written");

    ZtMcasTables t;
    ZtMcasMakeTables(block, &t);
    std::vector<uint8_t> ref(luma / 2);
    const size_t pairs = static_cast<size_t>(w) / 2;
    for (size_t row = 0; row < static_cast<size_t>(h) / 2; ++row) {
        const size_t at = row * static_cast<size_t>(w);
        ZtMcasRowPortable(t, src.data() + luma + at, ref.data() + at, pairs);
    }
    Check(std::memcmp(ref.data(), dst.data() + luma, ref.size()) == 0, "vector bands equal portable rows");
    for (size_t i = 0; i < ref.size(); i += 2) {
        if (src[luma + i] == 128 && src[luma + i + 1] == 128) Check(ref[i] == 128 && ref[i + 1] == 128, "neutral");
    }
    std::vector<uint8_t> in_place = src;
    const ZtMcasBandJob same{w, h, in_place.data(), in_place.data(), &block};
    Check(ZtMcasCore(&same) == 0, "in place accepted");
    Check(std::memcmp(in_place.data(), src.data(), luma) == 0, "luma kept in place");
    Check(std::memcmp(in_place.data() + luma, ref.data(), ref.size()) == 0, "in place equals");
    return 0;
}
