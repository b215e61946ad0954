// The host API over the interface layer: command words and dispatch, pointer
// and grid checks, allocation failures, the log record and grey scenes end to
// end through the exported functions.
#include <gtest/gtest.h>

#include <android_test.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "awb_handle_fixture.h"
#include "zt_awb_if.h"
#include "zt_awb_tuning_model.h"
#include "zt_log.h"
#include "ztawb_algo.h"

namespace {

namespace model = zt_awb_model;
using awbtest::Aec;
using awbtest::Frame;
using awbtest::GreyStats;
using awbtest::Handle;
using awbtest::NewHandle;

uint16_t Dispatch(ZtAwbHandle* h, uint16_t word, std::initializer_list<uint8_t> p, ZtAwbCommand* out = nullptr) {
    ZtAwbCommand c{};
    c.word = word;
    int i = 0;
    for (uint8_t v : p) c.param[i++] = v;
    const uint16_t r = ZtAwbInterfaceSendCommand(h, &c);
    if (out != nullptr) *out = c;
    return r;
}

TEST(ZtAwbCommandWord, AccessorsMaskTheirFields) {
    EXPECT_EQ(ZtUtilCmd_GetTYP(0xB502), 1);
    EXPECT_EQ(ZtUtilCmd_GetCLS(0xB502), 3);
    EXPECT_EQ(ZtUtilCmd_GetCAT(0xB502), 5);
    EXPECT_EQ(ZtUtilCmd_GetCMD(0xB502), 2);
    uint16_t w = 0;
    w = ZtUtilCmd_SetTYP(w, 3);  // only bit 0 of the type fits
    w = ZtUtilCmd_SetCLS(w, 0xB);
    w = ZtUtilCmd_SetCAT(w, 0x15);
    w = ZtUtilCmd_SetCMD(w, 0x102);
    EXPECT_EQ(w, 0xB502);
    EXPECT_EQ(ZtUtilCmd_SetRES(3), 0x8003);
    EXPECT_EQ(ZtUtilCmd_GetRES(0x8003), 1);
    EXPECT_EQ(ZtUtilCmd_SetERRSTAT(0x8001, 0xFFFF), 0xFFFF);
    EXPECT_EQ(ZtUtilCmd_GetERRSTAT(0x8003), 3);
}

TEST(ZtAwbCommand, DispatchTable) {
    Handle h = NewHandle();
    ZtAwbIfWork* w = h->work;
    struct Case {
        uint16_t word;
        std::vector<uint8_t> p;
        uint16_t result;
    };
    EXPECT_EQ(w->wb_level, 255);
    EXPECT_EQ(Dispatch(h.get(), 0x1234, {}), 0x8001);
    EXPECT_EQ(Dispatch(h.get(), 0x1501, {}), 0x8000);
    EXPECT_EQ(Dispatch(h.get(), 0x3504, {9}), 0x8003);
    EXPECT_EQ(w->wb_level, 255);
    EXPECT_EQ(Dispatch(h.get(), 0x3504, {8}), 0x8000);
    EXPECT_EQ(w->wb_level, 8);
    EXPECT_EQ(Dispatch(h.get(), 0x3504, {255}), 0x8000);
    EXPECT_EQ(w->wb_level, 255);
    EXPECT_EQ(Dispatch(h.get(), 0x1503, {2}), 0x8003);
    EXPECT_EQ(Dispatch(h.get(), 0x1503, {1}), 0x8000);
    EXPECT_EQ(w->color_lock, 1);
    EXPECT_EQ(Dispatch(h.get(), 0x3500, {3}), 0x8003);
    EXPECT_EQ(Dispatch(h.get(), 0x3503, {2}), 0x8003);
    EXPECT_EQ(Dispatch(h.get(), 0x3503, {1}), 0x8000);
    EXPECT_EQ(w->recorded_3503, 1);

    // Manual chromaticity: 16-bit values widened without sign, read back.
    EXPECT_EQ(Dispatch(h.get(), 0x1502, {0x34, 0x92, 0x78, 0x56}), 0x8000);
    EXPECT_EQ(w->manual_x, 0x9234);
    EXPECT_EQ(w->manual_y, 0x5678);
    ZtAwbCommand out{};
    ZtAwbCommand probe{};
    probe.word = 0x9502;
    probe.unused = 0xABCD;
    std::memset(probe.param, 0xEE, 8);
    EXPECT_EQ(ZtAwbInterfaceSendCommand(h.get(), &probe), 0x8000);
    out = probe;
    EXPECT_EQ(out.word, 0x9502);
    EXPECT_EQ(out.unused, 0xABCD);
    EXPECT_EQ(out.param[0], 0x34);
    EXPECT_EQ(out.param[1], 0x92);
    EXPECT_EQ(out.param[3], 0x56);
    EXPECT_EQ(out.param[4], 0xEE);  // a get writes only its own bytes

    // Colour temperature of a chromaticity.
    ZtAwbCommand ct{};
    ct.word = 0xB501;
    const int32_t x = 0x5000, y = 0x5400;  // about (0.3125, 0.328)
    std::memcpy(ct.param, &x, 4);
    std::memcpy(ct.param + 4, &y, 4);
    EXPECT_EQ(ZtAwbInterfaceSendCommand(h.get(), &ct), 0x8000);
    int32_t t;
    std::memcpy(&t, ct.param + 4, 4);
    EXPECT_EQ(t, ZtAwbCalcCTemp(x, y));
    EXPECT_NEAR(t / 65536.0, 6500.0, 150.0);
}

TEST(ZtAwbCommand, ColourModeAndActionBoundedByTheirTable) {
    Handle h = NewHandle();
    ZtAwbIfWork* w = h->work;
    const uint32_t n2 = ZtAwbWrapGetActPrmNum(&w->wrap, 2);
    ASSERT_GT(n2, 1u);
    EXPECT_EQ(Dispatch(h.get(), 0x3502, {2, 1}), 0x8000);
    EXPECT_EQ(w->color_mode, 2);
    EXPECT_EQ(w->action, 1);
    // Action equal to the count: accepted but nothing changes.
    EXPECT_EQ(Dispatch(h.get(), 0x3502, {2, static_cast<uint8_t>(n2)}), 0x8000);
    EXPECT_EQ(w->action, 1);
    // Mode 1 has no parameter sets: never taken.
    EXPECT_EQ(Dispatch(h.get(), 0x3502, {1, 0}), 0x8000);
    EXPECT_EQ(w->color_mode, 2);
    EXPECT_EQ(Dispatch(h.get(), 0x3502, {3, 0}), 0x8003);
    // Table 2 has 8 entries: action 8 would read past it, whatever the count.
    EXPECT_EQ(Dispatch(h.get(), 0x3502, {2, 8}), 0x8000);
    EXPECT_EQ(w->action, 1);
    EXPECT_EQ(Dispatch(h.get(), 0x3502, {0, 18}), 0x8000);
    EXPECT_EQ(Dispatch(h.get(), 0x3502, {0, 19}), 0x8000);
    EXPECT_LT(w->action, 19);

    // Speed: the applied value keeps the flag, another clears it.
    w->speed_applied = 1;
    w->applied_speed = 7;
    EXPECT_EQ(Dispatch(h.get(), 0x1504, {7}), 0x8000);
    EXPECT_EQ(w->speed_applied, 1);
    EXPECT_EQ(Dispatch(h.get(), 0x1504, {3}), 0x8000);
    EXPECT_EQ(w->speed_applied, 0);
    EXPECT_EQ(w->requested_speed, 3);
}

TEST(ZtAwbCommand, NoWorkAreaAnswersFFFF) {
    Handle h = NewHandle();
    ZtAwbIfWork* saved = h->work;
    h->work = nullptr;
    EXPECT_EQ(Dispatch(h.get(), 0x1501, {}), 0xFFFF);
    h->work = saved;
}

TEST(ZtAwbApi, NullPointersChangeNothing) {
    Handle h = NewHandle();
    ZtAwbGains g{};
    ZtAwbStats* none = nullptr;
    ZtAwbResult r{};
    const int32_t v = 1;
    float f = 0.0f, ccm[9];
    EXPECT_EQ(ztawb_algo_init_rear(nullptr), 0);
    EXPECT_EQ(ztawb_algo_deinit(nullptr), 1);
    EXPECT_EQ(ztawb_algo_set_parm_init_chromatix(nullptr, nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_parm_aec_parm(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_parm_whitebalance(nullptr, &v), 0);
    EXPECT_EQ(ztawb_algo_set_parm_whitebalance(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_parm_bestshot(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_parm_opmode(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_parm_lock(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_parm_wblevel(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_parm_foodmode(nullptr, &v), 0);
    EXPECT_EQ(ztawb_algo_get_parm_awb_gains(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_get_parm_awb_parms(nullptr, &g), 0);
    EXPECT_EQ(ztawb_algo_get_parm_led_gains(nullptr, &g), 0);
    EXPECT_EQ(ztawb_algo_get_parm_pre_led_gains(nullptr, &g), 0);
    EXPECT_EQ(ztawb_algo_get_version(nullptr), 0);
    EXPECT_EQ(ztawb_algo_get_estimate_cct(nullptr, 1, 1, 1, &f), 0);
    EXPECT_EQ(ztawb_algo_get_estimate_cct(h.get(), 1, 1, 1, nullptr), 0);
    EXPECT_EQ(ztawb_algo_get_estimate_ccm(h.get(), 5000, nullptr), 0);
    EXPECT_EQ(ztawb_algo_get_estimate_ccm(nullptr, 5000, ccm), 0);
    EXPECT_EQ(ztawb_algo_get_estimate_gains(h.get(), nullptr, &f, &f, 5000), 0);
    ztawb_algo_convert_face_info(nullptr);
    EXPECT_EQ(ztawb_algo_process(nullptr, GreyStats(model::kIlluminantD65).get(), &r), 0);
    EXPECT_EQ(ztawb_algo_process(h.get(), none, &r), 0);
    EXPECT_EQ(ztawb_algo_process(h.get(), GreyStats(model::kIlluminantD65).get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_fd_roi(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_crop_info(h.get(), nullptr), 0);
    EXPECT_EQ(ztawb_algo_set_ui_frame_dim(nullptr, 1, 2), 0);
    // Nothing ran: the reset is still pending.
    EXPECT_EQ(h->reset_pending, 1);
    EXPECT_EQ(h->stats, nullptr);
}

TEST(ZtAwbApi, GridBeyondTheArraysIsRefused) {
    Handle h = NewHandle();
    ZtAwbResult r{};
    for (const auto& grid : {std::pair<uint16_t, uint16_t>{73, 54}, {72, 55}, {0xFFFF, 1}}) {
        auto s = GreyStats(model::kIlluminantD65, 100.0, 8, 6);
        s->columns = grid.first;
        s->rows = grid.second;
        EXPECT_EQ(ztawb_algo_process(h.get(), s.get(), &r), 0);
        EXPECT_EQ(h->reset_pending, 1);
    }
    EXPECT_EQ(ztawb_algo_process(h.get(), GreyStats(model::kIlluminantD65, 100.0, 72, 54).get(), &r), 1);
}

int g_fail_at = -1;
int g_calls = 0;
void* FailingAlloc(size_t size) {
    if (g_calls++ == g_fail_at) return nullptr;
    return std::calloc(1, size);
}

TEST(ZtAwbApi, EachFailedAllocationLeavesNothing) {
    // Handle, then work area. LeakSanitizer sees anything left behind.
    for (int fail = 0; fail < 2; ++fail) {
        g_calls = 0;
        g_fail_at = fail;
        ZtAwbSetAllocFunc(FailingAlloc);
        ZtAwbHandle* h = reinterpret_cast<ZtAwbHandle*>(0x1);
        EXPECT_EQ(ztawb_algo_init_rear(&h), 0) << fail;
        EXPECT_EQ(h, nullptr);
        ZtAwbSetAllocFunc(nullptr);
    }
    // The matrix estimate's saved state.
    Handle h = NewHandle();
    g_calls = 0;
    g_fail_at = 0;
    ZtAwbSetAllocFunc(FailingAlloc);
    float ccm[9] = {};
    EXPECT_EQ(ztawb_algo_get_estimate_ccm(h.get(), 5000.0f, ccm), 0);
    ZtAwbSetAllocFunc(nullptr);
}

TEST(ZtAwbApi, SettersSendOnChangeOnly) {
    Handle h = NewHandle();
    ZtAwbIfWork* w = h->work;
    int32_t level = -5;
    EXPECT_EQ(ztawb_algo_set_parm_wblevel(h.get(), &level), 1);
    EXPECT_EQ(h->wb_level, -5);
    EXPECT_EQ(w->wb_level, 255);
    level = 9;
    EXPECT_EQ(ztawb_algo_set_parm_foodmode(h.get(), &level), 1);
    EXPECT_EQ(w->wb_level, 255);
    level = 4;
    EXPECT_EQ(ztawb_algo_set_parm_wblevel(h.get(), &level), 1);
    EXPECT_EQ(w->wb_level, 8);
    level = -4;
    EXPECT_EQ(ztawb_algo_set_parm_wblevel(h.get(), &level), 1);
    EXPECT_EQ(w->wb_level, 0);

    int32_t lock = 1;
    EXPECT_EQ(ztawb_algo_set_parm_lock(h.get(), &lock), 1);
    EXPECT_EQ(w->color_lock, 1);

    // One reset for the same operation mode twice.
    ZtAwbResult r{};
    auto s = GreyStats(model::kIlluminantD65);
    EXPECT_EQ(ztawb_algo_process(h.get(), s.get(), &r), 1);
    EXPECT_EQ(h->reset_pending, 0);
    int32_t mode = 4;
    EXPECT_EQ(ztawb_algo_set_parm_opmode(h.get(), &mode), 1);
    EXPECT_EQ(h->reset_pending, 1);
    EXPECT_EQ(ztawb_algo_process(h.get(), s.get(), &r), 1);
    EXPECT_EQ(h->camera_mode, 2);
    EXPECT_EQ(ztawb_algo_set_parm_opmode(h.get(), &mode), 1);
    EXPECT_EQ(h->reset_pending, 0);
}

TEST(ZtAwbApi, CalibrationRecord) {
    Handle h = NewHandle();
    ZtAwbCalibRecord c{};
    c.ref_hi_rg = 1.0f;
    c.ref_hi_bg = 1.0f;
    c.type2_rg = 0.8f;
    c.type2_bg = 0.4f;
    c.awb_type = 2;
    c.led_rg = 0.9f;
    c.led_bg = 0.5f;
    c.led_valid = 1;
    EXPECT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &c), 1);
    EXPECT_EQ(h->awb_calib_valid, 0);  // both words exactly 1.0
    EXPECT_EQ(h->led_calib_valid, 1);
    EXPECT_EQ(h->led_ref_copy[1], 0.5f);
    c.ref_hi_rg = 0.53f;
    c.led_valid = 0;
    EXPECT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &c), 1);
    EXPECT_EQ(h->awb_calib_valid, 1);
    EXPECT_EQ(h->ref_lo[0], 0.8f);
    EXPECT_EQ(h->ref_hi[1], 1.0f);
    EXPECT_EQ(h->led_calib_valid, 0);
    EXPECT_EQ(h->led_ref[0], 0.0f);
}

TEST(ZtAwbApi, FaceConversion) {
    Handle h = NewHandle();
    ZtAwbResult r{};
    ASSERT_EQ(ztawb_algo_process(h.get(), GreyStats(model::kIlluminantD65).get(), &r), 1);
    ZtAwbFaceRecord f{};
    f.face_count = 9;
    f.faces[0] = {320, 240, 160, 120};
    ZtAwbCropRecord c{};
    c.frame_width = 1280;
    c.frame_height = 960;
    ztawb_algo_set_fd_roi(h.get(), &f);
    ztawb_algo_set_crop_info(h.get(), &c);
    ztawb_algo_convert_face_info(h.get());
    EXPECT_EQ(h->face_valid, 1);
    EXPECT_EQ(h->face_count, 9);
    EXPECT_EQ(h->face_blocks[0][0], 12u);  // 240 / 960 * 48
    EXPECT_EQ(h->face_blocks[0][1], 16u);  // 320 / 1280 * 64
    EXPECT_EQ(h->face_blocks[0][2], 18u);
    EXPECT_EQ(h->face_blocks[0][3], 24u);
    f.face_count = 10;
    ztawb_algo_set_fd_roi(h.get(), &f);
    ztawb_algo_convert_face_info(h.get());
    EXPECT_EQ(h->face_valid, 0);
    EXPECT_EQ(h->face_count, 0);
    // No crop frame: valid, slots unchanged.
    f.face_count = 1;
    f.faces[0] = {0, 0, 1280, 960};
    c.frame_width = 0;
    ztawb_algo_set_fd_roi(h.get(), &f);
    ztawb_algo_set_crop_info(h.get(), &c);
    ztawb_algo_convert_face_info(h.get());
    EXPECT_EQ(h->face_valid, 1);
    EXPECT_EQ(h->face_blocks[0][3], 24u);
}

TEST(ZtAwbApi, VersionTextsAndLines) {
    const char* v[3] = {};
    ASSERT_EQ(ztawb_algo_get_version(v), 1);
    EXPECT_STREQ(v[0], "qx3905");
    EXPECT_STREQ(v[1], "0.1.17");
    EXPECT_STREQ(v[2], "first ");
    AndroidLogClear();
    ZtAwbInterfaceShowVersion();
    std::vector<std::string> lines;
    for (const AndroidLogLine& l : AndroidLogLines()) {
        if (l.tag == "ztPrinter") lines.push_back(l.text);
    }
    ASSERT_EQ(lines.size(), 9u);  // engine, interface, tuning set
    EXPECT_EQ(lines[3], "Awb\xE3\x80\x80Version");
    EXPECT_EQ(lines[4], "    Awb core  qx3905 0.1.17.484 qx3905 :R ");
    EXPECT_EQ(lines[5], "    Date:9999/99/99(2016/11/30 21:14)");
    EXPECT_EQ(lines[7], "    Awb core Sp qx3905 0.1.17.484 qx3905 :R ");
}

// Sensor response to grey corrected by the published gains, as r/g and b/g.
// r/g and b/g of the grey's response after the result's gains, divided by
// the preferred-cast ratio triple of the log record (wrap log offset 12).
void Corrected(const ZtAwbResult& r, model::Xy c, double* rg, double* bg) {
    double resp[3];
    model::ResponseOf(c, resp);
    double ratio[3];
    for (int k = 0; k < 3; ++k) {
        int32_t v;
        std::memcpy(&v, r.log_address + 236 + 12 + 4 * k, sizeof v);
        ratio[k] = v / 65536.0;
    }
    const double red = r.gains.red_gain / ratio[0], green = r.gains.green_gain / ratio[1];
    const double blue = r.gains.blue_gain / ratio[2];
    *rg = red * resp[0] / (green * resp[1]);
    *bg = blue * resp[2] / (green * resp[1]);
}

TEST(ZtAwbEndToEnd, GreySceneConvergesUnderEachIlluminant) {
    struct Case {
        const char* name;
        model::Xy c;
        float bv;
    };
    const Case cases[] = {
        {"A", model::kIlluminantA, 2},     {"3000K", model::Planck(3000), 2}, {"4000K", model::Planck(4000), 2},
        {"D50", model::kIlluminantD50, 2}, {"D65", model::kIlluminantD65, 2}, {"D75", model::kIlluminantD75, 2},
        {"9000K", model::Planck(9000), 2}, {"4000K outdoors", model::Planck(4000), 8},
    };
    for (const Case& k : cases) {
        Handle h = NewHandle();
        auto s = GreyStats(k.c);
        ZtAwbResult r{};
        for (int i = 0; i < 30; ++i) r = Frame(h.get(), *s, k.bv);
        double rg, bg;
        Corrected(r, k.c, &rg, &bg);
        EXPECT_NEAR(rg, 1.0, 0.02) << k.name;
        EXPECT_NEAR(bg, 1.0, 0.02) << k.name;
        EXPECT_EQ(r.log_size, 20160);
        EXPECT_EQ(r.log_address, h->work->log);
    }
}

template <typename T>
T Get(const uint8_t* p, size_t off) {
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

TEST(ZtAwbLogRecord, SectionsAndDecimatedGrid) {
    Handle h = NewHandle();
    const uint8_t* L = h->work->log;
    // At creation: no statistics sections.
    EXPECT_EQ(std::memcmp(L + 4, "ZTCSIIF0", 8), 0);
    EXPECT_EQ(std::memcmp(L + 140, "JJCSIIF5", 8), 0);
    EXPECT_EQ(std::memcmp(L + 20156, "ZTCE", 4), 0);
    EXPECT_EQ(Get<uint32_t>(L, 696), 0u);
    auto s = GreyStats(model::kIlluminantD65, 100.0, 10, 6);
    s->green[2 * 10 + 4] = 50000;  // block (2, 4) becomes decimated entry (1, 2)
    ZtAwbResult r = Frame(h.get(), *s, 2.0f);
    EXPECT_EQ(Get<uint16_t>(L, 0), 10);
    EXPECT_EQ(std::memcmp(L + 696, "IIF8", 4), 0);
    EXPECT_EQ(Get<uint16_t>(L, 700), 5);
    EXPECT_EQ(Get<uint16_t>(L, 702), 3);
    EXPECT_EQ(Get<uint16_t>(L, 704), 20);
    EXPECT_EQ(Get<uint32_t>(L, 708 + 3888 + 4 * (1 * 5 + 2)), 50000u);
    EXPECT_EQ(Get<uint32_t>(L, 708 + 3 * 3888 + 4 * 7), 400u);
    EXPECT_EQ(std::memcmp(L + 16260, "IIF9", 4), 0);
    EXPECT_EQ(Get<uint16_t>(L, 16268 + 4 * 7), h->work->block_xy[2 * 24]);
    EXPECT_EQ(Get<uint16_t>(L, 16268 + 4 * 7 + 2), h->work->block_xy[2 * 24 + 1]);
    EXPECT_EQ(Get<int32_t>(L, 204), h->work->current_x);
    EXPECT_EQ(Get<uint16_t>(L, 222), h->ctemp);
    EXPECT_EQ(L[227], 1);
    EXPECT_EQ(r.gains.color_temperature, h->ctemp);
    uint8_t version[64];
    ZtAisWrapGetInternalVer(version);
    EXPECT_EQ(std::memcmp(L + 12, version, 64), 0);
}

TEST(ZtAwbDriver, FrameWithoutChromaticityAveragesZero) {
    Handle h = NewHandle();
    auto s = GreyStats(model::kIlluminantD65);
    std::memset(s->red, 0, sizeof s->red * 4);  // every plane 0
    Frame(h.get(), *s, 2.0f);
    EXPECT_EQ(h->work->average_x, 0);
    EXPECT_EQ(h->work->average_y, 0);
    EXPECT_EQ(Get<uint16_t>(h->work->log, 228), 0);
}

TEST(ZtAwbDriver, LockRepublishesWhileTheCounterAdvances) {
    Handle h = NewHandle();
    auto d65 = GreyStats(model::kIlluminantD65);
    ZtAwbResult r{};
    for (int i = 0; i < 10; ++i) r = Frame(h.get(), *d65, 2.0f);
    int32_t lock = 1;
    ztawb_algo_set_parm_lock(h.get(), &lock);
    auto a = GreyStats(model::kIlluminantA);
    const ZtAwbResult locked = Frame(h.get(), *a, 2.0f);
    EXPECT_EQ(std::memcmp(&locked.gains, &r.gains, sizeof r.gains), 0);
    EXPECT_EQ(h->work->frame_counter, 11u);
}

TEST(ZtAwbDriver, StartupSofteningOfTheFirstThreeMatrices) {
    Handle h = NewHandle();
    auto s = GreyStats(model::kIlluminantD65);
    ZtAwbResult r = Frame(h.get(), *s, 2.0f);
    ZtAwbIfWork* w = h->work;
    ASSERT_EQ(w->frame_counter, 1u);
    const float e = static_cast<float>(w->matrix[0]) * (1.0f / 65536.0f);
    EXPECT_EQ(r.gains.ccm[0], static_cast<float>(static_cast<double>(0.7f * e) + 0.09999000397324562));
    for (int i = 0; i < 2; ++i) r = Frame(h.get(), *s, 2.0f);
    EXPECT_EQ(r.gains.ccm[0], static_cast<float>(w->matrix[0]) * (1.0f / 65536.0f));
}

TEST(ZtAwbDriver, GainOfFourIsPublishedBelowFour) {
    Handle h = NewHandle();
    h->work->gains[2] = 0x40000;
    ZtAwbInterfaceOutput(h.get());
    EXPECT_EQ(h->gains[2], 3.9799957275390625f);
}

TEST(ZtAwbDriver, HostFloatsOutOfRangeGiveOneResult) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f};
    for (float v : bad) {
        Handle h = NewHandle();
        auto s = GreyStats(model::kIlluminantD65);
        ZtAwbAecRecord a = Aec(v);
        a.led_estimation = 1;
        a.led_status = 2;
        a.flash_sensitivity_off = v;
        a.flash_sensitivity_low = v;
        a.flash_sensitivity_high = v;
        a.exposure_factor1 = INT32_MAX;
        a.exposure_factor2 = INT32_MAX;
        ztawb_algo_set_parm_aec_parm(h.get(), &a);
        ZtAwbResult r{};
        EXPECT_EQ(ztawb_algo_process(h.get(), s.get(), &r), 1);
        Frame(h.get(), *s, v);
        float t = 1.0f, ccm[9], g[3] = {-1.0f, -1.0f, -1.0f};
        ztawb_algo_get_estimate_cct(h.get(), v, v, v, &t);
        EXPECT_EQ(ztawb_algo_get_estimate_ccm(h.get(), v, ccm), 1);
        // No such temperature in the table: no estimate.
        EXPECT_EQ(ztawb_algo_get_estimate_gains(h.get(), &g[0], &g[1], &g[2], v), 0);
        for (float x : g) EXPECT_EQ(x, -1.0f);
    }
}

TEST(ZtAwbEstimate, ColourTemperatureOfGoldenGains) {
    Handle h = NewHandle();
    double g[3];
    float t = 0.0f;
    model::GoldenGains(model::kIlluminantD65, g);
    ASSERT_EQ(ztawb_algo_get_estimate_cct(h.get(), g[0], g[1], g[2], &t), 1);
    EXPECT_NEAR(t, 6504.6, 3.0);
    model::GoldenGains(model::kIlluminantA, g);
    ASSERT_EQ(ztawb_algo_get_estimate_cct(h.get(), g[0], g[1], g[2], &t), 1);
    EXPECT_NEAR(t, 2854.0, 3.0);
}

// The table covers 1900 to 15000 K: gains whose temperature lies outside
// (far off the locus, where the cubic gives anything) are no estimate, and
// the output stays as it was.
TEST(ZtAwbEstimate, TemperatureOutsideTheTableIsNoEstimate) {
    Handle h = NewHandle();
    // Gains far off the locus: the cubic gives -26,290 K.
    float t = -1.0f;
    EXPECT_EQ(ztawb_algo_get_estimate_cct(h.get(), 2.98029f, 0.62738f, 0.674438f, &t), 0);
    EXPECT_EQ(t, -1.0f);
    // Golden gains along the locus, the cubic within 3 % inside the table.
    for (double kelvin : {1700.0, 2000.0, 12000.0, 20000.0}) {
        double g[3];
        model::GoldenGains(model::Planck(kelvin), g);
        t = -1.0f;
        const int ok = ztawb_algo_get_estimate_cct(h.get(), g[0], g[1], g[2], &t);
        EXPECT_EQ(ok, kelvin >= 1900.0 && kelvin <= 15000.0 ? 1 : 0) << kelvin;
        if (ok == 1) {
            EXPECT_NEAR(t, kelvin, 0.03 * kelvin);
        } else {
            EXPECT_EQ(t, -1.0f);
        }
    }
}

TEST(ZtAwbEstimate, MatrixLeavesTheEngineAsFound) {
    Handle h = NewHandle();
    auto s = GreyStats(model::kIlluminantD65);
    for (int i = 0; i < 10; ++i) Frame(h.get(), *s, 2.0f);
    int32_t x0, y0;
    ZtAwbGetCurrentXy(&h->work->engine, &x0, &y0);
    const int32_t mode = ZtAwbGetAutoMode(&h->work->engine);
    float ccm[9];
    ASSERT_EQ(ztawb_algo_get_estimate_ccm(h.get(), 5000.0f, ccm), 1);
    int32_t x1, y1;
    ZtAwbGetCurrentXy(&h->work->engine, &x1, &y1);
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(y1, y0);
    EXPECT_EQ(ZtAwbGetAutoMode(&h->work->engine), mode);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(ccm[3 * r] + ccm[3 * r + 1] + ccm[3 * r + 2], 1.0, 0.01) << r;
}

// The gains a grey lit at `kelvin` needs on the model sensor, normalised to a
// smallest of 1 and held within the published range.
void GoldenAt(double kelvin, double* out) {
    model::GoldenGains(model::Planck(kelvin), out);
    const double smallest = std::min({out[0], out[1], out[2]});
    for (int k = 0; k < 3; ++k) out[k] = std::min(out[k] / smallest, 3.98);
}

// Within 2 % of each golden gain (the table's 50 K steps and the colour
// sources between them stay within 1.1 %; the preferred cast would add up to
// 8 %, a neighbouring light 5 % and more).
void ExpectGoldenAt(const float* g, double kelvin, const std::string& where) {
    double want[3];
    GoldenAt(kelvin, want);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], want[k], 0.02 * want[k]) << where << ", " << kelvin << " K, " << k;
}

// A handle that has followed a grey lit at 5000 K: its frame state, filters
// and tracking ends belong to a light that is neither asked for.
Handle HandleAfterFrames(const ZtAwbCalibRecord* calibration = nullptr) {
    Handle h = NewHandle();
    if (calibration != nullptr) {
        EXPECT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), calibration), 1);
    }
    auto s = GreyStats(model::Planck(5000));
    for (int i = 0; i < 30; ++i) Frame(h.get(), *s, 2.0f);
    return h;
}

// The gains of a warm and a cool light are the model's golden ones, red on
// red and blue on blue, whatever light the frames saw before.
TEST(ZtAwbEstimate, GainsOfAWarmAndACoolLightAreTheGoldenOnes) {
    for (bool framed : {false, true}) {
        Handle h = framed ? HandleAfterFrames() : NewHandle();
        for (double kelvin : {2856.0, 7500.0}) {
            float g[3];
            ASSERT_EQ(ztawb_algo_get_estimate_gains(h.get(), &g[0], &g[1], &g[2], static_cast<float>(kelvin)), 1);
            ExpectGoldenAt(g, kelvin, framed ? "after 5000 K frames" : "fresh");
        }
    }
}

// Only a temperature the colour-temperature table covers (1900 to 15000 K)
// has an estimate, its ends included; any other answers 0 and writes nothing.
TEST(ZtAwbEstimate, GainsOnlyForTemperaturesTheTableCovers) {
    struct Case {
        float kelvin;
        int result;
    };
    const Case cases[] = {{1900.0f, 1}, {2200.0f, 1},  {4000.0f, 1}, {10000.0f, 1}, {15000.0f, 1},
                          {1899.0f, 0}, {15001.0f, 0}, {900.0f, 0},  {26600.0f, 0}};
    Handle h = HandleAfterFrames();
    for (const Case& c : cases) {
        float g[3] = {-1.0f, -1.0f, -1.0f};
        EXPECT_EQ(ztawb_algo_get_estimate_gains(h.get(), &g[0], &g[1], &g[2], c.kelvin), c.result) << c.kelvin;
        if (c.result == 1) {
            ExpectGoldenAt(g, c.kelvin, "covered");
        } else {
            for (float v : g) EXPECT_EQ(v, -1.0f) << c.kelvin;
        }
    }
}

// The temperature of the estimated gains is the temperature asked, over the
// whole table, on the model sensor and on a calibrated module: within 2.5 %
// from 2300 to 10,000 K; 4 % below, where the blue gain is held at 3.98
// (3.3 % at 1900 K); 8 % above, where the temperature's cubic leaves the
// locus and the table's steps are coarse (7.5 % at 15,000 K).
TEST(ZtAwbEstimate, TemperatureOfTheEstimatedGainsIsTheTemperatureAsked) {
    const ZtAwbCalibRecord module = awbtest::ModuleRecord(2);
    for (bool calibrated : {false, true}) {
        Handle h = calibrated ? HandleAfterFrames(&module) : NewHandle();
        for (int kelvin = 1900; kelvin <= 15000; kelvin += 50) {
            float g[3], t = 0.0f;
            ASSERT_EQ(ztawb_algo_get_estimate_gains(h.get(), &g[0], &g[1], &g[2], static_cast<float>(kelvin)), 1)
                << kelvin;
            ASSERT_EQ(ztawb_algo_get_estimate_cct(h.get(), g[0], g[1], g[2], &t), 1) << kelvin;
            const double within = kelvin < 2300 ? 0.04 : kelvin <= 10000 ? 0.025 : 0.08;
            EXPECT_NEAR(t, kelvin, within * kelvin) << calibrated;
        }
    }
}

// An estimate leaves the frame as it was: the published result and the log
// record stay, and the next frame is the one of a twin handle not asked.
TEST(ZtAwbEstimate, GainsLeaveTheFrameAsFound) {
    Handle asked = NewHandle(), twin = NewHandle();
    auto s = GreyStats(model::Planck(5000));
    for (int i = 0; i < 12; ++i) {
        Frame(asked.get(), *s, 2.0f);
        Frame(twin.get(), *s, 2.0f);
    }
    for (float kelvin : {2856.0f, 15000.0f}) {
        float g[3];
        ASSERT_EQ(ztawb_algo_get_estimate_gains(asked.get(), &g[0], &g[1], &g[2], kelvin), 1);
    }
    ZtAwbGains p{}, q{};
    ASSERT_EQ(ztawb_algo_get_parm_awb_gains(asked.get(), &p), 1);
    ASSERT_EQ(ztawb_algo_get_parm_awb_gains(twin.get(), &q), 1);
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    EXPECT_EQ(std::memcmp(asked->work->log, twin->work->log, kZtAwbLogRecordSize), 0);
    const ZtAwbResult r = Frame(asked.get(), *s, 2.0f);
    const ZtAwbResult u = Frame(twin.get(), *s, 2.0f);
    EXPECT_EQ(std::memcmp(&r.gains, &u.gains, sizeof r.gains), 0);
    EXPECT_EQ(std::memcmp(r.log_address, u.log_address, kZtAwbLogRecordSize), 0);
}

// The temperature's number goes to the interface as a preset only for a
// temperature the table covers (1900 K: 10 to 15,000 K: 141, all beyond the
// presets); a refused one sends nothing, though its number would be a preset
// (900 K: 0, 1500 K: 6, 26,600 K: 257, low byte 1).
TEST(ZtAwbEstimate, GainsIndexFromTemperature) {
    struct Case {
        float kelvin;
        const char* command;  // the command's log line, or null for none
    };
    const Case cases[] = {{1900.0f, "muiMd=2 muiAct:10 "},  {5000.0f, "muiMd=2 muiAct:41 "},
                          {15000.0f, "muiMd=2 muiAct:141 "}, {900.0f, nullptr},
                          {1500.0f, nullptr},                {1899.0f, nullptr},
                          {15001.0f, nullptr},               {26600.0f, nullptr}};
    AndroidClearProperties();
    AndroidSetProperty("camera.zt.log.en", "1");
    Handle h = NewHandle();
    const int32_t preset = 3;
    ASSERT_EQ(ztawb_algo_set_parm_whitebalance(h.get(), &preset), 1);
    for (const Case& c : cases) {
        AndroidLogClear();
        float g[3];
        ztawb_algo_get_estimate_gains(h.get(), &g[0], &g[1], &g[2], c.kelvin);
        std::vector<std::string> sent;
        for (const AndroidLogLine& l : AndroidLogLines()) {
            if (l.text.rfind("[ztAisCmd_SetColorMode2]", 0) == 0) sent.push_back(l.text);
        }
        if (c.command == nullptr) {
            EXPECT_TRUE(sent.empty()) << c.kelvin;
        } else if (sent.size() != 1u) {
            ADD_FAILURE() << c.kelvin << ": " << sent.size() << " commands";
        } else {
            EXPECT_NE(sent[0].find(c.command), std::string::npos) << c.kelvin << ": " << sent[0];
        }
        EXPECT_EQ(h->work->color_mode, 2) << c.kelvin;
        EXPECT_EQ(h->work->action, 3) << c.kelvin;
    }
    AndroidClearProperties();
    ztLogPreparePrinter(0);
    AndroidLogClear();
}

// The host's selection, a preset or a scene, outlives an estimate, also one
// refused whose number is a preset: after it the host's same call again, and
// the frames that follow are those of a host that made the same calls and
// never asked.
TEST(ZtAwbEstimate, HostSelectionOutlivesAnEstimate) {
    enum Setter { kPreset, kScene };
    enum Kind { kGains, kMatrix };
    struct Case {
        Setter setter;
        int32_t value;
        Kind kind;
        float kelvin;
    };
    const Case cases[] = {
        {kPreset, 2, kGains, 900.0f},    {kPreset, 5, kGains, 900.0f},    {kPreset, 2, kGains, 1500.0f},
        {kPreset, 5, kGains, 26600.0f},  {kPreset, 2, kGains, 5000.0f},   {kPreset, 5, kGains, 15000.0f},
        {kScene, 5, kGains, 900.0f},     {kScene, 6, kGains, 1500.0f},    {kScene, 5, kGains, 2856.0f},
        {kPreset, 2, kMatrix, 900.0f},   {kPreset, 5, kMatrix, 14000.0f},
    };
    auto s = GreyStats(model::Planck(5000));
    for (const Case& c : cases) {
        const std::string where = std::string(c.setter == kPreset ? "preset " : "scene ") +
                                  std::to_string(c.value) + (c.kind == kGains ? ", gains at " : ", matrix at ") +
                                  std::to_string(static_cast<int>(c.kelvin)) + " K";
        Handle asked = NewHandle(), never = NewHandle();
        auto Select = [&c](ZtAwbHandle* h) {
            const int ok = c.setter == kPreset ? ztawb_algo_set_parm_whitebalance(h, &c.value)
                                               : ztawb_algo_set_parm_bestshot(h, &c.value);
            EXPECT_EQ(ok, 1);
        };
        for (ZtAwbHandle* h : {asked.get(), never.get()}) {
            Select(h);
            for (int i = 0; i < 5; ++i) Frame(h, *s, 2.0f);
        }
        float g[3], ccm[9];
        if (c.kind == kGains) {
            ztawb_algo_get_estimate_gains(asked.get(), &g[0], &g[1], &g[2], c.kelvin);
        } else {
            ASSERT_EQ(ztawb_algo_get_estimate_ccm(asked.get(), c.kelvin, ccm), 1) << where;
        }
        Select(asked.get());
        Select(never.get());
        for (int i = 0; i < 20; ++i) {
            const ZtAwbResult r = Frame(asked.get(), *s, 2.0f);
            const ZtAwbResult u = Frame(never.get(), *s, 2.0f);
            if (std::memcmp(&r.gains, &u.gains, sizeof r.gains) != 0) {
                ADD_FAILURE() << where << ", frame " << i << ": " << r.gains.red_gain << "/" << r.gains.blue_gain
                              << " against " << u.gains.red_gain << "/" << u.gains.blue_gain;
                break;
            }
        }
    }
}

}  // namespace

