// The memory-colour wrap and its place in the host API: the block chosen and
// blended per frame by BV and face mode, the tuning's four blocks and BV
// records, ztawb_algo_get_mcas_data and ztawb_algo_image_process.
#include <gtest/gtest.h>

#include <android_test.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "awb_handle_fixture.h"
#include "zt_mcas_tuning.h"
#include "zt_awb_if.h"
#include "zt_awb_tuning_model.h"
#include "zt_mcas.h"
#include "zt_log.h"
#include "zt_mcas_wrap.h"

namespace {

namespace model = zt_awb_model;
using awbtest::Frame;
using awbtest::GreyStats;
using awbtest::Handle;
using awbtest::NewHandle;

constexpr int32_t kOne = 65536;

bool SameBlock(const ZtMcasParams& a, const ZtMcasParams& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Four blocks whose matrix values tell them apart: block b value i is
// 1000 b + i (block 3 negative), and a shared header.
struct Synthetic {
    ZtMcasBvRecord bv{0, 0, 1, {1 * kOne, 2 * kOne, 3 * kOne, 4 * kOne}};
    ZtMcasParams blocks[4];
    ZtMcasSetup setup{&bv, 4, blocks};
    Synthetic() {
        for (int b = 0; b < 4; ++b) {
            blocks[b] = gttZtMcasParams[0];
            int16_t* v = &blocks[b].matrices[0][0];
            for (int i = 0; i < 180; ++i) v[i] = static_cast<int16_t>((b == 3 ? -1 : 1) * (1000 * b + i));
        }
    }
};

// Mac2(r, high, 1 - r, low) of the 16.16 library, written with doubles:
// each product rounded half up, the sum kept to 16 bits.
int16_t Blend(int32_t r, int16_t high, int16_t low) {
    auto mul = [](double a, double b) { return static_cast<int64_t>(std::floor(a * b / 65536.0 + 0.5)); };
    const int64_t sum = mul(r, high) + mul(65536.0 - r, low);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(sum) & 0xFFFF));
}

ZtMcasParams Blended(const ZtMcasParams& low, const ZtMcasParams& high, int32_t r) {
    ZtMcasParams p = low;
    for (int m = 0; m < 12; ++m) {
        for (int i = 0; i < 15; ++i) p.matrices[m][i] = Blend(r, high.matrices[m][i], low.matrices[m][i]);
    }
    return p;
}

TEST(McasWrap, BlockByBrightnessAtEveryBoundary) {
    Synthetic t;
    const ZtMcasParams* b = t.blocks;
    ZtMcasParams marker = b[0];
    marker.matrices[7][7] = 12345;  // what a frame that keeps the block keeps
    struct Case {
        const char* name;
        int32_t bv;
        int32_t flag;
        ZtMcasParams want;
        int32_t ratio;  // stored ratio after the frame (-1: unchanged)
    };
    const Case cases[] = {
        {"above BV3", 4 * kOne + 1, 1, b[2], -1},
        {"BV3 blends with r = 1", 4 * kOne, 1, b[2], kOne},
        {"between BV2 and BV3", 3 * kOne + kOne / 4, 1, Blended(b[1], b[2], kOne / 4), kOne / 4},
        {"just above BV2", 3 * kOne + 1, 1, Blended(b[1], b[2], 1), 1},
        {"BV2 takes block 1", 3 * kOne, 1, b[1], -1},
        {"between BV1 and BV2", 2 * kOne + 7, 1, b[1], -1},
        {"BV1 blends with r = 1", 2 * kOne, 1, b[1], kOne},
        {"between BV0 and BV1", kOne + kOne / 2, 1, Blended(b[0], b[1], kOne / 2), kOne / 2},
        {"BV0 blends with r = 0", kOne, 1, b[0], 0},
        {"below BV0", kOne - 1, 1, b[0], -1},
        {"no interpolation keeps the block", kOne + kOne / 2, 0, marker, -1},
        {"no interpolation at BV0 keeps it too", kOne, 0, marker, -1},
    };
    for (const Case& c : cases) {
        ZtMcasWrap w{};
        w.setup = &t.setup;
        w.params = marker;
        w.ratio = -7;
        t.bv.interpolate = c.flag;
        ZtMcasWrap_Update(&w, c.bv, 0);
        EXPECT_TRUE(SameBlock(w.params, c.want)) << c.name;
        EXPECT_EQ(w.ratio, c.ratio == -1 ? -7 : c.ratio) << c.name;
        EXPECT_EQ(w.bv, c.bv);
    }
}

