// The preferred cast and the face correction: the engine's table
// interpolation against the model it was generated from, the entry choice by
// BV, the cast modes, the face weight's limits and its map checks, and a
// scene with few white blocks where a reported face brings the grey back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "awb_handle_fixture.h"
#include "awb_wrap_harness.h"
#include "zt_awb_if.h"
#include "zt_awb_tuning.h"

namespace {

namespace model = zt_awb_model;
using awbtest::EngineAreas;
using awbtest::Fix;
using awbtest::Real;
using awbtest::WrapHarness;

TEST(ZtAwbPreferredCast, GainsFollowTheTablesInKeyAndBv) {
    EngineAreas e;
    const ZtAwbPreferredCastEntry& entry = gttZtAwbSetupProduct0.preferred_cast[2];  // BV 0 to 3
    ZtAwbSetPreferredCastParam(e.get(), entry.count, entry.dark, entry.bright, entry.low_bv, entry.high_bv);
    const double first_key = 5.0, last_key = 10000.0 / 15000.0;
    for (int kelvin : {1800, 2000, 2700, 4100, 6300, 9000, 15000, 20000}) {
        for (double bv : {-1.0, 0.0, 1.2, 3.0, 5.0}) {
            SCOPED_TRACE(testing::Message() << kelvin << " K, BV " << bv);
            const model::Xy c = model::Planck(kelvin);
            e->work->bv = Fix(bv);
            int32_t gains[3] = {65536, 65536, 65536};
            gptZtAwbShare = nullptr;
            ZtAwbCorrectPreferredCast(e.get(), Fix(c.x), Fix(c.y), gains);
            EXPECT_EQ(gptZtAwbShare, e->work);
            // The engine's own temperature of the point gives the key; the
            // tables hold the model's factors, linear in key and in BV.
            const double key =
                std::clamp(10000.0 / Real(ZtAwbCalcCTemp(Fix(c.x), Fix(c.y))), last_key, first_key);
            const double b = std::clamp(bv, 0.0, 3.0);
            int32_t p[3];
            ZtAwbGetPreferredWBGain(e.get(), p);
            double want[3];
            for (int k = 0; k < 3; ++k) {
                want[k] = model::PreferredCastFactor(k, key, b);
                EXPECT_NEAR(Real(p[k]), want[k], 3e-4) << k;
            }
            const double m = std::min({want[0], want[1], want[2]});
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(Real(gains[k]), want[k] / m, 5e-4) << k;
        }
    }
    // Warmer than the first key and cooler than the last: the end rows as
    // they stand; BV at the low limit: the dark table alone.
    for (auto [kelvin, row] : {std::pair{1800, 0}, std::pair{20000, 15}}) {
        const model::Xy c = model::Planck(kelvin);
        e->work->bv = entry.low_bv;
        int32_t gains[3] = {65536, 65536, 65536}, p[3];
        ZtAwbCorrectPreferredCast(e.get(), Fix(c.x), Fix(c.y), gains);
        ZtAwbGetPreferredWBGain(e.get(), p);
        EXPECT_EQ(std::memcmp(p, entry.dark + 4 * row + 1, sizeof p), 0) << kelvin;
    }
    // The points the tables are made through (BV 0 to 3 entry): 2000 K dark
    // 1.05, 0.92 and bright 1.06, 0.91; 6300 K dark 0.985, 0.95 and bright
    // 0.985, 0.945 (red, blue).
    const double quoted[][4] = {{2000, 0, 1.05, 0.92}, {2000, 3, 1.06, 0.91}, {6300, 0, 0.985, 0.95},
                                {6300, 3, 0.985, 0.945}};
    for (const auto& q : quoted) {
        EXPECT_NEAR(model::PreferredCastFactor(0, 10000.0 / q[0], q[1]), q[2], 1e-12);
        EXPECT_NEAR(model::PreferredCastFactor(2, 10000.0 / q[0], q[1]), q[3], 1e-12);
    }
    EXPECT_EQ(entry.dark[0], Fix(5.0));
    EXPECT_EQ(entry.dark[1], Fix(1.05));
    EXPECT_EQ(entry.bright[3], Fix(0.91));
    // More than 64 rows change nothing.
    ZtAwbSetPreferredCastParam(e.get(), 65, entry.bright, entry.dark, 0, 0);
    EXPECT_EQ(e->work->preferred_count, 16u);
    EXPECT_EQ(e->work->preferred_bv_high, entry.high_bv);
}

TEST(ZtAwbPreferredCast, EntryChosenByBvAndBySpecialFlash) {
    const struct {
        double bv;
        int32_t special;
        int entry;
    } cases[] = {{-6.0, 0, 0}, {-2.0, 0, 0}, {-1.9, 0, 1}, {0.0, 0, 1}, {2.9, 0, 2}, {3.0, 0, 2},
                 {4.5, 0, 3},  {5.1, 0, 4},  {9.0, 0, 4},  {9.1, 0, 6}, {20.0, 0, 6}, {-3.0, 1, 7},
                 {-1.0, 1, 7}, {-0.9, 1, 8}, {5.0, 1, 8}};
    for (const auto& c : cases) {
        WrapHarness h;
        h.engine()->work->bv = Fix(c.bv);
        ZtAwbWrapSetPreferredCastParam(h.wrap.get(), c.special);
        const ZtAwbPreferredCastEntry& want = gttZtAwbSetupProduct0.preferred_cast[c.entry];
        EXPECT_EQ(h.engine()->work->preferred_bv_low, want.low_bv) << c.bv << " " << c.special;
        EXPECT_EQ(h.engine()->work->preferred_bv_high, want.high_bv) << c.bv << " " << c.special;
        EXPECT_EQ(std::memcmp(h.engine()->work->preferred_dark, want.dark, 64 * sizeof(int32_t)), 0);
    }
}

TEST(ZtAwbPreferredCast, ModesZeroAndThreeApplyNoCastWhileTheFiltersRun) {
    auto run = [](uint8_t mode) {
        auto h = std::make_unique<WrapHarness>([mode](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) {
            t.preferred_cast_mode[0] = t.preferred_cast_mode[1] = mode;
        });
        for (int i = 0; i < 20; ++i) h->Frame(model::Planck(3000), 2.0);
        return h;
    };
    const auto cast = run(2);
    const auto off = run(0);
    const auto three = run(3);
    const int32_t zero[3] = {0, 0, 0};
    for (const auto* h : {off.get(), three.get()}) {
        EXPECT_EQ(std::memcmp(h->wrap->cast_ratio, zero, sizeof zero), 0);
        EXPECT_EQ((*h).wrap->cast_x, cast->wrap->cast_x);
        EXPECT_EQ((*h).wrap->cast_y, cast->wrap->cast_y);
    }
    const WrapHarness fresh;
    EXPECT_NE(cast->wrap->cast_x, fresh.wrap->cast_x);  // the filters moved from their start
    EXPECT_EQ(std::memcmp(off->gains, three->gains, sizeof off->gains), 0);
    EXPECT_NE(std::memcmp(cast->gains, off->gains, sizeof off->gains), 0);
    // 3000 K: the cast leaves red up and blue down against the neutral gains.
    EXPECT_GT(Real(cast->wrap->cast_ratio[0]), 1.0);
    EXPECT_LT(Real(cast->wrap->cast_ratio[2]), 1.0);
}

// A wrap settled on a D65 grey indoors (range 0) with a face of
// chromaticity `face` established on its inputs.
struct FaceFixture {
    WrapHarness h;
    explicit FaceFixture(double base = 0.3, double slope = 0.3)
        : h([base, slope](ZtAwbWrapTuning& t, ZtAwbSetupProduct&) {
              t.face_base[0] = Fix(base);
              t.face_slope[0] = Fix(slope);
          }) {
        for (int i = 0; i < 40; ++i) h.Frame(model::kIlluminantD65, 2.0);
        h->face_established = 1;
        h->face_count = 64 << 16;
        h->valid_blocks = 64 * 48;  // the harness's 432 blocks are few of these
        h->background_x = h->background_y = 0;
    }
    // The face step on the frame's gains; the weight it took.
    int32_t Run(int32_t fx, int32_t fy) {
        h->face_x = fx;
        h->face_y = fy;
        std::memcpy(gains, h.gains, sizeof gains);
        std::memcpy(matrix, h.matrix, sizeof matrix);
        ZtAwbWrapFaceDetection(h.wrap.get(), gains, matrix);
        return h->face_weight;
    }
    int32_t White(int32_t fx, int32_t fy, int32_t* wx, int32_t* wy) {
        ZtAwbSupCalcFaceXy2WhiteXy(&h->sup, fx, fy, wx, wy);
        return ZtAwbReferWhiteMap_Ex(h.engine(), 0, *wx, *wy);
    }
    int32_t gains[3];
    int32_t matrix[9];
};

// The face chromaticity whose white point is (wx, wy), by the inverse of the
// face parameters.
void FaceOfWhite(double wx, double wy, int32_t* fx, int32_t* fy) {
    const double k1 = Real(gtZtAwbFaceParameter[0]), c1 = Real(gtZtAwbFaceParameter[1]);
    const double k2 = Real(gtZtAwbFaceParameter[2]), c2 = Real(gtZtAwbFaceParameter[3]);
    *fx = Fix((wx - c1) / k1);
    *fy = Fix(wy - k2 * wx - c2);
}

TEST(ZtAwbFaceCorrection, WeightIsCappedAndMixesTowardTheFacesWhite) {
    FaceFixture f;
    const model::Xy skin = model::SurfaceXy(model::kSkinReflectance, model::Planck(4000));
    int32_t wx, wy;
    ASSERT_EQ(f.White(Fix(skin.x), Fix(skin.y), &wx, &wy), 3);
    // The fitted parameters map the skin under 4000 K close to its white.
    EXPECT_NEAR(Real(wx), model::Planck(4000).x, 0.004);
    EXPECT_NEAR(Real(wy), model::Planck(4000).y, 0.004);
    // Few white blocks, the detected D65 far from the face's white, a
    // temperature above 3000 K: 0.6 by the ramps, capped at 0.5.
    EXPECT_EQ(f.Run(Fix(skin.x), Fix(skin.y)), 0x8000);
    EXPECT_EQ(f.h->face_white_x, wx);
    EXPECT_EQ(f.h->face_record[0], 65536);  // w1
    EXPECT_EQ(f.h->face_record[3], 65536);  // w3
    int32_t g[3], m[9];
    ZtAwbCalcLightMix(f.h.engine(), g, m, wx, wy, 65536);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(Real(f.gains[k]), (Real(g[k]) + Real(f.h.gains[k])) / 2, 3e-5);
}

TEST(ZtAwbFaceCorrection, RingWhitePointHalvesTheWeight) {
    FaceFixture f(0.2, 0.0);
    const model::Xy p = model::Planck(4000);
    int32_t core_x, core_y, ring_x = 0, ring_y = 0, wx, wy;
    FaceOfWhite(p.x, p.y, &core_x, &core_y);
    ASSERT_EQ(f.White(core_x, core_y, &wx, &wy), 3);
    // Step off the locus until the white point lies in a ring of the map.
    for (double d = 0.0; d < 0.05 && ring_x == 0; d += 0.0005) {
        int32_t fx, fy;
        FaceOfWhite(p.x, p.y + d, &fx, &fy);
        const int32_t cls = f.White(fx, fy, &wx, &wy);
        if (cls == 1 || cls == 2) ring_x = fx, ring_y = fy;
    }
    ASSERT_NE(ring_x, 0);
    const int32_t core = f.Run(core_x, core_y);
    const int32_t ring = f.Run(ring_x, ring_y);
    EXPECT_NEAR(core, Fix(0.2), 2);
    EXPECT_NEAR(ring, Fix(0.1), 2);
}

TEST(ZtAwbFaceCorrection, OffTheMapUsesTheSavedWhiteOrNothing) {
    FaceFixture f;
    int32_t wx, wy;
    const int32_t off_x = Fix(0.62), off_y = Fix(0.30);
    ASSERT_EQ(f.White(off_x, off_y, &wx, &wy), 0);
    EXPECT_EQ(f.Run(off_x, off_y), 0);
    EXPECT_EQ(std::memcmp(f.gains, f.h.gains, sizeof f.gains), 0);
    EXPECT_EQ(f.h->face_white_x, 0);
    // Once a white point was saved, a face that leaves the map for a moment
    // keeps using it.
    const model::Xy skin = model::SurfaceXy(model::kSkinReflectance, model::Planck(4000));
    ASSERT_GT(f.Run(Fix(skin.x), Fix(skin.y)), 0);
    const int32_t saved = f.h->face_white_x;
    EXPECT_GT(f.Run(off_x, off_y), 0);
    EXPECT_EQ(f.h->face_white_x, saved);
    // No established face: the saved point goes.
    f.h->face_established = 0;
    EXPECT_EQ(f.Run(Fix(skin.x), Fix(skin.y)), 0);
    EXPECT_EQ(f.h->face_white_x, 0);
}

}  // namespace