namespace {

// FNV-1a over the log records of a fixed frame sequence: the same on every
// target (the record holds no pointers, all values are fixed point). After
// 24 grey frames, 16 frames with a face on a skin patch: the face is
// measured, established and corrected for.
TEST(ZtAwbLogRecord, DigestOfAFixedSequence) {
    Handle h = NewHandle();
    const model::Xy lights[] = {model::kIlluminantA, model::kIlluminantD65, model::Planck(4000)};
    uint64_t digest = 1469598103934665603ull;
    for (int i = 0; i < 40; ++i) {
        auto s = GreyStats(lights[(i / 8) % 3], 60.0 + i, 64, 48);
        s->green[i * 37] = 0;  // a gated block moving through the grid
        if (i >= 24) {
            double skin[3];
            awbtest::SurfaceResponse(model::kSkinReflectance, lights[(i / 8) % 3], skin);
            awbtest::PaintBlocks(s.get(), 10, 30, 12, 10, skin, 50.0);
            const awbtest::FaceBlocks face[] = {{10, 30, 12, 10}};
            awbtest::SetFaces(h.get(), 64, 48, face);
        }
        const ZtAwbResult r = Frame(h.get(), *s, static_cast<float>(i % 6) - 1.0f);
        for (int32_t k = 0; k < r.log_size; ++k) digest = (digest ^ r.log_address[k]) * 1099511628211ull;
    }
    EXPECT_EQ(h->work->wrap.face_established, 1);
    EXPECT_EQ(digest, 329008619022753338ull);
}

}  // namespace

