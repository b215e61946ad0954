#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "mcv_verify_image.h"
#include "verify_portable.h"

namespace {

// The exported function's vector form (NEON on the ARM target) equals the
// portable form on values across the whole 32-bit range.
TEST(VerifyImageTest, MergeWeightMapVectorFormEqualsThePortableForm) {
    std::vector<int32_t> records(20 * 67);
    uint32_t s = 12345;
    for (size_t i = 0; i < records.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        // Mostly values near the useful range, some anywhere in 32 bits.
        records[i] = (i % 7 == 3) ? static_cast<int32_t>(s) : static_cast<int32_t>(s % 70000) - 2000;
    }
    records[20 * 5] = INT32_MIN;
    records[20 * 6] = INT32_MIN + 255;
    records[20 * 9] = INT32_MAX;
    for (const int32_t n : {2, 3, 17, 256, 1000, INT32_MAX}) {
        std::vector<uint8_t> vector(67, 0xEE), portable(67, 0xEE);
        CalcMergeWeightMap_neon(records.data(), vector.data(), 67, n);
        mcvverify::CalcMergeWeightMapPortable(records.data(), portable.data(), 67, n);
        EXPECT_EQ(vector, portable) << "n " << n;
    }
}

}  // namespace

namespace {

uint32_t Next(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
}

// The exported whitening's vector form (NEON on the ARM target) equals the
// portable form, for curves and strengths anywhere in 32 bits and widths with
// and without a tail after the 16-column blocks.
TEST(VerifyImageTest, SkinWhitenVectorFormEqualsThePortableForm) {
    uint32_t seed = 99;
    for (const int32_t width : {16, 31, 48, 50, 96}) {
        for (const int32_t strength : {0, 1, 300, 1023, -700, INT32_MAX, INT32_MIN}) {
            const int32_t height = 7, lumaPitch = width + 3, chromaPitch = width + 5, maskPitch = width + 1;
            // Luma rows, then the V/U plane width x height bytes after the luma start.
            std::vector<uint8_t> image(static_cast<size_t>(lumaPitch) * height + static_cast<size_t>(width) * height +
                                       static_cast<size_t>(chromaPitch) * (height / 2 + 1));
            std::vector<uint8_t> mask(static_cast<size_t>(maskPitch) * height);
            std::vector<int32_t> curve(256);
            for (uint8_t& b : image) b = static_cast<uint8_t>(Next(&seed));
            for (uint8_t& b : mask) b = static_cast<uint8_t>(Next(&seed) % 3 == 0 ? 0 : Next(&seed));
            for (size_t i = 0; i < curve.size(); ++i) {
                curve[i] = i % 5 == 0 ? static_cast<int32_t>(Next(&seed) * 977u) : static_cast<int32_t>(i + Next(&seed) % 40);
            }
            std::vector<uint8_t> portable = image;
            SkinWhitenImage vectorImage{};
            vectorImage.width = width;
            vectorImage.height = height;
            vectorImage.lumaPitch = lumaPitch;
            vectorImage.chromaPitch = chromaPitch;
            vectorImage.luma = image.data();
            SkinWhitenImage portableImage = vectorImage;
            portableImage.luma = portable.data();
            ASSERT_EQ(_SkinWhitenByMask_YUV420_VUVU_neon(&vectorImage, mask.data(), maskPitch, curve.data(), strength),
                      MCV_OK);
            ASSERT_EQ(mcvverify::SkinWhitenVuvuPortable(&portableImage, mask.data(), maskPitch, curve.data(), strength),
                      MCV_OK);
            EXPECT_EQ(image, portable) << "width " << width << " strength " << strength;
        }
    }
}

}  // namespace
