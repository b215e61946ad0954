#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "banded_convert.h"
#include "box_filter.h"
#include "integral_image.h"
#include "kitbase_test.h"
#include "refocus_driver.h"
#include "refocus_object.h"
#include "refocus_stages.h"
#include "refocus_test_util.h"

namespace {

using RefocusRender = RefocusSuite;

// Owns the refocus object of a test as a handle would.
struct Slot {
    RefocusEngine* object = nullptr;
    ~Slot() { delete object; }
};

// A smooth test picture with some texture, as NV21.
void PaintScene(TestImage& image, uint32_t seed) {
    std::mt19937 rng(seed);
    cv::Mat luma = image.Luma();
    for (int32_t y = 0; y < luma.rows; ++y) {
        for (int32_t x = 0; x < luma.cols; ++x) {
            luma.at<uint8_t>(y, x) = static_cast<uint8_t>(60 + (x * 3 + y * 2) % 120 + (rng() % 16));
        }
    }
    cv::Mat chroma = image.Chroma();
    for (int32_t y = 0; y < chroma.rows; ++y) {
        for (int32_t x = 0; x < chroma.cols; ++x) {
            chroma.at<cv::Vec2b>(y, x) = cv::Vec2b(static_cast<uint8_t>(100 + x % 50), static_cast<uint8_t>(90 + y % 70));
        }
    }
}

TEST(RefocusTables, BlendTableFollowsItsRows) {
    const uint8_t maxima[19] = {90, 85, 79, 74, 69, 64, 59, 55, 50, 45, 40, 35, 30, 25, 21, 16, 12, 8, 4};
    for (int32_t i = 0; i < 256; ++i) {
        const bool bumped = i == 91 || i == 145 || i == 182 || i == 219 || i == 236;
        ASSERT_EQ(kBlendTable[0][i], i * 90 / 256 + 1 + bumped) << i;
    }
    for (int32_t r = 0; r < 128; ++r) {
        EXPECT_EQ(kBlendTable[r][0], 1);
        EXPECT_EQ(kBlendTable[r][255], r < 19 ? maxima[r] : 1) << r;
        for (int32_t i = 0; i < 255; ++i) ASSERT_LE(kBlendTable[r][i], kBlendTable[r][i + 1]) << r << "," << i;
    }
    // Columns 0..16 of a few rows, as the renderer's gain of 16 reads them.
    const std::vector<uint8_t> row1 = {1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6};
    const std::vector<uint8_t> row9 = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3};
    const std::vector<uint8_t> row14 = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
    EXPECT_EQ(std::vector<uint8_t>(kBlendTable[1], kBlendTable[1] + 17), row1);
    EXPECT_EQ(std::vector<uint8_t>(kBlendTable[9], kBlendTable[9] + 17), row9);
    EXPECT_EQ(std::vector<uint8_t>(kBlendTable[14], kBlendTable[14] + 17), row14);
    EXPECT_EQ(kBlendTable[15][16], 1);
}

