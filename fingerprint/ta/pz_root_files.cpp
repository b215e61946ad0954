/*
 * Writes and reads whole files under the storage root and writes two dump formats: a
 * comma-separated table of 16-bit values and an 8-bit grey BMP picture. Every root-relative call
 * builds its path with pz_root_path, opens its own descriptor through OpenUnderRoot and closes it
 * before returning. ReadWhole and WriteWhole share the Whole template, which differs only in open
 * flags, the move function and whether a short read removes the file. The two dumps take a full
 * path as given, open with truncation and size-check their sides against kMaxSide first.
 */
#include "pz_root_files.h"

#include <cstdio>
#include <cstring>

#include "le_bytes.h"
#include "pz_file.h"
#include "ta_util.h"

namespace {

// Flag sets passed straight to pzfile_open; only the two dumps use the truncating set, so
// WriteWhole leaves any bytes past the written length in place.
constexpr int32_t kReadOnly = 0;
constexpr int32_t kReadWriteCreate = 0x42;
constexpr int32_t kReadWriteCreateTruncate = 0x242;
const char kCalibrationFile[] = "calibration_data";

// A descriptor of 0 or below is a failed open (the listener gives -1 or -2).
int32_t OpenUnderRoot(const char* op, const char* name, int32_t flags, int32_t line) {
    // A name that does not fit in PZ_PATH_MAX fails here, before anything is opened; `line` only
    // feeds the log text.
    char path[PZ_PATH_MAX];
    if (pz_root_path(path, name) != 0) {
        TA_ERROR(op, "[%-20s]line:%d, open %s errno", line, name);
        return -1;
    }
    const int32_t fd = pzfile_open(path, flags);
    if (fd <= 0) {
        TA_ERROR(op, "[%-20s]line:%d, open %s errno", line, path);
        return -1;
    }
    return fd;
}

// Reads or writes exactly `length` bytes of root + name with one descriptor.
template <typename Byte, typename Move>
int32_t Whole(const char* op, const char* name, Byte* buffer, int32_t length, int32_t flags, Move move,
              const char* short_text, bool remove_short) {
    // A null pointer or negative length is refused before any open; a length of 0 opens the file
    // and succeeds if the move reports 0 bytes.
    if (buffer == nullptr || name == nullptr || length < 0) {
        TA_ERROR(op, "[%-20s]line:%d, buffer error", __LINE__);
        return -1;
    }
    const int32_t fd = OpenUnderRoot(op, name, flags, __LINE__);
    if (fd < 0) return -1;
    // One call to move with no retry, and the descriptor is closed before the count is checked, so
    // every path past the open closes it.
    const int32_t moved = move(fd, buffer, length);
    pzfile_close(fd);
    if (moved != length) {
        TA_ERROR(op, short_text, __LINE__);
        // Only read_from_file asks for removal: asking for 100 bytes and getting 60 deletes the
        // file and returns -1.
        if (remove_short) remove_file(name);
        return -1;
    }
    return 0;
}

int32_t ReadWhole(const char* op, const char* name, uint8_t* buffer, int32_t length, bool remove_short) {
    return Whole(op, name, buffer, length, kReadOnly, pzfile_read, "[%-20s]line:%d, read file errno", remove_short);
}

int32_t WriteWhole(const char* op, const char* name, const uint8_t* buffer, int32_t length) {
    return Whole(op, name, buffer, length, kReadWriteCreate, pzfile_write, "[%-20s]line:%d, write file errno", false);
}

// Text gathered in chunks of at most 2,048 bytes; a chunk goes out once
// fewer than 32 bytes are free (no value takes more than 7).
class ChunkWriter {
public:
    explicit ChunkWriter(int32_t fd) : fd_(fd) {}
    // Each n must stay under 32, which the margin kept by the previous Put guarantees; for example
    // used_ reaching 2020 leaves 28 free, so the chunk is flushed at once.
    void Put(const char* text, int32_t n) {
        std::memcpy(chunk_ + used_, text, static_cast<size_t>(n));
        used_ += n;
        if (static_cast<int32_t>(sizeof chunk_) - used_ < 32) Flush();
    }
    void Flush() {
        // A short write only clears ok_; the chunk is emptied either way and later chunks are
        // still written.
        if (used_ > 0 && pzfile_write(fd_, reinterpret_cast<const uint8_t*>(chunk_), used_) != used_) ok_ = false;
        used_ = 0;
    }
    bool ok() const { return ok_; }

private:
    int32_t fd_;
    char chunk_[2048];
    int32_t used_ = 0;
    bool ok_ = true;
};

// The largest picture or table the dumps take (sides of a frame the library handles).
constexpr int32_t kMaxSide = 4096;

// Both sides must lie in 1..kMaxSide, which also bounds pz_write_bmp's stack row and keeps y *
// width + x within int32.
bool SizeOk(int32_t a, int32_t b) { return a > 0 && b > 0 && a <= kMaxSide && b <= kMaxSide; }

}  // namespace

