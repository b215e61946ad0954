/*
 * Checks the colour dispatcher mcvColorCvt against the member tables. Each member is called once
 * directly and once through mcvColorCvt, on images Make builds from the same seeds, and the two
 * results and planes must match. Any pair of listed codes that no table holds must return
 * MCV_ERR_ARG and write nothing. Further cases cover undersized sources, null planes, short
 * pitches and null descriptors, the worker ids mcvColorCvtFunc gives each pair, and how
 * SplitEvenBands places band starts on even rows.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "color_band.h"
#include "mcv_color.h"
#include "tests/color_member_tables.h"
#include "tests/color_test_images.h"

using namespace colortest;

namespace {

// The four tables whose members call converters directly or through Raw. The ThroughCvt tables
// repeat pairs already in kRepack and kRgbRepack, so they stay out of the pair count.
std::vector<const Member*> AllMembers() { return MembersOf({&kYuvToRgb, &kRgbToYuv, &kRepack, &kRgbRepack}); }

// Every pair runs its own converter: the same result and the same bytes as
// the direct call, at an even and an odd size.
TEST(ColorDispatch, EveryPairEqualsItsDirectConverter) {
    // Holds every source and destination format pair in the tables. The second half of the test
    // skips these and expects every other pair to be refused.
    std::set<std::pair<PixelFormat, PixelFormat>> pairs;
    for (const Member* m : AllMembers()) {
        pairs.insert({m->src, m->dst});
        // 7x5 gives an odd last column and row, which the even 8x6 size never reaches.
        for (const auto& [w, h] : {std::pair{8, 6}, std::pair{7, 5}}) {
            SCOPED_TRACE(std::string(m->name) + " " + std::to_string(w) + "x" + std::to_string(h));
            Image src = Make(m->src, w, h, m->srcLay, 41);
            // Both destinations start from seed 42, so bytes a converter leaves unwritten are
            // equal in both from the start.
            Image viaCvt = Make(m->dst, w, h, m->dstLay, 42);
            Image direct = Make(m->dst, w, h, m->dstLay, 42);
            // Whatever the direct call returns, success or a refusal of this size, mcvColorCvt
            // must return the same.
            const int32_t expected = m->fn(&src.d, &direct.d);
            EXPECT_EQ(mcvColorCvt(&src.d, &viaCvt.d, kAlpha), expected);
            EXPECT_EQ(viaCvt.planes, direct.planes);
        }
    }
    // 16 + 25 + 24 + 7 = 72 members. A set of 72 therefore also proves that no pair is listed
    // twice.
    EXPECT_EQ(pairs.size(), 72u);

    // Any other pair of known codes is refused and nothing is written.
    const PixelFormat codes[] = {OSIM_FMT_BGR565, OSIM_FMT_RGB565, OSIM_FMT_BGR888,  OSIM_FMT_RGB888,
                                 OSIM_FMT_BGRA8888, OSIM_FMT_ARGB8888, OSIM_FMT_RGBA8888, OSIM_FMT_YUYV,
                                 OSIM_FMT_YVYU, OSIM_FMT_UYVY, OSIM_FMT_VYUY, OSIM_FMT_I420, OSIM_FMT_I422V,
                                 OSIM_FMT_I422H, OSIM_FMT_I444, OSIM_FMT_YV12, OSIM_FMT_YV24, OSIM_FMT_GRAY8,
                                 OSIM_FMT_PLANE32, OSIM_FMT_NV12, OSIM_FMT_NV21, OSIM_FMT_LPI422H,
                                 OSIM_FMT_TWO_PLANE, OSIM_FMT_NV41};
    // Every plane pointer below aliases one 4096-byte buffer, and 8 rows at pitch 32 stay within
    // its first 256 bytes.
    std::vector<uint8_t> in(4096, 9), out(4096, 0);
    for (PixelFormat s : codes) {
        for (PixelFormat d : codes) {
            if (pairs.count({s, d}) != 0) continue;
            OSIM_OFFSCREEN a{s, 8, 8, {in.data(), in.data(), in.data()}, {32, 32, 32}};
            OSIM_OFFSCREEN b{d, 8, 8, {out.data(), out.data(), out.data()}, {32, 32, 32}};
            EXPECT_EQ(mcvColorCvt(&a, &b, 0), MCV_ERR_ARG) << std::hex << s << " to " << d;
        }
    }
    // out is still all zeros, so no refused pair wrote a byte, even though each was given a
    // writable buffer.
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 0));
}

// The raw-buffer pairs walk the destination and check the source against it,
// as the descriptor members do: a smaller source is refused, not read past.
TEST(ColorDispatch, RawPairsCheckBothDescriptors) {
    // Each size makes the source smaller than the destination: far smaller, two rows short, or two
    // columns short.
    const struct {
        int32_t srcW, srcH, dstW, dstH;
    } sizes[] = {{2, 2, 64, 64}, {8, 6, 8, 8}, {6, 8, 8, 8}};
    for (const Member* m : MembersOf({&kRepackThroughCvt, &kRgbRepackThroughCvt})) {
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(m->name) + " " + std::to_string(s.srcW) + "x" + std::to_string(s.srcH));
            Image src = Make(m->src, s.srcW, s.srcH, m->srcLay, 1);
            Image dst = Make(m->dst, s.dstW, s.dstH, m->dstLay, 2);
            // The snapshot must come back unchanged, so the refusal has to come before any row is
            // converted.
            const auto before = dst.planes;
            EXPECT_EQ(mcvColorCvt(&src.d, &dst.d, 0), MCV_ERR_ARG);
            EXPECT_EQ(dst.planes, before);
        }
    }
}

// Every member, on each plane it reads or writes: a null plane or a pitch one
// byte short of the row is refused and nothing is written (the planes are
// exactly sized, so a member that went ahead would be caught reading or
// writing past them).
TEST(ColorDispatch, EveryMemberRefusesNullPlanesAndShortPitches) {
    // Raw members pass no pitches, so they cannot be spoilt this way. Their descriptor form is
    // covered by the ThroughCvt members added next.
    std::vector<const Member*> members;
    for (const Member* m : AllMembers()) {
        if (!m->raw) members.push_back(m);
    }
    for (const Member* m : MembersOf({&kRepackThroughCvt, &kRgbRepackThroughCvt})) members.push_back(m);
    for (const Member* m : members) {
        for (const bool spoilSource : {true, false}) {
            Image probe = Make(spoilSource ? m->src : m->dst, 6, 4, spoilSource ? m->srcLay : m->dstLay, 0);
            for (size_t k = 0; k < probe.planes.size(); ++k) {
                for (const bool null : {true, false}) {
                    if (!null && probe.lay == C) continue;  // a contiguous block has no pitches to take
                    SCOPED_TRACE(std::string(m->name) + (spoilSource ? " source" : " destination") + " plane " +
                                 std::to_string(k) + (null ? " null" : " pitch short"));
                    Image src = Make(m->src, 6, 4, m->srcLay, 1);
                    Image dst = Make(m->dst, 6, 4, m->dstLay, 2);
                    const auto before = dst.planes;
                    Image& spoilt = spoilSource ? src : dst;
                    if (null) {
                        spoilt.d.plane[k] = nullptr;
                    } else {
                        // Lowers the pitch by Make's padding plus one, leaving it one byte under
                        // the row's width in bytes.
                        spoilt.d.pitch[k] -= spoilt.pad + 1;
                    }
                    EXPECT_EQ(m->fn(&src.d, &dst.d), MCV_ERR_ARG);
                    EXPECT_EQ(dst.planes, before);
                }
            }
        }
    }
}

TEST(ColorDispatch, NullsAlphaAndWorkerIds) {
    Image nv21 = Make(OSIM_FMT_NV21, 4, 4, P, 43);
    Image rgba = Make(OSIM_FMT_RGBA8888, 4, 4, P, 44);
    EXPECT_EQ(mcvColorCvt(nullptr, &rgba.d, 0), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorCvt(&nv21.d, nullptr, 0), MCV_ERR_NULL);
    ASSERT_EQ(mcvColorCvt(&nv21.d, &rgba.d, 0x1FF), MCV_OK);
    // Only the low byte of 0x1FF, which is 0xFF, is applied, so the alpha byte of the RGBA pixel
    // at (3,3) reads 0xFF.
    EXPECT_EQ(RgbAt(rgba, 3, 3)[3], 0xFF);

    // The worker ids of the multi-threaded conversion.
    const struct {
        PixelFormat s, d;
        int32_t id;
    } ids[] = {
        {OSIM_FMT_NV21, OSIM_FMT_RGBA8888, 0},   {OSIM_FMT_NV21, OSIM_FMT_RGB888, 1},    {OSIM_FMT_NV21, OSIM_FMT_BGR888, 2},
        {OSIM_FMT_NV21, OSIM_FMT_I420, 3},       {OSIM_FMT_NV21, OSIM_FMT_BGRA8888, 4},  {OSIM_FMT_NV12, OSIM_FMT_I420, 5},
        {OSIM_FMT_NV12, OSIM_FMT_RGBA8888, 6},   {OSIM_FMT_NV12, OSIM_FMT_BGRA8888, 7},  {OSIM_FMT_I420, OSIM_FMT_RGBA8888, 8},
        {OSIM_FMT_I420, OSIM_FMT_RGB888, 9},     {OSIM_FMT_I420, OSIM_FMT_NV21, 10},     {OSIM_FMT_I420, OSIM_FMT_YUYV, 11},
        {OSIM_FMT_I420, OSIM_FMT_BGRA8888, 12},  {OSIM_FMT_I420, OSIM_FMT_BGR888, 13},   {OSIM_FMT_RGBA8888, OSIM_FMT_NV21, 14},
        {OSIM_FMT_RGBA8888, OSIM_FMT_NV12, 15},  {OSIM_FMT_RGBA8888, OSIM_FMT_I420, 16}, {OSIM_FMT_BGRA8888, OSIM_FMT_NV21, 17},
        {OSIM_FMT_BGRA8888, OSIM_FMT_NV12, 18},  {OSIM_FMT_BGRA8888, OSIM_FMT_I420, 19}, {OSIM_FMT_RGB888, OSIM_FMT_I420, 20},
        {OSIM_FMT_BGR888, OSIM_FMT_I420, 21},    {OSIM_FMT_BGR888, OSIM_FMT_NV21, 22},   {OSIM_FMT_I422H, OSIM_FMT_I420, 23},
        {OSIM_FMT_I422H, OSIM_FMT_NV21, 24},     {OSIM_FMT_I422H, OSIM_FMT_NV12, 25},    {OSIM_FMT_I422H, OSIM_FMT_YUYV, 26},
        {OSIM_FMT_I422H, OSIM_FMT_LPI422H, 27},  {OSIM_FMT_I422V, OSIM_FMT_I420, 28},    {OSIM_FMT_I422V, OSIM_FMT_NV21, 29},
        {OSIM_FMT_I422V, OSIM_FMT_NV12, 30},     {OSIM_FMT_I422V, OSIM_FMT_YUYV, 31},    {OSIM_FMT_I422V, OSIM_FMT_LPI422H, 32},
        {OSIM_FMT_I444, OSIM_FMT_I420, 33},      {OSIM_FMT_I444, OSIM_FMT_NV21, 34},     {OSIM_FMT_I444, OSIM_FMT_NV12, 35},
        {OSIM_FMT_I444, OSIM_FMT_YUYV, 36},      {OSIM_FMT_I444, OSIM_FMT_LPI422H, 37},  {OSIM_FMT_BGRA8888, OSIM_FMT_LPI422H, 38},
        {OSIM_FMT_LPI422H, OSIM_FMT_BGRA8888, 39}, {OSIM_FMT_RGBA8888, OSIM_FMT_LPI422H, 40}, {OSIM_FMT_LPI422H, OSIM_FMT_RGBA8888, 41},
    };
    // Every field except the formats is zeroed, so the expected id depends on the format pair
    // alone.
    for (const auto& e : ids) {
        OSIM_OFFSCREEN a{}, b{};
        a.format = e.s, b.format = e.d;
        EXPECT_EQ(mcvColorCvtFunc(&a, &b), e.id) << std::hex << e.s << " to " << e.d;
    }
    OSIM_OFFSCREEN a{}, b{};
    a.format = OSIM_FMT_NV21, b.format = OSIM_FMT_NV12;
    EXPECT_EQ(mcvColorCvtFunc(&a, &b), -1);
    b.format = OSIM_FMT_RGB888;
    a.format = OSIM_FMT_YUYV;
    // YUYV to RGB888 is a direct member yet has no band worker, so it gets no id.
    EXPECT_EQ(mcvColorCvtFunc(&a, &b), -1);  // a converter without band worker
    EXPECT_EQ(mcvColorCvtFunc(nullptr, &b), -1);
}

TEST(ColorDispatch, BandsAreCutOnEvenRows) {
    // Checks that the bands are contiguous, start on even rows and end at height, then returns
    // each band's height.
    auto heights = [](int32_t height, int32_t bands) {
        int32_t first[16], end[16];
        SplitEvenBands(height, bands, first, end);
        std::vector<int32_t> h;
        for (int32_t k = 0; k < bands; ++k) {
            EXPECT_EQ(first[k], k == 0 ? 0 : end[k - 1]);
            EXPECT_EQ(first[k] % 2, 0);
            h.push_back(end[k] - first[k]);
        }
        EXPECT_EQ(end[bands - 1], height);
        return h;
    };
    // 1080 rows are 540 row pairs over 16 bands: 33 pairs each, with 12 left over for the last 12
    // bands, giving 4 bands of 66 and 12 of 68. 481 rows are 240 pairs, 15 per band, and the odd
    // last row joins the last band, making it 31.
    std::vector<int32_t> h1080(4, 66), h481(15, 30);
    h1080.insert(h1080.end(), 12, 68);
    h481.push_back(31);
    EXPECT_EQ(heights(1080, 16), h1080);
    EXPECT_EQ(heights(481, 16), h481);
    // 7 rows are 3 pairs over 4 bands: none each, one extra for each of the last three, and the
    // odd row to the last band. The first band is therefore empty.
    EXPECT_EQ(heights(7, 4), (std::vector<int32_t>{0, 2, 2, 3}));
}

}  // namespace
