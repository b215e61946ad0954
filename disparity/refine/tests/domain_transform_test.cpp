#include "domain_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine_test_util.h"
#include "filter_test_images.h"
#include "kitbase_test.h"
#include "mcv_parallel.h"
#include "osim_types.h"

namespace {

// The filter written out plainly: 64-bit coordinates, every window found by
// scanning the whole row, means as the filter defines them.
int32_t ReferenceMean(int64_t sum, int64_t n) {
    if (n > 100) return static_cast<int32_t>((sum + n / 2) / n);
    const int64_t reciprocal = n < 2 ? 32768 : 32768 / n;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(sum * reciprocal) >> 15));
}

std::vector<std::vector<int64_t>> ReferenceCoordinates(const std::vector<std::vector<int32_t>>& rows,
                                                       float ratio) {
    std::vector<std::vector<int64_t>> c(rows.size());
    for (size_t y = 0; y < rows.size(); ++y) {
        int64_t sum = 0;
        for (size_t x = 0; x < rows[y].size(); ++x) {
            const int32_t d = x == 0 ? 0 : std::abs(rows[y][x] - rows[y][x - 1]);
            sum += x == 0 ? 1 : static_cast<int64_t>(1.0f + ratio * static_cast<float>(d));
            c[y].push_back(sum);
        }
    }
    return c;
}

std::vector<std::vector<int32_t>> ReferencePass(const std::vector<std::vector<int32_t>>& s,
                                                const std::vector<std::vector<int64_t>>& c, int64_t radius) {
    const size_t h = s.size();
    const size_t w = s[0].size();
    std::vector<std::vector<int32_t>> out(w, std::vector<int32_t>(h));
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            int64_t sum = 0;
            int64_t n = 0;
            for (size_t k = 0; k < w; ++k) {
                if (c[y][k] >= c[y][x] - radius && c[y][k] < c[y][x] + radius) {
                    sum += s[y][k];
                    ++n;
                }
            }
            out[x][y] = ReferenceMean(sum, n);
        }
    }
    return out;
}

cv::Mat ReferenceFilter(const cv::Mat& image, float sigmaS, float sigmaR, uint32_t iterations) {
    std::vector<std::vector<int32_t>> j(image.rows, std::vector<int32_t>(image.cols));
    std::vector<std::vector<int32_t>> t(image.cols, std::vector<int32_t>(image.rows));
    for (int32_t y = 0; y < image.rows; ++y) {
        for (int32_t x = 0; x < image.cols; ++x) t[x][y] = j[y][x] = image.at<uint8_t>(y, x);
    }
    const float ratio = sigmaS / sigmaR;
    const auto horizontal = ReferenceCoordinates(j, ratio);
    const auto vertical = ReferenceCoordinates(t, ratio);
    for (uint32_t i = iterations; i-- > 0;) {
        const float r = ((sigmaS * 1.7320508f) * std::pow(2.0f, static_cast<float>(i))) /
                            std::sqrt(std::pow(4.0f, static_cast<float>(iterations)) - 1.0f) * 1.7320508f +
                        0.5f;
        j = ReferencePass(ReferencePass(j, horizontal, static_cast<int64_t>(r)), vertical, static_cast<int64_t>(r));
    }
    cv::Mat out(image.size(), CV_8UC1);
    for (int32_t y = 0; y < image.rows; ++y) {
        for (int32_t x = 0; x < image.cols; ++x) out.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(j[y][x]);
    }
    return out;
}

using DomainTransformTest = EngineFixture<4>;

// Against the plain reference on images with edges, odd sizes and fewer rows
// than bands, with and without the engine.
TEST_F(DomainTransformTest, MatchesPlainReference) {
    struct Row {
        cv::Mat image;
        float sigmaS, sigmaR;
        uint32_t iterations;
    };
    const Row rows[] = {
        {SceneLuma(61, 83), 16.0f, 8.0f, 1},
        {SceneLuma(40, 150, 3), 16.0f, 8.0f, 3},
        {Noise(7, 130, CV_8UC1, 4), 40.0f, 40.0f, 2},
        {Noise(33, 1, CV_8UC1, 5), 16.0f, 8.0f, 1},
    };
    for (const Row& r : rows) {
        const cv::Mat expected = ReferenceFilter(r.image, r.sigmaS, r.sigmaR, r.iterations);
        for (TaskEngine* engine : {engine_, static_cast<TaskEngine*>(nullptr)}) {
            cv::Mat image = r.image.clone();
            ASSERT_EQ(DomainTransformFilter(engine, image, r.sigmaS, r.sigmaR, r.iterations), OSP_OK);
            EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0) << r.image.size;
        }
    }
}

