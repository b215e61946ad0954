// Every file pellorapp's storage writes through its file layer, opened with
// OpenSSL alone and the tests' private key: each holds exactly the plaintext
// it was written with, sealed for this device.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fp_crc.h"
#include "pa_file.h"
#include "pa_storage.h"
#include "qsee/qsee_test.h"
#include "sealed_file_opener.h"
#include "sealed_files.h"
#include "sealing_key.h"
#include "storage_fixture.h"

using namespace qsee_test;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSerial = 0x5EA1ED;  // the fixture's

Bytes Template(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed * 17 + i * 3 + (i >> 6));
    bytes[0] = 0x87;
    return bytes;
}

using pa_test::ItemFile;

// The table file the globals stand for.
Bytes TableFile() {
    Bytes file(PA_TABLE_FILE_SIZE);
    pa_table_encode(&g_feature_table, file.data());
    pa_fpdb_encode(&g_fpdata, file.data() + PA_TABLE_SIZE);
    return file;
}

std::string ItemPath(int32_t client, int32_t group, uint32_t id, bool backup) {
    return "/persist/data/pzfp/" + std::to_string(client) + "_" + std::to_string(group) + "/" + std::to_string(id) +
           (backup ? ".bak" : "");
}

class SealedFiles : public pa_test::SealedStorage {
protected:
    // Runs `step`, then opens every file the layer wrote meanwhile with
    // OpenSSL: a table copy must hold the table the globals stand for (each
    // step writes the table once at most), any other file what `files` gives
    // for its path.
    void Step(const std::string& name, const std::function<void()>& step, const std::map<std::string, Bytes>& files) {
        ClearJournal();
        step();
        std::set<std::string> written;
        for (const auto& entry : Journal()) {
            if (entry.service == "file" && entry.op == "write") written.insert(entry.path);
        }
        for (const std::string& path : written) {
            const auto stored = ReadHostFile(path);
            ASSERT_TRUE(stored.has_value()) << name << ": " << path;
            const auto opened = fp_test::OpenWithOpenSsl(TestSealingKeyPair(), *stored);
            ASSERT_TRUE(opened.has_value()) << name << ": " << path;
            EXPECT_EQ(opened->serial, kSerial) << name << ": " << path;
            EXPECT_TRUE(opened->tagged) << name << ": " << path;
            const bool table = path.find("/pzfeature_table") != std::string::npos;
            const auto want = files.find(path);
            ASSERT_TRUE(table || want != files.end()) << name << ": a file the test did not expect: " << path;
            EXPECT_EQ(opened->data, table ? TableFile() : want->second) << name << ": " << path;
            ++checked;
        }
    }

    int checked = 0;
};

