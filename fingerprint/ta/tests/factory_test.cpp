// The factory test steps through command 36 against the simulated sensor,
// the 304-byte result record read at its offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calibration_base.h"
#include "factory_steps.h"
#include "finger_windows.h"
#include "inprocess_service.h"

namespace {

class Factory : public InProcessService {
protected:
    Bytes Step(int32_t step) {
        return Command({36, static_cast<uint8_t>(step), static_cast<uint8_t>(step >> 8), 0, 0});
    }
    // The registers the open/short test changes, and the mode.
    std::vector<uint16_t> DacRegisters() const {
        std::vector<uint16_t> v;
        for (uint32_t a : {0x0898u, 0x089Au, 0x089Cu, 0x089Eu, 0x08A0u, 0x08A2u, 0x08A4u, 0x08A6u, 0x093Eu}) {
            v.push_back(sensor->Word(a));
        }
        return v;
    }
    // Sampling started with the image ready, the clock on a whole second and
    // `script` added to its reads: a one-stop run.
    Bytes OneStop(const std::vector<uint64_t>& script = {}) {
        Command({49, 0, 0, 0, 0});
        qsee_test::AdvanceUs(sensor->image_delay_us);
        qsee_test::SetNowUs((qsee_test::NowUs() / 1000000u + 1u) * 1000000u);
        qsee_test::ScriptUptimeIncrementsUs(script);
        Bytes out = Step(10);
        qsee_test::ScriptUptimeIncrementsUs({});
        return out;
    }
    static std::vector<int32_t> StageTimes(const Bytes& out) {
        std::vector<int32_t> ms;
        for (int32_t i = 0; i < 5; ++i) ms.push_back(Word(out, PQ_MP_ONE_STOP_TIMES + 4 * i));
        return ms;
    }
    void Finger() {
        const auto window = fptest::CutWindow(fptest::LoadFinger(101, 1), fptest::WindowSpec{});
        sensor->SetFinger(std::vector<uint8_t>(window.pixels.datastart, window.pixels.dataend));
    }
};

TEST_F(Factory, AreaLivesFromStepZeroToStepSeven) {
    const int64_t blocks = qsee_test::Heap().live_blocks;
    Step(0);
    ASSERT_NE(pMpTestData, nullptr);
    EXPECT_EQ(pMpTestData->state, 1);
    EXPECT_EQ(qsee_test::Heap().live_blocks, blocks + 1);
    EXPECT_EQ(pMpTestData->raw_image.capacity, 15360u);
    EXPECT_EQ(pMpTestData->pre_image.bits_per_pixels, 8);
    EXPECT_EQ(Word0(Step(9)), 5);
    Step(7);
    EXPECT_EQ(pMpTestData, nullptr);
    EXPECT_EQ(qsee_test::Heap().live_blocks, blocks);
    Step(11);
    EXPECT_TRUE(qsee_test::Logged("pq_mp_test: unknow case."));
    // Steps that need the area refuse without it.
    const Bytes out = Step(5);
    EXPECT_EQ(Word(out, PQ_MP_OPEN_SHORT_OK), 0);
    Step(3);
    EXPECT_TRUE(qsee_test::Logged("pq_mp_image_quality:not init."));
    for (int32_t step : {4, 10}) {
        qsee_test::ClearLog();
        Step(step);
        EXPECT_FALSE(qsee_test::Logged("pq_read_image")) << step;
    }
    // The allocation failing leaves no area.
    qsee_test::FailAllocation(1);
    Step(0);
    EXPECT_EQ(pMpTestData, nullptr);
    EXPECT_TRUE(qsee_test::Logged("pq_mp_init:qsee_malloc failed."));
}

TEST_F(Factory, SpiTestsReportTheVersion) {
    const Bytes first = Step(1);
    EXPECT_EQ(Word(first, PQ_MP_SPI), 1);
    EXPECT_EQ(std::string(first.begin() + PQ_MP_VERSION, first.begin() + PQ_MP_VERSION + 4), "PQ77");
    const Bytes second = Step(13);
    EXPECT_EQ(Word(second, PQ_MP_SPI2), 1);
    EXPECT_EQ(Word(second, PQ_MP_SPI), 0);
}

TEST_F(Factory, FivePerformanceRunsThenTheBufferIsFull) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);  // the preprocessor's calibration
    Finger();
    Step(0);
    for (int32_t run = 0; run < 5; ++run) {
        Command({49, 0, 0, 0, 0});  // the tool starts sampling before each run
        const Bytes out = Step(2);
        EXPECT_EQ(Word(out, PQ_MP_CAPTURE_SPEED), 1) << run;
        EXPECT_TRUE(File("performance" + std::to_string(run) + ".csv").has_value()) << run;
        const auto bmp = File("performance" + std::to_string(run) + ".bmp");
        ASSERT_TRUE(bmp.has_value());
        ASSERT_EQ(bmp->size(), 1078u + 7680u);
        // The picture's last row first: the preprocessed frame of the run.
        EXPECT_TRUE(std::equal(bmp->begin() + 1078, bmp->begin() + 1078 + 128,
                               pMpTestData->pre_frames[run] + 59 * 128));
    }
    EXPECT_EQ(pMpTestData->run_count, 5);
    EXPECT_EQ(pMpTestData->state, 2);
    qsee_test::ClearLog();
    Step(2);
    EXPECT_TRUE(qsee_test::Logged("pq_mp_performance:buff is full."));
    EXPECT_EQ(pMpTestData->run_count, 5);
    // Quality and coverage of the five runs.
    const Bytes q = Step(3);
    bool all = true;
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Word(q, PQ_MP_QUALITIES + 4 * i), pMpTestData->results[i].quality);
        EXPECT_EQ(Word(q, PQ_MP_COVERAGES + 4 * i), pMpTestData->results[i].coverage);
        all = all && pMpTestData->results[i].quality >= 15;
    }
    EXPECT_EQ(Word(q, PQ_MP_QUALITY_OK), all ? 1 : 0);
    // A third quality of 14 stops the step there.
    const int32_t qualities[5] = {40, 30, 14, 50, 60};
    for (int32_t i = 0; i < 5; ++i) pMpTestData->results[i].quality = qualities[i];
    const Bytes low = Step(3);
    EXPECT_EQ(Word(low, PQ_MP_QUALITY_OK), 0);
    EXPECT_EQ(Word(low, PQ_MP_QUALITIES + 8), 14);
    EXPECT_EQ(Word(low, PQ_MP_QUALITIES + 12), 0);
    pMpTestData->results[2].quality = 15;
    EXPECT_EQ(Word(Step(3), PQ_MP_QUALITY_OK), 1);
}

