// Template storage: the feature table and its twin, the items and their
// backups. The labelled templates are in pz_label_store.cpp.
#include "pz_storage.h"

#include <cstdio>
#include <cstring>

#include "le_bytes.h"
#include "pz_file.h"
#include "pz_root_files.h"
#include "pz_service.h"
#include "ta_util.h"

// These sizes tie the structs to the on-disk layouts that the byte converters write. A struct that
// grows or shrinks stops the build here.
static_assert(sizeof(FeatureTableEntry) == PZ_ENTRY_BYTES, "a table entry is 160 bytes");
static_assert(sizeof(FeatureTable) == PZ_TABLE_BYTES, "the feature table is 832 bytes");
static_assert(sizeof(FeatureItemHeader) == PZ_ITEM_HEADER_BYTES, "the item header is 32 bytes");

// The active group's table as last loaded, created or changed. Every table function works on this
// one copy in place.
FeatureTable g_feature_table;
// Shared with the slot store: enrolment packs into it and loading unpacks from it. Callers wipe it
// after use.
uint8_t g_pack_buffer[PZ_PACK_BYTES];
// Holds only what is read to verify or check a copy, and is wiped each time it has been used.
uint8_t g_item_readback[PZ_PACK_BYTES];

namespace {

constexpr int32_t kReadOnly = 0;
constexpr int32_t kReadWriteCreateTruncate = 0x242;
// pzfile_open and pzfile_remove return this for a file that does not exist. The readers keep it
// apart from other failures, which may succeed on a later try.
constexpr int32_t kAbsent = -2;  // the listener's "no such file"
const char kTableName[] = "pzfeature_table";
const char kTwinName[] = "pzfeature_table.back";

using le::Get16;
using le::Get32;
using le::Put16;
using le::Put32;

// "%s%d" root and group, then "/name" when a name is given.
void GroupPath(char* out, const char* name) {
    // snprintf truncates to PZ_PATH_MAX. With active_group 3 and the name "pzfeature_table", the
    // result is the root followed by "3/pzfeature_table".
    if (name == nullptr) {
        std::snprintf(out, PZ_PATH_MAX, "%s%d", PZ_ROOT_DIR, static_cast<int>(pz_state.active_group));
    } else {
        std::snprintf(out, PZ_PATH_MAX, "%s%d/%s", PZ_ROOT_DIR, static_cast<int>(pz_state.active_group), name);
    }
}

// With group 3 and feature id 1234, this gives the root followed by "3/1234", or "3/1234.back" for
// the backup.
void ItemPath(char* out, int32_t feature_id, bool backup) {
    std::snprintf(out, PZ_PATH_MAX, backup ? "%s%d/%d.back" : "%s%d/%d", PZ_ROOT_DIR,
                  static_cast<int>(pz_state.active_group), static_cast<int>(feature_id));
}

// Whole-file writes: created or truncated, every part written, fsynced and
// closed: 0 or -1. A table copy left half-written fails its CRC.
int32_t WriteFile(const char* path, const uint8_t* a, int32_t a_length, const uint8_t* b, int32_t b_length) {
    // An fd of 0 or below counts as failure. The second part is written only when its length is
    // positive. The close is tried even after a failed write, and a failed close also fails the
    // result.
    const int32_t fd = pzfile_open(path, kReadWriteCreateTruncate);
    if (fd <= 0) return -1;
    bool ok = pzfile_write(fd, a, a_length) == a_length;
    if (ok && b_length > 0) ok = pzfile_write(fd, b, b_length) == b_length;
    if (ok) ok = pzfile_fsync(fd) == 0;
    if (pzfile_close(fd) != 0) ok = false;
    return ok ? 0 : -1;
}

// How one copy of a file read.
enum class Copy { Good, Absent, Corrupt, Failed };

// Reads exactly `length` bytes; a file shorter than its size said, or a failed
// read, is a failed read (the disk may answer otherwise next time).
bool ReadExactly(int32_t fd, uint8_t* buffer, int32_t length) { return pzfile_read(fd, buffer, length) == length; }

// Sorts one table copy into four outcomes. Absent means the file does not exist. Failed means the
// open, size, read or close went wrong and may work later. Corrupt means a size other than
// PZ_TABLE_BYTES or a CRC mismatch. `out` is written only for Good.
Copy ReadTableCopy(const char* name, FeatureTable* out) {
    char path[PZ_PATH_MAX];
    GroupPath(path, name);
    const int32_t fd = pzfile_open(path, kReadOnly);
    TA_INFO("load_FeatureTable", "[%-20s]load_FeatureTable create table fd:%d", fd);
    if (fd == kAbsent) return Copy::Absent;
    if (fd < 1) return Copy::Failed;
    const int32_t size = pzfile_getsize(fd);
    uint8_t bytes[PZ_TABLE_BYTES];
    Copy result = Copy::Good;
    if (size < 0) {
        result = Copy::Failed;
    } else if (size != static_cast<int32_t>(PZ_TABLE_BYTES)) {
        result = Copy::Corrupt;
    } else if (!ReadExactly(fd, bytes, PZ_TABLE_BYTES)) {
        TA_INFO("load_FeatureTable", "[%-20s]line:%d, write file errno", 598);
        result = Copy::Failed;
    }
    if (pzfile_close(fd) != 0) {
        TA_INFO("load_FeatureTable", "[%-20s]line:%d, close %s errno", 603, path);
        if (result == Copy::Good) result = Copy::Failed;
    }
    if (result != Copy::Good) return result;
    FeatureTable table;
    pz_table_from_bytes(&table, bytes);
    // The CRC is taken over the re-serialized fields, so a copy whose bytes were parsed still
    // fails when any covered byte differs.
    if (table.crc != pz_table_crc(&table)) {
        TA_INFO("load_FeatureTable", "[%-20s]load_FeatureTable CRC failed!");
        return Copy::Corrupt;
    }
    *out = table;
    return Copy::Good;
}

// One copy of an item: header and data, the data's CRC checked.
Copy ReadItemCopy(const char* path, uint8_t* data, int32_t capacity, FeatureItemHeader* header, int32_t* length) {
    const int32_t fd = pzfile_open(path, kReadOnly);
    if (fd == kAbsent) return Copy::Absent;
    if (fd < 1) return Copy::Failed;
    const int32_t size = pzfile_getsize(fd);
    const int32_t n = size - PZ_ITEM_HEADER_BYTES;
    uint8_t bytes[PZ_ITEM_HEADER_BYTES];
    Copy result = Copy::Good;
    if (size < 0) {
        result = Copy::Failed;
    } else if (n <= 0 || n > capacity) {
        // Too short to hold a template, or larger than any buffer holds: not read.
        result = Copy::Corrupt;
    } else if (!ReadExactly(fd, bytes, PZ_ITEM_HEADER_BYTES) || !ReadExactly(fd, data, n)) {
        result = Copy::Failed;
    }
    pzfile_close(fd);
    if (result != Copy::Good) return result;
    pz_header_from_bytes(header, bytes);
    // The header's CRC covers the data only, not the header itself.
    if (header->crc != crc32_mpeg2(data, n)) return Copy::Corrupt;
    *length = n;
    return Copy::Good;
}

// Header and data go into one file with a single whole-file write.
int32_t WriteItemCopy(const char* path, const FeatureItemHeader& header, const uint8_t* data, int32_t size) {
    uint8_t bytes[PZ_ITEM_HEADER_BYTES];
    pz_header_to_bytes(&header, bytes);
    if (WriteFile(path, bytes, PZ_ITEM_HEADER_BYTES, data, size) == 0) return 0;
    // A half-written item goes: its other copy, if any, restores it.
    pzfile_remove(path);
    return -1;
}

// Reads the item back until it holds what was written (10 tries); a mismatch
// is waited on but never fails the save.
void ReadBack(const char* name, const char* path, const FeatureItemHeader& header, const uint8_t* data, int32_t size) {
    bool same = false;
    for (int32_t attempt = 0; attempt < 10 && !same; ++attempt) {
        FeatureItemHeader got{};
        int32_t n = 0;
        same = ReadItemCopy(path, g_item_readback, PZ_PACK_BYTES, &got, &n) == Copy::Good && n == size &&
               got.crc == header.crc && got.update_count == header.update_count &&
               std::memcmp(g_item_readback, data, static_cast<size_t>(size)) == 0;
        if (!same) {
            TA_INFO(name, "[%-20s]feature read back wrong, wait...");
            ta_delay(1);
        }
    }
    if (!same) TA_INFO(name, "[%-20s]feature read back timeout.");
    // What was read back is the template: it does not stay here.
    ta_wipe(g_item_readback, PZ_PACK_BYTES);
}

}  // namespace

