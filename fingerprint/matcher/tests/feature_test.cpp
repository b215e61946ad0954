// getFeature's contract: what every feature holds, its refusals, and that a
// failed allocation anywhere leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "core_mat.h"
#include "feature.h"
#include "finger_template.h"
#include "finger_windows.h"
#include "gsc.h"
#include "keypoints.h"
#include "qsee/qsee_test.h"
#include "test_support.h"

namespace {

using namespace fpm;

using fpm_test::ChipWord;

struct Sensor {
    int32_t chipType;
    int32_t rows;
    int32_t cols;
};
// Variant A at both sizes, and variant B at half resolution (widths brought
// to 104 and 120) and at full resolution.
const Sensor kSensors[] = {{1, 60, 128}, {8, 88, 108}, {0, 88, 108}, {63, 68, 118}, {9, 80, 80}};

std::vector<uint8_t> WindowPixels(int32_t cols, int32_t rows, int finger = 102) {
    fptest::WindowSpec spec;
    spec.size = cv::Size(cols, rows);
    const fptest::Window w = fptest::CutWindow(fptest::LoadImpression(finger, 3), spec);
    return std::vector<uint8_t>(w.pixels.datastart, w.pixels.dataend);
}

class Templates : public testing::Test {
protected:
    FingerTemplate* Make(const Sensor& s) {
        FingerTemplate* t = nullptr;
        EXPECT_EQ(newTemp(&t, 10, ChipWord(s.chipType, s.rows, s.cols), 0), kOk);
        made_.push_back(t);
        return t;
    }
    void TearDown() override {
        for (FingerTemplate* t : made_) FreeTemplate(t);
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
    std::vector<FingerTemplate*> made_;
};

TEST_F(Templates, RefusesNullArgumentsSizesOutsideTheLimitsAndUnknownModes) {
    FingerTemplate* t = Make(kSensors[0]);
    const std::vector<uint8_t> pixels(256 * 256, 128);
    FingerFeature* f = nullptr;
    EXPECT_EQ(getFeature(nullptr, pixels.data(), 128, 60, 50, 50, 0, t, nullptr), kErrNull);
    EXPECT_EQ(getFeature(&f, nullptr, 128, 60, 50, 50, 0, t, nullptr), kErrNull);
    EXPECT_EQ(getFeature(&f, pixels.data(), 128, 60, 50, 50, 0, nullptr, nullptr), kErrNull);
    for (const auto& [w, h] : {std::pair{0, 60}, std::pair{128, 0}, std::pair{256, 10}, std::pair{10, 256},
                               std::pair{200, 99}, std::pair{-5, 60}}) {
        EXPECT_EQ(getFeature(&f, pixels.data(), w, h, 50, 50, 0, t, nullptr), kErrNull) << w << "x" << h;
    }
    EXPECT_EQ(getFeature(&f, pixels.data(), 128, 60, 50, 50, 2, t, nullptr), kErrNull);
    EXPECT_EQ(f, nullptr);
    // The largest images the library takes.
    for (const auto& [w, h] : {std::pair{255, 76}, std::pair{140, 140}, std::pair{1, 1}}) {
        ASSERT_EQ(getFeature(&f, pixels.data(), w, h, 50, 50, 0, t, nullptr), kOk) << w << "x" << h;
        EXPECT_EQ(f->width, w);
        EXPECT_EQ(f->pointCount, 0);  // a flat image has no point
    }
    FreeFeature(f);
}

// At half resolution the bit images and mask take the even rows and columns:
// an image of one row or column has none, and is refused as a bad size, not
// reported as a failed allocation. Chip types 0 and 63 work at the
// template's width, so only their rows count.
TEST_F(Templates, AnImageWithoutAHalfIsRefusedAtHalfResolution) {
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {5, 3}, {3, 5}};
    for (const Sensor& s : kSensors) {
        FingerTemplate* t = Make(s);
        const bool half = t->familyFlagA != 0;
        const bool to_width = s.chipType == 0 || s.chipType == 63;
        for (const auto& [w, h] : sizes) {
            const std::vector<uint8_t> pixels(static_cast<size_t>(w * h), 90);
            for (int32_t mode : {kModeEnrol, kModeVerify}) {
                FingerFeature* f = nullptr;
                const bool halves = (to_width || w >= 2) && h >= 2;
                const int32_t result = getFeature(&f, pixels.data(), w, h, 50, 50, mode, t, nullptr);
                EXPECT_EQ(result, half && !halves ? kErrNull : kOk)
                    << "chip type " << s.chipType << ", " << w << "x" << h << ", mode " << mode;
                EXPECT_EQ(f == nullptr, result != kOk);
                FreeFeature(f);
            }
        }
    }
    // The sensors above hold templates of both resolutions.
    const auto half_of = [&](const Sensor& s) { return Make(s)->familyFlagA != 0; };
    EXPECT_TRUE(std::any_of(std::begin(kSensors), std::end(kSensors), half_of));
    EXPECT_FALSE(std::all_of(std::begin(kSensors), std::end(kSensors), half_of));
}

TEST_F(Templates, EveryFailedAllocationGivesNoMemoryAndLeavesNoBlock) {
    for (const Sensor& s : kSensors) {
        FingerTemplate* t = Make(s);
        const std::vector<uint8_t> pixels = WindowPixels(s.cols, s.rows);
        const int64_t before = qsee_test::Heap().live_blocks;
        FingerFeature* held = nullptr;
        int64_t n = 1;
        for (;; ++n) {
            qsee_test::FailAllocation(n);
            const int32_t result = getFeature(&held, pixels.data(), s.cols, s.rows, 60, 90, 1, t, nullptr);
            if (result == kOk) break;
            ASSERT_EQ(result, kErrNoMemory) << "chip type " << s.chipType << ", allocation " << n;
            ASSERT_EQ(held, nullptr);
            ASSERT_EQ(qsee_test::Heap().live_blocks, before) << "chip type " << s.chipType << ", allocation " << n;
        }
        qsee_test::FailAllocation(0);
        EXPECT_GT(n, 10) << "chip type " << s.chipType;
        ASSERT_NE(held, nullptr);
        EXPECT_GT(held->pointCount, 0);
        // A feature the holder has is replaced, not leaked; a failure keeps it.
        FingerFeature* first = held;
        qsee_test::FailAllocation(3);
        EXPECT_EQ(getFeature(&held, pixels.data(), s.cols, s.rows, 60, 90, 1, t, nullptr), kErrNoMemory);
        EXPECT_EQ(held, first);
        ASSERT_EQ(getFeature(&held, pixels.data(), s.cols, s.rows, 60, 90, 1, t, nullptr), kOk);
        FreeFeature(held);
        EXPECT_EQ(qsee_test::Heap().live_blocks, before);
    }
}

// Whether two features hold the same points, bit images and masks.
void ExpectSameFeature(const FingerFeature* a, const FingerFeature* b) {
    ASSERT_EQ(a->pointCount, b->pointCount);
    EXPECT_EQ(std::memcmp(a->points, b->points, sizeof(FeaturePoint) * static_cast<size_t>(a->pointCount)), 0);
    EXPECT_EQ(std::memcmp(a->mask, b->mask, kBlockMaskBytes), 0);
    for (const auto& [x, y] : {std::pair{a->bitImage1, b->bitImage1}, std::pair{a->bitImage2, b->bitImage2},
                               std::pair{a->maskImage, b->maskImage}}) {
        ASSERT_EQ(x == nullptr, y == nullptr);
        if (x == nullptr) continue;
        ASSERT_EQ(x->size, y->size);
        EXPECT_EQ(std::memcmp(x->data, y->data, static_cast<size_t>(x->size)), 0);
    }
}

TEST_F(Templates, VariantBBringsItsSensorsToTheTemplateWidthAtHalfResolution) {
    // 108 -> 104 drops two columns on each side; 118 -> 120 repeats each edge column once.
    for (const auto& [sensor, first, pad] : {std::tuple{kSensors[2], 2, 0}, std::tuple{kSensors[3], 0, 1}}) {
        FingerTemplate* t = Make(sensor);
        const std::vector<uint8_t> pixels = WindowPixels(sensor.cols, sensor.rows);
        const int32_t width = t->sensorCols;
        std::vector<uint8_t> brought(static_cast<size_t>(width * sensor.rows));
        for (int32_t y = 0; y < sensor.rows; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const int32_t src = std::min(std::max(x + first - pad, 0), sensor.cols - 1);
                brought[static_cast<size_t>(y * width + x)] = pixels[static_cast<size_t>(y * sensor.cols + src)];
            }
        }
        FingerFeature* f = nullptr;
        FingerFeature* g = nullptr;
        ASSERT_EQ(getFeature(&f, pixels.data(), sensor.cols, sensor.rows, 60, 90, 0, t, nullptr), kOk);
        ASSERT_EQ(getFeature(&g, brought.data(), width, sensor.rows, 60, 90, 0, t, nullptr), kOk);
        EXPECT_EQ(f->width, width);
        EXPECT_EQ(f->height, sensor.rows);
        EXPECT_GT(f->pointCount, 20);
        ExpectSameFeature(f, g);
        // Half resolution: both bit images and the mask are width / 2 x rows / 2.
        for (const CoreMat* m : {f->bitImage1, f->bitImage2, f->maskImage}) {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->cols, width / 2);
            EXPECT_EQ(m->rows, sensor.rows / 2);
        }
        EXPECT_EQ(f->bitImage1->elemCode, kBitElements);
        EXPECT_EQ(f->maskImage->elemCode, 1);
        EXPECT_EQ(f->pixelMask, nullptr);
        FreeFeature(f);
        FreeFeature(g);
    }
    // Full resolution without the enhanced image (chip type 9: family flags 0).
    FingerTemplate* t = Make(kSensors[4]);
    const std::vector<uint8_t> pixels = WindowPixels(80, 80);
    FingerFeature* f = nullptr;
    ASSERT_EQ(getFeature(&f, pixels.data(), 80, 80, 60, 90, 0, t, nullptr), kOk);
    EXPECT_EQ(f->bitImage2, nullptr);
    EXPECT_EQ(f->bitImage1->cols, 80);
    EXPECT_EQ(f->maskImage->cols, 80);
    // The block mask is the mask's: 20 x 20 blocks, the bits past them set.
    int32_t blocks = 0;
    for (int32_t i = 0; i < 400; ++i) blocks += (f->mask[i >> 3] >> (i & 7)) & 1;
    EXPECT_GT(blocks, 300);
    for (int32_t i = 400; i < kBlockMaskBytes * 8; ++i) ASSERT_EQ((f->mask[i >> 3] >> (i & 7)) & 1, 1);
    FreeFeature(f);
}

TEST_F(Templates, TheGscValueComesFromTheRecord) {
    FingerTemplate* t = Make(kSensors[0]);
    const std::vector<uint8_t> pixels = WindowPixels(128, 60);
    const int32_t record[kGscWords] = {3,    1100, 1100, 1100, 0,   0,   0,   0,   0,
                                       0xAA00, 1000, 5, 300, 300, 300, 300, 300, 500};
    FingerFeature* f = nullptr;
    ASSERT_EQ(getFeature(&f, pixels.data(), 128, 60, 60, 90, 0, t, record), kOk);
    EXPECT_EQ(f->gscValue, GscValue(record));
    EXPECT_NE(f->gscValue, 0);
    EXPECT_EQ(f->quality, 60);
    EXPECT_EQ(f->coverage, 90);
    ASSERT_EQ(getFeature(&f, pixels.data(), 128, 60, 60, 90, 0, t, nullptr), kOk);
    EXPECT_EQ(f->gscValue, 0);
    FreeFeature(f);
}

}  // namespace
