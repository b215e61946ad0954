// The whole disparity call on the full-size aloe pair of Debian's opencv-doc
// samples (NV21 made with OpenCV's own conversion, a warm handle: every run
// after the first on the same handle), beside cv::StereoSGBM on the grey pair
// at the library's work size (INTER_AREA). SGBM runs in the same program with
// OpenCV's default threads; the handle's engines hold 8 workers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "nv21_from_bgr.h"
#include "ospdcr.h"

namespace {

struct Scene {
    cv::Mat leftBgr, rightBgr;
    Nv21Image left, right;
    OSIM_OFFSCREEN leftImage{}, rightImage{};
    cv::Size work;  // the library's work size, read from its map

    Scene() {
        const std::string dir = "/usr/share/doc/opencv-doc/examples/data/";
        leftBgr = cv::imread(dir + "aloeL.jpg", cv::IMREAD_COLOR);
        rightBgr = cv::imread(dir + "aloeR.jpg", cv::IMREAD_COLOR);
        if (leftBgr.empty() || rightBgr.empty()) return;
        left = Nv21FromBgr(leftBgr);
        right = Nv21FromBgr(rightBgr);
        leftImage = left.Descriptor();
        rightImage = right.Descriptor();
        DcrHandle* handle = nullptr;
        DcrParam param;
        OSPDCR_GetDefaultParam(&param);
        int32_t size = 0;
        if (OSPDCR_Init(&handle, DCR_MODE_COMPUTE) == 0 &&
            OSPDCR_CalcDisparityMap(handle, &leftImage, &rightImage, &param) == 0 &&
            OSPDCR_GetDispMapSize(handle, &size) == 0 && size >= 16) {
            std::vector<uint8_t> blob(static_cast<size_t>(size));
            OSPDCR_GetDisparityMap(handle, blob.data());
            int32_t w = 0, h = 0;
            std::memcpy(&w, blob.data(), 4);
            std::memcpy(&h, blob.data() + 4, 4);
            work = cv::Size(w, h);
        }
        OSPDCR_Uninit(&handle);
    }
};

const Scene& TheScene() {
    static const Scene scene;
    return scene;
}

void BM_CalcDisparityMap(benchmark::State& state) {
    const Scene& s = TheScene();
    if (s.work.empty()) {
        state.SkipWithError("the aloe pair (opencv-doc) is missing or the call fails");
        return;
    }
    DcrHandle* handle = nullptr;
    if (OSPDCR_Init(&handle, DCR_MODE_COMPUTE) != 0) {
        state.SkipWithError("OSPDCR_Init failed");
        return;
    }
    DcrParam param;
    OSPDCR_GetDefaultParam(&param);
    OSIM_OFFSCREEN left = s.leftImage, right = s.rightImage;
    int32_t result = OSPDCR_CalcDisparityMap(handle, &left, &right, &param);  // warms the handle
    for (auto _ : state) result |= OSPDCR_CalcDisparityMap(handle, &left, &right, &param);
    if (result != 0) state.SkipWithError("OSPDCR_CalcDisparityMap failed");
    OSPDCR_Uninit(&handle);
}

void BM_CvStereoSGBM(benchmark::State& state) {
    const Scene& s = TheScene();
    if (s.work.empty()) {
        state.SkipWithError("the aloe pair (opencv-doc) is missing or the call fails");
        return;
    }
    cv::Mat leftGrey, rightGrey, l, r, disparity;
    cv::cvtColor(s.leftBgr, leftGrey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(s.rightBgr, rightGrey, cv::COLOR_BGR2GRAY);
    cv::resize(leftGrey, l, s.work, 0, 0, cv::INTER_AREA);
    cv::resize(rightGrey, r, s.work, 0, 0, cv::INTER_AREA);
    constexpr int kBlock = 5;
    const cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(
        0, 64, kBlock, 8 * kBlock * kBlock, 32 * kBlock * kBlock, 1, 63, 10, 100, 2, cv::StereoSGBM::MODE_SGBM);
    for (auto _ : state) sgbm->compute(l, r, disparity);
}

BENCHMARK(BM_CalcDisparityMap)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CvStereoSGBM)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
