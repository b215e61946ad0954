/*
 * Implements protected files over a fixed ten-slot table. fts_open checks the stored length
 * against the real size and, unless the open is write-only, reads and verifies the whole file into
 * memory. fts_read decrypts that image in place on its first call and copies from a cursor.
 * fts_write encrypts, tags and rewrites the whole file in one call, and fts_seek moves the cursor
 * within the data length. fts_close frees the slot, and one path can hold only one slot at a time.
 */
#include "fts.h"

#include <cstring>

#include "qsee/qsee_files.h"
#include "le_bytes.h"
#include "ta_util.h"

namespace {

struct FtsEntry {
    int32_t in_use;
    uint32_t flags;
    int32_t decrypted;  // 1 once the image's data has been decrypted in place
    int32_t position;
    int32_t length;     // data length
    char* path;
    uint8_t* image;     // length + 52 bytes, or null
};

// Slot k serves descriptor k + 1; an all-zero entry is a free slot.
FtsEntry g_FtsTable[FTS_MAX_OPEN];

// The 52 bytes each file carries beyond its data: the 20-byte header (length and IV) plus the
// 32-byte tag.
constexpr uint32_t kOverhead = FTS_HEADER_SIZE + FTS_TAG_SIZE;

// The library's messages go straight to the secure world's log, in quotes.
#define FTS_LOG(format, ...) qsee_log(TA_QSEE_LOG_LEVEL, "\"%s:%d: " format "\"", __func__, __LINE__, ##__VA_ARGS__)

// Only descriptors 1 to 10 that name an occupied slot resolve; anything else gives null.
FtsEntry* EntryOf(int32_t fd) {
    if (fd < 1 || fd > FTS_MAX_OPEN || g_FtsTable[fd - 1].in_use == 0) return nullptr;
    return &g_FtsTable[fd - 1];
}

// Only the low two bits count: 0 is read-only, 1 is write-only, and 2 or 3 pass both checks.
bool ReadOnly(uint32_t flags) { return (flags & 3u) == 0; }
bool WriteOnly(uint32_t flags) { return (flags & 3u) == 1; }

// The file's size as the normal world sees it, or -1 when it cannot be opened.
int32_t NormalWorldSize(const char* path) {
    const int32_t fd = qsee_file_open(path, QSEE_O_RDONLY);
    if (fd < 1) return -1;
    // Seeking to the end gives the full stored size, overhead included.
    const int32_t size = qsee_file_lseek(fd, 0, 2);
    qsee_file_close(fd);
    return size;
}

// Zeroing the entry after freeing its buffers is what marks the slot free again.
void Release(FtsEntry* entry) {
    pz_free(entry->image);
    pz_free(entry->path);
    *entry = FtsEntry{};
}

}  // namespace

