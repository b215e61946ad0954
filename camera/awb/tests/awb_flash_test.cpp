// Flash captures through the host API with frames from the host stand-in's
// renderer: the flash sequence (pre-flash, main flash, flash off and the
// special states), the exposure offsets of the exposure words, and the
// physics of the main-flash result against the model's golden gains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <camera_host/awb_host.h>
#include <stdlib.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "awb_handle_fixture.h"
#include "awb_wrap_harness.h"
#include "sysfs_test.h"
#include "zt_ais_setup.h"
#include "zt_awb_if.h"
#include "zt_awb_tuning_model.h"
#include "zt_txt_dump.h"

namespace {

namespace model = zt_awb_model;
using camera_host::AwbFlashFrame;
using camera_host::AwbFlashSettings;
using camera_host::AwbRenderSettings;
using camera_host::AwbScene;

constexpr double kOne = 65536.0;
constexpr model::Xy kFlashXy = {0.335, 0.378};

AwbScene GreyScene() {
    AwbScene s;
    s.width = 320;
    s.height = 240;
    s.reflectance.assign(static_cast<size_t>(3) * s.width * s.height, 0.5f);
    return s;
}

AwbRenderSettings Ambient(model::Xy c) {
    AwbRenderSettings r;
    model::WhiteOf(c, r.illuminant);
    model::Crosstalk(r.sensor);
    r.exposure = 200.0;
    return r;
}

AwbFlashSettings Flash(double share) {
    AwbFlashSettings f;
    model::WhiteOf(kFlashXy, f.flash);
    f.share = share;
    return f;
}

// A handle and the three frames of one capture of a grey scene.
struct Capture {
    awbtest::Handle h = awbtest::NewHandle();
    AwbFlashSettings flash;
    std::unique_ptr<ZtAwbStats> stats[3];
    float bv;
    ZtAwbResult result{};

    Capture(model::Xy ambient, double share, float bv_) : flash(Flash(share)), bv(bv_) {
        const AwbScene scene = GreyScene();
        for (int k = 0; k < 3; ++k) {
            stats[k] = std::make_unique<ZtAwbStats>();
            camera_host::RenderAwbFlashStats(scene, Ambient(ambient), flash, static_cast<AwbFlashFrame>(k),
                                             stats[k].get());
        }
    }
    // One frame as the host sends it: the main-flash estimation comes with
    // the pre-flash frame's statistics.
    void Frame(AwbFlashFrame f) {
        const ZtAwbAecRecord a = camera_host::AwbFlashAec(flash, f, bv);
        ASSERT_EQ(ztawb_algo_set_parm_aec_parm(h.get(), &a), 1);
        const ZtAwbStats& s = f == AwbFlashFrame::kMonitor ? *stats[0] : *stats[1];
        ASSERT_EQ(ztawb_algo_process(h.get(), &s, &result), 1);
    }
    void Frames(AwbFlashFrame f, int n) {
        for (int i = 0; i < n; ++i) Frame(f);
    }
    ZtAwbGains Gains() {
        ZtAwbGains g{};
        EXPECT_EQ(ztawb_algo_get_parm_awb_gains(h.get(), &g), 1);
        return g;
    }
    ZtAwbGains FlashGains() {
        ZtAwbGains g{};
        EXPECT_EQ(ztawb_algo_get_parm_pre_led_gains(h.get(), &g), 1);
        return g;
    }
    int32_t WrapLog(int offset) {
        int32_t v;
        std::memcpy(&v, h->log_address + 236 + offset, 4);
        return v;
    }
    ZtAwbWrapState& wrap() { return h->work->wrap; }
};

void ExpectSameGains(const ZtAwbGains& a, const ZtAwbGains& b) { EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0); }

