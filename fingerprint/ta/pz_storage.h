// Template storage: per template group a feature table and one item file per
// enrolled finger, each item with a backup twin; apart from the groups, the
// labelled templates of bitmap enrolment with their index table.
//
// On the disk, under the root "/persist/data/" (g the active group, id a
// feature id, both in decimal; everything little-endian):
//
//   g/pzfeature_table       FeatureTable, 832 bytes:
//        0 group id   4 entry count (5)   8 0   12 last id   16 next id   20 0
//       24 five 160-byte entries: used flag, feature id, 128-byte name,
//          16-bit 0, 6 bytes, secure user id (64-bit), save time (64-bit ms)
//      824 CRC-32/MPEG-2 of bytes 0 to 179      828 0
//   g/pzfeature_table.back  the table's twin, the same bytes
//   g/id, g/id.back         FeatureItemHeader (32 bytes: CRC-32/MPEG-2 of the
//                           data, update counter, 24 zero bytes) + packed template
//   featuretable/tpl_index_table   264-byte records: NUL-terminated label
//                           (256 bytes), index id, 0
//   featuretable/id         a labelled template, packed, no header
//
// What survives a crash: a table update writes and fsyncs the twin, then the
// table, so one of the two always reads whole with a good CRC; a load takes the
// table, else the twin (and rewrites the table). An item is written and
// fsynced before the table names it, and its backup after; a copy that reads
// whole with a bad CRC is restored from the other copy only when that one's CRC
// is good. Only the listener's "absent" (-2) counts as a missing file: a
// failed open or read fails the load (-1) and changes nothing on the disk, so
// the next try reads again. A table is created only when neither it nor its
// twin exists. Not protected: the CRC of the table covers bytes 0 to 179 only
// (entry 0 up to its save time's low word), and the files are plain
// normal-world files with a CRC, not a MAC. The index table is rewritten in
// place.
//
// Ownership: g_feature_table and the index list are process-wide; the list's
// nodes are the service's heap blocks until pz_storage_release. Buffers
// passed in stay the caller's. Single-threaded.
#ifndef PELLORFP_PZ_STORAGE_H
#define PELLORFP_PZ_STORAGE_H

#include <stdint.h>

#include "fp_matcher.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PZ_SLOTS 5
// The packing and read-back buffers: no template or item data is larger.
#define PZ_PACK_BYTES 307200
#define PZ_TABLE_BYTES 832
#define PZ_TABLE_CRC_OFFSET 824
#define PZ_TABLE_CRC_SPAN 180
#define PZ_ENTRY_OFFSET 24
#define PZ_ENTRY_BYTES 160
#define PZ_ITEM_HEADER_BYTES 32
#define PZ_INDEX_RECORD_BYTES 264
#define PZ_LABEL_BYTES 256
// The ids of a new table when the random source fails or gives 0.
#define PZ_DEFAULT_FEATURE_ID 0xA1B2C3E4u
// load_FeatureItem: neither the item nor its backup holds a good copy.
#define PZ_ITEM_NO_GOOD_COPY (-2)

typedef struct FeatureTableEntry {
    uint32_t used;
    int32_t feature_id;
    uint8_t name[128];
    uint16_t field136;
    uint8_t unwritten[6];
    uint32_t secure_user_id[2];  // low word first
    uint32_t save_time[2];
} FeatureTableEntry;

typedef struct FeatureTable {
    int32_t group_id;
    uint32_t count;
    uint32_t reserved8;
    int32_t last_id;
    int32_t next_id;
    uint32_t reserved20;
    FeatureTableEntry entries[PZ_SLOTS];
    uint32_t crc;
    uint32_t reserved828;
} FeatureTable;

typedef struct FeatureItemHeader {
    uint32_t crc;
    uint32_t update_count;
    uint8_t zero[24];
} FeatureItemHeader;

// One labelled template in the index list.
typedef struct TemplateIndexNode {
    char label[PZ_LABEL_BYTES];
    int32_t index_id;
    uint32_t reserved;
    struct TemplateIndexNode* prev;
    struct TemplateIndexNode* next;
} TemplateIndexNode;

