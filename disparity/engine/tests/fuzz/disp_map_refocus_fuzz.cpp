// Fuzz target of OSPDCR_DoRefocus on a refocus-only handle: the map comes
// from a fuzzed DispMapBlob (the input bytes as they are, or a blob built
// around a valid header), the image is a small fixed one in a fuzzed source
// and destination format, focus point and blur level are fuzzed. Every block
// the call reads or writes has exactly the size it is described with.
// Oracles: a blob whose header does not fit its size gives 5 and loads
// nothing; a loaded blob comes back out of OSPDCR_GetDisparityMap with the
// same map and its first 16 faces; the source is never written; the
// destination is written only on success, and a second render from the held
// map gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "map_blob_fuzz_util.h"
#include "ospdcr.h"

namespace {

constexpr int32_t kWidth = 32;
constexpr int32_t kHeight = 24;

// An image of kWidth x kHeight in one exact-size block with packed rows.
struct Image {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    OSIM_OFFSCREEN desc{};

    Image(int32_t format, uint8_t fill) {
        const bool yuv = format == OSIM_FMT_NV12 || format == OSIM_FMT_NV21;
        size = yuv ? kWidth * kHeight * 3 / 2 : kWidth * kHeight * 3;
        bytes.reset(new uint8_t[size]);
        std::fill(bytes.get(), bytes.get() + size, fill);
        desc.format = format;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.plane[0] = bytes.get();
        desc.pitch[0] = yuv ? kWidth : 3 * kWidth;
        if (yuv) {
            desc.plane[1] = bytes.get() + kWidth * kHeight;
            desc.pitch[1] = kWidth;
        }
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(bytes.get(), bytes.get() + size); }
};

constexpr int32_t kFormats[4] = {OSIM_FMT_NV21, OSIM_FMT_NV12, OSIM_FMT_BGR888, OSIM_FMT_RGB888};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    // Byte 0: source format (bits 0-1), destination format (bits 2-3), a
    // built blob (bit 4; bit 5 then makes its size one byte off). Bytes 1-5:
    // focus x and y (signed), blur level (signed), and two spare bits.
    const uint8_t control = data[0];
    const RefocusParam param{static_cast<int8_t>(data[1]), static_cast<int8_t>(data[2]),
                             static_cast<int8_t>(data[3])};
    data += 6;
    size -= 6;

    std::vector<uint8_t> blob;
    if ((control & 16) && size >= 4) {
        blob = BuiltBlob(data, size, 64, 4);
        if (control & 32) blob.pop_back();
    } else {
        blob.assign(data, data + size);
    }
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[blob.size()]);
    std::copy(blob.begin(), blob.end(), exact.get());

    // A fixed textured source.
    Image source(kFormats[control & 3], 0);
    for (size_t i = 0; i < source.size; ++i) source.bytes[i] = static_cast<uint8_t>((i * 7919u) >> 3 ^ i);
    const std::vector<uint8_t> sourceBytes = source.Bytes();
    Image destination(kFormats[(control >> 2) & 3], 0xA5);
    const std::vector<uint8_t> untouched = destination.Bytes();

    // A handle that refused its blob is as fresh as a new one, and serves the
    // next input (a new handle costs more than most renders).
    static DcrHandle* handle = nullptr;
    if (handle == nullptr && OSPDCR_Init(&handle, DCR_MODE_REFOCUS) != 0) std::abort();
    const int32_t rc = OSPDCR_DoRefocus(handle, exact.get(), static_cast<int32_t>(blob.size()), &source.desc,
                                        &param, &destination.desc);
    if (rc != 0 && rc != 2 && rc != 3 && rc != 5) std::abort();
    if (source.Bytes() != sourceBytes) std::abort();
    if (!std::equal(blob.begin(), blob.end(), exact.get())) std::abort();
    if (rc != 0 && destination.Bytes() != untouched) std::abort();

    int32_t heldSize = 0;
    if (OSPDCR_GetDispMapSize(handle, &heldSize) != 0) std::abort();
    std::vector<uint8_t> held(static_cast<size_t>(heldSize));
    if (OSPDCR_GetDisparityMap(handle, held.data()) != 0) std::abort();
    if (!HeaderFits(blob)) {
        // Refused: nothing loaded, the fresh handle's empty blob.
        if (rc != 5 || held != std::vector<uint8_t>(16, 0)) std::abort();
        return 0;
    }
    if (rc == 5) std::abort();
    const int32_t width = BlobField(&blob[0]), height = BlobField(&blob[4]), pitch = BlobField(&blob[8]);
    const int32_t faces = BlobField(&blob[12]), kept = std::min(faces, 16);
    // The held map has no row padding.
    if (held.size() != 16 + 20 * static_cast<size_t>(kept) + static_cast<size_t>(height) * width ||
        BlobField(&held[0]) != width || BlobField(&held[4]) != height || BlobField(&held[8]) != width ||
        BlobField(&held[12]) != kept) {
        std::abort();
    }
    if (!std::equal(blob.begin() + 16, blob.begin() + 16 + 20 * kept, held.begin() + 16)) std::abort();
    const uint8_t* rows = blob.data() + 16 + 20 * static_cast<size_t>(faces);
    const uint8_t* heldRows = held.data() + 16 + 20 * static_cast<size_t>(kept);
    for (int32_t r = 0; r < height && width > 0; ++r) {
        if (!std::equal(rows + static_cast<size_t>(r) * pitch, rows + static_cast<size_t>(r) * pitch + width,
                        heldRows + static_cast<size_t>(r) * width)) {
            std::abort();
        }
    }
    // The held map renders again the same (a null blob: the held map).
    if (rc == 0 && width > 0 && height > 0) {
        const std::vector<uint8_t> first = destination.Bytes();
        std::fill(destination.bytes.get(), destination.bytes.get() + destination.size, 0x5A);
        if (OSPDCR_DoRefocus(handle, nullptr, 1, &source.desc, &param, &destination.desc) != 0) std::abort();
        if (destination.Bytes() != first) std::abort();
    }
    OSPDCR_Uninit(&handle);  // the next input gets a new one
    return 0;
}
