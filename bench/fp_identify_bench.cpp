// Identifying one probe against one template of 12 impressions (windows of
// impressions 1-4 of finger 101) and against five such templates (fingers
// 101-105, the probe of the last), and enrolling one image into a template of
// 11, beside an OpenCV peer on the same windows: ORB keypoints, Hamming
// matching with a 0.8 ratio test and cv::estimateAffinePartial2D with RANSAC
// against each of the 12 enrolment windows, whose keypoints are computed once
// as the template's are.
//
// Argument: the parameter set (4: chip type 1, 128 x 60; 5: chip type 8, 108 x 88).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "enrol_support.h"
#include "finger_windows.h"
#include "fp_matcher.h"
#include "orb_peer.h"

namespace {

cv::Size SizeOf(int64_t set) { return set == 5 ? fptest::kWindowType8 : fptest::kWindowType1; }

fptest::Window ProbeWindow(cv::Size size, int finger) {
    fptest::WindowSpec spec;
    spec.size = size;
    return fptest::CutWindow(fptest::LoadFinger(finger, 5), spec);
}

// Below what the study learns from: every round sees the same template.
SensorImage ProbeImage(const fptest::Window& w) {
    SensorImage image = fpm_test::ImageOf(w);
    image.coverage = 60;
    return image;
}

// A session holding `count` of the finger's enrolment windows.
EnrolSession* Enrolled(cv::Size size, int finger, int count) {
    int32_t room = 12;
    EnrolSession* session = enrolStartEx(&room);
    session->nMaxNum = 12;
    const std::vector<fptest::Window> windows = fpm_test::TwelveWindows(finger, size);
    for (int i = 0; i < count; ++i) {
        SensorImage image = fpm_test::ImageOf(windows[static_cast<size_t>(i)]);
        image.coverage = 100;
        ImageResult result{};
        enrolAddImage(session, &image, &result);
    }
    return session;
}

// Identification against the templates of fingers 101 to 100 + range(1), with
// a probe of the last (finger 105's matches none of five here: all are tried).
void BM_Identify(benchmark::State& state) {
    const cv::Size size = SizeOf(state.range(0));
    const int fingers = static_cast<int>(state.range(1));
    if (preprocessor_select_sensor(static_cast<int32_t>(state.range(0))) != 0) state.SkipWithError("no sensor");
    std::vector<EnrolSession*> sessions;
    std::vector<TemplateHandle*> handles;
    for (int f = 0; f < fingers; ++f) {
        sessions.push_back(Enrolled(size, 101 + f, 12));
        TemplateHandle* handle = nullptr;
        enrolGetTemplate(sessions.back(), &handle);
        handles.push_back(handle);
    }
    const fptest::Window probe = ProbeWindow(size, 100 + fingers);
    int32_t matched = -1;
    for (auto _ : state) {
        SensorImage image = ProbeImage(probe);
        ImageResult result{};
        int32_t index = -1, ratio = 0, update = 0;
        identifyImage(&image, handles.data(), fingers, &index, &ratio, &result, 0, 1);
        pz_templateStudy(&update);
        benchmark::DoNotOptimize(ratio);
        matched = index;
    }
    state.counters["index"] = matched;
    for (EnrolSession* s : sessions) enrolFinish(s);
}

// Enrolling the twelfth image (then removing it again, untimed).
void BM_EnrolImage(benchmark::State& state) {
    const cv::Size size = SizeOf(state.range(0));
    if (preprocessor_select_sensor(static_cast<int32_t>(state.range(0))) != 0) state.SkipWithError("no sensor");
    EnrolSession* session = Enrolled(size, 101, 11);
    const fptest::Window last = fpm_test::TwelveWindows(101, size).back();
    for (auto _ : state) {
        SensorImage image = fpm_test::ImageOf(last);
        image.coverage = 100;
        ImageResult result{};
        benchmark::DoNotOptimize(enrolAddImage(session, &image, &result));
        state.PauseTiming();
        enrolDeleteImage(session);
        state.ResumeTiming();
    }
    enrolFinish(session);
}

void BM_PeerOrbRansac(benchmark::State& state) {
    const cv::Size size = SizeOf(state.range(0));
    const int fingers = static_cast<int>(state.range(1));
    fpm_test::OrbPeer peer;
    std::vector<fpm_test::PeerTemplate> templates(static_cast<size_t>(fingers));
    for (int f = 0; f < fingers; ++f) {
        for (const fptest::Window& w : fpm_test::TwelveWindows(101 + f, size)) {
            peer.Enrol(w.pixels, &templates[static_cast<size_t>(f)]);
        }
    }
    const fptest::Window probe = ProbeWindow(size, 100 + fingers);
    int best = 0;
    for (auto _ : state) {
        best = 0;
        for (const fpm_test::PeerTemplate& t : templates) best = std::max(best, peer.Score(probe.pixels, t));
        benchmark::DoNotOptimize(best);
    }
    state.counters["inliers"] = best;
}

// The peer's enrolment of one window: its keypoints and descriptors.
void BM_PeerEnrolImage(benchmark::State& state) {
    const cv::Size size = SizeOf(state.range(0));
    fpm_test::OrbPeer peer;
    const fptest::Window last = fpm_test::TwelveWindows(101, size).back();
    for (auto _ : state) {
        fpm_test::PeerTemplate t;
        peer.Enrol(last.pixels, &t);
        benchmark::DoNotOptimize(t.descriptors.data());
    }
}

// Arguments: the parameter set, the number of templates.
BENCHMARK(BM_Identify)->Args({4, 1})->Args({5, 1})->Args({4, 5})->Args({5, 5})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerOrbRansac)->Args({4, 1})->Args({5, 1})->Args({4, 5})->Args({5, 5})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnrolImage)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerEnrolImage)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