// Enrolment of a set-a window and its verification against itself, the stage
// times in the record and the dumps of the run.
TEST_F(Factory, OneStopVerifiesTheWindowItEnrols) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    Finger();
    Step(0);
    const Bytes out = OneStop();
    EXPECT_TRUE(qsee_test::Logged("pq_mp_oneStopTest: Verify OK"));
    EXPECT_EQ(Word(out, PQ_MP_VERIFY_OK), 1);
    EXPECT_EQ(Word(out, PQ_MP_ONE_STOP_SPEED), 1);
    const ImageResult r = pMpTestData->results[0];
    EXPECT_EQ(Word(out, PQ_MP_ONE_STOP_QUALITY), r.quality);
    EXPECT_EQ(Word(out, PQ_MP_ONE_STOP_COVERAGE), r.coverage);
    EXPECT_EQ(Word(out, PQ_MP_QUALITY_OK), r.quality >= 15 && r.coverage >= 65 ? 1 : 0);
    EXPECT_GT(r.quality, 0);
    // The frame read and its picture.
    const auto csv = File("oneStop.csv");
    ASSERT_TRUE(csv.has_value());
    EXPECT_EQ(std::count(csv->begin(), csv->end(), '\n'), 60);
    EXPECT_EQ(std::stoi(std::string(csv->begin(), csv->begin() + 8)),
              pMpTestData->raw_work[0] | pMpTestData->raw_work[1] << 8);
    const auto bmp = File("oneStop.bmp");
    ASSERT_TRUE(bmp.has_value());
    ASSERT_EQ(bmp->size(), 1078u + 7680u);
    EXPECT_TRUE(std::equal(bmp->begin() + 1078, bmp->begin() + 1078 + 128, pMpTestData->pre_work + 59 * 128));
    // Only the capture takes time on the simulated sensor.
    const auto ms = StageTimes(out);
    EXPECT_GT(ms[0], 0);
    EXPECT_EQ(std::vector<int32_t>(ms.begin() + 1, ms.end()), std::vector<int32_t>(4, 0));
    // No finger: nothing to enrol, the step ends before any verdict.
    sensor->SetFlat(1000);
    const Bytes flat = OneStop();
    EXPECT_EQ(Word(flat, PQ_MP_VERIFY_OK), 0);
    EXPECT_EQ(Word(flat, PQ_MP_ONE_STOP_SPEED), -1);
    EXPECT_EQ(Word(flat, PQ_MP_QUALITY_OK), -1);
}

