// pellorapp's stored templates through its service, run in the test's own
// process against the simulated sensor: loading at start-up and on retry, the
// .bak fallback, client and group changes (commands 47 and 48), the template
// list (13), the fingerprint data check (57) and replacement (59).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fp_crc.h"
#include "fp_matcher.h"
#include "pa_auth.h"
#include "pa_file.h"
#include "pa_service.h"
#include "pa_storage.h"
#include "pa_templates.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sealed_file_opener.h"
#include "sealed_files.h"
#include "sealing_key.h"
#include "sec_seal.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"
#include "token_claims.h"

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;
using pa_test::CountLogged;
using pa_test::ItemFile;
using pa_test::ReadSealed;
using pa_test::WriteSealed;
using pa_test::ResponseWord;
constexpr uint32_t kSerial = 0x5EA1ED;
const std::string kOlderTable = "/persist/data/pzfp/0_0/pzfeature_table";

// Packed templates of the matching library (seeds of its fuzz targets, whose
// first two bytes steer the target).
Bytes PackedTemplate(const char* name) {
    std::ifstream in(std::string(FP_MATCHER_CORPUS) + "/identify_study_fuzz/" + name, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return file.size() > 2 ? Bytes(file.begin() + 2, file.end()) : Bytes{};
}

std::string ItemPath(uint32_t id, bool backup = false) {
    return "/persist/data/pzfp/0_0/" + std::to_string(id) + (backup ? ".bak" : "");
}

class StoredTemplates : public testing::Test {
protected:
    void SetUp() override { Devices(); }
    void TearDown() override {
        if (booted_) pz_tz_app_shutdown();
        EXPECT_EQ(Heap().live_blocks, blocks_before_) << "nothing left behind";
    }
    void Devices() {
        SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
        SetSerialNumber(kSerial);
        AttachSpiDevice(2, std::make_shared<sensor_sim::Pqw7Sensor>());
        blocks_before_ = Heap().live_blocks;
    }
    void Boot() {
        pz_tz_app_init();
        booted_ = true;
    }
    void Restart() {
        pz_tz_app_shutdown();
        Boot();
    }
    // A new device with nothing stored.
    void Fresh() {
        if (booted_) pz_tz_app_shutdown();
        booted_ = false;
        qsee_test::Reset();
        Devices();
    }
    static Bytes Send(const Bytes& request) {
        Bytes copy = request;
        Bytes response(2049, 0);
        EXPECT_EQ(pz_tz_app_cmd_handler(copy.data(), static_cast<uint32_t>(copy.size()), response.data(), 2049), 0);
        return response;
    }
    static Bytes WithU32(uint8_t id, uint32_t value) {
        return {id, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 24)};
    }
    static Bytes Text(uint8_t id, const std::string& text) {
        Bytes request = {id};
        request.insert(request.end(), text.begin(), text.end());
        return request;
    }
    // The slot numbers command 13 lists.
    static std::vector<int32_t> Listed() {
        const Bytes r = Send({13});
        std::vector<int32_t> slots;
        for (int32_t i = 0; i < ResponseWord(r, 0); ++i) slots.push_back(ResponseWord(r, 1 + static_cast<size_t>(i)));
        return slots;
    }
    // Saves `packed` in table slot `slot` with its database entry, as an
    // enrolment does: its feature id.
    static uint32_t Save(int32_t slot, const Bytes& packed) {
        uint32_t id = 0;
        EXPECT_EQ(pa_write_new_item(slot, packed.data(), static_cast<int32_t>(packed.size()), &id),
                  static_cast<int32_t>(packed.size()) + 4);
        EXPECT_EQ(pa_fpdb_set(id, 1000 + static_cast<uint64_t>(slot), 77), 0);
        EXPECT_EQ(update_FeatureTable(), 0);
        return id;
    }
    // The older installation: a 728-byte table listing `ids` in slots 0, 1,
    // ... and item files holding the packed templates alone.
    static void PlantOlderInstallation(const std::vector<std::pair<uint32_t, Bytes>>& items) {
        pz_security_init();
        for (const char* dir : {"/persist/data/", "/persist/data/pzfp/", "/persist/data/pzfp/0_0/"}) {
            ASSERT_EQ(ensure_dir_exist(dir), 0);
        }
        FeatureTable older{};
        older.item_count = PA_FEATURE_ITEMS;
        older.last_id = older.next_id = 0x5000;
        for (size_t i = 0; i < items.size(); ++i) {
            older.items[i].used = 1;
            older.items[i].feature_id = items[i].first;
            WriteSealed(ItemPath(items[i].first), items[i].second);
        }
        pa_table_seal_crc(&older);
        Bytes file(PA_TABLE_SIZE);
        pa_table_encode(&older, file.data());
        WriteSealed(kOlderTable, file);
        pz_security_exit();
    }

    const Bytes one_ = PackedTemplate("one_impression");
    const Bytes twelve_ = PackedTemplate("twelve_stitched");
    int64_t blocks_before_ = 0;
    bool booted_ = false;
};

