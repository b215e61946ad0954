/*
 * Routes the file calls to the sealed-file backend fixed at compile time, counts open descriptors,
 * and keeps protected files as three rotating copies whose presence is tracked in one bit table. A
 * writer calls pz_fprotect_open with the create flag, which picks the copy after the newest and
 * records it in g_active_index_after_write. It then calls pz_fprotect_write_and_close, which
 * removes the oldest copy, writes, and marks the new and previous copies present. Readers open the
 * newest copy chosen by pz_fprotect_get_index_by_type, and pz_fprotect_restore_from_bak rewrites
 * the newest copy from an older one. pz_fprotect_set_dir must run before any copy path can be
 * formed, and pz_fprotect_scan rebuilds the table from the disk.
 */
#include "pa_file.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "pa_file_backend.h"
#include "pa_log.h"

extern "C" {

// Compared in pz_fprotect_open; it matches the backend fixed in Selected, so an open with no
// present copy answers -1 rather than the secure-file-system 0.
const int32_t FileType = PA_FILE_SEALED;

// Bit 4 * type + index is set while that copy is known present: type 0 uses bits 0 to 2, type 1
// bits 4 to 6.
uint64_t g_file_active_index_table = 0;
// The copy opened by the last create-mode pz_fprotect_open, or -1; pz_fprotect_write_and_close
// consumes it, so each such open commits at most once.
int32_t g_active_index_after_write = -1;

namespace {

using Selected = pa_file::Backend<PA_FILE_SEALED>;

// Raised for each descriptor above 0 and lowered by every pzfile_close, whatever descriptor that
// close is given.
int32_t g_open_count = 0;
// Empty until pz_fprotect_set_dir runs; while it is empty pz_fprotect_copy_path refuses every
// copy.
char g_protect_dir[PZ_FPROTECT_DIR_MAX + 1] = "";

// File name stems by type; a copy path appends the copy index, so type 0 copy 2 becomes
// "<dir>/pzfeature_table2".
const char kTypeNames[PZ_FPROTECT_TYPES][32] = {"pzfeature_table", "not_used"};

bool ValidType(int32_t type) { return type >= 0 && type < PZ_FPROTECT_TYPES; }
bool ValidCopy(int32_t index) { return index >= 0 && index < PZ_FPROTECT_COPIES; }

// Four bits per type leave room for the three copies; type 1 copy 2 gives 1 << 6.
uint64_t Bit(int32_t type, int32_t index) { return uint64_t{1} << (4 * type + index); }

void SetPresent(int32_t type, int32_t index, bool present) {
    if (present) {
        g_file_active_index_table |= Bit(type, index);
    } else {
        g_file_active_index_table &= ~Bit(type, index);
    }
}

bool Present(int32_t type, int32_t index) { return (g_file_active_index_table & Bit(type, index)) != 0; }

// Whether the copy exists on the disk (a read-only open, retried once).
bool CopyExists(const char* path) {
    // A second open is tried before the copy counts as absent; only a descriptor above 0 counts as
    // present.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int32_t fd = pzfile_open(path, QSEE_O_RDONLY);
        if (fd > 0) {
            pzfile_close(fd);
            return true;
        }
    }
    return false;
}

// Removes copy `index`; a copy that is not there counts as removed.
int32_t RemoveCopy(int32_t type, int32_t index) {
    char path[PZ_FPROTECT_DIR_MAX + 48];
    if (pz_fprotect_copy_path(type, index, path, sizeof path) != 0) return -1;
    // A failed remove still succeeds when the copy cannot be opened afterwards, so removing a
    // missing copy answers 0; the bit is cleared only on success.
    if (pzfile_remove(path) != 0 && CopyExists(path)) return -1;
    SetPresent(type, index, false);
    return 0;
}

int32_t OpenCopy(int32_t type, int32_t index, int32_t flags) {
    char path[PZ_FPROTECT_DIR_MAX + 48];
    if (pz_fprotect_copy_path(type, index, path, sizeof path) != 0) return -1;
    return pzfile_open(path, flags);
}

}  // namespace

int32_t pzfile_open(const char* path, int32_t flags) {
    const int32_t fd = Selected::Open(path, flags);
    if (fd > 0) ++g_open_count;
    return fd;
}

