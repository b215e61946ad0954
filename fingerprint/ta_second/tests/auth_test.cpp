// pellorapp's tokens and identifiers: command 49 signs only a fresh match for
// the matched finger's user and authenticator id, as a fingerprint
// authentication no later than the secure clock, with the keymaster's key (the
// HMAC checked with OpenSSL), command 60 checks a token signed with OpenSSL,
// commands 58 and 61 draw from the secure random source, and the biometric
// library gets the record of each recognition. No log line holds the key or an
// HMAC.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pa_auth.h"
#include "pa_service.h"
#include "pa_storage.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"
#include "token_claims.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qsee_test::TaRequest;

// Feature id and user of slot 2; slot 4 gets the next value of each, and both slots share
// kAuthenticator.
constexpr uint32_t kFeature = 0x51A2B3C4;
constexpr uint64_t kUser = 0x0123456789ABCDEFull;
constexpr uint64_t kAuthenticator = 0xA7A6A5A4A3A2A1A0ull;
// The plan's token time; the secure clock reads a second later.
constexpr uint64_t kTokenTimeMs = 0x0000018C12345678ull;
constexpr uint64_t kNowMs = kTokenTimeMs + 1000;
// Bytes 0 to 2047 carry the answer and byte 2048 the relay result: 0 on success, 0xFF on refusal.
constexpr size_t kResponse = 2049;

// OpenSSL writes the MAC length into n and the output is cut to it, 32 bytes for SHA-256.
Bytes OpenSslHmac(const Bytes& key, const uint8_t* data, size_t length) {
    Bytes out(32);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, length, out.data(), &n);
    out.resize(n);
    return out;
}

std::string Hex(const uint8_t* p, size_t n, const char* format) {
    std::string s;
    // Eight bytes hold the widest cell: the three characters of " %02x" plus the terminator.
    char cell[8];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, format, p[i]);
        s += cell;
    }
    return s;
}

// Whether any captured line shows these bytes raw or as hexadecimal, in
// rows of " %02x" or run together (a run of eight bytes is enough).
bool InLog(const Bytes& secret) {
    // Only whole eight-byte runs at offsets 0, 8, 16 and so on are tried. A 32-byte key gives four
    // runs in four forms each, and the last byte of a 257-byte key is never sought.
    for (size_t at = 0; at + 8 <= secret.size(); at += 8) {
        const std::string raw(secret.begin() + static_cast<long>(at), secret.begin() + static_cast<long>(at) + 8);
        for (const std::string& form :
             {raw, Hex(&secret[at], 8, " %02x"), Hex(&secret[at], 8, "%02x"), Hex(&secret[at], 8, "%02X")}) {
            for (const auto& line : qsee_test::LogLines()) {
                if (line.text.find(form) != std::string::npos) return true;
            }
        }
    }
    return false;
}

Bytes Token(uint64_t user, uint64_t time_ms) {
    // Version 2, the challenge at 1, the user at 9 and the authenticator id at 17 (both
    // little-endian). token_claims then fills the claim fields, the timestamp among them at 29 to
    // 36, and bytes 37 to 68 stay zero for the HMAC.
    Bytes t(69, 0);
    t[0] = 2;
    for (int i = 0; i < 8; ++i) t[1 + i] = static_cast<uint8_t>(0xC0 + i);  // challenge
    for (int i = 0; i < 8; ++i) t[9 + i] = static_cast<uint8_t>(user >> (8 * i));
    for (int i = 0; i < 8; ++i) t[17 + i] = static_cast<uint8_t>(kAuthenticator >> (8 * i));
    token_claims::PutFingerprint(t, time_ms);
    return t;
}

// A token request: the token, the key message's status, offset and length,
// `gap` bytes, then the envelope.
struct TokenPlan {
    uint8_t command = 49;
    Bytes token = Token(kUser, kTokenTimeMs);
    std::string sender = PA_KEYMASTER_DEFAULT;
    std::string destination = "host";
    Bytes key = Bytes(32, 0);
    uint32_t gap = 3;
    std::function<void(uint32_t& offset, uint32_t& length)> skew;

