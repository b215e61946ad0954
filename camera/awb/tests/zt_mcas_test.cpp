// The memory-colour pass against a per-pixel reference written here from the
// pass's formulas, the vector rows against the portable rows for every (V, U)
// byte pair, and the four-band split with and without its worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "zt_mcas_tuning.h"
#include "zt_mcas.h"

namespace {

// Floor division by a power of two, written apart from the library's shifts.
int64_t FloorDiv(int64_t x, int64_t d) { return x >= 0 ? x / d : -((-x + d - 1) / d); }

int64_t Wrap16(int64_t x) {
    const int64_t m = ((x % 65536) + 65536) % 65536;
    return m >= 32768 ? m - 65536 : m;
}

struct RefCoef {
    int64_t c[4];
};

RefCoef Coefficients(const int16_t* m) {
    auto at = [&](int i, int j) { return int64_t{m[5 * i + j]}; };
    auto h = [](int64_t x) { return Wrap16(FloorDiv(x + 128, 256)); };
    int64_t rv[3];
    int64_t ru[3];
    for (int i = 0; i < 3; ++i) {
        rv[i] = h(358 * at(i, 0) - 184 * at(i, 1) - 2 * at(i, 2));
        ru[i] = h(at(i, 0) - 88 * at(i, 1) + 452 * at(i, 2));
    }
    RefCoef r;
    r.c[0] = FloorDiv(128 * ru[2] - 85 * ru[1] - 43 * ru[0] + 1024, 2048);
    r.c[1] = FloorDiv(128 * rv[2] - 85 * rv[1] - 43 * rv[0] + 1024, 2048);
    r.c[2] = FloorDiv(128 * ru[0] - 107 * ru[1] - 21 * ru[2] + 1024, 2048);
    r.c[3] = FloorDiv(128 * rv[0] - 107 * rv[1] - 21 * rv[2] + 1024, 2048);
    return r;
}

// One V/U pair as the pass describes it.
void RefPair(const ZtMcasParams& p, uint8_t V, uint8_t U, uint8_t* out_v, uint8_t* out_u) {
    const int64_t u = int64_t{U} - 128;
    const int64_t v = int64_t{V} - 128;
    int q;
    int64_t a;
    int64_t b;
    if (u <= 0 && v > 0) {
        q = 1, a = v, b = -u;
    } else if (u < 0 && v <= 0) {
        q = 2, a = -u, b = -v;
    } else if (u >= 0 && v < 0) {
        q = 3, a = -v, b = u;
    } else {
        q = 0, a = u, b = v;
    }
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t g = ((p.boundaries[4 * q + i] % 65536 + 65536) % 65536 / 16) % 256;
        if (g * b - (128 - g) * a > 0) ++k;
    }
    const RefCoef c = Coefficients(p.matrices[p.sector_map[5 * q + k]]);
    auto clamp = [](int64_t x) { return x < -128 ? -128 : x > 127 ? 127 : x; };
    *out_u = static_cast<uint8_t>(clamp(FloorDiv(c.c[0] * u + c.c[1] * v, 128)) + 128);
    *out_v = static_cast<uint8_t>(clamp(FloorDiv(c.c[2] * u + c.c[3] * v, 128)) + 128);
}

void SetIdentity(int16_t* m) {
    std::fill(m, m + 15, int16_t{0});
    m[0] = m[6] = m[12] = 1024;
}

// The shipped header with identity matrices.
ZtMcasParams IdentityBlock() {
    ZtMcasParams p{};
    const int16_t bounds[16] = {1741, 164, 164, 164, 1741, 1204, 843, 432, 1396, 934, 934, 934, 1298, 1113, 749, 164};
    const uint8_t map[20] = {0, 1, 2, 2, 2, 2, 3, 4, 5, 6, 6, 7, 8, 8, 8, 8, 9, 10, 11, 0};
    std::memcpy(p.boundaries, bounds, sizeof bounds);
    std::memcpy(p.sector_map, map, sizeof map);
    for (auto& m : p.matrices) SetIdentity(m);
    return p;
}

