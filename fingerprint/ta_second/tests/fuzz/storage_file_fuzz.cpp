// Fuzz target of pellorapp's stored files: a planted feature-table copy and a
// planted item file (both sealed as the file layer writes them), then storage
// preparation, the table load and an item read into an exact-size buffer.
// Input: 2 bytes of table length (mod 1,024), the table's plaintext, 1 byte of
// read-buffer capacity step, the item file's plaintext (the rest).
// Oracles: a planted table of 856 bytes whose two CRCs hold is the one loaded,
// anything else gives a fresh table; the item reads exactly when its length is
// 4 to 262,148, its CRC word holds, the CRC the table keeps of it matches
// (when the table lists it) and the template fits the buffer, and then into
// the planted template.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sealing_key.h"
#include "fp_crc.h"
#include "pa_file.h"
#include "pa_log.h"
#include "pa_storage.h"
#include "qsee/qsee_test.h"
#include "sec_seal.h"

namespace {

const char* kDir = "/persist/data/pzfp/0_0/";
constexpr uint32_t kItemId = 1000;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "oracle failed: %s\n", what);
        std::abort();
    }
}

std::string Path(const std::string& name) { return std::string(kDir) + name; }

void Plant(const std::string& path, const uint8_t* data, size_t length) {
    pzfile_remove(path.c_str());
    if (length == 0) return;  // nothing planted: a missing file
    const int32_t fd = pzfile_open(path.c_str(), QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    Check(fd > 0, "plant open");
    Check(pzfile_write(fd, data, static_cast<int32_t>(length)) == static_cast<int32_t>(length), "plant write");
    pzfile_close(fd);
}

}  // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qsee_test::Reset();
    qsee_test::SetSetting("host", SEC_KEY_PAIR_SETTING, TestSealingKeyPair());
    qsee_test::SetSerialNumber(0x5EA1ED);
    pa_configure_shared();
    pz_security_init();
    qsee_file_mkdir("/persist/data/pzfp");
    qsee_file_mkdir("/persist/data/pzfp/0_0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 8192) return 0;
    qsee_test::ClearLog();
    qsee_test::ClearJournal();
    size_t table_length = (data[0] | data[1] << 8) % 1024u;
    if (table_length > size - 3) table_length = size - 3;
    const uint8_t* table = data + 2;
    const uint8_t capacity_step = data[2 + table_length];
    const uint8_t* item = data + 3 + table_length;
    const size_t item_length = size - 3 - table_length;

    pa_storage_reset();
    for (int i = 0; i < 3; ++i) pzfile_remove(Path("pzfeature_table" + std::to_string(i)).c_str());
    Plant(Path("pzfeature_table0"), table, table_length);
    Plant(Path(std::to_string(kItemId)), item, item_length);
    Plant(Path(std::to_string(kItemId) + ".bak"), nullptr, 0);

    Check(init_fp_file() == 0, "storage prepared");
    Check(load_FeatureTable() == 0, "table loaded");
    uint8_t loaded[PA_TABLE_FILE_SIZE];
    pa_table_encode(&g_feature_table, loaded);
    pa_fpdb_encode(&g_fpdata, loaded + PA_TABLE_SIZE);
    Check(pa_table_file_valid(loaded, PA_TABLE_FILE_SIZE) == 1, "loaded table valid");
    if (table_length == PA_TABLE_FILE_SIZE && pa_table_file_valid(table, PA_TABLE_FILE_SIZE) == 1) {
        // The reserved bytes of the planted copy are not kept in memory.
        uint8_t planted[PA_TABLE_FILE_SIZE];
        FeatureTable t;
        FpData d;
        pa_table_decode(table, &t);
        pa_fpdb_decode(table + PA_TABLE_SIZE, &d);
        pa_table_encode(&t, planted);
        pa_fpdb_encode(&d, planted + PA_TABLE_SIZE);
        Check(std::memcmp(planted, loaded, PA_TABLE_FILE_SIZE) == 0, "the valid planted table is loaded");
    } else {
        Check(g_feature_table.last_id == g_feature_table.next_id && g_fpdata.count == 0, "a fresh table");
    }

    const int32_t template_length = static_cast<int32_t>(item_length) - 4;
    const int32_t capacity = template_length > 0 ? template_length - (capacity_step & 1) : capacity_step;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity > 0 ? capacity : 1]);
    const int32_t got = pa_read_item(kItemId, buffer.get(), capacity);
    uint32_t word = 0;
    if (item_length >= 4) std::memcpy(&word, item, 4);  // little-endian on both targets
    bool belongs = true;  // to the table item that lists it, if any does
    for (const FeatureItem& e : g_feature_table.items) {
        if (e.used == 1 && e.feature_id == kItemId) {
            belongs = e.crc == crc16_record(item, static_cast<int32_t>(item_length));
            break;
        }
    }
    const bool valid = item_length >= 4 && item_length <= PA_ITEM_FILE_MAX && belongs &&
                       word == crc16_record(item + 4, template_length) && template_length <= capacity;
    Check((got >= 0) == valid, "an item reads exactly when it is valid and fits");
    if (valid) {
        Check(got == template_length, "the template's length");
        Check(std::memcmp(buffer.get(), item + 4, static_cast<size_t>(got)) == 0, "the planted template");
    }
    return 0;
}
