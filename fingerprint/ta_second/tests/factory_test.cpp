// pellorapp's factory tests on the simulated sensor: a run of steps 0 to 13
// fills the response at its offsets; injected outliers decide the open/short
// comparison, flat frames the flat test; steps that need the test context
// answer -1 without it, and its frame stacks start zeroed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enrol_support.h"
#include "fp_matcher.h"
#include "pa_factory.h"
#include "pa_log.h"
#include "pqw_sensor.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sensor_sim/pixel_model.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pa_test::CountLogged;
using qsee_test::TaRequest;
const auto Word = pa_test::ResponseWord;

constexpr int kRows = 68;
constexpr int kCols = 118;
constexpr int kPixels = kRows * kCols;

// A sensor that shows the next frame once the driver has read one and
// cleared the status register: `before` sets up frame n (0, 1, ...)
// before it is made.
class ScriptedSensor : public sensor_sim::Pqw7Sensor {
public:
    std::function<void(int)> before;
    uint64_t delay_us = 1000;  // from the driver's reading of a frame to the next
    void Start() {
        frames_ = 0;
        Next();
    }
    int frames() const { return frames_; }

protected:
    int32_t Exchange(const qsee_spi_config& config, const uint8_t* tx, uint8_t* rx, uint32_t length) override {
        const int32_t rc = Pqw7Sensor::Exchange(config, tx, rx, length);
        if (rx != nullptr && length > static_cast<uint32_t>(Chip().PixelBytes())) read_ = true;
        if (read_ && rx == nullptr && length == 4 && tx[0] == 0xF0 && tx[1] == 0x81 && tx[2] == 0x40 && tx[3] == 0) {
            read_ = false;
            ++frames_;
            Next();
        }
        return rc;
    }

private:
    void Next() {
        if (before) before(frames_);
        ScheduleImage(delay_us);
    }
    int frames_ = 0;
    bool read_ = false;  // a frame was read, its status not yet cleared
};

class Factory : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::AttachSpiDevice(2, sensor);
        pa_configure_shared();
        ASSERT_EQ(pq_init(), 0);
        // Calibrated on the sensor's own base, as the start-up calibration does.
        std::vector<uint16_t> base = sensor_sim::BaseFrame(sensor->Model(), kRows, kCols);
        BaseFrameRecord record{};
        record.height = kRows;
        record.width = kCols;
        record.puwData = base.data();
        ASSERT_EQ(preprocessor_init(&record), 0);
    }
    void TearDown() override {
        pa_mp_release();
        preprocessor_exit();
        pq_exit();
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
    // One step: the 304 response bytes and the step's result.
    Bytes Step(int32_t step, int32_t* result = nullptr) {
        Bytes r(2049, 0xEE);
        const Bytes q = TaRequest(36).U32(static_cast<uint32_t>(step)).bytes();
        pa_cmd_factory(q.data(), static_cast<uint32_t>(q.size()), r.data());
        if (result != nullptr) *result = static_cast<int8_t>(r[2048]);
        return Bytes(r.begin(), r.begin() + PA_MP_RESPONSE_BYTES);
    }
    int32_t Result(int32_t step) {
        int32_t rc = 0;
        Step(step, &rc);
        return rc;
    }
    std::shared_ptr<ScriptedSensor> sensor = std::make_shared<ScriptedSensor>();
};

Bytes Pixels(const fptest::Window& w) { return Bytes(w.pixels.data, w.pixels.data + kPixels); }

