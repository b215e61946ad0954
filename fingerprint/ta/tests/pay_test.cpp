// The payment bridge: the finger-list file, the notifications after a
// recognition and the auth token of command 51 with its report, through the
// command handler where a command drives them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "inprocess_service.h"
#include "pz_pay.h"
#include "token_claims.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kApp = "vi7730";
const std::string kListPath = "/persist/data/ifaa_fplist";
// The tokens' time; the secure clock reads a second later.
constexpr uint64_t kTokenTimeMs = 0x0000018C12345678ull;
constexpr uint64_t kNowMs = kTokenTimeMs + 1000;

// Pay is a fixture over the in-process service. Each test starts with the running application
// named kApp and with the enrolment slots replaced by the two fingers that Fresh sets up.
class Pay : public InProcessService {
protected:
    void SetUp() override {
        // The running application is named before the base SetUp starts the service.
        qsee_test::SetRunningApp(kApp);
        InProcessService::SetUp();
        Fresh();
    }
    // Only status 2 counts as an enrolled finger in ListOfSlots; status 3 is an enrolment still in
    // progress. The secure user id is split into two halves. For example, low 0x89ABCDEF with high
    // 0x01234567 gives the 64-bit user 0x0123456789ABCDEF that Plan puts in its tokens.
    static void Enrol(int slot, int32_t feature_id, uint32_t user_low, uint32_t user_high) {
        fp_enroll_record& r = pz_state.gFpEnrollRecords[slot];
        r.status = 2;
        r.feature_id = feature_id;
        r.secure_user_id[0] = user_low;
        r.secure_user_id[1] = user_high;
    }
    // Writes the n lowest bytes of v, low byte first. For example, 202 as four bytes becomes CA 00
    // 00 00.
    static void PutLe(Bytes& b, size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    // The finger list as the test reads the slots: count, then the enrolled feature ids.
    static Bytes ListOfSlots(bool whole) {
        // 24 bytes hold the count word and up to five feature ids.
        Bytes list(24, 0);
        uint32_t count = 0;
        for (const fp_enroll_record& r : pz_state.gFpEnrollRecords) {
            // The post-increment puts the nth enrolled id at byte 4 + 4n, in slot order.
            if (r.status == 2) PutLe(list, 4 + 4 * count++, static_cast<uint32_t>(r.feature_id), 4);
        }
        PutLe(list, 0, count, 4);
        // The trimmed form has no zero padding. With the two fingers from Fresh it is 12 bytes: 2,
        // 201, 202.
        if (!whole) list.resize(4 + 4 * count);
        return list;
    }
    // Counts the writes to the list file recorded in the journal. Callers clear the journal first,
    // so the count covers only the step being tested.
    static size_t ListWrites() {
        size_t n = 0;
        for (const auto& e : qsee_test::Journal()) n += e.path == kListPath && e.op == "write" ? 1 : 0;
        return n;
    }
    // Deletes the host copy, so the case that follows starts with no list file.
    static void RemoveList() { std::filesystem::remove(qsee_test::HostPath(kListPath)); }
    // Reads 8 bytes little-endian. The tests use it for the token's challenge at byte 1 and its
    // user id at byte 9.
    static uint64_t GetLe64(const Bytes& b, size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
        return v;
    }
    // Two enrolled fingers and a payment state as start-up leaves it.
    static void Fresh() {
        // Every slot is cleared first, so slots changed by an earlier case in the same test do not
        // carry over.
        for (fp_enroll_record& r : pz_state.gFpEnrollRecords) r = fp_enroll_record{};
        // Slot 0's user id is 0x0000000200000001. The case "another finger's user id" uses it.
        Enrol(0, 201, 0x00000001u, 0x00000002u);
        Enrol(1, 202, 0x89ABCDEFu, 0x01234567u);
        // pay_init is given the records only after they are filled.
        pay_init(pz_state.gFpEnrollRecords);
    }
    static void Recognise(int32_t finger_id, uint8_t result = 1) {
        // Pay type 0, the given result and finger id, and no response buffer.
        // NotificationsAfterARecognition shows that pay type 0 writes no notification.
        const pay_recognition_record record = {0, result, finger_id, 300, 0, nullptr};
        pay_finger_recognized(&record, nullptr, nullptr);
    }
};

TEST_F(Pay, FingerListFileFollowsSlots) {
    // Slot 4 is enrolled with feature id 205, after the two fingers in slots 0 and 1.
    Enrol(4, 205, 5, 6);
    pz_state.gFpEnrollRecords[3].status = 3;  // an enrolment in progress is no finger yet
    pz_state.gFpEnrollRecords[3].feature_id = 204;
    sync_finger_list(1);
    // The count is 3 and the ids are 201, 202 and 205. Slot 3's 204 is left out because its status
    // is 3.
    EXPECT_EQ(File("ifaa_fplist"), (Bytes{3, 0, 0, 0, 201, 0, 0, 0, 202, 0, 0, 0, 205, 0, 0, 0}));
    // Once no slot has status 2, the file holds only a zero count.
    for (fp_enroll_record& r : pz_state.gFpEnrollRecords) r.status = 1;
    sync_finger_list(1);
    EXPECT_EQ(File("ifaa_fplist"), Bytes(4, 0));

    // No records (before start-up's pay_init): logged, nothing written.
    qsee_test::ClearJournal();
    // pay_init with null records stands for the state before start-up.
    pay_init(nullptr);
    sync_finger_list(1);
    EXPECT_TRUE(qsee_test::Logged("[PAY]Bad arguments, the fp_enroll_record is null"));
    EXPECT_EQ(ListWrites(), 0u);
}

// Saves and deletions rewrite the list whatever their outcome; other commands
// leave it alone.
TEST_F(Pay, SavesAndDeletionsRewriteTheList) {
    // The first request byte is the command id: 7 save, 12 deletion, 8 finger name, 61 group
    // change, and 62, which is not one of these.
    const struct {
        const char* what;
        Bytes request;
        bool rewrites;
    } cases[] = {
        {"save", {7, 1, 0, 0, 0, 2, 0, 0, 0}, true},
        {"deletion", {12, 0, 0, 0, 0}, true},
        {"finger name", {8, 1, 0, 0, 0}, false},
        {"group change", {61, 0, 0, 0, 0}, false},
        {"unknown id", {62}, false},
    };
    for (const auto& c : cases) {
        // The list file is removed before each case, so a rewrite shows up both as a journal write
        // and as a new file.
        RemoveList();
        qsee_test::ClearJournal();
        Command(c.request);
        EXPECT_EQ(ListWrites(), c.rewrites ? 1u : 0u) << c.what;
        if (c.rewrites) {
            // A rewrite writes the trimmed list, not the padded 24-byte form.
            EXPECT_EQ(File("ifaa_fplist"), ListOfSlots(false)) << c.what;
        }
    }
    // Command 62 still reached pay_received_command, as its log line shows.
    EXPECT_TRUE(qsee_test::Logged("[PAY]enter pay_received_command:command=62"));
    // A request the handler refuses ran nothing, so there is nothing to follow.
    qsee_test::ClearJournal();
    // A lone command byte is too short for a save request, and the handler refuses it.
    Bytes in = {7};
    Bytes out(100, 0);
    pz_tz_app_cmd_handler(in.data(), 1, out.data(), 100);
    EXPECT_EQ(ListWrites(), 0u);

    qsee_test::ClearLog();
    // A null command with length 0 is logged and ignores the output buffer.
    pay_received_command(nullptr, 0, out.data(), 100);
    EXPECT_TRUE(qsee_test::Logged("[PAY]arguments is not valid. cmd is null"));
}

// A non-forced sync leaves a file that holds the current list; anything else
// is rewritten. Open and write failures are logged only.
TEST_F(Pay, NonForcedSyncWritesOnlyWhatDiffers) {
    // Two forms of the same list: current has no padding, whole is padded with zero words to 24
    // bytes.
    const Bytes current = ListOfSlots(false);
    const Bytes whole = ListOfSlots(true);
    const struct {
        const char* what;
        std::optional<Bytes> held;
        bool writes;
    } cases[] = {
        {"current", current, false},
        {"current with its zero words", whole, false},
        {"absent", std::nullopt, true},
        {"another id", Bytes{2, 0, 0, 0, 201, 0, 0, 0, 203, 0, 0, 0}, true},
        {"missing its last id", Bytes(current.begin(), current.end() - 4), true},
        {"empty", Bytes{}, true},
    };
    for (const auto& c : cases) {
        RemoveList();
        // In the "absent" case the file stays missing.
        if (c.held) qsee_test::WriteHostFile(kListPath, *c.held);
        qsee_test::ClearJournal();
        sync_finger_list(0);
        EXPECT_EQ(ListWrites(), c.writes ? 1u : 0u) << c.what;
        // A rewrite always leaves the trimmed form; when nothing is written, the file keeps its
        // held bytes.
        EXPECT_EQ(File("ifaa_fplist"), c.writes ? current : *c.held) << c.what;
    }
    // With no finger the current list is the count 0 alone: an empty file is not it.
    for (fp_enroll_record& r : pz_state.gFpEnrollRecords) r.status = 1;
    // An empty file is not the 4-byte zero count, so the sync below has to rewrite it.
    qsee_test::WriteHostFile(kListPath, {});
    sync_finger_list(0);
    EXPECT_EQ(File("ifaa_fplist"), Bytes(4, 0));

    qsee_test::ClearLog();
    // A short write makes sync_finger_list log the write error, and the success line must not
    // follow.
    qsee_test::ShortWrite(1, 2);
    sync_finger_list(1);
    EXPECT_TRUE(qsee_test::Logged("[PAY]write_fp_list fplist write error"));
    EXPECT_FALSE(qsee_test::Logged("[PAY]fplist write success"));
    // When opening the list file fails, the sync only logs the error.
    qsee_test::FailOpenOf(kListPath);
    sync_finger_list(1);
    EXPECT_TRUE(qsee_test::Logged("[PAY]write_fp_list fplist open error"));
}

// The notification a recognition leaves at response byte 160 (out length 511).
TEST_F(Pay, NotificationsAfterARecognition) {
    // The notification area is bytes 160 to 670 of a 2049-byte response. Bytes outside it must
    // keep the 0xEE fill.
    constexpr size_t kAt = 160;
    constexpr uint32_t kRoom = 511;
    // 123,456,789,012 µs is the uptime 123,456,789 ms that the alipay notification carries at byte
    // 16.
    qsee_test::SetNowUs(123456789012ull);  // uptime 123,456,789 ms
    // The alipay notification is 24 bytes: the magic, 1, finger id 202, then 8 zero bytes at 8 to
    // 15, then the uptime in ms at 16.
    Bytes alipay(24, 0);
    PutLe(alipay, 0, PAY_ALIPAY_MAGIC, 4);
    PutLe(alipay, 4, 1, 4);
    PutLe(alipay, 8, 202, 4);
    PutLe(alipay, 16, 123456789, 8);
    // The wechat notification is 40 bytes: finger id 202, then the 8-byte challenge at byte 4,
    // then zeros.
    Bytes wechat(40, 0);
    PutLe(wechat, 0, 202, 4);
    PutLe(wechat, 4, 0x1122334455667788ull, 8);
    const struct {
        const char* what;
        int32_t pay_type;
        uint64_t challenge;
        bool fail_encapsulation;
        const char* destination;  // null: no envelope
        Bytes plain;              // what lies at the front otherwise
        bool untouched;
    } cases[] = {
        {"alipay", 1, 0, false, "alipay", alipay, false},
        {"alipay, encapsulation fails", 1, 0, true, nullptr, alipay, false},
        {"no payment", 0, 0, false, nullptr, {}, true},
        {"wechat without a challenge", 3, 0, false, nullptr, {}, false},
        {"wechat", 3, 0x1122334455667788ull, false, "keymaster", wechat, false},
        {"wechat, encapsulation fails", 3, 0x1122334455667788ull, true, nullptr, {}, false},
    };
    for (const auto& c : cases) {
        Bytes response(2049, 0xEE);
        uint32_t length = kRoom;
        // The challenge is set for each case. A zero challenge stands for one that was never set,
        // and then no wechat notification is written.
        g_wechat_challenge = c.challenge;
        // The next encapsulation fails. A failed alipay envelope leaves the plain notification in
        // its place; a failed wechat envelope leaves only zeros.
        if (c.fail_encapsulation) qsee_test::FailInterAppCall(qsee_test::InterAppCall::Encapsulate, 1);
        qsee_test::ClearLog();
        const pay_recognition_record record = {c.pay_type, 1, 202, 300, 0, nullptr};
        pay_finger_recognized(&record, response.data() + kAt, &length);
        // Nothing is written before offset 160.
        for (size_t i = 0; i < kAt; ++i) ASSERT_EQ(response[i], 0xEE) << c.what;
        // Nothing is written past 160 + 511.
        for (size_t i = kAt + kRoom; i < response.size(); ++i) ASSERT_EQ(response[i], 0xEE) << c.what;
        if (c.untouched) {
            EXPECT_EQ(Bytes(response.begin() + kAt, response.begin() + kAt + kRoom), Bytes(kRoom, 0xEE)) << c.what;
            continue;
        }
        // Without an envelope, the bytes used are the plain notification. With an envelope, they
        // are the length that pay_finger_recognized reports back through length.
        size_t used = c.plain.size();
        if (c.destination != nullptr) {
            used = length;
            // The envelope has to open as a message from kApp to the expected destination, and its
            // payload must equal the plain notification.
            const auto opened = qsee_test::OpenEnvelope(Bytes(response.begin() + kAt, response.begin() + kAt + used));
            ASSERT_TRUE(opened.has_value()) << c.what;
            EXPECT_EQ(opened->sender, kApp);
            EXPECT_EQ(opened->destination, c.destination);
            EXPECT_EQ(opened->payload, c.plain) << c.what;
        } else {
            EXPECT_EQ(Bytes(response.begin() + kAt, response.begin() + kAt + used), c.plain) << c.what;
        }
        // Whatever the case wrote, the rest of the 511 bytes is zeroed.
        EXPECT_EQ(Bytes(response.begin() + kAt + used, response.begin() + kAt + kRoom), Bytes(kRoom - used, 0))
            << c.what;
    }
    EXPECT_TRUE(qsee_test::Logged("WECHAT qsee_encapsulate_inter_app_message error, ret : 0xffffffff"));
    // With a zero challenge, a wechat recognition only logs that the challenge was not set.
    g_wechat_challenge = 0;
    const pay_recognition_record record = {3, 1, 202, 300, 0, nullptr};
    uint32_t length = kRoom;
    Bytes out(kRoom, 0xEE);
    pay_finger_recognized(&record, out.data(), &length);
    EXPECT_TRUE(qsee_test::Logged("WECHAT wechat_notify_recognize_result:34, g_wechat_challenge hasn't been set."));
}

// ---- Command 51 ----

struct TokenPlan {
    // A 69-byte token as built by AuthToken::Token.
    Bytes token;
    // The key carried by the envelope. Plan fills it with 0xC0 to 0xDF.
    Bytes key = Bytes(32, 0);
    std::string sender = "keymaster";
    // The envelope is addressed to this application by default.
    std::string destination = kApp;
    bool recognise = true;
    uint8_t recognition_result = 1;
    int32_t finger = 202;
    // Changes the built envelope before it goes into the request.
    std::function<void(Bytes&)> tamper_envelope;
    std::function<void(Bytes&)> tamper_request;  // after the envelope is in place
    bool fail_hmac = false;
    // Each command here is sent through Command after the recognition and before the token
    // request.
    std::vector<Bytes> between;                  // commands between the recognition and the token
    // Each earlier token is the same request sent again, and each one is reported.
    int tokens_before = 0;                        // tokens asked for before this one
};

// AuthToken runs command 51 from a recognition to a 2049-byte response. Byte 2048 holds the relay:
// 0 when the token is signed, 0xFF when it is refused, and 0x80 when the handler rejects a short
// request.
class AuthToken : public Pay {
protected:
    void SetUp() override {
        Pay::SetUp();
        qsee_test::SetNowUs(kNowMs * 1000);
    }
    // Layout: byte 0 is 2, the challenge is at bytes 1 to 8, the user id at 9 to 16 and the
    // authenticator id at 17 to 24. PutFingerprint adds the time claim. The signed part is bytes 0
    // to 36, and the 32-byte HMAC goes at bytes 37 to 68.
    static Bytes Token(uint64_t challenge, uint64_t user) {
        Bytes t(69, 0x5A);  // the HMAC field comes filled: a refusal must zero it
        t[0] = 2;
        PutLe(t, 1, challenge, 8);
        PutLe(t, 9, user, 8);
        PutLe(t, 17, 0x0BADF00DCAFEull, 8);
        token_claims::PutFingerprint(t, kTokenTimeMs);
        return t;
    }
    static Bytes Hmac(const Bytes& key, const Bytes& data) {
        uint8_t mac[32];
        unsigned int length = 0;
        // HMAC-SHA256, so length comes back as 32. An empty key passes a size of 0.
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac, &length);
        return Bytes(mac, mac + length);
    }
    // The request is the command byte 51, the token at bytes 1 to 69, three words at 70 to 81, and
    // the envelope from byte 82. The word offsets used in the tests count from the token's start:
    // 73 is the offset word and 77 is the length word.
    static Bytes Request(const Bytes& token, const Bytes& envelope) {
        Bytes r = {51};
        r.insert(r.end(), token.begin(), token.end());
        Bytes words(12, 0);
        // The status word.
        PutLe(words, 0, 0, 4);
        PutLe(words, 4, 12, 4);  // from the status word: right after the three words
        PutLe(words, 8, envelope.size(), 4);
        r.insert(r.end(), words.begin(), words.end());
        r.insert(r.end(), envelope.begin(), envelope.end());
        return r;
    }
    Bytes Run(const TokenPlan& plan) {
        // The order is: recognition, intermediate commands, then envelope, request and tampering,
        // then earlier tokens, which spend the recognition. The HMAC failure is set up just before
        // the final command, so only that command is affected.
        if (plan.recognise) Recognise(plan.finger, plan.recognition_result);
        for (const Bytes& b : plan.between) Command(b);
        Bytes envelope = qsee_test::MakeEnvelope(plan.sender, plan.destination, plan.key);
        if (plan.tamper_envelope) plan.tamper_envelope(envelope);
        Bytes request = Request(plan.token, envelope);
        if (plan.tamper_request) plan.tamper_request(request);
        for (int i = 0; i < plan.tokens_before; ++i) Command(request);
        if (plan.fail_hmac) qsee_test::FailCrypto(qsee_test::CryptoCall::Hmac, 1);
        return Command(request);
    }
    static TokenPlan Plan(uint64_t challenge = 0x0102030405060708ull) {
        TokenPlan plan;
        // The user 0x0123456789ABCDEF is slot 1's, and slot 1 is feature 202, the finger that
        // Recognise matches by default.
        plan.token = Token(challenge, 0x0123456789ABCDEFull);
        // The key is 0xC0, 0xC1, …, 0xDF.
        for (size_t i = 0; i < plan.key.size(); ++i) plan.key[i] = static_cast<uint8_t>(0xC0 + i);
        return plan;
    }
    // The last report: method, result, user id, entity id, transaction id.
    static void ExpectReport(uint8_t result, uint64_t user, uint64_t entity, uint64_t transaction,
                             const std::optional<Bytes>& extra, const char* what) {
        // Only the last report is compared. Bytes 0 to 3 and 5 to 7 of the expected record stay
        // zero.
        const auto reports = qsee_test::BioReports();
        ASSERT_FALSE(reports.empty()) << what;
        Bytes record(32, 0);
        record[4] = result;
        PutLe(record, 8, user, 8);
        PutLe(record, 16, entity, 8);
        PutLe(record, 24, transaction, 8);
        EXPECT_EQ(reports.back().record, record) << what;
        EXPECT_EQ(reports.back().extra, extra) << what;
    }
};

