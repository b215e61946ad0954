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

#include <cstdint>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "finger_windows.h"
#include "fp_matcher.h"

namespace {

cv::Size SizeOf(int64_t set) { return set == 5 ? fptest::kWindowType8 : fptest::kWindowType1; }

std::vector<fptest::Window> EnrolmentWindows(cv::Size size, int finger = 101) {
    std::vector<fptest::Window> out;
    for (int impression = 1; impression <= 4; ++impression) {
        const fptest::Impression im = fptest::LoadFinger(finger, impression);
        for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right}) {
            fptest::WindowSpec spec;
            spec.size = size;
            spec.place = place;
            out.push_back(fptest::CutWindow(im, spec));
        }
    }
    return out;
}

fptest::Window ProbeWindow(cv::Size size, int finger = 101) {
    fptest::WindowSpec spec;
    spec.size = size;
    return fptest::CutWindow(fptest::LoadFinger(finger, 5), spec);
}

SensorImage ImageOf(const fptest::Window& w) {
    SensorImage image{};
    image.buffer = const_cast<uint8_t*>(w.pixels.data);
    image.width = static_cast<int16_t>(w.pixels.cols);
    image.height = static_cast<int16_t>(w.pixels.rows);
    image.bits_per_pixels = 8;
    image.channels = 1;
    image.capacity = static_cast<uint32_t>(w.pixels.total());
    image.frame_count = 1;
    image.quality = 60;
    image.coverage = 60;  // below what the study learns from: every round sees the same template
    return image;
}

// A session holding `count` of the finger's enrolment windows.
EnrolSession* Enrolled(cv::Size size, int finger, int count) {
    int32_t room = 12;
    EnrolSession* session = enrolStartEx(&room);
    session->nMaxNum = 12;
    const std::vector<fptest::Window> windows = EnrolmentWindows(size, finger);
    for (int i = 0; i < count; ++i) {
        SensorImage image = ImageOf(windows[static_cast<size_t>(i)]);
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
        SensorImage image = ImageOf(probe);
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
    const fptest::Window last = EnrolmentWindows(size).back();
    for (auto _ : state) {
        SensorImage image = ImageOf(last);
        image.coverage = 100;
        ImageResult result{};
        benchmark::DoNotOptimize(enrolAddImage(session, &image, &result));
        state.PauseTiming();
        enrolDeleteImage(session);
        state.ResumeTiming();
    }
    enrolFinish(session);
}

struct PeerTemplate {
    std::vector<std::vector<cv::KeyPoint>> keypoints;
    std::vector<cv::Mat> descriptors;
};

cv::Ptr<cv::ORB> PeerOrb() {
    // Patch and edge sizes fit for windows of 60 to 128 pixels.
    return cv::ORB::create(200, 1.2f, 4, 15, 0, 2, cv::ORB::HARRIS_SCORE, 15, 10);
}

void BM_PeerOrbRansac(benchmark::State& state) {
    const cv::Size size = SizeOf(state.range(0));
    const int fingers = static_cast<int>(state.range(1));
    cv::Ptr<cv::ORB> orb = PeerOrb();
    std::vector<PeerTemplate> templates(static_cast<size_t>(fingers));
    for (int f = 0; f < fingers; ++f) {
        for (const fptest::Window& w : EnrolmentWindows(size, 101 + f)) {
            std::vector<cv::KeyPoint> k;
            cv::Mat d;
            orb->detectAndCompute(w.pixels, cv::noArray(), k, d);
            templates[static_cast<size_t>(f)].keypoints.push_back(k);
            templates[static_cast<size_t>(f)].descriptors.push_back(d);
        }
    }
    const fptest::Window probe = ProbeWindow(size, 100 + fingers);
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    int best = 0;
    for (auto _ : state) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb->detectAndCompute(probe.pixels, cv::noArray(), k, d);
        best = 0;
        for (const PeerTemplate& enrolled : templates) {
            for (size_t i = 0; i < enrolled.descriptors.size(); ++i) {
                if (d.rows < 2 || enrolled.descriptors[i].rows < 2) continue;
                std::vector<std::vector<cv::DMatch>> knn;
                matcher.knnMatch(d, enrolled.descriptors[i], knn, 2);
                std::vector<cv::Point2f> from, to;
                for (const auto& m : knn) {
                    if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
                        from.push_back(k[static_cast<size_t>(m[0].queryIdx)].pt);
                        to.push_back(enrolled.keypoints[i][static_cast<size_t>(m[0].trainIdx)].pt);
                    }
                }
                if (from.size() < 3) continue;
                std::vector<uint8_t> inliers;
                cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, 3.0);
                int n = 0;
                for (uint8_t f : inliers) n += f;
                if (n > best) best = n;
            }
        }
        benchmark::DoNotOptimize(best);
    }
    state.counters["inliers"] = best;
}

// The peer's enrolment of one window: its keypoints and descriptors.
void BM_PeerEnrolImage(benchmark::State& state) {
    const cv::Size size = SizeOf(state.range(0));
    cv::Ptr<cv::ORB> orb = PeerOrb();
    const fptest::Window last = EnrolmentWindows(size).back();
    for (auto _ : state) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb->detectAndCompute(last.pixels, cv::noArray(), k, d);
        benchmark::DoNotOptimize(d.data);
    }
}

// Arguments: the parameter set, the number of templates.
BENCHMARK(BM_Identify)->Args({4, 1})->Args({5, 1})->Args({4, 5})->Args({5, 5})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerOrbRansac)->Args({4, 1})->Args({5, 1})->Args({4, 5})->Args({5, 5})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnrolImage)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerEnrolImage)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