TEST(McasWrap, BlendKeepsTheLow16Bits) {
    Synthetic t;
    t.blocks[1].matrices[0][0] = 32767;
    t.blocks[2].matrices[0][0] = 32767;
    t.blocks[1].matrices[0][1] = -32768;
    t.blocks[2].matrices[0][1] = -32768;
    ZtMcasWrap w{};
    w.setup = &t.setup;
    ZtMcasWrap_Update(&w, 3 * kOne + kOne / 2, 0);
    // 16384 + 16384 (each half rounded up) wraps to -32768; -16384 - 16384 fits.
    EXPECT_EQ(w.params.matrices[0][0], -32768);
    EXPECT_EQ(w.params.matrices[0][1], -32768);
    EXPECT_EQ(w.params.matrices[0][2], Blend(kOne / 2, 2002, 1002));
}

TEST(McasWrap, FaceModeReplacesMatricesTwoToFiveAfterTheBvChoice) {
    Synthetic t;
    for (int32_t bv : {0, kOne + kOne / 3, 2 * kOne + 1, 3 * kOne + kOne / 3, 9 * kOne}) {
        ZtMcasWrap plain{};
        plain.setup = &t.setup;
        ZtMcasWrap_Update(&plain, bv, 0);
        for (int32_t face : {1, 2}) {
            ZtMcasWrap w{};
            w.setup = &t.setup;
            ZtMcasWrap_Update(&w, bv, face);
            EXPECT_EQ(w.face_mode, face);
            ZtMcasParams want = plain.params;
            std::memcpy(want.matrices[2], t.blocks[3].matrices[2], 4 * 15 * sizeof(int16_t));
            EXPECT_TRUE(SameBlock(w.params, want)) << bv << " face " << face;
        }
        // Face mode 0 and below leave the BV choice as it is.
        for (int32_t face : {0, -1}) {
            ZtMcasWrap w{};
            w.setup = &t.setup;
            ZtMcasWrap_Update(&w, bv, face);
            EXPECT_TRUE(SameBlock(w.params, plain.params)) << bv << " face " << face;
        }
    }
}

// The shipped header, the identity of block 0 and where blocks 1 to 3 depart
// from it, and the BV records the issue gives.
TEST(McasTuning, BlocksAndBvRecords) {
    const int16_t bounds[16] = {1741, 164, 164, 164, 1741, 1204, 843, 432, 1396, 934, 934, 934, 1298, 1113, 749, 164};
    const uint8_t map[20] = {0, 1, 2, 2, 2, 2, 3, 4, 5, 6, 6, 7, 8, 8, 8, 8, 9, 10, 11, 0};
    const std::vector<int> changed[4] = {{}, {9, 10, 11}, {0, 9, 10, 11}, {2, 3, 4, 5}};
    for (int b = 0; b < 4; ++b) {
        const ZtMcasParams& p = gttZtMcasParams[b];
        EXPECT_EQ(std::memcmp(p.boundaries, bounds, sizeof bounds), 0) << b;
        EXPECT_EQ(std::memcmp(p.sector_map, map, sizeof map), 0) << b;
        for (int m = 0; m < 12; ++m) {
            const int16_t* v = p.matrices[m];
            bool identity = true;
            for (int i = 0; i < 3; ++i) {
                // Grey stays grey: every row sums to 1.0; the two spare values 0.
                EXPECT_EQ(v[5 * i] + v[5 * i + 1] + v[5 * i + 2], 1024) << b << " " << m;
                EXPECT_EQ(v[5 * i + 3] | v[5 * i + 4], 0);
                for (int j = 0; j < 3; ++j) identity = identity && v[5 * i + j] == (i == j ? 1024 : 0);
            }
            const bool want_changed = std::find(changed[b].begin(), changed[b].end(), m) != changed[b].end();
            EXPECT_EQ(!identity, want_changed) << "block " << b << " matrix " << m;
        }
    }
    struct Record {
        const ZtMcasSetup* setup;
        int32_t bv[4];
    };
    const Record records[] = {{&gttZtMcasSetup0, {5 * kOne, 6 * kOne, 6 * kOne + kOne / 2, 8 * kOne}},
                              {&gttZtMcasSetup5, {6 * kOne, 0x66666, 6 * kOne + kOne / 2, 8 * kOne}}};
    for (const Record& r : records) {
        EXPECT_EQ(r.setup->block_count, 4u);
        EXPECT_EQ(r.setup->blocks, gttZtMcasParams);
        EXPECT_EQ(r.setup->bv->interpolate, 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.setup->bv->bv[i], r.bv[i]);
    }
    // Every tuning set of the selection table has its memory-colour tuning.
    for (const auto& product : fttAwbSpSets) {
        for (const auto& mode : product) {
            for (const ZtAwbSpSet& set : mode) EXPECT_EQ(set.awb != nullptr, set.mcas != nullptr);
        }
    }
}