extern "C" {

// Yields a random start for feature ids, with the top four bits cleared. For example, bytes 78 56
// 34 F2 read as 0xF2345678 and become 0x02345678. A failed random read or a zero draw gives
// PZ_DEFAULT_FEATURE_ID.
int32_t pz_first_id(void) {
    uint8_t bytes[4] = {0};
    uint32_t value = 0;
    if (qsee_get_random_bytes(bytes, 4) == 0) value = Get32(bytes) & 0x0FFFFFFFu;
    if (value == 0) return static_cast<int32_t>(PZ_DEFAULT_FEATURE_ID);
    TA_INFO("pz_first_id", "[%-20s]line:%d, random_num:%x", 197, value);
    return static_cast<int32_t>(value);
}

// The buffer is zeroed first, so any byte no field covers is written as 0. Entries follow one
// another every PZ_ENTRY_BYTES from PZ_ENTRY_OFFSET, and each field sits at a fixed offset inside
// its entry.
void pz_table_to_bytes(const FeatureTable* t, uint8_t* out) {
    std::memset(out, 0, PZ_TABLE_BYTES);
    Put32(out, static_cast<uint32_t>(t->group_id));
    Put32(out + 4, t->count);
    Put32(out + 8, t->reserved8);
    Put32(out + 12, static_cast<uint32_t>(t->last_id));
    Put32(out + 16, static_cast<uint32_t>(t->next_id));
    Put32(out + 20, t->reserved20);
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        const FeatureTableEntry& e = t->entries[i];
        uint8_t* p = out + PZ_ENTRY_OFFSET + PZ_ENTRY_BYTES * i;
        Put32(p, e.used);
        Put32(p + 4, static_cast<uint32_t>(e.feature_id));
        std::memcpy(p + 8, e.name, sizeof e.name);
        Put16(p + 136, e.field136);
        std::memcpy(p + 138, e.unwritten, sizeof e.unwritten);
        Put32(p + 144, e.secure_user_id[0]);
        Put32(p + 148, e.secure_user_id[1]);
        Put32(p + 152, e.save_time[0]);
        Put32(p + 156, e.save_time[1]);
    }
    Put32(out + PZ_TABLE_CRC_OFFSET, t->crc);
    Put32(out + 828, t->reserved828);
}

