// The library as the camera host sees it: loaded by file name, every API name
// resolved, sessions in the host's order over statistics rendered from lit
// grey scenes by the host's image-processor stand-in.
#include <gtest/gtest.h>

#include <camera_host/awb_host.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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

// r/g and b/g of the grey's response after the result's gains without the
// preferred cast.
void Corrected(const ZtAwbResult& r, model::Xy c, double* rg, double* bg) {
    const ZtAwbGains g = camera_host::UncastGains(r);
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
    // BV 8 puts the 4000 K scene on the outdoor map.
    struct Case {
        model::Xy light;
        float bv;
    };
    std::vector<Case> cases;
    for (const model::NamedLight& l : model::TestIlluminants()) cases.push_back({l.xy, 2.0f});
    cases.push_back({model::Planck(4000), 8.0f});
    const AwbScene scene = GreyScene();
    auto stats = std::make_unique<ZtAwbStats>();
    for (const auto& c : cases) {
        camera_host::RenderAwbStats(scene, Light(c.light), stats.get());
        AwbSession session(Library().api());
        ASSERT_TRUE(session.ok());
        ZtAwbResult r{};
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(session.Frame(*stats, c.bv, &r));
        double rg, bg;
        Corrected(r, c.light, &rg, &bg);
        EXPECT_NEAR(rg, 1.0, 0.02) << c.light.x << "," << c.light.y << " BV " << c.bv;
        EXPECT_NEAR(bg, 1.0, 0.02) << c.light.x << "," << c.light.y << " BV " << c.bv;
    }
}

// Grey scenes by light temperature and BV (fresh sessions, 60 frames): bright
// warm light leaves the grey warm only as far as the outdoor tracking allows,
// growing with BV step by step, never by a jump.
TEST(AwbHost, WarmLightOutdoorsDriftsGraduallyWithBv) {
    ASSERT_TRUE(Library().ok());
    for (int kelvin : {3000, 3500, 3900, 4000, 6500, 9000}) {
        const model::Xy c = model::Planck(kelvin);
        double neutral[3];
        model::ResponseOf(c, neutral);
        double last = -1.0;
        for (int step = 4; step <= 22; ++step) {
            const float bv = 0.5f * static_cast<float>(step);
            const double e = camera_host::GreyError(Library().api(), Light(c), neutral, bv, 60);
            ASSERT_GE(e, 0.0);
            SCOPED_TRACE(testing::Message() << kelvin << " K, BV " << bv);
            if (kelvin >= 4000) {
                EXPECT_LE(e, 0.02);
            }
            if (kelvin >= 3500 && bv <= 8.0f) {
                EXPECT_LE(e, 0.05);
            }
            if (last >= 0.0) {
                EXPECT_LE(std::fabs(e - last), 0.03);
            }
            last = e;
        }
    }
}