// A constant image: 56 equal samples in every inner window give v - 1 per
// pass; the 32-sample windows four pixels from the border give v exactly.
TEST_F(DomainTransformTest, ConstantImage) {
    for (int32_t v : {1, 100, 255}) {
        cv::Mat image(64, 70, CV_8UC1, cv::Scalar(v));
        ASSERT_EQ(DomainTransformFilter(engine_, image, 16.0f, 8.0f, 1), OSP_OK);
        const int32_t inner = std::max(v - 2, 0);
        EXPECT_EQ(image.at<uint8_t>(30, 32), inner) << v;
        EXPECT_EQ(cv::countNonZero(image(cv::Rect(28, 28, 13, 7)) != inner), 0) << v;
        EXPECT_EQ(image.at<uint8_t>(4, 4), v) << v;
    }
}

// A step of 14 levels or more raises the coordinate by at least 29 > 28 and is
// never crossed; a small step is smoothed over.
TEST_F(DomainTransformTest, StrongEdgeIsNotCrossed) {
    for (int32_t step : {14, 30, 5}) {
        cv::Mat image(40, 80, CV_8UC1, cv::Scalar(50));
        image.colRange(40, 80).setTo(50 + step);
        ASSERT_EQ(DomainTransformFilter(engine_, image, 16.0f, 8.0f, 1), OSP_OK);
        double leftMax = 0, rightMin = 0;
        cv::minMaxLoc(image.colRange(0, 40), nullptr, &leftMax);
        cv::minMaxLoc(image.colRange(40, 80), &rightMin, nullptr);
        if (step >= 14) {
            EXPECT_LE(leftMax, 50) << step;
            EXPECT_GE(rightMin, 50 + step - 2) << step;
        } else {
            EXPECT_GT(leftMax, 50) << step;
        }
    }
}

// Coordinates beyond the 16-bit range: alternating 0 and 255 with ratio 2
// sums 511 per pixel, so every window holds its own sample only.
TEST_F(DomainTransformTest, LongRowsKeepAscendingCoordinates) {
    cv::Mat image(2, 300, CV_8UC1);
    for (int32_t x = 0; x < 300; ++x) image.col(x).setTo(x % 2 == 0 ? 0 : 255);
    const cv::Mat original = image.clone();
    ASSERT_EQ(DomainTransformFilter(engine_, image, 16.0f, 8.0f, 1), OSP_OK);
    EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0);
}

// An 8-bit image and the same levels as 16-bit samples filter alike: the
// 8-bit one sums its tabled steps as it finds them unless a row's sums could
// pass INT32_MAX (a ratio of 2^22 with rows of 3 or more: saturated
// coordinates), the 16-bit one always checks its rows.
TEST_F(DomainTransformTest, EightBitImagesMatchTheSameLevelsInSixteenBits) {
    const struct {
        cv::Mat image;
        float sigmaS, sigmaR;
    } rows[] = {
        {SceneLuma(37, 91, 2), 16.0f, 8.0f},
        {Noise(45, 23, CV_8UC1, 7), 16.0f, 8.0f},
        {Noise(9, 40, CV_8UC1, 8), 4194304.0f, 1.0f},
        {Noise(40, 3, CV_8UC1, 9), 4194304.0f, 1.0f},
    };
    for (const auto& r : rows) {
        for (TaskEngine* engine : {engine_, static_cast<TaskEngine*>(nullptr)}) {
            cv::Mat bytes = r.image.clone(), shorts;
            r.image.convertTo(shorts, CV_16S);
            ASSERT_EQ(DomainTransformFilter(engine, bytes, r.sigmaS, r.sigmaR, 1), OSP_OK);
            ASSERT_EQ(DomainTransformFilter(engine, shorts, r.sigmaS, r.sigmaR, 1), OSP_OK);
            cv::Mat expected;
            shorts.convertTo(expected, CV_8U);
            EXPECT_EQ(cv::norm(bytes, expected, cv::NORM_INF), 0.0) << r.image.size << " " << r.sigmaS;
        }
    }
}