TEST(RefocusTables, DefocusAndWeightsFollowTheirFormulas) {
    EXPECT_EQ(BlendRowRate(0), 65536 / 112);
    EXPECT_EQ(BlendRowRate(120), 65536 / 112);
    EXPECT_EQ(BlendRowRate(200), 65536 / 32);
    EXPECT_EQ(BlendRowRate(231), 65536);
    EXPECT_EQ(BlendRowRate(255), 65536);

    struct Case {
        int32_t value, focus;
        DefocusValues expected;
    };
    const int32_t r200 = BlendRowRate(200), r100 = BlendRowRate(100);
    const Case cases[] = {
        {200, 200, {1, 127, 126}},  // at the focus
        {219, 200, {19, 2, 108}},   // 127 - (19 * 212 * 2048 >> 16) = 2
        {220, 200, {20, 0, 107}},   // the blend row reaches 0 at a distance of 20
        {190, 200, {10, 61, 117}},  // 10 below: still falls
        {189, 200, {11, 127, 116}}, // more than 10 below: 127
        {0, 200, {127, 127, 1}},
        {255, 100, {127, 0, 1}},
        {110, 100, {10, 127 - ((10 * 212 * (65536 / 112)) >> 16), 117}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const DefocusValues v = Defocus(c.value, c.focus, c.focus == 200 ? r200 : r100);
        EXPECT_EQ(v.defocus, c.expected.defocus);
        EXPECT_EQ(v.blendRow, c.expected.blendRow);
        EXPECT_EQ(v.closeness, c.expected.closeness);
    }

    // At the focus (closeness 126) a weight is its table entry; the largest
    // is 6 * 126 with a gain of 16, and the limit caps it.
    EXPECT_EQ(BlendWeight(0, 16, 126, 1000), 6);
    EXPECT_EQ(BlendWeight(0, 16, 1, 1000), 756);
    EXPECT_EQ(BlendWeight(0, 16, 1, 500), 500);
    EXPECT_EQ(BlendWeight(60, 0, 1, 1000), 126);
}

// Worked examples of the boundary layer at a focus tolerance of 6 and of its
// blend, k = (rise << 20) / gap truncated, out = ((2^20 - k) layer + k blurred
// + 2^19) >> 20.
TEST(RefocusTables, BoundaryLayerAndItsBlend) {
    struct Member {
        int32_t dilated, amount;
        bool in;
    };
    const Member members[] = {
        {18, 11, true},   // 7 above, 11 below 12
        {17, 11, false},  // exactly the tolerance above
        {19, 12, false},  // the amount at twice the tolerance
        {17, 10, true},
        {255, 0, true},
    };
    for (const Member& m : members) {
        EXPECT_EQ(InBoundaryLayer(m.dilated, m.amount, 6), m.in) << m.dilated << " " << m.amount;
    }
    EXPECT_FALSE(InBoundaryLayer(255, 0, 0));  // no tolerance, no layer

    struct Blend {
        uint8_t layer, blurred, rise, gap, expected;
    };
    const Blend blends[] = {
        {200, 10, 0, 7, 200},  // no rise: the layer
        {200, 10, 7, 7, 10},   // k = 2^20: the blurred value
        {0, 1, 1, 2, 1},       // 2^19 + 2^19 = 2^20: the half rounds up
        {1, 0, 1, 2, 1},
        {0, 3, 1, 6, 0},       // k = 174762: 3 k + 2^19 = 2^20 - 2, the truncated k stays below the half
        {100, 200, 1, 3, 133}, // k = 349525: (699051 x 100 + 349525 x 200 + 2^19) >> 20
        {255, 0, 2, 3, 85},    // k = 699050: (349526 x 255 + 2^19) >> 20
    };
    for (const Blend& b : blends) {
        EXPECT_EQ(BoundaryBlend(b.layer, b.blurred, b.rise, b.gap), b.expected)
            << int(b.layer) << " " << int(b.blurred) << " " << int(b.rise) << "/" << int(b.gap);
    }
}

// The word test of 16 bytes against a byte-by-byte one: every threshold it
// takes, every value at every position, among neighbours at the threshold,
// just above it and at the top bits' edges (where borrows and the ~x mask
// decide).
TEST(RefocusTables, SixteenBytesBelowEqualsPlainTest) {
    for (int32_t u = 1; u <= 128; ++u) {
        const uint64_t everyByte = kEveryByte * static_cast<uint64_t>(u);
        for (const int32_t filler : {u, u + 1, 127, 128, 255}) {
            for (int32_t at = 0; at < 16; ++at) {
                for (int32_t v = 0; v < 256; ++v) {
                    uint8_t run[16];
                    for (uint8_t& b : run) b = static_cast<uint8_t>(filler);
                    run[at] = static_cast<uint8_t>(v);
                    bool plain = false;
                    for (const uint8_t b : run) plain = plain || b < u;
                    ASSERT_EQ(SixteenHaveByteBelow(run, everyByte), plain)
                        << "u " << u << " filler " << filler << " at " << at << " v " << v;
                }
            }
        }
    }
}

// An object bound to a 128 x 96 NV21 image and prepared with `map`.
std::unique_ptr<RefocusEngine> Prepared(TaskEngine* engine, TestImage& src, TestImage& dst, const cv::Mat& map) {
    auto e = std::make_unique<RefocusEngine>(engine);
    EXPECT_EQ(e->BindImages(&src.desc, &dst.desc), 0);
    e->highlightStrength = 2;
    e->highlightGain = 16;
    EXPECT_EQ(e->PrepareGuide(map, 0, 255), 0);
    EXPECT_EQ(e->StretchDisparityRange(map), 0);
    return e;
}

TEST_F(RefocusRender, RangesToleranceAndRampEnd) {
    TestImage src(OSIM_FMT_NV21, 128, 96), dst(OSIM_FMT_NV21, 128, 96);
    PaintScene(src, 3);
    // Values 60 to 100, focus at the minimum: near 0, far = maxRange = 40.
    const cv::Mat map = StepMap(48, 64, 30, 60, 100);
    auto e = Prepared(engine_, src, dst, map);
    ASSERT_EQ(e->SetBlurRadius(10), 0);
    for (float scale : {1.0f, 2.0f}) {
        e->rangeScale = scale;
        ASSERT_EQ(e->RenderBlur(map, 60), 0);
        EXPECT_EQ(e->nearRange, 0);
        EXPECT_EQ(e->farRange, 40);
        EXPECT_EQ(e->maxRange, 40);
        EXPECT_EQ(e->focusTolerance, 6);
        EXPECT_EQ(e->blurRampEnd, scale == 1.0f ? 36 : 50);
    }
}

// Element (y, x) of an integral of the plane padded by `pad` (reflect-101),
// summed pixel by pixel.
int64_t BruteIntegral(const cv::Mat& plane, int32_t pad, int32_t y, int32_t x, int32_t channel) {
    int64_t sum = 0;
    for (int32_t py = 0; py < y; ++py) {
        for (int32_t px = 0; px < x; ++px) {
            const int32_t sy = cv::borderInterpolate(py - pad, plane.rows, cv::BORDER_REFLECT_101);
            const int32_t sx = cv::borderInterpolate(px - pad, plane.cols, cv::BORDER_REFLECT_101);
            if (plane.depth() == CV_16S) {
                sum += plane.ptr<int16_t>(sy)[sx];
            } else {
                sum += plane.ptr<uint8_t>(sy)[sx * plane.channels() + channel];
            }
        }
    }
    return sum;
}

// Weights without highlight and highlight-zone rows without strong weights
// around them take short cuts: both planes equal their plain forms (the
// weight formula pixel by pixel, the box mean over the whole plane) on a
// picture with highlights in one part only.
TEST_F(RefocusRender, WeightsAndHighlightZoneEqualTheirPlainForms) {
    TestImage src(OSIM_FMT_NV21, 96, 72), dst(OSIM_FMT_NV21, 96, 72);
    PaintScene(src, 5);
    cv::Mat(src.Luma()(cv::Rect(40, 10, 20, 20))).setTo(255);
    auto e = Prepared(engine_, src, dst, RampMap(36, 48));
    ASSERT_EQ(e->SetBlurRadius(14), 0);
    ASSERT_EQ(e->RenderBlur(e->stretchedMap, 60), 0);
    const RenderPlanes& p = e->work;
    const int32_t h = e->highlightZone.rows, w = e->highlightZone.cols;
    const int32_t limit = INT32_MAX / (e->lumaKernels.back()->area * 255);
    int32_t highlighted = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t hl = e->highlightWeight.at<uint8_t>(y, x);
            highlighted += hl != 0;
            ASSERT_EQ(p.blendWeight.at<int16_t>(y, x),
                      BlendWeight(p.halfRow.at<uint8_t>(y, x), hl, p.halfCloseness.at<uint8_t>(y, x), limit))
                << y << "," << x;
        }
    }
    EXPECT_GT(highlighted, 0);
    EXPECT_LT(highlighted, h * w / 2);

    cv::Mat zone(h, w, CV_8UC1);
    ASSERT_EQ(BoxMeanFilter(nullptr, p.strongMask.data, static_cast<int32_t>(p.strongMask.step[0]), zone.data,
                            static_cast<int32_t>(zone.step[0]), w, h, e->lumaApertureSize / 2),
              0);
    EXPECT_EQ(cv::countNonZero(zone != e->highlightZone), 0);
    // Set in part: rows with strong weights near them and rows without.
    EXPECT_GT(cv::countNonZero(zone.rowRange(0, h / 2)), 0);
    EXPECT_EQ(cv::countNonZero(zone.rowRange(h - 4, h)), 0);
}