// A fresh device starts with an empty list; templates saved are loaded into
// their slots at the next start-up, unpacked by the matching library.
TEST_F(StoredTemplates, StartUpLoadsTheSavedTemplates) {
    ASSERT_GT(one_.size(), 1000u);
    ASSERT_GT(twelve_.size(), 10000u);
    Boot();
    EXPECT_EQ(gLoadFeatureSuccuss, 0);
    EXPECT_TRUE(Logged("\"prepare to load template table\""));
    EXPECT_TRUE(ReadHostFile("/persist/data/pzfp/raw/0_0/tpl_index_table").has_value()) << "the index is made";
    EXPECT_TRUE(Listed().empty());
    const uint32_t a = Save(0, one_);
    const uint32_t b = Save(3, twelve_);
    Restart();
    EXPECT_EQ(Listed(), (std::vector<int32_t>{1, 4}));
    const fp_record* slots = pa_state.records;
    EXPECT_EQ(slots[0].status, PA_SLOT_ENROLLED);
    EXPECT_EQ(slots[0].feature_id, static_cast<int32_t>(a));
    EXPECT_EQ(slots[3].feature_id, static_cast<int32_t>(b));
    for (int i : {1, 2, 4}) {
        EXPECT_EQ(slots[i].status, PA_SLOT_FREE) << i;
        EXPECT_EQ(slots[i].pTemplate, nullptr) << i;
    }
    for (int i : {0, 3}) {
        ASSERT_NE(slots[i].pTemplate, nullptr) << i;
        EXPECT_GT(templateGetPackedSize(slots[i].pTemplate), 0) << i;
    }
    EXPECT_TRUE(Logged("\"FeatureTable_item index = 1,not used\n\""));
}

// An item whose file fails its length or CRC check loads from its .bak, which
// restores the main file; only when both fail is the item dropped from the table.
TEST_F(StoredTemplates, ItemFallsBackToItsBackupAndIsDroppedOnlyWhenNeitherHolds) {
    struct Case {
        const char* name;
        bool damage_main;
        bool damage_backup;
        Bytes main;  // what the main file is made to hold (empty: removed)
    };
    Bytes wrong_crc = ItemFile(one_);
    wrong_crc[100] ^= 0x40;
    const std::vector<Case> cases = {
        {"main file's CRC fails", true, false, wrong_crc},
        {"main file of 3 bytes", true, false, Bytes(3, 0)},
        {"main file missing", true, false, {}},
        {"main file longer than 262,148 bytes", true, false, Bytes(262149, 0)},
        {"backup damaged only", false, true, {}},
        {"neither holds", true, true, wrong_crc},
    };
    for (const Case& c : cases) {
        Fresh();
        Boot();
        const uint32_t id = Save(1, one_);
        if (c.damage_main) {
            if (c.main.empty()) {
                ASSERT_EQ(pzfile_remove(ItemPath(id).c_str()), 0);
            } else {
                WriteSealed(ItemPath(id), c.main);
            }
        }
        if (c.damage_backup) WriteSealed(ItemPath(id, true), wrong_crc);
        Restart();
        const bool kept = !(c.damage_main && c.damage_backup);
        EXPECT_EQ(pa_state.records[1].status, kept ? PA_SLOT_ENROLLED : PA_SLOT_FREE) << c.name;
        EXPECT_EQ(Listed(), kept ? std::vector<int32_t>{2} : std::vector<int32_t>{}) << c.name;
        if (kept) {
            EXPECT_EQ(ReadSealed(ItemPath(id)), ItemFile(one_)) << c.name << ": the main file holds the template";
        }
        // The table on the disk agrees after another start.
        Restart();
        EXPECT_EQ(g_feature_table.items[1].used, kept ? 1u : 0u) << c.name;
        EXPECT_EQ(pa_state.records[1].status, kept ? PA_SLOT_ENROLLED : PA_SLOT_FREE) << c.name;
    }
}

