// The Python reader of the log record (camera/awb/tools/awb_log_record.py)
// decodes records this test saves and checks them against what the test
// knows of the frames it ran: the host's inputs, the published result and
// the library's fixed texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "zt_awb_if.h"
#include "zt_awb_tuning_model.h"
#include "ztawb_algo.h"

namespace {

namespace model = zt_awb_model;

class LogReader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_EQ(ztawb_algo_init_rear(&h_), 1);
    }
    void TearDown() override {
        ztawb_algo_deinit(h_);
        std::remove(Path("record").c_str());
        std::remove(Path("expected.json").c_str());
        rmdir(dir_);
    }
    std::string Path(const char* name) const { return std::string(dir_) + "/" + name; }

    // Saves `record` and `expected` (a JSON object) and runs the reader on them.
    int Check(const uint8_t* record, const std::string& expected) {
        FILE* f = std::fopen(Path("record").c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return -1;
        std::fwrite(record, 1, 20160, f);
        std::fclose(f);
        f = std::fopen(Path("expected.json").c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return -1;
        std::fputs(expected.c_str(), f);
        std::fclose(f);
        const std::string cmd = std::string(PYTHON3) + " " + AWB_LOG_READER + " " + Path("record") + " " +
                                Path("expected.json");
        return std::system(cmd.c_str());
    }

    char dir_[64] = "/tmp/awb_log_XXXXXX";
    ZtAwbHandle* h_ = nullptr;
};

std::string Num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// Both version records and the tags, at creation (no statistics sections).
const char kVersions[] =
    R"("format": 10, "tags.head": "ZTCSIIF0", "tags.summary": "JJCSIIF5", "tags.end": "ZTCE",
       "interface_version.name": "Awb", "interface_version.subname1": "core",
       "interface_version.subname2": "", "interface_version.product": "qx3905",
       "interface_version.major": 0, "interface_version.minor": 1, "interface_version.revision": 17,
       "interface_version.build": 484, "interface_version.build_kind": "R",
       "interface_version.modified": false, "interface_version.date1": "9999/99/99",
       "interface_version.date2": "2016/11/30", "interface_version.time": "21:14",
       "tuning_version.subname2": "Sp", "tuning_version.build": 484)";

TEST_F(LogReader, DecodesTheFieldsOfSavedRecords) {
    const uint8_t* log = h_->work->log;
    EXPECT_EQ(Check(log, std::string("{") + kVersions + R"(, "tags.statistics": "\u0000\u0000\u0000\u0000"})"), 0);

    // Five frames of a 20 x 12 grey grid under D65 at BV 2.5, one block
    // brighter: block (4, 6) is decimated entry (2, 3) of the 10-column grid.
    auto s = std::make_unique<ZtAwbStats>();
    std::memset(s.get(), 0, sizeof *s);
    double resp[3];
    model::ResponseOf(model::kIlluminantD65, resp);
    s->columns = 20;
    s->rows = 12;
    s->region_width = 16;
    s->region_height = 12;
    const uint32_t n = 8 * 6;
    for (int i = 0; i < 240; ++i) {
        s->red[i] = static_cast<uint32_t>(std::lround(resp[0] / resp[1] * 90.0 * n));
        s->green[i] = 90 * n;
        s->blue[i] = static_cast<uint32_t>(std::lround(resp[2] / resp[1] * 90.0 * n));
        s->count[i] = n;
    }
    s->green[4 * 20 + 6] = 120 * n;
    ZtAwbAecRecord aec{};
    aec.bv = 2.5f;
    ZtAwbResult r{};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(ztawb_algo_set_parm_aec_parm(h_, &aec), 1);
        ASSERT_EQ(ztawb_algo_process(h_, s.get(), &r), 1);
    }
    std::string e = std::string("{") + kVersions;
    e += R"(, "tags.statistics": "IIF8", "tags.chromaticity": "IIF9", "bv": 2.5, "frame_counter": 5,)";
    e += R"( "map_range": 0, "color_lock": 0, "super_high_corrected": false,)";
    // The brighter block is greener than the grey: off the white map.
    e += " \"map_in_ratio\": " + Num(239.0 / 240.0) + ",";
    e += R"( "statistics.columns": 10, "statistics.rows": 6, "statistics.half_region": [8, 6],)";
    e += R"( "block_xy.columns": 10, "block_xy.rows": 6, "wrap_log.tuning_id": 178,)";
    e += R"( "wrap_log.valid_blocks": 240, "statistics.count.0": 48,)";
    e += " \"statistics.green.23\": " + std::to_string(120 * n) + ", \"statistics.green.22\": " +
         std::to_string(90 * n) + ", \"statistics.red.59\": " + std::to_string(s->red[0]);
    e += ", \"corrected_color_temperature\": " + std::to_string(r.gains.color_temperature);
    // Gains below the 3.98 limit are published as they are logged.
    for (int k = 0; k < 3; ++k) {
        const float g = k == 0 ? r.gains.red_gain : k == 1 ? r.gains.green_gain : r.gains.blue_gain;
        e += ", \"gains." + std::to_string(k) + "\": " + Num(g);
    }
    for (int k = 0; k < 9; ++k) e += ", \"matrix." + std::to_string(k) + "\": " + Num(r.gains.ccm[k]);
    e += "}";
    EXPECT_EQ(Check(r.log_address, e), 0);
    // A wrong expectation fails: the check is not blind.
    EXPECT_NE(Check(r.log_address, R"({"frame_counter": 6})"), 0);
}

}  // namespace
