// Fuzz target of protected-file images opened by fts_open and read back. The
// first byte picks the form of the file:
//   even: the remaining bytes are the whole file;
//   odd:  the remaining bytes are bytes 0 .. 19 + n of an image (length word,
//         IV, content), followed by a valid tag over them.
// Oracles: the file opens for reading exactly when its length word matches
// its size and its tag verifies; what reads back is the content decrypted by
// the persistent-object library on its own; seeks stay inside the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fts.h"
#include "le_bytes.h"
#include "qsee/qsee_test.h"

namespace {

const char* kPath = "/persist/data/fts_item";

}  // namespace

// Every input allocates afresh (file buffers, the library's numbers): a
// smaller quarantine keeps the run on memory already mapped, and the stand-in
// fills its own blocks. A use after free within the last 16 MB freed is still
// caught; settings in ASAN_OPTIONS win over these.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qsee_test::Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    // What the stand-in records would grow without bound over a run.
    qsee_test::ClearLog();
    qsee_test::ClearJournal();
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        uint8_t tag[FTS_TAG_SIZE];
        if (gpCrypto_Integrity_Protect(file.data(), static_cast<uint32_t>(file.size()), tag) != 0) std::abort();
        file.insert(file.end(), tag, tag + FTS_TAG_SIZE);
    }
    // Whether the image is sound, judged without fts_open.
    bool sound = file.size() >= FTS_HEADER_SIZE + FTS_TAG_SIZE;
    uint32_t n = 0;
    if (sound) {
        n = le::Get32(file.data());
        sound = static_cast<uint64_t>(n) + FTS_HEADER_SIZE + FTS_TAG_SIZE == file.size() &&
                gpCrypto_Integrity_Verify(file.data(), FTS_HEADER_SIZE + n, file.data() + FTS_HEADER_SIZE + n) == 0;
    }
    qsee_test::WriteHostFile(kPath, file);
    const int32_t fd = fts_open(kPath, QSEE_O_RDONLY);
    if ((fd >= 1) != sound) std::abort();
    if (fd < 1) return 0;
    if (fts_getLength(fd) != static_cast<int32_t>(n)) std::abort();
    std::vector<uint8_t> expected(file.begin() + FTS_HEADER_SIZE, file.begin() + FTS_HEADER_SIZE + n);
    if (n != 0 && gpCrypto_Decrypt(expected.data(), n, file.data() + 4) != 0) std::abort();
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n + 1]);
    if (fts_read(fd, exact.get(), static_cast<int32_t>(n) + 1) != static_cast<int32_t>(n)) std::abort();
    if (n != 0 && std::memcmp(exact.get(), expected.data(), n) != 0) std::abort();
    // A seek and a read inside the data, from the input's last two bytes.
    const int32_t offset = size >= 3 ? static_cast<int8_t>(data[size - 1]) * 7 : 0;
    const int32_t position = fts_seek(fd, offset, size >= 3 ? data[size - 2] % 3 : 0);
    if (position < 0 || position > static_cast<int32_t>(n)) std::abort();
    const int32_t count = fts_read(fd, exact.get(), static_cast<int32_t>(n));
    if (count != static_cast<int32_t>(n) - position) std::abort();
    if (count > 0 && std::memcmp(exact.get(), expected.data() + position, static_cast<size_t>(count)) != 0) std::abort();
    if (fts_close(fd) != 0) std::abort();
    return 0;
}
