// pellorapp's enrolment step against its coverage and quality limits, run in
// this process so that the limits can be set around what one frame rates.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pa_customer.h"
#include "pa_flows.h"
#include "pa_service.h"
#include "qsee/qsee_test.h"
#include "sealing_key.h"
#include "sec_seal.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pa_test::ResponseWord;

Bytes Send(const Bytes& request) {
    Bytes copy = request;
    Bytes response(2049, 0);
    EXPECT_EQ(pz_tz_app_cmd_handler(copy.data(), static_cast<uint32_t>(copy.size()), response.data(), 2049), 0);
    return response;
}

class EnrolLimits : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
        qsee_test::SetSerialNumber(0x5EA1ED);
        sensor->Model().noiseSigma = 0;  // every read of the finger gives the same frame
        qsee_test::AttachSpiDevice(2, sensor);
        blocks_ = qsee_test::Heap().live_blocks;
        pz_tz_app_init();
        sensor->SetFinger({});
        sensor->ScheduleImage(0);
        ASSERT_EQ(ResponseWord(Send({41, 0, 0, 0, 0}), 0), 0);
    }
    void TearDown() override {
        pz_tz_app_shutdown();
        EXPECT_EQ(qsee_test::Heap().live_blocks, blocks_);
    }
    // One enrolment step of the finger: its answer (word 2).
    int32_t Step(const Bytes& finger) {
        sensor->SetFinger(finger);
        sensor->ScheduleImage(0);
        return ResponseWord(Send({5}), 2);
    }
    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    int64_t blocks_ = 0;
};

// Coverage below Enroll_image_coverage answers 4, else quality below
// Enroll_image_quality 5: a limit equal to the frame's value passes, one
// above refuses; each step in a fresh enrolment.
TEST_F(EnrolLimits, CoverageAndQualityAtTheirLimits) {
    const Bytes finger = pa_test::Ridges();
    pa_enroll.params.enroll_image_coverage = 1;
    pa_enroll.params.enroll_image_quality = 1;
    ASSERT_EQ(Step(finger), 0);
    const int32_t coverage = pa_flow.result.coverage;
    const int32_t quality = pa_flow.result.quality;
    Send({6});
    struct Case {
        int32_t coverage_limit, quality_limit, answer;
    };
    const Case cases[] = {
        {coverage - 1, 1, 0}, {coverage, 1, 0}, {coverage + 1, 1, 4},
        {1, quality - 1, 0},  {1, quality, 0},  {1, quality + 1, 5},
        {coverage + 1, quality + 1, 4}, {coverage, quality + 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limits " << c.coverage_limit << "/" << c.quality_limit << " frame "
                                        << coverage << "/" << quality);
        pa_enroll.params.enroll_image_coverage = c.coverage_limit;
        pa_enroll.params.enroll_image_quality = c.quality_limit;
        EXPECT_EQ(Step(finger), c.answer);
        EXPECT_EQ(pa_flow.result.coverage, coverage);
        EXPECT_EQ(pa_flow.result.quality, quality);
        Send({6});
    }
}

}  // namespace