TEST(AwbHost, PeersReadTheStatisticsAsTheirRulesSay) {
    // 40 blocks of 4 quads: one bright full block (the white patch: 5% of
    // 40 is 2, it and the next brightest), a brighter partial block it must
    // skip, and dim blocks of another colour.
    auto st = std::make_unique<ZtAwbStats>();
    st->columns = 8;
    st->rows = 5;
    st->region_width = st->region_height = 4;
    for (int i = 0; i < 40; ++i) {
        st->count[i] = 4;
        st->red[i] = 40, st->green[i] = 80, st->blue[i] = 160;
    }
    st->red[5] = 400, st->green[5] = 800, st->blue[5] = 200;     // the brightest full block
    st->red[6] = 100, st->green[6] = 200, st->blue[6] = 50;      // next: same colour
    st->count[7] = 3, st->red[7] = 700, st->green[7] = 900, st->blue[7] = 900;  // partial
    const ZtAwbGains wp = camera_host::WhitePatchGains(*st);
    EXPECT_FLOAT_EQ(wp.red_gain, 2.0f);
    EXPECT_FLOAT_EQ(wp.green_gain, 1.0f);
    EXPECT_FLOAT_EQ(wp.blue_gain, 4.0f);
    const ZtAwbGains gw = camera_host::GreyWorldGains(*st);
    const double r = 37 * 40 + 400 + 100 + 700, g = 37 * 80 + 800 + 200 + 900, b = 37 * 160 + 200 + 50 + 900;
    EXPECT_FLOAT_EQ(gw.red_gain, static_cast<float>(g / r));
    EXPECT_FLOAT_EQ(gw.blue_gain, static_cast<float>(g / b));
    // Gains that make a response neutral give 0 degrees; (2, 1, 1) against a
    // neutral response is the closed-form angle to the grey axis.
    const double resp[3] = {0.5, 1.0, 0.25};
    EXPECT_NEAR(camera_host::NeutralAngle(wp, resp), 0.0, 1e-6);
    const double grey[3] = {1.0, 1.0, 1.0};
    ZtAwbGains two{};
    two.red_gain = 2.0f, two.green_gain = 1.0f, two.blue_gain = 1.0f;
    EXPECT_NEAR(camera_host::NeutralAngle(two, grey), std::acos(4.0 / std::sqrt(18.0)) * 180.0 / M_PI, 1e-9);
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

// Current chromaticity (16.16 x, y) of the log record.
void CurrentXy(const ZtAwbResult& r, int32_t xy[2]) { std::memcpy(xy, r.log_address + 204, 8); }

// Unit step response of a second-order Butterworth low-pass (bilinear, fc
// prewarped) in double precision, from rest.
std::vector<double> ButterworthStep(double fs, double fc, int n) {
    const double k = std::tan(M_PI * fc / fs);
    const double norm = 1.0 / (k * k + std::sqrt(2.0) * k + 1.0);
    const double b0 = k * k * norm, b1 = 2.0 * b0, b2 = b0;
    const double a1 = (2.0 - 2.0 * k * k) * norm, a2 = (std::sqrt(2.0) * k - k * k - 1.0) * norm;
    std::vector<double> y;
    double w1 = 0.0, w2 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = 1.0 + a1 * w1 + a2 * w2;
        y.push_back(b0 * w + b1 * w1 + b2 * w2);
        w2 = w1;
        w1 = w;
    }
    return y;
}

TEST(AwbHost, IlluminantStepFollowsTheChromaticityFilter) {
    ASSERT_TRUE(Library().ok());
    const AwbScene scene = GreyScene();
    auto a = std::make_unique<ZtAwbStats>();
    auto d65 = std::make_unique<ZtAwbStats>();
    camera_host::RenderAwbStats(scene, Light(model::kIlluminantA), a.get());
    camera_host::RenderAwbStats(scene, Light(model::kIlluminantD65), d65.get());
    AwbSession s(Library().api());
    ZtAwbResult r{};
    for (int i = 0; i < 30; ++i) s.Frame(*a, 2.0f, &r);
    int32_t from[2];
    CurrentXy(r, from);
    ZtAwbGains last = r.gains;
    std::vector<std::array<int32_t, 2>> path;
    for (int i = 0; i < 60; ++i) {
        s.Frame(*d65, 2.0f, &r);
        EXPECT_LE(std::fabs(r.gains.red_gain - last.red_gain), 0.08f) << i;
        EXPECT_LE(std::fabs(r.gains.green_gain - last.green_gain), 0.08f) << i;
        EXPECT_LE(std::fabs(r.gains.blue_gain - last.blue_gain), 0.08f) << i;
        last = r.gains;
        int32_t xy[2];
        CurrentXy(r, xy);
        path.push_back({xy[0], xy[1]});
    }
    // The tuning's xy speed: fs 20, fc 1.2. The step goes to where the
    // chromaticity settles (the detected point of the D65 grey).
    const std::vector<double> step = ButterworthStep(20.0, 1.2, 60);
    const std::array<int32_t, 2> to = path.back();
    int followed = 0;
    for (size_t n = 0; n < path.size(); ++n) {
        if (std::abs(path[n][0] - to[0]) <= 65 && std::abs(path[n][1] - to[1]) <= 65) break;
        for (int k = 0; k < 2; ++k) {
            const double want = (from[k] + (to[k] - from[k]) * step[n]) / 65536.0;
            EXPECT_NEAR(path[n][k] / 65536.0, want, 0.002) << "frame " << n << " coordinate " << k;
        }
        ++followed;
    }
    EXPECT_GT(followed, 10);
    double rg, bg;
    Corrected(r, model::kIlluminantD65, &rg, &bg);
    EXPECT_NEAR(rg, 1.0, 0.02);
    EXPECT_NEAR(bg, 1.0, 0.02);
}

