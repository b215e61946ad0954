// Identifying one probe against one template of 12 impressions (windows of
// impressions 1-4 of finger 101), beside an OpenCV peer on the same windows:
// ORB keypoints, Hamming matching with a 0.8 ratio test and
// cv::estimateAffinePartial2D with RANSAC against each of the 12 enrolment
// windows, whose keypoints are computed once as the template's are.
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

std::vector<fptest::Window> EnrolmentWindows(cv::Size size) {
    std::vector<fptest::Window> out;
    for (int impression = 1; impression <= 4; ++impression) {
        const fptest::Impression im = fptest::LoadFinger(101, impression);
        for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right}) {
            fptest::WindowSpec spec;
            spec.size = size;
            spec.place = place;
            out.push_back(fptest::CutWindow(im, spec));
        }
    }
    return out;
}

fptest::Window ProbeWindow(cv::Size size) {
    fptest::WindowSpec spec;
    spec.size = size;
    return fptest::CutWindow(fptest::LoadFinger(101, 5), spec);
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

void BM_Identify(benchmark::State& state) {
    const cv::Size size = SizeOf(state.range(0));
    if (preprocessor_select_sensor(static_cast<int32_t>(state.range(0))) != 0) state.SkipWithError("no sensor");
    int32_t room = 12;
    EnrolSession* session = enrolStartEx(&room);
    session->nMaxNum = 12;
    const std::vector<fptest::Window> windows = EnrolmentWindows(size);
    for (const fptest::Window& w : windows) {
        SensorImage image = ImageOf(w);
        image.coverage = 100;
        ImageResult result{};
        enrolAddImage(session, &image, &result);
    }
    TemplateHandle* handle = nullptr;
    enrolGetTemplate(session, &handle);
    const fptest::Window probe = ProbeWindow(size);
    int32_t matched = 0;
    for (auto _ : state) {
        SensorImage image = ImageOf(probe);
        ImageResult result{};
        int32_t index = -1, ratio = 0, update = 0;
        identifyImage(&image, &handle, 1, &index, &ratio, &result, 0, 1);
        pz_templateStudy(&update);
        benchmark::DoNotOptimize(ratio);
        matched = index == 0 ? 1 : 0;
    }
    state.counters["matched"] = matched;
    enrolFinish(session);
}

struct PeerTemplate {
    std::vector<std::vector<cv::KeyPoint>> keypoints;
    std::vector<cv::Mat> descriptors;
};

void BM_PeerOrbRansac(benchmark::State& state) {
    const cv::Size size = SizeOf(state.range(0));
    // Patch and edge sizes fit for windows of 60 to 128 pixels.
    cv::Ptr<cv::ORB> orb = cv::ORB::create(200, 1.2f, 4, 15, 0, 2, cv::ORB::HARRIS_SCORE, 15, 10);
    PeerTemplate enrolled;
    for (const fptest::Window& w : EnrolmentWindows(size)) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb->detectAndCompute(w.pixels, cv::noArray(), k, d);
        enrolled.keypoints.push_back(k);
        enrolled.descriptors.push_back(d);
    }
    const fptest::Window probe = ProbeWindow(size);
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    int best = 0;
    for (auto _ : state) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb->detectAndCompute(probe.pixels, cv::noArray(), k, d);
        best = 0;
        for (size_t i = 0; i < enrolled.descriptors.size(); ++i) {
            if (d.empty() || enrolled.descriptors[i].rows < 2) continue;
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
        benchmark::DoNotOptimize(best);
    }
    state.counters["inliers"] = best;
}

BENCHMARK(BM_Identify)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerOrbRansac)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