    Bytes Request() const {
        const Bytes envelope = qsee_test::MakeEnvelope(sender, destination, key);
        // The key message starts after the status, offset and length words (12 bytes) plus the
        // gap, so 15 bytes after the token by default.
        uint32_t offset = 12 + gap;
        auto length = static_cast<uint32_t>(envelope.size());
        // skew alters only the announced offset and length, never the bytes sent, so the request
        // can point outside or short of the envelope.
        if (skew) skew(offset, length);
        Bytes r = TaRequest(command).Bytes(token).U32(0x5A).U32(offset).U32(length).Zeros(gap).Bytes(envelope).bytes();
        return r;
    }
};

class Tokens : public testing::Test {
protected:
    void SetUp() override {
        // Key bytes are 0x31 x i + 7, cut to eight bits: 7, 0x38, 0x69 and so on.
        for (size_t i = 0; i < plan.key.size(); ++i) plan.key[i] = static_cast<uint8_t>(0x31 * i + 7);
        qsee_test::SetNowUs(kNowMs * 1000);
        pa_auth_init();
        pa_state = pa_service_state{};
        // Every slot starts free; only slots 2 and 4 are then enrolled, with users kUser and kUser
        // + 1.
        for (fp_record& r : pa_state.records) r.status = PA_SLOT_FREE;
        Enrol(2, kFeature, kUser);
        Enrol(4, kFeature + 1, kUser + 1);
    }
    void TearDown() override {
        // Both globals are reset so that enrolments and recognitions do not carry into the next
        // test.
        g_fpdata = FpData{};
        pa_state = pa_service_state{};
    }
    static void Enrol(int32_t slot, uint32_t feature, uint64_t user) {
        // Slots are one-based: slot 2 is records[1] and entries[1].
        pa_state.records[slot - 1].status = PA_SLOT_ENROLLED;
        pa_state.records[slot - 1].feature_id = static_cast<int32_t>(feature);
        g_fpdata.entries[slot - 1].finger_id = feature;
        g_fpdata.entries[slot - 1].secure_user_id = user;
        g_fpdata.entries[slot - 1].authenticator_id = kAuthenticator;
    }
    Bytes Run(const Bytes& request) {
        Bytes response(kResponse, 0);
        // The first request byte is the command: 49 signs, and anything else goes to the check of
        // command 60.
        if (request[0] == 49) {
            pa_cmd_auth_token(request.data(), static_cast<uint32_t>(request.size()), response.data());
        } else {
            pa_cmd_check_token(request.data(), static_cast<uint32_t>(request.size()), response.data());
        }
        return response;
    }
    // The token with the HMAC OpenSSL makes with the plan's key.
    Bytes Signed(const Bytes& token) const {
        Bytes t = token;
        // The MAC covers bytes 0 to 36 and fills bytes 37 to 68.
        const Bytes mac = OpenSslHmac(plan.key, t.data(), 37);
        std::copy(mac.begin(), mac.end(), t.begin() + 37);
        return t;
    }
    TokenPlan plan;
};