// One NV21 pixel pair of an sRGB colour (BT.601 full range, as the pass's
// conversion), through the pass with `p`; the chroma (u, v) before and after.
struct Chroma {
    double u, v;
};
void ThroughPass(const ZtMcasParams& p, const int rgb[3], Chroma* before, Chroma* after) {
    const double y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    const int u = static_cast<int>(std::lround(0.564 * (rgb[2] - y)));
    const int v = static_cast<int>(std::lround(0.713 * (rgb[0] - y)));
    std::vector<uint8_t> img(6, 0);
    img[4] = static_cast<uint8_t>(v + 128);
    img[5] = static_cast<uint8_t>(u + 128);
    const ZtMcasBandJob job{2, 2, img.data(), img.data(), &p};
    ASSERT_EQ(ZtMcasCore(&job), 0);
    *before = {double(u), double(v)};
    *after = {img[5] - 128.0, img[4] - 128.0};
}

// What the tuning does to memory colours: saturation scaled as documented,
// hue kept within the rounding, foliage and neutrals left alone.
TEST(McasTuning, SkySaturatesInBrightScenesAndSkinSoftensWithAFace) {
    struct Case {
        const char* name;
        int rgb[3];
        int block;
        double scale;
    };
    const Case cases[] = {
        {"sky, middle block", {110, 160, 220}, 1, 1.12},
        {"sky, bright block", {110, 160, 220}, 2, 1.20},
        {"light sky, bright block", {135, 206, 235}, 2, 1.10},
        {"deep blue, bright block", {30, 60, 200}, 2, 1.10},
        {"sky, dark block", {110, 160, 220}, 0, 1.0},
        {"light skin, face block", {194, 150, 130}, 3, 0.90},
        {"tanned skin, face block", {224, 172, 105}, 3, 0.90},
        {"foliage, bright block", {80, 120, 40}, 2, 1.0},
        {"foliage, face block", {80, 120, 40}, 3, 1.0},
        {"grey, bright block", {128, 128, 128}, 2, 1.0},
    };
    for (const Case& c : cases) {
        Chroma in{}, out{};
        ThroughPass(gttZtMcasParams[c.block], c.rgb, &in, &out);
        const double r_in = std::hypot(in.u, in.v);
        const double r_out = std::hypot(out.u, out.v);
        if (r_in == 0.0) {
            EXPECT_EQ(r_out, 0.0) << c.name;
            continue;
        }
        // Within two steps of the 7-bit coefficients and the output rounding.
        EXPECT_NEAR(r_out / r_in, c.scale, 0.03) << c.name;
        const double turn = std::atan2(in.u * out.v - in.v * out.u, in.u * out.u + in.v * out.v) * 180.0 / M_PI;
        EXPECT_LT(std::fabs(turn), 2.0) << c.name;
    }
}

