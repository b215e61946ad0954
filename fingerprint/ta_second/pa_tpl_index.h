// Labelled templates: templates enrolled from transferred bitmaps, kept under
// a text label in plain normal-world files (written with the secure world's
// file calls directly, not sealed):
//
//   R/pzfp/raw/C_G/tpl_index_table   264-byte records {256-byte label ending
//                                    in a zero byte, 32-bit index id, 32-bit
//                                    reserved}, little-endian, in list order
//   R/pzfp/raw/C_G/<index id>        one packed template, no CRC word
//
// In memory the index is a doubly linked list of its records in file order,
// owned here: made by create_TemplateIndexTable, freed by pa_tpl_index_free.
// A label is its first 255 characters. Reading the index keeps whole records
// only (a torn last record is dropped) and drops records whose template file
// is missing, rewriting the index when it dropped any. A crash between the
// index rewrite and the template write leaves a record without its file, which
// the next load drops; a template file is never read past the caller's buffer.
#ifndef PELLORAPP_PA_TPL_INDEX_H
#define PELLORAPP_PA_TPL_INDEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PA_TPL_LABEL_SIZE 256
#define PA_TPL_LABEL_MAX (PA_TPL_LABEL_SIZE - 1)
#define PA_TPL_RECORD_SIZE 264
// The label of delete_all that removes every labelled template.
#define PA_TPL_DELETE_ALL "delete_all"

typedef struct TemplateIndexRecord {
    char label[PA_TPL_LABEL_SIZE];
    uint32_t index_id;
    uint32_t reserved;
    struct TemplateIndexRecord* prev;
    struct TemplateIndexRecord* next;
} TemplateIndexRecord;

// The directory R/pzfp/raw/C_G/ of the active client and group, ensured to
// exist: 0 or -1.
int32_t TemplateIndexTableDir(char* buffer, uint32_t size);

// Loads the index of the active client and group into the list (an empty
// index file is made when there is none): the template count, or -1 with the
// list empty (the directory or file cannot be used, or memory ran out).
int32_t create_TemplateIndexTable(void);

// The first record of `label` (at most 255 characters used), or null.
const TemplateIndexRecord* Seek(const char* label);

// The first record of the list (null when empty); the others follow `next`.
const TemplateIndexRecord* pa_tpl_index_first(void);

// Saves `length` packed bytes under `label`, reusing the label's index id or
// appending a new record: 0 with the id in *index_id, or -1 (a template file
// whose write failed is removed).
int32_t save_TemplateToFile(const char* label, const uint8_t* packed, int32_t length, uint32_t* index_id);

// The packed bytes of template `index_id` into `buffer` of `capacity` bytes:
// the length, or -1 when the file is missing, empty, unreadable or larger
// than the buffer.
int32_t load_TemplateFromFile(uint32_t index_id, uint8_t* buffer, int32_t capacity);

// Removes the files and records of `label`, or of every label when it is
// PA_TPL_DELETE_ALL: how many records went, or -1 when the index could not be
// rewritten.
int32_t delete_all(const char* label);

// Frees the list (a client or group change, shutdown).
void pa_tpl_index_free(void);

#ifdef __cplusplus
}
#endif

#endif