// Boundaries within the tunings' range (below 2048) or anywhere in 16 bits,
// any map, matrices near the identity (mild colour moves) or anywhere.
ZtMcasParams RandomBlock(std::mt19937& rng, bool wide_bounds, bool wide_matrices) {
    ZtMcasParams p{};
    std::uniform_int_distribution<int> bound(wide_bounds ? -32768 : 0, wide_bounds ? 32767 : 2047);
    std::uniform_int_distribution<int> map(0, 11);
    std::uniform_int_distribution<int> wide(-32768, 32767);
    std::uniform_int_distribution<int> mild(-400, 400);
    for (auto& b : p.boundaries) b = static_cast<int16_t>(bound(rng));
    for (auto& s : p.sector_map) s = static_cast<uint8_t>(map(rng));
    for (auto& m : p.matrices) {
        SetIdentity(m);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[5 * i + j] = static_cast<int16_t>(wide_matrices ? wide(rng) : m[5 * i + j] + mild(rng));
        }
    }
    return p;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& x : v) x = static_cast<uint8_t>(byte(rng));
    return v;
}

// The whole image through the reference: luma kept, each pair mapped.
std::vector<uint8_t> RefImage(const ZtMcasParams& p, const std::vector<uint8_t>& img, int w, int h) {
    std::vector<uint8_t> out = img;
    const size_t chroma = size_t(w) * size_t(h);
    for (size_t i = chroma; i < chroma + chroma / 2; i += 2) RefPair(p, img[i], img[i + 1], &out[i], &out[i + 1]);
    return out;
}

int32_t RunCore(const ZtMcasParams& p, std::vector<uint8_t>& img, int w, int h) {
    const ZtMcasBandJob job{w, h, img.data(), img.data(), &p};
    return ZtMcasCore(&job);
}

TEST(Mcas, CoefficientsOfIdentityAndUniformScales) {
    int16_t m[15];
    SetIdentity(m);
    int16_t c[4];
    ZtMcasCoefficients(m, c);
    EXPECT_EQ(c[0], 128);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 0);
    EXPECT_EQ(c[3], 128);
    // Scaling R, G and B alike scales U and V alike: c0 = c3 = 128 s, c1 = c2 = 0
    // up to the fixed-point rounding.
    for (int scale : {256, 512, 1536, 2048, 3000}) {
        for (int i = 0; i < 3; ++i) m[6 * i] = static_cast<int16_t>(scale);
        ZtMcasCoefficients(m, c);
        const double want = 128.0 * scale / 1024.0;
        EXPECT_NEAR(c[0], want, 1.5) << scale;
        EXPECT_NEAR(c[3], want, 1.5) << scale;
        EXPECT_LE(std::abs(c[1]) + std::abs(c[2]), 1) << scale;
    }
    // The library's coefficients equal the reference's for any matrix.
    std::mt19937 rng(3);
    for (int n = 0; n < 2000; ++n) {
        const ZtMcasParams p = RandomBlock(rng, true, n % 2 == 0);
        ZtMcasCoefficients(p.matrices[0], c);
        const RefCoef r = Coefficients(p.matrices[0]);
        for (int j = 0; j < 4; ++j) ASSERT_EQ(c[j], r.c[j]) << n;
    }
}

// The pass against the reference at every even width to 70 (pairs left over
// after each vector step), even heights to 20 and 1082.
TEST(Mcas, CoreEqualsThePerPixelReference) {
    std::mt19937 rng(7);
    struct Size {
        int w, h;
    };
    std::vector<Size> sizes;
    for (int w = 2; w <= 70; w += 2) {
        for (int h = 2; h <= 20; h += 2) sizes.push_back({w, h});
        sizes.push_back({w, 1082});
    }
    for (size_t n = 0; n < sizes.size(); ++n) {
        const auto [w, h] = sizes[n];
        const ZtMcasParams p = RandomBlock(rng, n % 3 == 0, n % 5 == 0);
        std::vector<uint8_t> img = RandomBytes(rng, size_t(w) * size_t(h) * 3 / 2);
        const std::vector<uint8_t> want = RefImage(p, img, w, h);
        ASSERT_EQ(RunCore(p, img, w, h), 0);
        ASSERT_EQ(img, want) << w << "x" << h;
    }
}

TEST(Mcas, IdentityKeepsTheImageAndNeutralStaysNeutral) {
    std::mt19937 rng(11);
    std::vector<uint8_t> img = RandomBytes(rng, 38 * 14 * 3 / 2);
    const std::vector<uint8_t> before = img;
    const ZtMcasParams id = IdentityBlock();
    ASSERT_EQ(RunCore(id, img, 38, 14), 0);
    EXPECT_EQ(img, before);
    for (int n = 0; n < 50; ++n) {
        const ZtMcasParams p = RandomBlock(rng, true, true);
        std::vector<uint8_t> grey(38 * 14 * 3 / 2, 128);
        ASSERT_EQ(RunCore(p, grey, 38, 14), 0);
        EXPECT_EQ(grey, std::vector<uint8_t>(38 * 14 * 3 / 2, 128)) << n;
    }
}