namespace {

// A handle past its first frame (which resets it and selects the tuning),
// running on a copy of its interface tuning that a test may change.
struct TunedHandle {
    Handle h = NewHandle();
    AwbIfSetup setup{};
    explicit TunedHandle(const ZtAwbStats& first) {
        Frame(h.get(), first, 2.0f);
        setup = *h->work->setup;
        h->work->setup = &setup;
    }
};

// Statistics of `columns` x `rows` blocks of 400 quads, each block a white of
// chromaticity xy(i) at green level `level`(i).
template <typename Xy, typename Level>
std::unique_ptr<ZtAwbStats> BlockStats(uint16_t columns, uint16_t rows, Xy xy, Level level) {
    auto s = GreyStats(model::kIlluminantD65, 100.0, columns, rows);
    for (int i = 0; i < columns * rows; ++i) {
        double resp[3];
        model::ResponseOf(xy(i), resp);
        const double g = level(i) * 400.0;
        s->red[i] = static_cast<uint32_t>(std::lround(resp[0] / resp[1] * g));
        s->green[i] = static_cast<uint32_t>(std::lround(g));
        s->blue[i] = static_cast<uint32_t>(std::lround(resp[2] / resp[1] * g));
    }
    return s;
}

TEST(ZtAwbDriver, DecimationTakesOneBlockOfFourByFramePhase) {
    auto grey = GreyStats(model::kIlluminantD65, 100.0, 8, 6);
    TunedHandle t(*grey);
    t.setup.block_decimation = 1;
    // Each block's green level marks its index.
    auto s = BlockStats(8, 6, [](int) { return model::kIlluminantD65; }, [](int i) { return 100.0 + i; });
    // Frame counter mod 4 = 0, 1, 2, 3: input block 2 * 8 * r + 2c + phase.
    const int phase[4] = {0, 8 + 1, 1, 8};
    for (int f = 0; f < 4; ++f) {
        Frame(t.h.get(), *s, 2.0f);
        const uint32_t counter = t.h->work->frame_counter;
        ASSERT_EQ(counter, 2u + f);
        const uint32_t* green = t.h->stats_copy + ZTAWB_STATS_BLOCKS;
        const uint32_t* count = t.h->stats_copy + 3 * ZTAWB_STATS_BLOCKS;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                const int in = 2 * 8 * r + 2 * c + phase[counter % 4];
                EXPECT_EQ(green[r * 4 + c], s->green[in]) << "frame " << counter << " block " << r << "," << c;
                EXPECT_EQ(count[r * 4 + c], 400u);
            }
        }
        EXPECT_EQ(t.h->work->valid_blocks, 12);
    }
}

