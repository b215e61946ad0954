// The labelled templates of bitmap enrolment and their index table.
#include <cstdio>
#include <cstring>

#include "pz_file.h"
#include "pz_root_files.h"
#include "pz_storage.h"
#include "ta_label_index.h"
#include "ta_util.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
// Checked only where pointers are 4 bytes; on that target an index node must be exactly 272 bytes.
static_assert(sizeof(TemplateIndexNode) == 272, "an index node is 272 bytes on the target");
#endif

// The sizes this file uses for labels and records must match the ones the ta_label helpers encode
// and decode. Otherwise records would be read and written at different lengths.
static_assert(PZ_LABEL_BYTES == ta_label::kLabelBytes && PZ_INDEX_RECORD_BYTES == ta_label::kRecordBytes,
              "the shared index record");

// Head of the in-memory index list. g_list changes it, while save and seek walk it directly
// through next.
TemplateIndexNode* g_index_head = nullptr;

namespace {

// Every change to the index list goes through this object: Append, Unlink, NextId and Clear. The
// delete-all loop below ends only when Unlink moves g_index_head on.
ta_label::List<TemplateIndexNode> g_list(g_index_head);

// The list holds the whole index: a list that failed to load is never written
// back over the file.
bool g_index_loaded = false;

constexpr int32_t kReadOnly = 0;
constexpr int32_t kReadWriteCreate = 0x42;
constexpr int32_t kReadWriteCreateTruncate = 0x242;
// The open result for a file that does not exist. It is the only failure that makes load create a
// fresh, empty index instead of reporting -1.
constexpr int32_t kAbsent = -2;
const char kLabelDir[] = "/persist/data/featuretable";
const char kLabelFolder[] = "/persist/data/featuretable/";
// A label equal to this string makes delete_all remove every labelled template and empty the
// index.
const char kDeleteAll[] = "delete_all";

// Both paths fit in PZ_PATH_MAX: the folder is fixed and an id has at most 11 digits.
void IndexPath(char* out) { ta_label::IndexPath(out, PZ_PATH_MAX, kLabelFolder); }
// Each labelled template has its own file in the folder, named from its index id.
void TemplatePath(char* out, int32_t id) { ta_label::TemplatePath(out, PZ_PATH_MAX, kLabelFolder, id); }

// The label's length, or -1 when it has no NUL within the 256 bytes a node holds.
int32_t LabelLength(const char* label) {
    // strnlen stops at 256 bytes, so an unterminated label is never read past the node. A
    // 255-character label gives 255; 256 bytes with no NUL give -1.
    const size_t length = strnlen(label, PZ_LABEL_BYTES);
    return length < PZ_LABEL_BYTES ? static_cast<int32_t>(length) : -1;
}

// The node is zeroed before the copy, so next and the ids start at 0. The label is NUL-terminated
// whenever length is below 256. The caller owns the node until it appends it.
TemplateIndexNode* NewNode(const char* label, int32_t length) {
    auto* node = static_cast<TemplateIndexNode*>(pz_malloc(sizeof(TemplateIndexNode)));
    if (node == nullptr) return nullptr;
    std::memset(node, 0, sizeof *node);
    std::memcpy(node->label, label, static_cast<size_t>(length));
    return node;
}

// A labelled template file that cannot be opened because it is absent.
bool TemplateMissing(int32_t id) {
    char path[PZ_PATH_MAX];
    TemplatePath(path, id);
    // Only an absent file counts as missing. Any other open failure keeps the record.
    const bool missing = ta_label::FileAbsent(path, kReadOnly, pzfile_open, pzfile_close);
    if (missing) TA_INFO("load_TemplateIndexTable", "[%-20s]File missing:%s.", path);
    return missing;
}

}  // namespace