extern FeatureTable g_feature_table;
// The packing buffer of saves and loads.
extern uint8_t g_pack_buffer[PZ_PACK_BYTES];
// The read-back buffer of item saves and updates (and of the backup check at load).
extern uint8_t g_item_readback[PZ_PACK_BYTES];
extern TemplateIndexNode* g_index_head;

// The first id of a new table or index: the low 28 bits of four random
// bytes, or PZ_DEFAULT_FEATURE_ID when the source fails or gives 0 there.
int32_t pz_first_id(void);

// ---- Records as bytes (the files' form) ----
void pz_table_to_bytes(const FeatureTable* table, uint8_t* out832);
void pz_table_from_bytes(FeatureTable* table, const uint8_t* in832);
// CRC-32/MPEG-2 of bytes 0 to 179 of the table's file form.
uint32_t pz_table_crc(const FeatureTable* table);
void pz_header_to_bytes(const FeatureItemHeader* header, uint8_t* out32);
void pz_header_from_bytes(FeatureItemHeader* header, const uint8_t* in32);
void pz_index_record_to_bytes(const TemplateIndexNode* node, uint8_t* out264);

// ---- Feature table ----
// 0 when the active group's table or its twin exists; else the result of
// create_FeatureTable when neither exists; -1 when that cannot be told.
int32_t init_fp_file(void);
// The group directory and a fresh table (and twin): 0 or -1.
int32_t create_FeatureTable(void);
// 0 with g_feature_table loaded (from the table, else the twin); -1 when a
// copy could not be read (nothing changed); a fresh table when neither exists
// or no copy holds a good CRC.
int32_t load_FeatureTable(void);
// Stores the CRC and writes the twin, then the table: 0 or -1.
int32_t update_FeatureTable(void);
FeatureTable* get_FeatureTable(void);

// ---- Template items (slot 0 to 4) ----
// The item's data length (file size - 32): -2 when absent, -1 when it cannot
// be read or its length is 0 or above PZ_PACK_BYTES.
int32_t get_FeatureLength(int32_t feature_id);
// Reads a good copy of item `feature_id` (at most `capacity` data bytes):
// its data length; PZ_ITEM_NO_GOOD_COPY when each copy is corrupt or absent
// (neither file is written); -1 when a copy could not be read. A corrupt or
// absent copy beside a good one is rewritten from it.
int32_t load_FeatureItem(int32_t feature_id, uint8_t* data, int32_t capacity, FeatureItemHeader* header);
// Writes the item, names it in the table entry `slot` and writes its backup:
// size, or -1 (the table and the disk as before).
int32_t save_FeatureItem(int32_t slot, uint32_t secure_id_low, uint32_t secure_id_high, int32_t* feature_id_out,
                         int64_t* time_out, const uint8_t* data, int32_t size);
// Rewrites the item with new data (its update counter + 1); every tenth
// update made with nUpdate 1 also refreshes the backup. size or -1.
int32_t update_FeatureItem(int32_t slot, const int32_t* feature_id, const uint8_t* data, int32_t size,
                           int32_t nUpdate);
// Removes the item and its backup and clears the entry: 0, or -1 for a slot
// outside 0 to 4 (nothing touched) or when an existing file stayed.
int32_t remove_FeatureItem(int32_t slot);

// ---- Labelled templates ----
int32_t load_TemplateIndexTable(void);
int32_t save_TemplateIndexTable(void);
// The index id of the node whose label equals `label` (0 when none).
int32_t seek_IndexIdFromList(const char* label, TemplateIndexNode** node);
int32_t save_TemplateToFile(const char* label, const uint8_t* data, int32_t size);
// 0 with *out the unpacked template (null when unpacking failed); -1 when the
// file cannot be read whole or its size is 0 or above PZ_PACK_BYTES.
int32_t load_TemplateFromFile(int32_t index_id, TemplateHandle** out);
int32_t delete_all(const char* label);

// Frees the index list (shutdown, reload).
void pz_storage_release(void);

#ifdef __cplusplus
}
#endif

#endif
