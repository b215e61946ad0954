/*
 * Keeps the fingerprint storage of the active client and group: a feature table of enrolment slots
 * and a fingerprint database of finger and user ids, held in memory as g_feature_table and
 * g_fpdata and written together as one protected table file. Each enrolled finger also has an item
 * file and a .bak copy, holding its packed template behind a 4-byte CRC word, and the table keeps
 * a second CRC of each item file so a file can be tied to its finger. init_fp_file must succeed
 * before load_FeatureTable, and changing the client or group id clears the prepared flag and runs
 * both again. Older storage (a plain table file and item files without a CRC word) is converted
 * once, and its text database can be parsed only while that older table file still exists.
 */
#include "pa_storage.h"

#include <string.h>

#include <initializer_list>

#include "le_bytes.h"
#include "pa_file.h"
#include "pa_log.h"
#include "qsee/qsee_files.h"
#include "sec_seal.h"
#include "ta_util.h"

extern "C" {

// The in-memory table; its encoded form is the first PA_TABLE_SIZE bytes of the table file,
// written only by update_FeatureTable.
FeatureTable g_feature_table;
// The in-memory database, stored right after the table in the same file; the pa_fpdb_* setters
// only seal its CRC in memory, so a later update_FeatureTable is what stores it.
FpData g_fpdata;

namespace {

using le::Get16;
using le::Get32;
using le::Get64;
using le::Put16;
using le::Put32;
using le::Put64;

// The protected-file type under which the table file and its copies are kept.
constexpr int32_t kTableType = PZ_FPROTECT_TYPE_TABLE;

// The client and group pick the storage directory; prepared is set once init_fp_file succeeds and
// cleared by a change of id; retry_count only counts failures to reach the root directory.
struct StorageState {
    int32_t client_id = 0;
    int32_t group_id = 0;
    bool prepared = false;
    int32_t retry_count = 0;
};
StorageState g_storage;

// The file name is the directory plus the decimal id: feature 1234 gives "<dir>1234" and
// "<dir>1234.bak". Each call also makes sure the directory exists.
int32_t ItemPath(uint32_t feature_id, bool backup, char* buffer, uint32_t size) {
    char dir[PA_PATH_MAX];
    if (getFeatureTableDir(dir, sizeof dir) != 0) return -1;
    return pa_format_path(buffer, size, backup ? "%s%u.bak" : "%s%u", dir, static_cast<unsigned>(feature_id));
}

// Writes `length` bytes as the whole file at `path`: 0 or -1.
int32_t WriteWhole(const char* path, const uint8_t* data, int32_t length) {
    // O_TRUNC keeps a shorter new content from leaving the tail of an older, longer file.
    const int32_t fd = pzfile_open(path, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    if (fd <= 0) return -1;
    const int32_t written = pzfile_write(fd, data, length);
    // The descriptor is closed even after a short write; the call succeeds only when the write was
    // whole and the close worked.
    return pzfile_close(fd) == 0 && written == length ? 0 : -1;
}

// The item file at `path` into a new block of its length (*length); null when
// it is missing, unreadable, or its length is outside 4 to 262,148, or when
// memory ran out (*no_memory set, when given).
uint8_t* ReadItemFile(const char* path, int32_t* length, bool* no_memory = nullptr) {
    const int32_t fd = pzfile_open(path, QSEE_O_RDONLY);
    if (fd <= 0) return nullptr;
    // The size is checked before any allocation; *length is set to it even when no block is
    // returned, so callers look at it only with a non-null block.
    const int32_t size = pzfile_getsize(fd);
    uint8_t* block = nullptr;
    if (size >= PA_ITEM_FILE_MIN && size <= PA_ITEM_FILE_MAX) {
        block = static_cast<uint8_t*>(pz_malloc(static_cast<uint32_t>(size)));
        if (block == nullptr && no_memory != nullptr) *no_memory = true;
        if (block != nullptr && pzfile_read(fd, block, size) != size) {
            pz_free(block);
            block = nullptr;
        }
    }
    pzfile_close(fd);
    *length = size;
    return block;
}

// The stored word covers only the template after it, never itself.
bool ItemWordHolds(const uint8_t* item, int32_t length) {
    return Get32(item) == crc16_record(item + 4, length - 4);
}

// Unlike the word inside the file, the CRC the table keeps covers the whole file, word included.
uint16_t ItemCrc(const uint8_t* item, int32_t length) { return crc16_record(item, length); }

// Whether an item file's contents belong to the finger `feature_id`: its CRC
// word holds and, when the table lists the finger, the CRC the table keeps of
// the contents matches. An item file names no finger itself, and another
// finger's file, sealed on the same device, passes its own check alone.
bool ItemBelongs(const uint8_t* item, int32_t length, uint32_t feature_id) {
    if (!ItemWordHolds(item, length)) return false;
    // The first used entry for the finger decides; an unlisted finger is judged by its word alone.
    for (const FeatureItem& entry : g_feature_table.items) {
        if (entry.used == 1 && entry.feature_id == feature_id) return entry.crc == ItemCrc(item, length);
    }
    return true;
}

// The item file's contents for a packed template (a new block), or null.
uint8_t* MakeItem(const uint8_t* packed, int32_t packed_length) {
    // The bound keeps the item (template plus 4) within PA_ITEM_FILE_MAX, so ReadItemFile will
    // accept it back; a zero-length template gives a 4-byte item.
    if (packed == nullptr || packed_length < 0 || packed_length > PA_ITEM_FILE_MAX - 4) return nullptr;
    auto* item = static_cast<uint8_t*>(pz_malloc(static_cast<uint32_t>(packed_length) + 4));
    if (item == nullptr) return nullptr;
    Put32(item, crc16_record(packed, packed_length));
    memcpy(item + 4, packed, static_cast<size_t>(packed_length));
    return item;
}

// Indices into the table's PA_FEATURE_ITEMS slots, from 0.
bool ValidSlot(int32_t slot) { return slot >= 0 && slot < PA_FEATURE_ITEMS; }

}  // namespace

// ---- Records ----

void pa_table_encode(const FeatureTable* t, uint8_t out[PA_TABLE_SIZE]) {
    // Zeroing first makes every byte the fields do not cover, such as padding, the same on each
    // write, so the CRC of the encoded form is repeatable.
    memset(out, 0, PA_TABLE_SIZE);
    // Six 32-bit little-endian header words fill bytes 0 to 23; slot i then starts at 24 + i x
    // PA_ITEM_SIZE, with used, feature id, name and its CRC at offsets 0, 4, 8 and 136.
    const uint32_t header[6] = {t->client_id, t->group_id, t->item_count, t->reserved, t->last_id, t->next_id};
    for (int i = 0; i < 6; ++i) Put32(out + 4 * i, header[i]);
    for (int i = 0; i < PA_FEATURE_ITEMS; ++i) {
        uint8_t* p = out + 24 + PA_ITEM_SIZE * i;
        Put32(p, t->items[i].used);
        Put32(p + 4, t->items[i].feature_id);
        memcpy(p + 8, t->items[i].name, PA_ITEM_NAME_SIZE);
        Put16(p + 136, t->items[i].crc);
    }
    Put16(out + 724, t->crc);
}

// The exact inverse of pa_table_encode; it checks no CRC, which pa_table_file_valid does on the
// raw bytes.
void pa_table_decode(const uint8_t in[PA_TABLE_SIZE], FeatureTable* t) {
    uint32_t* header[6] = {&t->client_id, &t->group_id, &t->item_count, &t->reserved, &t->last_id, &t->next_id};
    for (int i = 0; i < 6; ++i) *header[i] = Get32(in + 4 * i);
    for (int i = 0; i < PA_FEATURE_ITEMS; ++i) {
        const uint8_t* p = in + 24 + PA_ITEM_SIZE * i;
        t->items[i].used = Get32(p);
        t->items[i].feature_id = Get32(p + 4);
        memcpy(t->items[i].name, p + 8, PA_ITEM_NAME_SIZE);
        t->items[i].crc = Get16(p + 136);
    }
    t->crc = Get16(in + 724);
}

// Each database entry takes 24 bytes: finger id and reserved word, then the 64-bit secure user id
// and authenticator id; the count sits at byte 120 and the CRC at 124.
void pa_fpdb_encode(const FpData* d, uint8_t out[PA_FPDB_SIZE]) {
    memset(out, 0, PA_FPDB_SIZE);
    for (int i = 0; i < PA_FPDB_ENTRIES; ++i) {
        uint8_t* p = out + 24 * i;
        Put32(p, d->entries[i].finger_id);
        Put32(p + 4, d->entries[i].reserved);
        Put64(p + 8, d->entries[i].secure_user_id);
        Put64(p + 16, d->entries[i].authenticator_id);
    }
    Put32(out + 120, d->count);
    Put16(out + 124, d->crc);
}

void pa_fpdb_decode(const uint8_t in[PA_FPDB_SIZE], FpData* d) {
    for (int i = 0; i < PA_FPDB_ENTRIES; ++i) {
        const uint8_t* p = in + 24 * i;
        d->entries[i].finger_id = Get32(p);
        d->entries[i].reserved = Get32(p + 4);
        d->entries[i].secure_user_id = Get64(p + 8);
        d->entries[i].authenticator_id = Get64(p + 16);
    }
    d->count = Get32(in + 120);
    d->crc = Get16(in + 124);
}

// The CRC is taken from the encoded bytes rather than the struct, so it is the same value
// pa_table_file_valid computes when the file is read back.
void pa_table_seal_crc(FeatureTable* table) {
    uint8_t bytes[PA_TABLE_SIZE];
    pa_table_encode(table, bytes);
    table->crc = crc16_record(bytes, PA_TABLE_CRC_SPAN);
    ta_wipe(bytes, sizeof bytes);
}

void pa_fpdb_seal_crc(FpData* data) {
    uint8_t bytes[PA_FPDB_SIZE];
    pa_fpdb_encode(data, bytes);
    // 124 bytes are everything before the CRC field, so the stored CRC never covers itself.
    data->crc = crc16_record(bytes, 124);
    ta_wipe(bytes, sizeof bytes);
}

// Returns 1 or 0 so it can serve as the validator that pz_fprotect_restore_from_bak applies to
// each copy; the file must be exactly the table followed by the database, with both CRCs holding.
int32_t pa_table_file_valid(const uint8_t* buffer, int32_t length) {
    if (buffer == nullptr || length != PA_TABLE_FILE_SIZE) return 0;
    const uint8_t* db = buffer + PA_TABLE_SIZE;
    return Get16(buffer + 724) == crc16_record(buffer, PA_TABLE_CRC_SPAN) &&
                   Get16(db + 124) == crc16_record(db, 124)
               ? 1
               : 0;
}

// ---- Storage ----

uint32_t pa_first_id(void) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    // Four random bytes read little-endian keep their low 28 bits: bytes 78 56 34 12 give
    // 0x12345678, then 0x02345678. A failed random read or a zero result falls back to
    // PA_FIRST_ID_FALLBACK.
    const uint32_t id = qsee_get_random_bytes(bytes, 4) == 0 ? Get32(bytes) & 0x0FFFFFFFu : 0u;
    return id != 0 ? id : PA_FIRST_ID_FALLBACK;
}

// The ids that pick the storage directory; both start at 0.
int32_t pa_active_client_id(void) { return g_storage.client_id; }
int32_t pa_active_group_id(void) { return g_storage.group_id; }

// A directory counts as present when a "pzflag" file can be opened or created inside it; only
// otherwise is it made. The result is that of the mkdir, not of the later flag creation.
int32_t ensure_dir_exist(const char* path) {
    if (path == nullptr || path[0] == '\0') return -1;
    const size_t length = strlen(path);
    char flag[PA_PATH_MAX];
    // A separator is added only when missing: "/a/b/" and "/a/b" both give "/a/b/pzflag".
    if (pa_format_path(flag, sizeof flag, path[length - 1] == '/' ? "%s%s" : "%s/%s", path, "pzflag") != 0) {
        return -1;
    }
    int32_t fd = pzfile_open(flag, QSEE_O_RDWR | QSEE_O_CREAT);
    if (fd > 0) {
        pzfile_close(fd);
        return 0;
    }
    const int32_t made = pzfile_mkdir(path);
    // The flag file marks the directory from the start.
    fd = made == 0 ? pzfile_open(flag, QSEE_O_RDWR | QSEE_O_CREAT) : -1;
    if (fd > 0) pzfile_close(fd);
    return made;
}

// Client 0 and group 3 give PA_ROOT "/pzfp/0_3/"; the trailing slash lets callers append a file
// name directly.
int32_t getFeatureTableDir(char* buffer, uint32_t size) {
    if (pa_format_path(buffer, size, PA_ROOT "/pzfp/%d_%d/", static_cast<int>(g_storage.client_id),
                       static_cast<int>(g_storage.group_id)) != 0) {
        return -1;
    }
    return ensure_dir_exist(buffer) == 0 ? 0 : -1;
}

int32_t init_fp_file(void) {
    PA_INFO("check fp dir.");
    // Preparation runs once per client and group; ChangeActiveId clears the flag to force it
    // again.
    if (g_storage.prepared) {
        PA_INFO("fp dir has already inited.");
        return 0;
    }
    PA_INFO("try to init fp file.");
    if (FileType == PA_FILE_SEALED && sec_key_record() == nullptr) {
        // Without the key no copy could be read, and the table would be
        // taken for lost and made afresh over the stored one.
        PA_ERROR("fp files need the sealing key pair.");
        return -1;
    }
    PA_INFO("ENABLE_MAP_PATH_FUNCTIONS:pzfile-->%d\n", static_cast<int>(FileType));
    PA_INFO("line:%d, test TEE root dir.", __LINE__);
    // PA_ROOT_FAILED, not -1, tells this failure apart, and only it counts a retry.
    const int32_t root = ensure_dir_exist(PA_ROOT "/");
    PA_INFO("TEE root dir check rsult:%d.", static_cast<int>(root));
    if (root != 0) {
        ++g_storage.retry_count;
        PA_ERROR("FP files init failed, retry count:%d.", static_cast<int>(g_storage.retry_count));
        return PA_ROOT_FAILED;
    }
    PA_INFO("line:%d, test pellor root dir.", __LINE__);
    // The result is not checked: if this directory could not be made, making the per-client
    // directory below it fails and returns -1.
    ensure_dir_exist(PA_ROOT "/pzfp/");
    char dir[PA_PATH_MAX];
    if (getFeatureTableDir(dir, sizeof dir) != 0 || pz_fprotect_set_dir(dir) != 0) return -1;
    // The scan indexes the stored copies of the table type, which the next line's lookup relies
    // on.
    pz_fprotect_scan(kTableType);
    // With no stored table, the older layout is converted when present; when it is not, the open
    // below fails and a fresh table is made.
    if (pz_fprotect_get_index_by_type(kTableType) < 0 && pz_check_compatibility() == 0) {
        g_storage.prepared = true;
        return 0;
    }
    // The open only proves a stored table exists; its contents are read later by
    // load_FeatureTable.
    const int32_t fd = pz_fprotect_open(kTableType, QSEE_O_RDONLY);
    if (fd <= 0) {
        PA_INFO("line:%d, create featureTable ", __LINE__);
        const int32_t created = create_FeatureTable();
        if (created == 0) g_storage.prepared = true;
        return created;
    }
    pzfile_close(fd);
    g_storage.prepared = true;
    return 0;
}

// Puts storage back to client 0, group 0, unprepared, with an empty table and database, and resets
// the two protected-file index globals to 0 and -1.
void pa_storage_reset(void) {
    g_storage = StorageState{};
    memset(&g_feature_table, 0, sizeof g_feature_table);
    memset(&g_fpdata, 0, sizeof g_fpdata);
    g_file_active_index_table = 0;
    g_active_index_after_write = -1;
}

// Overwrites whatever table is stored, so it is reached only when none could be opened or read.
int32_t create_FeatureTable(void) {
    memset(&g_feature_table, 0, sizeof g_feature_table);
    pz_fprotect_reset(kTableType);
    FeatureTable& t = g_feature_table;
    t.client_id = static_cast<uint32_t>(g_storage.client_id);
    t.group_id = static_cast<uint32_t>(g_storage.group_id);
    t.item_count = PA_FEATURE_ITEMS;
    // Both ids start at the same random value; pa_write_new_item hands out next_id and advances
    // it.
    t.last_id = t.next_id = pa_first_id();
    memset(&g_fpdata, 0, sizeof g_fpdata);
    if (update_FeatureTable() != 0) {
        PA_ERROR("line:%d, write file errno %d", __LINE__, -1);
        return -1;
    }
    return 0;
}

int32_t load_FeatureTable(void) {
    int32_t fd = pz_fprotect_open(kTableType, QSEE_O_RDONLY);
    if (fd <= 0) {
        // The creation result is not checked here; the second open decides. The error line is
        // logged even when creation worked.
        create_FeatureTable();
        PA_ERROR("line:%d, create %s errno", __LINE__, "pzfeature_table");
        fd = pz_fprotect_open(kTableType, QSEE_O_RDONLY);
        if (fd <= 0) {
            PA_ERROR("line:%d, open %s errno", __LINE__, "pzfeature_table");
            return -1;
        }
    }
    uint8_t file[PA_TABLE_FILE_SIZE];
    // A failed or short read counts as a CRC failure: the older copies may hold.
    const bool read = pz_fprotect_read(fd, file, PA_TABLE_FILE_SIZE, kTableType) == 0;
    if (!read || pa_table_file_valid(file, PA_TABLE_FILE_SIZE) == 0) {
        PA_ERROR("load_FeatureTable CRC failed!");
        // Each stored copy is tried in turn with pa_table_file_valid; on success `file` holds the
        // first valid one.
        if (pz_fprotect_restore_from_bak(kTableType, file, PA_TABLE_FILE_SIZE, pa_table_file_valid) != 0) {
            // No copy holds a valid table.
            ta_wipe(file, sizeof file);
            // The enrolled list is lost here: the new table lists no fingers and the database is
            // empty.
            return create_FeatureTable();
        }
    }
    pa_table_decode(file, &g_feature_table);
    pa_fpdb_decode(file + PA_TABLE_SIZE, &g_fpdata);
    ta_wipe(file, sizeof file);
    return 0;
}

int32_t update_FeatureTable(void) {
    // Sealing the in-memory structs first keeps their CRC fields equal to what the file holds.
    pa_table_seal_crc(&g_feature_table);
    pa_fpdb_seal_crc(&g_fpdata);
    uint8_t file[PA_TABLE_FILE_SIZE];
    pa_table_encode(&g_feature_table, file);
    pa_fpdb_encode(&g_fpdata, file + PA_TABLE_SIZE);
    const int32_t fd = pz_fprotect_open(kTableType, QSEE_O_RDWR | QSEE_O_CREAT);
    const int32_t written = fd > 0 ? pz_fprotect_write_and_close(fd, file, PA_TABLE_FILE_SIZE, kTableType) : -1;
    // The stack copy is wiped before the results are looked at, so no return path leaves it
    // behind.
    ta_wipe(file, sizeof file);
    if (fd <= 0) {
        PA_ERROR("line:%d, open %s", __LINE__, "pzfeature_table");
        return -1;
    }
    if (written != 0) {
        PA_ERROR("line:%d, close %s errno %d, length = %d", __LINE__, "pzfeature_table", -1,
                 static_cast<int>(PA_TABLE_FILE_SIZE));
        return -1;
    }
    return 0;
}

// ---- The older layout ----

namespace {

// The value byte 4 of an item file must hold for ConvertItem to treat the file as already in the
// CRC-word form.
constexpr uint8_t kTemplateTag = 0x87;

// The older layout kept its single table as "pzfeature_table" in the same per-client directory as
// the item files.
int32_t OldTablePath(char* buffer, uint32_t size) {
    char dir[PA_PATH_MAX];
    if (getFeatureTableDir(dir, sizeof dir) != 0) return -1;
    return pa_format_path(buffer, size, "%spzfeature_table", dir);
}

// The older single table at `path` (from OldTablePath) as this device sealed
// it (either form the sealed files take) into `table`: 0; -1 without a file
// there; -2 when the file there is anything else (empty, another length, not
// sealed here). Anyone in the normal world can put a file at that path.
int32_t ReadOlderTable(const char* path, uint8_t table[PA_TABLE_SIZE]) {
    const int32_t fd = pzfile_open(path, QSEE_O_RDONLY);
    if (fd <= 0) return -1;
    const int32_t got = pzfile_read(fd, table, PA_TABLE_SIZE);
    pzfile_close(fd);
    if (got == PA_TABLE_SIZE) return 0;
    // A short read is wiped so no partial table reaches the caller.
    ta_wipe(table, PA_TABLE_SIZE);
    return -2;
}

// An older item file has its template from byte 0, so only a converted one passes both the tag at
// byte 4 and the word check.
bool Converted(const uint8_t* item, int32_t length) {
    return item != nullptr && length > 4 && item[4] == kTemplateTag && ItemWordHolds(item, length);
}

// Brings one listed item file into the CRC-word form; its table CRC goes to
// *crc. 0, or -1 when the file cannot be read or written.
int32_t ConvertItem(uint32_t feature_id, uint16_t* crc) {
    // Three cases in order: the main file already converted; the .bak converted while the main is
    // not, so the main is rewritten from it; or the main still raw, so it is converted and written
    // .bak first, then main.
    char path[PA_PATH_MAX], backup[PA_PATH_MAX];
    if (ItemPath(feature_id, false, path, sizeof path) != 0 || ItemPath(feature_id, true, backup, sizeof backup) != 0) {
        return -1;
    }
    int32_t length = 0;
    uint8_t* item = ReadItemFile(path, &length);
    int32_t result = 0;
    if (Converted(item, length)) {
        *crc = ItemCrc(item, length);
    } else {
        int32_t backup_length = 0;
        uint8_t* converted = ReadItemFile(backup, &backup_length);
        if (Converted(converted, backup_length)) {
            // An earlier run converted it and was cut while rewriting the main file.
            result = WriteWhole(path, converted, backup_length);
        } else {
            pz_free(converted);
            converted = nullptr;
            // The converted file would exceed PA_ITEM_FILE_MAX, which MakeItem would refuse
            // anyway.
            if (item == nullptr || length > PA_ITEM_FILE_MAX - 4) {
                pz_free(item);
                return -1;
            }
            PA_INFO("restore_template_with_crc,read_bytes:%d", static_cast<int>(length));
            converted = MakeItem(item, length);
            backup_length = length + 4;
            // Writing the .bak before the main file means a cut between them leaves a converted
            // .bak and a raw main, the case the branch above repairs on the next run.
            result = converted != nullptr && WriteWhole(backup, converted, backup_length) == 0 &&
                             WriteWhole(path, converted, backup_length) == 0
                         ? 0
                         : -1;
            if (result == 0) PA_INFO("restore_template_with_crc,crc:write end");
        }
        // The CRC is set whenever a converted form exists, even if a write failed and -1 is
        // returned.
        if (converted != nullptr) *crc = ItemCrc(converted, backup_length);
        pz_free(converted);
    }
    pz_free(item);
    return result;
}

}  // namespace

// Returns 0 after conversion, -1 when there is no older table, it cannot be read, or any item or
// the new table cannot be written. The older table file is kept: pa_fpdb_parse_text still needs
// it, and pa_remove_old_table removes it later.
int32_t pz_check_compatibility(void) {
    char path[PA_PATH_MAX];
    if (OldTablePath(path, sizeof path) != 0) return -1;
    PA_INFO("check_pzfeature_table_file_exists,path:%s", path);
    uint8_t file[PA_TABLE_SIZE];
    const int32_t older = ReadOlderTable(path, file);
    if (older == -1) {
        PA_INFO("pz_check_compatibility, check failed");
        // A rescan before returning lets init_fp_file go on to open and, failing that, create the
        // table.
        pz_fprotect_scan(kTableType);
        return -1;
    }
    PA_INFO("check_pzfeature_table_file_exists,exits");
    if (older != 0) {
        PA_ERROR("pz_check_compatibility, open  errno");
        return -1;
    }
    FeatureTable table;
    pa_table_decode(file, &table);
    ta_wipe(file, sizeof file);
    PA_INFO("pz_check_compatibility,restore");
    // Only a local copy is changed, so any failure returns before g_feature_table is touched.
    for (FeatureItem& item : table.items) {
        if (item.used != 1) continue;
        PA_INFO("restore_template_with_crc:%u", static_cast<unsigned>(item.feature_id));
        if (ConvertItem(item.feature_id, &item.crc) != 0) {
            PA_ERROR("pz_check_compatibility, write failed");
            return -1;
        }
    }
    // The converted table keeps the older file's header, ids included; the database starts empty
    // until the text form is parsed.
    g_feature_table = table;
    memset(&g_fpdata, 0, sizeof g_fpdata);
    if (update_FeatureTable() != 0) {
        PA_ERROR("pz_check_compatibility, write failed");
        return -1;
    }
    PA_INFO("pz_check_compatibility, write sucess");
    // The rescan indexes the table just written as a stored copy.
    pz_fprotect_scan(kTableType);
    return 0;
}

// ---- Calibration file ----

namespace {

// One calibration file for the device, outside any client or group directory.
const char kCalibrationPath[] = PA_ROOT "/pzfp/calibration_data";

}  // namespace

int32_t pa_read_calibration(uint8_t* buffer, int32_t length) {
    if (buffer == nullptr || length <= 0) {
        PA_ERROR("line:%d, buffer error", __LINE__);
        return -1;
    }
    const int32_t fd = pzfile_open(kCalibrationPath, QSEE_O_RDONLY);
    if (fd <= 0) {
        PA_ERROR("line:%d, open %s errno %d", __LINE__, kCalibrationPath, static_cast<int>(fd));
        return -1;
    }
    // Anything but exactly `length` bytes is a failure, and the buffer may then hold a partial
    // read.
    const int32_t got = pzfile_read(fd, buffer, length);
    pzfile_close(fd);
    if (got != length) {
        PA_ERROR("line:%d, read file errno %d", __LINE__, static_cast<int>(got));
        return -1;
    }
    return 0;
}

int32_t pa_write_calibration(const uint8_t* buffer, int32_t length) {
    if (buffer == nullptr || length <= 0) {
        PA_ERROR("line:%d, buffer error", __LINE__);
        return -1;
    }
    if (WriteWhole(kCalibrationPath, buffer, length) != 0) {
        PA_ERROR("line:%d, write file errno %d", __LINE__, -1);
        return -1;
    }
    return 0;
}

// ---- Items ----

int32_t pa_remove_feature_id(uint32_t feature_id) {
    char path[PA_PATH_MAX];
    for (bool backup : {false, true}) {
        if (ItemPath(feature_id, backup, path, sizeof path) == 0) pzfile_remove(path);
    }
    for (FeatureItem& entry : g_feature_table.items) {
        if (entry.used == 1 && entry.feature_id == feature_id) memset(&entry, 0, sizeof entry);
    }
    pa_fpdb_clear(feature_id);
    return update_FeatureTable();
}

// Returns the item file's length, the template plus 4, with the new id in *feature_id. A 1000-byte
// template gives 1004, with next_id becoming the id and next_id then advancing by one.
int32_t pa_write_new_item(int32_t slot, const uint8_t* packed, int32_t packed_length, uint32_t* feature_id) {
    if (!ValidSlot(slot) || feature_id == nullptr) return -1;
    uint8_t* item = MakeItem(packed, packed_length);
    if (item == nullptr) return -1;
    const int32_t length = packed_length + 4;
    FeatureTable& t = g_feature_table;
    const uint32_t id = t.next_id;
    t.last_id = id;
    t.next_id = id + 1;
    FeatureItem& entry = t.items[slot];
    entry.used = 1;
    entry.feature_id = id;
    memset(entry.name, 0, sizeof entry.name);
    entry.crc = ItemCrc(item, length);
    char path[PA_PATH_MAX], backup[PA_PATH_MAX];
    // The table listing the finger and its item CRC is written before the main file, and the .bak
    // only after the main file.
    bool saved = update_FeatureTable() == 0 && ItemPath(id, false, path, sizeof path) == 0 &&
                 ItemPath(id, true, backup, sizeof backup) == 0 && WriteWhole(path, item, length) == 0;
    if (saved) saved = WriteWhole(backup, item, length) == 0;
    pz_free(item);
    // On any failure both files are removed, the ids stepped back, the slot cleared and the table
    // written again.
    if (!saved) {
        if (ItemPath(id, false, path, sizeof path) == 0) pzfile_remove(path);
        if (ItemPath(id, true, backup, sizeof backup) == 0) pzfile_remove(backup);
        t.next_id = id;
        t.last_id = id - 1;
        memset(&entry, 0, sizeof entry);
        update_FeatureTable();
        PA_ERROR(" update feature failed,save to file failed!");
        return -1;
    }
    *feature_id = id;
    return length;
}

int32_t pa_rewrite_item(int32_t slot, const uint8_t* packed, int32_t packed_length) {
    // Only an enrolled slot can be rewritten; its feature id and name stay.
    if (!ValidSlot(slot) || g_feature_table.items[slot].used != 1) return -1;
    uint8_t* item = MakeItem(packed, packed_length);
    if (item == nullptr) return -1;
    const int32_t length = packed_length + 4;
    FeatureItem& entry = g_feature_table.items[slot];
    char path[PA_PATH_MAX], backup[PA_PATH_MAX];
    // The table then takes the new contents' CRC, which binds the file to the
    // finger, and the .bak follows, so that it still belongs. A cut before the
    // table is written leaves the older template, from the .bak.
    const uint16_t before = entry.crc;
    bool saved = ItemPath(entry.feature_id, false, path, sizeof path) == 0 &&
                 ItemPath(entry.feature_id, true, backup, sizeof backup) == 0 && WriteWhole(path, item, length) == 0;
    if (saved) {
        entry.crc = ItemCrc(item, length);
        saved = update_FeatureTable() == 0;
        // If the table write fails the in-memory CRC goes back, but the main file already holds
        // the new template; pa_read_item then finds it does not match the table and falls back to
        // the older .bak.
        if (!saved) entry.crc = before;
    }
    // A .bak that fails to follow is only logged; the call still succeeds.
    if (saved && WriteWhole(backup, item, length) != 0) PA_ERROR("PZ_TA: backup not rewritten,%s", backup);
    pz_free(item);
    PA_INFO(" update feature name. Tempsize = %d", static_cast<int>(length));
    return saved ? length : -1;
}

// Returns the template length copied without the 4-byte word, PA_ITEM_INVALID when neither file
// belongs to the finger, or PA_ITEM_UNREADABLE. A 1004-byte file copies 1000 bytes from byte 4
// when capacity is at least 1000, and gives PA_ITEM_UNREADABLE otherwise.
int32_t pa_read_item(uint32_t feature_id, uint8_t* buffer, int32_t capacity) {
    char path[PA_PATH_MAX], backup[PA_PATH_MAX];
    if (buffer == nullptr || ItemPath(feature_id, false, path, sizeof path) != 0 ||
        ItemPath(feature_id, true, backup, sizeof backup) != 0) {
        return PA_ITEM_UNREADABLE;
    }
    // Set by either of the two reads, so a lack of memory on the main file still marks the result
    // unreadable.
    bool no_memory = false;
    int32_t length = 0;
    uint8_t* item = ReadItemFile(path, &length, &no_memory);
    if (item == nullptr || !ItemBelongs(item, length, feature_id)) {
        pz_free(item);
        item = ReadItemFile(backup, &length, &no_memory);
        if (item == nullptr || !ItemBelongs(item, length, feature_id)) {
            pz_free(item);
            // A file that could not be judged for want of memory is not invalid.
            return no_memory ? PA_ITEM_UNREADABLE : PA_ITEM_INVALID;
        }
        // The main file was cut short, damaged or another finger's: the backup puts it back.
        WriteWhole(path, item, length);
    }
    int32_t result = PA_ITEM_UNREADABLE;
    if (length - 4 <= capacity) {
        memcpy(buffer, item + 4, static_cast<size_t>(length - 4));
        result = length - 4;
    }
    pz_free(item);
    return result;
}

// Unlike pa_remove_feature_id it leaves the database alone; files go only for an enrolled slot,
// but the slot is cleared and the table written in every valid case.
int32_t remove_FeatureItem(int32_t slot) {
    if (!ValidSlot(slot)) return -1;
    FeatureItem& entry = g_feature_table.items[slot];
    char path[PA_PATH_MAX], backup[PA_PATH_MAX];
    if (entry.used == 1 && ItemPath(entry.feature_id, false, path, sizeof path) == 0 &&
        ItemPath(entry.feature_id, true, backup, sizeof backup) == 0) {
        if (pzfile_remove(path) != 0) PA_ERROR("PZ_TA: Remove File Failed,%s", path);
        if (pzfile_remove(backup) != 0) PA_ERROR("PZ_TA: Remove File Failed,%s", backup);
    }
    memset(&entry, 0, sizeof entry);
    PA_INFO(" delete form g_feature_table");
    return update_FeatureTable();
}

// ---- Fingerprint database ----

int32_t pa_fpdb_set(uint32_t finger_id, uint64_t secure_user_id, uint64_t authenticator_id) {
    FpData& d = g_fpdata;
    int32_t result = -1;
    for (FpdbEntry& e : d.entries) {
        if (e.finger_id == 0) {
            e.finger_id = finger_id;
            e.secure_user_id = secure_user_id;
            ++d.count;
            result = 0;
            break;
        }
    }
    for (FpdbEntry& e : d.entries) {
        if (e.finger_id != 0) e.authenticator_id = authenticator_id;
    }
    pa_fpdb_seal_crc(&d);
    PA_INFO("ParseFpdbToMemory:save,current_num:%d", static_cast<int>(d.count));
    return result;
}

// Finger id 0 matches nothing; every matching entry is cleared and the count falls once per entry,
// never below 0.
int32_t pa_fpdb_clear(uint32_t finger_id) {
    FpData& d = g_fpdata;
    int32_t result = -1;
    for (FpdbEntry& e : d.entries) {
        if (finger_id != 0 && e.finger_id == finger_id) {
            e = FpdbEntry{};
            if (d.count > 0) --d.count;
            result = 0;
        }
    }
    pa_fpdb_seal_crc(&d);
    PA_INFO("ParseFpdbToMemory:save,current_num:%d", static_cast<int>(d.count));
    return result;
}

void pa_fpdb_clear_all(void) {
    memset(&g_fpdata, 0, sizeof g_fpdata);
    pa_fpdb_seal_crc(&g_fpdata);
    PA_INFO("ParseFpdbToMemory:save,current_num:%d", 0);
}

namespace {

// Text longer than 1023 characters, or a word longer than 29 characters, refuses the whole text.
constexpr uint32_t kFpdbTextMax = 1023;
constexpr uint32_t kFpdbWordMax = 29;

// A decimal word up to `max`: true with *value, false when it is not one.
bool ParseDecimal(const char* word, uint32_t length, uint64_t max, uint64_t* value) {
    uint64_t v = 0;
    if (length == 0) return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        const auto digit = static_cast<uint64_t>(word[i] - '0');
        // Rejects exactly when v x 10 + digit would exceed max. With max 65535 and v 6553: digit 6
        // gives (65535 - 6) / 10 = 6552 < 6553, refused; digit 5 gives 6553, not greater, so 65535
        // is accepted.
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// One line's words into *entry: 1 a finger, 0 an empty line, -1 refused.
int32_t ParseLine(const char* line, uint32_t length, FpdbEntry* entry) {
    uint64_t fields[3] = {0, 0, 0};
    const uint64_t max[3] = {0xFFFFFFFFu, UINT64_MAX, UINT64_MAX};
    uint32_t words = 0;
    uint32_t i = 0;
    while (i < length) {
        while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const uint32_t start = i;
        while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i == start) break;
        const uint32_t word_length = i - start;
        // A fourth word or an over-long word refuses the line, and with it the whole text.
        if (words == 3 || word_length > kFpdbWordMax) return -1;
        PA_INFO("token:%.*s", static_cast<int>(word_length), line + start);
        if (!ParseDecimal(line + start, word_length, max[words], &fields[words])) return -1;
        ++words;
    }
    PA_INFO("word_num-->:%d", static_cast<int>(words));
    if (words == 0) return 0;
    entry->finger_id = static_cast<uint32_t>(fields[0]);
    entry->secure_user_id = fields[1];
    entry->authenticator_id = fields[2];
    PA_INFO("fingerid-->:%d\n", static_cast<int>(entry->finger_id));
    PA_INFO("secureid-->:%llu\n", static_cast<unsigned long long>(entry->secure_user_id));
    PA_INFO("authenid-->:%llu\n", static_cast<unsigned long long>(entry->authenticator_id));
    // A line whose finger id is 0 counts as empty.
    return entry->finger_id != 0 ? 1 : 0;
}

}  // namespace

// Replaces g_fpdata only when every line parses; a refused line, or more distinct fingers than
// PA_FPDB_ENTRIES, leaves it as it was. The result is sealed in memory but not written.
int32_t pa_fpdb_parse_text(const char* text, uint32_t length) {
    // The window is the older table itself, not whatever file lies at its path.
    char path[PA_PATH_MAX];
    uint8_t older[PA_TABLE_SIZE];
    const bool window = OldTablePath(path, sizeof path) == 0 && ReadOlderTable(path, older) == 0;
    ta_wipe(older, sizeof older);
    if (!window) {
        PA_ERROR("parse_old_fpdb_to_memory,pzfeature table not exists");
        return -1;
    }
    // The text ends at its first NUL or at `length`, whichever comes first.
    if (text == nullptr) return -1;
    uint32_t n = 0;
    while (n < length && text[n] != '\0') ++n;
    if (n > kFpdbTextMax) return -1;
    FpData parsed;
    memset(&parsed, 0, sizeof parsed);
    uint32_t start = 0;
    while (start < n) {
        uint32_t end = start;
        while (end < n && text[end] != '\n') ++end;
        FpdbEntry entry{};
        const int32_t line = ParseLine(text + start, end - start, &entry);
        if (line < 0) return -1;
        if (line > 0) {
            bool present = false;
            // A repeated finger keeps its first line: "5 1 2\n5 3 4\n9 1 2" gives fingers 5
            // (secure 1, authenticator 2) and 9.
            for (uint32_t k = 0; k < parsed.count; ++k) present |= parsed.entries[k].finger_id == entry.finger_id;
            if (!present) {
                if (parsed.count == PA_FPDB_ENTRIES) return -1;
                parsed.entries[parsed.count++] = entry;
            }
        }
        start = end + 1;
    }
    pa_fpdb_seal_crc(&parsed);
    g_fpdata = parsed;
    PA_INFO("ParseFpdbToMemory:save,current_num:%d", static_cast<int>(parsed.count));
    return 0;
}

namespace {

// Finger id 0 marks an empty entry and is never found.
bool InDatabase(uint32_t feature_id) {
    for (const FpdbEntry& e : g_fpdata.entries) {
        if (e.finger_id != 0 && e.finger_id == feature_id) return true;
    }
    return false;
}

// The first used slot holding the finger, or -1.
int32_t ItemSlotOf(uint32_t feature_id) {
    for (int32_t i = 0; i < PA_FEATURE_ITEMS; ++i) {
        if (g_feature_table.items[i].used == 1 && g_feature_table.items[i].feature_id == feature_id) return i;
    }
    return -1;
}

// The temporary form: the packed template, then its CRC-16 as eight decimal
// digits. Brought into the CRC-word form in place; true when it was converted.
bool ConvertTemporary(uint8_t* item, int32_t* length) {
    // More than 8 bytes are needed so a template remains ahead of the digits.
    if (*length <= 8) return false;
    uint64_t value = 0;
    const auto* digits = reinterpret_cast<const char*>(item + *length - 8);
    // The last 8 bytes must be decimal digits no larger than 65535, e.g. "00012345" reads as
    // 12345.
    if (!ParseDecimal(digits, 8, 0xFFFFu, &value)) return false;
    const int32_t packed = *length - 8;
    const uint16_t crc = crc16_record(item, packed);
    PA_INFO("restore_temporary_template------recalculate_crc:%d,crc_value:%d", static_cast<int>(crc),
            static_cast<int>(value));
    if (value != crc) return false;
    // The file shrinks from packed + 8 to packed + 4 bytes, so the word fits in place; memmove
    // handles the overlap. A 1008-byte file becomes 1004 bytes.
    memmove(item + 4, item, static_cast<size_t>(packed));
    Put32(item, crc);
    *length = packed + 4;
    return true;
}

// Reconciles one finger's item file with its .bak: 1 restored or removed, 0
// nothing to do.
int32_t ReconcileItem(uint32_t feature_id) {
    char path[PA_PATH_MAX], backup[PA_PATH_MAX];
    if (ItemPath(feature_id, false, path, sizeof path) != 0 || ItemPath(feature_id, true, backup, sizeof backup) != 0) {
        return 0;
    }
    int32_t length = 0;
    uint8_t* item = ReadItemFile(path, &length);
    // A file in the temporary form is stored back in the CRC-word form before it is judged.
    if (item != nullptr && ConvertTemporary(item, &length)) WriteWhole(path, item, length);
    int32_t changed = 0;
    if (item != nullptr && ItemBelongs(item, length, feature_id)) {
        WriteWhole(backup, item, length);
    } else {
        pz_free(item);
        item = ReadItemFile(backup, &length);
        const int32_t slot = ItemSlotOf(feature_id);
        if (item != nullptr && ItemBelongs(item, length, feature_id) && WriteWhole(path, item, length) == 0) {
            // The finger stays single in the table: its own item, else a free one.
            int32_t target = slot;
            for (int32_t i = 0; target < 0 && i < PA_FEATURE_ITEMS; ++i) {
                if (g_feature_table.items[i].used != 1) target = i;
            }
            // With no slot of its own and none free the finger stays unlisted, though its main
            // file is restored.
            if (target >= 0) {
                PA_INFO("compared_fpdb_and_template,reset,%u", static_cast<unsigned>(feature_id));
                FeatureItem& entry = g_feature_table.items[target];
                entry.used = 1;
                entry.feature_id = feature_id;
                entry.crc = ItemCrc(item, length);
            }
        } else {
            PA_INFO("compared_fpdb_and_template------delete");
            PA_INFO("compared_fpdb_and_template------fd_bak:delete");
            if (slot >= 0) memset(&g_feature_table.items[slot], 0, sizeof(FeatureItem));
            pzfile_remove(path);
            pzfile_remove(backup);
            pa_fpdb_clear(feature_id);
        }
        changed = 1;
    }
    pz_free(item);
    return changed;
}

}  // namespace

// Returns 1 when anything changed, 0 when nothing did, -1 when a table write fails. Slots whose
// finger is not in the database are removed first (each removal writes the table), then database
// entries without a slot are cleared, so every finger left to reconcile already has its own slot.
int32_t pa_fpdb_check(void) {
    int32_t changed = 0;
    for (int32_t i = 0; i < PA_FEATURE_ITEMS; ++i) {
        const FeatureItem& item = g_feature_table.items[i];
        if (item.used == 1 && !InDatabase(item.feature_id)) {
            if (remove_FeatureItem(i) != 0) return -1;
            changed = 1;
        }
    }
    for (const FpdbEntry& e : g_fpdata.entries) {
        if (e.finger_id != 0 && ItemSlotOf(e.finger_id) < 0) pa_fpdb_clear(e.finger_id);
    }
    PA_INFO("compared_fpdb_and_template------begin");
    for (const FpdbEntry& e : g_fpdata.entries) {
        if (e.finger_id != 0) changed |= ReconcileItem(e.finger_id);
    }
    // One write stores what the database clears and reconciliation changed in memory.
    if (update_FeatureTable() != 0) return -1;
    // After this the text database can no longer be parsed, since pa_fpdb_parse_text needs the
    // older table.
    pa_remove_old_table();
    return changed;
}

// A missing file or failed removal is ignored; only success is logged.
void pa_remove_old_table(void) {
    char path[PA_PATH_MAX];
    if (OldTablePath(path, sizeof path) == 0 && pzfile_remove(path) == 0) PA_INFO("pz_remove_old_files,remove sucess");
}

int32_t pa_fpdb_replace_from_text(const char* text, uint32_t length) {
    // The copy lets a failed write undo the parse, keeping memory equal to the stored file.
    const FpData before = g_fpdata;
    if (pa_fpdb_parse_text(text, length) != 0) return -1;
    if (update_FeatureTable() != 0) {
        // Not stored: the database stays as the table file has it.
        g_fpdata = before;
        return -1;
    }
    // Removing the older table means a second replacement from text is refused.
    pa_remove_old_table();
    return 0;
}

// ---- Client and group ----

namespace {

// A new client or group id: its own storage, prepared afresh and loaded.
int32_t ChangeActiveId(int32_t* active, int32_t id, const char* what) {
    // The same id returns -1 and changes nothing; otherwise the result is 0 whether or not
    // preparation and loading worked.
    if (id == *active) return -1;
    PA_INFO("change active %s from %d to %d", what, static_cast<int>(*active), static_cast<int>(id));
    *active = id;
    g_storage.prepared = false;
    // The protected-file index is reset because the new id points at another directory with its
    // own copies.
    g_file_active_index_table = 0;
    // The table is loaded only when the new directory was prepared.
    if (init_fp_file() == 0) load_FeatureTable();
    return 0;
}

}  // namespace

// Switches storage to the directory of the new client, keeping the group.
int32_t pa_set_active_client_id(int32_t client_id) {
    return ChangeActiveId(&g_storage.client_id, client_id, "client_id");
}

// Switches storage to the directory of the new group, keeping the client.
int32_t pa_set_active_group_id(int32_t group_id) { return ChangeActiveId(&g_storage.group_id, group_id, "group_id"); }

}  // extern "C"
