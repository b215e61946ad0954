// The library as the camera host sees it: loaded by file name, every API name
// resolved, sessions in the host's order over statistics rendered from lit
// grey scenes by the host's image-processor stand-in.
#include <gtest/gtest.h>

#include <camera_host/awb_host.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "zt_awb_tuning_model.h"

namespace {

namespace model = zt_awb_model;
using camera_host::AwbLibrary;
using camera_host::AwbRenderSettings;
using camera_host::AwbScene;
using camera_host::AwbSession;

const AwbLibrary& Library() {
    static AwbLibrary lib(AWB_LIBRARY_DIR, "libawbcore2.so");
    return lib;
}

AwbScene GreyScene(int width = 320, int height = 240) {
    AwbScene s;
    s.width = width;
    s.height = height;
    s.reflectance.assign(static_cast<size_t>(3) * width * height, 0.5f);
    return s;
}

AwbRenderSettings Light(model::Xy c, double noise = 0.0, uint32_t seed = 1) {
    AwbRenderSettings r;
    model::WhiteOf(c, r.illuminant);
    model::Crosstalk(r.sensor);
    r.exposure = 200.0;
    r.read_noise = noise;
    r.seed = seed;
    return r;
}

// r/g and b/g of the grey's response after the gains.
void Corrected(const ZtAwbGains& g, model::Xy c, double* rg, double* bg) {
    double resp[3];
    model::ResponseOf(c, resp);
    *rg = g.red_gain * resp[0] / (g.green_gain * resp[1]);
    *bg = g.blue_gain * resp[2] / (g.green_gain * resp[1]);
}

TEST(AwbHost, ResolvesEveryNameAndRefusesALibraryWithout) {
    ASSERT_TRUE(Library().ok()) << Library().error();
    const AwbLibrary other(EEPROM_UTIL_DIR, "libmmcamera_eeprom_util.so");
    EXPECT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "missing ztawb_algo_init_front");
    const AwbLibrary none(AWB_LIBRARY_DIR, "libnot_there.so");
    EXPECT_FALSE(none.ok());
}

TEST(AwbHost, GreySceneConvergesUnderEachIlluminant) {
    ASSERT_TRUE(Library().ok());
    // BV 8 puts the 4000 K scene on the outdoor map, at its warm end.
    const struct {
        model::Xy light;
        float bv;
    } cases[] = {{model::kIlluminantA, 2.0f},   {model::Planck(3000), 2.0f},   {model::Planck(4000), 2.0f},
                 {model::kIlluminantD50, 2.0f}, {model::kIlluminantD65, 2.0f}, {model::kIlluminantD75, 2.0f},
                 {model::Planck(9000), 2.0f},   {model::Planck(4000), 8.0f}};
    const AwbScene scene = GreyScene();
    auto stats = std::make_unique<ZtAwbStats>();
    for (const auto& c : cases) {
        camera_host::RenderAwbStats(scene, Light(c.light), stats.get());
        AwbSession session(Library().api());
        ASSERT_TRUE(session.ok());
        ZtAwbResult r{};
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(session.Frame(*stats, c.bv, &r));
        double rg, bg;
        Corrected(r.gains, c.light, &rg, &bg);
        EXPECT_NEAR(rg, 1.0, 0.02) << c.light.x << "," << c.light.y << " BV " << c.bv;
        EXPECT_NEAR(bg, 1.0, 0.02) << c.light.x << "," << c.light.y << " BV " << c.bv;
    }
}

TEST(AwbHost, ConvergedFramesAreStable) {
    ASSERT_TRUE(Library().ok());
    const AwbScene scene = GreyScene();
    auto stats = std::make_unique<ZtAwbStats>();
    camera_host::RenderAwbStats(scene, Light(model::kIlluminantD50), stats.get());
    AwbSession same(Library().api());
    ZtAwbResult a{}, b{};
    for (int i = 0; i < 40; ++i) same.Frame(*stats, 2.0f, &a);
    same.Frame(*stats, 2.0f, &b);
    EXPECT_EQ(std::memcmp(&a.gains, &b.gains, sizeof a.gains), 0);

    // Fresh read noise each frame: each gain within 0.5% of its mean.
    AwbSession noisy(Library().api());
    ZtAwbResult r{};
    for (int i = 0; i < 30; ++i) {
        camera_host::RenderAwbStats(scene, Light(model::kIlluminantD50, 2.0, 100 + i), stats.get());
        noisy.Frame(*stats, 2.0f, &r);
    }
    std::vector<ZtAwbGains> g;
    for (int i = 0; i < 20; ++i) {
        camera_host::RenderAwbStats(scene, Light(model::kIlluminantD50, 2.0, 200 + i), stats.get());
        noisy.Frame(*stats, 2.0f, &r);
        g.push_back(r.gains);
    }
    for (int k = 0; k < 3; ++k) {
        auto at = [k](const ZtAwbGains& x) { return k == 0 ? x.red_gain : k == 1 ? x.green_gain : x.blue_gain; };
        double mean = 0.0;
        for (const auto& x : g) mean += at(x);
        mean /= g.size();
        for (const auto& x : g) EXPECT_NEAR(at(x), mean, 0.005 * mean) << k;
    }
}

TEST(AwbHost, IlluminantStepMovesGainsGradually) {
    ASSERT_TRUE(Library().ok());
    const AwbScene scene = GreyScene();
    auto a = std::make_unique<ZtAwbStats>();
    auto d65 = std::make_unique<ZtAwbStats>();
    camera_host::RenderAwbStats(scene, Light(model::kIlluminantA), a.get());
    camera_host::RenderAwbStats(scene, Light(model::kIlluminantD65), d65.get());
    AwbSession s(Library().api());
    ZtAwbResult r{};
    for (int i = 0; i < 30; ++i) s.Frame(*a, 2.0f, &r);
    ZtAwbGains last = r.gains;
    for (int i = 0; i < 40; ++i) {
        s.Frame(*d65, 2.0f, &r);
        EXPECT_LE(std::fabs(r.gains.red_gain - last.red_gain), 0.08f) << i;
        EXPECT_LE(std::fabs(r.gains.blue_gain - last.blue_gain), 0.08f) << i;
        last = r.gains;
    }
    double rg, bg;
    Corrected(r.gains, model::kIlluminantD65, &rg, &bg);
    EXPECT_NEAR(rg, 1.0, 0.02);
    EXPECT_NEAR(bg, 1.0, 0.02);
}

}  // namespace