TEST_F(DomainTransformTest, ZeroIterationsKeepTheImage) {
    cv::Mat image = Noise(20, 30, CV_16SC1, 6) - 128;
    const cv::Mat original = image.clone();
    ASSERT_EQ(DomainTransformFilter(engine_, image, 16.0f, 8.0f, 0), OSP_OK);
    EXPECT_EQ(image.type(), CV_16SC1);
    EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0);
}

TEST_F(DomainTransformTest, BadArgumentsLeaveTheImage) {
    struct Row {
        const char* name;
        cv::Mat image;
        float sigmaS, sigmaR;
    };
    const Row rows[] = {
        {"ratio not whole", Noise(8, 8, CV_8UC1, 1), 16.0f, 6.0f},
        {"zero sigma", Noise(8, 8, CV_8UC1, 1), 0.0f, 8.0f},
        {"negative sigmas", Noise(8, 8, CV_8UC1, 1), -16.0f, -8.0f},
        {"NaN sigma", Noise(8, 8, CV_8UC1, 1), NAN, 8.0f},
        {"ratio too large", Noise(8, 8, CV_8UC1, 1), 16.0f, 1e-30f},
        {"channels", Noise(8, 8, CV_8UC3, 1), 16.0f, 8.0f},
        {"empty", cv::Mat(), 16.0f, 8.0f},
    };
    for (const Row& r : rows) {
        cv::Mat image = r.image.clone();
        EXPECT_EQ(DomainTransformFilter(engine_, image, r.sigmaS, r.sigmaR, 1), OSP_ERR_INVALID_ARG) << r.name;
        EXPECT_TRUE(image.empty() || cv::norm(image, r.image, cv::NORM_INF) == 0.0) << r.name;
    }
}

// The work planes, then the tiles of either pass: each failure leaves the
// image and leaks nothing, on the calling thread and on the engine.
TEST_F(DomainTransformTest, OutOfMemoryLeavesTheImage) {
    const cv::Mat original = SceneLuma(30, 40);
    for (TaskEngine* engine : {static_cast<TaskEngine*>(nullptr), engine_}) {
        for (int32_t n = 1; n <= 3; ++n) {
            cv::Mat image = original.clone();
            const int64_t live = KitbaseLiveBlocks();
            KitbaseFailAllocation(n);
            EXPECT_EQ(DomainTransformFilter(engine, image, 16.0f, 8.0f, 1), OSP_ERR_NO_MEMORY) << n;
            KitbaseFailAllocation(0);
            EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0) << n;
            EXPECT_EQ(KitbaseLiveBlocks(), live) << n;
        }
        cv::Mat image = original.clone();
        KitbaseFailAllocation(4);
        EXPECT_EQ(DomainTransformFilter(engine, image, 16.0f, 8.0f, 1), OSP_OK);
        KitbaseFailAllocation(0);
    }
}

TEST_F(DomainTransformTest, PrefixSumsSaturate) {
    cv::Mat m(5, 3, CV_32SC1, cv::Scalar(1 << 30));
    m.at<int32_t>(4, 0) = -5;
    ASSERT_EQ(RowPrefixSums(m, engine_), OSP_OK);
    EXPECT_EQ(m.at<int32_t>(0, 1), INT32_MAX);
    EXPECT_EQ(m.at<int32_t>(0, 2), INT32_MAX);
    EXPECT_EQ(m.at<int32_t>(4, 1), (1 << 30) - 5);
    cv::Mat wrongType(2, 2, CV_16SC1);
    EXPECT_EQ(RowPrefixSums(wrongType, engine_), OSP_ERR_INVALID_ARG);
}

