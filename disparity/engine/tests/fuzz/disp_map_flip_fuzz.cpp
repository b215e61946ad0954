// Fuzz target of OSPDCR_FlipDisparityMap: a DispMapBlob of exactly the size
// the call is given, either the input bytes as they are or a blob built
// around a valid header (so that most runs reach the mirror). Oracles: the
// result is 0 exactly when the header fits the size (checked here on its
// own), a refused blob is left untouched, and two flips restore the blob.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "map_blob_fuzz_util.h"
#include "ospdcr.h"

namespace {

int32_t Field(const std::vector<uint8_t>& blob, size_t at) { return BlobField(&blob[at]); }
void SetField(std::vector<uint8_t>& blob, size_t at, int32_t value) { SetBlobField(&blob[at], value); }

// The blob mirrored by the rules of the format: each face rectangle and
// orientation code (2 and 3 exchange horizontally, 1 and 4 vertically), then
// the map's width bytes of each row (padding stays), all in place.
std::vector<uint8_t> Mirrored(const std::vector<uint8_t>& blob, int32_t direction) {
    std::vector<uint8_t> out = blob;
    const int32_t width = Field(blob, 0), height = Field(blob, 4), pitch = Field(blob, 8), faces = Field(blob, 12);
    const uint32_t side = static_cast<uint32_t>(direction == 1 ? width : height);
    for (int32_t i = 0; i < faces; ++i) {
        const size_t at = 16 + 20 * static_cast<size_t>(i);
        const int32_t code = Field(blob, at);
        const size_t low = at + (direction == 1 ? 4 : 8), high = at + (direction == 1 ? 12 : 16);
        const int32_t swapA = direction == 1 ? 2 : 1, swapB = direction == 1 ? 3 : 4;
        SetField(out, at, code == swapA ? swapB : code == swapB ? swapA : code);
        // Wrapping arithmetic, as for any 32-bit value a blob may hold.
        SetField(out, low, static_cast<int32_t>(side - static_cast<uint32_t>(Field(blob, high))));
        SetField(out, high, static_cast<int32_t>(side - static_cast<uint32_t>(Field(blob, low))));
    }
    const size_t map = 16 + 20 * static_cast<size_t>(faces);
    for (int32_t r = 0; r < height && width > 0; ++r) {
        for (int32_t c = 0; c < width; ++c) {
            const int32_t fromRow = direction == 1 ? r : height - 1 - r;
            const int32_t fromColumn = direction == 1 ? width - 1 - c : c;
            out[map + static_cast<size_t>(r) * pitch + c] = blob[map + static_cast<size_t>(fromRow) * pitch + fromColumn];
        }
    }
    return out;
}

DcrHandle* Handle() {
    static DcrHandle* handle = [] {
        DcrHandle* h = nullptr;
        if (OSPDCR_Init(&h, DCR_MODE_REFOCUS) != 0) std::abort();
        return h;
    }();
    return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    // Bit 0: direction; bit 1: a direction the call refuses; bit 2: build a
    // blob around a valid header from the next 4 bytes (bit 3 then makes its
    // size one byte off).
    int32_t direction = control & 1;
    if (control & 2) direction = (control & 1) ? -1 : 2;
    std::vector<uint8_t> blob;
    if ((control & 4) && size >= 4) {
        blob = BuiltBlob(data, size, 48, 8);
        if (control & 8) blob.resize(blob.size() + ((control & 16) ? 1 : -1));
    } else {
        blob.assign(data, data + size);
    }
    // The call gets a block of exactly the size it is told of.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[blob.size()]);
    uint8_t* bytes = exact.get();
    std::copy(blob.begin(), blob.end(), bytes);
    const int32_t length = static_cast<int32_t>(blob.size());

    const int32_t first = OSPDCR_FlipDisparityMap(Handle(), bytes, length, direction);
    const bool refusedDirection = direction != 0 && direction != 1;
    if (first != (refusedDirection ? 2 : HeaderFits(blob) ? 0 : 5)) std::abort();
    if (first != 0) {
        if (!std::equal(blob.begin(), blob.end(), bytes)) std::abort();
        return 0;
    }
    const std::vector<uint8_t> expected = Mirrored(blob, direction);
    if (!std::equal(expected.begin(), expected.end(), bytes)) std::abort();
    if (OSPDCR_FlipDisparityMap(Handle(), bytes, length, direction) != 0) std::abort();
    if (!std::equal(blob.begin(), blob.end(), bytes)) std::abort();
    return 0;
}