TEST(AwbFlash, SequenceThroughTheHost) {
    Capture c(model::kIlluminantA, 0.5, 2.0f);
    c.Frames(AwbFlashFrame::kMonitor, 40);
    const ZtAwbGains before = c.Gains();
    int32_t cx, cy;
    ZtAwbGetCurrentXy(&c.h->work->engine, &cx, &cy);

    // Pre-flash: the ambient white point backed up, the filters stopped.
    c.Frame(AwbFlashFrame::kPreFlash);
    EXPECT_EQ(c.h->flash_state, 2);
    EXPECT_EQ(c.wrap().backup[0], cx);
    EXPECT_EQ(c.wrap().backup[1], cy);
    EXPECT_EQ(c.wrap().lpf_all_mode, 0);
    EXPECT_EQ(c.wrap().flash_frame, 1);
    c.Frames(AwbFlashFrame::kPreFlash, 2);

    // Main flash: the flash result, no normal estimate.
    const ZtAwbGains normal = c.Gains();
    const uint32_t counter = c.h->work->frame_counter;
    for (float v : {c.FlashGains().red_gain, c.FlashGains().green_gain, c.FlashGains().blue_gain}) EXPECT_EQ(v, 0.0f);
    c.Frame(AwbFlashFrame::kCapture);
    EXPECT_EQ(c.h->flash_state, 1);
    EXPECT_EQ(c.h->work->frame_counter, counter + 1);
    ExpectSameGains(c.Gains(), normal);
    const ZtAwbGains flash = c.FlashGains();
    EXPECT_GT(flash.red_gain, 0.5f);
    EXPECT_GT(flash.blue_gain, 0.5f);
    EXPECT_EQ(c.WrapLog(164), 4);  // method 4 ran
    // The exposure words 1024 x 100 against 400, 200, 100.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.h->exposure_offset[k], static_cast<float>(k), 4.0 / kOne) << k;

    // Further main-flash frames do no flash work.
    uint8_t flash_log[76];
    std::memcpy(flash_log, c.h->log_address + 236 + 88, sizeof flash_log);
    c.Frames(AwbFlashFrame::kCapture, 2);
    ExpectSameGains(c.FlashGains(), flash);
    EXPECT_EQ(std::memcmp(flash_log, c.h->log_address + 236 + 88, sizeof flash_log), 0);

    // State 5 (estimation without a flash status) ends the frame.
    const ZtAwbGains held = c.Gains();
    ZtAwbAecRecord a = camera_host::AwbFlashAec(c.flash, AwbFlashFrame::kCapture, c.bv);
    a.led_status = 0;
    ASSERT_EQ(ztawb_algo_set_parm_aec_parm(c.h.get(), &a), 1);
    ASSERT_EQ(ztawb_algo_process(c.h.get(), c.stats[0].get(), &c.result), 1);
    EXPECT_EQ(c.h->flash_state, 5);
    ExpectSameGains(c.Gains(), held);

    // Flash off: the engine restarts from the backup; the ambient scene is
    // unchanged, so are the gains.
    c.Frame(AwbFlashFrame::kMonitor);
    for (int32_t v : c.wrap().backup) EXPECT_EQ(v, 0);
    EXPECT_EQ(c.wrap().lpf_all_mode, 1);
    EXPECT_EQ(c.wrap().flash_frame, 0);
    const ZtAwbGains after = c.Gains();
    EXPECT_NEAR(after.red_gain / before.red_gain, 1.0, 0.005);
    EXPECT_NEAR(after.green_gain / before.green_gain, 1.0, 0.005);
    EXPECT_NEAR(after.blue_gain / before.blue_gain, 1.0, 0.005);
}

TEST(AwbFlash, SpecialStatesOnlySetTheIndicator) {
    for (int state : {3, 4}) {
        Capture c(model::kIlluminantD65, 0.5, 2.0f);
        c.Frames(AwbFlashFrame::kMonitor, 10);
        const uint32_t counter = c.h->work->frame_counter;
        c.h->flash_state = state;
        ZtAwbInterfaceMain(c.h.get());
        EXPECT_EQ(c.h->flash_state, 0);
        EXPECT_EQ(c.wrap().special_flash, state == 3 ? 2 : 1);
        EXPECT_EQ(c.h->work->last_flash_state, 0);
        EXPECT_EQ(c.h->work->frame_counter, counter + 1);
        for (int32_t v : c.wrap().backup) EXPECT_EQ(v, 0);
    }
}

// Without light-ratio data the mix ratio is 1 - high / off sensitivity, 0
// when the off sensitivity is 0 or below the high one, within the tuning's
// limits.
TEST(AwbFlash, MixRatioFromTheSensitivitiesWithoutLightRatioData) {
    struct Case {
        float off, high;
        double min, max;
        double want;
    };
    for (const Case k : {Case{400, 100, 0, 1, 0.75}, Case{400, 400, 0, 1, 0.0}, Case{100, 400, 0, 1, 0.0},
                         Case{0, 100, 0, 1, 0.0}, Case{400, 100, 0, 0.6, 0.6}, Case{400, 300, 0.5, 1, 0.5}}) {
        Capture c(model::kIlluminantD65, 0.5, 2.0f);
        c.Frames(AwbFlashFrame::kMonitor, 3);
        AwbIfSetup setup = *c.h->work->setup;
        setup.light_ratio = nullptr;
        setup.flash_mix_min = static_cast<int32_t>(k.min * kOne);
        setup.flash_mix_max = static_cast<int32_t>(k.max * kOne);
        c.h->work->setup = &setup;
        c.flash.sensitivity[0] = k.off;
        c.flash.sensitivity[2] = k.high;
        c.Frame(AwbFlashFrame::kCapture);
        EXPECT_NEAR(c.h->work->input.mix_ratio / kOne, k.want, 1.0 / kOne) << k.off << " " << k.high;
        EXPECT_EQ(c.wrap().sup.mix_ratio, c.h->work->input.mix_ratio);
        c.h->work->setup = ZtAwbGetAwbIfSetupProduct(0);
    }
}