// The exact mirror of pz_table_to_bytes, field for field and offset for offset. A change to one
// needs the same change in the other.
void pz_table_from_bytes(FeatureTable* t, const uint8_t* in) {
    t->group_id = static_cast<int32_t>(Get32(in));
    t->count = Get32(in + 4);
    t->reserved8 = Get32(in + 8);
    t->last_id = static_cast<int32_t>(Get32(in + 12));
    t->next_id = static_cast<int32_t>(Get32(in + 16));
    t->reserved20 = Get32(in + 20);
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        FeatureTableEntry& e = t->entries[i];
        const uint8_t* p = in + PZ_ENTRY_OFFSET + PZ_ENTRY_BYTES * i;
        e.used = Get32(p);
        e.feature_id = static_cast<int32_t>(Get32(p + 4));
        std::memcpy(e.name, p + 8, sizeof e.name);
        e.field136 = Get16(p + 136);
        std::memcpy(e.unwritten, p + 138, sizeof e.unwritten);
        e.secure_user_id[0] = Get32(p + 144);
        e.secure_user_id[1] = Get32(p + 148);
        e.save_time[0] = Get32(p + 152);
        e.save_time[1] = Get32(p + 156);
    }
    t->crc = Get32(in + PZ_TABLE_CRC_OFFSET);
    t->reserved828 = Get32(in + 828);
}