// The matrices of block b of the tuning as the model makes them, with
// matrices 2 to 5 of the face block when `face`.
bool HoldsBlock(const ZtMcasParams& p, int b, bool face) {
    for (int m = 0; m < 12; ++m) {
        const int from = face && m >= 2 && m <= 5 ? 3 : b;
        const std::vector<int16_t> want = model::McasSaturationMatrix(model::kMcasSaturation[from][m]);
        if (std::memcmp(p.matrices[m], want.data(), sizeof p.matrices[m]) != 0) return false;
    }
    return true;
}

// Frames in the host's order set the memory-colour block from their BV and
// the faces they report; the host reads it and hands it back with an image.
TEST(AwbHost, MemoryColourBlockFollowsFramesAndProcessesImages) {
    ASSERT_TRUE(Library().ok());
    const camera_host::AwbApi& api = Library().api();
    const AwbScene scene = GreyScene();
    auto stats = std::make_unique<ZtAwbStats>();
    camera_host::RenderAwbStats(scene, Light(model::kIlluminantD65), stats.get());
    AwbSession session(api);
    ASSERT_TRUE(session.ok());
    ZtAwbResult r{};
    ZtMcasParams block{};
    struct Step {
        float bv;
        int block;
    };
    for (const Step& s : {Step{2.0f, 0}, Step{9.0f, 2}, Step{6.2f, 1}, Step{8.0f, 2}, Step{5.0f, 0}}) {
        ASSERT_TRUE(session.Frame(*stats, s.bv, &r));
        ASSERT_EQ(api.get_mcas_data(session.handle(), &block), 1);
        EXPECT_TRUE(HoldsBlock(block, s.block, false)) << s.bv;
    }
    // A face in a frame of 64 x 48 units: the face block's matrices after
    // more than five frames.
    ZtAwbFaceRecord faces{};
    faces.face_count = 1;
    faces.faces[0] = {20, 12, 10, 10};
    ZtAwbCropRecord crop{};
    crop.frame_width = 64;
    crop.frame_height = 48;
    session.SetFaces(faces, crop);
    for (int i = 1; i <= 7; ++i) {
        faces.faces[0].top = static_cast<uint16_t>(12 + i % 2);  // moving: never measured
        session.SetFaces(faces, crop);
        ASSERT_TRUE(session.Frame(*stats, 9.0f, &r));
        ASSERT_EQ(api.get_mcas_data(session.handle(), &block), 1);
        EXPECT_TRUE(HoldsBlock(block, 2, i > 5)) << i;
    }

    // The block with an image: sky-blue chroma gains saturation, neutral
    // chroma and the luma stay.
    const int w = 64, h = 16;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3 / 2, 100);
    for (size_t i = static_cast<size_t>(w) * h; i < img.size(); i += 2) {
        const bool sky = (i / 2) % 2 == 0;
        img[i] = sky ? 98 : 128;       // V
        img[i + 1] = sky ? 166 : 128;  // U
    }
    ZtMcasImage m{};
    m.image = img.data();
    m.width = w;
    m.height = h;
    m.params = block;
    ASSERT_EQ(api.image_process(&m), 1);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) ASSERT_EQ(img[i], 100);
    for (size_t i = static_cast<size_t>(w) * h; i < img.size(); i += 2) {
        if ((i / 2) % 2 == 0) {
            EXPECT_LT(img[i], 98);   // V further below grey
            EXPECT_GT(img[i + 1], 166);  // U further above
        } else {
            EXPECT_EQ(img[i], 128);
            EXPECT_EQ(img[i + 1], 128);
        }
    }
    m.width = w - 1;
    EXPECT_EQ(api.image_process(&m), 0);
}

}  // namespace