// The special-flash indicator 2: the engine's result, the flash correction
// and the slew, none of face, cast, range mixing or matrix correction.
TEST(AwbFlash, SpecialIndicatorTwoRunsOnlyTheFlashCorrectionAndTheSlew) {
    awbtest::WrapHarness a, b;
    for (int i = 0; i < 30; ++i) {
        a.Frame(model::kIlluminantA, 1.0);
        b.Frame(model::kIlluminantA, 1.0);
    }
    const int32_t sentinel[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::memcpy(a->correction_matrix, sentinel, sizeof sentinel);
    std::memcpy(a->cast_ratio, sentinel, sizeof a->cast_ratio);
    a->face_weight = 77;
    a->special_flash = 2;
    a.input.mix_ratio = 0x8000;
    // The slew limiter's last output (the published gains also carry the
    // normalisation after it).
    int32_t previous[3];
    std::memcpy(previous, a.engine()->work->gain_lpf_out, sizeof previous);
    awbtest::FeedFrame(a.engine(), model::kIlluminantA);
    a.Update(1.0);
    a.Main();
    EXPECT_EQ(std::memcmp(a->correction_matrix, sentinel, sizeof sentinel), 0);
    EXPECT_EQ(std::memcmp(a->cast_ratio, sentinel, sizeof a->cast_ratio), 0);
    EXPECT_EQ(a->face_weight, 77);
    EXPECT_EQ(a->flash_method, 4);
    // The twin: the engine's frame, the correction by hand, then the slew.
    awbtest::FeedFrame(b.engine(), model::kIlluminantA);
    b->special_flash = 2;
    b.input.mix_ratio = 0x8000;
    b.Update(1.0);
    int32_t g[3], m[9];
    ZtAwbWrapUpdateAdjustCC(b.wrap.get());
    ZtAwbMain(b.engine(), g, m);
    ZtAwbWrapCorrectLed(b.wrap.get(), g, m);
    for (int k = 0; k < 3; ++k) {
        const int32_t step = std::max(-5242, std::min(5242, g[k] - previous[k]));
        EXPECT_NEAR(a.gains[k], previous[k] + step, 2) << k;
    }
}

// Golden gains of a chromaticity, green 1.
void Golden(model::Xy c, double* g) { model::GoldenGains(c, g); }

TEST(AwbFlash, MainFlashResultFollowsTheFlashShare) {
    double ambient[3], flash[3];
    Golden(model::kIlluminantA, ambient);
    Golden(kFlashXy, flash);
    double last[3] = {0, 0, 0};
    for (double m : {0.2, 0.5, 0.8}) {
        SCOPED_TRACE(testing::Message() << "share " << m);
        Capture c(model::kIlluminantA, m, 0.0f);
        c.Frames(AwbFlashFrame::kMonitor, 40);
        c.Frames(AwbFlashFrame::kPreFlash, 3);
        c.Frame(AwbFlashFrame::kCapture);
        EXPECT_NEAR(c.WrapLog(100) / kOne, m, 0.1);
        const ZtAwbGains f = c.FlashGains();
        const double raw[3] = {f.red_gain, f.green_gain, f.blue_gain};
        double g[3];
        for (int k = 0; k < 3; ++k) g[k] = raw[k] / (c.WrapLog(88 + 4 * k) / kOne);
        for (int k : {0, 2}) {
            const double v = g[k] / g[1];
            EXPECT_GE(v, std::min(ambient[k], flash[k]) - 0.01) << k;
            EXPECT_LE(v, std::max(ambient[k], flash[k]) + 0.01) << k;
            if (last[k] != 0.0) {
                EXPECT_GT((v - last[k]) * (flash[k] - ambient[k]), 0.0) << k;
            }
            last[k] = v;
        }
    }
}

// The text dump of a main-flash frame, under a temporary device root.
class AwbFlashDump : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/awb_flash_dump_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        std::filesystem::create_directories(root_ / "data/misc/camera");
        unsetenv("OSP_DEVICE_ROOT");
        DeviceFilesSetRoot(root_.c_str());
    }
    void TearDown() override {
        DeviceFilesSetRoot(nullptr);
        std::filesystem::remove_all(root_);
    }
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A capture whose main-flash frame is dumped (switches en, xy, led).
    static std::unique_ptr<Capture> Dumped(uint8_t xy) {
        auto c = std::make_unique<Capture>(model::kIlluminantA, 0.5, 1.0f);
        c->h->work->file_switches[0] = 1;
        c->h->work->file_switches[1] = xy;
        c->h->work->file_switches[2] = 1;
        ZtInitTxtLogFile(&c->h->work->dump_counter);  // as the interface's set-up does with "en" set
        c->Frames(AwbFlashFrame::kMonitor, 5);
        c->Frames(AwbFlashFrame::kPreFlash, 2);
        c->Frame(AwbFlashFrame::kCapture);
        return c;
    }
    std::filesystem::path root_;
};

