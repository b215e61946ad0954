// pellorapp end to end on the simulated sensor: the start-up calibration
// (command 41), finger 103 of set-a enrolled from crops of its impressions 1
// to 4 (command 5) until progress 100 and saved (7), the application
// restarted with its files, then crops of impressions 5 to 8 recognised as
// slot 1 (10) and crops of the other nine fingers rejected, at each of the
// five safety levels (command 100).
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flows_fixture.h"
#include "pa_safety.h"
#include "token_claims.h"

namespace {

using namespace pa_test;

constexpr int kFinger = 103;

// What one safety level gave on the restarted application: its genuine and
// impostor figures hold at least and at most these (just beside the
// measured ones, so that a change that costs a genuine match or lets an
// impostor through fails here).
struct LevelFigures {
    uint8_t level;
    int genuine_at_least;  // of 20
    int impostors_at_most;  // of 36
};

TEST_F(PellorappFlows, EnrolSaveRestartRecognise) {
    const int steps = Enrol(kFinger);
    ASSERT_GT(steps, 0);
    int32_t feature_id = 0;
    ASSERT_EQ(Save(&feature_id), 1);
    EXPECT_NE(feature_id, 0);

    std::vector<Bytes> genuine_crops, impostor_crops;
    for (int impression = 5; impression <= 8; ++impression) {
        for (fptest::Place place : kPlaces) genuine_crops.push_back(Crop(kFinger, impression, place));
    }
    for (int finger = 101; finger <= 110; ++finger) {
        if (finger == kFinger) continue;
        for (int impression = 5; impression <= 8; ++impression) impostor_crops.push_back(Crop(finger, impression));
    }
    ASSERT_EQ(genuine_crops.size(), 20u);
    ASSERT_EQ(impostor_crops.size(), 36u);

    // A study teaches the matched template in memory, so each level starts
    // from a restart on the saved files, with a sensor as fresh as the first
    // level's: every level sees the same frames.
    // Measured (genuine of 20, impostors of 36): 11/0, 11/0, 11/0, 9/0, 9/0.
    const LevelFigures kLevels[] = {{0, 10, 1}, {1, 10, 1}, {2, 10, 0}, {3, 8, 0}, {4, 8, 0}};
    for (const LevelFigures& want : kLevels) {
        SCOPED_TRACE(testing::Message() << "safety level " << int{want.level});
        runner.Shutdown();
        EXPECT_EQ(runner.blocks_left_at_unload(), 0);
        sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
        qsee_test::AttachSpiDevice(2, sensor);
        ASSERT_TRUE(runner.Boot());
        Calibrate(0);
        ASSERT_EQ(Listed(), std::vector<int32_t>{1});
        if (want.level != PA_DEFAULT_SAFETY_LEVEL) Send(TaRequest(100).U8(want.level));

        qsee_test::ClearLog();
        const size_t reports_before = qsee_test::BioReports().size();
        int genuine = 0;
        for (const Bytes& crop : genuine_crops) {
            const Bytes r = Recognise(crop);
            if (ResponseWord(r, 0) == 1) {
                ++genuine;
                EXPECT_EQ(ResponseWord(r, 4), feature_id);
            }
        }
        int impostor = 0;
        for (const Bytes& crop : impostor_crops) impostor += ResponseWord(Recognise(crop), 0) != 0 ? 1 : 0;
        std::printf("enrolled in %d steps; safety level %d: %d of 20 genuine recognised, %d of 36 impostors accepted\n",
                    steps, int{want.level}, genuine, impostor);
        EXPECT_GE(genuine, want.genuine_at_least);
        EXPECT_LE(impostor, want.impostors_at_most);
        // Identification ran at this level, and every recognition was
        // reported to the biometric library.
        char line[80];
        std::snprintf(line, sizeof line, "identifyImage safe clasee level %d, threshold 0x%x", int{want.level},
                      static_cast<unsigned>(pa_recognition_thresholds[want.level]));
        EXPECT_TRUE(qsee_test::Logged(line));
        EXPECT_EQ(qsee_test::BioReports().size() - reports_before, genuine_crops.size() + impostor_crops.size());
    }
}

// Command 41 at service start (mode 0) raises the sensor's base-update signal
// before the switch to mode 0x58 and lowers it after; at finger up (any other
// mode) it only lowers it. A switch that fails still lowers it, reads no
// base frame and answers the failure.
TEST_F(PellorappFlows, CalibrationSignalsTheBaseUpdateAroundTheSwitch) {
    const std::vector<std::string> service_start = {"base update on", "mode 0x58", "base update off", "mode 0x00"};
    const std::vector<std::string> finger_up = {"mode 0x58", "base update off", "mode 0x00"};
    sensor->ClearControls();
    Calibrate(0);
    EXPECT_EQ(sensor->Controls(), service_start);
    sensor->ClearControls();
    Calibrate(7);
    EXPECT_EQ(sensor->Controls(), finger_up);
    EXPECT_FALSE(sensor->BaseUpdateSignal());

    sensor->ClearControls();
    sensor->ClearAccesses();
    sensor->ScheduleImage(0);
    sensor->FailTransfer(1, -1);  // the mode write
    EXPECT_EQ(ResponseWord(Send(TaRequest(41).U32(0)), 0), -1);
    EXPECT_EQ(sensor->Controls(), (std::vector<std::string>{"base update on", "base update off", "mode 0x00"}));
    for (const sensor_sim::Access& a : sensor->Accesses()) EXPECT_FALSE(!a.write && a.address == 0x8140 && a.length > 1);
}

// The token side follows the flows: command 58 saves with the secure user id
// of command 56 and a new authenticator id; after the finger is recognised,
// command 49 signs a token of that user once, with the keymaster's key.
TEST_F(PellorappFlows, TokenForTheFingerJustRecognised) {
    constexpr uint64_t kUser = 0x0123456789ABCDEFull;
    Send(TaRequest(56).U64(kUser));
    ASSERT_GT(Enrol(kFinger), 0);
    const Bytes saved = Send(TaRequest(58));
    int64_t slot = 0;
    std::memcpy(&slot, saved.data(), 8);
    ASSERT_EQ(slot, 1);
    uint64_t authenticator = 0, user = 0;
    std::memcpy(&authenticator, saved.data() + 16, 8);
    std::memcpy(&user, saved.data() + 24, 8);
    EXPECT_NE(authenticator, 0u);
    EXPECT_EQ(user, kUser);

    Bytes token(69, 0);
    token[0] = 2;
    for (int i = 0; i < 8; ++i) token[9 + i] = static_cast<uint8_t>(kUser >> (8 * i));
    std::memcpy(token.data() + 17, &authenticator, 8);
    token_claims::PutFingerprint(token, 1);
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x31 * i + 7);
    auto token_request = [&] {
        const Bytes envelope = qsee_test::MakeEnvelope("talvorkeymaster", "fingerprint", key);
        return TaRequest(49).Bytes(token).U32(0).U32(12).U32(static_cast<uint32_t>(envelope.size())).Bytes(envelope);
    };
    // No token before a match.
    EXPECT_NE(Send(token_request())[2048], 0);

    bool matched = false;
    for (int impression = 5; impression <= 8 && !matched; ++impression) {
        for (fptest::Place place : kPlaces) {
            if (ResponseWord(Recognise(Crop(kFinger, impression, place)), 0) == 1) {
                matched = true;
                break;
            }
        }
    }
    ASSERT_TRUE(matched);
    const Bytes r = Send(token_request());
    ASSERT_EQ(r[2048], 0);
    Bytes want = token;
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), want.data(), 37, want.data() + 37, &n);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 69), want);
    // One token per recognition.
    const Bytes again = Send(token_request());
    EXPECT_NE(again[2048], 0);
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 69), Bytes(69, 0));
}

}  // namespace
