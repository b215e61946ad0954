#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kitbase_test.h"
#include "osim_types.h"
#include "scaling.h"
#include "scaling_internal.h"

namespace {

// The OpenCV references run on the calling thread: their thread pool is not
// what these tests check, and its workers are not instrumented for
// ThreadSanitizer.
class SerialOpenCv : public testing::Environment {
public:
    void SetUp() override { cv::setNumThreads(0); }
};
testing::Environment* const kSerialOpenCv = testing::AddGlobalTestEnvironment(new SerialOpenCv);

cv::Mat RandomPlane(int rows, int cols, int type, int seed) {
    cv::Mat m(rows, cols, type);
    cv::theRNG().state = static_cast<uint64_t>(seed);
    cv::randu(m, 0, 256);
    return m;
}

// A matrix with padding after each row, so that pitches differ from widths.
cv::Mat Padded(int rows, int cols, int type, uint8_t fill = 0xA5) {
    cv::Mat whole(rows, cols + 7, type, cv::Scalar::all(fill));
    return whole.colRange(0, cols);
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(Scaling, Downscale4xPlaneRoundsTiesToEven) {
    struct Case {
        int sum;
        uint8_t expected;
    };
    for (const Case& c : {Case{40, 2}, Case{56, 4}, Case{24, 2}, Case{8, 0}, Case{4080, 255}}) {
        cv::Mat src(4, 4, CV_8UC1, cv::Scalar(0));
        for (int i = 0; i < c.sum; ++i) ++src.at<uint8_t>(i % 16 / 4, i % 4);
        cv::Mat dst(1, 1, CV_8UC1, cv::Scalar(99));
        Downscale4xPlane(nullptr, 1, src, dst);
        EXPECT_EQ(dst.at<uint8_t>(0, 0), c.expected) << "sum " << c.sum;
    }
    const uint8_t block[] = {0, 1, 1, 0};
    uint8_t out = 0;
    Downscale2xPlane(nullptr, 1, block, 2, 2, 2, &out, 1, 1, 1);
    EXPECT_EQ(out, 1);
}

// The 2x and 4x means of one-channel planes are what INTER_AREA computes
// for integer factors (mean of 4 rounded half up, of 16 rounded half to
// even). For two channels INTER_AREA rounds the mean of 4 half to even, so
// the pairs differ by 1 exactly where the sum is 2 modulo 4.
TEST(Scaling, DownscalesEqualOpenCvAreaResize) {
    const cv::Mat src = RandomPlane(96, 136, CV_8UC1, 1);
    cv::Mat expected4, expected2;
    cv::resize(src, expected4, cv::Size(34, 24), 0, 0, cv::INTER_AREA);
    cv::resize(src, expected2, cv::Size(68, 48), 0, 0, cv::INTER_AREA);
    cv::Mat got4 = Padded(24, 34, CV_8UC1);
    Downscale4xPlane(nullptr, 1, src, got4);
    EXPECT_EQ(MaxDiff(got4, expected4), 0);
    cv::Mat got2 = Padded(48, 68, CV_8UC1);
    Downscale2xPlane(nullptr, 1, src.data, int32_t(src.step), 136, 96, got2.data, int32_t(got2.step), 68, 48);
    EXPECT_EQ(MaxDiff(got2, expected2), 0);

    const cv::Mat uv = RandomPlane(48, 68, CV_8UC2, 2);
    cv::Mat expectedUv;
    cv::resize(uv, expectedUv, cv::Size(34, 24), 0, 0, cv::INTER_AREA);
    cv::Mat gotUv = Padded(24, 34, CV_8UC2);
    Downscale2xUV(nullptr, 1, uv, gotUv);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 34; ++x) {
            for (int c = 0; c < 2; ++c) {
                const int sum = uv.at<cv::Vec2b>(2 * y, 2 * x)[c] + uv.at<cv::Vec2b>(2 * y, 2 * x + 1)[c] +
                                uv.at<cv::Vec2b>(2 * y + 1, 2 * x)[c] + uv.at<cv::Vec2b>(2 * y + 1, 2 * x + 1)[c];
                const int got = gotUv.at<cv::Vec2b>(y, x)[c];
                EXPECT_EQ(got, (sum + 2) >> 2);
                EXPECT_EQ(got - expectedUv.at<cv::Vec2b>(y, x)[c], sum % 4 == 2 && (sum >> 2) % 2 == 0 ? 1 : 0);
            }
        }
    }
}