TEST(McasApi, HandleStartsFromTheSelectedSetsDarkBlock) {
    for (const auto& product : {std::pair<const char*, const ZtMcasSetup*>{nullptr, &gttZtMcasSetup0},
                                {"QX3905HJ8", &gttZtMcasSetup5}}) {
        AndroidSetProperty("ro.talvor.product.model", product.first);
        Handle h = NewHandle();
        EXPECT_EQ(h->mcas.setup, product.second);
        EXPECT_EQ(h->mcas.product_index, product.first == nullptr ? 0 : 3);
        EXPECT_TRUE(SameBlock(h->mcas.params, gttZtMcasParams[0]));
        ZtMcasParams out;
        std::memset(&out, 0xA5, sizeof out);
        ASSERT_EQ(ztawb_algo_get_mcas_data(h.get(), &out), 1);
        EXPECT_TRUE(SameBlock(out, gttZtMcasParams[0]));
    }
    AndroidSetProperty("ro.talvor.product.model", nullptr);
}

// Frames set the block from their BV (the exposure record's, truncated to
// 16.16) and from the system face mode, which turns on after more than five
// frames with faces; get_mcas_data copies the block of the last frame.
TEST(McasApi, FramesChooseTheBlockByBrightnessAndFaces) {
    Handle h = NewHandle();
    auto stats = GreyStats(model::kIlluminantD65);
    ZtMcasParams out;
    const ZtMcasParams* b = gttZtMcasParams;
    Frame(h.get(), *stats, 9.0f);
    ASSERT_EQ(ztawb_algo_get_mcas_data(h.get(), &out), 1);
    EXPECT_TRUE(SameBlock(out, b[2]));
    Frame(h.get(), *stats, 6.2f);  // between BV1 and BV2 of set 0
    ASSERT_EQ(ztawb_algo_get_mcas_data(h.get(), &out), 1);
    EXPECT_TRUE(SameBlock(out, b[1]));
    Frame(h.get(), *stats, 7.25f);  // halfway from BV2 6.5 to BV3 8.0
    ASSERT_EQ(ztawb_algo_get_mcas_data(h.get(), &out), 1);
    EXPECT_EQ(h->mcas.bv, 7 * kOne + kOne / 4);
    EXPECT_EQ(h->mcas.ratio, kOne / 2);
    EXPECT_TRUE(SameBlock(out, Blended(b[1], b[2], kOne / 2)));
    Frame(h.get(), *stats, 2.0f);
    ASSERT_EQ(ztawb_algo_get_mcas_data(h.get(), &out), 1);
    EXPECT_TRUE(SameBlock(out, b[0]));

    for (int i = 1; i <= 7; ++i) {
        const awbtest::FaceBlocks moving[] = {{12 + i % 2, 20, 10, 10}};
        awbtest::SetFaces(h.get(), 64, 48, moving);
        Frame(h.get(), *stats, 9.0f);
        ASSERT_EQ(ztawb_algo_get_mcas_data(h.get(), &out), 1);
        ZtMcasParams want = b[2];
        if (i > 5) std::memcpy(want.matrices[2], b[3].matrices[2], 4 * 15 * sizeof(int16_t));
        EXPECT_EQ(h->mcas.face_mode, i > 5 ? 1 : 0) << i;
        EXPECT_TRUE(SameBlock(out, want)) << i;
    }
    EXPECT_EQ(ztawb_algo_get_mcas_data(nullptr, &out), 0);
    EXPECT_EQ(ztawb_algo_get_mcas_data(h.get(), nullptr), 0);
}

std::vector<uint8_t> RandomImage(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& x : v) x = static_cast<uint8_t>(byte(rng));
    return v;
}

int g_start_calls = 0;
int FailSecondStart(pthread_t* t, void* (*body)(void*), void* arg) {
    if (g_start_calls++ == 1) return 11;  // EAGAIN
    return pthread_create(t, nullptr, body, arg);
}