// One slot's item file put in another's place (the sealed bytes copied, as
// sealed on this device) does not belong there: the slot loads its .bak,
// which restores the main file, or with the .bak swapped too is dropped, in
// both directions; command 57 keeps a slot's .bak from a file that is not its
// own. No slot ever holds the other's template.
TEST_F(StoredTemplates, AnItemFileInAnotherSlotsPlaceIsRefused) {
    for (const bool forward : {true, false}) {
        for (const bool with_backup : {false, true}) {
            SCOPED_TRACE(testing::Message() << (forward ? "slot 1's file to slot 4" : "slot 4's file to slot 1")
                                            << (with_backup ? ", .bak too" : ""));
            Fresh();
            Boot();
            const uint32_t ids[2] = {Save(0, one_), Save(3, twelve_)};
            const Bytes items[2] = {ItemFile(one_), ItemFile(twelve_)};
            const int from = forward ? 0 : 1;
            const int to = 1 - from;
            for (const bool backup : {false, true}) {
                if (backup && !with_backup) continue;
                WriteHostFile(ItemPath(ids[to], backup), *ReadHostFile(ItemPath(ids[from], backup)));
            }
            Restart();
            EXPECT_EQ(ReadSealed(ItemPath(ids[from])), items[from]);
            EXPECT_EQ(pa_state.records[from * 3].status, PA_SLOT_ENROLLED);
            EXPECT_EQ(pa_state.records[to * 3].status, with_backup ? PA_SLOT_FREE : PA_SLOT_ENROLLED);
            if (with_backup) continue;
            EXPECT_EQ(ReadSealed(ItemPath(ids[to])), items[to]) << "restored from its .bak";
            // Swapped again while running: command 57 restores it too.
            WriteHostFile(ItemPath(ids[to]), *ReadHostFile(ItemPath(ids[from])));
            Send({57});
            EXPECT_EQ(ReadSealed(ItemPath(ids[to], true)), items[to]);
            EXPECT_EQ(ReadSealed(ItemPath(ids[to])), items[to]);
            EXPECT_EQ(Listed(), (std::vector<int32_t>{1, 4}));
        }
    }
}