void Add(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Add(std::string& s, const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    s += buf;
}

std::string PlanesText(const uint32_t* planes, int columns, int rows) {
    std::string s;
    for (int p = 0; p < 4; ++p) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) Add(s, "%3u\t", planes[p * ZTAWB_STATS_BLOCKS + r * columns + c]);
            s += "\n";
        }
    }
    return s;
}

// The dump the frame's values give: every formatted line ends in the
// writer's newline after the format's own.
void ExpectedDump(ZtAwbHandle* h, bool xy, std::string* head, std::string* wd1, std::string* xys,
                  std::string* wd4) {
    ZtAwbIfWork* w = h->work;
    const auto gains = [&](const char* title, const int32_t* g) {
        Add(*head, "%s:\t0x%08x\t0x%08x\t0x%08x\n\n", title, static_cast<unsigned>(g[0]), static_cast<unsigned>(g[1]),
            static_cast<unsigned>(g[2]));
    };
    const auto matrix = [&](const char* title, const int32_t* m) {
        Add(*head, "%s:\n", title);
        for (int r = 0; r < 3; ++r) {
            Add(*head, "0x%08x\t0x%08x\t0x%08x\n", static_cast<unsigned>(m[3 * r]), static_cast<unsigned>(m[3 * r + 1]),
                static_cast<unsigned>(m[3 * r + 2]));
        }
        *head += "\n";
    };
    Add(*head, "BV,mapRang:\t0x%08x\t0x%01x\n\n", static_cast<unsigned>(w->input.bv), static_cast<unsigned>(w->map_range));
    Add(*head, "mode:\t0x%02x\t0x%02x\t0x%02x\t0x%02x\n", w->color_mode, w->action, w->color_lock,
        w->frame_counter & 0xFF);
    gains("final gain", w->gains);
    int32_t pref[3];
    ZtAwbGetPreferredWBGain(&w->engine, pref);
    gains("Pref gain", pref);
    matrix("final CC", w->matrix);
    matrix("Adj CC", w->wrap.sup.adjust_matrix);
    Add(*head, "Detect:\t0x%04x\t0x%04x\n\n", static_cast<unsigned>(w->detect_x), static_cast<unsigned>(w->detect_y));
    Add(*head, "Current:\t0x%04x\t0x%04x\n\n", static_cast<unsigned>(w->current_x),
        static_cast<unsigned>(w->current_y));
    Add(*head, "Average:\t0x%04x\t0x%04x\n\n", static_cast<unsigned>(w->average_x),
        static_cast<unsigned>(w->average_y));
    gains("LED final gain", w->flash_gains);
    gains("LED Pref gain", w->wrap.flash_factor);
    matrix("LED final CC", w->flash_matrix);
    for (int k = 0; k < 4; ++k) {
        const uint32_t v = w->wrap.dual_xy_log[k];
        Add(*head, "DualLed Stack %2d:\t%d\t%08x\t%04x\t%04x\n\n", k, w->wrap.dual_index_log[k],
            static_cast<unsigned>(w->wrap.dual_bv_log[k]), v >> 16, v & 0xFFFF);
    }
    Add(*head, ">>>> (0) stat\n\n%d\t%d\t%d\t%d\n\n", h->columns, h->rows, h->half_width, h->half_height);
    *wd1 = PlanesText(h->stats_copy, h->columns, h->rows);
    xys->clear();
    for (int r = 0; xy && r < h->rows; ++r) {
        for (int c = 0; c < h->columns; ++c) {
            const uint16_t* p = w->block_xy + 2 * (r * h->columns + c);
            Add(*xys, "%4d\t%4d\t", p[0], p[1]);
        }
        *xys += "\n";
    }
    *wd4 = PlanesText(w->saved_stats, h->columns, h->rows);
}

