// An outside caller of two installed deliverables: it writes a calibration
// blob and reads it back through libstereo_calib's blob readers, then computes
// the disparity map of a small synthetic pair with libdisparity_refocus,
// giving it that blob. Exits 0 when every call gives what its header says.
#include <calibration_blob_api.h>
#include <ospdcr.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

void PutDouble(std::vector<unsigned char>& bytes, size_t offset, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 8; ++b) bytes[offset + static_cast<size_t>(b)] = static_cast<unsigned char>(bits >> (8 * b));
}

int32_t LittleEndian32(const uint8_t* p) {
    const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    return static_cast<int32_t>(v);
}

// A blob in the stored form whose record holds this left camera matrix.
std::vector<unsigned char> StoredBlob(const double (&leftCamera)[5]) {
    std::vector<unsigned char> blob(kCalibrationBlobSize, 0);
    for (uint32_t copy = 0; copy < kCalibrationBlobSize / kCalibrationRecordSize; ++copy) {
        for (size_t i = 0; i < 5; ++i) PutDouble(blob, copy * kCalibrationRecordSize + 8 * i, leftCamera[i]);
    }
    Expect(OspEncryptionCalibration(blob.data(), kCalibrationBlobSize) == 0, "the blob is not mirrored");
    return blob;
}

// An NV21 frame of a smooth random texture, the scene seen `shift` pixels to
// the left: the two views of a plane parallel to the cameras.
struct Nv21 {
    int32_t width, height;
    std::vector<uint8_t> bytes;
    OSIM_OFFSCREEN Descriptor() {
        OSIM_OFFSCREEN image{};
        image.format = OSIM_FMT_NV21;
        image.width = width;
        image.height = height;
        image.plane[0] = bytes.data();
        image.plane[1] = bytes.data() + width * height;
        image.pitch[0] = image.pitch[1] = width;
        return image;
    }
};

Nv21 View(int32_t width, int32_t height, int32_t shift) {
    const int32_t sceneWidth = width + 16;
    std::vector<uint8_t> noise(static_cast<size_t>(sceneWidth * height));
    uint32_t state = 12345;
    for (uint8_t& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
    }
    Nv21 view{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height * 3 / 2), 128)};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // A 3 x 3 box over the scene gives corners and matchable texture.
            int32_t sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t sy = y + dy < 0 ? 0 : (y + dy >= height ? height - 1 : y + dy);
                    sum += noise[static_cast<size_t>(sy * sceneWidth + x + shift + 1 + dx)];
                }
            }
            view.bytes[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(sum / 9);
        }
    }
    return view;
}

}  // namespace

int main() {
    // The blob readers: a written matrix comes back whole.
    const double leftCamera[5] = {820.5, 818.25, 320.0, 240.0, 0.0};
    std::vector<unsigned char> blob = StoredBlob(leftCamera);
    std::vector<unsigned char> readBack = blob;
    double matrix[5] = {};
    unsigned int count = 0;
    Expect(OspGetLeftCameraMatrix(readBack.data(), matrix, &count) == 0, "OspGetLeftCameraMatrix failed");
    Expect(count == 5 && std::memcmp(matrix, leftCamera, sizeof matrix) == 0,
           "OspGetLeftCameraMatrix did not read the written matrix");
    Expect(OspGetLeftCameraMatrix(nullptr, matrix, &count) == 2, "OspGetLeftCameraMatrix took a null blob");

    // A disparity map of the pair, with the blob's focal length.
    const int32_t width = 64, height = 48;
    Nv21 left = View(width, height, 4), right = View(width, height, 0);
    const OSIM_OFFSCREEN leftImage = left.Descriptor(), rightImage = right.Descriptor();
    DcrParam param;
    Expect(OSPDCR_GetDefaultParam(&param) == OSP_OK, "OSPDCR_GetDefaultParam failed");
    param.calibrationBlob = blob.data();
    param.calibrationBlobSize = static_cast<int32_t>(blob.size());
    DcrHandle* handle = nullptr;
    Expect(OSPDCR_Init(&handle, DCR_MODE_COMPUTE) == OSP_OK && handle != nullptr, "OSPDCR_Init failed");
    Expect(OSPDCR_CalcDisparityMap(handle, &leftImage, &rightImage, &param) == OSP_OK,
           "OSPDCR_CalcDisparityMap failed");
    int32_t size = 0;
    Expect(OSPDCR_GetDispMapSize(handle, &size) == OSP_OK, "OSPDCR_GetDispMapSize failed");
    if (size >= 16) {
        std::vector<uint8_t> map(static_cast<size_t>(size));
        Expect(OSPDCR_GetDisparityMap(handle, map.data()) == OSP_OK, "OSPDCR_GetDisparityMap failed");
        const int32_t mapWidth = LittleEndian32(&map[0]), mapHeight = LittleEndian32(&map[4]);
        const int32_t pitch = LittleEndian32(&map[8]), faces = LittleEndian32(&map[12]);
        Expect(mapWidth == width && mapHeight == height && pitch >= width && faces == 0,
               "the map's header does not describe the pair");
        Expect(size == 16 + mapHeight * pitch, "the map's size does not follow its header");
        std::printf("consumer: %d x %d disparity map, focal length from the blob\n", mapWidth, mapHeight);
    } else {
        Expect(false, "no map is held");
    }
    Expect(OSPDCR_Uninit(&handle) == OSP_OK && handle == nullptr, "OSPDCR_Uninit failed");
    return failures == 0 ? 0 : 1;
}