// The CRC is computed over the first PZ_TABLE_CRC_SPAN bytes of the serialized form. Reading and
// writing therefore agree whenever the fields agree.
uint32_t pz_table_crc(const FeatureTable* table) {
    uint8_t bytes[PZ_TABLE_BYTES];
    pz_table_to_bytes(table, bytes);
    return crc32_mpeg2(bytes, PZ_TABLE_CRC_SPAN);
}

// The CRC is at offset 0, the update count at 4, and the remaining header bytes from 8 are copied
// as they are.
void pz_header_to_bytes(const FeatureItemHeader* h, uint8_t* out) {
    Put32(out, h->crc);
    Put32(out + 4, h->update_count);
    std::memcpy(out + 8, h->zero, sizeof h->zero);
}

void pz_header_from_bytes(FeatureItemHeader* h, const uint8_t* in) {
    h->crc = Get32(in);
    h->update_count = Get32(in + 4);
    std::memcpy(h->zero, in + 8, sizeof h->zero);
}

// The pointer is always valid. Its contents are the active group's only after load_FeatureTable or
// create_FeatureTable.
FeatureTable* get_FeatureTable(void) {
    TA_INFO("get_FeatureTable", "[%-20s]get_FeatureTable");
    return &g_feature_table;
}

// Returns 0 when the table or its twin opens, and otherwise creates an empty table when both are
// absent. It returns -1 when an open fails for another reason; the twin is then not tried.
int32_t init_fp_file(void) {
    const char* name = "init_fp_file";
    char path[PZ_PATH_MAX];
    GroupPath(path, kTableName);
    int32_t fd = pzfile_open(path, kReadOnly);
    TA_INFO(name, "[%-20s]line:%d, open %s, fp:%d", 979, path, fd);
    if (fd == kAbsent) {
        // The twin alone is enough: the load takes it and rewrites the table.
        char twin[PZ_PATH_MAX];
        GroupPath(twin, kTwinName);
        fd = pzfile_open(twin, kReadOnly);
        if (fd == kAbsent) {
            TA_INFO(name, "[%-20s]line:%d, create %s ", 986, path);
            return create_FeatureTable();
        }
    }
    if (fd < 1) return -1;
    pzfile_close(fd);
    return 0;
}

// The directory is made when missing. All entries start unused, count is PZ_SLOTS, and last_id and
// next_id both begin at a fresh random id. Both copies are then written.
int32_t create_FeatureTable(void) {
    const char* name = "create_FeatureTable";
    TA_INFO(name, "[%-20s]create_FeatureTable");
    char directory[PZ_PATH_MAX];
    GroupPath(directory, nullptr);
    if (pzfile_dircheck(directory) != 0) pzfile_mkdir(directory);
    FeatureTable& t = g_feature_table;
    std::memset(&t, 0, sizeof t);
    t.group_id = pz_state.active_group;
    t.count = PZ_SLOTS;
    t.last_id = pz_first_id();
    t.next_id = t.last_id;
    return update_FeatureTable();
}

// Prefers the main table. When only the twin is good, the main is rewritten from it, unless the
// main's read failed, since that copy may read well later. The function still returns 0 when that
// rewrite fails.
int32_t load_FeatureTable(void) {
    const char* name = "load_FeatureTable";
    FeatureTable table;
    const Copy main = ReadTableCopy(kTableName, &table);
    if (main == Copy::Good) {
        g_feature_table = table;
        return 0;
    }
    const Copy twin = ReadTableCopy(kTwinName, &table);
    if (twin == Copy::Good) {
        g_feature_table = table;
        // The twin is good: the table is written again from it.
        char path[PZ_PATH_MAX];
        GroupPath(path, kTableName);
        uint8_t bytes[PZ_TABLE_BYTES];
        pz_table_to_bytes(&g_feature_table, bytes);
        if (main != Copy::Failed && WriteFile(path, bytes, PZ_TABLE_BYTES, nullptr, 0) != 0) {
            TA_ERROR(name, "[%-20s]line:%d, open %s errno", 594, path);
        }
        return 0;
    }
    // A failed read of either copy returns -1 and creates nothing, so a table that is only
    // unreadable right now is not replaced by an empty one.
    if (main == Copy::Failed || twin == Copy::Failed) {
        TA_ERROR(name, "[%-20s]load_FeatureTable read failed, kept for the next try");
        return -1;
    }
    // Neither copy exists or neither holds a good CRC: an empty table.
    return create_FeatureTable();
}

