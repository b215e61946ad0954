// getFeature on any image: a sensor selector, width, height and mode byte,
// then the pixels (repeated to fill width x height, in a buffer of exactly
// that size). Oracle: sizes outside the library's limits, images without a
// half for a template of half resolution and unknown modes are refused and
// nothing else is; every feature holds what the packed
// template relies on; nothing is left on the heap.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "feature.h"
#include "finger_template.h"
#include "qsee/qsee_test.h"

namespace {

using namespace fpm;

struct Sensor {
    int32_t chipType;
    int32_t rows;
    int32_t cols;
};
// Variant A (pellorfp's two sensors) and variant B at half and full resolution.
constexpr Sensor kSensors[] = {{1, 60, 128}, {8, 88, 108}, {0, 88, 108}, {63, 68, 118}, {9, 80, 80}};

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const Sensor& s = kSensors[data[0] % (sizeof kSensors / sizeof kSensors[0])];
    const int32_t width = data[1];
    const int32_t height = data[2];
    const int32_t mode = data[3] % 3;
    const size_t given = size - 4;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> image(pixels);
    for (size_t i = 0; i < pixels; ++i) image[i] = given == 0 ? 0 : data[4 + i % given];

    const int64_t before = qsee_test::Heap().live_blocks;
    FingerTemplate* t = nullptr;
    const uint32_t chipWord = static_cast<uint32_t>(s.chipType) << 3 | static_cast<uint32_t>(s.rows) << 14 |
                              static_cast<uint32_t>(s.cols) << 23;
    Check(newTemp(&t, 10, chipWord, 0) == kOk);
    FingerFeature* f = nullptr;
    const int32_t result = getFeature(&f, image.data(), width, height, 60, 90, mode, t, nullptr);
    // Chip types 0 and 63 bring the image to the template's width first.
    const bool toWidth = s.chipType == 0 || s.chipType == 63;
    // At half resolution an image of one row or column has no half.
    const bool halves = (toWidth || width >= 2) && height >= 2;
    const bool valid = ImageSizeOk(width, height) && mode != 2 && (!toWidth || ImageSizeOk(t->sensorCols, height)) &&
                       (t->familyFlagA == 0 || halves);
    Check(result == (valid ? kOk : kErrNull));
    if (result == kOk) {
        Check(f != nullptr && f->bitImage1 != nullptr && f->maskImage != nullptr);
        Check(f->height == height);
        Check(f->pointCount >= 0 && f->pointCount <= t->maxPoints);
        Check(f->typeZeroCount >= 0 && f->typeZeroCount <= f->pointCount);
        for (int32_t i = 0; i < f->pointCount; ++i) {
            const FeaturePoint& p = f->points[i];
            Check(p.coordA % 16 == 0 && p.coordB % 16 == 0 && p.direction % 256 == 0);
            Check(p.coordA <= (f->width - 1) * 256 && p.coordB <= (f->height - 1) * 256);
            Check(p.direction >= -12800 && p.direction <= 12800);
            Check((p.type == 0) == (i < f->typeZeroCount));
        }
    } else {
        Check(f == nullptr);
    }
    FreeFeature(f);
    FreeTemplate(t);
    Check(qsee_test::Heap().live_blocks == before);
    return 0;
}