extern "C" {

void pz_index_record_to_bytes(const TemplateIndexNode* node, uint8_t* out) { ta_label::RecordFromNode(*node, out); }

// Marking the list as not loaded makes save refuse until a later load succeeds. This way an
// emptied list never overwrites the file.
void pz_storage_release(void) {
    g_list.Clear();
    g_index_loaded = false;
}

// Always starts from an empty list. Gives 0 once the list is loaded, and -1 when it is left
// unloaded.
int32_t load_TemplateIndexTable(void) {
    const char* name = "load_TemplateIndexTable";
    pz_storage_release();
    char path[PZ_PATH_MAX];
    IndexPath(path);
    const int32_t fd = pzfile_open(path, kReadOnly);
    // A missing index creates the folder and an empty file. The empty list counts as loaded even
    // when creating the file fails.
    if (fd == kAbsent) {
        TA_INFO(name, "[%-20s]create_TemplateIndexTable");
        if (pzfile_dircheck(kLabelDir) != 0) pzfile_mkdir(kLabelDir);
        const int32_t created = pzfile_open(path, kReadWriteCreate);
        if (created >= 1) pzfile_close(created);
        g_index_loaded = true;
        return 0;
    }
    if (fd < 1) {
        // Not absent: kept as it is for the next load.
        TA_ERROR(name, "[%-20s]read index table fail.");
        return -1;
    }
    const int32_t size = pzfile_getsize(fd);
    // Only whole records are read. With two records plus 10 spare bytes, records is 2, and the
    // trailing bytes force a rewrite that drops them.
    const int32_t records = size > 0 ? size / PZ_INDEX_RECORD_BYTES : 0;
    bool rewrite = size > 0 && size % PZ_INDEX_RECORD_BYTES != 0;
    bool failed = size < 0;
    int32_t kept = 0;
    uint8_t record[PZ_INDEX_RECORD_BYTES];
    for (int32_t i = 0; i < records && !failed; ++i) {
        if (pzfile_read(fd, record, PZ_INDEX_RECORD_BYTES) != PZ_INDEX_RECORD_BYTES) {
            TA_INFO(name, "[%-20s]read index table fail.");
            failed = true;
            break;
        }
        const char* label = reinterpret_cast<const char*>(record);
        const int32_t length = LabelLength(label);
        TemplateIndexNode ids;
        ta_label::IdsFromRecord(record, ids);
        // A record whose label has no NUL, or whose template file is absent, is skipped. The file
        // is then rewritten without it.
        if (length < 0 || TemplateMissing(ids.index_id)) {
            rewrite = true;
            continue;
        }
        TemplateIndexNode* node = NewNode(label, length);
        // An allocation failure abandons the whole load rather than keep part of the list.
        if (node == nullptr) {
            failed = true;
            break;
        }
        node->index_id = ids.index_id;
        node->reserved = ids.reserved;
        g_list.Append(node);
        ++kept;
    }
    pzfile_close(fd);
    if (failed) {
        // A list read in part is never written back over the whole one.
        pz_storage_release();
        return -1;
    }
    TA_INFO(name, "[%-20s]template count = %d.", kept);
    g_index_loaded = true;
    // The rewrite comes after g_index_loaded is set, because save refuses while it is false.
    if (rewrite) save_TemplateIndexTable();
    return 0;
}

// Truncates the file, then writes one record per node in list order. Any failed write, fsync or
// close gives -1, and the file may then hold only part of the list.
int32_t save_TemplateIndexTable(void) {
    const char* name = "save_TemplateIndexTable";
    if (!g_index_loaded) return -1;
    char path[PZ_PATH_MAX];
    IndexPath(path);
    const int32_t fd = pzfile_open(path, kReadWriteCreateTruncate);
    if (fd <= 0) {
        TA_INFO(name, "[%-20s]%d open file fail.", 365);
        return -1;
    }
    bool ok = true;
    uint8_t record[PZ_INDEX_RECORD_BYTES];
    for (const TemplateIndexNode* node = g_index_head; node != nullptr && ok; node = node->next) {
        pz_index_record_to_bytes(node, record);
        ok = pzfile_write(fd, record, PZ_INDEX_RECORD_BYTES) == PZ_INDEX_RECORD_BYTES;
    }
    if (ok) ok = pzfile_fsync(fd) == 0;
    if (pzfile_close(fd) != 0) ok = false;
    return ok ? 0 : -1;
}

// Gives 0 when the label is null, has no NUL within 256 bytes, or matches no node; *out is
// untouched then. The first node with an equal label wins.
int32_t seek_IndexIdFromList(const char* label, TemplateIndexNode** out) {
    if (label == nullptr || LabelLength(label) < 0) return 0;
    for (TemplateIndexNode* node = g_index_head; node != nullptr; node = node->next) {
        if (std::strcmp(node->label, label) != 0) continue;
        if (out != nullptr) *out = node;
        TA_INFO("seek_IndexIdFromList", "[%-20s]Seek success. lable = %s,Index_Id = %d.", label,
                static_cast<int>(node->index_id));
        return node->index_id;
    }
    return 0;
}

// A label already in the index reuses its id and overwrites that file. A new label gets an id from
// NextId, and the index is saved before the template is written. Each failure afterwards undoes
// the added node, so the index never names a template that was not written.
int32_t save_TemplateToFile(const char* label, const uint8_t* data, int32_t size) {
    const char* name = "save_TemplateToFile";
    const int32_t length = label != nullptr ? LabelLength(label) : -1;
    if (length < 0 || data == nullptr || size <= 0 || size > PZ_PACK_BYTES) {
        TA_ERROR(name, "[%-20s]save_TemplateToFile refused: label or size");
        return -1;
    }
    // Loads the index on first use. Without a loaded list no id could be looked up or saved.
    if (!g_index_loaded && load_TemplateIndexTable() != 0) return -1;
    int32_t id = seek_IndexIdFromList(label, nullptr);
    TemplateIndexNode* added = nullptr;
    if (id == 0) {
        added = NewNode(label, length + 1);
        if (added == nullptr) return -1;
        id = g_list.NextId(pz_first_id);
        added->index_id = id;
        g_list.Append(added);
        if (save_TemplateIndexTable() != 0) {
            g_list.Unlink(added);
            return -1;
        }
    }
    TA_INFO(name, "[%-20s]save_TemplateToFile index_id = %d.", static_cast<int>(id));
    char path[PZ_PATH_MAX];
    TemplatePath(path, id);
    const int32_t fd = pzfile_open(path, kReadWriteCreateTruncate);
    if (fd <= 0) {
        TA_INFO(name, "[%-20s]%d open file fail.", 488);
        return -1;
    }
    const bool ok = pzfile_write(fd, data, size) == size && pzfile_fsync(fd) == 0;
    pzfile_close(fd);
    if (!ok) {
        TA_INFO(name, "[%-20s]save_TemplateToFile write fail.");
        pzfile_remove(path);
        if (added != nullptr) {
            g_list.Unlink(added);
            save_TemplateIndexTable();
        }
        return -1;
    }
    return 0;
}

// *out is cleared first, so it stays null on every failure. A file that is empty or larger than
// PZ_PACK_BYTES is not read. 0 only means the bytes were read and handed to templateUnPack.
int32_t load_TemplateFromFile(int32_t index_id, TemplateHandle** out) {
    const char* name = "load_TemplateFromFile";
    if (out == nullptr) return -1;
    *out = nullptr;
    char path[PZ_PATH_MAX];
    TemplatePath(path, index_id);
    TA_INFO(name, "[%-20s]load_TemplateFromFile:%s.", path);
    const int32_t fd = pzfile_open(path, kReadOnly);
    if (fd < 1) return -1;
    const int32_t size = pzfile_getsize(fd);
    uint8_t* buffer = size > 0 && size <= PZ_PACK_BYTES ? static_cast<uint8_t*>(pz_malloc(static_cast<uint32_t>(size)))
                                                        : nullptr;
    const bool read = buffer != nullptr && pzfile_read(fd, buffer, size) == size;
    pzfile_close(fd);
    if (read) templateUnPack(buffer, size, out);
    pz_free(buffer);
    return read ? 0 : -1;
}

// Gives the deleted template's id, 0 when nothing matched or the index could not load, and -1
// after deleting everything.
int32_t delete_all(const char* label) {
    if (!g_index_loaded && load_TemplateIndexTable() != 0) return 0;
    char path[PZ_PATH_MAX];
    if (label != nullptr && std::strcmp(label, kDeleteAll) == 0) {
        while (g_index_head != nullptr) {
            // Each template file is removed before its node is unlinked. Both read the head, so
            // the head must still name that template when its file is removed.
            TemplatePath(path, g_index_head->index_id);
            pzfile_remove(path);
            g_list.Unlink(g_index_head);
        }
        save_TemplateIndexTable();
        return -1;
    }
    TemplateIndexNode* node = nullptr;
    const int32_t id = seek_IndexIdFromList(label, &node);
    // An unknown label leaves both the files and the index untouched.
    if (id == 0 || node == nullptr) return 0;
    g_list.Unlink(node);
    TemplatePath(path, id);
    pzfile_remove(path);
    save_TemplateIndexTable();
    return id;
}

}  // extern "C"