TEST_F(Tokens, SignsAFreshMatchWithTheKeymastersKey) {
    PaAuthNoteRecognition(2);
    const Bytes r = Run(plan.Request());
    EXPECT_EQ(r[2048], 0);
    const Bytes want = Signed(plan.token);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 69), want);
    // Only the token comes back; every response byte from 69 to 2047 stays zero.
    EXPECT_EQ(Bytes(r.begin() + 69, r.begin() + 2048), Bytes(2048 - 69, 0));
    // The log shows lengths only: 0x45 is 69 and 0x20 is 32.
    EXPECT_TRUE(qsee_test::Logged("\"TA1, TEE auth token: (len: 0x0045, 69)\""));
    EXPECT_TRUE(qsee_test::Logged("\"TA2, TEE auth hmac: (len: 0x0020, 32)\""));
    EXPECT_TRUE(qsee_test::Logged("\"appname:talvorkeymaster\n\""));
    // No log line holds the key, the MAC, or token bytes 1 to 24 (challenge, user and
    // authenticator id).
    EXPECT_FALSE(InLog(plan.key));
    EXPECT_FALSE(InLog(Bytes(want.begin() + 37, want.end())));
    EXPECT_FALSE(InLog(Bytes(plan.token.begin() + 1, plan.token.begin() + 25)));

    // The slot 4 finger's own user, after a match of slot 4.
    PaAuthNoteRecognition(4);
    // A time of 7 ms lies before the clock, so the stamp is kept and signed as given.
    plan.token = Token(kUser + 1, 7);
    const Bytes other = Run(plan.Request());
    EXPECT_EQ(other[2048], 0);
    EXPECT_EQ(Bytes(other.begin(), other.begin() + 69), Signed(plan.token));
}

// A zero timestamp becomes the uptime in milliseconds, big-endian, before signing.
TEST_F(Tokens, ZeroTimestampTakesTheUptime) {
    // The 999 µs lie below the next millisecond, so the stamp truncates to 0x12345678 ms.
    qsee_test::SetNowUs(0x12345678ull * 1000 + 999);
    plan.token = Token(kUser, 0);
    PaAuthNoteRecognition(2);
    const Bytes r = Run(plan.Request());
    ASSERT_EQ(r[2048], 0);
    EXPECT_EQ(Bytes(r.begin() + 29, r.begin() + 37), (Bytes{0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}));
    // The returned MAC matches the stamped bytes, which shows the stamp is written before signing.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 69), Signed(Bytes(r.begin(), r.begin() + 69)));
}

// A match vouches for a fingerprint authentication of the finger's user and
// authenticator id, at a time the secure clock has reached: a token that
// claims more is refused, and its request spends the recognition all the same.
// A zero time is stamped with the clock.
TEST_F(Tokens, SignsOnlyWhatTheMatchVouchesFor) {
    std::vector<token_claims::Claim> cases = token_claims::Claims(kNowMs);
    // Beyond the shared claims, any change to the authenticator id must be refused; bytes 17 and
    // 24 are its first and last.
    cases.insert(cases.end(), {
        {"another authenticator id",
         [](Bytes& t) {
             for (int i = 0; i < 8; ++i) t[17 + i] = static_cast<uint8_t>(0xABCDEF0123456789ull >> (8 * i));
         },
         false},
        {"the authenticator id's first byte", [](Bytes& t) { t[17] ^= 0x01; }, false},
        {"the authenticator id's last byte", [](Bytes& t) { t[24] ^= 0x80; }, false},
    });
    for (const token_claims::Claim& c : cases) {
        TokenPlan p = plan;
        c.change(p.token);
        PaAuthNoteRecognition(2);
        qsee_test::ClearLog();
        const Bytes r = Run(p.Request());
        // Claims the match vouches for answer 0; the rest answer 0xFF, with the token bytes zero
        // and no HMAC computed.
        EXPECT_EQ(r[2048], c.signs ? 0 : 0xFF) << c.what;
        if (c.signs) {
            Bytes want = p.token;
            // A claim that leaves the timestamp zero is expected back stamped with kNowMs.
            if (Bytes(want.begin() + 29, want.begin() + 37) == Bytes(8, 0)) token_claims::AtTime(kNowMs)(want);
            EXPECT_EQ(Bytes(r.begin(), r.begin() + 69), Signed(want)) << c.what;
        } else {
            EXPECT_EQ(Bytes(r.begin(), r.begin() + 69), Bytes(69, 0)) << c.what;
            EXPECT_FALSE(qsee_test::Logged("gen hmac, qsee_hmac")) << c.what;
        }
        // Rerunning the unchanged plan without a new recognition shows that each request, signed
        // or refused, used up the match.
        EXPECT_EQ(Run(plan.Request())[2048], 0xFF) << c.what << ": the recognition is spent";
    }
}

