// pellorapp's flows command by command on the simulated sensor: the answers
// of enrolment, recognition (slots asked for, weak frames, messages to the
// payment and keymaster applications, the biometric record), deletion, the
// template update after studies, and the sensor's defect level measured at
// calibration.
#include <cstring>
#include <string>

#include "flows_fixture.h"
#include "qsee/qsee_comm.h"

namespace {

using namespace pa_test;

constexpr int kFingerA = 103;
constexpr int kFingerB = 105;
constexpr int kStranger = 110;

[[maybe_unused]] uint32_t Le32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A square of stuck pixels appears; the next calibration measures it.
void StickSquare(sensor_sim::Pqw7Sensor& sensor, int size) {
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) sensor.SetStuckPixel(20 + y, 30 + x, 4095);
    }
}

TEST_F(PellorappFlows, EnrolmentAnswers) {
    // A finger-free frame: quality too low (5), progress 0, nothing started.
    sensor->SetFinger({});
    sensor->ScheduleImage(0);
    Bytes r = Send(TaRequest(5));
    EXPECT_EQ(ResponseWord(r, 2), 5);
    EXPECT_EQ(ResponseWord(r, 0), 0);
    // A frame that cannot be read: 7.
    sensor->FailTransfer(1, -1, true);
    r = Send(TaRequest(5));
    EXPECT_EQ(ResponseWord(r, 2), 7);
    sensor->FailTransfer(0, 0);

    // Cancel (6) drops the images taken: the next enrolment starts again.
    EXPECT_EQ(ResponseWord(EnrolStep(Crop(kFingerA, 1)), 0), 5);
    Send(TaRequest(6));
    EXPECT_EQ(ResponseWord(EnrolStep(Crop(kFingerA, 1)), 0), 5);
    Send(TaRequest(6));
    int32_t id = 0;
    EXPECT_EQ(Save(&id), -1);  // nothing to save
    EXPECT_EQ(id, 0);

    const int32_t a = EnrolAndSave(kFingerA, 1);
    // Command 8: the feature id of an enrolled slot, else 0, always "pellor".
    for (uint32_t slot : {1u, 2u, 0u, 6u}) {
        r = Send(TaRequest(8).U32(slot));
        EXPECT_EQ(ResponseWord(r, 0), slot == 1 ? a : 0) << slot;
        EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 4), "pellor") << slot;
    }

    // The enrolled finger again: duplicate (1), the image not taken.
    r = EnrolStep(Crop(kFingerA, 2));
    EXPECT_EQ(ResponseWord(r, 2), 1);
    EXPECT_EQ(ResponseWord(r, 0), 0);
    r = EnrolStep(Crop(kFingerB, 1));
    EXPECT_EQ(ResponseWord(r, 2), 0);
    EXPECT_EQ(ResponseWord(r, 0), 5);
    Send(TaRequest(6));
    EXPECT_EQ(Listed(), std::vector<int32_t>{1});
}

// The defect level is measured when a calibration reads a fresh finger-free
// base (against the base before it): above 400 every enrolment step is
// refused (6, and 10 once twice the failures pass the 20 images of an
// enrolment) and recognition ends (6); above 150 study is off.
TEST_F(PellorappFlows, SensorDefectsMeasuredAtCalibration) {
    const int32_t a = EnrolAndSave(kFingerA, 1);
    StickSquare(*sensor, 25);
    qsee_test::ClearLog();
    Calibrate(1);
    EXPECT_TRUE(qsee_test::Logged("sensor check at calibration: ret 0, defect pixels"));
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(ResponseWord(EnrolStep(Crop(kFingerB, 1)), 2), 6) << k;
    EXPECT_EQ(ResponseWord(EnrolStep(Crop(kFingerB, 1)), 2), 10);
    EXPECT_TRUE(qsee_test::Logged("sensor check fail 11times and disable fp"));
    EXPECT_EQ(ResponseWord(EnrolStep(Crop(kFingerB, 1)), 2), 6);  // the counter started again
    Send(TaRequest(6));
    Bytes r = Recognise(Crop(kFingerA, 5));
    EXPECT_EQ(ResponseWord(r, 6), 6);
    EXPECT_EQ(ResponseWord(r, 0), 0);
    EXPECT_TRUE(qsee_test::Logged("defect pixel num too high,exit recognize"));

    // The next base is measured against this one: nothing new, level 0.
    Calibrate(1);
    EXPECT_GT(ResponseWord(EnrolStep(Crop(kFingerB, 1)), 0), 0);
    Send(TaRequest(6));
    (void)a;
}