int32_t pzfile_read(int32_t fd, uint8_t* buffer, int32_t length) {
    PA_INFO("pzfile_read:%d", static_cast<int>(fd));
    return Selected::Read(fd, buffer, length);
}

int32_t pzfile_write(int32_t fd, const uint8_t* buffer, int32_t length) {
    PA_INFO("pzfile_write in: fd:%d,len:%d", static_cast<int>(fd), static_cast<int>(length));
    const int32_t written = Selected::Write(fd, buffer, length);
    // A short write is logged and its count returned as is, so callers compare it with length
    // themselves.
    if (written != length) {
        PA_ERROR("pzfile_write result not 0 write: fd:%d,len:%d", static_cast<int>(fd), static_cast<int>(length));
    }
    return written;
}

int32_t pzfile_close(int32_t fd) {
    // The count drops before the backend close runs, even when that close then fails.
    --g_open_count;
    return Selected::Close(fd);
}

int32_t pzfile_remove(const char* path) {
    const int32_t result = Selected::Remove(path);
    PA_INFO("pzfile_remove-->%d\n", static_cast<int>(result));
    return result;
}

int32_t pzfile_mkdir(const char* path) { return Selected::MakeDirectory(path); }

int32_t pzfile_getsize(int32_t fd) {
    const int32_t size = Selected::GetSize(fd);
    PA_INFO("File length = %d\n", static_cast<int>(size));
    return size;
}

int32_t pzfile_open_count(void) { return g_open_count; }

