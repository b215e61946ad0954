// Recognition through pellorfp's command 10, in the runner against the
// simulated sensor, with 1 and 5 fingers of set-a enrolled (one try, the
// finger matched); beside the matching library's preprocessor and
// identifyImage alone on the same frame against the same stored templates.
// The difference is the service: request copy, capture over SPI, raw-data
// check, template bookkeeping and the log.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fp_client.h"
#include "fp_matcher.h"
#include "qsee/qsee_test.h"

namespace {

constexpr int kFirstFinger = 101;

struct Service {
    std::unique_ptr<qsee_test::TaRunner> runner;
    std::shared_ptr<sensor_sim::Pq77Sensor> sensor;
    std::unique_ptr<fpclient::Client> client;
    std::vector<int32_t> feature_ids;
};

// pellorfp booted with `fingers` fingers enrolled (enrol count 8) and saved.
Service Boot(int fingers) {
    qsee_test::Reset();
    Service s;
    s.runner = std::make_unique<qsee_test::TaRunner>(PELLORFP_OBJECT, "vi7730");
    s.sensor = std::make_shared<sensor_sim::Pq77Sensor>();
    s.sensor->dac_gain = 0;
    qsee_test::AttachSpiDevice(2, s.sensor);
    if (!s.runner->Boot()) return s;
    s.client = std::make_unique<fpclient::Client>(*s.runner, s.sensor);
    s.client->Start();
    s.client->SetEnrolCount(8);
    for (int f = 0; f < fingers; ++f) {
        fpclient::EnrolFinger(*s.client, kFirstFinger + f);
        s.feature_ids.push_back(s.client->Save(1).feature_id);
    }
    return s;
}

void BM_Command10(benchmark::State& state) {
    Service s = Boot(static_cast<int>(state.range(0)));
    if (s.client == nullptr) return state.SkipWithError("boot failed");
    const fpclient::Bytes window = fpclient::WindowOf(kFirstFinger, 1);
    int64_t matched = 0;
    for (auto _ : state) matched += s.client->Recognise(window, 1).code == 1 ? 1 : 0;
    state.counters["matched"] = benchmark::Counter(static_cast<double>(matched), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Command10)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The library alone: the frame the sensor shows for the same window,
// calibrated from a frame with no finger, identified against the templates
// the service stored.
void BM_PreprocessIdentify(benchmark::State& state) {
    Service s = Boot(static_cast<int>(state.range(0)));
    if (s.client == nullptr) return state.SkipWithError("boot failed");
    const auto none = [](int32_t, int32_t) { return 0; };
    s.sensor->SetFinger({});
    std::vector<uint16_t> base = s.sensor->MakeFrame(none);
    s.sensor->SetFinger(fpclient::WindowOf(kFirstFinger, 1));
    std::vector<uint16_t> frame = s.sensor->MakeFrame(none);
    s.runner->Shutdown();
    if (preprocessor_select_sensor(8) != 0) return state.SkipWithError("parameter set");
    BaseFrameRecord record{};
    record.height = 60;
    record.width = 128;
    record.puwData = base.data();
    if (preprocessor_init(&record) != 0) return state.SkipWithError("calibration failed");
    std::vector<TemplateHandle*> templates;
    for (int32_t id : s.feature_ids) {
        const auto item = qsee_test::ReadHostFile("/persist/data/0/" + std::to_string(id));
        TemplateHandle* handle = nullptr;
        if (!item || item->size() <= 32 ||
            templateUnPack(item->data() + 32, static_cast<int32_t>(item->size() - 32), &handle) != 0) {
            return state.SkipWithError("stored template");
        }
        templates.push_back(handle);
    }
    std::vector<uint8_t> raw(frame.size() * 2);
    for (size_t i = 0; i < frame.size(); ++i) {
        raw[2 * i] = static_cast<uint8_t>(frame[i]);
        raw[2 * i + 1] = static_cast<uint8_t>(frame[i] >> 8);
    }
    std::vector<uint8_t> out(raw.size());
    SensorImage in{};
    in.buffer = raw.data();
    in.width = 128;
    in.height = 60;
    in.bits_per_pixels = 16;
    in.channels = 1;
    in.capacity = static_cast<uint32_t>(raw.size());
    in.frame_count = 1;
    SensorImage image = in;
    image.buffer = out.data();
    image.bits_per_pixels = 8;
    image.capacity = static_cast<uint32_t>(out.size());
    int64_t matched = 0;
    for (auto _ : state) {
        ImageResult pair{};
        preprocessor(&in, &image, &pair);
        int32_t index = -1;
        int32_t ratio = 0;
        identifyImage(&image, templates.data(), static_cast<int32_t>(templates.size()), &index, &ratio, &pair, 0, 1);
        matched += index == 0 ? 1 : 0;
    }
    pz_templateStudy(nullptr);
    for (TemplateHandle* t : templates) templateDelete(t);
    preprocessor_exit();
    state.counters["matched"] = benchmark::Counter(static_cast<double>(matched), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PreprocessIdentify)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
