// What pellorapp keeps across restarts under the root "/persist/data": the
// feature table of the active client and group with the fingerprint database
// stored behind it (three rotating sealed copies, pa_file.h), and one sealed
// item file per enrolled finger with a ".bak" twin.
//
//   R/pzfp/C_G/pzfeature_table0..2   table (728 bytes) + database (128 bytes)
//   R/pzfp/C_G/<feature id>[.bak]     CRC word (CRC-16 of the packed template
//                                     in a 32-bit word), then the packed template
//
// Every record is little-endian, written and read field by field; every CRC is
// crc16_record (fp_crc.h). The table's CRC covers bytes 0 to 163 only (the
// header and the first item) and the item CRC takes its length modulo 65,536:
// stored files rely on both, so they stay.
#ifndef PELLORAPP_PA_STORAGE_H
#define PELLORAPP_PA_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PA_ROOT "/persist/data"
#define PA_PATH_MAX 256
#define PA_FEATURE_ITEMS 5
#define PA_ITEM_NAME_SIZE 128
#define PA_ITEM_SIZE 140
#define PA_TABLE_SIZE 728
#define PA_TABLE_CRC_SPAN 164
#define PA_FPDB_SIZE 128
#define PA_TABLE_FILE_SIZE (PA_TABLE_SIZE + PA_FPDB_SIZE)
#define PA_FPDB_ENTRIES 5
// An item file: the CRC word and a packed template of at most 262,144 bytes.
#define PA_ITEM_FILE_MIN 4
#define PA_ITEM_FILE_MAX (4 + 262144)
#define PA_FIRST_ID_FALLBACK 0x6A7B8C9Du
#define PA_ROOT_FAILED (-1000000)

typedef struct {
    uint32_t used;
    uint32_t feature_id;
    uint8_t name[PA_ITEM_NAME_SIZE];
    uint16_t crc;  // of the item file's contents
} FeatureItem;

typedef struct {
    uint32_t client_id;
    uint32_t group_id;
    uint32_t item_count;
    uint32_t reserved;
    uint32_t last_id;
    uint32_t next_id;
    FeatureItem items[PA_FEATURE_ITEMS];
    uint16_t crc;
} FeatureTable;

typedef struct {
    uint32_t finger_id;  // the feature id; 0 for a free entry
    uint32_t reserved;
    uint64_t secure_user_id;
    uint64_t authenticator_id;
} FpdbEntry;

typedef struct {
    FpdbEntry entries[PA_FPDB_ENTRIES];
    uint32_t count;
    uint16_t crc;
} FpData;

extern FeatureTable g_feature_table;
extern FpData g_fpdata;

// ---- Records ----
void pa_table_encode(const FeatureTable* table, uint8_t out[PA_TABLE_SIZE]);
void pa_table_decode(const uint8_t in[PA_TABLE_SIZE], FeatureTable* table);
void pa_fpdb_encode(const FpData* data, uint8_t out[PA_FPDB_SIZE]);
void pa_fpdb_decode(const uint8_t in[PA_FPDB_SIZE], FpData* data);
// Recompute the stored CRCs.
void pa_table_seal_crc(FeatureTable* table);
void pa_fpdb_seal_crc(FpData* data);
// 1 when the 856 bytes of a table file hold a table and a database whose CRCs
// both match, else 0.
int32_t pa_table_file_valid(const uint8_t* buffer, int32_t length);

// ---- Storage ----
// The first id of a new feature table or template index: a random 28-bit
// value, or PA_FIRST_ID_FALLBACK when the random call fails or gives 0.
uint32_t pa_first_id(void);
int32_t pa_active_client_id(void);
int32_t pa_active_group_id(void);
// The directory R/pzfp/C_G/ (ensured to exist): 0 or -1.
int32_t getFeatureTableDir(char* buffer, uint32_t size);
// Creates the directory when its flag file "pzflag" cannot be opened: 0, or
// the make-directory result.
int32_t ensure_dir_exist(const char* path);
// 0, -1, or PA_ROOT_FAILED when the root cannot be used.
int32_t init_fp_file(void);
// Forgets the prepared storage (shutdown).
void pa_storage_reset(void);
int32_t create_FeatureTable(void);
int32_t load_FeatureTable(void);
int32_t update_FeatureTable(void);