int32_t pa_format_path(char* buffer, uint32_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0) return -1;
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text needs, so n equal to size or more means it was
    // cut: with size 8, "abcdefgh" gives n 8 and is refused.
    const int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0 || static_cast<uint32_t>(n) >= size) {
        // A cut text is emptied so no half-formed path reaches the caller.
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

int32_t pz_fprotect_set_dir(const char* path) {
    if (path == nullptr) return -ENOENT;
    size_t length = strlen(path);
    // The limit applies before trimming; trailing slashes are then dropped but a lone "/" is kept,
    // so "/data/x//" is stored as "/data/x".
    if (length > PZ_FPROTECT_DIR_MAX) return -ENOENT;
    while (length > 1 && path[length - 1] == '/') --length;
    memcpy(g_protect_dir, path, length);
    g_protect_dir[length] = '\0';
    return 0;
}

int32_t pz_fprotect_copy_path(int32_t type, int32_t index, char* buffer, uint32_t size) {
    if (!ValidType(type) || !ValidCopy(index) || g_protect_dir[0] == '\0') return -1;
    return pa_format_path(buffer, size, "%s/%s%d", g_protect_dir, kTypeNames[type], static_cast<int>(index));
}

int32_t pz_fprotect_get_index_by_type(int32_t type) {
    if (!ValidType(type)) return -1;
    const bool b0 = Present(type, 0), b1 = Present(type, 1), b2 = Present(type, 2);
    PA_INFO("pz_fprotect_get_index_by_type,active_file0:%d", b0 ? 1 : 0);
    PA_INFO("pz_fprotect_get_index_by_type,active_file1:%d", b1 ? 1 : 0);
    PA_INFO("pz_fprotect_get_index_by_type,active_file2:%d", b2 ? 1 : 0);
    // The newest in the cycle 0 -> 1 -> 2 -> 0.
    if (b0 && b1 && b2) return 1;
    // With pz_fprotect_write_and_close leaving two neighbours present, the newer of the pair wins:
    // 1 and 2 give 2, 0 and 1 give 1, and 0 with 2 falls through to 0, which follows 2 in the
    // cycle; all three present give 1.
    if (b1 && b2) return 2;
    if (b0 && b1) return 1;
    if (b0) return 0;
    if (b1) return 1;
    if (b2) return 2;
    return -1;
}

int32_t pz_fprotect_open(int32_t type, int32_t flags) {
    if (!ValidType(type)) return -1;
    const int32_t active = pz_fprotect_get_index_by_type(type);
    PA_INFO("line:%d, pz_fprotect_open, active_index=%d", __LINE__, static_cast<int>(active));
    if ((flags & QSEE_O_CREAT) != 0) {
        // The next copy in the cycle: no present copy starts at 0, and newest 2 wraps to 0.
        const int32_t next = active < 0 ? 0 : (active + 1) % PZ_FPROTECT_COPIES;
        char path[PZ_FPROTECT_DIR_MAX + 48];
        if (pz_fprotect_copy_path(type, next, path, sizeof path) != 0) return -1;
        // The copy written next may hold the oldest generation: it is rewritten whole.
        int32_t fd = pzfile_open(path, flags | QSEE_O_TRUNC);
        // One retry of the open; a descriptor of 0 or less is returned as the failure.
        if (fd <= 0) fd = pzfile_open(path, flags | QSEE_O_TRUNC);
        if (fd <= 0) return fd;
        // Recorded only after the open succeeds, so a failed open leaves any earlier pending index
        // in place.
        g_active_index_after_write = next;
        PA_INFO("line:%d, pz_fprotect_open, O_CREAT,file_full_name=%s", __LINE__, path);
        PA_INFO("line:%d, pz_fprotect_open, g_active_index_after_write=%d", __LINE__, static_cast<int>(next));
        return fd;
    }
    if (active < 0) {
        PA_ERROR("pz_fprotect_open, active index is not valid");
        return FileType == PA_FILE_SFS ? 0 : -1;
    }
    // Opened with the caller's flags, without the truncation of the create branch.
    const int32_t fd = OpenCopy(type, active, flags);
    PA_INFO("pz_fprotect_open, fd:%d", static_cast<int>(fd));
    return fd;
}

int32_t pz_fprotect_write_and_close(int32_t fd, const uint8_t* buffer, int32_t length, int32_t type) {
    const int32_t n = g_active_index_after_write;
    // Without a pending create-mode open the descriptor is closed and the table is left unchanged.
    if (!ValidType(type) || !ValidCopy(n)) {
        if (fd > 0) pzfile_close(fd);
        return -1;
    }
    // Cleared first, so a second call for the same open fails.
    g_active_index_after_write = -1;
    // The copy being written is not present until it is whole.
    SetPresent(type, n, false);
    // Example n = 2: the oldest is 0 and the previous is 1; removing the oldest before writing
    // leaves only n and previous present, the pair for which pz_fprotect_get_index_by_type answers
    // n.
    const int32_t oldest = (n + 1) % PZ_FPROTECT_COPIES;
    PA_INFO("pz_fprotect_write_and_close---->index_to_remove,first-->%d,%d", static_cast<int>(oldest),
            static_cast<int>(type));
    // If the oldest cannot be removed, the new copy is dropped and both earlier generations stay
    // on the disk.
    if (RemoveCopy(type, oldest) != 0) {
        pzfile_close(fd);
        RemoveCopy(type, n);
        return -1;
    }
    const int32_t written = pzfile_write(fd, buffer, length);
    const int32_t closed = pzfile_close(fd);
    // Both the full byte count and a clean close are needed before the copy is marked present.
    if (closed == 0 && written == length) {
        const int32_t previous = (n + 2) % PZ_FPROTECT_COPIES;
        SetPresent(type, n, true);
        // The previous copy is marked present from the table alone, without checking the disk.
        SetPresent(type, previous, true);
        PA_INFO("pz_fprotect_write  index_to_remove=%d", static_cast<int>(oldest));
        PA_INFO("pz_fprotect_write  index_to_bak=%d", static_cast<int>(previous));
        return 0;
    }
    // A short write or failed close removes the partial copy, leaving the previous generation the
    // newest.
    RemoveCopy(type, n);
    return -1;
}

int32_t pz_fprotect_read(int32_t fd, uint8_t* buffer, int32_t length, int32_t type) {
    if (!ValidType(type) || buffer == nullptr || length <= 0) {
        if (fd > 0) pzfile_close(fd);
        return -1;
    }
    int32_t got = pzfile_read(fd, buffer, length);
    const int32_t closed = pzfile_close(fd);
    int32_t result = got == length && closed == 0 ? 0 : -1;
    if (result != 0) {
        PA_ERROR("pz_fprotect_read_backup ");
        // The first descriptor is already closed; the retry opens the newest copy by the table
        // afresh and reads it whole.
        const int32_t active = pz_fprotect_get_index_by_type(type);
        char path[PZ_FPROTECT_DIR_MAX + 48];
        if (ValidCopy(active) && pz_fprotect_copy_path(type, active, path, sizeof path) == 0) {
            const int32_t again = pzfile_open(path, QSEE_O_RDONLY);
            PA_INFO("pz_fprotect_read_backup fd=%d, file_full_name=%s", static_cast<int>(again), path);
            if (again > 0) {
                got = pzfile_read(again, buffer, length);
                result = pzfile_close(again) == 0 && got == length ? 0 : -1;
            }
        }
    }
    // got is the count of whichever read ran last.
    PA_INFO(" pz_fprotect_read readBytes=%d", static_cast<int>(got));
    return result;
}

int32_t pz_fprotect_read_copy(int32_t type, int32_t index, uint8_t* buffer, int32_t length) {
    if (!ValidType(type) || !ValidCopy(index) || buffer == nullptr || length <= 0) return -1;
    const int32_t fd = OpenCopy(type, index, QSEE_O_RDONLY);
    if (fd <= 0) return -1;
    const int32_t got = pzfile_read(fd, buffer, length);
    // The descriptor is closed whatever the read gave; a short read fails.
    return pzfile_close(fd) == 0 && got == length ? 0 : -1;
}

int32_t pz_fprotect_restore_from_bak(int32_t type, uint8_t* buffer, int32_t length, PzFprotectCheck check) {
    PA_INFO("pz_restore_from_back ");
    const int32_t active = pz_fprotect_get_index_by_type(type);
    if (!ValidCopy(active) || buffer == nullptr || length <= 0) return -1;
    char path[PZ_FPROTECT_DIR_MAX + 48];
    if (pz_fprotect_copy_path(type, active, path, sizeof path) != 0) return -1;
    PA_INFO("pz_fprotect_restore_from_bak,path:%s", path);
    // The previous generation first, then the oldest.
    for (int32_t step : {2, 1}) {
        // Example active 1: step 2 gives copy 0, the previous generation, and step 1 gives copy 2,
        // the oldest.
        const int32_t older = (active + step) % PZ_FPROTECT_COPIES;
        char older_path[PZ_FPROTECT_DIR_MAX + 48];
        if (pz_fprotect_copy_path(type, older, older_path, sizeof older_path) != 0) return -1;
        PA_INFO("pz_fprotect_restore_from_bak,path_bak:%s", older_path);
        // A copy that is missing or short, or that the check answers 0 for, is skipped for the
        // next one.
        if (pz_fprotect_read_copy(type, older, buffer, length) != 0) continue;
        if (check != nullptr && check(buffer, length) == 0) continue;
        // The newest copy is rewritten in place through pzfile_open, so the present-bit table is
        // left unchanged.
        const int32_t fd = pzfile_open(path, QSEE_O_RDWR | QSEE_O_CREAT | QSEE_O_TRUNC);
        if (fd <= 0) return -1;
        const int32_t written = pzfile_write(fd, buffer, length);
        if (pzfile_close(fd) != 0 || written != length) return -1;
        return 0;
    }
    return -1;
}

int32_t pz_fprotect_reset(int32_t type) {
    if (!ValidType(type)) return -1;
    int32_t result = 0;
    // RemoveCopy answers 0 or -1, so the OR gives -1 if any copy failed, while every copy is still
    // tried.
    for (int32_t i = 0; i < PZ_FPROTECT_COPIES; ++i) result |= RemoveCopy(type, i);
    return result;
}

void pz_fprotect_scan(int32_t type) {
    if (!ValidType(type)) return;
    for (int32_t i = PZ_FPROTECT_COPIES - 1; i >= 0; --i) {
        char path[PZ_FPROTECT_DIR_MAX + 48];
        // Each bit follows the disk: a copy that cannot be opened, or a path that cannot be
        // formed, clears it.
        SetPresent(type, i, pz_fprotect_copy_path(type, i, path, sizeof path) == 0 && CopyExists(path));
    }
    PA_INFO("g_file_active_index_table:%x", static_cast<unsigned>(g_file_active_index_table));
}

int32_t pz_fprotect_remove(int32_t type, int32_t index) {
    if (!ValidType(type) || !ValidCopy(index)) return -1;
    return RemoveCopy(type, index);
}

}  // extern "C"