// 120 ms capture, 150 preprocessing, 100 enrolment, 50 template and 80
// verification (500 ms) pass the speed check; one more millisecond fails it.
TEST_F(Factory, OneStopSpeedLimitIs500Ms) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    Finger();
    Step(0);
    // Where the clock is read: every read adding 1 ms counts the reads of
    // each stage beyond what the sensor itself takes.
    const int32_t capture = StageTimes(OneStop())[0];
    auto reads = StageTimes(OneStop(std::vector<uint64_t>(4000, 1000)));
    reads[0] -= capture;
    for (int32_t n : reads) ASSERT_GT(n, 0);
    // Each stage's time on its last read (the first read starts the run).
    auto script_for = [&](const std::vector<int32_t>& ms) {
        std::vector<uint64_t> script{0};
        for (size_t s = 0; s < 5; ++s) {
            script.insert(script.end(), static_cast<size_t>(reads[s] - 1), 0);
            script.push_back(static_cast<uint64_t>(ms[s] - (s == 0 ? capture : 0)) * 1000u);
        }
        return script;
    };
    struct Case {
        std::vector<int32_t> ms;
        int32_t passed;
    };
    for (const Case& c : {Case{{120, 150, 100, 50, 80}, 1}, Case{{120, 150, 100, 50, 81}, 0},
                          Case{{121, 150, 100, 50, 80}, 0}, Case{{119, 150, 100, 50, 81}, 1}}) {
        qsee_test::ClearLog();
        const Bytes out = OneStop(script_for(c.ms));
        EXPECT_EQ(StageTimes(out), c.ms);
        EXPECT_EQ(Word(out, PQ_MP_ONE_STOP_SPEED), c.passed) << c.ms[0] << " " << c.ms[4];
        EXPECT_EQ(Word(out, PQ_MP_VERIFY_OK), 1);
        EXPECT_TRUE(qsee_test::Logged(c.passed ? "pq_mp_oneStopTest: speed OK" : "pq_mp_oneStopTest: speed fail"));
    }
}

// The scene test reads the GSC samples, enrols a frame and verifies it with
// them, and reports the liveness result the match carries. Enrolled without
// GSC data, the template gives 0 for a touch at most 400 below the base and 3
// further below or without samples, never the 1 that passes; the mode stays 0.
TEST_F(Factory, SceneTestReportsTheLivenessResult) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    Finger();
    Step(0);
    struct Case {
        bool gsc;
        uint16_t touch;
        int32_t gsc_ret;
    };
    for (const Case c : {Case{false, 0, 3}, Case{true, 1099, 3}, Case{true, 1100, 0}}) {
        qsee_test::ClearLog();
        pz_state.current_mode = 7;
        // The GSC event, then the image while the driver polls for it (after
        // the GSC read gave up polling when there is no GSC event).
        sensor->image_delay_us = c.gsc ? 1000 : 8000;
        Command({49, 0, 0, 0, 0});
        if (c.gsc) sensor->ScriptGsc({1000, 1000, 1000, 1000, 1000}, std::vector<uint16_t>(5, c.touch), 1500);
        const Bytes out = Step(4);
        EXPECT_EQ(qsee_test::Logged("Got gsc data!"), c.gsc);
        if (c.gsc) {
            EXPECT_EQ(pz_state.last_gsc[17], 1500);
            EXPECT_EQ(pz_state.last_gsc[12], c.touch);
            EXPECT_TRUE(qsee_test::Logged("pnLiveData[12] = " + std::to_string(c.touch)));
        }
        EXPECT_TRUE(qsee_test::Logged("pq_mp_oneStopTest: Verify OK"));
        EXPECT_TRUE(qsee_test::Logged("; gscRet = " + std::to_string(c.gsc_ret))) << c.touch;
        EXPECT_FALSE(qsee_test::Logged("fpScore = -"));
        EXPECT_EQ(Word(out, PQ_MP_VERIFY_OK), -1) << c.touch;
        EXPECT_EQ(Word(out, PQ_MP_QUALITY_OK), -1);
        EXPECT_EQ(Word(out, PQ_MP_CAPTURE_SPEED), -1);
        EXPECT_EQ(sensor->Mode(), 0);
        EXPECT_EQ(pz_state.current_mode, 0);
        EXPECT_EQ(pMpTestData->pre_image.pnLiveData, nullptr);
    }
    // A one-stop run after it enrols and verifies without the GSC data.
    Command({49, 0, 0, 0, 0});
    EXPECT_EQ(Word(Step(10), PQ_MP_VERIFY_OK), 1);
}