// Downscale4xUV samples only the central 2x2 pairs of each block.
TEST(Scaling, Downscale4xUVTakesTheCentralPairs) {
    const cv::Mat src = RandomPlane(16, 20, CV_8UC2, 3);
    cv::Mat got = Padded(4, 5, CV_8UC2);
    Downscale4xUV(nullptr, 1, src, got);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            for (int c = 0; c < 2; ++c) {
                const int sum = src.at<cv::Vec2b>(4 * y + 1, 4 * x + 1)[c] + src.at<cv::Vec2b>(4 * y + 1, 4 * x + 2)[c] +
                                src.at<cv::Vec2b>(4 * y + 2, 4 * x + 1)[c] + src.at<cv::Vec2b>(4 * y + 2, 4 * x + 2)[c];
                EXPECT_EQ(got.at<cv::Vec2b>(y, x)[c], (sum + 2) / 4);
            }
        }
    }
    // A source too small for the destination is refused.
    cv::Mat small = RandomPlane(15, 20, CV_8UC2, 4);
    cv::Mat untouched = Padded(4, 5, CV_8UC2, 7);
    Downscale4xUV(nullptr, 1, small, untouched);
    EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 7), 0);
}

// Point subsampling is what INTER_NEAREST does at half size.
TEST(Scaling, SubsamplingEqualsNearestNeighbour) {
    for (int channels : {1, 2}) {
        const cv::Mat src = RandomPlane(31, 45, CV_8UC(channels), 10 + channels);
        cv::Mat expected;
        cv::resize(src, expected, cv::Size(22, 15), 0, 0, cv::INTER_NEAREST);
        cv::Mat got = Padded(15, 22, CV_8UC(channels));
        (channels == 1 ? Subsample2xPlane : Subsample2xUV)(src.data, int32_t(src.step), 45, 31, got.data,
                                                           int32_t(got.step), 22, 15);
        EXPECT_EQ(MaxDiff(got, expected), 0) << channels;
    }
}

TEST(Scaling, UpscaleWorkedExamples) {
    const uint8_t src[] = {10, 20};
    std::vector<int16_t> scratch(16 * 4);
    uint8_t dst[8] = {};
    Upscale2xPlane(nullptr, 8, src, 2, 2, 1, dst, 4, 4, 2, scratch.data());
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{10, 13, 18, 20, 10, 13, 18, 20}));

    // The extra last row repeats the one before it; the padding of the last
    // row, which may belong to someone else, stays as it was.
    const cv::Mat uv = RandomPlane(3, 4, CV_8UC2, 5);
    cv::Mat out = Padded(7, 8, CV_8UC2, 0x5A);
    std::fill_n(out.ptr(5) + 8 * 2, 14, 0x11);
    Upscale2xUV(nullptr, 4, uv.data, int32_t(uv.step), 4, 3, out.data, int32_t(out.step), 8, 7);
    EXPECT_EQ(MaxDiff(out.row(4), out.row(5)), 0);
    EXPECT_EQ(MaxDiff(out.row(5), out.row(6)), 0);
    const uint8_t* pad = out.ptr(6) + 8 * 2;
    EXPECT_EQ(std::count(pad, pad + 14, 0x5A), 14);
}

