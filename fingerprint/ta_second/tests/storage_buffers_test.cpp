// pellorapp run in this process, so that its buffers can be looked at: no
// stored template stays in the template work buffer or in the sealing work
// buffers once a command that saved, loaded or wrote one back is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flows_fixture.h"
#include "pa_service.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sealed_file_opener.h"
#include "sealing_key.h"
#include "sec_seal.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"

namespace {

using pa_test::Bytes;
using pa_test::Crop;
using pa_test::kPlaces;
using pa_test::ResponseWord;
using qsee_test::TaRequest;

const std::string kGroup = "/persist/data/pzfp/0_0/";
const std::string kRaw = "/persist/data/pzfp/raw/0_0/";

class StorageBuffers : public testing::Test {
protected:
    void SetUp() override {
        qsee_test::SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
        qsee_test::SetSerialNumber(0x5EA1ED);
        qsee_test::AttachSpiDevice(2, sensor);
        Start();
    }
    void TearDown() override { pz_tz_app_shutdown(); }
    // Start-up, then the client's calibration (command 41) on a finger-free frame.
    void Start() {
        pz_tz_app_init();
        sensor->SetFinger({});
        sensor->ScheduleImage(0);
        ASSERT_EQ(ResponseWord(Send(TaRequest(41).U32(0)), 0), 0);
    }
    static Bytes Send(const TaRequest& request) {
        Bytes copy = request.bytes();
        Bytes response(pa_test::kResponse, 0);
        pz_tz_app_cmd_handler(copy.data(), static_cast<uint32_t>(copy.size()), response.data(),
                              static_cast<uint32_t>(response.size()));
        return response;
    }
    // A command that reads a frame of `crop` from the sensor.
    Bytes Captured(const Bytes& crop, const TaRequest& request) {
        sensor->SetFinger(crop);
        sensor->ScheduleImage(0);
        return Send(request);
    }
    // `image` uploaded whole through command 46, for the bitmap commands.
    static void Upload(const Bytes& image) {
        ASSERT_EQ(ResponseWord(Send(TaRequest(46).U32(1).U32(1).U32(0).U32(static_cast<uint32_t>(image.size()))), 0),
                  0);
        ASSERT_EQ(ResponseWord(Send(TaRequest(46).U32(1).U32(3).U32(static_cast<uint32_t>(image.size())).U32(0).Bytes(
                                   image)),
                               0),
                  0);
    }
    // The preprocessed frame of `crop` on the sensor (command 29, kind 2),
    // read out through command 46 as the normal world gets its bitmaps.
    Bytes Frame(const Bytes& crop) {
        EXPECT_EQ(ResponseWord(Captured(crop, TaRequest(29).U32(2)), 0), 0);
        return pa_test::ReadOutChunks([] { return Send(TaRequest(46).U32(0)); });
    }
    // Impressions 1 to 4 of `finger` at the five places through `step` until
    // progress 100 (word 0).
    static void EnrolUntilDone(int finger, const std::function<Bytes(const Bytes&)>& step) {
        for (int impression = 1; impression <= 4; ++impression) {
            for (fptest::Place place : kPlaces) {
                if (ResponseWord(step(Crop(finger, impression, place)), 0) >= 100) return;
            }
        }
        ADD_FAILURE() << "finger " << finger << " never enrolled";
    }
    // The packed template the sealed item file of `feature_id` holds (after its CRC word).
    static Bytes Item(int32_t feature_id) {
        const auto file = qsee_test::ReadHostFile(kGroup + std::to_string(feature_id));
        const auto opened = file ? fp_test::OpenWithOpenSsl(TestSealingKeyPair(), *file) : std::nullopt;
        return opened && opened->data.size() > 4 ? Bytes(opened->data.begin() + 4, opened->data.end()) : Bytes{};
    }
    // The labelled template of the index's first record, as stored (plain).
    static Bytes Labelled() {
        const auto index = qsee_test::ReadHostFile(kRaw + "tpl_index_table");
        if (!index || index->size() < 264) return {};
        uint32_t id = 0;
        std::memcpy(&id, index->data() + 256, 4);
        return qsee_test::ReadHostFile(kRaw + std::to_string(id)).value_or(Bytes{});
    }