// The box pass on its own against scanning every row, for coordinate rows the
// filter itself never makes: repeated coordinates, negative ones, spans on
// both sides of what its counting table holds, radii from 0 to beyond 16 bits.
TEST_F(DomainTransformTest, BoxWindowsMatchScanningEveryRow) {
    struct Row {
        const char* name;
        int32_t width;
        int32_t origin;
        int32_t maxStep;  // steps drawn from 0 .. maxStep
        int64_t radius;
    };
    const Row rows[] = {
        {"unit steps", 90, 1, 1, 28},       {"repeats", 90, 0, 2, 5},
        {"negative", 70, -5000, 40, 28},    {"wide span", 60, 0, 300, 200},
        {"radius 0", 50, 3, 3, 0},          {"beyond 16 bits", 40, 0, 2000, 70000},
        {"one sample", 1, 9, 1, 4},         {"near INT32_MAX", 30, INT32_MAX - 200, 5, 28},
    };
    std::mt19937 rng(20);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int32_t h = 5;
        cv::Mat source(h, row.width, CV_16SC1), coordinates(h, row.width, CV_32SC1);
        std::vector<std::vector<int32_t>> s(h, std::vector<int32_t>(row.width));
        std::vector<std::vector<int64_t>> c(h, std::vector<int64_t>(row.width));
        for (int32_t y = 0; y < h; ++y) {
            int64_t at = row.origin;
            for (int32_t x = 0; x < row.width; ++x) {
                if (x > 0) at = std::min<int64_t>(at + static_cast<int64_t>(rng() % (row.maxStep + 1)), INT32_MAX);
                c[y][x] = at;
                s[y][x] = static_cast<int32_t>(rng() % 65536) - 32768;
                if (y == 1) s[y][x] = static_cast<int32_t>(rng() % 256);
                source.at<int16_t>(y, x) = static_cast<int16_t>(s[y][x]);
                coordinates.at<int32_t>(y, x) = static_cast<int32_t>(at);
            }
        }
        const auto expected = ReferencePass(s, c, row.radius);
        for (TaskEngine* engine : {engine_, static_cast<TaskEngine*>(nullptr)}) {
            cv::Mat destination(row.width, h, CV_16SC1, cv::Scalar(0x5A5A));
            ASSERT_EQ(TransformedDomainBoxFilter(source, destination, coordinates, static_cast<int32_t>(row.radius),
                                                 engine),
                      OSP_OK);
            for (int32_t x = 0; x < row.width; ++x) {
                for (int32_t y = 0; y < h; ++y) {
                    ASSERT_EQ(destination.at<int16_t>(x, y), static_cast<int16_t>(expected[x][y])) << x << " " << y;
                }
            }
        }
    }
}

// The float form: window sum times the reciprocal of the count, windows cut at
// the row ends.
TEST(DomainTransformFloat, WindowMeans) {
    cv::Mat source(2, 120, CV_32FC1);
    cv::Mat coordinates(2, 120, CV_32FC1);
    for (int32_t x = 0; x < 120; ++x) {
        source.at<float>(0, x) = static_cast<float>(x);
        source.at<float>(1, x) = 1.0f;
        coordinates.at<float>(0, x) = coordinates.at<float>(1, x) = static_cast<float>(x) * 0.5f;
    }
    cv::Mat destination(120, 2, CV_32FC1);
    ASSERT_EQ(TransformedDomainBoxFilterFloat(source, destination, coordinates, 30.0f), OSP_OK);
    // Row 0 at x = 60: coordinates in [0, 60) are x = 0..119, 120 samples.
    EXPECT_NEAR(destination.at<float>(60, 0), 59.5f, 1e-3f);
    // x = 0: coordinates below 30, x = 0..59.
    EXPECT_NEAR(destination.at<float>(0, 0), 29.5f, 1e-3f);
    for (int32_t x = 0; x < 120; ++x) EXPECT_NEAR(destination.at<float>(x, 1), 1.0f, 1e-6f) << x;
    cv::Mat wrong(2, 120, CV_32FC1);
    EXPECT_EQ(TransformedDomainBoxFilterFloat(source, wrong, coordinates, 30.0f), OSP_ERR_INVALID_ARG);
}

}  // namespace
