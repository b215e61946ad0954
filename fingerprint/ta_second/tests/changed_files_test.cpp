// pellorapp's stored files changed from the normal world without any key, as
// someone holding the files can change them: two fingers enrolled with their
// secure user ids (commands 56, 5, 58), the files changed while the
// application is down, then each finger recognised (10) and a token asked for
// the first finger's user (49). No finger is recognised under the other's
// feature id and no token is signed for another finger's user; a copy that is
// refused leaves the older generation or the .bak to answer.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "flows_fixture.h"
#include "fp_crc.h"
#include "token_claims.h"

namespace {

using namespace pa_test;
namespace fs = std::filesystem;

constexpr int kFingerA = 103;
constexpr int kFingerB = 105;
constexpr uint64_t kUserA = 0x0A0A0A0A11111111ull;
constexpr uint64_t kUserB = 0x0B0B0B0B22222222ull;
const std::string kDir = "/persist/data/pzfp/0_0/";

// Plaintext layout of a table copy, and where the sealed file puts it.
constexpr size_t kRsaBlock = 128;
constexpr size_t kTable = 728;       // the table, then the database
constexpr size_t kTableCrcSpan = 164;
constexpr size_t kTableCrc = 724;
constexpr size_t kDbCrcSpan = 124;
constexpr size_t kTableFile = 856;

void PutLe32(Bytes* bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The change a CRC-16 of these bytes takes when `delta` is XORed into them:
// the CRC is affine, so it does not depend on the bytes themselves.
uint16_t CrcChange(const uint8_t* delta, size_t length) {
    const Bytes zero(length, 0);
    return static_cast<uint16_t>(crc16_record(delta, static_cast<int32_t>(length)) ^
                                 crc16_record(zero.data(), static_cast<int32_t>(length)));
}

// XORs `delta` (the table file's 856 plaintext bytes) into a sealed copy's
// ciphertext and both CRCs along with it, so that they still match.
void ChangeTableCopy(Bytes* file, Bytes delta) {
    const uint16_t table = CrcChange(delta.data(), kTableCrcSpan);
    const uint16_t db = CrcChange(delta.data() + kTable, kDbCrcSpan);
    delta[kTableCrc] ^= static_cast<uint8_t>(table);
    delta[kTableCrc + 1] ^= static_cast<uint8_t>(table >> 8);
    delta[kTable + kDbCrcSpan] ^= static_cast<uint8_t>(db);
    delta[kTable + kDbCrcSpan + 1] ^= static_cast<uint8_t>(db >> 8);
    ASSERT_EQ(file->size(), kRsaBlock + kTableFile);
    for (size_t i = 0; i < kTableFile; ++i) (*file)[kRsaBlock + i] ^= delta[i];
}

std::string Host(const std::string& device_path) { return qsee_test::HostPath(device_path); }

// The table copies present, newest last (the rotation 0 -> 1 -> 2 -> 0).
std::vector<std::string> TableCopies() {
    bool present[3];
    for (int i = 0; i < 3; ++i) present[i] = fs::exists(Host(kDir + "pzfeature_table" + std::to_string(i)));
    int newest = -1;
    for (int i = 0; i < 3; ++i) {
        if (present[i] && !present[(i + 1) % 3]) newest = i;
    }
    if (newest < 0 && present[0]) newest = 1;  // all three present
    std::vector<std::string> copies;
    for (int step = 2; step >= 0 && newest >= 0; --step) {
        const int i = (newest + step) % 3;
        if (present[i]) copies.push_back(kDir + "pzfeature_table" + std::to_string(i));
    }
    return copies;
}

void SwapFiles(const std::string& a, const std::string& b) {
    const Bytes x = *qsee_test::ReadHostFile(a);
    qsee_test::WriteHostFile(a, *qsee_test::ReadHostFile(b));
    qsee_test::WriteHostFile(b, x);
}

class ChangedFiles : public PellorappFlows {
protected:
    // A finger enrolled and saved with `user` as its secure user id.
    uint32_t EnrolWithUser(int finger, uint64_t user, int64_t expected_slot) {
        Send(TaRequest(56).U64(user));
        EXPECT_GT(Enrol(finger), 0) << finger;
        const Bytes r = Send(TaRequest(58));
        int64_t slot = 0;
        std::memcpy(&slot, r.data(), 8);
        EXPECT_EQ(slot, expected_slot) << finger;
        std::memcpy(&authenticator_, r.data() + 16, 8);
        return static_cast<uint32_t>(ResponseWord(Send(TaRequest(8).U32(static_cast<uint32_t>(slot))), 0));
    }
    // The feature id `finger` is first recognised under (its impressions 1
    // to 8, centred), 0 when it never is.
    uint32_t RecognisedAs(int finger) {
        for (int impression = 1; impression <= 8; ++impression) {
            const Bytes r = Recognise(Crop(finger, impression));
            if (ResponseWord(r, 0) > 0) return static_cast<uint32_t>(ResponseWord(r, 4));  // the slot matched
        }
        return 0;
    }
    // Command 49 for a token of `user` and the authenticator id the last
    // save drew: whether it was signed.
    bool TokenSigned(uint64_t user) {
        Bytes token(69, 0);
        token[0] = 2;
        for (int i = 0; i < 8; ++i) token[9 + i] = static_cast<uint8_t>(user >> (8 * i));
        for (int i = 0; i < 8; ++i) token[17 + i] = static_cast<uint8_t>(authenticator_ >> (8 * i));
        token_claims::PutFingerprint(token, 1);
        const Bytes key(32, 0x5C);
        const Bytes envelope = qsee_test::MakeEnvelope("talvorkeymaster", "fingerprint", key);
        const Bytes r =
            Send(TaRequest(49).Bytes(token).U32(0).U32(12).U32(static_cast<uint32_t>(envelope.size())).Bytes(envelope));
        return r[2048] == 0;
    }
    uint64_t authenticator_ = 0;
};

TEST_F(ChangedFiles, NoFingerGetsAnotherFingersIdOrToken) {
    const uint32_t a = EnrolWithUser(kFingerA, kUserA, 1);
    const uint32_t b = EnrolWithUser(kFingerB, kUserB, 2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    Send(TaRequest(57));  // the table written once more: its previous generation holds both fingers
    runner.Shutdown();
    const auto saved = qsee_test::SnapshotFiles();

    // The deltas an attacker XORs in: the two finger ids of the database
    // swapped, or the two feature ids of the table's items (slots 1 and 2).
    Bytes finger_ids(kTableFile, 0), feature_ids(kTableFile, 0);
    for (size_t entry : {0u, 1u}) PutLe32(&finger_ids, kTable + 24 * entry, a ^ b);
    for (size_t item : {0u, 1u}) PutLe32(&feature_ids, 24 + 140 * item + 4, a ^ b);
    const auto item = [&](uint32_t id, bool backup) { return kDir + std::to_string(id) + (backup ? ".bak" : ""); };
    const auto change = [](const std::string& copy, const Bytes& delta) {
        Bytes file = *qsee_test::ReadHostFile(copy);
        ChangeTableCopy(&file, delta);
        qsee_test::WriteHostFile(copy, file);
    };
    const auto cut = [](const std::string& path) {
        const Bytes file = *qsee_test::ReadHostFile(path);
        qsee_test::WriteHostFile(path, Bytes(file.begin(), file.end() - 100));
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool table_kept;  // a valid generation is left, so both fingers stay
    };
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"finger ids swapped in every copy",
         [&] {
             for (const std::string& copy : TableCopies()) change(copy, finger_ids);
         },
         false},
        {"feature ids swapped in every copy, item files swapped",
         [&] {
             for (const std::string& copy : TableCopies()) change(copy, feature_ids);
             for (bool backup : {false, true}) SwapFiles(item(a, backup), item(b, backup));
         },
         false},
        {"finger ids swapped in the newest copy",
         [&] { change(TableCopies().back(), finger_ids); },
         true},
        {"newest copy and the first finger's item file torn",
         [&] {
             cut(TableCopies().back());
             cut(item(a, false));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qsee_test::RestoreFiles(saved);
        c.change();
        sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
        qsee_test::AttachSpiDevice(2, sensor);
        ASSERT_TRUE(runner.Boot());
        Calibrate(0);
        if (c.table_kept) {
            EXPECT_EQ(Listed(), (std::vector<int32_t>{1, 2}));
        } else {
            EXPECT_TRUE(Listed().empty()) << "no copy holds: the table is made afresh";
        }
        const uint32_t as_b = RecognisedAs(kFingerB);
        EXPECT_EQ(as_b, c.table_kept ? b : 0u);
        EXPECT_FALSE(TokenSigned(kUserA)) << "finger B, recognised as " << as_b;
        const uint32_t as_a = RecognisedAs(kFingerA);
        EXPECT_EQ(as_a, c.table_kept ? a : 0u);
        EXPECT_EQ(TokenSigned(kUserA), c.table_kept) << "finger A, recognised as " << as_a;
        runner.Shutdown();
        EXPECT_EQ(runner.blocks_left_at_unload(), 0);
    }
}

}  // namespace