// Step 12 is the recognition flow's GSC check: the samples read become the
// last GSC record.
TEST_F(Factory, Step12ReadsTheGscRecord) {
    sensor->ScriptGsc({900, 901, 902, 903, 904, 905}, {1200, 1201, 1202, 1203, 1204}, 1400);
    Step(12);
    const int32_t expected[18] = {6, 900, 901, 902, 903, 904, 905, 0, 0, 0, 0, 5, 1200, 1201, 1202, 1203, 1204, 1400};
    EXPECT_TRUE(std::equal(expected, expected + 18, pz_state.last_gsc));
    EXPECT_FALSE(qsee_test::Logged("unknow case"));
}

TEST_F(Factory, QualityAndFlatTestsNeedARun) {
    Step(0);
    qsee_test::ClearLog();
    Step(3);
    EXPECT_TRUE(qsee_test::Logged("pq_mp_image_quality: status error 1."));
    Step(6);
    EXPECT_TRUE(qsee_test::Logged("pq_mp_FlatInputTest: status error 1."));
}

// 35 stuck pixels pass, 36 fail; the changed registers and the mode are back
// as they were on every path.
TEST_F(Factory, OpenShortCountsStuckPixelsAndRestoresTheRegisters) {
    const auto before = DacRegisters();
    Step(0);
    for (int32_t stuck : {35, 36}) {
        for (int32_t i = 0; i < stuck; ++i) sensor->SetStuckPixel(5 + i % 40, 3 + (i * 7) % 120, 1800);
        const Bytes out = Step(5);
        EXPECT_EQ(Word(out, PQ_MP_DEFECT_COUNT), stuck);
        EXPECT_EQ(Word(out, PQ_MP_OPEN_SHORT_OK), stuck == 35 ? 1 : 0);
        EXPECT_EQ(DacRegisters(), before) << stuck;
        EXPECT_EQ(sensor->Mode(), 0);
        EXPECT_EQ(pz_state.current_mode, 0);
    }
    EXPECT_TRUE(qsee_test::Logged("defect pixels larger than expect(25),test failed."));
    // Healthy pixels rose by more than 320 under the DAC step.
    const auto map = File("open_short_result.csv");
    ASSERT_TRUE(map.has_value());
    int32_t below = 0;
    std::string text(map->begin(), map->end());
    for (size_t at = 0; at < text.size();) {
        const size_t comma = text.find(',', at);
        below += std::stoi(text.substr(at, comma - at)) < 320 ? 1 : 0;
        at = comma + 1;
        if (at < text.size() && text[at] == '\n') ++at;
    }
    EXPECT_EQ(below, 36);
}

TEST_F(Factory, OpenShortRefusesATcodeOfZeroBeforeAnyChange) {
    Step(0);
    sensor->SetWord(0x088E, 0x3C00);
    const auto before = DacRegisters();
    sensor->ClearAccesses();
    const Bytes out = Step(5);
    EXPECT_EQ(Word(out, PQ_MP_OPEN_SHORT_OK), 0);
    for (const auto& a : sensor->Accesses()) {
        EXPECT_FALSE(a.write && ((a.address >= 0x0898 && a.address <= 0x08A6) || a.address == 0x093E)) << a.address;
    }
    EXPECT_EQ(DacRegisters(), before);
    EXPECT_EQ(sensor->Mode(), 0);
}

// Frame B fails (sampling never restarts after the DAC step): the registers
// still go back.
TEST_F(Factory, OpenShortRestoresTheRegistersWhenFrameBFails) {
    Step(0);
    const auto before = DacRegisters();
    // Where the step restarts sampling after writing the checksum (the step
    // run directly, so that the two runs make the same transfers).
    Bytes out(PQ_MP_RECORD_BYTES, 0);
    qsee_test::ClearSpiTrace();
    pq_mp_test_main(out.data(), 5);
    ASSERT_EQ(Word(out, PQ_MP_OPEN_SHORT_OK), 1);
    const auto trace = qsee_test::SpiTrace();
    size_t checksum = 0;
    for (size_t i = 0; i < trace.size() && checksum == 0; ++i) {
        const auto& tx = trace[i].tx;
        if (tx.size() == 7 && tx[0] == 0xF0 && tx[1] == 0x09 && tx[2] == 0x3E) checksum = i;
    }
    ASSERT_NE(checksum, 0u);
    size_t restart = 0;
    for (size_t i = checksum; i < trace.size() && restart == 0; ++i) {
        const auto& tx = trace[i].tx;
        if (tx.size() == 7 && tx[0] == 0xF0 && tx[1] == 0x08 && tx[2] == 0x40 && tx[6] == 0) restart = i;
    }
    ASSERT_NE(restart, 0u);
    qsee_test::ClearLog();
    std::fill(out.begin(), out.end(), 0);
    sensor->FailTransfer(static_cast<int64_t>(restart + 1), -1);
    pq_mp_test_main(out.data(), 5);
    EXPECT_TRUE(qsee_test::Logged("pq_mp_shortTest: pq_read_image_b fail."));
    EXPECT_EQ(Word(out, PQ_MP_OPEN_SHORT_OK), 0);
    EXPECT_EQ(DacRegisters(), before);
    EXPECT_EQ(sensor->Mode(), 0);
}

