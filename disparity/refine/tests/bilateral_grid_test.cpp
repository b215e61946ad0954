#include "bilateral_grid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "engine_test_util.h"
#include "filter_test_images.h"
#include "mcv_parallel.h"
#include "osim_types.h"

namespace {

using Coords = std::array<int32_t, 5>;  // x, y, L, C0, C1

// The vertex set straight from the definition: every pixel's coordinates,
// ordered by the hash x + 255 y + 255^2 L + 255^3 C0 + 255^4 C1.
struct BruteGrid {
    std::map<int64_t, Coords> vertices;
    std::vector<int64_t> pixelHash;
};

BruteGrid Brute(const cv::Mat& luma, const cv::Mat& chroma, int32_t s, int32_t sl, int32_t sc) {
    BruteGrid g;
    const bool half = chroma.size() != luma.size();
    for (int32_t r = 0; r < luma.rows; ++r) {
        for (int32_t c = 0; c < luma.cols; ++c) {
            const int32_t cr = half ? std::min(r / 2, chroma.rows - 1) : r;
            const int32_t cc = half ? std::min(c / 2, chroma.cols - 1) : c;
            const cv::Vec2b uv = chroma.at<cv::Vec2b>(cr, cc);
            const Coords k{c / s, r / s, luma.at<uint8_t>(r, c) / sl, uv[0] / sc, uv[1] / sc};
            int64_t hash = 0;
            for (int32_t d = 4; d >= 0; --d) hash = hash * 255 + k[d];
            g.vertices[hash] = k;
            g.pixelHash.push_back(hash);
        }
    }
    return g;
}

// B from the definition: 10 on the diagonal, 1 between coordinates that differ
// by one in exactly one dimension.
Eigen::SparseMatrix<float> BruteBlur(const BruteGrid& g) {
    std::map<Coords, int32_t> index;
    for (const auto& [hash, k] : g.vertices) index.emplace(k, static_cast<int32_t>(index.size()));
    std::vector<Eigen::Triplet<float>> t;
    for (const auto& [k, i] : index) {
        t.emplace_back(i, i, 10.0f);
        for (int32_t d = 0; d < 5; ++d) {
            for (int32_t o : {-1, 1}) {
                Coords n = k;
                n[d] += o;
                const auto it = index.find(n);
                if (it != index.end()) t.emplace_back(it->second, i, 1.0f);
            }
        }
    }
    const int32_t n = static_cast<int32_t>(index.size());
    Eigen::SparseMatrix<float> b(n, n);
    b.setFromTriplets(t.begin(), t.end());
    return b;
}

void ExpectSameGrid(const BilateralGrid& a, const BilateralGrid& b) {
    EXPECT_EQ(a.vertexCount, b.vertexCount);
    EXPECT_EQ(a.pixelCount, b.pixelCount);
    EXPECT_EQ(a.splatIndex, b.splatIndex);
    ASSERT_EQ(a.blur.nonZeros(), b.blur.nonZeros());
    EXPECT_EQ((a.blur - b.blur).norm(), 0.0f);
}

using EngineTest = EngineFixture<2>;

struct GridCase {
    const char* name;
    int32_t rows, cols;
    int32_t chromaRows, chromaCols;
    int32_t spatial, luma, chroma;
};

class GridDefinitionTest : public EngineTest, public ::testing::WithParamInterface<GridCase> {};

// Vertices, splat index and blur matrix against the definition, and the
// two-half build (with and without an engine) against the single-threaded one.
TEST_P(GridDefinitionTest, MatchesBruteForce) {
    const GridCase& k = GetParam();
    const cv::Mat luma = SceneLuma(k.rows, k.cols);
    const cv::Mat chroma = SceneChroma(k.chromaRows, k.chromaCols);
    const int32_t s = k.spatial & ~1;
    const BruteGrid brute = Brute(luma, chroma, s, k.luma, k.chroma);

    BilateralGrid single;
    ASSERT_EQ(BuildBilateralGridSingle(&single, luma, chroma, k.spatial, k.luma, k.chroma), OSP_OK);
    ASSERT_EQ(single.vertexCount, static_cast<int32_t>(brute.vertices.size()));
    ASSERT_EQ(single.pixelCount, k.rows * k.cols);
    std::map<int64_t, int32_t> rank;
    for (const auto& v : brute.vertices) rank.emplace(v.first, static_cast<int32_t>(rank.size()));
    for (int32_t p = 0; p < single.pixelCount; ++p) {
        ASSERT_EQ(single.splatIndex[p], rank[brute.pixelHash[p]]) << "pixel " << p;
    }
    const Eigen::SparseMatrix<float> expected = BruteBlur(brute);
    EXPECT_EQ(single.blur.nonZeros(), expected.nonZeros());
    EXPECT_EQ((single.blur - expected).norm(), 0.0f);

    // Splatting ones counts the pixels of each vertex.
    std::vector<int32_t> ones(single.pixelCount, 1);
    std::vector<int64_t> counts(single.vertexCount);
    GridSplat(single, ones.data(), counts.data());
    std::vector<int64_t> bruteCounts(single.vertexCount, 0);
    for (int64_t h : brute.pixelHash) ++bruteCounts[rank[h]];
    EXPECT_EQ(counts, bruteCounts);

    // These grids are small: the adaptation moves the chroma step down by 2
    // where it can.
    const int32_t adapted = AdaptedChromaStep(single.vertexCount, k.chroma);
    BilateralGrid reference;
    ASSERT_EQ(BuildBilateralGridSingle(&reference, luma, chroma, k.spatial, k.luma, adapted), OSP_OK);
    for (TaskEngine* engine : {engine_, static_cast<TaskEngine*>(nullptr)}) {
        BilateralGrid split;
        ASSERT_EQ(BuildBilateralGrid(&split, engine, luma, chroma, k.spatial, k.luma, k.chroma), OSP_OK);
        ExpectSameGrid(split, reference);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridDefinitionTest,
    ::testing::Values(
        // Work-image shape: half-resolution chroma, the steps in use.
        GridCase{"half", 72, 96, 36, 48, 24, 12, 6},
        // Odd sizes with the chroma plane a row and a column short: the last
        // row and column must reuse the last chroma samples.
        GridCase{"oddShort", 75, 97, 37, 48, 24, 12, 6},
        GridCase{"oddLong", 75, 97, 38, 49, 24, 12, 6},
        GridCase{"full", 50, 60, 50, 60, 7, 8, 4},
        // x reaches 254: a -1 shift from x = 0 must not land on the vertex
        // with x = 254 one row up in y.
        GridCase{"latticeEdge", 6, 510, 3, 255, 2, 64, 64},
        GridCase{"chromaStep2", 40, 40, 20, 20, 4, 2, 2}),
    [](const ::testing::TestParamInfo<GridCase>& param) { return std::string(param.param.name); });

// A uniform image: one vertex per cell, numbered by (y, x), 10 on the diagonal
// and 1 to each spatial neighbour. Four columns of cells fill the x field of
// the key (2 bits): a shift right of the last column must not carry into the
// first cell of the next row.
TEST_F(EngineTest, UniformImageHasOneVertexPerCell) {
    struct Case {
        int32_t cols, cellCols, nonZeros;
    };
    const Case cases[] = {
        {72, 3, 6 + 2 * 7},   // 3 x 2 cells, 7 neighbour pairs
        {96, 4, 8 + 2 * 10},  // 4 x 2 cells, 10 neighbour pairs
    };
    for (const Case& c : cases) {
        const cv::Mat luma(48, c.cols, CV_8UC1, cv::Scalar(90));
        const cv::Mat chroma(24, c.cols / 2, CV_8UC2, cv::Scalar(128, 128));
        BilateralGrid grid;
        ASSERT_EQ(BuildBilateralGrid(&grid, engine_, luma, chroma, 24, 12, 6), OSP_OK);
        const int32_t n = 2 * c.cellCols;
        ASSERT_EQ(grid.vertexCount, n) << c.cols;
        Eigen::MatrixXf expected = Eigen::MatrixXf::Zero(n, n);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j) {
                const int32_t dx = std::abs(i % c.cellCols - j % c.cellCols);
                const int32_t dy = std::abs(i / c.cellCols - j / c.cellCols);
                expected(i, j) = i == j ? 10.0f : dx + dy == 1 ? 1.0f : 0.0f;
            }
        }
        EXPECT_EQ(grid.blur.nonZeros(), c.nonZeros) << c.cols;
        EXPECT_EQ(Eigen::MatrixXf(grid.blur), expected) << c.cols;
        EXPECT_EQ(grid.splatIndex[47 * c.cols + c.cols - 1], n - 1) << c.cols;
    }
}