TEST_F(PellorappFlows, FewerDefectsTurnStudyOff) {
    StickSquare(*sensor, 16);
    qsee_test::ClearLog();
    Calibrate(1);
    EXPECT_TRUE(qsee_test::Logged("defect pixels 371"));  // as measured: between 150 and 400
    qsee_test::ClearLog();
    const Bytes r = EnrolStep(Crop(kFingerB, 1));
    EXPECT_EQ(ResponseWord(r, 2), 0);
    EXPECT_EQ(ResponseWord(r, 0), 5);
    Send(TaRequest(6));
    qsee_test::ClearLog();
    Recognise(Crop(kFingerB, 5));
    EXPECT_TRUE(qsee_test::Logged("sensor check fail, disable study function"));
}

// The 32-byte record of the biometric library.
struct BioRecord {
    uint32_t method, result, magic, zero1, finger_id, zero2;
    uint64_t operation_id;
};
BioRecord LastBioRecord() {
    const std::vector<qsee_test::BioReport> reports = qsee_test::BioReports();
    BioRecord r{};
    if (reports.empty() || reports.back().record.size() != 32) {
        ADD_FAILURE() << "no 32-byte record";
        return r;
    }
    std::memcpy(&r, reports.back().record.data(), 32);
    return r;
}

// A crop of which only a strip at the right shows the finger.
Bytes Partial(int finger, int impression) {
    Bytes crop = Crop(finger, impression);
    for (size_t i = 0; i < crop.size(); ++i) {
        if (i % 118 < 110) crop[i] = 255;
    }
    return crop;
}

TEST_F(PellorappFlows, RecognitionCandidatesAndReports) {
    const int32_t a = EnrolAndSave(kFingerA, 1);
    const int32_t b = EnrolAndSave(kFingerB, 2);
    ASSERT_NE(a, b);

    // A no-match in a reused buffer leaves nothing of the match before it.
    Place(Crop(kFingerA, 5));
    Bytes r = runner.SendInto(RecogniseRequest().bytes(), Bytes(kResponse, 0x5A));
    ASSERT_EQ(ResponseWord(r, 0), 1);
    EXPECT_EQ(ResponseWord(r, 1), 255);  // capped
    EXPECT_EQ(ResponseWord(r, 4), a);
    BioRecord bio = LastBioRecord();
    EXPECT_EQ(bio.method, 0u);
    EXPECT_EQ(bio.result, 1u);
    EXPECT_EQ(bio.magic, 0x71887080u);
    EXPECT_EQ(bio.finger_id, static_cast<uint32_t>(a));
    EXPECT_EQ(bio.operation_id, qsee_test::NowUs() / 1000);  // no operation id set: the time in ms
    Place(Crop(kStranger, 5));
    r = runner.SendInto(RecogniseRequest().bytes(), r);
    for (size_t w : {0u, 1u, 4u, 5u, 6u}) EXPECT_EQ(ResponseWord(r, w), 0) << w;
    EXPECT_GT(ResponseWord(r, 2), 0);  // coverage and quality of this frame
    bio = LastBioRecord();
    EXPECT_EQ(bio.result, 0u);
    EXPECT_EQ(bio.magic, 0x71887080u);
    EXPECT_EQ(bio.finger_id, 0xFFFFFFFFu);
    EXPECT_EQ(bio.operation_id, 0xFFFFFFFFull);
    EXPECT_EQ(bio.zero1 | bio.zero2, 0u);

    // Slots asked for: only those are tried; numbers outside 1 to 5 name none;
    // a count outside 1 to 5 asks for all.
    struct Case {
        int finger;
        uint32_t count;
        std::vector<uint32_t> slots;
        int32_t expected;
    };
    const Case cases[] = {
        {kFingerA, 2, {1, 4}, 1}, {kFingerB, 2, {1, 4}, 0}, {kFingerA, 2, {2, 4}, 0},
        {kFingerA, 0, {}, 1},     {kFingerA, 6, {2}, 1},    {kFingerA, 2, {0, 6}, 0},
        {kFingerA, 1, {0xFFFFFFFFu}, 0},
    };
    for (const Case& c : cases) {
        qsee_test::ClearLog();
        r = Recognise(Crop(c.finger, 5), c.count, c.slots);
        EXPECT_EQ(ResponseWord(r, 0), c.expected) << c.finger << " count " << c.count;
        if (c.count == 2 && c.slots[0] == 1) {
            EXPECT_TRUE(qsee_test::Logged("registed item2 not to ask verify "));
        }
    }
}

