// The factory test steps through command 36 against the simulated sensor,
// the 304-byte result record read at its offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration_base.h"
#include "factory_tests.h"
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