// Each client and group has its own templates: a change reloads the new
// one's (a client change as a group change), the same id is refused with
// relay -1 and reloads nothing, a missing id changes nothing.
TEST_F(StoredTemplates, ClientAndGroupChangesReloadTheirOwnTemplates) {
    Boot();
    const uint32_t a = Save(0, one_);
    for (uint8_t command : {48, 47}) {
        const std::string dir = command == 48 ? "/persist/data/pzfp/7_0/" : "/persist/data/pzfp/0_7/";
        Bytes r = Send(WithU32(command, 7));
        EXPECT_EQ(r[2048], 0) << int(command);
        EXPECT_TRUE(Listed().empty()) << int(command) << ": the new id's storage is empty";
        EXPECT_TRUE(ReadHostFile(dir + "pzfeature_table0").has_value()) << int(command);
        const uint32_t b = Save(2, twelve_);
        EXPECT_TRUE(ReadHostFile(dir + std::to_string(b)).has_value()) << int(command);
        EXPECT_EQ(Listed(), (std::vector<int32_t>{}) ) << int(command) << ": saved by storage, not yet loaded";
        ClearLog();
        r = Send(WithU32(command, 7));
        EXPECT_EQ(r[2048], 0xFF) << int(command) << ": already active";
        EXPECT_FALSE(Logged("\"prepare to load template table\"")) << int(command);
        r = Send({command, 0, 0});
        EXPECT_EQ(r[2048], 0xFF) << int(command) << ": the id runs past the request";
        EXPECT_EQ(command == 48 ? pa_active_client_id() : pa_active_group_id(), 7);
        r = Send(WithU32(command, 0));
        EXPECT_EQ(r[2048], 0) << int(command);
        EXPECT_EQ(Listed(), (std::vector<int32_t>{1})) << int(command);
        EXPECT_EQ(pa_state.records[0].feature_id, static_cast<int32_t>(a)) << int(command);
        Send(WithU32(command, 7));
        EXPECT_EQ(Listed(), (std::vector<int32_t>{3})) << int(command) << ": the other id's template";
        Send(WithU32(command, 0));
    }
}

// A storage preparation that failed at start-up leaves its marker and is
// retried by the next command, which then serves the loaded templates; when
// the retry fails too, command 13 tries once more and leaves its own marker.
TEST_F(StoredTemplates, AFailedPreparationIsRetriedByTheNextCommand) {
    Boot();
    Save(4, one_);
    pz_tz_app_shutdown();
    FailFileCall(FileCall::Open, 1);  // the root's flag file
    pz_tz_app_init();
    EXPECT_EQ(gLoadFeatureSuccuss, PA_ROOT_FAILED);
    EXPECT_TRUE(ReadHostFile("/data/pellor/infp").has_value());
    EXPECT_TRUE(Logged("\"gLoadFeatureSuccuss failed!\""));
    EXPECT_EQ(pa_state.records[4].status, PA_SLOT_FREE);
    Send({35});
    EXPECT_TRUE(Logged("\"retry load feature, status=-1000000\""));
    EXPECT_EQ(gLoadFeatureSuccuss, 0);
    EXPECT_EQ(Listed(), (std::vector<int32_t>{5}));

    pz_tz_app_shutdown();
    FailOpenOf("/persist/data/pzflag");
    pz_tz_app_init();
    ClearLog();
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(CountLogged("\"FP files init failed, retry count:"), 2u) << "the handler's retry and command 13's";
    EXPECT_TRUE(ReadHostFile("/data/pellor/getfp").has_value());
}

// Without the sealing key pair storage is not prepared and nothing stored
// is touched; with the key back the templates load again.
TEST_F(StoredTemplates, NoSealingKeyTouchesNothing) {
    Boot();
    Save(2, one_);
    pz_tz_app_shutdown();
    RemoveSetting("host", SEC_KEY_PAIR_SETTING);
    ClearJournal();
    pz_tz_app_init();
    EXPECT_EQ(gLoadFeatureSuccuss, -1);
    EXPECT_TRUE(Listed().empty());
    for (const auto& entry : Journal()) {
        EXPECT_TRUE(entry.op != "remove" && entry.op != "write") << entry.op << " " << entry.path;
    }
    pz_tz_app_shutdown();
    SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
    pz_tz_app_init();
    EXPECT_EQ(Listed(), (std::vector<int32_t>{3}));
}

// Without its work buffer (a failed allocation at start-up) the service loads
// nothing and answers an empty list.
TEST_F(StoredTemplates, NoWorkBufferLoadsNothing) {
    Boot();
    const uint32_t id = Save(0, one_);
    pz_tz_app_shutdown();
    FailAllocation(3);  // the raw frame, the preprocessed frame, the work buffer
    pz_tz_app_init();
    EXPECT_EQ(pa_state.work_buffer, nullptr);
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(ReadSealed(ItemPath(id)), ItemFile(one_)) << "the stored item is kept";
}