TEST_F(RefocusRender, WeightsStayBoundedAndIntegralsEqualBruteForce) {
    TestImage src(OSIM_FMT_NV21, 96, 72), dst(OSIM_FMT_NV21, 96, 72);
    PaintScene(src, 5);
    cv::Mat(src.Luma()(cv::Rect(40, 10, 20, 20))).setTo(255);  // highlights
    const cv::Mat map = RampMap(36, 48);
    auto e = Prepared(engine_, src, dst, map);
    ASSERT_EQ(e->SetBlurRadius(14), 0);
    const int32_t focus = 60;
    ASSERT_EQ(e->RenderBlur(e->stretchedMap, focus), 0);

    // The same weights as the render's.
    cv::Mat weight(e->guideLuma.size(), CV_16SC1), strong(e->guideLuma.size(), CV_8UC1);
    const int32_t area = e->lumaKernels.back()->area;
    ASSERT_EQ(BuildBlurAmount(*e, e->stretchedMap, focus, weight, strong, area), 0);
    double lo = 0, hi = 0;
    cv::minMaxIdx(weight, &lo, &hi);
    EXPECT_GE(lo, 1);
    EXPECT_LE(hi, std::min(756, INT32_MAX / (area * 255)));
    EXPECT_GT(cv::countNonZero(strong), 0);
    EXPECT_EQ(cv::countNonZero(strong), cv::countNonZero(weight > 368));

    const int32_t p = e->lumaApertureSize / 2;
    const int32_t t = std::max(1, e->lumaApertureSize / 4);
    cv::Mat chromaWeight;
    cv::resize(weight, chromaWeight, e->guideChroma.size(), 0, 0, cv::INTER_LINEAR);
    std::mt19937 rng(9);
    for (int32_t trial = 0; trial < 40; ++trial) {
        // The luma integral holds luma x weight and the weight side by side.
        const int32_t y = static_cast<int32_t>(rng() % e->lumaWeightedSum.rows);
        const int32_t x = static_cast<int32_t>(rng() % e->lumaWeightedSum.cols);
        ASSERT_EQ(e->lumaWeightedSum.at<cv::Vec2i>(y, x)[1], BruteIntegral(weight, p, y, x, 0));
        // luma x weight, summed pixel by pixel.
        int64_t product = 0;
        for (int32_t py = 0; py < y; ++py) {
            for (int32_t px = 0; px < x; ++px) {
                const int32_t sy = cv::borderInterpolate(py - p, weight.rows, cv::BORDER_REFLECT_101);
                const int32_t sx = cv::borderInterpolate(px - p, weight.cols, cv::BORDER_REFLECT_101);
                product += int64_t{weight.at<int16_t>(sy, sx)} * e->guideLuma.at<uint8_t>(sy, sx);
            }
        }
        ASSERT_EQ(e->lumaWeightedSum.at<cv::Vec2i>(y, x)[0], product);
        const int32_t cy = static_cast<int32_t>(rng() % e->chromaWeightSum.rows);
        const int32_t cx = static_cast<int32_t>(rng() % e->chromaWeightSum.cols);
        ASSERT_EQ(e->chromaWeightSum.at<int32_t>(cy, cx), BruteIntegral(chromaWeight, t, cy, cx, 0));
    }
}