TEST_F(PellorappFlows, RecognitionMessages) {
    const int32_t a = EnrolAndSave(kFingerA, 1);
    // Mode 1: the whole 24-byte record for the payment application.
    for (int finger : {kFingerA, kStranger}) {
        const Bytes r = Recognise(Crop(finger, 5), 0, {}, 1);
        const bool matched = finger == kFingerA;
        ASSERT_EQ(ResponseWord(r, 0), matched ? 1 : 0);
        const uint32_t length = Le32(r, 4 * 39);
        ASSERT_GT(length, 24u);
        ASSERT_LE(length, 511u);
        for (size_t i = 160 + length; i < 671; ++i) ASSERT_EQ(r[i], 0) << i;
        qsee_test::AppScope payment("alipay");
        char source[QSEE_APP_NAME_SIZE] = {};
        uint8_t payload[64] = {};
        uint32_t payload_length = sizeof payload;
        ASSERT_EQ(qsee_decapsulate_inter_app_message(source, r.data() + 160, length, payload, &payload_length),
                  QSEE_SUCCESS);
        EXPECT_STREQ(source, "fingerprint");
        ASSERT_EQ(payload_length, 24u);
        const Bytes record(payload, payload + 24);
        EXPECT_EQ(Le32(record, 0), 0x71887080u);
        EXPECT_EQ(Le32(record, 4), matched ? 1u : 0u);
        EXPECT_EQ(Le32(record, 8), matched ? static_cast<uint32_t>(a) : 0u);
        EXPECT_EQ(Le32(record, 12), 0u);
        uint64_t ms = 0;
        std::memcpy(&ms, payload + 16, 8);
        EXPECT_EQ(ms, qsee_test::NowUs() / 1000);
    }
    // The encapsulation fails: the record in plain.
    qsee_test::FailInterAppCall(qsee_test::InterAppCall::Encapsulate, 1);
    Bytes r = Recognise(Crop(kFingerA, 5), 0, {}, 1);
    EXPECT_EQ(Le32(r, 160), 0x71887080u);
    EXPECT_EQ(Le32(r, 168), static_cast<uint32_t>(a));
    EXPECT_EQ(Le32(r, 4 * 39), 511u);

    // Mode 3 without a challenge: the match answered, nothing sent.
    const size_t sent = qsee_test::SentMessages().size();
    qsee_test::ClearLog();
    r = Recognise(Crop(kFingerA, 5), 0, {}, 3);
    EXPECT_EQ(ResponseWord(r, 0), 1);
    EXPECT_EQ(ResponseWord(r, 4), a);
    EXPECT_EQ(ResponseWord(r, 39), 0);
    EXPECT_EQ(qsee_test::SentMessages().size(), sent);
    EXPECT_TRUE(qsee_test::Logged("g_wechat_challenge hasn't been set."));
}

// Weak frames are read again three times; still weak, the first frame is
// matched. Recognition counts as weak (8 without a match) when a retry failed.
TEST_F(PellorappFlows, WeakFramesRetriedThenFirstUsed) {
    EnrolAndSave(kFingerA, 1);
    qsee_test::ClearLog();
    Bytes r = Recognise(Partial(kFingerA, 5));
    EXPECT_EQ(CountLogged("Read image again,coverage:0,quality:1"), 3u);
    // The first frame's coverage and quality are put back (each reading draws fresh noise).
    std::string first;
    for (const auto& line : qsee_test::LogLines()) {
        const size_t at = line.text.find("RetOfpreProcess 0, quality ");
        if (at != std::string::npos && first.empty()) first = line.text.substr(at + 27);
    }
    ASSERT_FALSE(first.empty());
    first = "quality " + first.substr(0, first.find(',')) + " coverage 100";
    EXPECT_EQ(first, "quality " + std::to_string(ResponseWord(r, 3)) + " coverage 100");
    EXPECT_TRUE(qsee_test::Logged("Read image try 3 times, chose the first one to match, " + first));
    EXPECT_EQ(ResponseWord(r, 2), 100);
    EXPECT_LT(ResponseWord(r, 3), 10);
    EXPECT_EQ(ResponseWord(r, 6), 0);  // all three retries were read
    EXPECT_EQ(ResponseWord(r, 0), 0);

    // A retry that cannot be read: the first frame still goes on, as weak.
    bool retry_failed = false;
    for (int64_t n = 1; n < 400 && !retry_failed; ++n) {
        Place(Partial(kFingerA, 5));
        qsee_test::ClearLog();
        sensor->FailTransfer(n, -1, true);
        r = Send(RecogniseRequest());
        sensor->FailTransfer(0, 0);
        if (!qsee_test::Logged("again fail")) continue;
        retry_failed = true;
        EXPECT_TRUE(qsee_test::Logged("Read image try 1 times, chose the first one to match")) << n;
        EXPECT_EQ(ResponseWord(r, 2), 100);
        EXPECT_LT(ResponseWord(r, 3), 10);
        EXPECT_EQ(ResponseWord(r, 6), 8) << n;
    }
    EXPECT_TRUE(retry_failed);
}