TEST(ZtAwbDriver, LowLightGateStepsDownToItsFloorAndResetsInTheLight) {
    auto grey = GreyStats(model::kIlluminantD65, 100.0, 8, 6);
    TunedHandle t(*grey);
    t.setup.initial_gate = 4;
    t.h->work->low_light_gate = 4;
    // Past the start-up frames, whose level is the start-up level.
    for (int i = 0; i < 10; ++i) Frame(t.h.get(), *grey, 2.0f);
    ASSERT_EQ(t.h->work->frame_counter, 11u);
    // Neutral blocks whose sums are `mean` times their count: valid while
    // the level is at most the mean.
    auto Neutral = [](double mean) {
        auto s = GreyStats(model::kIlluminantD65, 100.0, 8, 6);
        for (int i = 0; i < 48; ++i) s->red[i] = s->green[i] = s->blue[i] = static_cast<uint32_t>(mean * 400);
        return s;
    };
    const struct {
        float bv;
        double mean;
        int32_t valid;
        uint8_t gate_after;
    } steps[] = {
        {-1.0f, 2.5, 0, 3},   // level 4: no block valid, at most 20%: one down
        {-1.0f, 2.5, 0, 2},   // level 3
        {-1.0f, 2.5, 48, 2},  // level 2: every block valid, the gate holds
        {-0.5f, 1.5, 0, 1},   // at the dark threshold still dark; level 2
        {-1.0f, 1.5, 48, 1},  // level 1, the floor
        {-1.0f, 0.5, 0, 1},   // nothing valid, but the floor holds
        {0.0f, 1.5, 48, 4},   // bright: the bright level, the gate back to its start
        {-1.0f, 2.5, 0, 3},
    };
    int n = 0;
    for (const auto& st : steps) {
        auto s = Neutral(st.mean);
        Frame(t.h.get(), *s, st.bv);
        EXPECT_EQ(t.h->work->valid_blocks, st.valid) << "step " << n;
        EXPECT_EQ(t.h->work->low_light_gate, st.gate_after) << "step " << n;
        ++n;
    }
}