// The older single-table layout (R/pzfp/C_G/pzfeature_table, 728 bytes, item
// files holding the packed template alone), converted while no rotating copy
// exists. The older table counts only as a file this device sealed (in either
// form the sealed files take) that unseals into exactly 728 bytes; an empty
// file or any other at its path is no older table, here and for command 59.
// Each listed item file that does not pass the CRC-word check (byte 4 the tag
// 0x87 and the CRC word matching) is converted, the converted bytes going to
// its .bak before the main file is rewritten; the first rotating copy
// is written last, so a cut upgrade resumes and a converted one never runs
// again. The older table stays (commands 57 and 59 remove it). 0 when it ran
// to the end, -1 otherwise.
int32_t pz_check_compatibility(void);

// The calibration file R/pzfp/calibration_data: exactly `length` bytes; 0 or -1.
int32_t pa_read_calibration(uint8_t* buffer, int32_t length);
int32_t pa_write_calibration(const uint8_t* buffer, int32_t length);

// ---- Items ----
// Writes a new item for table slot `slot` from a packed template: the item
// file and its .bak; the new feature id goes to *feature_id. The length
// written, or -1 with nothing kept.
int32_t pa_write_new_item(int32_t slot, const uint8_t* packed, int32_t packed_length, uint32_t* feature_id);
// Rewrites the item file of slot `slot`, then the table with its new CRC,
// then its .bak: the length written, or -1 when the file or the table was not.
int32_t pa_rewrite_item(int32_t slot, const uint8_t* packed, int32_t packed_length);
// The packed template of an item file whose length and CRC word hold and
// whose contents match the CRC the table keeps for the finger, its .bak when
// the main file does not (the main file is then restored from it):
// the packed length; PA_ITEM_INVALID when neither file holds one;
// PA_ITEM_UNREADABLE when it could not be judged (memory ran out, a path
// could not be made) or `capacity` bytes at `buffer` cannot take it.
#define PA_ITEM_INVALID (-1)
#define PA_ITEM_UNREADABLE (-2)
int32_t pa_read_item(uint32_t feature_id, uint8_t* buffer, int32_t capacity);
int32_t remove_FeatureItem(int32_t slot);
// A finger no slot holds (deletion by id): its item file and .bak removed,
// every table item carrying the id cleared, its database entry cleared, the
// table rewritten: 0, or -1 when the table could not be rewritten.
int32_t pa_remove_feature_id(uint32_t feature_id);

// ---- Fingerprint database ----
// {finger id, secure user id} into the first free entry; every used entry
// takes the authenticator id: 0 or -1 when none is free.
int32_t pa_fpdb_set(uint32_t finger_id, uint64_t secure_user_id, uint64_t authenticator_id);
// Clears the entry of `finger_id`: 0, or -1 (count unchanged) when there is none.
int32_t pa_fpdb_clear(uint32_t finger_id);
void pa_fpdb_clear_all(void);
// Replaces the database from text (lines of "finger-id secure-user-id
// authenticator-id" in decimal), only while the older table is there (as
// pz_check_compatibility counts it). A text of more than 1,023 characters, a
// word of more than 29, a number out of its type's range or more than five
// finger ids is refused with nothing changed: 0 or -1.
int32_t pa_fpdb_parse_text(const char* text, uint32_t length);

// Command 59's storage side: the database replaced from text as
// pa_fpdb_parse_text says, the table file rewritten with it and the older
// table removed. 0, or -1 with the database as it was.
int32_t pa_fpdb_replace_from_text(const char* text, uint32_t length);

// Removes the older single table file (commands 57 and 59).
void pa_remove_old_table(void);

// The consistency check of command 57: table items without a database entry
// are removed and database entries without a table item cleared; then each
// database finger's item file is reconciled with its .bak (a file in the
// temporary form, the decimal CRC-16 in its last eight bytes, is first brought
// into the CRC-word form; a valid file is copied over its .bak, an invalid one
// restored from a valid .bak, valid meaning as pa_read_item reads it, and with neither its table item is removed; a
// restored finger keeps the table item that carries its id, or takes a free
// one); finally the older table file is removed. 1 when anything changed (the
// caller then reloads the templates), 0 when nothing did, -1 when the table
// could not be rewritten.
int32_t pa_fpdb_check(void);

// Client and group changes: -1 when the id is the active one, else 0.
int32_t pa_set_active_client_id(int32_t client_id);
int32_t pa_set_active_group_id(int32_t group_id);

#ifdef __cplusplus
}
#endif

#endif