// Writes that reached a file whose device path ends with `tail`.
size_t Ops(const std::string& op, const std::string& tail) {
    size_t n = 0;
    for (const qsee_test::JournalEntry& e : qsee_test::Journal()) {
        const bool match =
            e.path.size() >= tail.size() && e.path.compare(e.path.size() - tail.size(), tail.size(), tail) == 0;
        n += e.op == op && match ? 1 : 0;
    }
    return n;
}
size_t WritesTo(const std::string& tail) { return Ops("write", tail); }

TEST_F(PellorappFlows, Deletion) {
    const int32_t a = EnrolAndSave(kFingerA, 1);
    const int32_t b = EnrolAndSave(kFingerB, 2);
    // A count whose ids would pass the request's end: refused, nothing deleted.
    EXPECT_EQ(ResponseWord(Send(TaRequest(12).U32(3).U32(static_cast<uint32_t>(a)).U32(0)), 0), -1);
    EXPECT_EQ(ResponseWord(Send(TaRequest(12).U32(0xFFFFFFFFu).U32(static_cast<uint32_t>(a))), 0), -1);
    EXPECT_EQ(ResponseWord(Send(TaRequest(12)), 0), -1);
    EXPECT_EQ(Listed(), (std::vector<int32_t>{1, 2}));
    // Four zero ids: feature id 0 looked for four times, nothing deleted.
    qsee_test::ClearLog();
    EXPECT_EQ(ResponseWord(Send(TaRequest(12).U32(4).Zeros(16)), 0), 0);
    EXPECT_EQ(CountLogged("can not find fingerprint with feature ID: 0"), 4u);
    EXPECT_EQ(Listed(), (std::vector<int32_t>{1, 2}));
    // By id: that finger only, after a restart too.
    EXPECT_EQ(ResponseWord(Send(TaRequest(12).U32(1).U32(static_cast<uint32_t>(a))), 0), 0);
    EXPECT_EQ(Listed(), std::vector<int32_t>{2});
    EXPECT_EQ(ResponseWord(Recognise(Crop(kFingerA, 5)), 0), 0);
    runner.Shutdown();
    ASSERT_TRUE(runner.Boot());
    Calibrate(0);
    EXPECT_EQ(Listed(), std::vector<int32_t>{2});
    EXPECT_EQ(ResponseWord(Send(TaRequest(8).U32(2)), 0), b);
    // Five zero ids: every finger.
    qsee_test::ClearLog();
    qsee_test::ClearJournal();
    EXPECT_EQ(ResponseWord(Send(TaRequest(12).U32(5).Zeros(20)), 0), 0);
    EXPECT_TRUE(qsee_test::Logged("need to clean all fingerprint"));
    EXPECT_TRUE(Listed().empty());
    EXPECT_GT(Ops("remove", "/" + std::to_string(b)), 0u);
    runner.Shutdown();
    ASSERT_TRUE(runner.Boot());
    EXPECT_TRUE(Listed().empty());
}

// Every match with an update flag is a study; command 39 writes the template
// back at the tenth study of the slot, once.
TEST_F(PellorappFlows, TenStudiesGiveOneWrite) {
    const int32_t a = EnrolAndSave(kFingerA, 1);
    const std::string item = "/" + std::to_string(a);
    qsee_test::ClearJournal();
    int studies = 0;
    std::vector<size_t> writes;
    for (int i = 0; studies < 11 && i < 200; ++i) {
        const Bytes r = Recognise(Crop(kFingerA, 5 + i % 4, kPlaces[i % 5]));
        if (ResponseWord(r, 0) != 1 || ResponseWord(r, 5) <= 0) continue;
        ++studies;
        EXPECT_EQ(Send(TaRequest(39).U32(1))[2048], 0);
        writes.push_back(WritesTo(item));
    }
    ASSERT_EQ(studies, 11);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(writes[static_cast<size_t>(k)], 0u) << k;
    EXPECT_GT(writes[9], 0u);
    EXPECT_EQ(writes[10], writes[9]);
    // Without a study since, 39 changes nothing; slots outside 1 to 5 answer their low byte minus one.
    EXPECT_EQ(Send(TaRequest(39).U32(1))[2048], 0);
    EXPECT_EQ(WritesTo(item), writes[9]);
    EXPECT_EQ(Send(TaRequest(39).U32(9))[2048], 8);
    EXPECT_EQ(Send(TaRequest(39).U32(0))[2048], 0xFF);
    // The written template is the one the next boot recognises with.
    runner.Shutdown();
    ASSERT_TRUE(runner.Boot());
    Calibrate(0);
    EXPECT_EQ(ResponseWord(Recognise(Crop(kFingerA, 8)), 0), 1);
}

}  // namespace
