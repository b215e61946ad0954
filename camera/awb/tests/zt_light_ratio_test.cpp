// The light-ratio calculator and the flash mix ratio: the level
// normalisation, the flash share of frames whose flash adds a known share,
// the flat-block test around an edge, the two tuning curves and the mix ratio
// of a handle's main-flash frame against the model's curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "awb_handle_fixture.h"
#include "zt_awb_if.h"
#include "zt_awb_tuning.h"
#include "zt_awb_tuning_model.h"
#include "zt_light_ratio.h"

namespace {

namespace model = zt_awb_model;

constexpr double kOne = 65536.0;
constexpr int32_t F(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }

// A calculator over its own buffers.
struct Calc {
    explicit Calc(uint16_t rows = 48, uint16_t columns = 64)
        : monitor(rows * columns), flash(rows * columns), work(rows * columns), flags(rows * columns) {
        EXPECT_EQ(ZtAeUtlLRCInit(&r, monitor.data(), flash.data(), work.data(), rows, columns), &r);
    }
    ZtAeUtlLRC r{};
    std::vector<int32_t> monitor, flash, work, flags;
    int32_t Exec() {
        int32_t result = -1;
        EXPECT_EQ(ZtAeUtlLRCExec(&r, &result, flags.data()), 0);
        return result;
    }
};

TEST(LightRatio, LevelsNormaliseToSixteenAtFullScale) {
    struct Case {
        uint16_t bits, width, height;
        uint16_t used_bits;
    };
    for (const Case c : {Case{8, 20, 20, 8}, Case{10, 1, 1, 10}, Case{8, 31, 17, 8}, Case{2, 3, 5, 4},
                         Case{0, 7, 9, 4}, Case{12, 200, 200, 12}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.width << " x " << c.height);
        Calc k(2, 3);
        ASSERT_EQ(ZtAeUtlLRCSetStatsInf(&k.r, c.bits, c.width, c.height), 0);
        EXPECT_EQ(k.r.bits, c.used_bits);
        const double pixels = static_cast<double>(c.width) * c.height;
        const double full = std::ldexp(1.0, c.used_bits) * pixels;
        const uint32_t sums[6] = {static_cast<uint32_t>(full), static_cast<uint32_t>(full / 2),
                                  static_cast<uint32_t>(full / 16), 0, static_cast<uint32_t>(full * 0.3), 1};
        ASSERT_EQ(ZtAeUtlLRCImpStatsMon(&k.r, sums), 0);
        ASSERT_EQ(ZtAeUtlLRCImpStatsPre(&k.r, sums), 0);
        ASSERT_EQ(ZtAeUtlLRCImpStatsCap(&k.r, sums), 0);
        // The sum times 2^f is rounded to a whole number before the shift.
        const double quantum = std::ldexp(0.5, k.r.shift > 0 ? k.r.shift : 0);
        for (int i = 0; i < 6; ++i) {
            const double want = sums[i] * 16.0 / full * kOne;
            EXPECT_NEAR(k.monitor[i], want, quantum + 2.0 + want * 2e-4) << i;
            EXPECT_EQ(k.flash[i], k.monitor[i]);
            EXPECT_EQ(k.work[i], k.monitor[i]);  // the capture import fills the work buffer
        }
    }
}

TEST(LightRatio, RefusalsChangeNothing) {
    Calc k(2, 2);
    int32_t buf[4];
    EXPECT_EQ(ZtAeUtlLRCInit(nullptr, buf, buf, buf, 2, 2), nullptr);
    EXPECT_EQ(ZtAeUtlLRCInit(&k.r, buf, nullptr, buf, 2, 2), nullptr);
    EXPECT_EQ(ZtAeUtlLRCInit(&k.r, buf, buf, buf, 0, 9), nullptr);
    const ZtAeUtlLRC before = k.r;
    EXPECT_EQ(ZtAeUtlLRCSetCalcTyp(&k.r, 2), 1);
    EXPECT_EQ(ZtAeUtlLRCSetStatsInf(&k.r, 8, 0, 20), 1);
    EXPECT_EQ(ZtAeUtlLRCSetTunPrm(&k.r, nullptr), 1);
    EXPECT_EQ(ZtAeUtlLRCSetBasWei(&k.r, nullptr), 1);
    EXPECT_EQ(ZtAeUtlLRCSetLvGMsk(&k.r, nullptr), 1);
    EXPECT_EQ(ZtAeUtlLRCImpStatsMon(&k.r, nullptr), 1);
    EXPECT_EQ(std::memcmp(&before, &k.r, sizeof before), 0);
    EXPECT_EQ(ZtAeUtlLRCSetCalcTyp(nullptr, 0), 1);
    EXPECT_EQ(ZtAeUtlLRCSetExpValCap(nullptr, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(ZtAeUtlLRCImpStatsCap(nullptr, nullptr), 1);
    int32_t result = 0;
    EXPECT_EQ(ZtAeUtlLRCExec(&k.r, nullptr, k.flags.data()), 1);
    EXPECT_EQ(ZtAeUtlLRCExec(&k.r, &result, nullptr), 1);
    EXPECT_EQ(ZtAeUtlLRCExec(nullptr, &result, k.flags.data()), 1);
}

// Block sums of a 20 x 20-pixel, 8-bit grid of a textured scene: levels 30 to
// 150 in a pattern.
std::vector<double> Ambient(int blocks) {
    std::vector<double> v(blocks);
    for (int i = 0; i < blocks; ++i) v[i] = 30.0 + (i * 37 % 121);
    return v;
}

std::vector<uint32_t> Sums(const std::vector<double>& levels, double scale) {
    std::vector<uint32_t> s;
    for (double l : levels) s.push_back(static_cast<uint32_t>(std::lround(l * scale * 400.0)));
    return s;
}

TEST(LightRatio, TypeZeroGivesTheShareTheFlashAdds) {
    for (double monitor_ev : {0.0, 1.0, -0.5}) {
        for (double f : {0.05, 0.2, 0.5, 0.8, 0.95}) {
            SCOPED_TRACE(testing::Message() << "share " << f << ", monitor " << monitor_ev << " EV");
            Calc k;
            ASSERT_EQ(ZtAeUtlLRCSetStatsInf(&k.r, 8, 20, 20), 0);
            // The monitor frame exposed monitor_ev stops less than the capture.
            ASSERT_EQ(ZtAeUtlLRCSetExpValMon(&k.r, F(2.0), F(5.0 + monitor_ev), F(5.0), 0, 0), 0);
            const std::vector<double> amb = Ambient(3072);
            std::vector<double> flash(3072);
            for (int i = 0; i < 3072; ++i) flash[i] = amb[i] / (1.0 - f);
            ZtAeUtlLRCImpStatsMon(&k.r, Sums(amb, std::pow(2.0, -monitor_ev)).data());
            ZtAeUtlLRCImpStatsPre(&k.r, Sums(flash, 1.0).data());
            EXPECT_NEAR(k.Exec() / kOne, f, 0.02);
        }
    }
}

// A flash frame whose flash adds work w_b of level to a uniform ambient,
// with a 4 x 4-block square (rows 20-23, columns 30-33) of its own share:
// type 1 keeps only the blocks whose whole neighbourhood is flat.
TEST(LightRatio, TypeOneFlagsTheFlatBlocksAroundAnEdge) {
    for (double square : {0.3, 3.0}) {
        SCOPED_TRACE(testing::Message() << "square's flash light x " << square);
        Calc k;
        ASSERT_EQ(ZtAeUtlLRCSetCalcTyp(&k.r, 1), 0);
        ASSERT_EQ(ZtAeUtlLRCSetStatsInf(&k.r, 8, 20, 20), 0);
        const int32_t exponent = F(3.0);
        ZtAeUtlLRCSetTunPrm(&k.r, &exponent);
        // Same exposure in all three frames, capture flash 4x the pre-flash.
        ZtAeUtlLRCSetExpValMon(&k.r, F(3.0), 0, F(5.0), F(-2.0), INT32_MIN);
        ZtAeUtlLRCSetExpValPre(&k.r, F(3.0), 0, F(5.0), F(-2.0), 0);
        ZtAeUtlLRCSetExpValCap(&k.r, F(3.0), 0, F(5.0), F(-2.0), F(2.0));
        std::vector<double> amb(3072, 40.0), flash(3072, 40.0 + 12.0);
        for (int r = 20; r < 24; ++r) {
            for (int c = 30; c < 34; ++c) flash[r * 64 + c] = 40.0 + 12.0 * square;
        }
        ZtAeUtlLRCImpStatsMon(&k.r, Sums(amb, 1.0).data());
        ZtAeUtlLRCImpStatsPre(&k.r, Sums(flash, 1.0).data());
        const double share = 4.0 * 12.0 / (40.0 + 4.0 * 12.0);
        EXPECT_NEAR(k.Exec() / kOne, share, 0.005);
        for (int r = 0; r < 48; ++r) {
            for (int c = 0; c < 64; ++c) {
                const bool near_edge = r >= 18 && r <= 25 && c >= 28 && c <= 35;
                EXPECT_EQ(k.flags[r * 64 + c], near_edge ? 0 : 0x1000) << r << ", " << c;
            }
        }
    }
}

TEST(LightRatio, TypeOneMasksUnusableBlocksAndCarriesTheExposures) {
    // Pre-flash 1 EV below the monitor frame, capture 0.5 EV above the
    // pre-flash: the ambient scales by 2^-1 and 2^0.5, the flash light by the
    // capture's 4x. The masked rectangle holds another share.
    Calc k;
    ZtAeUtlLRCSetCalcTyp(&k.r, 1);
    ZtAeUtlLRCSetStatsInf(&k.r, 8, 20, 20);
    std::vector<uint16_t> mask(3072, 1);
    std::vector<double> amb(3072, 60.0), flash(3072, 30.0 + 10.0);
    for (int r = 10; r < 30; ++r) {
        for (int c = 10; c < 40; ++c) {
            mask[r * 64 + c] = 0;
            flash[r * 64 + c] = 30.0 + 30.0;
        }
    }
    ZtAeUtlLRCSetLvGMsk(&k.r, mask.data());
    ZtAeUtlLRCSetExpValMon(&k.r, F(3.0), 0, F(5.0), F(-2.0), INT32_MIN);
    ZtAeUtlLRCSetExpValPre(&k.r, F(3.0), F(1.0), F(5.0), F(-1.0), 0);
    ZtAeUtlLRCSetExpValCap(&k.r, F(3.0), F(0.5), F(5.0), F(-1.5), F(2.0));
    ZtAeUtlLRCImpStatsMon(&k.r, Sums(amb, 1.0).data());
    ZtAeUtlLRCImpStatsPre(&k.r, Sums(flash, 1.0).data());
    const double a = 30.0 * std::sqrt(2.0), w = 10.0 * std::sqrt(2.0) * 4.0;
    EXPECT_NEAR(k.Exec() / kOne, w / (a + w), 0.005);
}

TEST(LightRatio, NoUsableBlockGivesZero) {
    for (uint16_t type : {0, 1}) {
        Calc k;
        ZtAeUtlLRCSetCalcTyp(&k.r, type);
        ZtAeUtlLRCSetStatsInf(&k.r, 8, 20, 20);
        std::vector<uint16_t> mask(3072, 0);
        ZtAeUtlLRCSetLvGMsk(&k.r, mask.data());
        const std::vector<uint32_t> dark(3072, 0);
        ZtAeUtlLRCImpStatsMon(&k.r, dark.data());
        ZtAeUtlLRCImpStatsPre(&k.r, dark.data());
        EXPECT_EQ(k.Exec(), 0) << type;
    }
}

const int32_t* LightRatioData() { return gttAwbIfSetupProduct0.light_ratio; }

TEST(LightRatio, TuningDataFollowTheModel) {
    const int32_t* d = LightRatioData();
    ASSERT_EQ(d, gtZtAwbLightRatio);
    EXPECT_EQ(d[kZtLightRatioPreTerm], F(model::kLightRatioPreTerm));
    EXPECT_EQ(d[kZtLightRatioCapTerm], F(model::kLightRatioCapTerm));
    EXPECT_EQ(d[kZtLightRatioWeights + 64 * 24 + 32], F(model::LightRatioBaseWeight(24, 32)));
    for (int i = 0; i <= 32; ++i) EXPECT_EQ(d[kZtLightRatioCurve + i], F(model::LightRatioCurve(i / 32.0))) << i;
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(d[kZtLightRatioBrightness + k], F(model::LightRatioBrightness(k - 8.0))) << k;
    }
}

TEST(LightRatio, RatioCurveTakesTheClampedRatioAndItsLowBits) {
    // A curve of squares, so that a wrong index or fraction shows.
    int32_t c[34];
    for (int i = 0; i < 34; ++i) c[i] = F((i / 32.0) * (i / 32.0));
    struct Case {
        int32_t r;
        double want;
    };
    const auto between = [&](int i, double t) { return (c[i] + (c[i + 1] - c[i]) * t) / kOne; };
    for (const Case k : {Case{0, 0.0}, Case{-F(0.5), 0.0}, Case{INT32_MIN, 0.0}, Case{F(1.0), 1.0},
                         Case{F(1.5), 1.0}, Case{INT32_MAX, 1.0}, Case{0x400, between(0, 0.5)},
                         Case{0x8000 + 0x400, between(16, 0.5)}, Case{0x8000 + 0x7FF, between(16, 0x7FF / 2048.0)},
                         Case{0xFC00, between(31, 0.5)}}) {
        EXPECT_NEAR(ZtAwbIfLedRatioCurve(c, k.r) / kOne, k.want, 2.0 / kOne) << std::hex << k.r;
    }
}

TEST(LightRatio, BrightnessCurveEnds) {
    int32_t b[20];
    for (int k = 0; k < 20; ++k) b[k] = F(1.0 + k * k / 64.0);
    struct Case {
        double bv, want;
    };
    for (const Case k : {Case{-20.0, b[0] / kOne}, Case{-8.5, b[0] / kOne}, Case{-8.0, b[0] / kOne},
                         Case{-7.5, (b[0] + b[1]) / 2.0 / kOne}, Case{0.25, (b[8] * 0.75 + b[9] * 0.25) / kOne},
                         Case{10.5, (b[18] + b[19]) / 2.0 / kOne}, Case{11.0, b[19] / kOne},
                         Case{30000.0, b[19] / kOne}}) {
        EXPECT_NEAR(ZtAwbIfLedBrightnessCurve(b, F(k.bv)) / kOne, k.want, 2.0 / kOne) << k.bv;
    }
}

// A handle's main-flash frame: the monitor frame in the saved statistics, the
// flash frame in the statistics copy, 20 x 20-pixel blocks.
struct FlashFrame {
    awbtest::Handle h = awbtest::NewHandle();
    void Set(uint16_t columns, uint16_t rows, double ambient, double flash_work, float evm, float evp, float evc,
             double bv) {
        ZtAwbHandle* p = h.get();
        p->columns = columns;
        p->rows = rows;
        p->half_width = p->half_height = 20;
        p->exposure_offset[0] = evm;
        p->exposure_offset[1] = evp;
        p->exposure_offset[2] = evc;
        ZtAwbIfWork* w = p->work;
        w->saved_bv = F(bv);
        for (int i = 0; i < columns * rows; ++i) {
            // Monitor at its exposure, flash frame at the pre-flash's.
            w->saved_stats[ZTAWB_STATS_BLOCKS + i] = static_cast<uint32_t>(ambient * 400.0);
            w->saved_stats[3 * ZTAWB_STATS_BLOCKS + i] = 400;
            p->stats_copy[ZTAWB_STATS_BLOCKS + i] =
                static_cast<uint32_t>((ambient * std::pow(2.0, evm - evp) + flash_work) * 400.0);
            p->stats_copy[3 * ZTAWB_STATS_BLOCKS + i] = 400;
        }
    }
    double Mix() { return ZtAwbIf_CalcLedMix(h.get()) / kOne; }
};

// The share the model expects, through the tuning's curves.
double ExpectedMix(double ambient_pre, double work_pre, double evm, double evp, double evc, double bv) {
    const double a = ambient_pre * std::pow(2.0, evp - evc);
    const double w = work_pre * std::pow(2.0, evp - evc + model::kLightRatioCapTerm - model::kLightRatioPreTerm);
    const double r = std::min(w / (a + w), 1.0);
    double b = model::LightRatioBrightness(std::max(std::min(bv, 11.0), -8.0));
    b += (std::min(std::max(evp - evm, 1.0), 3.0) - 1.0) / 2.0;
    return std::min(b, std::min(model::LightRatioCurve(r), 1.0));
}

TEST(LightRatio, FlashMixRatioOfAMainFlashFrame) {
    struct Case {
        double ambient, work;
        float evm, evp, evc;
        double bv;
    };
    for (const Case c : {Case{80, 10, 0, 0, 0, 0}, Case{40, 20, 0, 1, 0.5f, 2}, Case{100, 5, 0, 0, 1, -3},
                         Case{40, 30, 0, 0, 0, 8},  // bright: capped by the brightness curve
                         Case{40, 30, 0, 2, 2, 8},  // ... unless the pre-flash stepped down
                         Case{40, 30, 0, 0, 0, 12}, Case{40, 30, 0, 0, 0, -12}}) {
        SCOPED_TRACE(testing::Message() << c.ambient << " + " << c.work << " at BV " << c.bv << ", EV " << c.evm
                                        << "/" << c.evp << "/" << c.evc);
        FlashFrame f;
        f.Set(64, 48, c.ambient, c.work, c.evm, c.evp, c.evc, c.bv);
        const double ambient_pre = c.ambient * std::pow(2.0, c.evm - c.evp);
        EXPECT_NEAR(f.Mix(), ExpectedMix(ambient_pre, c.work, c.evm, c.evp, c.evc, c.bv), 0.01);
    }
}

TEST(LightRatio, FlashMixRatioWithoutUsableBlocksIsTheCurvesValueAtZero) {
    FlashFrame f;
    f.Set(64, 48, 80, 10, 0, 0, 0, 0);
    for (int i = 0; i < 64 * 48; ++i) f.h->work->saved_stats[3 * ZTAWB_STATS_BLOCKS + i] = 399;
    EXPECT_EQ(f.Mix(), ZtAwbIfLedRatioCurve(LightRatioData() + kZtLightRatioCurve, 0) / kOne);
    EXPECT_EQ(f.h->work->lrc.result, 0);
}

// The base weights cover a 64 x 48 grid; other grids run without them (and
// the largest grid reads nothing past the tuning's data).
TEST(LightRatio, OtherGridsRunWithoutBaseWeights) {
    for (const auto& g : {std::pair<uint16_t, uint16_t>{72, 54}, {32, 24}, {64, 47}, {3, 3}}) {
        FlashFrame f;
        f.Set(g.first, g.second, 80, 10, 0, 0, 0, 0);
        EXPECT_NEAR(f.Mix(), ExpectedMix(80, 10, 0, 0, 0, 0), 0.01) << g.first << " x " << g.second;
        EXPECT_EQ(f.h->work->lrc.base_weights, nullptr);
    }
    FlashFrame f;
    f.Set(64, 48, 80, 10, 0, 0, 0, 0);
    f.Mix();
    EXPECT_EQ(f.h->work->lrc.base_weights, LightRatioData() + kZtLightRatioWeights);
}

}  // namespace