// Every (V, U) byte pair once, then a remainder of seven pairs.
std::vector<uint8_t> EveryPairRow() {
    std::vector<uint8_t> row(2 * (65536 + 7));
    for (size_t i = 0; i < 65536; ++i) {
        row[2 * i] = static_cast<uint8_t>(i);
        row[2 * i + 1] = static_cast<uint8_t>(i >> 8);
    }
    for (size_t i = 2 * 65536; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 37);
    return row;
}

struct RowCase {
    const char* name;
    ZtMcasParams p;
};

// Blocks in the tunings' range, boundary bytes above 127 and extreme matrices.
std::vector<RowCase> RowCases() {
    std::mt19937 rng(5);
    std::vector<RowCase> cases = {{"shipped header", IdentityBlock()}};
    cases.push_back({"mild", RandomBlock(rng, false, false)});
    cases.push_back({"bytes above 127", RandomBlock(rng, true, false)});
    cases.push_back({"extreme matrices", RandomBlock(rng, true, true)});
    ZtMcasParams all_high = RandomBlock(rng, false, true);
    for (int i = 0; i < 16; ++i) all_high.boundaries[i] = static_cast<int16_t>(2048 + 128 * i);  // bytes 128 to 248
    cases.push_back({"all bytes above 127", all_high});
    for (int16_t fill : {int16_t{32767}, int16_t{-32768}}) {
        ZtMcasParams p = IdentityBlock();
        for (auto& m : p.matrices) std::fill(m, m + 15, fill);
        for (auto& b : p.boundaries) b = -1;  // byte 255
        cases.push_back({fill > 0 ? "all 32767, bytes 255" : "all -32768, bytes 255", p});
    }
    for (int n = 0; n < 8; ++n) cases.push_back({"random", RandomBlock(rng, n % 2 == 0, n % 4 < 2)});
    return cases;
}

// Every (V, U) byte pair, plus a remainder, through both row functions.
TEST(Mcas, VectorRowEqualsPortableRowForEveryPair) {
#if defined(__SSE2__) || defined(__ARM_NEON)
    EXPECT_TRUE(kZtMcasRowIsVector);
#endif
    const std::vector<uint8_t> row = EveryPairRow();
    const std::vector<RowCase> cases = RowCases();
    for (const RowCase& c : cases) {
        ZtMcasTables t;
        ZtMcasMakeTables(c.p, &t);
        std::vector<uint8_t> portable(row.size());
        std::vector<uint8_t> vector(row.size());
        ZtMcasRowPortable(t, row.data(), portable.data(), row.size() / 2);
        ZtMcasRowVector(t, row.data(), vector.data(), row.size() / 2);
        EXPECT_EQ(portable, vector) << c.name;
        // Spot check the portable row against the reference.
        for (size_t i = 0; i < row.size() / 2; i += 97) {
            uint8_t v;
            uint8_t u;
            RefPair(c.p, row[2 * i], row[2 * i + 1], &v, &u);
            ASSERT_EQ(portable[2 * i], v) << c.name << " pair " << i;
            ASSERT_EQ(portable[2 * i + 1], u) << c.name << " pair " << i;
        }
        // In place, exact-size short rows: the same bytes.
        for (size_t pairs = 1; pairs <= 19; ++pairs) {
            std::vector<uint8_t> in_place(row.begin() + 1000, row.begin() + 1000 + 2 * pairs);
            ZtMcasRowVector(t, in_place.data(), in_place.data(), pairs);
            ASSERT_TRUE(std::equal(in_place.begin(), in_place.end(), portable.begin() + 1000)) << c.name << pairs;
        }
    }
}

// Records the band jobs handed to the worker threads, then starts them.
std::vector<ZtMcasBandJob> g_started;
int RecordingStart(pthread_t* t, void* (*body)(void*), void* arg) {
    g_started.push_back(*static_cast<const ZtMcasBandJob*>(arg));
    return pthread_create(t, nullptr, body, arg);
}
int g_fail_mask = 0;
int g_calls = 0;
int FailingStart(pthread_t* t, void* (*body)(void*), void* arg) {
    const int call = g_calls++;
    if (g_fail_mask & (1 << call)) return 11;  // EAGAIN
    return pthread_create(t, nullptr, body, arg);
}