    std::shared_ptr<sensor_sim::Pqw7Sensor> sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
};

// Each operation in turn, then each buffer searched for a window from the
// middle of the template it stored or read: the save (command 7), the load at
// start-up, the tenth study (command 39, which writes the template back), a
// labelled template's save (31) and its load for a verification (32), whole
// or cut short.
TEST_F(StorageBuffers, NoStoredTemplateStaysInTheWorkBuffers) {
    int32_t feature_id = 0;
    struct Operation {
        const char* what;
        std::function<Bytes()> run;  // the packed template it stored or read
    };
    const Operation operations[] = {
        {"the save",
         [&] {
             EnrolUntilDone(104, [&](const Bytes& crop) { return Captured(crop, TaRequest(5)); });
             feature_id = ResponseWord(Send(TaRequest(7)), 2);
             return Item(feature_id);
         }},
        {"the load",
         [&] {
             pz_tz_app_shutdown();
             Start();
             return Item(feature_id);
         }},
        {"a study written back",
         [&] {
             const Bytes before = Item(feature_id);
             for (int i = 0; i < 200 && Item(feature_id) == before; ++i) {
                 const Bytes r = Captured(Crop(104, 5 + i % 4, kPlaces[i % 5]), TaRequest(10).U32(0).Zeros(24));
                 if (ResponseWord(r, 0) == 1 && ResponseWord(r, 5) > 0) Send(TaRequest(39).U32(1));
             }
             EXPECT_NE(Item(feature_id), before) << "written back";
             return Item(feature_id);
         }},
        {"a labelled template's save",
         [&] {
             EnrolUntilDone(103, [&](const Bytes& crop) {
                 Upload(Frame(crop));
                 return Send(TaRequest(30));
             });
             EXPECT_EQ(ResponseWord(Send(TaRequest(31).Text("l")), 0), 0);
             return Labelled();
         }},
        {"a labelled template's load",
         [&] {
             Upload(Frame(Crop(103, 5)));
             qsee_test::ClearLog();
             Send(TaRequest(32).Text("l"));
             EXPECT_TRUE(qsee_test::Logged("load_TemplateFromFile:"));
             return Labelled();
         }},
        {"a labelled template's load cut short",
         [&] {
             // A restart drops the cached template, so the file is read again.
             pz_tz_app_shutdown();
             Start();
             Upload(Frame(Crop(103, 6)));
             const Bytes stored = Labelled();
             qsee_test::ShortRead(1, static_cast<uint32_t>(stored.size() - 1));
             qsee_test::ClearLog();
             Send(TaRequest(32).Text("l"));
             EXPECT_TRUE(qsee_test::Logged("load_TemplateFromFile:"));
             return Bytes(stored.begin(), stored.end() - 1);
         }},
    };
    for (const Operation& op : operations) {
        const Bytes stored = op.run();
        ASSERT_GE(stored.size(), 96u) << op.what;
        const auto from = stored.begin() + static_cast<std::ptrdiff_t>(stored.size() / 2);
        const Bytes window(from, from + 48);
        struct Buffer {
            const char* what;
            const uint8_t* bytes;
            size_t size;
        };
        const Buffer buffers[] = {{"template work buffer", pa_state.work_buffer, PA_WORK_BUFFER_SIZE},
                                  {"sealing buffer 0", g_DataBuffer[0], SEC_DATA_BUFFER_SIZE},
                                  {"sealing buffer 1", g_DataBuffer[1], SEC_DATA_BUFFER_SIZE}};
        for (const Buffer& b : buffers) {
            ASSERT_NE(b.bytes, nullptr) << b.what;
            EXPECT_TRUE(std::search(b.bytes, b.bytes + b.size, window.begin(), window.end()) == b.bytes + b.size)
                << b.what << " after " << op.what;
        }
    }
}

}  // namespace