TEST(ChromaStepAdaptation, Table) {
    struct Row {
        int32_t vertices, step, expected;
    };
    const Row rows[] = {
        {49999, 6, 4}, {50000, 6, 6}, {100000, 6, 6}, {100001, 6, 10}, {150000, 6, 10},
        {150001, 6, 14}, {1, 2, 2},  {1, 3, 3},       {200000, 10, 10}, {120000, 12, 16},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(AdaptedChromaStep(r.vertices, r.step), r.expected) << r.vertices << " at " << r.step;
    }
}

// The adaptation on whole work images: a smooth scene is rebuilt at a finer
// chroma step, a noisy one at a coarser step, each exactly as a single build at
// the step chosen.
TEST_F(EngineTest, AdaptationRebuildsWorkImages) {
    struct Scene {
        cv::Mat luma, chroma;
        int32_t expectedStep;
    };
    const Scene scenes[] = {
        {SceneLuma(378, 504), SceneChroma(189, 252), 4},
        {Noise(378, 504, CV_8UC1, 5), Noise(189, 252, CV_8UC2, 6), 14},
    };
    for (const Scene& scene : scenes) {
        BilateralGrid first;
        ASSERT_EQ(BuildBilateralGridSingle(&first, scene.luma, scene.chroma, 24, 12, 6), OSP_OK);
        ASSERT_EQ(AdaptedChromaStep(first.vertexCount, 6), scene.expectedStep) << first.vertexCount;
        BilateralGrid reference;
        ASSERT_EQ(BuildBilateralGridSingle(&reference, scene.luma, scene.chroma, 24, 12, scene.expectedStep),
                  OSP_OK);
        BilateralGrid grid;
        ASSERT_EQ(BuildBilateralGrid(&grid, engine_, scene.luma, scene.chroma, 24, 12, 6), OSP_OK);
        ExpectSameGrid(grid, reference);
    }
}