// Upscale2xPlane aligns pixel centres as INTER_LINEAR does; the averaging
// upscalers put output sample 2x on source sample x, which is an affine
// warp by 2 with replicated borders.
TEST(Scaling, UpscalesAgreeWithOpenCvWithinOne) {
    const cv::Mat src = RandomPlane(37, 53, CV_8UC1, 6);
    cv::Mat expected;
    cv::resize(src, expected, cv::Size(106, 74), 0, 0, cv::INTER_LINEAR);
    cv::Mat got = Padded(74, 106, CV_8UC1);
    std::vector<int16_t> scratch(16 * 106);
    Upscale2xPlane(nullptr, 8, src.data, int32_t(src.step), 53, 37, got.data, int32_t(got.step), 106, 74,
                   scratch.data());
    EXPECT_LE(MaxDiff(got, expected), 1);

    // Any run of rows on its own gives the same bytes as the whole plane.
    for (const auto& [first, end] : {std::pair{0, 74}, std::pair{0, 1}, std::pair{73, 74}, std::pair{1, 2},
                                     std::pair{2, 9}, std::pair{5, 40}, std::pair{30, 74}}) {
        cv::Mat rows = Padded(end - first, 106, CV_8UC1);
        Upscale2xPlaneRows(src.data, int32_t(src.step), 53, 37, rows.data, int32_t(rows.step), first, end,
                           scratch.data());
        EXPECT_EQ(MaxDiff(rows, got.rowRange(first, end)), 0) << first << ".." << end;
    }

    const cv::Mat half = (cv::Mat_<double>(2, 3) << 0.5, 0, 0, 0, 0.5, 0);
    for (int channels : {1, 2}) {
        const cv::Mat s = RandomPlane(37, 53, CV_8UC(channels), 7);
        cv::Mat warped;
        cv::warpAffine(s, warped, half, cv::Size(106, 74), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_REPLICATE);
        cv::Mat out = Padded(74, 106, CV_8UC(channels));
        if (channels == 1) {
            Upscale2xPlaneAvg(nullptr, 8, s.data, int32_t(s.step), 53, 37, out.data, int32_t(out.step), 106, 74);
        } else {
            Upscale2xUV(nullptr, 4, s.data, int32_t(s.step), 53, 37, out.data, int32_t(out.step), 106, 74);
            // Row runs that meet at any source row give the whole enlargement.
            for (int32_t split : {0, 1, 18, 36, 37}) {
                cv::Mat runs = Padded(74, 106, CV_8UC2);
                Upscale2xUVRows(s.data, int32_t(s.step), 53, 37, runs.data, int32_t(runs.step), 0, split);
                Upscale2xUVRows(s.data, int32_t(s.step), 53, 37, runs.ptr(2 * split), int32_t(runs.step), split, 37);
                EXPECT_EQ(MaxDiff(runs, out), 0) << split;
            }
        }
        EXPECT_LE(MaxDiff(out, warped), 1) << channels;
    }
}

TEST(Scaling, ResizeTablesWorkedExamples) {
    struct Case {
        int sw, dw;
        std::vector<int32_t> words;  // word 0, then the column entries
    };
    const Case cases[] = {
        {4, 2, {2, 0 | 64 << 16, 2 | 64 << 16}},
        {2, 4, {3, 0, 0 | 32 << 16, 0 | 96 << 16, 1}},
    };
    for (const Case& c : cases) {
        ResizeTables t{};
        ASSERT_EQ(BuildResizeTables(nullptr, c.sw, 1, 1, c.dw, 1, 8, &t), OSP_OK);
        EXPECT_EQ(std::vector<int32_t>(t.block, t.block + 1 + c.dw), c.words) << c.sw << "->" << c.dw;
        MMemFree(nullptr, t.block);
    }
}

// Sizes that do not fit the tables' fields are refused and leave the record
// as it was; a failed allocation gives 4 and takes nothing.
TEST(Scaling, ResizeTablesRefuseWhatTheyCannotHold) {
    struct Case {
        int sw, sh, c, dw, dh, bands;
    };
    const Case bad[] = {{0, 4, 1, 2, 2, 8},     {4, -1, 1, 2, 2, 8}, {4, 4, 1, 0, 2, 8}, {4, 4, 1, 2, 2, 0},
                        {65537, 4, 1, 2, 2, 8}, {4, 65537, 1, 2, 2, 1}, {4, 4, 3, 2, 2, 8}};
    for (const Case& c : bad) {
        ResizeTables t{};
        EXPECT_EQ(BuildResizeTables(nullptr, c.sw, c.sh, c.c, c.dw, c.dh, c.bands, &t), OSP_ERR_INVALID_ARG);
        EXPECT_EQ(t.block, nullptr);
    }
    ResizeTables t{};
    ASSERT_EQ(BuildResizeTables(nullptr, 65536, 2, 1, 2, 2, 1, &t), OSP_OK);
    EXPECT_EQ(t.block[1] & 0xFFFF, 16383);  // a 16-bit index is enough
    const int64_t live = KitbaseLiveBlocks();
    KitbaseFailAllocation(1);
    EXPECT_EQ(BuildResizeTables(nullptr, 8, 8, 1, 4, 4, 8, &t), OSP_ERR_NO_MEMORY);
    EXPECT_EQ(t.block, nullptr);
    EXPECT_EQ(KitbaseLiveBlocks(), live - 1);  // the old block was released
}

