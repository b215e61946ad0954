// The refocus renderer on a 4032 x 3024 NV21 picture with a two-plane depth
// map: a whole later render at blur levels 10, 50 and 100 (and at 50 through
// the API on a warm handle) and the time of its stages, a weighted integral against cv::integral, one luma layer pass
// against cv::filter2D with the same disc, and the render against one
// cv::cvtColor NV21 to BGR of the same image (the floor a render cannot
// beat). The renderer runs on engines of 4, 2 and 2 workers together, as a
// handle's render does; OpenCV on its default threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "band_dispatch.h"
#include "disp_map_blob.h"
#include "integral_image.h"
#include "mcv_parallel.h"
#include "ospdcr.h"
#include "refocus_driver.h"
#include "refocus_object.h"
#include "refocus_stages.h"

namespace {

constexpr int32_t kWidth = 4032, kHeight = 3024;
// A handle's engines.
constexpr uint32_t kWorkers[3] = {4, 2, 2};

// The picture, its map and a prepared refocus object, made once.
struct Scene {
    std::vector<uint8_t> source, result;
    OSIM_OFFSCREEN src{}, dst{};
    cv::Mat map;
    TaskEngine* engines[3] = {};
    BandEngines engine;
    RefocusEngine* object = nullptr;

    Scene() {
        const size_t bytes = size_t{kWidth} * kHeight * 3 / 2;
        source.resize(bytes);
        result.resize(bytes);
        cv::Mat luma(kHeight, kWidth, CV_8UC1, source.data());
        cv::randu(luma, 0, 256);
        cv::GaussianBlur(luma, luma, cv::Size(0, 0), 3.0);
        cv::Mat chroma(kHeight / 2, kWidth, CV_8UC1, source.data() + size_t{kWidth} * kHeight);
        cv::randu(chroma, 100, 160);
        for (OSIM_OFFSCREEN* d : {&src, &dst}) {
            d->format = OSIM_FMT_NV21;
            d->width = kWidth;
            d->height = kHeight;
            d->pitch[0] = d->pitch[1] = kWidth;
        }
        src.plane[0] = source.data();
        src.plane[1] = source.data() + size_t{kWidth} * kHeight;
        dst.plane[0] = result.data();
        dst.plane[1] = result.data() + size_t{kWidth} * kHeight;
        // A quarter-resolution map as the disparity pipeline makes: a near
        // subject in front of a receding background.
        map.create(kHeight / 4, kWidth / 4, CV_8UC1);
        for (int32_t y = 0; y < map.rows; ++y) map.row(y).setTo(40 + 100 * y / map.rows);
        cv::ellipse(map, cv::Point(map.cols / 2, map.rows / 2), cv::Size(map.cols / 6, map.rows / 3), 0, 0, 360,
                    cv::Scalar(200), -1);
        for (int32_t i = 0; i < 3; ++i) engines[i] = mcvParallelInit(nullptr, kWorkers[i]);
        engine = BandEngines(engines, 3);
        RenderRefocus(&object, engine, map, &src, kWidth / 2, kHeight / 2, 50, &dst);
    }
    ~Scene() {
        delete object;
        for (TaskEngine* e : engines) mcvParallelUninit(e);
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

int32_t Focus(const Scene& s) { return 200; }

void BM_Render(benchmark::State& state) {
    Scene& s = TheScene();
    const int32_t level = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        const int32_t rc = RenderRefocus(&s.object, s.engine, s.map, &s.src, kWidth / 2, kHeight / 2, level, &s.dst);
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Render)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same later render through the API, on a warm refocus-mode handle that
// took the map from its first blob.
void BM_HandleRender(benchmark::State& state) {
    Scene& s = TheScene();
    std::vector<uint8_t> blob(static_cast<size_t>(DispMapBlobSize(s.map, 0)));
    WriteDispMapBlob(s.map, 0, nullptr, nullptr, blob.data());
    DcrHandle* handle = nullptr;
    OSPDCR_Init(&handle, DCR_MODE_REFOCUS);
    const RefocusParam param{kWidth / 2, kHeight / 2, static_cast<int32_t>(state.range(0))};
    OSPDCR_DoRefocus(handle, blob.data(), static_cast<int32_t>(blob.size()), &s.src, &param, &s.dst);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            OSPDCR_DoRefocus(handle, blob.data(), static_cast<int32_t>(blob.size()), &s.src, &param, &s.dst));
    }
    OSPDCR_Uninit(&handle);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_HandleRender)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stages of one render: the blur amounts, weights and integrals, then
// the composition (layers, repair, upscale, focus restore, edge median).
void BM_RenderBlurStage(benchmark::State& state) {
    Scene& s = TheScene();
    s.object->SetBlurRadius(BlurRadiusForLevel(static_cast<int32_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(s.object->RenderBlur(s.object->stretchedMap, Focus(s)));
}
BENCHMARK(BM_RenderBlurStage)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComposeStage(benchmark::State& state) {
    Scene& s = TheScene();
    s.object->SetBlurRadius(BlurRadiusForLevel(static_cast<int32_t>(state.range(0))));
    s.object->RenderBlur(s.object->stretchedMap, Focus(s));
    for (auto _ : state) benchmark::DoNotOptimize(s.object->Compose());
}
BENCHMARK(BM_ComposeStage)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two stages on the calling thread alone: the work of a render
// without its dispatch and waiting.
void BM_RenderBlurStageOneThread(benchmark::State& state) {
    Scene& s = TheScene();
    s.object->SetBlurRadius(BlurRadiusForLevel(static_cast<int32_t>(state.range(0))));
    s.object->taskEngine = BandEngines();
    for (auto _ : state) benchmark::DoNotOptimize(s.object->RenderBlur(s.object->stretchedMap, Focus(s)));
    s.object->taskEngine = s.engine;
}
BENCHMARK(BM_RenderBlurStageOneThread)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComposeStageOneThread(benchmark::State& state) {
    Scene& s = TheScene();
    s.object->SetBlurRadius(BlurRadiusForLevel(static_cast<int32_t>(state.range(0))));
    s.object->RenderBlur(s.object->stretchedMap, Focus(s));
    s.object->taskEngine = BandEngines();
    for (auto _ : state) benchmark::DoNotOptimize(s.object->Compose());
    s.object->taskEngine = s.engine;
}
BENCHMARK(BM_ComposeStageOneThread)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvtColorNV21toBGR(benchmark::State& state) {
    Scene& s = TheScene();
    const cv::Mat yuv(kHeight * 3 / 2, kWidth, CV_8UC1, s.source.data());
    cv::Mat bgr;
    for (auto _ : state) cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV21);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CvtColorNV21toBGR)->Unit(benchmark::kMillisecond)->UseRealTime();

// The weighted and weight integrals of the padded half-resolution luma
// (border 35, level 100), in bands on the engines.
constexpr int32_t kPadded = 2 * 35;
void BM_IntegralPaddedWeighted(benchmark::State& state) {
    Scene& s = TheScene();
    cv::Mat weight(kHeight / 2, kWidth / 2, CV_16SC1), plane(kHeight / 2, kWidth / 2, CV_8UC1);
    cv::randu(weight, 1, 757);
    cv::randu(plane, 0, 256);
    cv::Mat integral(plane.rows + kPadded + 1, plane.cols + kPadded + 1, CV_32SC1), weights(integral.size(), CV_32SC1);
    for (auto _ : state) PaddedWeightedIntegrals(s.engine, &plane, weight, kPadded / 2, &integral, &weights);
}
BENCHMARK(BM_IntegralPaddedWeighted)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenCV's integral of an 8-bit plane of the same size into 32-bit sums (it
// has no 16-bit or 32-bit signed source into 32-bit sums).
void BM_CvIntegral8u32s(benchmark::State& state) {
    cv::Mat plane(kHeight / 2 + kPadded, kWidth / 2 + kPadded, CV_8UC1);
    cv::randu(plane, 0, 256);
    cv::Mat integral;
    for (auto _ : state) cv::integral(plane, integral, CV_32S);
}
BENCHMARK(BM_CvIntegral8u32s)->Unit(benchmark::kMillisecond)->UseRealTime();

// One luma layer at a single blur radius over the half-resolution plane
// (every group of four shares its level), against cv::filter2D with the
// same disc, normalised, on the same plane.
void BM_LumaLayerDisc(benchmark::State& state) {
    Scene& s = TheScene();
    RefocusEngine& e = *s.object;
    const int32_t radius = static_cast<int32_t>(state.range(0));
    e.SetBlurRadius(70);
    e.RenderBlur(e.stretchedMap, Focus(s));
    const int32_t h = e.blurAmount.rows, w = e.blurAmount.cols;
    // A level that selects the kernel of this radius with no blend.
    const float step = static_cast<float>(e.blurRampEnd - e.focusTolerance) / static_cast<float>(e.lumaKernelCount);
    const int32_t value = e.focusTolerance + static_cast<int32_t>(step * static_cast<float>(radius) + 0.5f);
    cv::Mat levels(h, w, CV_8UC1, cv::Scalar(value)), zone(h, w, CV_8UC1, cv::Scalar(0)), out(h, w, CV_8UC1);
    const int32_t p = e.lumaApertureSize / 2;
    const LumaLayer layer{&levels, &e.guideLuma, &zone,
                          reinterpret_cast<const uint32_t*>(e.lumaWeightedSum.ptr<int32_t>(p)) + 2 * p,
                          static_cast<int32_t>(e.lumaWeightedSum.step1(0)), &e.lumaKernels, e.lumaKernelCount,
                          e.focusTolerance, step};
    for (auto _ : state) {
        RunBands(s.engine, FixedBands(16, h), h, [&](const BandRows& band) {
            for (int32_t y = band.first; y < band.end; ++y) {
                for (int32_t x = 0; x + 4 <= w; x += 4) LumaLayerGroup(layer, y, x, out.ptr<uint8_t>(y) + x);
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * h * w);
}
BENCHMARK(BM_LumaLayerDisc)->Arg(3)->Arg(17)->Arg(35)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CvFilter2DDisc(benchmark::State& state) {
    Scene& s = TheScene();
    const cv::Mat& plane = s.object->guideLuma;
    const int32_t r = static_cast<int32_t>(state.range(0));
    cv::Mat disc(2 * r + 1, 2 * r + 1, CV_32F, cv::Scalar(0));
    cv::circle(disc, cv::Point(r, r), r, cv::Scalar(1), -1, cv::LINE_8);
    disc /= cv::sum(disc)[0];
    cv::Mat out;
    for (auto _ : state) cv::filter2D(plane, out, CV_8U, disc);
    state.SetItemsProcessed(state.iterations() * plane.rows * plane.cols);
}
BENCHMARK(BM_CvFilter2DDisc)->Arg(3)->Arg(17)->Arg(35)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