TEST_F(Tokens, RefusedRequestsSignNothing) {
    struct Case {
        const char* what;
        std::function<void(TokenPlan&)> change;
        int32_t slot;  // noted before the request
        // Runs after the recognition is noted, to undo or disturb it.
        std::function<void()> before;
    };
    auto none = [] {};
    const Case cases[] = {
        {"forged sender", [](TokenPlan& p) { p.sender = "talvorkeymaste"; }, 2, none},
        {"sender with a longer name", [](TokenPlan& p) { p.sender = "talvorkeymasterx"; }, 2, none},
        {"addressed to another application", [](TokenPlan& p) { p.destination = "alipay"; }, 2, none},
        {"failed decapsulation", [](TokenPlan&) {}, 2,
         [] { qsee_test::FailInterAppCall(qsee_test::InterAppCall::Decapsulate, 1); }},
        {"no match", [](TokenPlan&) {}, 0, none},
        {"a later recognition without match", [](TokenPlan&) {}, 2, [] { PaAuthNoteRecognition(-1); }},
        {"withdrawn by a save", [](TokenPlan&) {}, 2, [] { PaAuthWithdraw(); }},
        {"another user id", [](TokenPlan& p) { p.token = Token(kUser + 1, 5); }, 2, none},
        {"the other finger's user", [](TokenPlan& p) { p.token = Token(kUser, 5); }, 4, none},
        {"slot no longer enrolled", [](TokenPlan&) {}, 2,
         [] { pa_state.records[1].status = PA_SLOT_FREE; }},
        {"no database entry", [](TokenPlan&) {}, 2, [] { g_fpdata.entries[1] = FpdbEntry{}; }},
        {"key message past the request", [](TokenPlan& p) { p.skew = [](uint32_t&, uint32_t& n) { ++n; }; }, 2, none},
        {"offset wrapping round", [](TokenPlan& p) {
             p.skew = [](uint32_t& o, uint32_t&) { o = 0xFFFFFFF0u; };
         }, 2, none},
        {"length wrapping round", [](TokenPlan& p) {
             p.skew = [](uint32_t&, uint32_t& n) { n = 0xFFFFFFFFu; };
         }, 2, none},
        {"empty key message", [](TokenPlan& p) { p.skew = [](uint32_t&, uint32_t& n) { n = 0; }; }, 2, none},
        {"key of 257 bytes", [](TokenPlan& p) { p.key = Bytes(257, 9); }, 2, none},
        {"empty key", [](TokenPlan& p) { p.key.clear(); }, 2, none},
    };
    for (const Case& c : cases) {
        TokenPlan p = plan;
        c.change(p);
        PaAuthNoteRecognition(c.slot);
        c.before();
        qsee_test::ClearLog();
        const Bytes r = Run(p.Request());
        EXPECT_EQ(r[2048], 0xFF) << c.what;
        // The whole response must be zero except the 0xFF at byte 2048.
        EXPECT_EQ(r, [] {
            Bytes z(kResponse, 0);
            z[2048] = 0xFF;
            return z;
        }()) << c.what;
        EXPECT_FALSE(qsee_test::Logged("gen hmac, qsee_hmac")) << c.what;
        EXPECT_FALSE(InLog(p.key)) << c.what;
        // Restores slot 2's entry and record, which two of the cases clear, before the next case.
        g_fpdata.entries[1] = FpdbEntry{kFeature, 0, kUser, kAuthenticator};
        pa_state.records[1].status = PA_SLOT_ENROLLED;
    }
    // Short requests: no token, or no key message after it.
    PaAuthNoteRecognition(2);
    // Each length truncates the same valid request; none may sign, and the token bytes stay zero.
    for (size_t length : {1u, 69u, 70u, 81u}) {
        Bytes request = plan.Request();
        request.resize(length);
        Bytes r(kResponse, 0);
        pa_cmd_auth_token(request.data(), static_cast<uint32_t>(length), r.data());
        EXPECT_EQ(r[2048], 0xFF) << length;
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 69), Bytes(69, 0)) << length;
    }
}

