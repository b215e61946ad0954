// pellorapp end to end on the simulated sensor: the start-up calibration
// (command 41), finger 103 of set-a enrolled from crops of its impressions 1
// to 4 (command 5) until progress 100 and saved (7), the application
// restarted with its files, then crops of impressions 5 to 8 recognised as
// slot 1 (10) and crops of the other nine fingers rejected, at the safety
// level of start-up.
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>

#include "flows_fixture.h"

namespace {

using namespace pa_test;

constexpr int kFinger = 103;

TEST_F(PellorappFlows, EnrolSaveRestartRecognise) {
    const int steps = Enrol(kFinger);
    ASSERT_GT(steps, 0);
    int32_t feature_id = 0;
    ASSERT_EQ(Save(&feature_id), 1);
    EXPECT_NE(feature_id, 0);

    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
    ASSERT_TRUE(runner.Boot());
    Calibrate(0);
    ASSERT_EQ(Listed(), std::vector<int32_t>{1});

    qsee_test::ClearLog();
    const size_t reports_before = qsee_test::BioReports().size();
    int genuine = 0, genuine_tries = 0;
    for (int impression = 5; impression <= 8; ++impression) {
        for (fptest::Place place : kPlaces) {
            const Bytes r = Recognise(Crop(kFinger, impression, place));
            ++genuine_tries;
            if (ResponseWord(r, 0) == 1) {
                ++genuine;
                EXPECT_EQ(ResponseWord(r, 4), feature_id);
            }
        }
    }
    int impostor = 0, impostor_tries = 0;
    for (int finger = 101; finger <= 110; ++finger) {
        if (finger == kFinger) continue;
        for (int impression = 5; impression <= 8; ++impression) {
            const Bytes r = Recognise(Crop(finger, impression));
            ++impostor_tries;
            if (ResponseWord(r, 0) != 0) ++impostor;
        }
    }
    std::printf("enrolled in %d steps; safety level 2: %d of %d genuine recognised, %d of %d impostors accepted\n",
                steps, genuine, genuine_tries, impostor, impostor_tries);
    // Just below the measured figures.
    EXPECT_GE(genuine, 10);
    EXPECT_EQ(impostor, 0);
    // Every recognition was reported to the biometric library.
    EXPECT_EQ(qsee_test::BioReports().size() - reports_before, static_cast<size_t>(genuine_tries + impostor_tries));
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
    token[25] = 2;
    token[36] = 1;  // a timestamp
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