// An older installation: converted at start-up and its templates loaded;
// command 59 then sets the fingerprint data from text (the older table must
// exist, and goes), command 57 checks it against the table and answers the
// record; an item without a database entry is removed by 57.
TEST_F(StoredTemplates, OlderInstallationThenCommands59And57) {
    PlantOlderInstallation({{0x4001, one_}, {0x4002, twelve_}});
    Boot();
    EXPECT_EQ(Listed(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(ReadSealed(ItemPath(0x4002)), ItemFile(twelve_)) << "converted into the CRC-word form";

    Bytes r = Send(Text(59, "16385 5 6\n16386 18446744073709551615 8\n"));
    EXPECT_EQ(ResponseWord(r, 0), 0);
    EXPECT_EQ(r[2048], 0);
    EXPECT_FALSE(ReadHostFile(kOlderTable).has_value()) << "59 removes the older table";
    EXPECT_TRUE(Logged("\"pz_remove_old_files,remove sucess\""));
    r = Send(Text(59, "16385 5 6\n"));
    EXPECT_EQ(ResponseWord(r, 0), -1) << "no older table any more";

    Restart();
    r = Send({57});
    EXPECT_EQ(Listed(), (std::vector<int32_t>{1, 2}));
    const auto le32 = [&](size_t at) { return static_cast<uint32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | uint32_t{r[at + 3]} << 24); };
    EXPECT_EQ(le32(0), 0x4001u);
    EXPECT_EQ(le32(8), 5u);
    EXPECT_EQ(le32(16), 6u);
    EXPECT_EQ(le32(24), 0x4002u);
    EXPECT_EQ(le32(32) | uint64_t{le32(36)} << 32, UINT64_MAX);
    EXPECT_EQ(le32(120), 2u);
    EXPECT_EQ(r[124] | r[125] << 8, crc16_record(r.data(), 124)) << "the stored database, its CRC whole";
    EXPECT_EQ(r[128], 0) << "128 bytes only";

    // The database loses the second finger: 57 removes its item and reloads.
    ASSERT_EQ(pa_fpdb_clear(0x4002), 0);
    ASSERT_EQ(update_FeatureTable(), 0);
    r = Send({57});
    EXPECT_EQ(Listed(), (std::vector<int32_t>{1}));
    EXPECT_FALSE(ReadHostFile(ItemPath(0x4002)).has_value());
    EXPECT_EQ(le32(120), 1u);
}

// Command 59 refuses, changing nothing, a text over 1,023 characters, a word
// over 29, a number out of its type's range and more than five finger ids.
TEST_F(StoredTemplates, Command59RefusesWhole) {
    PlantOlderInstallation({{0x4001, one_}});
    Boot();
    const auto database = [] {
        Bytes bytes(PA_FPDB_SIZE);
        pa_fpdb_encode(&g_fpdata, bytes.data());
        return bytes;
    };
    const Bytes before = database();
    const std::string six = "1 0 0\n2 0 0\n3 0 0\n4 0 0\n5 0 0\n6 0 0\n";
    for (const std::string& text : {std::string(1024, '7'), std::string(30, '1'), std::string("4294967296 1 1"),
                                    std::string("1 18446744073709551616 1"), six, std::string("1 2 x")}) {
        const Bytes r = Send(Text(59, text));
        EXPECT_EQ(ResponseWord(r, 0), -1) << text.substr(0, 40);
        EXPECT_EQ(r[2048], 0);
        EXPECT_EQ(database(), before) << text.substr(0, 40);
        EXPECT_TRUE(ReadHostFile(kOlderTable).has_value()) << text.substr(0, 40);
    }
    EXPECT_EQ(ResponseWord(Send({59}), 0), -1) << "no text at all";
    EXPECT_EQ(ResponseWord(Send(Text(59, std::string(1023, ' '))), 0), 0) << "1,023 characters are taken";
}

// The window of command 59 is an older table this device sealed, in either
// form: an empty file, a file of a sealed table's length that does not
// unseal, a file sealed here that unseals a byte short of or past the
// table's 728, and a table sealed by another device leave the database and the
// next token as they were; a real older table lets the text in, and the
// token then names the text's user and authenticator id.
TEST_F(StoredTemplates, Command59OpensOnlyOnAnOlderTableOfThisDevice) {
    constexpr uint64_t kOther = 666;
    const auto token_for = [](uint64_t user, uint64_t authenticator) {
        // The 69-byte token (version 2, the user and authenticator ids at 9
        // and 17, a fingerprint's claims with a zero time, which the clock
        // stamps), then the key message's status, offset and length, then
        // the message.
        Bytes claims(69, 0);
        token_claims::PutFingerprint(claims, 0);
        const Bytes envelope = MakeEnvelope(PA_KEYMASTER_DEFAULT, RunningApp(), Bytes(32, 0x31));
        return qsee_test::TaRequest(49)
            .U8(2)
            .Zeros(8)
            .U64(user)
            .U64(authenticator)
            .Bytes(Bytes(claims.begin() + token_claims::kType, claims.end()))
            .U32(0x5A)
            .U32(12)
            .U32(static_cast<uint32_t>(envelope.size()))
            .Bytes(envelope)
            .bytes();
    };
    const auto database = [] {
        Bytes bytes(PA_FPDB_SIZE);
        pa_fpdb_encode(&g_fpdata, bytes.data());
        return bytes;
    };
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes& table)> file;  // the older table's file from its 728 bytes
        bool opens;
    };
    const Case cases[] = {
        {"an empty file", [](const Bytes&) { return Bytes{}; }, false},
        {"a sealed table's length, not sealed", [](const Bytes&) { return Bytes(128 + PA_TABLE_SIZE, 0x5C); }, false},
        {"sealed by another device",
         [](const Bytes& table) { return fp_test::SealInEarlierForm(OtherDeviceSealingKeyPair(), kSerial + 1, table); },
         false},
        {"sealed here, a byte short",
         [](const Bytes& table) {
             WriteSealed(kOlderTable, Bytes(table.begin(), table.end() - 1));
             return *ReadHostFile(kOlderTable);
         },
         false},
        {"sealed here, a byte over",
         [](Bytes table) {
             table.push_back(0);
             WriteSealed(kOlderTable, table);
             return *ReadHostFile(kOlderTable);
         },
         false},
        {"sealed here by an earlier build",
         [](const Bytes& table) { return fp_test::SealInEarlierForm(TestSealingKeyPair(), kSerial, table); }, true},
        {"sealed here",
         [](const Bytes& table) {
             WriteSealed(kOlderTable, table);
             return *ReadHostFile(kOlderTable);
         },
         true},
    };
    for (const Case& c : cases) {
        Fresh();
        Boot();
        const uint32_t id = Save(0, one_);
        Restart();
        Bytes table(PA_TABLE_SIZE);
        pa_table_encode(&g_feature_table, table.data());
        WriteHostFile(kOlderTable, c.file(table));
        const Bytes before = database();
        const Bytes r = Send(Text(59, std::to_string(id) + " " + std::to_string(kOther) + " 1\n"));
        EXPECT_EQ(ResponseWord(r, 0), c.opens ? 0 : -1) << c.what;
        PaAuthNoteRecognition(1);
        // The text gives its finger the authenticator id 1; the save gave 77.
        EXPECT_EQ(Send(token_for(kOther, c.opens ? 1 : 77))[2048], c.opens ? 0 : 0xFF)
            << c.what << ": the token names the text's user";
        if (c.opens) continue;
        EXPECT_EQ(database(), before) << c.what;
        PaAuthNoteRecognition(1);
        EXPECT_EQ(Send(token_for(1000, 77))[2048], 0) << c.what << ": the token names the saved user";
        Restart();
        EXPECT_EQ(database(), before) << c.what << ": as stored";
    }
}

}  // namespace