extern "C" {

// snprintf returns the full length it wanted, so n equal to PZ_PATH_MAX or more means truncation:
// with the 14-character root a 241-character name fits (255) and a 242-character one fails.
int32_t pz_root_path(char* out, const char* name) {
    if (out == nullptr || name == nullptr) return -1;
    const int n = std::snprintf(out, PZ_PATH_MAX, "%s%s", PZ_ROOT_DIR, name);
    return n > 0 && n < PZ_PATH_MAX ? 0 : -1;
}

int32_t read_calidata_from_file(uint8_t* buffer, int32_t length) {
    return ReadWhole("read_calidata_from_file", kCalibrationFile, buffer, length, false);
}

int32_t write_calidata_to_file(const uint8_t* buffer, int32_t length) {
    return WriteWhole("write_calidata_to_file", kCalibrationFile, buffer, length);
}

// A file shorter than `length` is removed, so a later read of the same name finds nothing rather
// than the short file.
int32_t read_from_file(const char* name, uint8_t* buffer, int32_t length) {
    return ReadWhole("read_from_file", name, buffer, length, true);
}

int32_t write_to_file(const char* name, const uint8_t* buffer, int32_t length) {
    return WriteWhole("write_to_file", name, buffer, length);
}

// The result is pzfile_remove's own, or -1 when the path does not fit.
int32_t remove_file(const char* name) {
    char path[PZ_PATH_MAX];
    if (pz_root_path(path, name) != 0) return -1;
    return pzfile_remove(path);
}

// Both names are resolved under the root before anything is copied; either one too long gives -1.
int32_t copy_file(const char* source, const char* destination) {
    char from[PZ_PATH_MAX];
    char to[PZ_PATH_MAX];
    if (pz_root_path(from, source) != 0 || pz_root_path(to, destination) != 0) return -1;
    return pzfile_copy(from, to);
}

// The path is used as given, not under the root, and every value, the last of a row included, gets
// a comma: a 2 x 2 table {1, 2, 3, 4} becomes "1,2,\n3,4,\n".
int32_t pz_write_csv(const char* path, const uint16_t* data, int32_t height, int32_t width) {
    if (path == nullptr || data == nullptr || !SizeOk(height, width)) return -1;
    const int32_t fd = pzfile_open(path, kReadWriteCreateTruncate);
    if (fd <= 0) return -1;
    ChunkWriter out(fd);
    char text[16];
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int n = std::snprintf(text, sizeof text, x + 1 < width ? "%d," : "%d,\n",
                                        static_cast<int32_t>(data[y * width + x]));
            out.Put(text, n);
        }
    }
    // The last partial chunk goes out before close; only then is ok() final.
    out.Flush();
    pzfile_close(fd);
    if (!out.ok()) {
        // A half-written table is of no use to anyone reading it.
        pzfile_remove(path);
        return -1;
    }
    return 0;
}

int32_t pz_write_bmp(const char* path, const uint8_t* data, int32_t width, int32_t height) {
    if (path == nullptr || data == nullptr || !SizeOk(width, height)) return -1;
    constexpr uint32_t kHeader = 1078;  // 54 bytes of headers and a 256-entry palette
    // BMP rows are padded to a multiple of 4 bytes: width 101 gives 102 + 2 padding, so 104.
    const int32_t padded = (width + 3) & ~3;
    const int32_t padded_height = (height + 3) & ~3;
    uint8_t header[kHeader] = {};
    header[0] = 'B';
    header[1] = 'M';
    // Little-endian header fields at the BMP offsets: file size at 2, pixel data offset at 10, the
    // 40-byte info header size at 14, then width and height, one plane at 26 and 8 bits per pixel
    // at 28.
    le::Put32(header + 2, kHeader + static_cast<uint32_t>(padded * height));
    le::Put32(header + 10, kHeader);
    le::Put32(header + 14, 40);
    le::Put32(header + 18, static_cast<uint32_t>(padded));
    le::Put32(header + 22, static_cast<uint32_t>(padded_height));
    header[26] = 1;
    header[28] = 8;
    // A 256-entry palette with equal blue, green and red so index i shows as grey level i; the
    // fourth byte of each entry stays 0.
    for (uint32_t i = 0; i < 256; ++i) {
        header[54 + 4 * i] = static_cast<uint8_t>(i);
        header[55 + 4 * i] = static_cast<uint8_t>(i);
        header[56 + 4 * i] = static_cast<uint8_t>(i);
    }
    // Truncated: a picture written over a larger old file must not keep its tail.
    const int32_t fd = pzfile_open(path, kReadWriteCreateTruncate);
    if (fd <= 0) return -1;
    bool ok = pzfile_write(fd, header, static_cast<int32_t>(kHeader)) == static_cast<int32_t>(kHeader);
    // Zeroed once and reused, so the bytes past `width` stay 0 in every row and serve as padding.
    uint8_t row[kMaxSide] = {};
    // BMP stores the bottom row first, so rows go from height - 1 down to 0, stopping at the first
    // short write.
    for (int32_t y = height - 1; y >= 0 && ok; --y) {
        std::memcpy(row, data + static_cast<size_t>(y) * static_cast<size_t>(width), static_cast<size_t>(width));
        ok = pzfile_write(fd, row, padded) == padded;
    }
    pzfile_close(fd);
    return ok ? 0 : -1;
}

}  // extern "C"
