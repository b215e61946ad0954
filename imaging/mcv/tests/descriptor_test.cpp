#include <gtest/gtest.h>

#include <cstddef>

#include "osim_types.h"

// The descriptor keeps the target's field order; with 4-byte pointers it is
// the 44-byte record of the interface, and on a 64-bit host only the pointer
// array widens (after alignment padding).
TEST(ImageDescriptor, FieldOffsetsFollowThePointerSize) {
    constexpr size_t p = sizeof(void*);
    constexpr size_t planes = (12 + p - 1) / p * p;
    EXPECT_EQ(offsetof(OSIM_OFFSCREEN, format), 0u);
    EXPECT_EQ(offsetof(OSIM_OFFSCREEN, width), 4u);
    EXPECT_EQ(offsetof(OSIM_OFFSCREEN, height), 8u);
    EXPECT_EQ(offsetof(OSIM_OFFSCREEN, plane), planes);
    EXPECT_EQ(offsetof(OSIM_OFFSCREEN, pitch), planes + 4 * p);
    EXPECT_EQ(sizeof(OSIM_OFFSCREEN), (planes + 4 * p + 16 + p - 1) / p * p);
    if (p == 4) {
        EXPECT_EQ(sizeof(OSIM_OFFSCREEN), 44u);
    }
}