// The CRC is refreshed, then the twin is written before the main. A failure after the twin leaves
// the main at its previous contents, which load still prefers while their CRC holds. On -1,
// g_feature_table has already changed in memory.
int32_t update_FeatureTable(void) {
    const char* name = "update_FeatureTable";
    TA_INFO(name, "[%-20s]update_FeatureTable");
    FeatureTable& t = g_feature_table;
    t.crc = pz_table_crc(&t);
    uint8_t bytes[PZ_TABLE_BYTES];
    pz_table_to_bytes(&t, bytes);
    char path[PZ_PATH_MAX];
    GroupPath(path, kTwinName);
    if (WriteFile(path, bytes, PZ_TABLE_BYTES, nullptr, 0) != 0) {
        TA_ERROR(name, "[%-20s]line:%d, open %s", 249, path);
        return -1;
    }
    GroupPath(path, kTableName);
    if (WriteFile(path, bytes, PZ_TABLE_BYTES, nullptr, 0) != 0) {
        TA_ERROR(name, "[%-20s]line:%d, close %s errno", 268, path);
        return -1;
    }
    TA_INFO(name, "[%-20s]tempsize = %d, file_len = %d", static_cast<int>(PZ_TABLE_BYTES),
            static_cast<int>(PZ_TABLE_BYTES));
    return 0;
}

// Returns the main item's data length, for example 4,096 for a 4,128-byte file. It returns kAbsent
// for a missing file, and -1 for any other open failure or a size that cannot hold a template.
int32_t get_FeatureLength(int32_t feature_id) {
    char path[PZ_PATH_MAX];
    ItemPath(path, feature_id, false);
    const int32_t fd = pzfile_open(path, kReadOnly);
    if (fd == kAbsent) return kAbsent;
    if (fd < 1) return -1;
    const int32_t size = pzfile_getsize(fd);
    pzfile_close(fd);
    const int32_t n = size - PZ_ITEM_HEADER_BYTES;
    return size < 0 || n <= 0 || n > PZ_PACK_BYTES ? -1 : n;
}

// Returns the data length, -1 for a read failure that may pass, or PZ_ITEM_NO_GOOD_COPY when
// neither copy is good. A good copy repairs the other one. A backup whose read failed is left
// alone.
int32_t load_FeatureItem(int32_t feature_id, uint8_t* data, int32_t capacity, FeatureItemHeader* header) {
    const char* name = "load_FeatureItem";
    TA_INFO(name, "[%-20s]>>>>>>>>>>>>>>>>>>>>>load_FeatureItem<<<<<<<<<<<<<<<<<<<<");
    if (data == nullptr || header == nullptr || capacity <= 0) return -1;
    char main_path[PZ_PATH_MAX];
    char backup_path[PZ_PATH_MAX];
    ItemPath(main_path, feature_id, false);
    ItemPath(backup_path, feature_id, true);
    int32_t n = 0;
    const Copy main = ReadItemCopy(main_path, data, capacity, header, &n);
    if (main == Copy::Failed) return -1;
    if (main == Copy::Good) {
        // The backup is checked in the read-back buffer and rewritten when it
        // is corrupt or absent.
        FeatureItemHeader backup_header{};
        int32_t b = 0;
        // g_item_readback holds PZ_PACK_BYTES, so the backup check never reads more than that,
        // even when `capacity` is larger.
        const int32_t room = capacity < PZ_PACK_BYTES ? capacity : PZ_PACK_BYTES;
        const Copy backup = ReadItemCopy(backup_path, g_item_readback, room, &backup_header, &b);
        ta_wipe(g_item_readback, static_cast<uint32_t>(room));
        if (backup == Copy::Corrupt || backup == Copy::Absent) {
            TA_INFO(name, "[%-20s]feature.back wrong, overwrite it!");
            if (WriteItemCopy(backup_path, *header, data, n) != 0) {
                TA_INFO(name, "[%-20s]overwrite feature.back failed,save to file failed!");
            }
        }
        return n;
    }
    TA_INFO(name, "[%-20s]FeatureItem CRC failed, try to load backup!");
    // An absent or corrupt main falls through to the backup, which overwrites `data` and `header`.
    const Copy backup = ReadItemCopy(backup_path, data, capacity, header, &n);
    if (backup == Copy::Failed) return -1;
    if (backup != Copy::Good) {
        TA_INFO(name, "[%-20s]feature.back crc fail");
        return PZ_ITEM_NO_GOOD_COPY;
    }
    if (WriteItemCopy(main_path, *header, data, n) != 0) {
        TA_INFO(name, "[%-20s]overwrite feature from backup failed,save to file failed!");
    }
    return n;
}