TEST(ZtAwbDriver, SuperHighCorrectionSetsBit31OfTheMapInRatio) {
    // Off-map blocks with a share of D65 grey blocks on the map; the
    // correction needs all three: map-in ratio below 0.12, the mean's
    // temperature above 20000 K and its x below 0x42D0 (0.2610).
    const struct {
        int grey_every;  // every n-th block grey
        model::Xy rest;
        bool corrected;
    } cases[] = {
        {20, {0.245, 0.245}, true},   // map-in 0.052, about 24000 K, x 0.249
        {5, {0.245, 0.245}, false},   // map-in 0.203
        {20, {0.25, 0.40}, false},    // green: about 8700 K
        {20, {0.27, 0.22}, false},    // above 30000 K but x 0.272
    };
    for (const auto& c : cases) {
        Handle h = NewHandle();
        auto s = BlockStats(
            16, 12, [&](int i) { return i % c.grey_every == 0 ? model::kIlluminantD65 : c.rest; },
            [](int) { return 100.0; });
        ZtAwbResult r{};
        for (int i = 0; i < 3; ++i) r = Frame(h.get(), *s, 2.0f);
        const uint32_t logged = Get<uint32_t>(r.log_address, 232);
        SCOPED_TRACE(testing::Message() << c.grey_every << " " << c.rest.x << "," << c.rest.y);
        EXPECT_EQ((logged >> 31) == 1u, c.corrected);
        EXPECT_EQ(logged, static_cast<uint32_t>(h->work->map_in_ratio));
        const int grey = (192 + c.grey_every - 1) / c.grey_every;  // of 16 x 12 blocks
        EXPECT_NEAR((logged & 0x7FFFFFFFu) / 65536.0, grey / 192.0, 1e-4);
        if (c.corrected) {
            // Detection pulled most of the way to the correction's target.
            int32_t x, y;
            ZtAwbGetDetectXy(&h->work->engine, &x, &y);
            EXPECT_NEAR(x, 0x428F, 0.12 * 0x4000);
            EXPECT_NEAR(y, 0x4A3D, 0.12 * 0x4000);
        }
    }
}

