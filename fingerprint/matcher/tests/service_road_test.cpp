// Real windows down the service's whole road: raw frames, the preprocessor,
// enrolment, packing, identification and study, in the wrapper's calling order.
#include <gtest/gtest.h>

#include <vector>

#include "enrol_support.h"
#include "library_state.h"
#include "qsee/qsee_test.h"
#include "service_road.h"

namespace {

using namespace fpm_test;

const RawSensor kType1 = kRawSensors[0];
const RawSensor kType8 = kRawSensors[2];

fptest::Window Centre(int finger, int impression, cv::Size size) {
    fptest::WindowSpec spec;
    spec.size = size;
    return fptest::CutWindow(fptest::LoadFinger(finger, impression), spec);
}

// One pass of the calling order; stops at the first call that fails and
// releases what it made.
struct Outcome {
    int step = 0;  // the call that failed, 0 when all went through
    int32_t code = FP_MATCHER_OK;
    int32_t update = 0;
    size_t packedBefore = 0;
    size_t packedAfter = 0;
};

class Scenario {
public:
    Scenario(const std::vector<fptest::Window>& enrol, const fptest::Window& probe) : enrol_(enrol), probe_(probe) {}

    Outcome Run() {
        Outcome o;
        ServiceRoad road(kType1);
        std::vector<uint8_t> pixels;
        SensorImage image{};
        if (Fail(&o, 1, road.Start())) return Done(o);
        int32_t room = 12;
        session_ = enrolStartEx(&room);
        if (Fail(&o, 2, session_ == nullptr ? FP_MATCHER_NO_MEMORY : FP_MATCHER_OK)) return Done(o);
        session_->nMaxNum = static_cast<int16_t>(enrol_.size());
        for (size_t i = 0; i < enrol_.size(); ++i) {
            if (Fail(&o, 3, road.Image(enrol_[i].pixels, 10 + i, &pixels, &image))) return Done(o);
            ImageResult result{};
            if (Fail(&o, 4, enrolAddImage(session_, &image, &result))) return Done(o);
        }
        const std::vector<uint8_t> stored = Packed(session_);
        o.packedBefore = stored.size();
        if (Fail(&o, 5, stored.empty() ? FP_MATCHER_FAILED : FP_MATCHER_OK)) return Done(o);
        enrolFinish(session_);
        session_ = nullptr;
        if (Fail(&o, 6, templateUnPack(stored.data(), static_cast<int32_t>(stored.size()), &handle_))) {
            return Done(o);
        }
        if (Fail(&o, 7, road.Image(probe_.pixels, 99, &pixels, &image))) return Done(o);
        ImageResult result{};
        int32_t index = -1, ratio = 0;
        if (Fail(&o, 8, identifyImage(&image, &handle_, 1, &index, &ratio, &result, 0, 1))) return Done(o);
        if (Fail(&o, 9, index == 0 ? FP_MATCHER_OK : FP_MATCHER_FAILED)) return Done(o);
        if (Fail(&o, 10, pz_templateStudy(&o.update))) return Done(o);
        if (Fail(&o, 11, templateUpdateStitch(handle_))) return Done(o);
        const std::vector<uint8_t> studied = Packed(handle_);
        o.packedAfter = studied.size();
        if (Fail(&o, 12, studied.empty() ? FP_MATCHER_FAILED : FP_MATCHER_OK)) return Done(o);
        return Done(o);
    }

private:
    static bool Fail(Outcome* o, int step, int32_t code) {
        if (code == FP_MATCHER_OK) return false;
        o->step = step;
        o->code = code;
        return true;
    }
    Outcome Done(const Outcome& o) {
        int32_t n = 0;
        pz_templateStudy(&n);
        templateDelete(handle_);
        handle_ = nullptr;
        if (session_ != nullptr) enrolFinish(session_);
        session_ = nullptr;
        preprocessor_exit();
        return o;
    }
    const std::vector<fptest::Window>& enrol_;
    const fptest::Window& probe_;
    EnrolSession* session_ = nullptr;
    TemplateHandle* handle_ = nullptr;
};

// Select, calibrate, load the stored calibration, enrol and pack, unpack,
// identify, study, refresh the stitch and pack: every call succeeds, the
// template learns the probe, and nothing is left after the deletes and
// preprocessor_exit. Then every allocation on the way failed in turn: the
// call that met it gives its code, and nothing is left either.
TEST(ServiceRoad, CallingOrderAndEveryAllocationFailed) {
    fpm::ResetLibraryState();
    const auto twelve = TwelveWindows(102, fptest::kWindowType1);
    const std::vector<fptest::Window> enrol(twelve.begin(), twelve.begin() + 2);
    const fptest::Window probe = twelve[0];
    Scenario scenario(enrol, probe);
    const int64_t blocks = qsee_test::Heap().live_blocks;
    const Outcome clean = scenario.Run();
    ASSERT_EQ(clean.step, 0) << "code " << clean.code;
    EXPECT_EQ(clean.update, 1);
    EXPECT_GT(clean.packedAfter, clean.packedBefore);
    EXPECT_EQ(qsee_test::Heap().live_blocks, blocks);

    int64_t n = 1;
    for (;; ++n) {
        qsee_test::FailAllocation(n);
        const Outcome o = scenario.Run();
        qsee_test::FailAllocation(0);
        ASSERT_EQ(qsee_test::Heap().live_blocks, blocks) << "allocation " << n;
        if (o.step == 0) break;
        SCOPED_TRACE(testing::Message() << "allocation " << n << " step " << o.step);
        // A template whose decoding runs out of memory is one that could not be decoded.
        if (o.step == 6) {
            EXPECT_TRUE(o.code == FP_MATCHER_NO_MEMORY || o.code == FP_MATCHER_FAILED) << o.code;
        } else {
            EXPECT_EQ(o.code, FP_MATCHER_NO_MEMORY);
        }
    }
    EXPECT_GT(n, 50);
}

// Fingers 101-103 down the road on both sensors: templates of twelve windows
// of impressions 1-4; centre windows of impressions 5-8 of the finger, and of
// all eight impressions of the other two. Measured: chip type 1 matched 8 of
// 12 genuine attempts, chip type 8 11 of 12; no impostor attempt matched.
TEST(ServiceRoad, RealWindowsOfThreeFingers) {
    fpm::ResetLibraryState();
    struct Case {
        RawSensor sensor;
        int32_t genuineAtLeast;
    };
    for (const Case& c : {Case{kType1, 7}, Case{kType8, 10}}) {
        SCOPED_TRACE(c.sensor.chipType);
        ServiceRoad road(c.sensor);
        ASSERT_EQ(road.Start(), FP_MATCHER_OK);
        std::vector<std::vector<uint8_t>> stored;
        std::vector<uint8_t> pixels;
        SensorImage image{};
        for (int finger = 101; finger <= 103; ++finger) {
            int32_t room = 12;
            EnrolSession* s = enrolStartEx(&room);
            ASSERT_NE(s, nullptr);
            s->nMaxNum = 12;
            uint64_t seed = 100;
            for (const fptest::Window& w : TwelveWindows(finger, c.sensor.window)) {
                ASSERT_EQ(road.Image(w.pixels, seed++, &pixels, &image), FP_MATCHER_OK);
                ImageResult result{};
                ASSERT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK);
            }
            stored.push_back(Packed(s));
            enrolFinish(s);
        }
        int32_t genuine = 0;
        for (int finger = 101; finger <= 103; ++finger) {
            for (int probe = 101; probe <= 103; ++probe) {
                for (int impression = probe == finger ? 5 : 1; impression <= 8; ++impression) {
                    const fptest::Window w = Centre(probe, impression, c.sensor.window);
                    ASSERT_EQ(road.Image(w.pixels, 1000 + impression, &pixels, &image), FP_MATCHER_OK);
                    const std::vector<uint8_t>& bytes = stored[static_cast<size_t>(finger - 101)];
                    TemplateHandle* h = nullptr;
                    ASSERT_EQ(templateUnPack(bytes.data(), static_cast<int32_t>(bytes.size()), &h), FP_MATCHER_OK);
                    ImageResult result{};
                    int32_t index = -1, ratio = 0, update = 0;
                    ASSERT_EQ(identifyImage(&image, &h, 1, &index, &ratio, &result, 0, 1), FP_MATCHER_OK);
                    ASSERT_EQ(pz_templateStudy(&update), FP_MATCHER_OK);
                    templateDelete(h);
                    if (probe == finger) {
                        genuine += index == 0 ? 1 : 0;
                    } else {
                        EXPECT_EQ(index, -1) << finger << " against " << probe << "/" << impression;
                    }
                }
            }
        }
        EXPECT_GE(genuine, c.genuineAtLeast);
        preprocessor_exit();
    }
}

}  // namespace