TEST_F(Factory, RunFillsTheResponseAtItsOffsets) {
    const std::vector<fptest::Window> windows = fpm_test::TwelveWindows(101, fptest::kWindowType63);
    ASSERT_GE(windows.size(), 10u);
    // Frames 0 to 9 without a finger (the base captures), then the finger.
    sensor->before = [&](int n) {
        if (n < 10) {
            sensor->SetFinger({});
        } else {
            sensor->SetFinger(Pixels(windows[static_cast<size_t>(n - 10) % windows.size()]));
        }
    };
    sensor->Start();
    int32_t rc = 1;
    Bytes r = Step(0, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(r, Bytes(PA_MP_RESPONSE_BYTES, 0));
    EXPECT_TRUE(qsee_test::Logged("\"pq_mp_init:Mp_Test_Image_Num: 10\""));

    r = Step(1, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Word(r, 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[PA_MP_FW_VERSION])), "PQw71T1.01.00");
    EXPECT_EQ(Word(Step(9), 0), 10);

    for (int k = 0; k < 10; ++k) ASSERT_EQ(Result(8), 0) << k;
    EXPECT_EQ(Result(8), -1);
    EXPECT_TRUE(qsee_test::Logged("\"pq_mp_caputre_base_image:buff is full.\""));
    EXPECT_EQ(sensor->Reg(0x8043), 0);  // the mode before each capture

    for (int k = 0; k < 10; ++k) {
        r = Step(2, &rc);
        ASSERT_EQ(rc, 0) << k;
        const size_t w = static_cast<size_t>(k);
        EXPECT_GE(Word(r, 7 + w), 1) << k;        // capture time at 28 + 4k
        EXPECT_GE(Word(r, 17 + w), 15) << k;      // quality at 68 + 4k
        EXPECT_GT(Word(r, 27 + w), 0) << k;       // coverage at 108 + 4k
        EXPECT_GE(Word(r, 57 + w), 0) << k;       // preprocessing time at 228 + 4k
        for (size_t i = 0; i < 76; ++i) {
            if (i != 7 + w && i != 17 + w && i != 27 + w && i != 57 + w) {
                ASSERT_EQ(Word(r, i), 0) << k << " " << i;
            }
        }
    }
    EXPECT_EQ(Result(2), -1);
    EXPECT_TRUE(qsee_test::Logged("\"pq_mp_performance:buff is full.\""));

    r = Step(3, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Word(r, 3), 1);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(Word(r, 17 + k), pa_mp->results[5 + k].quality);
        EXPECT_EQ(Word(r, 27 + k), pa_mp->results[5 + k].coverage);
    }
    EXPECT_EQ(Word(r, 22), 0);  // images 5 to 9 only
    EXPECT_TRUE(qsee_test::Logged("\"image_quality[9]: "));
    EXPECT_FALSE(qsee_test::Logged("\"image_quality[4]: "));

    r = Step(4, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Word(r, 4), 1);
    EXPECT_GE(Word(r, 67), 0);

    // Finger frames are no flat object: the flat test runs and fails.
    r = Step(6, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Word(r, 6), 0);

    EXPECT_EQ(Result(7), 0);
    EXPECT_EQ(pa_mp, nullptr);
    EXPECT_EQ(Result(14), -1);
    EXPECT_TRUE(qsee_test::Logged("\"pq_mp_test: unknow case.\""));
}

// Flat frames over the base captures decide the flat test: far from the base
// it passes, near it it fails.
TEST_F(Factory, FlatFramesDecideTheFlatTest) {
    struct Case {
        int32_t level;
        int32_t pass;
    };
    for (const Case c : {Case{1000, 1}, Case{2440, 0}}) {
        sensor->before = [&](int n) {
            if (n % 20 < 10) {
                sensor->SetFinger({});
            } else {
                sensor->SetFlat(c.level);
            }
        };
        sensor->Start();
        ASSERT_EQ(Result(0), 0);
        for (int k = 0; k < 10; ++k) Result(8);
        for (int k = 0; k < 10; ++k) Result(2);  // the preprocessor may refuse a flat frame
        int32_t rc = 1;
        const Bytes r = Step(6, &rc);
        EXPECT_EQ(rc, 0) << c.level;
        EXPECT_EQ(Word(r, 6), c.pass) << c.level;
        const uint16_t avg = static_cast<uint16_t>(r[288] | r[289] << 8);
        EXPECT_EQ(avg > 800, c.level == 1000) << avg;
        EXPECT_TRUE(qsee_test::Logged("\"PiexlTest total 5 frame, st frame 5\""));
        EXPECT_EQ(qsee_test::Logged("\"pq_mp_FlatInputTest: piexl test fail\""), c.pass == 0);
        qsee_test::ClearLog();
    }
}

// Frame B of the comparison carries `outliers` stuck pixels far above the base.
TEST_F(Factory, InjectedOutliersDecideDefectDetection) {
    struct Case {
        int outliers;
        int32_t result;
        int32_t pass;
    };
    for (const Case c : {Case{0, 0, 1}, Case{1, 0, 1}, Case{25, 0, 1}, Case{26, -1, 0}, Case{300, -1, 0}}) {
        auto fresh = std::make_shared<ScriptedSensor>();
        sensor = fresh;
        qsee_test::AttachSpiDevice(2, sensor);
        // Each frame after the configuration and its 100 ms wait (a
        // configuration download clears the status).
        fresh->delay_us = 150000;
        sensor->before = [&](int n) {
            if (n != 1) return;
            for (int i = 0; i < c.outliers; ++i) sensor->SetStuckPixel(3 + i % 60, 5 + i / 60 * 7, 4000);
        };
        sensor->Start();
        qsee_test::ClearLog();
        int32_t rc = 1;
        const Bytes r = Step(5, &rc);
        EXPECT_EQ(rc, c.result) << c.outliers;
        EXPECT_EQ(Word(r, 5), c.pass) << c.outliers;
        EXPECT_EQ(sensor->frames(), 2) << c.outliers;
        EXPECT_EQ(CountLogged("pixeDiff["), static_cast<size_t>(c.outliers)) << c.outliers;
        EXPECT_EQ(qsee_test::Logged("\"open short test no pass\""), c.outliers > 25) << c.outliers;
        EXPECT_EQ(sensor->Reg(0x8043), 0);  // back in the image mode
    }
}