TEST(ZtAwbReset, StillModeKeepsTheConfigurationButRestartsTheCount) {
    Handle h = NewHandle();
    auto s = GreyStats(model::kIlluminantD65);
    for (int i = 0; i < 5; ++i) Frame(h.get(), *s, 2.0f);
    ASSERT_EQ(h->work->frame_counter, 5u);
    ASSERT_EQ(h->work->last_camera_mode, 0);
    const ZtAwbSetupProduct* configured = h->work->wrap.setup;
    const struct {
        int32_t opmode;
        uint16_t camera_mode;
    } steps[] = {{3, 0}, {4, 2}, {3, 2}, {0, 0}};
    for (const auto& st : steps) {
        ASSERT_EQ(ztawb_algo_set_parm_opmode(h.get(), &st.opmode), 1);
        Frame(h.get(), *s, 2.0f);
        // The reset cleared the counter before this frame counted.
        EXPECT_EQ(h->work->frame_counter, 1u) << st.opmode;
        // Still mode (3) reconfigures nothing: the last camera mode stays.
        EXPECT_EQ(h->work->last_camera_mode, st.camera_mode) << st.opmode;
        EXPECT_EQ(h->work->wrap.setup, configured) << st.opmode;
        Frame(h.get(), *s, 2.0f);
    }
}