// The main item is written first, then the table that names it, then the verification, then the
// backup. The id and time are written out before any file write, so they are set even when this
// returns -1.
int32_t save_FeatureItem(int32_t slot, uint32_t secure_id_low, uint32_t secure_id_high, int32_t* feature_id_out,
                         int64_t* time_out, const uint8_t* data, int32_t size) {
    const char* name = "save_FeatureItem";
    TA_INFO(name, "[%-20s]>>>>>>>>>>>>>>>>save_FeatureItem<<<<<<<<<<<<<<<<<<<<<<<<<<<");
    if (slot < 0 || slot >= PZ_SLOTS || data == nullptr || size <= 0 || size > PZ_PACK_BYTES ||
        feature_id_out == nullptr || time_out == nullptr) {
        return -1;
    }
    FeatureTable& t = g_feature_table;
    const int32_t id = t.next_id;
    *feature_id_out = id;
    *time_out = ta_get_uptime();
    FeatureItemHeader header{};
    header.crc = crc32_mpeg2(data, size);
    char path[PZ_PATH_MAX];
    ItemPath(path, id, false);
    if (WriteItemCopy(path, header, data, size) != 0) {
        TA_INFO(name, "[%-20s] save_FeatureItem failed,save to file failed!");
        return -1;
    }
    TA_INFO(name, "[%-20s]featureHeader_len = %d, tempsize = %d, file_len = %d", PZ_ITEM_HEADER_BYTES,
            static_cast<int>(size), static_cast<int>(size + PZ_ITEM_HEADER_BYTES));
    const FeatureTable before = t;
    t.last_id = id;
    // Adding as unsigned avoids signed overflow. For example, id 0x7FFFFFFF gives next_id with the
    // bit pattern 0x80000000, which reads as INT32_MIN.
    t.next_id = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
    FeatureTableEntry& e = t.entries[slot];
    e.used = 1;
    e.feature_id = id;
    std::memset(e.name, 0, sizeof e.name);
    e.field136 = 0;
    e.secure_user_id[0] = secure_id_low;
    e.secure_user_id[1] = secure_id_high;
    e.save_time[0] = static_cast<uint32_t>(static_cast<uint64_t>(*time_out));
    e.save_time[1] = static_cast<uint32_t>(static_cast<uint64_t>(*time_out) >> 32);
    TA_INFO(name, "[%-20s] update feature name. Tempsize = %d", static_cast<int>(size));
    if (update_FeatureTable() != 0) {
        // Not named by the table: the item goes, the table stays as it was.
        t = before;
        pzfile_remove(path);
        return -1;
    }
    // The read-back never fails the save: it only waits up to ten tries for the item to read as
    // written.
    ReadBack(name, path, header, data, size);
    char backup[PZ_PATH_MAX];
    ItemPath(backup, id, true);
    if (WriteItemCopy(backup, header, data, size) != 0) {
        // The item and the table are on the disk: the finger is saved, and the
        // next load writes the backup again from the item.
        TA_INFO(name, "[%-20s] save_FeatureItem backup failed,save to file failed!");
        return size;
    }
    TA_INFO(name, "[%-20s]feature.back: featureHeader_len = %d, tempsize = %d, file_len = %d", PZ_ITEM_HEADER_BYTES,
            static_cast<int>(size), static_cast<int>(size + PZ_ITEM_HEADER_BYTES));
    return size;
}

