#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "mcv_verify_image.h"
#include "merge_weight_map.h"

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