// A scenario of table writes, item saves, a rewrite, a removal, the database,
// the calibration file and a client change: every file written unseals with
// OpenSSL to exactly its plaintext, sealed for this device; a file sealed for
// another device is refused.
TEST_F(SealedFiles, EveryFileWrittenThroughTheLayerUnsealsToItsPlaintext) {
    uint32_t a = 0, b = 0;
    const Bytes ta = Template(900, 1), tb = Template(3000, 2), tb2 = Template(2500, 3);
    const Bytes calibration = Template(32140, 4);
    Step("prepare", [] { ASSERT_EQ(init_fp_file(), 0); }, {});
    Step("load", [] { ASSERT_EQ(load_FeatureTable(), 0); }, {});
    uint32_t next = g_feature_table.next_id;
    Step("save a", [&] { ASSERT_EQ(pa_write_new_item(0, ta.data(), 900, &a), 904); },
         {{ItemPath(0, 0, next, false), ItemFile(ta)}, {ItemPath(0, 0, next, true), ItemFile(ta)}});
    next = g_feature_table.next_id;
    Step("save b", [&] { ASSERT_EQ(pa_write_new_item(2, tb.data(), 3000, &b), 3004); },
         {{ItemPath(0, 0, next, false), ItemFile(tb)}, {ItemPath(0, 0, next, true), ItemFile(tb)}});
    Step("rewrite b", [&] { ASSERT_EQ(pa_rewrite_item(2, tb2.data(), 2500), 2504); },
         {{ItemPath(0, 0, b, false), ItemFile(tb2)}, {ItemPath(0, 0, b, true), ItemFile(tb2)}});
    Step("database", [&] {
        ASSERT_EQ(pa_fpdb_set(a, 11, 22), 0);
        ASSERT_EQ(update_FeatureTable(), 0);
    }, {});
    Step("remove a", [] { ASSERT_EQ(remove_FeatureItem(0), 0); }, {});
    Step("calibration", [&] { ASSERT_EQ(pa_write_calibration(calibration.data(), 32140), 0); },
         {{"/persist/data/pzfp/calibration_data", calibration}});
    Step("client 5", [] { ASSERT_EQ(pa_set_active_client_id(5), 0); }, {});
    EXPECT_EQ(checked, 14) << "six table writes for client 0, one for client 5, six item files, calibration";

    // An older installation of client 9: its listed item converted into the
    // CRC-word form, the first rotating copy written.
    const Bytes older_template = Template(700, 6);
    FeatureTable older{};
    older.client_id = 9;
    older.item_count = 5;
    older.last_id = older.next_id = 0x100;
    older.items[1].used = 1;
    older.items[1].feature_id = 0x100;
    Bytes older_file(PA_TABLE_SIZE);
    pa_table_seal_crc(&older);
    pa_table_encode(&older, older_file.data());
    ASSERT_EQ(ensure_dir_exist("/persist/data/pzfp/9_0/"), 0);
    for (const auto& [file, bytes] : {std::pair<std::string, Bytes>{"/persist/data/pzfp/9_0/pzfeature_table", older_file},
                                      {ItemPath(9, 0, 0x100, false), older_template}}) {
        const int32_t fd = pzfile_open(file.c_str(), QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
        ASSERT_GT(fd, 0);
        ASSERT_EQ(pzfile_write(fd, bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
        pzfile_close(fd);
    }
    Step("upgrade", [] { ASSERT_EQ(pa_set_active_client_id(9), 0); },
         {{ItemPath(9, 0, 0x100, false), ItemFile(older_template)}, {ItemPath(9, 0, 0x100, true), ItemFile(older_template)}});
    EXPECT_EQ(checked, 17) << "the converted item, its .bak and the first copy";

    // Another device's file: sealed under serial + 1, refused here.
    ASSERT_EQ(pa_set_active_client_id(0), 0);
    SetSerialNumber(kSerial + 1);
    const Bytes other = Template(400, 5);
    const std::string path = ItemPath(0, 0, b, false);
    const int32_t fd = pzfile_open(path.c_str(), QSEE_O_RDWR | QSEE_O_TRUNC);
    ASSERT_GT(fd, 0);
    const Bytes item = ItemFile(other);
    ASSERT_EQ(pzfile_write(fd, item.data(), static_cast<int32_t>(item.size())), static_cast<int32_t>(item.size()));
    pzfile_close(fd);
    const auto opened = fp_test::OpenWithOpenSsl(TestSealingKeyPair(), *ReadHostFile(path));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->serial, kSerial + 1);
    SetSerialNumber(kSerial);
    Bytes buffer(4000);
    EXPECT_EQ(pa_read_item(b, buffer.data(), 4000), 2500) << "the other device's file is not read: the .bak answers";
    buffer.resize(2500);
    EXPECT_EQ(buffer, tb2) << "the .bak holds the rewritten template";
}

// Files sealed by the earlier build (no tag) load as they stand; each write
// puts a tagged file in its place.
TEST_F(SealedFiles, FilesOfTheEarlierFormLoadAndAreTaggedWhenWritten) {
    const Bytes ta = Template(900, 1), tb = Template(3000, 2), tb2 = Template(2500, 3);
    const Bytes calibration = Template(32140, 4);
    ASSERT_EQ(init_fp_file(), 0);
    ASSERT_EQ(load_FeatureTable(), 0);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(pa_write_new_item(0, ta.data(), 900, &a), 904);
    ASSERT_EQ(pa_write_new_item(2, tb.data(), 3000, &b), 3004);
    ASSERT_EQ(pa_fpdb_set(a, 11, 22), 0);
    ASSERT_EQ(update_FeatureTable(), 0);
    ASSERT_EQ(pa_write_calibration(calibration.data(), 32140), 0);
    const Bytes table = TableFile();

    // Every sealed file as the earlier build wrote it.
    std::vector<std::string> paths = {ItemPath(0, 0, a, false), ItemPath(0, 0, a, true), ItemPath(0, 0, b, false),
                                      ItemPath(0, 0, b, true), "/persist/data/pzfp/calibration_data"};
    for (int i = 0; i < 3; ++i) paths.push_back("/persist/data/pzfp/0_0/pzfeature_table" + std::to_string(i));
    int rewritten = 0;
    for (const std::string& path : paths) {
        const auto stored = ReadHostFile(path);
        if (!stored.has_value()) continue;
        const auto opened = fp_test::OpenWithOpenSsl(TestSealingKeyPair(), *stored);
        ASSERT_TRUE(opened.has_value()) << path;
        WriteHostFile(path, fp_test::SealInEarlierForm(TestSealingKeyPair(), kSerial, opened->data));
        ASSERT_FALSE(fp_test::OpenWithOpenSsl(TestSealingKeyPair(), *ReadHostFile(path))->tagged) << path;
        ++rewritten;
    }
    ASSERT_EQ(rewritten, 7) << "four item files, the calibration file, two table copies";

    const auto loads = [&](const char* when, const Bytes& b_template, const Bytes& table_file) {
        pa_storage_reset();
        ASSERT_EQ(init_fp_file(), 0) << when;
        ASSERT_EQ(load_FeatureTable(), 0) << when;
        EXPECT_EQ(TableFile(), table_file) << when;
        Bytes buffer(3000);
        EXPECT_EQ(pa_read_item(a, buffer.data(), 3000), 900) << when;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 900), ta) << when;
        EXPECT_EQ(pa_read_item(b, buffer.data(), 3000), static_cast<int32_t>(b_template.size())) << when;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(b_template.size())), b_template) << when;
        Bytes read_calibration(32140);
        EXPECT_EQ(pa_read_calibration(read_calibration.data(), 32140), 0) << when;
        EXPECT_EQ(read_calibration, calibration) << when;
    };
    loads("earlier form", tb, table);
    // The writes that follow are tagged (Step checks each file written).
    Step("rewrite b", [&] { ASSERT_EQ(pa_rewrite_item(2, tb2.data(), 2500), 2504); },
         {{ItemPath(0, 0, b, false), ItemFile(tb2)}, {ItemPath(0, 0, b, true), ItemFile(tb2)}});
    Step("calibration", [&] { ASSERT_EQ(pa_write_calibration(calibration.data(), 32140), 0); },
         {{"/persist/data/pzfp/calibration_data", calibration}});
    EXPECT_EQ(checked, 4) << "b, its .bak, the table copy and the calibration file";
    loads("mixed forms", tb2, TableFile());
}

}  // namespace