// `slot` is only range-checked. The item is found through `feature_id`, and its old header
// supplies the update count to carry on. Only the main item is rewritten on most calls.
int32_t update_FeatureItem(int32_t slot, const int32_t* feature_id, const uint8_t* data, int32_t size,
                           int32_t nUpdate) {
    const char* name = "update_FeatureItem";
    if (slot < 0 || slot >= PZ_SLOTS || feature_id == nullptr || data == nullptr || size <= 0 ||
        size > PZ_PACK_BYTES) {
        return -1;
    }
    char path[PZ_PATH_MAX];
    ItemPath(path, *feature_id, false);
    uint8_t bytes[PZ_ITEM_HEADER_BYTES];
    const int32_t fd = pzfile_open(path, kReadOnly);
    const bool read = fd >= 1 && ReadExactly(fd, bytes, PZ_ITEM_HEADER_BYTES);
    if (fd >= 1) pzfile_close(fd);
    if (!read) {
        // Nothing is removed: the item and its backup stay as they were.
        TA_INFO(name, "[%-20s]update FeatureHeader failed!");
        return -1;
    }
    FeatureItemHeader header;
    pz_header_from_bytes(&header, bytes);
    header.update_count += 1u;
    header.crc = crc32_mpeg2(data, size);
    // A failed write removes the main file inside WriteItemCopy. The next load then falls back to
    // the backup, which holds an earlier template.
    if (WriteItemCopy(path, header, data, size) != 0) {
        TA_INFO(name, "[%-20s] update feature failed,save to file failed!");
        return -1;
    }
    TA_INFO(name, "[%-20s]FeatureHeader_len = %d, tempsize = %d, file_len = %d", PZ_ITEM_HEADER_BYTES,
            static_cast<int>(size), static_cast<int>(size + PZ_ITEM_HEADER_BYTES));
    // The backup follows only every tenth update and only for a single pending update. A count
    // going from 9 to 10 with nUpdate 1 rewrites it; with nUpdate 3 it does not.
    if (header.update_count % 10u == 0 && nUpdate == 1) {
        ReadBack(name, path, header, data, size);
        char backup[PZ_PATH_MAX];
        ItemPath(backup, *feature_id, true);
        if (WriteItemCopy(backup, header, data, size) != 0) {
            TA_INFO(name, "[%-20s] update feature.back failed,save to file failed!");
        }
        TA_INFO(name, "[%-20s] update feature.back over!");
    }
    return size;
}

// A file that is already absent counts as removed. The entry is cleared and the table written even
// when a removal failed, and any failed step makes the result -1. The secure user id and save time
// stay in the entry.
int32_t remove_FeatureItem(int32_t slot) {
    const char* name = "remove_FeatureItem";
    if (slot < 0 || slot >= PZ_SLOTS) return -1;
    TA_INFO(name, "[%-20s] remove_FeatureItem index:%d", slot);
    FeatureTableEntry& e = g_feature_table.entries[slot];
    int32_t result = 0;
    char path[PZ_PATH_MAX];
    ItemPath(path, e.feature_id, false);
    int32_t rc = pzfile_remove(path);
    if (rc != 0 && rc != kAbsent) {
        TA_INFO(name, "[%-20s]PZ_TA: Remove File Failed,%s", path);
        result = -1;
    }
    ItemPath(path, e.feature_id, true);
    rc = pzfile_remove(path);
    if (rc != 0 && rc != kAbsent) {
        TA_INFO(name, "[%-20s]PZ_TA: Remove Backup File Failed,%s", path);
        result = -1;
    }
    e.used = 0;
    e.feature_id = 0;
    std::memset(e.name, 0, sizeof e.name);
    TA_INFO(name, "[%-20s] delete form g_feature_table");
    if (update_FeatureTable() != 0) result = -1;
    return result;
}

}  // extern "C"