namespace {

// Angle of the grey after the result's gains without the preferred cast.
double GreyError(const ZtAwbResult& r, model::Xy light) {
    double resp[3], ratio[3];
    model::ResponseOf(light, resp);
    for (int k = 0; k < 3; ++k) {
        int32_t v;
        std::memcpy(&v, r.log_address + 236 + 12 + 4 * k, sizeof v);
        ratio[k] = v / 65536.0;
    }
    const double v[3] = {r.gains.red_gain / ratio[0] * resp[0], r.gains.green_gain / ratio[1] * resp[1],
                         r.gains.blue_gain / ratio[2] * resp[2]};
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::acos(std::min(1.0, (v[0] + v[1] + v[2]) / (n * std::sqrt(3.0)))) * 180.0 / M_PI;
}

// A coloured surface fills the frame but for a small grey corner, which the
// library partly mistakes for white; a face is reported on a skin patch.
// Measured: yellow (0.45, 0.35, 0.12) under 4000 K 13.60 degrees without the
// face, 10.07 with; khaki (0.40, 0.38, 0.25) under 5500 K 6.90 and 5.00.
TEST(ZtAwbFaceCorrection, FaceOnSkinBringsTheGreyBackWhereWhitesAreFew) {
    const struct {
        int kelvin;
        double surface[3];
    } cases[] = {{4000, {0.45, 0.35, 0.12}}, {5500, {0.40, 0.38, 0.25}}};
    for (const auto& c : cases) {
        const model::Xy light = model::Planck(c.kelvin);
        auto s = awbtest::GreyStats(light, 80.0);
        double surface[3], skin[3], grey[3];
        awbtest::SurfaceResponse(c.surface, light, surface);
        awbtest::SurfaceResponse(model::kSkinReflectance, light, skin);
        model::ResponseOf(light, grey);
        awbtest::PaintBlocks(s.get(), 0, 0, 48, 64, surface, 80.0);
        awbtest::PaintBlocks(s.get(), 40, 0, 8, 6, grey, 80.0);
        awbtest::PaintBlocks(s.get(), 14, 26, 12, 10, skin, 70.0);
        double error[2];
        for (int with = 0; with < 2; ++with) {
            awbtest::Handle h = awbtest::NewHandle();
            if (with == 1) {
                const awbtest::FaceBlocks face[] = {{14, 26, 12, 10}};
                awbtest::SetFaces(h.get(), 64, 48, face);
            }
            ZtAwbResult r{};
            for (int i = 0; i < 40; ++i) r = awbtest::Frame(h.get(), *s, 2.0f);
            error[with] = GreyError(r, light);
            EXPECT_EQ(h->work->wrap.face_weight > 0, with == 1);
        }
        std::printf("%d K: grey error %.2f degrees without the face, %.2f with\n", c.kelvin, error[0], error[1]);
        EXPECT_LT(error[1], error[0] - 1.0) << c.kelvin;
    }
}

}  // namespace
