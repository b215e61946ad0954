/*
 * Keeps an in-memory list of labelled-template records that mirrors the index file in the active
 * client/group directory, and stores each template as a separate file named by its index id.
 * create_TemplateIndexTable fills the list from the file and sets g_loaded. The other entry points
 * go through EnsureLoaded, which loads the list on first use. Every change to the list is followed
 * by RewriteIndex, which writes the whole list back as the index file. save_TemplateToFile
 * rewrites the index before it writes the template file, and the next load drops any record whose
 * file is absent.
 */
#include "pa_tpl_index.h"

#include <string.h>

#include "pa_file.h"
#include "pa_log.h"
#include "pa_storage.h"
#include "qsee/qsee_files.h"
#include "ta_label_index.h"
#include "ta_util.h"

extern "C" {

namespace {

// Records are packed and unpacked by ta_label helpers, so the sizes used here must equal that
// library's sizes or the build stops.
static_assert(PA_TPL_LABEL_SIZE == ta_label::kLabelBytes && PA_TPL_RECORD_SIZE == ta_label::kRecordBytes,
              "the shared index record");

TemplateIndexRecord* g_head = nullptr;
ta_label::List<TemplateIndexRecord> g_list(g_head);
// Cleared by pa_tpl_index_free, so the next EnsureLoaded reloads the list from whatever directory
// is active then.
bool g_loaded = false;  // the list mirrors the index file of the active directory

int32_t IndexPath(char* buffer, uint32_t size) {
    char dir[PA_PATH_MAX];
    if (TemplateIndexTableDir(dir, sizeof dir) != 0) return -1;
    return ta_label::IndexPath(buffer, size, dir);
}

int32_t TemplatePath(uint32_t index_id, char* buffer, uint32_t size) {
    char dir[PA_PATH_MAX];
    if (TemplateIndexTableDir(dir, sizeof dir) != 0) return -1;
    return ta_label::TemplatePath(buffer, size, dir, index_id);
}

bool LabelMatches(const TemplateIndexRecord* record, const char* label) {
    return strncmp(record->label, label, PA_TPL_LABEL_MAX) == 0;
}

// The end offset of an open plain file, which is left at its start; -1 on failure.
int32_t PlainSize(int32_t fd) {
    // The first seek's result is the end offset. The second must return 0, the start, so the reads
    // that follow begin at byte 0.
    const int32_t size = qsee_file_lseek(fd, 0, 2);
    return size >= 0 && qsee_file_lseek(fd, 0, 0) == 0 ? size : -1;
}

constexpr int32_t kOpenFailed = -2;

// Replaces the plain file at `path` with `length` bytes, made durable: 0,
// kOpenFailed, or -1 when the write, flush or close failed.
int32_t WritePlain(const char* path, const uint8_t* data, uint32_t length) {
    const int32_t fd = qsee_file_open(path, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
    // Any descriptor below 1 counts as an open failure, which keeps it apart from the -1 of a
    // failed write.
    if (fd < 1) return kOpenFailed;
    // With length 0 no write happens and truncation alone leaves an empty file;
    // create_TemplateIndexTable relies on this for a new index.
    const bool whole = length == 0 || qsee_file_write(fd, data, length) == static_cast<int32_t>(length);
    const bool synced = qsee_file_fsync(fd) == 0;
    // The close runs even after a failed write or flush, so the descriptor is not left open. The
    // result is 0 only when all three steps succeeded.
    return qsee_file_close(fd) == 0 && whole && synced ? 0 : -1;
}

// Writes the list as the index file: 0 or -1.
int32_t RewriteIndex() {
    char path[PA_PATH_MAX];
    if (IndexPath(path, sizeof path) != 0) return -1;
    uint32_t count = 0;
    for (const TemplateIndexRecord* r = g_list.head(); r != nullptr; r = r->next) ++count;
    uint8_t* file = nullptr;
    if (count > 0) {
        // One 264-byte record per list node, in list order; for example, 3 records give a 792-byte
        // file.
        file = static_cast<uint8_t*>(pz_malloc(count * PA_TPL_RECORD_SIZE));
        if (file == nullptr) {
            PA_ERROR("pz_malloc fail %d.", static_cast<int>(count * PA_TPL_RECORD_SIZE));
            return -1;
        }
    }
    // With an empty list, file stays null and the loop below does nothing, so the index is
    // truncated to zero bytes.
    uint8_t* p = file;
    for (const TemplateIndexRecord* r = g_list.head(); r != nullptr; r = r->next, p += PA_TPL_RECORD_SIZE) {
        ta_label::RecordFromNode(*r, p);
    }
    const int32_t result = WritePlain(path, file, count * PA_TPL_RECORD_SIZE);
    pz_free(file);
    return result == 0 ? 0 : -1;
}

// Whether template `index_id` has no file (an unreadable file counts as present).
bool TemplateMissing(uint32_t index_id, char* path, uint32_t size) {
    // When the path cannot be built this returns false, so the record is kept rather than dropped.
    return TemplatePath(index_id, path, size) == 0 &&
           ta_label::FileAbsent(path, QSEE_O_RDONLY, qsee_file_open, qsee_file_close);
}

// create_TemplateIndexTable returns the record count, so any value of 0 or more means the list is
// loaded.
int32_t EnsureLoaded() { return g_loaded || create_TemplateIndexTable() >= 0 ? 0 : -1; }

}  // namespace

int32_t TemplateIndexTableDir(char* buffer, uint32_t size) {
    // The parent raw directory is made first, because the client/group directory is created inside
    // it.
    if (ensure_dir_exist(PA_ROOT "/pzfp/raw/") != 0) return -1;
    if (pa_format_path(buffer, size, PA_ROOT "/pzfp/raw/%d_%d/", static_cast<int>(pa_active_client_id()),
                       static_cast<int>(pa_active_group_id())) != 0) {
        return -1;
    }
    return ensure_dir_exist(buffer) == 0 ? 0 : -1;
}

void pa_tpl_index_free(void) {
    g_list.Clear();
    g_loaded = false;
}

int32_t create_TemplateIndexTable(void) {
    // The old list is freed first, so every failure below leaves the list empty and g_loaded
    // false.
    pa_tpl_index_free();
    char path[PA_PATH_MAX];
    if (IndexPath(path, sizeof path) != 0) return -1;
    int32_t fd = qsee_file_open(path, QSEE_O_RDONLY);
    // A missing index is not an error: an empty file is made and the count is 0.
    if (fd == QSEE_ERROR_NOT_FOUND) {
        PA_INFO("create_TemplateIndexTable");
        if (WritePlain(path, nullptr, 0) != 0) return -1;
        g_loaded = true;
        PA_INFO("template count = %d.", 0);
        return 0;
    }
    // PlainSize may return -1. The check below then gives 0 records, so nothing is read.
    if (fd < 1) return -1;
    const int32_t size = PlainSize(fd);
    // Whole records only: a record torn by a cut write is not one.
    const int32_t records = size > 0 ? size / PA_TPL_RECORD_SIZE : 0;
    uint8_t bytes[PA_TPL_RECORD_SIZE];
    for (int32_t i = 0; i < records; ++i) {
        // A short read ends the load, and the records read so far are kept.
        if (qsee_file_read(fd, bytes, PA_TPL_RECORD_SIZE) != PA_TPL_RECORD_SIZE) break;
        auto* record = static_cast<TemplateIndexRecord*>(pz_malloc(sizeof(TemplateIndexRecord)));
        if (record == nullptr) {
            PA_ERROR("pz_malloc fail %d.", static_cast<int>(sizeof(TemplateIndexRecord)));
            qsee_file_close(fd);
            pa_tpl_index_free();
            return -1;
        }
        memcpy(record->label, bytes, PA_TPL_LABEL_SIZE);
        // Forces a terminator at byte 255, so a label from the file always ends inside its array.
        record->label[PA_TPL_LABEL_MAX] = '\0';
        ta_label::IdsFromRecord(bytes, *record);
        g_list.Append(record);
    }
    qsee_file_close(fd);
    bool dropped = false;
    int32_t count = 0;
    // next is taken before Unlink, so the walk goes on past a removed record.
    for (TemplateIndexRecord* r = g_list.head(); r != nullptr;) {
        TemplateIndexRecord* next = r->next;
        char file[PA_PATH_MAX];
        if (TemplateMissing(r->index_id, file, sizeof file)) {
            PA_INFO("File missing:%s.", file);
            g_list.Unlink(r);
            dropped = true;
        } else {
            ++count;
        }
        r = next;
    }
    g_loaded = true;
    // A failed rewrite drops the same records again at the next load.
    if (dropped) RewriteIndex();
    PA_INFO("template count = %d.", static_cast<int>(count));
    // Only the records whose template file is present are counted.
    return count;
}

const TemplateIndexRecord* Seek(const char* label) {
    // Records are compared in list order and the first match wins. Labels are compared up to 255
    // characters, so two labels that differ only after that match the same record.
    if (label == nullptr) return nullptr;
    for (const TemplateIndexRecord* r = g_list.head(); r != nullptr; r = r->next) {
        if (LabelMatches(r, label)) return r;
    }
    return nullptr;
}

const TemplateIndexRecord* pa_tpl_index_first(void) { return g_list.head(); }

int32_t save_TemplateToFile(const char* label, const uint8_t* packed, int32_t length, uint32_t* index_id) {
    if (label == nullptr || packed == nullptr || length <= 0 || index_id == nullptr || EnsureLoaded() != 0) return -1;
    char path[PA_PATH_MAX];
    if (IndexPath(path, sizeof path) != 0) return -1;
    // The index file may have vanished after the list was loaded. This probe checks the file
    // itself, not g_loaded.
    const int32_t probe = qsee_file_open(path, QSEE_O_RDONLY);
    if (probe >= 1) qsee_file_close(probe);
    if (probe == QSEE_ERROR_NOT_FOUND) {
        // The index went missing: the templates it listed cannot be told apart.
        delete_all(PA_TPL_DELETE_ALL);
        if (create_TemplateIndexTable() < 0) return -1;
    }
    // Seek returns a const record; the list owns it, and this code changes nothing in it but keeps
    // it for appending or unlinking.
    auto* record = const_cast<TemplateIndexRecord*>(Seek(label));
    const bool added = record == nullptr;
    if (added) {
        record = static_cast<TemplateIndexRecord*>(pz_malloc(sizeof(TemplateIndexRecord)));
        if (record == nullptr) {
            PA_ERROR("pz_malloc fail %d.", static_cast<int>(sizeof(TemplateIndexRecord)));
            return -1;
        }
        memset(record, 0, sizeof *record);
        // At most 255 characters are copied into the zeroed record, so the label stays terminated.
        memcpy(record->label, label, strnlen(label, PA_TPL_LABEL_MAX));
        // The id comes from g_list.NextId, seeded with pa_first_id.
        record->index_id = g_list.NextId(pa_first_id);
        g_list.Append(record);
    }
    const uint32_t id = record->index_id;
    // The index is written before the template file. An existing label keeps its id, and its old
    // file is overwritten below.
    if (RewriteIndex() != 0) {
        // The list in memory stays what the index file holds.
        if (added) g_list.Unlink(record);
        return -1;
    }
    PA_INFO("save_TemplateToFile index_id = %u.", static_cast<unsigned>(id));
    char file[PA_PATH_MAX];
    if (TemplatePath(id, file, sizeof file) != 0) return -1;
    const int32_t written = WritePlain(file, packed, static_cast<uint32_t>(length));
    // After an open or write failure the new record stays in the index and in the list, with no
    // file. The next load drops it as missing.
    if (written == kOpenFailed) {
        PA_ERROR("%u open file fail.", static_cast<unsigned>(id));
        return -1;
    }
    if (written != 0) {
        PA_ERROR("save_TemplateToFile write fail.");
        qsee_file_remove(file);
        return -1;
    }
    *index_id = id;
    return 0;
}

int32_t load_TemplateFromFile(uint32_t index_id, uint8_t* buffer, int32_t capacity) {
    char path[PA_PATH_MAX];
    if (buffer == nullptr || capacity <= 0 || TemplatePath(index_id, path, sizeof path) != 0) return -1;
    PA_INFO("load_TemplateFromFile:%s.", path);
    const int32_t fd = qsee_file_open(path, QSEE_O_RDONLY);
    if (fd < 1) return -1;
    const int32_t size = PlainSize(fd);
    PA_INFO("templateUnPack: loadEncLen %d max %d.", static_cast<int>(size), static_cast<int>(capacity));
    // A file larger than the buffer is refused, never read in part.
    const bool fits = size > 0 && size <= capacity;
    // The read must return the whole size; a partial read gives -1.
    const bool whole = fits && qsee_file_read(fd, buffer, static_cast<uint32_t>(size)) == size;
    qsee_file_close(fd);
    // A read cut short leaves part of a template that nobody will unpack.
    if (fits && !whole) ta_wipe(buffer, static_cast<uint32_t>(size));
    return whole ? size : -1;
}

int32_t delete_all(const char* label) {
    if (label == nullptr || EnsureLoaded() != 0) return -1;
    // Only the exact string PA_TPL_DELETE_ALL selects every record; any other label is compared as
    // in Seek.
    const bool every = strcmp(label, PA_TPL_DELETE_ALL) == 0;
    int32_t removed = 0;
    for (TemplateIndexRecord* r = g_list.head(); r != nullptr;) {
        TemplateIndexRecord* next = r->next;
        if (every || LabelMatches(r, label)) {
            char file[PA_PATH_MAX];
            // The record is unlinked even when its path could not be built, so no file is removed
            // for it.
            if (TemplatePath(r->index_id, file, sizeof file) == 0) qsee_file_remove(file);
            g_list.Unlink(r);
            ++removed;
        }
        r = next;
    }
    // The index is rewritten only when something was removed. With no match the result is 0 and
    // the file is untouched.
    if (removed > 0 && RewriteIndex() != 0) return -1;
    return removed;
}

}  // extern "C"