TEST(Scaling, ResizeBilinearAgreesWithOpenCvWithinOne) {
    struct Case {
        int sw, sh, dw, dh, channels;
    };
    const Case cases[] = {{64, 48, 40, 30, 1}, {40, 30, 97, 61, 1}, {33, 21, 50, 80, 2}, {50, 80, 33, 21, 2}};
    for (const Case& c : cases) {
        cv::Mat src = RandomPlane(c.sh, c.sw, CV_8UC(c.channels), 8);
        cv::GaussianBlur(src, src, cv::Size(3, 3), 0);  // photographs, not noise: 7-bit weights
        cv::Mat expected;
        cv::resize(src, expected, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
        ResizeTables t{};
        ASSERT_EQ(BuildResizeTables(nullptr, c.sw, c.sh, c.channels, c.dw, c.dh, 8, &t), OSP_OK);
        cv::Mat got = Padded(c.dh, c.dw, CV_8UC(c.channels));
        ResizeBilinearU8(nullptr, 8, src, got, &t);
        EXPECT_LE(MaxDiff(got, expected), 1) << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh;
        // Tables built for another size are refused.
        cv::Mat other = Padded(c.dh + 1, c.dw, CV_8UC(c.channels), 3);
        ResizeBilinearU8(nullptr, 8, src, other, &t);
        EXPECT_EQ(cv::countNonZero(other.reshape(1) != 3), 0);
        MMemFree(nullptr, t.block);
    }
    // Equal sizes copy, with no tables at all.
    const cv::Mat src = RandomPlane(9, 7, CV_8UC2, 9);
    cv::Mat copy = Padded(9, 7, CV_8UC2);
    ResizeBilinearU8(nullptr, 8, src, copy, nullptr);
    EXPECT_EQ(MaxDiff(copy, src), 0);
}

// The vector rows of Downscale2xPlane against the rounded means computed
// here, at every width around the vector length.
TEST(Scaling, Downscale2xVectorRowsMatchTheMeans) {
    for (int dw = 1; dw <= 70; ++dw) {
        const cv::Mat src = RandomPlane(2, 2 * dw, CV_8UC1, dw);
        std::vector<uint8_t> out(size_t(dw), 0);
        const int32_t done = Mean2x2RowVector(src.data, src.step, out.data(), dw);
        ASSERT_LE(done, dw);
#if defined(__SSE2__) || defined(__ARM_NEON)
        EXPECT_EQ(done, dw / 16 * 16);
#endif
        for (int x = 0; x < done; ++x) {
            const int sum = src.at<uint8_t>(0, 2 * x) + src.at<uint8_t>(0, 2 * x + 1) + src.at<uint8_t>(1, 2 * x) +
                            src.at<uint8_t>(1, 2 * x + 1);
            ASSERT_EQ(out[size_t(x)], (sum + 2) >> 2) << dw << " at " << x;
        }
    }
}

// The columns-first order of a shrinking resize gives the bytes of the
// rows-first order the tables describe, for both channel counts, at
// reductions up to the 4x its scratch allows and at odd sizes.
TEST(Scaling, ResizeOrdersGiveTheSameBytes) {
    struct Case {
        int sw, sh, dw, dh, channels;
    };
    const Case cases[] = {{64, 48, 40, 30, 1}, {101, 77, 26, 20, 1}, {50, 80, 33, 21, 2},
                          {41, 90, 11, 89, 2}, {30, 200, 60, 7, 1}};
    for (const Case& c : cases) {
        const cv::Mat src = RandomPlane(c.sh, c.sw, CV_8UC(c.channels), 12);
        ResizeTables t{};
        ASSERT_EQ(BuildResizeTables(nullptr, c.sw, c.sh, c.channels, c.dw, c.dh, 8, &t), OSP_OK);
        cv::Mat rows(c.dh, c.dw, CV_8UC(c.channels), cv::Scalar::all(0));
        cv::Mat columns(c.dh, c.dw, CV_8UC(c.channels), cv::Scalar::all(1));
        ResizeBilinearOrdered(nullptr, 8, src, rows, &t, ResizeOrder::kRowsFirst);
        ResizeBilinearOrdered(nullptr, 8, src, columns, &t, ResizeOrder::kAuto);
        EXPECT_EQ(MaxDiff(rows, columns), 0) << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh;
        MMemFree(nullptr, t.block);
    }
}

// Every banded kernel gives the same bytes with a null engine and with an
// engine at any band count, including images with fewer rows than bands.
TEST(Scaling, BandsGiveTheNullEngineOutput) {
    TaskEngine* engine = mcvParallelInit(nullptr, 4);
    ASSERT_NE(engine, nullptr);
    using Run = std::function<cv::Mat(TaskEngine*, int32_t)>;
    std::vector<std::pair<const char*, Run>> kernels;
    for (int rows : {5, 67}) {
        const cv::Mat plane = RandomPlane(4 * rows, 4 * 45 + 3, CV_8UC1, rows);
        const cv::Mat uv = RandomPlane(4 * rows, 4 * 23 + 1, CV_8UC2, rows + 1);
        kernels.push_back({"Downscale4xPlane", [=](TaskEngine* e, int32_t n) {
                               cv::Mat d(rows, 45, CV_8UC1, cv::Scalar(0));
                               Downscale4xPlane(e, n, plane, d);
                               return d;
                           }});
        kernels.push_back({"Downscale4xUV", [=](TaskEngine* e, int32_t n) {
                               cv::Mat d(rows, 23, CV_8UC2, cv::Scalar::all(0));
                               Downscale4xUV(e, n, uv, d);
                               return d;
                           }});
        kernels.push_back({"Downscale2xUV", [=](TaskEngine* e, int32_t n) {
                               cv::Mat d(2 * rows, 46, CV_8UC2, cv::Scalar::all(0));
                               Downscale2xUV(e, n, uv, d);
                               return d;
                           }});
        kernels.push_back({"Downscale2xPlane", [=](TaskEngine* e, int32_t n) {
                               cv::Mat d(2 * rows, 90, CV_8UC1, cv::Scalar(0));
                               Downscale2xPlane(e, n, plane.data, int32_t(plane.step), 0, 0, d.data, int32_t(d.step),
                                                90, 2 * rows);
                               return d;
                           }});
        kernels.push_back({"Upscale2xPlane", [=](TaskEngine* e, int32_t n) {
                               cv::Mat d(2 * plane.rows, 2 * plane.cols, CV_8UC1, cv::Scalar(0));
                               std::vector<int16_t> scratch(16 * d.cols);
                               Upscale2xPlane(e, n, plane.data, int32_t(plane.step), plane.cols, plane.rows, d.data,
                                              int32_t(d.step), d.cols, d.rows, scratch.data());
                               return d;
                           }});
        kernels.push_back({"Upscale2xPlaneAvg", [=](TaskEngine* e, int32_t n) {
                               cv::Mat d(2 * plane.rows, 2 * plane.cols, CV_8UC1, cv::Scalar(0));
                               Upscale2xPlaneAvg(e, n, plane.data, int32_t(plane.step), plane.cols, plane.rows, d.data,
                                                 int32_t(d.step), d.cols, d.rows);
                               return d;
                           }});
        kernels.push_back({"Upscale2xUV", [=](TaskEngine* e, int32_t n) {
                               cv::Mat d(2 * uv.rows + 1, 2 * uv.cols, CV_8UC2, cv::Scalar::all(0));
                               Upscale2xUV(e, n, uv.data, int32_t(uv.step), uv.cols, uv.rows, d.data, int32_t(d.step),
                                           d.cols, d.rows);
                               return d;
                           }});
        kernels.push_back({"ResizeBilinearU8", [=](TaskEngine* e, int32_t n) {
                               cv::Mat d(3 * rows, 61, CV_8UC2, cv::Scalar::all(0));
                               ResizeTables t{};
                               BuildResizeTables(nullptr, uv.cols, uv.rows, 2, d.cols, d.rows, 8, &t);
                               ResizeBilinearU8(e, n, uv, d, &t);
                               MMemFree(nullptr, t.block);
                               return d;
                           }});
    }
    for (const auto& [name, run] : kernels) {
        const cv::Mat inline_ = run(nullptr, 8);
        for (int32_t n : {1, 4, 8, 20}) {
            EXPECT_EQ(MaxDiff(run(engine, n), inline_), 0) << name << " rows " << inline_.rows << " bands " << n;
        }
    }
    mcvParallelUninit(engine);
}

}  // namespace