TEST_F(AuthToken, SignsAfterAMatchWithTheSavedUserAndTheKeymastersKey) {
    // Both a non-zero challenge and a zero challenge sign.
    for (const uint64_t challenge : {0x0102030405060708ull, 0ull}) {
        const TokenPlan plan = Plan(challenge);
        const Bytes response = Run(plan);
        Bytes expected = plan.token;
        // The expected HMAC covers bytes 0 to 36 of the token as sent.
        const Bytes mac = Hmac(plan.key, Bytes(plan.token.begin(), plan.token.begin() + 37));
        std::copy(mac.begin(), mac.end(), expected.begin() + 37);
        EXPECT_EQ(Bytes(response.begin(), response.begin() + 69), expected);
        EXPECT_EQ(response[2048], 0);
        // Nothing past the token is written in a signed response.
        for (size_t i = 69; i < 2048; ++i) ASSERT_EQ(response[i], 0) << i;
        // The report: the finger list as extra data only for a zero challenge.
        ExpectReport(1, 0x0123456789ABCDEFull, 202, challenge,
                     challenge == 0 ? std::optional<Bytes>(ListOfSlots(true)) : std::nullopt, "signed");
    }
    // One report for each token.
    EXPECT_EQ(qsee_test::BioReports().size(), 2u);
    // No key byte reaches the log.
    for (const auto& line : qsee_test::LogLines()) {
        // The first key bytes must not appear as hex in any log line, in either case.
        EXPECT_EQ(line.text.find("c0c1c2c3"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("C0C1C2C3"), std::string::npos) << line.text;
    }
}

// Each condition broken alone refuses the token: sent back with a zero HMAC,
// relay 0xFF, reported with result 0.
TEST_F(AuthToken, EachSigningConditionRefusesAlone) {
    // Toggles the low bit of byte `at`.
    const auto flip = [](size_t at) { return [at](Bytes& b) { b[at] ^= 0x01; }; };
    // Writes a 32-bit word at token offset `at`, which is byte 1 + at of the request.
    const auto field = [](size_t at, uint32_t v) {
        return [at, v](Bytes& r) { PutLe(r, 1 + at, v, 4); };
    };
    struct Case {
        const char* what;
        std::function<void(TokenPlan&)> change;
        // With no recognition since start the entity is 0; otherwise it is the recognised finger,
        // even when that finger is no longer enrolled.
        int32_t entity;  // the finger id the report carries
    };
    const Case cases[] = {
        {"forged sender", [](TokenPlan& p) { p.sender = "alipay"; }, 202},
        {"sender a prefix of the keymaster", [](TokenPlan& p) { p.sender = "keymaste"; }, 202},
        {"for another application", [](TokenPlan& p) { p.destination = "pellorapp"; }, 202},
        {"tampered envelope, header", [&](TokenPlan& p) { p.tamper_envelope = flip(5); }, 202},
        {"tampered envelope, key", [&](TokenPlan& p) { p.tamper_envelope = flip(90); }, 202},
        {"tampered envelope, tag", [&](TokenPlan& p) { p.tamper_envelope = [](Bytes& b) { b.back() ^= 0x80; }; }, 202},
        {"empty key", [](TokenPlan& p) { p.key.clear(); }, 202},
        {"key message one byte past the request",
         [](TokenPlan& p) { p.tamper_request = [](Bytes& r) { PutLe(r, 1 + 77, r.size() - 82 + 1, 4); }; }, 202},
        {"key message offset past the request", [&](TokenPlan& p) { p.tamper_request = field(73, 4000); }, 202},
        {"offset and length wrap", [&](TokenPlan& p) {
             p.tamper_request = [](Bytes& r) {
                 // 0xFFFFFFFF − 68 = 0xFFFFFFBB, and 69 + 0xFFFFFFBB = 0x100000000, which is 0 in
                 // 32 bits.
                 PutLe(r, 1 + 73, 0xFFFFFFFFu - 68u, 4);  // 69 + offset wraps to 0 in 32 bits
             };
         }, 202},
        {"length wraps", [&](TokenPlan& p) { p.tamper_request = field(77, 0xFFFFFFFFu); }, 202},
        {"key message empty", [&](TokenPlan& p) { p.tamper_request = field(77, 0); }, 202},
        {"second token for one recognition", [](TokenPlan& p) { p.tokens_before = 1; }, 202},
        {"another user id", [](TokenPlan& p) { p.token[9] ^= 0x01; }, 202},
        {"another user id, its last byte", [](TokenPlan& p) { p.token[16] ^= 0x01; }, 202},
        {"another user id, its high word", [](TokenPlan& p) { PutLe(p.token, 13, 0x01234568u, 4); }, 202},
        {"another finger's user id", [](TokenPlan& p) { PutLe(p.token, 9, 0x0000000200000001ull, 8); }, 202},
        {"no recognition since start", [](TokenPlan& p) { p.recognise = false; }, 0},
        {"failed recognition", [](TokenPlan& p) { p.recognition_result = 0; }, 202},
        {"recognised finger no longer enrolled", [](TokenPlan& p) { p.finger = 209; }, 209},
        {"save since", [](TokenPlan& p) { p.between = {{7, 0, 0, 0, 0, 0, 0, 0, 0}}; }, 202},
        {"deletion since", [](TokenPlan& p) { p.between = {{12, 0, 0, 0, 0}}; }, 202},
        {"group change since", [](TokenPlan& p) { p.between = {{61, 1, 0, 0, 0}}; }, 202},
        {"HMAC call fails", [](TokenPlan& p) { p.fail_hmac = true; }, 202},
    };
    for (const Case& c : cases) {
        // Fresh restores the slots and payment state, so each case breaks exactly one condition.
        Fresh();
        const size_t reports = qsee_test::BioReports().size();
        TokenPlan plan = Plan();
        c.change(plan);
        const Bytes response = Run(plan);
        Bytes expected = plan.token;
        // A refusal zeroes bytes 37 to 68. Token filled them with 0x5A, so zeros prove they were
        // overwritten.
        std::fill(expected.begin() + 37, expected.end(), 0);
        EXPECT_EQ(Bytes(response.begin(), response.begin() + 69), expected) << c.what;
        EXPECT_EQ(response[2048], 0xFF) << c.what;
        // The report's transaction is the token's challenge and its user is the token's user id,
        // even when these were tampered with.
        ExpectReport(0, GetLe64(plan.token, 9), static_cast<uint32_t>(c.entity), GetLe64(plan.token, 1), std::nullopt,
                     c.what);
        // Each token sent adds exactly one report.
        EXPECT_EQ(qsee_test::BioReports().size() - reports, static_cast<size_t>(plan.tokens_before + 1)) << c.what;
    }
}

// A match vouches for a fingerprint authentication at a time the secure clock
// has reached; the authenticator id, which this application does not keep, is
// signed as sent. A token that claims more is refused and reported with
// result 0, and its request spends the recognition all the same.
// A zero time is signed as it stands.
TEST_F(AuthToken, SignsOnlyWhatTheMatchVouchesFor) {
    std::vector<token_claims::Claim> cases = token_claims::Claims(kNowMs);
    // The authenticator id is not checked, so any value at bytes 17 to 24 still signs.
    cases.push_back({"any authenticator id", [](Bytes& t) { PutLe(t, 17, 0xABCDEF0123456789ull, 8); }, true});
    for (const token_claims::Claim& c : cases) {
        Fresh();
        TokenPlan plan = Plan();
        c.change(plan.token);
        const Bytes response = Run(plan);
        Bytes expected = plan.token;
        const Bytes mac = Hmac(plan.key, Bytes(plan.token.begin(), plan.token.begin() + 37));
        if (c.signs) {
            std::copy(mac.begin(), mac.end(), expected.begin() + 37);
        } else {
            std::fill(expected.begin() + 37, expected.end(), 0);
        }
        EXPECT_EQ(Bytes(response.begin(), response.begin() + 69), expected) << c.what;
        EXPECT_EQ(response[2048], c.signs ? 0 : 0xFF) << c.what;
        ExpectReport(c.signs ? 1 : 0, GetLe64(plan.token, 9), 202, GetLe64(plan.token, 1), std::nullopt, c.what);
        // The next token, sent without a new recognition, is refused whether this one was signed
        // or not.
        TokenPlan again = Plan();
        again.recognise = false;
        EXPECT_EQ(Run(again)[2048], 0xFF) << c.what << ": the recognition is spent";
    }
}

// The application named by the setting is the one whose keys are accepted; a
// setting that names no application accepts none.
TEST_F(AuthToken, TheKeymasterIsASetting) {
    const struct {
        const char* what;
        Bytes setting;
        const char* sender;
        bool signs;
    } cases[] = {
        {"named", {'t', 'k', 'm'}, "tkm", true},
        {"named, with its NUL", {'t', 'k', 'm', 0}, "tkm", true},
        {"the default no longer", {'t', 'k', 'm'}, "keymaster", false},
        {"empty", {}, "keymaster", false},
        {"a NUL inside", {'t', 0, 'm'}, "t", false},
        {"too long", Bytes(32, 'k'), "keymaster", false},
    };
    for (const auto& c : cases) {
        // The setting is written before Fresh runs pay_init again.
        qsee_test::SetSetting(kApp, PAY_KEYMASTER_SETTING, c.setting);
        Fresh();
        TokenPlan plan = Plan();
        plan.sender = c.sender;
        EXPECT_EQ(Run(plan)[2048], c.signs ? 0 : 0xFF) << c.what;
    }
}

// A request too short for a token is refused by the handler: no token, no
// report, and the recognition is still there for the next token.
TEST_F(AuthToken, ShortRequestsChangeNothing) {
    const TokenPlan plan = Plan();
    Recognise(202);
    Bytes request = Request(plan.token, {});
    // 81 bytes is one byte short of the three words that follow the token.
    request.resize(1 + 69 + 11);
    const Bytes response = Command(request);
    // The handler's status word is −1 and its relay is 0x80.
    EXPECT_EQ(Word0(response), -1);
    EXPECT_EQ(response[2048], 0x80);
    EXPECT_TRUE(qsee_test::BioReports().empty());
    TokenPlan again = plan;
    again.recognise = false;
    // The refused request did not spend the recognition, so the next token signs.
    EXPECT_EQ(Run(again)[2048], 0);
}

}  // namespace