// The pass in place through the API: 1 and the core's bytes; every band
// processed when a worker cannot start; 0 and the image unchanged for what
// the pass refuses and for a null record or image.
TEST(McasApi, ImageProcessInPlace) {
    std::mt19937 rng(23);
    const int w = 38, h = 30;
    ZtMcasImage m{};
    m.width = w;
    m.height = h;
    m.params = gttZtMcasParams[2];
    std::memcpy(m.params.matrices[2], gttZtMcasParams[3].matrices[2], 4 * 15 * sizeof(int16_t));
    const std::vector<uint8_t> img = RandomImage(rng, size_t(w) * h * 3 / 2);
    std::vector<uint8_t> want = img;
    ZtMcasTables t;
    ZtMcasMakeTables(m.params, &t);
    for (int row = 0; row < h / 2; ++row) {
        uint8_t* p = want.data() + size_t(w) * h + size_t(row) * w;
        ZtMcasRowPortable(t, p, p, w / 2);
    }
    ASSERT_NE(want, img);

    std::vector<uint8_t> got = img;
    m.image = got.data();
    EXPECT_EQ(ztawb_algo_image_process(&m), 1);
    EXPECT_EQ(got, want);

    got = img;
    g_start_calls = 0;
    ZtMcasSetThreadStart(&FailSecondStart);
    EXPECT_EQ(ztawb_algo_image_process(&m), 1);
    ZtMcasSetThreadStart(nullptr);
    EXPECT_EQ(g_start_calls, 3);
    EXPECT_EQ(got, want);

    struct Bad {
        int32_t w, h;
        int map_entry;
    };
    const Bad bad[] = {{w - 1, h, 0}, {w, h - 1, 0}, {0, h, 0}, {w, -h, 0}, {w, h, 12}};
    for (const Bad& b : bad) {
        got = img;
        ZtMcasImage r = m;
        r.width = b.w;
        r.height = b.h;
        if (b.map_entry != 0) r.params.sector_map[5] = static_cast<uint8_t>(b.map_entry);
        EXPECT_EQ(ztawb_algo_image_process(&r), 0) << b.w << "x" << b.h;
        EXPECT_EQ(got, img);
    }
    ZtMcasImage no_image = m;
    no_image.image = nullptr;
    EXPECT_EQ(ztawb_algo_image_process(&no_image), 0);
    EXPECT_EQ(ztawb_algo_image_process(nullptr), 0);
}

// The pass prepares the printers itself, with id 0: after the front camera's
// preparation (id 1, logging then off) its line goes out under id 0.
TEST(McasApi, ImagePassPreparesThePrintersWithIdZero) {
    AndroidClearProperties();
    EXPECT_EQ(ztawb_algo_init_front(), 0);
    AndroidSetProperty("camera.zt.log.en", "1");
    AndroidLogClear();
    std::vector<uint8_t> img(16 * 4 * 3 / 2, 128);
    ZtMcasImage m{};
    m.image = img.data();
    m.width = 16;
    m.height = 4;
    m.params = gttZtMcasParams[0];
    EXPECT_EQ(ztawb_algo_image_process(&m), 1);
    const std::vector<AndroidLogLine> lines = AndroidLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].tag, "ztawb_algo0");
    EXPECT_EQ(lines[0].text, "[ztawb_algo_image_process] Enter");
    AndroidClearProperties();
    ztLogPreparePrinter(0);
    AndroidLogClear();
}

// An image of more bytes than the 32-bit target addresses would wrap the
// band offsets: refused before any byte is touched (the pointer is never
// read, so a small buffer stands for it).
TEST(McasApi, ImageBeyondTheAddressSpaceIsRefused) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "only a 32-bit address space is small enough";
    std::vector<uint8_t> small(64, 77);
    ZtMcasImage m{};
    m.image = small.data();
    m.params = gttZtMcasParams[0];
    for (const auto& size : {std::pair<int32_t, int32_t>{46342, 46342}, {65536, 65536}, {2, 0x7FFFFFFE}}) {
        m.width = size.first;
        m.height = size.second;
        EXPECT_EQ(ztawb_algo_image_process(&m), 0);
    }
    EXPECT_EQ(small, std::vector<uint8_t>(64, 77));
}

}  // namespace