// One token per match: a second request for the same recognition, even one
// refused first, is refused.
TEST_F(Tokens, OneSignaturePerMatch) {
    PaAuthNoteRecognition(2);
    EXPECT_EQ(Run(plan.Request())[2048], 0);
    EXPECT_EQ(Run(plan.Request())[2048], 0xFF);
    PaAuthNoteRecognition(2);
    TokenPlan forged = plan;
    // This refused forged request still spends the recognition, so the genuine request after it is
    // refused too.
    forged.sender = "intruder";
    EXPECT_EQ(Run(forged.Request())[2048], 0xFF);
    EXPECT_EQ(Run(plan.Request())[2048], 0xFF);
    PaAuthNoteRecognition(2);
    EXPECT_EQ(Run(plan.Request())[2048], 0);
}

TEST_F(Tokens, HmacFailureAnswersItsResult) {
    PaAuthNoteRecognition(2);
    qsee_test::FailCrypto(qsee_test::CryptoCall::Hmac, 1, QSEE_ERROR_NOT_SUPPORTED);
    const Bytes r = Run(plan.Request());
    // The relay byte carries the low byte of the crypto error instead of 0xFF.
    EXPECT_EQ(r[2048], static_cast<uint8_t>(QSEE_ERROR_NOT_SUPPORTED & 0xFF));
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 69), Bytes(69, 0));
}

TEST_F(Tokens, KeymasterIsASetting) {
    struct Case {
        Bytes setting;
        std::string sender;
        bool signs;
    };
    // A setting with or without a trailing zero names the sender, and once it is set the default
    // sender no longer signs. An empty setting accepts nobody, a 32-byte setting is not cut to
    // match 31 bytes, and a setting with a zero inside does not match its first part.
    const Case cases[] = {
        {{'w', 'a', 'l', 'l', 'e', 't'}, "wallet", true},
        {{'w', 'a', 'l', 'l', 'e', 't', 0}, "wallet", true},
        {{'w', 'a', 'l', 'l', 'e', 't'}, PA_KEYMASTER_DEFAULT, false},
        {{}, "", false},
        {Bytes(32, 'k'), std::string(31, 'k'), false},
        {{'a', 0, 'b'}, "a", false},
    };
    for (const Case& c : cases) {
        qsee_test::SetSetting("host", PA_KEYMASTER_SETTING, c.setting);
        // pa_auth_init rereads the setting, so each case starts from its own.
        pa_auth_init();
        TokenPlan p = plan;
        p.sender = c.sender;
        PaAuthNoteRecognition(2);
        EXPECT_EQ(Run(p.Request())[2048], c.signs ? 0 : 0xFF) << c.sender;
    }
}

TEST_F(Tokens, CheckAcceptsAnOpenSslTokenAndNothingChanged) {
    plan.command = 60;
    plan.token = Signed(plan.token);
    Bytes r = Run(plan.Request());
    // For the check, the first four bytes are the verdict: zero when valid, all 0xFF when not;
    // byte 2048 is 0 in both cases.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), Bytes(4, 0));
    EXPECT_EQ(r[2048], 0);
    // No recognition is needed to check, and none is spent.
    for (size_t at : {0u, 9u, 30u, 36u, 37u, 68u}) {
        TokenPlan p = plan;
        p.token[at] ^= 0x01;
        r = Run(p.Request());
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), Bytes(4, 0xFF)) << at;
        EXPECT_EQ(r[2048], 0) << at;
    }
    // Checking is not signing: a token that claims what no match vouches for
    // still checks against the HMAC it carries.
    for (const token_claims::Claim& c : token_claims::Claims(kNowMs)) {
        if (c.signs) continue;
        TokenPlan p = plan;
        p.token = Token(kUser, kTokenTimeMs);
        c.change(p.token);
        p.token = Signed(p.token);
        r = Run(p.Request());
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), Bytes(4, 0)) << c.what;
    }
    TokenPlan forged = plan;
    forged.sender = "intruder";
    r = Run(forged.Request());
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), Bytes(4, 0xFF));
    TokenPlan outside = plan;
    // An offset one byte late into the envelope fails the check.
    outside.skew = [](uint32_t& o, uint32_t&) { o += 1; };
    r = Run(outside.Request());
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), Bytes(4, 0xFF));
    // A token signed over a zero timestamp is checked over the uptime instead.
    qsee_test::SetNowUs(5000000);
    TokenPlan zero = plan;
    zero.token = Signed(Token(kUser, 0));
    r = Run(zero.Request());
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), Bytes(4, 0xFF));
    EXPECT_FALSE(InLog(plan.key));
    EXPECT_FALSE(InLog(Bytes(plan.token.begin() + 37, plan.token.end())));
}