struct ThreadStartGuard {
    explicit ThreadStartGuard(ZtMcasThreadStart s) { ZtMcasSetThreadStart(s); }
    ~ThreadStartGuard() { ZtMcasSetThreadStart(nullptr); }
};

// The pass over every V/U pair with each of the tuning's blocks: pinned, the
// same bytes on every target and row path.
TEST(Mcas, DigestOfEveryPairThroughTheTuningsBlocks) {
    const int w = 512, h = 512;  // 256 chroma rows of 256 pairs: every (V, U) once
    uint64_t digest = 1469598103934665603ull;
    for (int b = 0; b < 4; ++b) {
        std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3 / 2, 0);
        for (size_t i = 0; i < 65536; ++i) {
            img[static_cast<size_t>(w) * h + 2 * i] = static_cast<uint8_t>(i);
            img[static_cast<size_t>(w) * h + 2 * i + 1] = static_cast<uint8_t>(i >> 8);
        }
        ASSERT_EQ(RunCore(gttZtMcasParams[b], img, w, h), 0);
        for (size_t k = static_cast<size_t>(w) * h; k < img.size(); ++k) digest = (digest ^ img[k]) * 1099511628211ull;
    }
    EXPECT_EQ(digest, 6280593584184449926ull);
}

TEST(Mcas, BandsAreCutAsTheQuartersOfTheChromaRows) {
    struct Case {
        int h;
        int heights[3];
    };
    // Band 0 is the rest: the worker bands are 1 to 3.
    const Case cases[] = {{6, {0, 0, 6}}, {1082, {270, 270, 272}}, {16, {4, 4, 4}}, {2, {0, 0, 2}},
                          {30, {6, 6, 12}}};
    const int w = 10;
    const ZtMcasParams p = IdentityBlock();
    ThreadStartGuard guard(&RecordingStart);
    for (const Case& c : cases) {
        std::vector<uint8_t> img(size_t(w) * size_t(c.h) * 3 / 2, 128);
        g_started.clear();
        ASSERT_EQ(RunCore(p, img, w, c.h), 0);
        ASSERT_EQ(g_started.size(), 3u);
        const int d = c.h / 8 * 2;
        size_t rows = size_t(d) / 2;  // band 0
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g_started[i].height, c.heights[i]) << c.h << " band " << i + 1;
            EXPECT_EQ(g_started[i].width, w);
            EXPECT_EQ(size_t(g_started[i].src - img.data()), size_t(w) * size_t(c.h) + rows * size_t(w))
                << c.h << " band " << i + 1;
            rows += size_t(g_started[i].height) / 2;
        }
        EXPECT_EQ(rows, size_t(c.h) / 2);
    }
}

// In place, a row processed twice or not at all would differ from one band
// over the whole plane; so would bands lost to threads that did not start.
TEST(Mcas, FourBandsEqualOneBandWhateverThreadsStart) {
    std::mt19937 rng(13);
    const int w = 46;
    for (int h : {2, 6, 8, 14, 30, 1082}) {
        const ZtMcasParams p = RandomBlock(rng, false, false);
        const std::vector<uint8_t> img = RandomBytes(rng, size_t(w) * size_t(h) * 3 / 2);
        std::vector<uint8_t> one = img;
        const ZtMcasBandJob whole{w, h, one.data() + size_t(w) * size_t(h), one.data() + size_t(w) * size_t(h), &p};
        ztMcasBand(&whole);
        for (int fail_mask : {0, 1, 2, 4, 5, 7}) {
            ThreadStartGuard guard(&FailingStart);
            g_calls = 0;
            g_fail_mask = fail_mask;
            std::vector<uint8_t> four = img;
            ASSERT_EQ(RunCore(p, four, w, h), 0);
            EXPECT_EQ(g_calls, 3);
            EXPECT_EQ(four, one) << h << " failing " << fail_mask;
        }
    }
}