TEST_F(AwbFlashDump, MainFlashFrameDumpEqualsItsValues) {
    for (uint8_t xy : {0, 1}) {
        auto c = Dumped(xy);
        std::string head, wd1, xys, wd4;
        ExpectedDump(c->h.get(), xy == 1, &head, &wd1, &xys, &wd4);
        const std::string want = head + ">>>> (1) wd\n\n" + wd1 + (xy ? ">>>> (2) xy\n\n" + xys : "") +
                                 ">>>> (4) wd\n\n" + wd4;
        const auto path = root_ / "data/misc/camera/ZTC" / (xy ? "log_ztc_001.txt" : "log_ztc_000.txt");
        const std::string got = Read(path);
        std::istringstream a(got), b(want);
        std::string la, lb;
        int line = 0;
        while (std::getline(b, lb)) {
            ++line;
            ASSERT_TRUE(std::getline(a, la)) << "line " << line;
            ASSERT_EQ(la, lb) << "line " << line;
        }
        EXPECT_FALSE(std::getline(a, la)) << "extra lines";
        EXPECT_EQ(Read(root_ / "data/misc/camera/ZTC/log_ztc.idx"), xy ? "2" : "1");
        EXPECT_EQ(c->h->work->dump_counter, xy ? 2 : 1);
    }
}

// No numbered dump (a planted link at its path is not followed, a folder at
// it cannot be written): the block sections go to the fallback files, the
// header lines nowhere, and the counter still advances.
TEST_F(AwbFlashDump, FallbackFilesWithoutTheNumberedDump) {
    const auto folder = root_ / "data/misc/camera/ZTC";
    std::filesystem::create_directories(folder);
    std::ofstream(root_ / "target") << "keep";
    std::filesystem::create_symlink(root_ / "target", folder / "log_ztc_000.txt");
    std::filesystem::create_directories(folder / "log_ztc_001.txt");
    for (uint8_t xy : {1, 1}) {
        auto c = Dumped(xy);
        std::string head, wd1, xys, wd4;
        ExpectedDump(c->h.get(), true, &head, &wd1, &xys, &wd4);
        // Each statistics section rewrites the statistics file: the last one stays.
        EXPECT_EQ(Read(root_ / "data/awb_wd.txt"), wd4);
        EXPECT_EQ(Read(root_ / "data/awb_xy.txt"), xys);
        EXPECT_EQ(Read(root_ / "target"), "keep");
    }
    EXPECT_EQ(Read(folder / "log_ztc.idx"), "2");
    // The index cannot be rewritten: the counter still advances in memory.
    std::filesystem::remove(folder / "log_ztc.idx");
    std::filesystem::create_directories(folder / "log_ztc.idx");
    auto c = Dumped(0);
    EXPECT_EQ(c->h->work->dump_counter, 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "log_ztc_000.txt"));
}

// FNV-1a over the log records and the flash results of a fixed flash
// sequence: the same on every target.
TEST(AwbFlash, DigestOfAFlashSequence) {
    Capture c(model::kIlluminantA, 0.6, 0.5f);
    uint64_t digest = 1469598103934665603ull;
    const auto mix = [&](const uint8_t* p, size_t n) {
        for (size_t k = 0; k < n; ++k) digest = (digest ^ p[k]) * 1099511628211ull;
    };
    const AwbFlashFrame order[] = {AwbFlashFrame::kMonitor, AwbFlashFrame::kPreFlash, AwbFlashFrame::kCapture,
                                   AwbFlashFrame::kMonitor};
    const int counts[] = {20, 3, 3, 6};
    for (int step = 0; step < 4; ++step) {
        for (int i = 0; i < counts[step]; ++i) {
            c.Frame(order[step]);
            mix(c.result.log_address, static_cast<size_t>(c.result.log_size));
            const ZtAwbGains f = c.FlashGains();
            mix(reinterpret_cast<const uint8_t*>(&f), sizeof f);
        }
    }
    EXPECT_EQ(digest, 5036222770830657896ull);
}

}  // namespace