TEST(Identifiers, SetAndRead) {
    pa_auth_init();
    Bytes r(kResponse, 0);
    // The top bit of the operation id is set, so the log prints it as a negative decimal.
    Bytes q = TaRequest(15).U64(0x8000000000000123ull).bytes();
    pa_cmd_set_operation_id(q.data(), static_cast<uint32_t>(q.size()));
    EXPECT_EQ(pa_ids.operation_id, 0x8000000000000123ull);
    EXPECT_TRUE(qsee_test::Logged("\"SET operation_id = -9223372036854775517\""));
    // A request cut to 8 bytes leaves the stored value as it was.
    pa_cmd_set_operation_id(q.data(), 8);
    EXPECT_EQ(pa_ids.operation_id, 0x8000000000000123ull);

    q = TaRequest(50).U64(0x1122334455667788ull).bytes();
    pa_cmd_set_challenge(q.data(), static_cast<uint32_t>(q.size()));
    // The 5-byte request is ignored, and the getter answers the low word first: 0x55667788, then
    // 0x11223344.
    pa_cmd_set_challenge(q.data(), 5);
    pa_cmd_get_challenge(r.data());
    EXPECT_EQ(pa_test::ResponseWord(r, 0), 0x55667788);
    EXPECT_EQ(pa_test::ResponseWord(r, 1), 0x11223344);

    q = TaRequest(56).U64(kUser).bytes();
    // Prefilled with 0x33, so a zero at byte 2048 shows that the handler wrote it.
    r.assign(kResponse, 0x33);
    pa_cmd_set_secure_user_id(q.data(), static_cast<uint32_t>(q.size()), r.data());
    EXPECT_EQ(pa_ids.secure_user_id, kUser);
    EXPECT_EQ(r[2048], 0);
    pa_cmd_set_secure_user_id(q.data(), 4, r.data());
    EXPECT_EQ(r[2048], 0xFF);
    EXPECT_EQ(pa_ids.secure_user_id, kUser);
}

// Command 61: a non-zero value from the secure random source, whatever it
// gives; nothing when it fails.
TEST(Identifiers, RandomValuesAreNeverZero) {
    struct Case {
        qsee_test::RandomMode mode;
        Bytes given;
        uint8_t relay;
        Bytes value;
    };
    Bytes zeros_then(16, 0);
    for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8}) zeros_then.push_back(b);
    // A zero or failing source answers 0xFF and eight zero bytes. With given bytes, all-zero draws
    // are passed over: 16 zeros followed by 1 to 8 give 1 to 8, while 40 zeros end in a refusal.
    const Case cases[] = {
        {qsee_test::RandomMode::Zero, {}, 0xFF, Bytes(8, 0)},
        {qsee_test::RandomMode::Fail, {}, 0xFF, Bytes(8, 0)},
        {qsee_test::RandomMode::Given, zeros_then, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {qsee_test::RandomMode::Given, Bytes(40, 0), 0xFF, Bytes(8, 0)},
    };
    for (const Case& c : cases) {
        qsee_test::SetRandomMode(c.mode);
        if (!c.given.empty()) qsee_test::GiveRandomBytes(c.given);
        Bytes r(kResponse, 0);
        pa_cmd_random(r.data());
        EXPECT_EQ(r[2048], c.relay);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 8), c.value);
    }
    qsee_test::SetRandomMode(qsee_test::RandomMode::Seeded);
    for (int i = 0; i < 200; ++i) {
        Bytes r(kResponse, 0);
        pa_cmd_random(r.data());
        ASSERT_EQ(r[2048], 0);
        ASSERT_NE(Bytes(r.begin(), r.begin() + 8), Bytes(8, 0));
    }
}