// The table of every pair's result against the portable row, over every pair
// and a remainder, apart and in place.
TEST(Mcas, TableRowEqualsPortableRowForEveryPair) {
    const std::vector<uint8_t> row = EveryPairRow();
    std::vector<uint16_t> lut(kZtMcasLutEntries);
    for (const RowCase& c : RowCases()) {
        ZtMcasTables t;
        ZtMcasMakeTables(c.p, &t);
        ZtMcasMakeLut(t, lut.data());
        std::vector<uint8_t> portable(row.size());
        std::vector<uint8_t> table(row.size());
        ZtMcasRowPortable(t, row.data(), portable.data(), row.size() / 2);
        ZtMcasRowLut(lut.data(), row.data(), table.data(), row.size() / 2);
        EXPECT_EQ(portable, table) << c.name;
        std::vector<uint8_t> in_place = row;
        ZtMcasRowLut(lut.data(), in_place.data(), in_place.data(), in_place.size() / 2);
        EXPECT_EQ(portable, in_place) << c.name;
    }
}

// An image large enough for the table (every pair four times, shuffled)
// through the tuning's blocks and a wide random block, with and without the
// worker threads: the portable row's bytes over the whole chroma plane.
TEST(Mcas, LargeImageEqualsThePortableRow) {
    const int w = 1024, h = 1024;
    const size_t luma = size_t(w) * size_t(h);
    ASSERT_GE(luma / 4, kZtMcasLutMinPairs);
    std::mt19937 rng(19);
    std::vector<uint32_t> order(luma / 4);
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i % 65536);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint8_t> img = RandomBytes(rng, luma * 3 / 2);
    for (size_t i = 0; i < order.size(); ++i) {
        img[luma + 2 * i] = static_cast<uint8_t>(order[i]);
        img[luma + 2 * i + 1] = static_cast<uint8_t>(order[i] >> 8);
    }
    std::vector<ZtMcasParams> blocks(gttZtMcasParams, gttZtMcasParams + 4);
    blocks.push_back(RandomBlock(rng, true, true));
    for (size_t b = 0; b < blocks.size(); ++b) {
        ZtMcasTables t;
        ZtMcasMakeTables(blocks[b], &t);
        std::vector<uint8_t> want = img;
        ZtMcasRowPortable(t, want.data() + luma, want.data() + luma, luma / 4);
        for (int fail_mask : {0, 7}) {
            ThreadStartGuard guard(&FailingStart);
            g_calls = 0;
            g_fail_mask = fail_mask;
            std::vector<uint8_t> got = img;
            ASSERT_EQ(RunCore(blocks[b], got, w, h), 0);
            ASSERT_EQ(got, want) << "block " << b << " failing " << fail_mask;
        }
    }
}

TEST(Mcas, RefusalsLeaveTheImageUnchanged) {
    std::mt19937 rng(17);
    std::vector<uint8_t> img = RandomBytes(rng, 20 * 12 * 3 / 2);
    const std::vector<uint8_t> before = img;
    const ZtMcasParams good = RandomBlock(rng, false, false);
    ZtMcasParams bad_map = good;
    bad_map.sector_map[19] = 12;
    ZtMcasParams worse_map = good;
    worse_map.sector_map[3] = 255;
    uint8_t* data = img.data();
    const ZtMcasBandJob jobs[] = {
        {20, 12, nullptr, data, &good}, {20, 12, data, nullptr, &good}, {20, 12, data, data, nullptr},
        {0, 12, data, data, &good},     {20, 0, data, data, &good},     {-20, 12, data, data, &good},
        {20, -12, data, data, &good},   {19, 12, data, data, &good},    {20, 11, data, data, &good},
        {20, 12, data, data, &bad_map}, {20, 12, data, data, &worse_map}};
    for (const ZtMcasBandJob& job : jobs) {
        EXPECT_EQ(ZtMcasCore(&job), -1) << job.width << "x" << job.height;
        EXPECT_EQ(img, before);
    }
    EXPECT_EQ(ZtMcasCore(nullptr), -1);
}

TEST(Mcas, SaturateToSignedBytes) {
    const int16_t in[8] = {-32768, -129, -128, -1, 0, 127, 128, 32767};
    const int16_t want[8] = {-128, -128, -128, -1, 0, 127, 127, 127};
    ZtS16x8 x;
    std::memcpy(&x, in, sizeof in);
    const ZtS16x8 y = SAT_S16_S08_x8(x);
    int16_t got[8];
    std::memcpy(got, &y, sizeof got);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << in[i];
}

}  // namespace