// 30 pixels 2,700 above a flat object pass; 2,701 fail.
TEST_F(Factory, ConsistencySpreadOf2700Passes) {
    Step(0);
    for (int32_t spread : {2700, 2701}) {
        sensor->SetFlat(1000);
        for (int32_t i = 0; i < 30; ++i) sensor->SetStuckPixel(10 + i, 20 + 2 * i, 1000 + spread);
        const Bytes out = Step(14);
        EXPECT_EQ(Word(out, PQ_MP_SMALL_AVERAGE), 1000);
        EXPECT_EQ(Word(out, PQ_MP_BIG_AVERAGE), 1000 + spread);
        EXPECT_EQ(Word(out, PQ_MP_CONSISTENCY_OK), spread == 2700 ? 1 : 0) << spread;
        EXPECT_EQ(sensor->Mode(), 0);
    }
    EXPECT_TRUE(File("consistency_sort.csv").has_value());
}

// The flat-input step over the last base of the calibration and five raw
// frames put in the test area as the performance runs leave them: an even
// object passes, a 5 x 5 patch fails by its cluster.
TEST_F(Factory, FlatInputJudgesTheRunsAgainstTheLastBase) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    Step(0);
    auto put_runs = [](bool patch) {
        for (int32_t run = 0; run < 5; ++run) {
            for (int32_t i = 0; i < 7680; ++i) {
                const int32_t y = i / 128, x = i % 128;
                const uint16_t v = patch && y >= 15 && y < 20 && x >= 100 && x < 105 ? 1500 : 1200;
                pMpTestData->raw_frames[run][2 * i] = static_cast<uint8_t>(v & 0xFF);
                pMpTestData->raw_frames[run][2 * i + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        pMpTestData->state = 2;
        pMpTestData->run_count = 5;
    };
    put_runs(false);
    const Bytes even = Step(6);
    EXPECT_EQ(Word(even, PQ_MP_FLAT_OK), 1);
    EXPECT_EQ(Word(even, PQ_MP_FLAT_TOTAL), 0);
    put_runs(true);
    const Bytes patch = Step(6);
    EXPECT_EQ(Word(patch, PQ_MP_FLAT_OK), 0);
    EXPECT_GT(Word(patch, PQ_MP_FLAT_LOCAL), 15);
    EXPECT_GT(Word(patch, PQ_MP_FLAT_LOCALWORST), 8);
    EXPECT_TRUE(qsee_test::Logged("---------- ret = 0"));
    // Without the last-base buffer (start-up could not allocate it) the step refuses.
    uint8_t* kept = pz_state.last_base_frame;
    pz_state.last_base_frame = nullptr;
    put_runs(false);
    const Bytes none = Step(6);
    EXPECT_EQ(Word(none, PQ_MP_FLAT_OK), 0);
    EXPECT_TRUE(qsee_test::Logged("no last base frame"));
    pz_state.last_base_frame = kept;
}

TEST_F(Factory, BaseCapturesAndAging) {
    Step(0);
    for (int32_t i = 0; i < 5; ++i) Step(8);
    EXPECT_EQ(pMpTestData->base_count, 5);
    qsee_test::ClearLog();
    Step(8);
    EXPECT_TRUE(qsee_test::Logged("pq_mp_caputre_base_image:buff is full."));
    pz_state.current_mode = 3;
    Step(15);
    EXPECT_EQ(sensor->Mode(), 0x56);
    EXPECT_TRUE(qsee_test::Logged("aging test start: get first mode 3."));
    Step(16);
    EXPECT_EQ(sensor->Mode(), 3);
    EXPECT_EQ(pz_state.current_mode, 3);
}

}  // namespace