// Command 58 around a test double of command 7's save.
struct SaveDouble {
    // These static members persist across tests; the test resets calls and result before use.
    static inline int calls = 0;
    static inline uint64_t authenticator = 0;
    static inline int64_t result = 3;
    static int64_t Save(uint64_t authenticator_id, uint8_t* response) {
        ++calls;
        authenticator = authenticator_id;
        // The result goes little-endian into bytes 0 to 7.
        for (int i = 0; i < 8; ++i) response[i] = static_cast<uint8_t>(static_cast<uint64_t>(result) >> (8 * i));
        response[8] = 0x77;  // word 2, the new feature id
        return result;
    }
};

TEST(SaveWithIds, DrawsTheAuthenticatorIdFirst) {
    pa_auth_set_save(&SaveDouble::Save);
    pa_auth_init();
    pa_ids.secure_user_id = kUser;
    qsee_test::SetRandomMode(qsee_test::RandomMode::Given);
    // The first eight zero bytes are passed over; the next eight, read little-endian, give
    // 0x8070605040302010.
    qsee_test::GiveRandomBytes({0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80});
    PaAuthNoteRecognition(1);
    SaveDouble::calls = 0;
    SaveDouble::result = 3;
    Bytes r(kResponse, 0);
    pa_cmd_save_with_ids(r.data());
    EXPECT_EQ(SaveDouble::calls, 1);
    EXPECT_EQ(SaveDouble::authenticator, 0x8070605040302010ull);
    EXPECT_EQ(pa_test::ResponseWord(r, 0), 3);
    // Word 1 is the high half of the 64-bit result 3. Words 4 to 7 add the authenticator id and
    // the secure user id, low word first.
    EXPECT_EQ(pa_test::ResponseWord(r, 1), 0);
    EXPECT_EQ(r[8], 0x77);
    EXPECT_EQ(pa_test::ResponseWord(r, 4), 0x40302010);
    EXPECT_EQ(pa_test::ResponseWord(r, 5), static_cast<int32_t>(0x80706050u));
    EXPECT_EQ(pa_test::ResponseWord(r, 6), static_cast<int32_t>(kUser & 0xFFFFFFFFu));
    EXPECT_EQ(pa_test::ResponseWord(r, 7), static_cast<int32_t>(kUser >> 32));
    EXPECT_EQ(pa_ids.authenticator_id, 0x8070605040302010ull);

    // A failed source saves nothing; a failed save answers its own words only.
    qsee_test::SetRandomMode(qsee_test::RandomMode::Fail);
    r.assign(kResponse, 0);
    pa_cmd_save_with_ids(r.data());
    // With no random value the save is never called, and words 0 and 1 carry -1.
    EXPECT_EQ(SaveDouble::calls, 1);
    EXPECT_EQ(pa_test::ResponseWord(r, 0), -1);
    EXPECT_EQ(pa_test::ResponseWord(r, 1), -1);
    EXPECT_EQ(Bytes(r.begin() + 8, r.end()), Bytes(kResponse - 8, 0));
    qsee_test::SetRandomMode(qsee_test::RandomMode::Seeded);
    SaveDouble::result = -1;
    r.assign(kResponse, 0);
    pa_cmd_save_with_ids(r.data());
    EXPECT_EQ(SaveDouble::calls, 2);
    EXPECT_EQ(pa_test::ResponseWord(r, 0), -1);
    EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 32), Bytes(16, 0));
    // A failed save stores no new authenticator id: the one from the first save remains.
    EXPECT_EQ(pa_ids.authenticator_id, 0x8070605040302010ull);

    // Without a save function, the command answers -1 and calls nothing.
    pa_auth_set_save(nullptr);
    r.assign(kResponse, 0);
    pa_cmd_save_with_ids(r.data());
    EXPECT_EQ(SaveDouble::calls, 2);
    EXPECT_EQ(pa_test::ResponseWord(r, 0), -1);
}