TEST(ZtAwbReset, TuningSelectionUsesOnlyTheCalibrationOfTheFirstReset) {
    auto Selections = []() {
        int n = 0;
        for (const AndroidLogLine& l : AndroidLogLines()) n += l.text.find("AwbSp[0]:Prv=") == 0 ? 1 : 0;
        return n;
    };
    Handle h = NewHandle();
    ZtAwbCalibRecord c{};
    c.ref_hi_rg = 0.53f;
    c.ref_hi_bg = 0.69f;
    c.awb_type = 1;
    ASSERT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &c), 1);
    auto s = GreyStats(model::kIlluminantD65);
    AndroidLogClear();
    Frame(h.get(), *s, 2.0f);  // the first reset selects with the calibration
    EXPECT_EQ(Selections(), 1);
    EXPECT_EQ(h->work->calibrated_selection, 1);
    c.ref_hi_rg = 0.60f;
    ASSERT_EQ(ztawb_algo_set_parm_init_chromatix(h.get(), &c), 1);
    const int32_t still = 4;
    ASSERT_EQ(ztawb_algo_set_parm_opmode(h.get(), &still), 1);
    Frame(h.get(), *s, 2.0f);  // a later reset selects nothing
    EXPECT_EQ(Selections(), 1);
    EXPECT_EQ(h->work->frame_counter, 1u);
}

}  // namespace