TEST_F(RefocusRender, GroupsEqualPixelsWhereTheirLevelsAgree) {
    TestImage src(OSIM_FMT_NV21, 128, 96), dst(OSIM_FMT_NV21, 128, 96);
    PaintScene(src, 7);
    const cv::Mat map = RampMap(48, 64);
    auto e = Prepared(engine_, src, dst, map);
    ASSERT_EQ(e->SetBlurRadius(35), 0);
    ASSERT_EQ(e->RenderBlur(e->stretchedMap, 200), 0);

    // Levels constant over every group of four, and a highlight zone that is
    // set on whole groups: the group path must give the pixel path's bytes.
    cv::Mat levels(e->blurAmount.size(), CV_8UC1), zone(e->blurAmount.size(), CV_8UC1);
    for (int32_t y = 0; y < levels.rows; ++y) {
        for (int32_t x = 0; x < levels.cols; ++x) {
            levels.at<uint8_t>(y, x) = static_cast<uint8_t>((x / 4 * 7 + y * 3) % 140);
            zone.at<uint8_t>(y, x) = (x / 4 + y) % 3 == 0 ? 200 : 0;
        }
    }
    const int32_t p = e->lumaApertureSize / 2;
    LumaLayer layer{&levels, &e->guideLuma, &zone,
                    reinterpret_cast<const uint32_t*>(e->lumaWeightedSum.ptr<int32_t>(p)) + 2 * p,
                    static_cast<int32_t>(e->lumaWeightedSum.step1(0)), &e->lumaKernels, e->lumaKernelCount,
                    e->focusTolerance,
                    static_cast<float>(e->blurRampEnd - e->focusTolerance) / static_cast<float>(e->lumaKernelCount)};
    cv::Mat flags;
    VariationFlags(levels, flags);
    EXPECT_EQ(cv::countNonZero(flags), 0);
    for (int32_t y = 0; y < levels.rows; ++y) {
        for (int32_t x = 0; x + 4 <= levels.cols; x += 4) {
            uint8_t group[4];
            LumaLayerGroup(layer, y, x, group);
            for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(group[i], LumaLayerPixel(layer, y, x + i)) << y << "," << x + i;
        }
    }
    // Pairs of groups, with levels shared by eight pixels: eight lanes where
    // neither group blends, one group at a time where one does.
    cv::Mat pairLevels(levels.size(), CV_8UC1);
    for (int32_t y = 0; y < levels.rows; ++y) {
        for (int32_t x = 0; x < levels.cols; ++x) pairLevels.at<uint8_t>(y, x) = static_cast<uint8_t>((x / 8 * 7 + y * 3) % 140);
    }
    LumaLayer pairLayer = layer;
    pairLayer.levels = &pairLevels;
    for (int32_t y = 0; y < levels.rows; ++y) {
        for (int32_t x = 0; x + 8 <= levels.cols; x += 4) {
            uint8_t groups[8];
            LumaLayerGroups(pairLayer, y, x, groups);
            for (int32_t i = 0; i < 8; ++i) {
                ASSERT_EQ(groups[i], LumaLayerPixel(pairLayer, y, x + i)) << y << "," << x + i;
            }
        }
    }

    const int32_t t = std::max(1, e->lumaApertureSize / 4);
    ChromaLayer chroma{&levels, &e->guideChroma,
                       reinterpret_cast<const uint32_t*>(e->chromaWeightedSum.ptr<int32_t>(t)) + 2 * t,
                       reinterpret_cast<const uint32_t*>(e->chromaWeightSum.ptr<int32_t>(t)) + t,
                       static_cast<int32_t>(e->chromaWeightedSum.step1(0)),
                       static_cast<int32_t>(e->chromaWeightSum.step1(0)), &e->chromaKernels, e->chromaKernelCount,
                       e->focusTolerance,
                       static_cast<float>(e->blurRampEnd - e->focusTolerance) / static_cast<float>(e->chromaKernelCount + 1)};
    for (int32_t i = 0; i < e->guideChroma.rows; ++i) {
        for (int32_t j = 0; j + 4 <= e->guideChroma.cols; j += 4) {
            uint8_t group[8];
            ChromaLayerGroup(chroma, i, j, group);
            for (int32_t k = 0; k < 4; ++k) {
                uint8_t pair[2];
                ChromaLayerPixel(chroma, i, j + k, pair);
                ASSERT_EQ(group[2 * k], pair[0]);
                ASSERT_EQ(group[2 * k + 1], pair[1]);
            }
        }
    }

    // The flags: a group whose spread leaves mean +/- 1.
    const cv::Mat rows = (cv::Mat_<uint8_t>(1, 12) << 10, 11, 11, 12, 10, 10, 10, 13, 5, 5, 5, 5);
    VariationFlags(rows, flags);
    EXPECT_EQ(flags.at<uint8_t>(0, 0), 0);
    EXPECT_EQ(flags.at<uint8_t>(0, 1), 255);
    EXPECT_EQ(flags.at<uint8_t>(0, 2), 0);
}

}  // namespace