TEST(AuthResult, RecordOfEachRecognition) {
    qsee_test::SetNowUs(4242000);
    EXPECT_EQ(pa_set_auth_result(1, 0x1234, 0x99), 0);
    EXPECT_EQ(pa_set_auth_result(1, 0x1234, 0), 0);
    EXPECT_EQ(pa_set_auth_result(0, 0x1234, 0x99), 0);
    qsee_test::SetBioResult(-7);
    // A library failure turns into -1, yet the record is still reported, making four reports in
    // all.
    EXPECT_EQ(pa_set_auth_result(0, 0, 0), -1);
    const auto reports = qsee_test::BioReports();
    ASSERT_EQ(reports.size(), 4u);
    // The record is 32 bytes: result at 4, PA_AUTH_MAGIC at 8, finger at 16 and operation id at
    // 24, in host byte order.
    auto record = [](uint8_t result, uint32_t finger, uint64_t op) {
        Bytes r(32, 0);
        r[4] = result;
        const uint32_t magic = PA_AUTH_MAGIC;
        std::memcpy(&r[8], &magic, 4);
        std::memcpy(&r[16], &finger, 4);
        std::memcpy(&r[24], &op, 8);
        return r;
    };
    EXPECT_EQ(reports[0].record, record(1, 0x1234, 0x99));
    // A zero operation id is replaced by the uptime in milliseconds: 4242000 µs gives 4242.
    EXPECT_EQ(reports[1].record, record(1, 0x1234, 4242));
    // Any non-match reports 0xFFFFFFFF as both finger and operation id, whatever was passed.
    EXPECT_EQ(reports[2].record, record(0, 0xFFFFFFFFu, 0xFFFFFFFFull));
    EXPECT_EQ(reports[3].record, record(0, 0xFFFFFFFFu, 0xFFFFFFFFull));
    EXPECT_FALSE(reports[0].extra.has_value());
    EXPECT_TRUE(qsee_test::Logged("\"setting authentication result, -7\""));
}

// The commands through the application as the secure world runs it.
TEST(AuthCommands, ThroughTheHandler) {
    auto sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    // The simulated sensor on SPI device 2 lets the application boot through the runner.
    qsee_test::AttachSpiDevice(2, sensor);
    qsee_test::TaRunner runner{PELLORAPP_OBJECT, "fingerprint"};
    ASSERT_TRUE(runner.Boot());
    runner.Send(TaRequest(50).U64(0xFEDCBA9876543210ull), kResponse);
    Bytes r = runner.Send(TaRequest(51), kResponse);
    EXPECT_EQ(pa_test::ResponseWord(r, 0), 0x76543210);
    EXPECT_EQ(pa_test::ResponseWord(r, 1), static_cast<int32_t>(0xFEDCBA98u));
    r = runner.Send(TaRequest(61), kResponse);
    EXPECT_EQ(r[2048], 0);
    EXPECT_NE(Bytes(r.begin(), r.begin() + 8), Bytes(8, 0));
    TokenPlan plan;
    // The request is addressed to this application's own name, yet refused because nothing has
    // been recognised since boot.
    plan.destination = "fingerprint";
    r = runner.Send(plan.Request(), kResponse);
    EXPECT_EQ(r[2048], 0xFF);  // no recognition
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 69), Bytes(69, 0));
    runner.Shutdown();
    // Shutdown must leave no heap block of the application.
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

}  // namespace
