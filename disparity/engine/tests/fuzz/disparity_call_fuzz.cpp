// Fuzz target of OSPDCR_CalcDisparityMap with fuzzed parameters on a small
// fixed synthetic pair: orientation, field of view, a calibration blob of
// fuzzed size and bytes, and faces (count, rectangles, orientation codes,
// null arrays); the pair is one of a few small sizes, the second image
// possibly of another size. Every block the call reads has exactly the size
// it is described with. Oracles: only the documented codes; the caller's
// images, blob and faces are only read; a refused call leaves the fresh
// handle without a map; a computed map has the size of the work image in the
// caller's frame and keeps at most 16 faces.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "map_blob_fuzz_util.h"
#include "ospdcr.h"

namespace {

// An NV21 image in one exact-size block, with a texture that moves `shift`
// pixels to the left in the second view.
struct Nv21 {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    OSIM_OFFSCREEN desc{};

    Nv21(int32_t width, int32_t height, int32_t shift) : size(static_cast<size_t>(width) * height * 3 / 2) {
        bytes.reset(new uint8_t[size]);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // A smooth pattern with detail at several scales.
                const double u = x + shift, v = y;
                const double value = 128 + 50 * std::sin(u * 0.9 + v * 0.3) + 40 * std::cos(u * 0.37 - v * 0.81) +
                                     30 * std::sin(u * v * 0.05);
                bytes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
        for (size_t i = static_cast<size_t>(width) * height; i < size; ++i) bytes[i] = static_cast<uint8_t>(96 + i % 64);
        desc.format = OSIM_FMT_NV21;
        desc.width = width;
        desc.height = height;
        desc.plane[0] = bytes.get();
        desc.plane[1] = bytes.get() + static_cast<size_t>(width) * height;
        desc.pitch[0] = width;
        desc.pitch[1] = width;
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(bytes.get(), bytes.get() + size); }
};

struct Size {
    int32_t width, height;
};
constexpr Size kSizes[8] = {{16, 16}, {32, 24}, {24, 32}, {48, 32}, {40, 40}, {14, 20}, {64, 16}, {32, 18}};

// One handle for the whole run, as a camera keeps one: a call starts from
// the map of an earlier one, which a failing call must keep.
DcrHandle* Handle() {
    static DcrHandle* handle = [] {
        DcrHandle* h = nullptr;
        if (OSPDCR_Init(&h, DCR_MODE_COMPUTE) != 0) std::abort();
        return h;
    }();
    return handle;
}

std::vector<uint8_t> HeldBlob(DcrHandle* handle) {
    int32_t size = 0;
    if (OSPDCR_GetDispMapSize(handle, &size) != 0) std::abort();
    std::vector<uint8_t> blob(static_cast<size_t>(size));
    if (OSPDCR_GetDisparityMap(handle, blob.data()) != 0) std::abort();
    return blob;
}

// Reads the input front to back; zeros once it runs out.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    // Byte 0: left size (bits 0-2), right size (bits 3-5) when bit 6 is set,
    // otherwise the left one. Byte 1: orientation (bits 0-1 pick a right angle,
    // bit 2 takes a raw value instead), the default field of view unless bit 3,
    // a calibration blob when bit 4, null face rectangles (bit 5) or codes
    // (bit 6).
    const uint8_t sizes = in.Byte(), flags = in.Byte();
    const Size ls = kSizes[sizes & 7], rs = (sizes & 64) ? kSizes[(sizes >> 3) & 7] : ls;
    DcrParam param;
    if (OSPDCR_GetDefaultParam(&param) != 0) std::abort();
    param.orientation = (flags & 4) ? in.Int() : 90 * (flags & 3);
    if (flags & 8) {
        const int32_t bits = in.Int();
        std::memcpy(&param.fieldOfView, &bits, sizeof bits);
    }
    std::unique_ptr<uint8_t[]> calibration;
    size_t calibrationSize = 0;
    if (flags & 16) {
        // Up to 2100 bytes: below, at and above the 2048 of a real blob.
        const size_t high = in.Byte();
        calibrationSize = (high << 4 | in.Byte() >> 4) % 2101;
        calibration.reset(new uint8_t[calibrationSize]);
        for (size_t i = 0; i < calibrationSize; ++i) calibration[i] = in.Byte();
        param.calibrationBlob = calibration.get();
        param.calibrationBlobSize = static_cast<int32_t>(calibrationSize);
    }
    const int32_t faceCount = static_cast<int8_t>(in.Byte()) % 21;
    const size_t faceSlots = static_cast<size_t>(std::max(faceCount, 0));
    std::unique_ptr<FaceRect[]> rects(new FaceRect[faceSlots]);
    std::unique_ptr<int32_t[]> codes(new int32_t[faceSlots]);
    for (size_t i = 0; i < faceSlots; ++i) {
        // Small values mostly land in the image; the high bits reach anywhere.
        for (int32_t* v : {&rects[i].left, &rects[i].top, &rects[i].right, &rects[i].bottom}) *v = in.Int() >> 20;
        codes[i] = static_cast<int8_t>(in.Byte()) % 6;
    }
    param.faceRects = (flags & 32) ? nullptr : rects.get();
    param.faceOrientations = (flags & 64) ? nullptr : codes.get();
    param.faceCount = faceCount;
    const std::vector<uint8_t> calibrationBytes(calibration.get(), calibration.get() + calibrationSize);
    std::vector<FaceRect> rectsBefore(rects.get(), rects.get() + faceSlots);
    std::vector<int32_t> codesBefore(codes.get(), codes.get() + faceSlots);

    Nv21 left(ls.width, ls.height, 3), right(rs.width, rs.height, 0);
    const std::vector<uint8_t> leftBytes = left.Bytes(), rightBytes = right.Bytes();
    DcrHandle* handle = Handle();
    const std::vector<uint8_t> before = HeldBlob(handle);
    const int32_t rc = OSPDCR_CalcDisparityMap(handle, &left.desc, &right.desc, &param);
    if (rc != 0 && rc != 2 && rc != 3) std::abort();
    if (left.Bytes() != leftBytes || right.Bytes() != rightBytes) std::abort();
    if (!std::equal(calibrationBytes.begin(), calibrationBytes.end(), calibration.get())) std::abort();
    if ((faceSlots > 0 && std::memcmp(rectsBefore.data(), rects.get(), faceSlots * sizeof(FaceRect)) != 0) ||
        !std::equal(codesBefore.begin(), codesBefore.end(), codes.get())) {
        std::abort();
    }

    const std::vector<uint8_t> blob = HeldBlob(handle);
    if (rc != 0) {
        if (blob != before) std::abort();
    } else {
        // Both sizes are at most 1080 pixels: a pair of one size is worked
        // on with even sides, a pair of two sizes at the smaller one's size
        // (the left one's when the longer sides are equal).
        const bool sameSize = ls.width == rs.width && ls.height == rs.height;
        const bool fromLeft = std::max(ls.width, ls.height) <= std::max(rs.width, rs.height);
        const Size work = sameSize ? Size{ls.width & ~1, ls.height & ~1} : fromLeft ? ls : rs;
        const int32_t width = BlobField(&blob[0]), height = BlobField(&blob[4]), faces = BlobField(&blob[12]);
        const bool hasFaces = param.faceRects != nullptr && param.faceOrientations != nullptr;
        if (width != work.width || height != work.height || faces != (hasFaces ? std::clamp(faceCount, 0, 16) : 0)) {
            std::abort();
        }
    }
    return 0;
}