extern "C" {

int32_t fts_open(const char* path, int32_t flags) {
    if (path == nullptr) return -1;
    const size_t path_length = std::strlen(path);
    FtsEntry* slot = nullptr;
    // One pass both refuses a path that is already open and picks the lowest free slot.
    for (FtsEntry& entry : g_FtsTable) {
        if (entry.in_use != 0 && std::strlen(entry.path) == path_length &&
            std::memcmp(entry.path, path, path_length) == 0) {
            FTS_LOG("Multiple Opens Failed");
            return -1;
        }
        if (entry.in_use == 0 && slot == nullptr) slot = &entry;
    }
    // All ten slots are busy.
    if (slot == nullptr) return -1;

    int32_t length = 0;
    uint8_t* image = nullptr;
    const int32_t size = NormalWorldSize(path);
    if (size < 0) {
        // A missing file is allowed only with QSEE_O_CREAT; it then opens empty, with length 0 and
        // no image.
        if ((flags & QSEE_O_CREAT) == 0) {
            FTS_LOG("retvalue=[0x%x]", static_cast<unsigned>(size));
            return -1;
        }
    } else {
        uint8_t head[4];
        uint32_t count = 0;
        // The 4-byte length field is read first, so that it can be checked against the real size
        // before the whole file is read.
        const int32_t r = gpFileIO_Read_File(path, head, sizeof head, &count);
        if (r != 0 || count < sizeof head) {
            FTS_LOG("retvalue=[0x%x]", static_cast<unsigned>(r));
            return -1;
        }
        const uint32_t n = le::Get32(head);
        // With QSEE_O_TRUNC the old file is removed and the entry starts at length 0, so the next
        // write may set any size.
        if ((flags & QSEE_O_TRUNC) != 0) {
            const int32_t removed = gpFileIO_Remove_File(path);
            if (removed != 0) {
                FTS_LOG("retvalue=[0x%x]", static_cast<unsigned>(removed));
                return -1;
            }
        } else {
            // The stored length must be the file's: n + 52 bytes, without wrapping.
            if (n > static_cast<uint32_t>(0x7FFFFFFF) - kOverhead || n + kOverhead != static_cast<uint32_t>(size)) {
                FTS_LOG("retvalue=[0x%x]", static_cast<unsigned>(n));
                return -1;
            }
            length = static_cast<int32_t>(n);
            // A write-only open keeps the length but never loads the image.
            if (!WriteOnly(static_cast<uint32_t>(flags))) {
                image = static_cast<uint8_t*>(pz_malloc(n + kOverhead));
                if (image == nullptr) {
                    FTS_LOG("Malloc Failed");
                    return -1;
                }
                const int32_t read = gpFileIO_Read_File(path, image, n + kOverhead, &count);
                // The tag covers bytes 0 to 19 + n and sits right after them; a short read or a
                // bad tag drops the buffer.
                if (read != 0 || count != n + kOverhead ||
                    gpCrypto_Integrity_Verify(image, FTS_HEADER_SIZE + n, image + FTS_HEADER_SIZE + n) != 0) {
                    FTS_LOG("retvalue=[0x%x]", static_cast<unsigned>(read));
                    pz_free(image);
                    return -1;
                }
            }
        }
    }

    char* copy = static_cast<char*>(pz_malloc(static_cast<uint32_t>(path_length + 1)));
    if (copy == nullptr) {
        FTS_LOG("Malloc Failed");
        pz_free(image);
        return -1;
    }
    std::memcpy(copy, path, path_length + 1);
    *slot = FtsEntry{1, static_cast<uint32_t>(flags), 0, 0, length, copy, image};
    // The descriptor is the slot index plus one, so the first slot gives 1.
    return static_cast<int32_t>(slot - g_FtsTable) + 1;
}

int32_t fts_read(int32_t fd, uint8_t* buffer, int32_t length) {
    FtsEntry* entry = EntryOf(fd);
    if (entry == nullptr) {
        FTS_LOG("fd error");
        return -1;
    }
    if (buffer == nullptr || length < 0) {
        FTS_LOG("parameters error");
        return -1;
    }
    if (WriteOnly(entry->flags)) {
        FTS_LOG("No read permission, flag = %x", entry->flags);
        return -1;
    }
    // A new or truncated file that has not been written yet has no image and reads as end of file.
    if (entry->image == nullptr) {
        FTS_LOG("Nothing to read ");
        return 0;
    }
    // With length 100, position 90 and a request for 50, count is 10; at the end it is 0.
    const int32_t left = entry->length - entry->position;
    const int32_t count = length < left ? length : left;
    // Decryption runs once, in place, with the IV from bytes 4 to 19; later reads copy the
    // plaintext directly.
    if (entry->decrypted == 0) {
        if (gpCrypto_Decrypt(entry->image + FTS_HEADER_SIZE, static_cast<uint32_t>(entry->length), entry->image + 4) !=
            0) {
            return -1;
        }
        entry->decrypted = 1;
    }
    std::memcpy(buffer, entry->image + FTS_HEADER_SIZE + entry->position, static_cast<size_t>(count));
    entry->position += count;
    return count;
}

int32_t fts_write(int32_t fd, const uint8_t* buffer, int32_t length) {
    FtsEntry* entry = EntryOf(fd);
    if (entry == nullptr) {
        FTS_LOG("fd error");
        return -1;
    }
    if (ReadOnly(entry->flags)) {
        FTS_LOG("No write permission, flag = %x", entry->flags);
        return -1;
    }
    if (buffer == nullptr || length < 0 || static_cast<uint32_t>(length) > 0x7FFFFFFFu - kOverhead) {
        FTS_LOG("parameters error");
        return -1;
    }
    // Writing zero bytes does nothing and leaves the length unset.
    if (length == 0) return 0;
    // Once a length is set, by the file or by an earlier write, every write must match it, since
    // each write replaces the whole file.
    if (entry->length != 0 && entry->length != length) {
        qsee_log(TA_QSEE_LOG_LEVEL, "\"%s:%d: fts Files should ONLY be written in one-shot,\" "
                 "\"If you wanna write a file with different size,\" \"Pls reopen it with O_TRUNC flag\"",
                 __func__, __LINE__);
        FTS_LOG("len_actual = %d", static_cast<int>(entry->length));
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(length);
    auto* image = static_cast<uint8_t*>(pz_malloc(n + kOverhead));
    if (image == nullptr) {
        FTS_LOG("Malloc Failed");
        return -1;
    }
    // The image is laid out as length, then IV and ciphertext from in-place encryption, then the
    // tag over the first 20 + n bytes.
    le::Put32(image, n);
    std::memcpy(image + FTS_HEADER_SIZE, buffer, n);
    uint32_t written = 0;
    int32_t r = gpCrypto_Encrypt(image + FTS_HEADER_SIZE, n, image + 4);
    if (r == 0) r = gpCrypto_Integrity_Protect(image, FTS_HEADER_SIZE + n, image + FTS_HEADER_SIZE + n);
    if (r == 0) {
        r = gpFileIO_Write_File(entry->path, image, n + kOverhead, &written);
        if (r == 0 && written != n + kOverhead) {
            FTS_LOG("Write Failed, len_actual = %d, nbytes = %d", static_cast<int>(written),
                    static_cast<int>(n + kOverhead));
            r = -1;
        } else if (r != 0) {
            FTS_LOG("Write Failed");
        }
    }
    if (r != 0) {
        pz_free(image);
        return -1;
    }
    // A readable entry keeps the new image as its cache, marked encrypted so that the next read
    // decrypts it; a write-only entry discards it.
    if (WriteOnly(entry->flags)) {
        pz_free(image);
    } else {
        pz_free(entry->image);
        entry->image = image;
        entry->decrypted = 0;
    }
    if (entry->length == 0) entry->length = length;
    return length;
}

int32_t fts_close(int32_t fd) {
    FtsEntry* entry = EntryOf(fd);
    if (entry == nullptr) {
        FTS_LOG("fd error");
        return -1;
    }
    Release(entry);
    FTS_LOG("after close, flag_using = %d", 0);
    return 0;
}

int32_t fts_getLength(int32_t fd) {
    const FtsEntry* entry = EntryOf(fd);
    if (entry == nullptr) {
        FTS_LOG("fd error");
        return -1;
    }
    return entry->length;
}

// A path open in any slot is refused; a file that cannot be opened counts as already gone and
// gives 0.
int32_t fts_remove(const char* path) {
    if (path == nullptr) return -1;
    for (const FtsEntry& entry : g_FtsTable) {
        if (entry.in_use != 0 && std::strcmp(entry.path, path) == 0) {
            FTS_LOG("File has been opened!");
            return -1;
        }
    }
    if (NormalWorldSize(path) < 0) {
        FTS_LOG("File %s dosen't exsit!", path);
        return 0;
    }
    const int32_t r = gpFileIO_Remove_File(path);
    if (r != 0) {
        FTS_LOG("retvalue=[0x%x]", static_cast<unsigned>(r));
        return -1;
    }
    return 0;
}

int32_t fts_seek(int32_t fd, int32_t offset, int32_t whence) {
    FtsEntry* entry = EntryOf(fd);
    if (entry == nullptr) {
        FTS_LOG("fd error");
        return -1;
    }
    // The position is computed in 64 bits, so that a large offset cannot wrap before it is
    // clamped.
    int64_t position;
    switch (whence) {
        case 0: position = offset; break;
        case 1: position = static_cast<int64_t>(entry->position) + offset; break;
        case 2: position = static_cast<int64_t>(entry->length) + offset; break;
        default:
            FTS_LOG("flag error");
            return -1;
    }
    // Clamped to 0 .. length: with length 100, seeking +30 from position 90 lands at 100.
    if (position < 0) position = 0;
    if (position > entry->length) position = entry->length;
    entry->position = static_cast<int32_t>(position);
    return entry->position;
}

}  // extern "C"
