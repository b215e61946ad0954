// The 460-byte wrap log after a frame, read back with this test's own table
// of offsets (the stored format), byte by byte little-endian.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "awb_wrap_harness.h"

namespace {

using awbtest::Fix;

// Little-endian read; the top byte is widened to uint32 before its shift of 24, so it never shifts
// into the sign bit of an int.
uint32_t U32(const uint8_t* p, size_t at) {
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}
// The same four bytes reinterpreted as a signed word.
int32_t I32(const uint8_t* p, size_t at) { return static_cast<int32_t>(U32(p, at)); }
uint32_t U16(const uint8_t* p, size_t at) { return p[at] | p[at + 1] << 8; }
// x in the high 16 bits and y masked to the low 16, the log's packed chromaticity word.
uint32_t Pack(int32_t x, int32_t y) { return static_cast<uint32_t>(x) << 16 | (static_cast<uint32_t>(y) & 0xFFFF); }

// Compares n consecutive little-endian words starting at byte offset `at`, naming the field and
// index on failure.
void ExpectWords(const uint8_t* p, size_t at, const int32_t* want, int n, const char* what) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(I32(p, at + 4 * i), want[i]) << what << " " << i;
}

TEST(ZtAwbWrapLog, EveryFieldAtItsOffset) {
    awbtest::WrapHarness h;
    ZtAwbWrapSetBvLpfMode(h.wrap.get(), 0);  // the BV as given
    for (int i = 0; i < 30; ++i) h.Frame(zt_awb_model::kIlluminantD65, 9.4);
    ZtAwbWrapState& w = *h.wrap;
    // Values the later parts and the driver own, planted to be seen.
    const int32_t ratio[3] = {0x10001, 0x10002, 0x10003};
    std::memcpy(w.cast_ratio, ratio, sizeof ratio);
    w.reference_daylight[0] = Fix(0.5273);
    w.reference_daylight[1] = Fix(0.6934);
    w.module_daylight[0] = Fix(0.5);
    w.module_daylight[1] = 0;  // ZtFixDiv's zero-divisor rule
    w.camera_mode = 2;
    w.dual_active = 1;
    // As a byte, -1 appears as 0xFF at offset 253.
    w.dual_saved_index = -1;
    const int32_t bv_log[4] = {Fix(1.0), Fix(2.0), Fix(3.0), Fix(4.0)};
    std::memcpy(w.dual_bv_log, bv_log, sizeof bv_log);
    const uint32_t xy_log[4] = {0x11112222, 0x33334444, 0x55556666, 0x77778888};
    std::memcpy(w.dual_xy_log, xy_log, sizeof xy_log);
    const uint8_t index_log[4] = {1, 2, 3, 4};
    std::memcpy(w.dual_index_log, index_log, sizeof index_log);
    w.face_established = 5;
    w.face_x = Fix(0.41);
    w.face_y = Fix(0.37);
    w.face_white_x = Fix(0.33);
    w.face_white_y = Fix(0.34);
    w.background_x = Fix(0.30);
    w.background_y = Fix(0.31);
    w.face_weight = Fix(0.25);
    const int32_t face_record[5] = {1, 2, 3, 4, 5};
    std::memcpy(w.face_record, face_record, sizeof face_record);
    w.led_calibration_mode = 1;
    w.led_rg = Fix(0.6);
    w.led_bg = Fix(0.7);
    w.valid_blocks = 432;
    w.system_face_mode = 1;
    w.shade_count = 17;
    w.shade_ratio = Fix(0.35);
    w.shade_distance = Fix(0.012);
    w.post_preferred_mode = 3;

    // Prefilled with 0xEE, so bytes the log does not write (254, 255, 422, 423, 445 to 447) keep
    // that value and prove they were left untouched.
    std::vector<uint8_t> buffer(460, 0xEE);
    uint8_t* p = buffer.data();
    ZtAwbWrapGetLog(h.wrap.get(), p);

    EXPECT_EQ(U16(p, 0), 178u);
    EXPECT_EQ(p[2], static_cast<uint8_t>(w.indoor_x_index));
    EXPECT_EQ(p[3], static_cast<uint8_t>(w.outdoor_x_index));
    EXPECT_EQ(U32(p, 4), Pack(w.last_x, w.last_y));
    EXPECT_EQ(U32(p, 8), Pack(w.cast_x, w.cast_y));
    ExpectWords(p, 12, ratio, 3, "cast ratio");
    ExpectWords(p, 24, w.sup.adjust_matrix, 9, "adjust matrix");
    // BV 9.4 blends outdoor tables 0 and 1 by about 0.5: the weight halved.
    ASSERT_NEAR(w.x_table.weight, 0x8000, 4);
    // The 16-bit field stores the weight halved; for example, 0x8000 >> 1 = 0x4000.
    EXPECT_EQ(U16(p, 60), static_cast<uint32_t>(w.x_table.weight >> 1));
    EXPECT_EQ(p[62], 0);
    EXPECT_EQ(p[63], 1);
    EXPECT_EQ(I32(p, 64), Fix(0.5273));
    EXPECT_EQ(I32(p, 68), Fix(0.6934));
    EXPECT_EQ(I32(p, 72), Fix(0.5));
    EXPECT_EQ(I32(p, 76), 0);
    EXPECT_EQ(I32(p, 80), ZtFixDiv(Fix(0.5273), Fix(0.5)));
    // Reference 0.6934 over a module value of 0 under ZtFixDiv's zero-divisor rule gives
    // 0x7FFFFFFF.
    EXPECT_EQ(U32(p, 84), 0x7FFFFFFFu);
    // No flash yet: every flash field is zero.
    for (size_t at = 88; at < 168; at += 4) EXPECT_EQ(U32(p, at), 0u) << at;
    // The planted post-preferred mode of 3.
    EXPECT_EQ(U32(p, 168), 3u);
    // Six sets of three 32-bit counts, 12 bytes each, filling offsets 172 to 243.
    for (int set = 0; set < 6; ++set) {
        uint32_t c128 = 0, c192 = 0, white = 0;
        ZtAwbGetBlockCountEx(h.engine(), set, &c128, &c192, &white);
        EXPECT_EQ(U32(p, 172 + 12 * set), c128);
        EXPECT_EQ(U32(p, 176 + 12 * set), c192);
        EXPECT_EQ(U32(p, 180 + 12 * set), white);
    }
    int32_t in = 0, out = 0, c = 0, d = 0;
    ZtAwbGetDetectBlockCount(h.engine(), &in, &out, &c, &d);
    EXPECT_EQ(I32(p, 244), in);
    EXPECT_EQ(I32(p, 248), out);
    EXPECT_EQ(in, 432);
    EXPECT_EQ(p[252], 1);
    EXPECT_EQ(p[253], 0xFF);
    EXPECT_EQ(p[254], 0xEE);
    EXPECT_EQ(p[255], 0xEE);
    ExpectWords(p, 256, w.sup.led_adjust_matrix, 9, "LED adjust matrix");
    // The camera mode of 2, widened to a whole word.
    EXPECT_EQ(I32(p, 292), 2);
    ExpectWords(p, 296, bv_log, 4, "BV history");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(U32(p, 312 + 4 * i), xy_log[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p[328 + i], index_log[i]);
    ExpectWords(p, 332, w.correction_matrix, 9, "correction matrix");
    EXPECT_EQ(I32(p, 368), 1);  // widened to 0 or 1
    const int32_t faces[6] = {w.face_x, w.face_y, w.face_white_x, w.face_white_y, w.background_x, w.background_y};
    ExpectWords(p, 372, faces, 6, "face points");
    EXPECT_EQ(I32(p, 396), Fix(0.25));
    ExpectWords(p, 400, face_record, 5, "face record");
    // The system face mode stored as 16 bits, followed by two untouched bytes.
    EXPECT_EQ(U16(p, 420), 1u);
    EXPECT_EQ(p[422], 0xEE);
    EXPECT_EQ(p[423], 0xEE);
    EXPECT_EQ(I32(p, 424), Fix(0.6));
    EXPECT_EQ(I32(p, 428), Fix(0.7));
    EXPECT_EQ(I32(p, 432), gttZtAwbWrapTuning0.default_flash_xy[0]);
    EXPECT_EQ(I32(p, 436), gttZtAwbWrapTuning0.default_flash_xy[1]);
    // The planted valid-block count, which equals the indoor detect count of 432 checked earlier.
    EXPECT_EQ(U32(p, 440), 432u);
    EXPECT_EQ(p[444], 1);
    EXPECT_EQ(p[445], 0xEE);
    EXPECT_EQ(p[446], 0xEE);
    EXPECT_EQ(p[447], 0xEE);
    EXPECT_EQ(U32(p, 448), 17u);
    EXPECT_EQ(I32(p, 452), Fix(0.35));
    EXPECT_EQ(I32(p, 456), Fix(0.012));
    // The correction matrix of a daylight frame at BV 9.4 is the identity;
    // the adjust matrix too (the product's tables).
    EXPECT_EQ(I32(p, 332), 65536);
    EXPECT_EQ(I32(p, 24), 65536);
}

}  // namespace
