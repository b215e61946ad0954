// Raw dump of an image's planes. The file holds the planes back to back
// without a header: packed RGB and the 8-bit plane as rows of the bitmap row
// size (width x bits rounded up to whole 32-bit words, any bytes past the
// pixels written as 0); the YUV formats as `pitch` bytes a row of each plane
// they use.
#include "image_dump.h"

#include <array>
#include <initializer_list>
#include <cstdio>

namespace {

struct PlaneRows {
    const uint8_t* plane;
    int64_t pitch;     // bytes from one row to the next in memory
    int64_t readBytes; // bytes of a row taken from memory
    int64_t fileBytes; // bytes of a row in the file (zero-padded past readBytes)
    int64_t rows;
};

// Bitmap rows of a packed format with `bits` per pixel.
PlaneRows PackedRows(const OSIM_OFFSCREEN& image, int64_t bits) {
    const int64_t width = image.width;
    return {image.plane[0], image.pitch[0], (width * bits + 7) / 8, ((width * bits + 31) / 32) * 4,
            image.height};
}

PlaneRows PitchRows(const OSIM_OFFSCREEN& image, int plane, int64_t rows) {
    return {image.plane[plane], image.pitch[plane], image.pitch[plane], image.pitch[plane], rows};
}

// Up to three planes' rows.
struct Plan {
    std::array<PlaneRows, 3> planes{};
    size_t count = 0;
    Plan() = default;
    Plan(std::initializer_list<PlaneRows> list) {
        for (const PlaneRows& p : list) planes[count++] = p;
    }
    const PlaneRows* begin() const { return planes.data(); }
    const PlaneRows* end() const { return planes.data() + count; }
};

// The rows the dump writes for the image's format; false for a format it does
// not write.
bool PlanOf(const OSIM_OFFSCREEN& image, Plan* plan) {
    const int64_t h = image.height;
    switch (image.format) {
        case OSIM_FMT_BGR565:
        case OSIM_FMT_RGB565:
            *plan = {PackedRows(image, 16)};
            return true;
        case OSIM_FMT_BGR888:
        case OSIM_FMT_RGB888:
            *plan = {PackedRows(image, 24)};
            return true;
        case OSIM_FMT_BGRA8888:
        case OSIM_FMT_ARGB8888:
            *plan = {PackedRows(image, 32)};
            return true;
        case OSIM_FMT_GRAY8:
            *plan = {PackedRows(image, 8)};
            return true;
        case OSIM_FMT_YUYV:
            *plan = {PitchRows(image, 0, h)};
            return true;
        case OSIM_FMT_I420:
        case OSIM_FMT_I422V:
        case OSIM_FMT_YV12:
            *plan = {PitchRows(image, 0, h), PitchRows(image, 1, h / 2), PitchRows(image, 2, h / 2)};
            return true;
        case OSIM_FMT_I422H:
        case OSIM_FMT_I444:
            *plan = {PitchRows(image, 0, h), PitchRows(image, 1, h), PitchRows(image, 2, h)};
            return true;
        case OSIM_FMT_NV12:
        case OSIM_FMT_NV21:
            *plan = {PitchRows(image, 0, h), PitchRows(image, 1, h / 2)};
            return true;
        default:
            return false;
    }
}

bool Readable(const PlaneRows& p) {
    if (p.rows < 0 || p.readBytes < 0) return false;
    if (p.rows == 0 || p.readBytes == 0) return true;
    return p.plane != nullptr && p.pitch >= p.readBytes;
}

bool WriteRows(std::FILE* file, const PlaneRows& p) {
    static const uint8_t kZeros[4] = {};  // a bitmap row pads fewer than 4 bytes
    const size_t n = static_cast<size_t>(p.readBytes);
    const size_t pad = static_cast<size_t>(p.fileBytes - p.readBytes);
    for (int64_t r = 0; r < p.rows; ++r) {
        const uint8_t* row = p.plane + r * p.pitch;
        if (n != 0 && std::fwrite(row, 1, n, file) != n) return false;
        if (pad != 0 && std::fwrite(kZeros, 1, pad, file) != pad) return false;
    }
    return true;
}

}  // namespace

ResultCode SaveOsimOffScreen(__tag_OSIM_OFFSCREEN* image, const char* path) {
    if (image == nullptr || path == nullptr) {
        return OSP_ERR_INVALID_ARG;
    }
    Plan plan;
    const bool known = PlanOf(*image, &plan);
    for (const PlaneRows& p : plan) {
        if (!Readable(p)) return OSP_ERR_INVALID_ARG;
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return OSP_ERR_FAILED;
    }
    bool written = known;
    for (const PlaneRows& p : plan) {
        written = written && WriteRows(file, p);
    }
    const bool closed = std::fclose(file) == 0;
    return written && closed ? OSP_OK : OSP_ERR_FAILED;
}