// The comparison against a reference written here: mean difference m, an
// outlier below m - 400 (0 when m <= 400) or above m + 400.
TEST(OpenShort, Comparison) {
    struct Case {
        const char* what;
        std::vector<int32_t> diffs;  // per pixel, frame B = A + diff
        int32_t result;
    };
    auto fill = [](size_t n, int32_t d) { return std::vector<int32_t>(n, d); };
    std::vector<int32_t> high = fill(1000, 1000);
    for (int i = 0; i < 3; ++i) high[static_cast<size_t>(i)] = 0;  // below m - 400
    std::vector<int32_t> edge = fill(1000, 0);
    edge[0] = 401;  // m = 0: 401 lies above m + 400
    std::vector<int32_t> just = fill(2000, 0);
    just[0] = 400;  // m = 0, exactly m + 400: not an outlier
    std::vector<int32_t> many = fill(1000, 0);
    for (int i = 0; i < 26; ++i) many[static_cast<size_t>(i)] = -2000;
    const Case cases[] = {
        {"identical", fill(500, 0), 0},
        {"uniform shift", fill(500, 900), 0},
        {"three below the mean", high, 1},
        {"one above", edge, 1},
        {"at the margin", just, 0},
        {"26 negative outliers", many, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> a(c.diffs.size(), 2048), b(c.diffs.size());
        for (size_t i = 0; i < a.size(); ++i) b[i] = static_cast<uint16_t>(2048 + c.diffs[i]);
        EXPECT_EQ(pa_mp_open_short(a.data(), b.data(), static_cast<uint32_t>(a.size())), c.result) << c.what;
    }
}

TEST_F(Factory, StepsThatNeedTheContext) {
    struct Case {
        int32_t step;
        const char* message;
    };
    const Case cases[] = {
        {2, "\"pq_mp_performance:not init.\""},     {3, "\"pq_mp_image_quality:not init.\""},
        {4, "\"pq_mp_sceneTest:not init.\""},       {6, "\"pq_mp_FlatInputTest:not init.\""},
        {8, "\"pq_mp_caputre_base_image:not init.\""}, {9, "\"pq_mp_GetTestImageNum:not init.\""},
    };
    sensor->Start();
    for (const Case& c : cases) {
        int32_t rc = 0;
        EXPECT_EQ(Step(c.step, &rc), Bytes(PA_MP_RESPONSE_BYTES, 0)) << c.step;
        EXPECT_EQ(rc, -1) << c.step;
        EXPECT_TRUE(qsee_test::Logged(c.message)) << c.step;
    }
    EXPECT_EQ(sensor->frames(), 0);
    // With the context but before any performance capture.
    ASSERT_EQ(Result(0), 0);
    for (int32_t step : {3, 4, 6}) EXPECT_EQ(Result(step), -1) << step;
    EXPECT_EQ(CountLogged("\"pq_mp_image_quality: status error 1.\""), 1u);
    EXPECT_EQ(CountLogged("\"pq_mp_FlatInputTest: status error 1.\""), 1u);
}

// The stand-in's heap hands out blocks filled with 0xA5: the stacks are
// zeroed at creation and at every reset.
TEST_F(Factory, FrameStacksStartZeroed) {
    sensor->Start();
    ASSERT_EQ(Result(0), 0);
    auto zeroed = [] {
        for (int i = 0; i < 10 * kPixels; ++i) {
            if (pa_mp->base_frames[i] != 0 || pa_mp->raw_frames[i] != 0) return false;
        }
        return true;
    };
    EXPECT_TRUE(zeroed());
    ASSERT_EQ(Result(8), 0);
    ASSERT_EQ(Result(2), 0);
    EXPECT_FALSE(zeroed());
    ASSERT_EQ(Result(0), 0);
    EXPECT_TRUE(zeroed());
    EXPECT_EQ(pa_mp->base_count, 0);
    EXPECT_EQ(pa_mp->perf_count, 0);
    EXPECT_EQ(pa_mp->state, 1);
}

TEST_F(Factory, ContextAllocationFailures) {
    for (int64_t n = 1; n <= 5; ++n) {
        qsee_test::ClearLog();
        qsee_test::FailAllocation(n);
        EXPECT_EQ(Result(0), -1) << n;
        EXPECT_EQ(pa_mp, nullptr) << n;
        EXPECT_TRUE(qsee_test::Logged(n == 1 ? "\"pq_mp_init:pz_malloc failed.\""
                                             : "\"pq_mp_init:pz_malloc failed " + std::to_string(n - 2) + ".\""))
            << n;
        qsee_test::FailAllocation(0);
    }
}

TEST(FactoryImageNum, Range) {
    for (const auto& [configured, used] : std::vector<std::pair<int32_t, int32_t>>{
             {5, 5}, {10, 10}, {7, 7}, {4, 10}, {11, 10}, {0, 10}, {-5, 10}}) {
        qsee_test::ClearLog();
        EXPECT_EQ(pa_mp_image_num(configured), used) << configured;
        EXPECT_EQ(qsee_test::Logged("\"pq_mp_init:Mp_Test_Image_Num is invalid.\""), used != configured);
    }
}

TEST_F(Factory, AgingAndConfigurationSteps) {
    ASSERT_EQ(pq_set_mode(3), 0);
    EXPECT_EQ(Result(13), 0);  // not aging: nothing to restore
    EXPECT_EQ(sensor->Reg(0x8043), 3);
    EXPECT_EQ(Result(12), 0);
    EXPECT_EQ(sensor->Reg(0x8043), 0x56);
    EXPECT_TRUE(qsee_test::Logged("\"pq_mp_test, aging test start: get first mode 3.\""));
    EXPECT_EQ(Result(13), 0);
    EXPECT_EQ(sensor->Reg(0x8043), 3);
    EXPECT_TRUE(qsee_test::Logged("\"pq_mp_test, aging test stop: set back to last mode.\""));
    for (int32_t step : {10, 11}) {
        sensor->SetReg(0x8011, 0);
        const uint64_t before = qsee_test::NowUs();
        EXPECT_EQ(Result(step), 0) << step;
        EXPECT_TRUE(sensor->ConfigTaken()) << step;
        EXPECT_GE(qsee_test::NowUs() - before, 100000u) << step;
    }
}

// Command 36 through the handler, the application in the runner; every
// block released at shutdown.
class FactoryCommand : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::AttachSpiDevice(2, sensor);
        ASSERT_TRUE(runner.Boot());
    }
    void TearDown() override {
        runner.Shutdown();
        EXPECT_EQ(runner.blocks_left_at_unload(), 0);
    }
    Bytes Send(const TaRequest& request) { return runner.Send(request, 2049); }
    // The step's result byte.
    uint8_t Run(uint32_t step) { return Send(TaRequest(36).U32(step))[2048]; }

    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    qsee_test::TaRunner runner{PELLORAPP_OBJECT, "fingerprint"};
};