TEST_F(EngineTest, RejectsWhatTheLatticeCannotHold) {
    const cv::Mat luma = SceneLuma(48, 48);
    const cv::Mat chroma = SceneChroma(24, 24);
    struct Row {
        const char* name;
        cv::Mat luma, chroma;
        int32_t s, sl, sc;
    };
    const Row rows[] = {
        {"luma type", cv::Mat(48, 48, CV_8UC3), chroma, 24, 12, 6},
        {"chroma type", luma, cv::Mat(24, 24, CV_8UC1), 24, 12, 6},
        {"empty luma", cv::Mat(), chroma, 24, 12, 6},
        {"chroma size", luma, SceneChroma(20, 24), 24, 12, 6},
        {"spatial step", luma, chroma, 1, 12, 6},
        {"luma step", luma, chroma, 24, 1, 6},
        {"chroma step", luma, chroma, 24, 12, 1},
        {"too wide", SceneLuma(4, 2 * 255 + 2), SceneChroma(2, 256), 2, 12, 6},
    };
    for (const Row& r : rows) {
        BilateralGrid grid;
        EXPECT_EQ(BuildBilateralGrid(&grid, engine_, r.luma, r.chroma, r.s, r.sl, r.sc), OSP_ERR_INVALID_ARG)
            << r.name;
        EXPECT_EQ(grid.vertexCount, 0) << r.name;
        EXPECT_TRUE(grid.splatIndex.empty()) << r.name;
    }
}

// Slicing truncates toward zero and saturates.
TEST(GridValues, SliceTruncatesAndSaturates) {
    BilateralGrid grid;
    grid.vertexCount = 6;
    grid.pixelCount = 7;
    grid.splatIndex = {0, 1, 2, 3, 4, 5, 0};
    const float vertices[6] = {255.9f, -0.5f, 256.0f, NAN, 3e9f, -3e9f};
    int32_t pixels[7];
    GridSlice(grid, vertices, pixels);
    const int32_t expected[7] = {255, 0, 256, 0, INT32_MAX, INT32_MIN, 255};
    for (int32_t p = 0; p < 7; ++p) EXPECT_EQ(pixels[p], expected[p]) << p;
}

// The blur gives the bits of 10 v plus B v summed column by column into the
// rows each column names (B's own storage order), for signed, zero and
// subnormal values; and agrees with Eigen's product.
TEST_F(EngineTest, BlurIsTenPlusB) {
    BilateralGrid grid;
    ASSERT_EQ(BuildBilateralGrid(&grid, engine_, SceneLuma(72, 96), SceneChroma(36, 48), 24, 12, 6), OSP_OK);
    ASSERT_GT(grid.vertexCount, 8);
    Eigen::VectorXf v = Eigen::VectorXf::LinSpaced(grid.vertexCount, -1.5f, 3.0f);
    v[1] = -0.0f;
    v[2] = 1e-40f;
    v[3] = -3e-39f;
    Eigen::VectorXf t = Eigen::VectorXf::Zero(grid.vertexCount);
    for (int32_t j = 0; j < grid.blur.outerSize(); ++j) {
        for (Eigen::SparseMatrix<float>::InnerIterator it(grid.blur, j); it; ++it) t[it.index()] += it.value() * v[j];
    }
    Eigen::VectorXf expected = 10.0f * v;
    expected += t;
    Eigen::VectorXf out;
    GridBlur(grid, v, &out);
    ASSERT_EQ(out.size(), v.size());
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), sizeof(float) * static_cast<size_t>(v.size())), 0);
    const Eigen::VectorXf product = 10.0f * v + grid.blur * v;
    EXPECT_LT((out - product).cwiseAbs().maxCoeff(), 1e-4f);
}

}  // namespace