// The first 304 bytes zeroed, the context released at shutdown.
TEST_F(FactoryCommand, ThroughTheHandler) {
    EXPECT_EQ(Run(9), 0xFF);
    EXPECT_EQ(Run(0), 0);
    const Bytes r = Send(TaRequest(36).U32(9));
    EXPECT_EQ(Word(r, 0), 10);
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 2048), Bytes(2044, 0));
    EXPECT_EQ(Send(TaRequest(36).U16(9))[2048], 0xFF);
}

// Step 8: each base capture raises the sensor's base-update signal before
// the switch to mode 0x58, and the mode is restored after the frame, read or
// not; a full stack signals nothing.
TEST_F(FactoryCommand, BaseCaptureSignalsABaseUpdateFirst) {
    ASSERT_EQ(Run(0), 0);
    const std::vector<std::string> capture = {"base update on", "mode 0x58", "mode 0x00"};

    sensor->never_ready = true;
    sensor->ClearControls();
    EXPECT_EQ(Run(8), 0xFF);
    EXPECT_EQ(sensor->Controls(), capture);
    sensor->never_ready = false;
    for (int k = 0; k < 10; ++k) {
        sensor->ClearControls();
        sensor->ScheduleImage(0);
        EXPECT_EQ(Run(8), 0) << k;
        EXPECT_EQ(sensor->Controls(), capture) << k;
    }
    sensor->ClearControls();
    qsee_test::ClearLog();
    EXPECT_EQ(Run(8), 0xFF);
    EXPECT_TRUE(sensor->Controls().empty());
    EXPECT_TRUE(qsee_test::Logged("pq_mp_caputre_base_image:buff is full."));
}

}  // namespace
