// File services: normal-world files through the file listener, the secure file
// system and the persistent-object library, each on a sandbox folder of the
// host, with the faults and the power-cut model of qsee_test.h.
//
// What survives a power cut: the disk holds every operation that completed
// before the cut. With lose_unsynced, a listener write counts as on the disk
// only once an fsync of its file has completed: the stand-in remembers, for
// each file written since its last fsync, what the file held at that fsync
// (or that it did not exist), and puts that back at the cut. Removals, making
// directories, secure-file writes and persistent-object writes are durable as
// soon as they return.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "internal.h"

namespace qsee_internal {
namespace {

using qsee_test::FileCall;
using qsee_test::JournalEntry;

// Indexes the per-service arrays in Files (open, next_fd) and picks the folder Root returns, so
// kListener and kSfs must stay 0 and 1.
enum Service { kListener = 0, kSfs = 1 };

// One descriptor handed to the caller. host_fd carries the reads and writes, device_path labels
// journal entries, and host_path is the key into unsynced.
struct OpenFile {
    int host_fd;
    std::string device_path;
    std::string host_path;
};

// The shared state of every file service here. Most entry points take Mutex() before they touch
// it.
struct Files {
    // root and sfs_root are made lazily by Root. Empty means the folder is not made yet, or
    // mkdtemp failed.
    std::string root;
    std::string sfs_root;
    std::vector<std::string> temporary;  // folders the stand-in made and removes
    // When false, listener and persistent-object calls return QSEE_ERROR. Secure-file calls ignore
    // it.
    bool available = true;
    // One descriptor table per service. Numbers come from next_fd, start at 1 and are not reused
    // until ResetFiles, so a closed number stays invalid.
    std::map<int32_t, OpenFile> open[2];
    int32_t next_fd[2] = {1, 1};
    FaultTable<FileCall> faults;  // each gives -1
    // Device paths whose open fails. They are matched against the caller's string exactly, so
    // "/persist/data//a" does not match "/persist/data/a".
    std::set<std::string> fail_paths;
    qsee_test::Trigger short_read, short_write;
    uint32_t short_read_keep = 0, short_write_keep = 0;
    qsee_test::PowerCut cut;
    // Counts state-changing operations down to the cut. Zero or less means no cut is armed.
    int64_t cut_countdown = 0;
    // Once set, every operation that passes through Enter is refused until RestorePower.
    bool power_cut = false;
    // Listener files written since their last fsync: what they held then.
    std::map<std::string, std::optional<std::vector<uint8_t>>> unsynced;
    std::vector<JournalEntry> journal;
    // Numbers each state-changing attempt, refused ones included, and gives the index of its
    // journal entry.
    uint64_t operations = 0;

    // Removes the folders this code made when the process ends.
    ~Files() { RemoveTemporary(); }
    void RemoveTemporary() {
        std::error_code ignored;
        for (const std::string& folder : temporary) std::filesystem::remove_all(folder, ignored);
        temporary.clear();
    }
};

// The function-local static builds the state on first use, whatever the order in which other
// statics start.
Files& F() {
    static Files files;
    return files;
}

// mkdtemp fills in the six X's in place. For example, "/tmp/qsee-files-XXXXXX" becomes a new,
// unique folder; an unset or empty TMPDIR falls back to /tmp. On failure the function returns ""
// and records nothing, so Root tries again on the next call and MapPath refuses every path
// meanwhile.
std::string MakeTemporaryFolder(const char* stem) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return "";
    F().temporary.push_back(pattern);
    return pattern;
}

// The device's base folders exist in every sandbox.
void MakeBaseFolders(const std::string& root) {
    // Errors are ignored; if these folders cannot be made, later opens under them fail on the
    // host.
    std::error_code ignored;
    std::filesystem::create_directories(root + "/persist/data", ignored);
    std::filesystem::create_directories(root + "/data/pellor", ignored);
}

// The first call for either service makes both sandboxes, each with the base folders.
const std::string& Root(Service service) {
    Files& f = F();
    if (f.root.empty()) {
        f.root = MakeTemporaryFolder("qsee-files");
        MakeBaseFolders(f.root);
    }
    if (f.sfs_root.empty()) {
        f.sfs_root = MakeTemporaryFolder("qsee-sfs");
        MakeBaseFolders(f.sfs_root);
    }
    return service == kListener ? f.root : f.sfs_root;
}

// Where a device path lies under `root`, or "" when it is refused: it must be
// absolute, below one of the device prefixes, free of ".." and of links.
std::string MapPath(const std::string& root, const char* device_path) {
    // A null path or an unmade root refuses everything. Paths longer than 1024 characters are
    // refused too.
    if (device_path == nullptr || root.empty()) return "";
    const std::string path(device_path);
    if (path.empty() || path[0] != '/' || path.size() > 1024) return "";
    bool known = false;
    for (const std::string prefix : {"/persist/data", "/data/pellor"}) {
        // The prefix must end at a slash or at the end of the path. "/persist/data/x" is accepted;
        // "/persist/database" is refused because 'b' follows the prefix.
        if (path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/')) {
            known = true;
        }
    }
    if (!known) return "";
    // Walks the host path one component at a time. For "/persist/data/a/b" it checks root/persist,
    // root/persist/data, then root/persist/data/a.
    std::string walked = root;
    bool exists = true;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        // Empty parts, from doubled or trailing slashes, are skipped.
        if (part.empty()) continue;
        if (part == "..") return "";
        walked += "/" + part;
        struct stat st;
        // Once a component is missing, nothing below it can exist, so lstat stops; no link can lie
        // beneath it.
        if (exists) {
            if (lstat(walked.c_str(), &st) != 0) {
                exists = false;
            } else if (S_ISLNK(st.st_mode)) {
                return "";
            }
        }
    }
    // Joins root with the path as given rather than the walked form, so doubled slashes stay in
    // the host path.
    return root + path;
}

// nullopt means the file could not be opened, which unsynced takes to mean the file did not exist.
// An empty vector is an existing empty file.
std::optional<std::vector<uint8_t>> ReadWhole(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates and rewrites the whole file. Errors are ignored.
void WriteWhole(const std::string& host_path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Record(uint64_t index, const char* service, const char* op, const std::string& path, uint32_t length,
            int32_t result, const char* fault) {
    F().journal.push_back({index, service, op, path, length, result, fault});
}

// The rollback at a power cut. Each remembered file gets its old content back, or is deleted if it
// did not exist then. The map is then emptied, so a second call does nothing.
void LoseUnsynced() {
    Files& f = F();
    for (const auto& [host_path, durable] : f.unsynced) {
        if (durable.has_value()) {
            WriteWhole(host_path, *durable);
        } else {
            std::remove(host_path.c_str());
        }
    }
    f.unsynced.clear();
}

// Only the first change since the last fsync records anything, so the saved content stays the
// durable one across later writes. It must run before the host file changes.
void RememberDurable(const std::string& host_path) {
    Files& f = F();
    if (f.unsynced.count(host_path) == 0) f.unsynced.emplace(host_path, ReadWhole(host_path));
}

// The power-cut gate of a state-changing operation.
enum class Gate { Go, Refused, Tear };
struct Step {
    uint64_t index;
    Gate gate;
};

// For example, countdown 3: the first two operations bring it to 2 and 1, and the third brings it
// to 0 and is cut. An operation that cannot tear, or a cut without torn_keep, is dropped whole.
Step Enter(const char* service, const char* op, const std::string& path, uint32_t length, bool may_tear) {
    Files& f = F();
    const uint64_t index = ++f.operations;
    if (f.power_cut) {
        Record(index, service, op, path, length, QSEE_ERROR, "after-cut");
        return {index, Gate::Refused};
    }
    if (f.cut_countdown > 0 && --f.cut_countdown == 0) {
        f.power_cut = true;
        // Returns before LoseUnsynced and the journal entry, so the caller can first write the
        // torn prefix and then do both itself.
        if (may_tear && f.cut.torn_keep.has_value()) return {index, Gate::Tear};
        if (f.cut.lose_unsynced) LoseUnsynced();
        Record(index, service, op, path, length, QSEE_ERROR, "dropped");
        return {index, Gate::Refused};
    }
    return {index, Gate::Go};
}

// The code the table yields is discarded, because every file fault reports QSEE_ERROR.
bool Fails(FileCall call) {
    int32_t code;
    return F().faults.Fires(call, &code);
}

// Writes all `length` bytes at the descriptor's offset; false on failure.
bool WriteAll(int fd, const uint8_t* data, uint32_t length) {
    // Loops because write may take fewer bytes than asked. EINTR is retried, and a zero return
    // counts as failure so the loop cannot spin.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<uint32_t>(n);
    }
    return true;
}

// Reads until length bytes or end of file and returns the count, which is 0 at end of file. A read
// error returns QSEE_ERROR even after some bytes. Callers cap length at 0x7FFFFFFF, so the cast
// fits.
int32_t ReadSome(int fd, uint8_t* data, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return QSEE_ERROR;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

const char* Name(Service service) { return service == kListener ? "file" : "sfs"; }

// Opens that only reach an existing file, with neither CREAT nor TRUNC, skip Enter: they are not
// journaled, do not count toward the cut, and still work after one.
int32_t Open(Service service, const char* path, int32_t flags) {
    Lock lock(Mutex());
    Files& f = F();
    if (service == kListener && !f.available) return QSEE_ERROR;
    const std::string host = MapPath(Root(service), path);
    // The low two bits select access. Access 3, and any bit other than access, QSEE_O_CREAT and
    // QSEE_O_TRUNC, is refused.
    const int32_t access = flags & 3;
    if (host.empty() || access == 3 || (flags & ~(3 | QSEE_O_CREAT | QSEE_O_TRUNC)) != 0) return QSEE_ERROR;
    const bool changes = (flags & (QSEE_O_CREAT | QSEE_O_TRUNC)) != 0;
    Step step{0, Gate::Go};
    if (changes) {
        step = Enter(Name(service), "open", path, 0, false);
        if (step.gate != Gate::Go) return QSEE_ERROR;
    }
    // The fault checks come after Enter, so a failed changing open still uses up an operation
    // number and is journaled as "failed".
    if (Fails(FileCall::Open) || f.fail_paths.count(path) != 0) {
        if (changes) Record(step.index, Name(service), "open", path, 0, QSEE_ERROR, "failed");
        return QSEE_ERROR;
    }
    int host_flags = (access == QSEE_O_RDONLY ? O_RDONLY : access == QSEE_O_WRONLY ? O_WRONLY : O_RDWR) |
                     O_NOFOLLOW | O_CLOEXEC;
    if ((flags & QSEE_O_CREAT) != 0) host_flags |= O_CREAT;
    if ((flags & QSEE_O_TRUNC) != 0) host_flags |= O_TRUNC;
    // Snapshots the file before O_CREAT or O_TRUNC touch it, so a cut before the next fsync
    // restores the old content or deletes a newly created file.
    if (service == kListener && changes) RememberDurable(host);
    // O_NOFOLLOW also refuses a link in the last component made after MapPath checked.
    const int fd = ::open(host.c_str(), host_flags, 0600);
    int32_t result;
    if (fd < 0) {
        result = errno == ENOENT ? QSEE_ERROR_NOT_FOUND : QSEE_ERROR;
    } else {
        result = f.next_fd[service]++;
        f.open[service][result] = {fd, path, host};
    }
    if (changes) Record(step.index, Name(service), "open", path, 0, result, "");
    return result;
}

// The pointer stays valid until Close or ResetFiles erases the entry.
OpenFile* Find(Service service, int32_t fd) {
    auto& table = F().open[service];
    const auto it = table.find(fd);
    return it == table.end() ? nullptr : &it->second;
}

int32_t Read(Service service, int32_t fd, void* buffer, uint32_t length) {
    Lock lock(Mutex());
    Files& f = F();
    if (service == kListener && !f.available) return QSEE_ERROR;
    OpenFile* file = Find(service, fd);
    if (file == nullptr || (buffer == nullptr && length != 0) || length > 0x7FFFFFFFu) return QSEE_ERROR;
    if (Fails(FileCall::Read)) return QSEE_ERROR;
    // Caps the request at short_read_keep. A request already at or below it is unchanged.
    if (f.short_read.Fire() && length > f.short_read_keep) length = f.short_read_keep;
    return ReadSome(file->host_fd, static_cast<uint8_t*>(buffer), length);
}

int32_t Write(Service service, int32_t fd, const void* buffer, uint32_t length) {
    Lock lock(Mutex());
    Files& f = F();
    if (service == kListener && !f.available) return QSEE_ERROR;
    OpenFile* file = Find(service, fd);
    if (file == nullptr || (buffer == nullptr && length != 0) || length > 0x7FFFFFFFu) return QSEE_ERROR;
    // may_tear is true: a cut landing on this write can leave a prefix on disk.
    const Step step = Enter(Name(service), "write", file->device_path, length, true);
    if (step.gate == Gate::Refused) return QSEE_ERROR;
    // Snapshots listener files before any byte lands. Secure-file writes are not tracked, so they
    // stay durable.
    if (service == kListener) RememberDurable(file->host_path);
    const auto* data = static_cast<const uint8_t*>(buffer);
    // For example, torn_keep 4 and a 10-byte write: the first 4 bytes land at the current offset.
    // With lose_unsynced, a listener file then rolls back to its last fsync, torn bytes included,
    // while a secure file keeps them. The caller gets QSEE_ERROR.
    if (step.gate == Gate::Tear) {
        WriteAll(file->host_fd, data, std::min(length, *f.cut.torn_keep));
        if (f.cut.lose_unsynced) LoseUnsynced();
        Record(step.index, Name(service), "write", file->device_path, length, QSEE_ERROR, "torn");
        return QSEE_ERROR;
    }
    if (Fails(FileCall::Write)) {
        Record(step.index, Name(service), "write", file->device_path, length, QSEE_ERROR, "failed");
        return QSEE_ERROR;
    }
    uint32_t count = length;
    const char* fault = "";
    // A short write succeeds with fewer bytes. For example, keep 3 on an 8-byte write returns 3,
    // and the journal holds length 8, result 3 and "short".
    if (f.short_write.Fire() && count > f.short_write_keep) {
        count = f.short_write_keep;
        fault = "short";
    }
    const int32_t result = WriteAll(file->host_fd, data, count) ? static_cast<int32_t>(count) : QSEE_ERROR;
    Record(step.index, Name(service), "write", file->device_path, length, result, fault);
    return result;
}

// Close, Read and Seek skip Enter, so they are not journaled and still work after a cut. Closing
// does not drop the file's entry in unsynced.
int32_t Close(Service service, int32_t fd) {
    Lock lock(Mutex());
    Files& f = F();
    if (service == kListener && !f.available) return QSEE_ERROR;
    OpenFile* file = Find(service, fd);
    if (file == nullptr) return QSEE_ERROR;
    ::close(file->host_fd);
    f.open[service].erase(fd);
    return QSEE_SUCCESS;
}

int32_t Seek(Service service, int32_t fd, int32_t offset, int32_t whence) {
    Lock lock(Mutex());
    Files& f = F();
    if (service == kListener && !f.available) return QSEE_ERROR;
    OpenFile* file = Find(service, fd);
    if (file == nullptr || whence < 0 || whence > 2) return QSEE_ERROR;
    // whence 0, 1 and 2 map to SEEK_SET, SEEK_CUR and SEEK_END. A result above 0x7FFFFFFF is
    // reported as QSEE_ERROR.
    const off_t result = ::lseek(file->host_fd, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
    return result < 0 || result > 0x7FFFFFFF ? QSEE_ERROR : static_cast<int32_t>(result);
}

// service_name is separate from service so persistent-object removals journal as "gp" while using
// the listener folder.
int32_t Remove(Service service, const char* service_name, const char* path) {
    Lock lock(Mutex());
    Files& f = F();
    if (service == kListener && !f.available) return QSEE_ERROR;
    const std::string host = MapPath(Root(service), path);
    if (host.empty()) return QSEE_ERROR;
    const Step step = Enter(service_name, "remove", path, 0, false);
    if (step.gate != Gate::Go) return QSEE_ERROR;
    if (Fails(FileCall::Remove)) {
        Record(step.index, service_name, "remove", path, 0, QSEE_ERROR, "failed");
        return QSEE_ERROR;
    }
    struct stat st;
    int32_t result;
    if (lstat(host.c_str(), &st) != 0) {
        result = QSEE_ERROR_NOT_FOUND;
    } else {
        // lstat does not follow a final link. A directory gives QSEE_ERROR; a missing path gives
        // QSEE_ERROR_NOT_FOUND.
        result = !S_ISDIR(st.st_mode) && ::unlink(host.c_str()) == 0 ? QSEE_SUCCESS : QSEE_ERROR;
    }
    // A removal is durable at once: dropping the remembered content stops a later cut from
    // bringing the file back.
    if (result == QSEE_SUCCESS) f.unsynced.erase(host);
    Record(step.index, service_name, "remove", path, 0, result, "");
    return result;
}

}  // namespace

// Closes descriptors before deleting their folders and clears all faults and counters. Root makes
// fresh sandboxes lazily on its next use.
void ResetFiles() {
    Files& f = F();
    for (auto& table : f.open) {
        for (const auto& [fd, file] : table) ::close(file.host_fd);
        table.clear();
    }
    f.RemoveTemporary();
    f.root.clear();
    f.sfs_root.clear();
    f.available = true;
    f.next_fd[0] = f.next_fd[1] = 1;
    f.faults = {};
    f.fail_paths.clear();
    f.short_read = f.short_write = {};
    f.cut = {};
    f.cut_countdown = 0;
    f.power_cut = false;
    f.unsynced.clear();
    f.journal.clear();
    f.operations = 0;
}

}  // namespace qsee_internal

using namespace qsee_internal;

extern "C" {

// The listener entry points route to the shared helpers with kListener, which subjects them to the
// available flag and to unsynced tracking.
int32_t qsee_file_open(const char* path, int32_t flags) { return Open(kListener, path, flags); }
int32_t qsee_file_read(int32_t fd, void* buffer, uint32_t length) { return Read(kListener, fd, buffer, length); }
int32_t qsee_file_write(int32_t fd, const void* buffer, uint32_t length) {
    return Write(kListener, fd, buffer, length);
}
int32_t qsee_file_close(int32_t fd) { return Close(kListener, fd); }
int32_t qsee_file_remove(const char* path) { return Remove(kListener, "file", path); }
int32_t qsee_file_lseek(int32_t fd, int32_t offset, int32_t whence) { return Seek(kListener, fd, offset, whence); }

// A success makes the current content durable by dropping the remembered copy. A failure, injected
// or from the host, keeps it, so a cut still rolls the file back.
int32_t qsee_file_fsync(int32_t fd) {
    Lock lock(Mutex());
    Files& f = F();
    if (!f.available) return QSEE_ERROR;
    OpenFile* file = Find(kListener, fd);
    if (file == nullptr) return QSEE_ERROR;
    const Step step = Enter("file", "fsync", file->device_path, 0, false);
    if (step.gate != Gate::Go) return QSEE_ERROR;
    if (Fails(FileCall::Fsync) || ::fsync(file->host_fd) != 0) {
        Record(step.index, "file", "fsync", file->device_path, 0, QSEE_ERROR, "failed");
        return QSEE_ERROR;
    }
    f.unsynced.erase(file->host_path);
    Record(step.index, "file", "fsync", file->device_path, 0, QSEE_SUCCESS, "");
    return QSEE_SUCCESS;
}

// Durable as soon as it returns, and has no fault hook. An existing folder or a missing parent
// gives QSEE_ERROR.
int32_t qsee_file_mkdir(const char* path) {
    Lock lock(Mutex());
    Files& f = F();
    if (!f.available) return QSEE_ERROR;
    const std::string host = MapPath(Root(kListener), path);
    if (host.empty()) return QSEE_ERROR;
    const Step step = Enter("file", "mkdir", path, 0, false);
    if (step.gate != Gate::Go) return QSEE_ERROR;
    const int32_t result = ::mkdir(host.c_str(), 0700) == 0 ? QSEE_SUCCESS : QSEE_ERROR;
    Record(step.index, "file", "mkdir", path, 0, result, "");
    return result;
}

// A pure query: no Enter, journal entry or fault. A refused path reports QSEE_ERROR, like a
// missing folder.
int32_t qsee_file_dir_exists(const char* path) {
    Lock lock(Mutex());
    if (!F().available) return QSEE_ERROR;
    const std::string host = MapPath(Root(kListener), path);
    struct stat st;
    return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? QSEE_SUCCESS : QSEE_ERROR;
}

int32_t qsee_sfs_open(const char* path, int32_t flags) { return Open(kSfs, path, flags); }
int32_t qsee_sfs_read(int32_t fd, void* buffer, uint32_t length) { return Read(kSfs, fd, buffer, length); }
int32_t qsee_sfs_write(int32_t fd, const void* buffer, uint32_t length) { return Write(kSfs, fd, buffer, length); }
int32_t qsee_sfs_close(int32_t fd) { return Close(kSfs, fd); }
int32_t qsee_sfs_rm(const char* path) { return Remove(kSfs, "sfs", path); }
int32_t qsee_sfs_seek(int32_t fd, int32_t offset, int32_t whence) { return Seek(kSfs, fd, offset, whence); }

// Checks neither availability nor faults. fstat gives the host size, bytes written through any
// descriptor included.
int32_t qsee_sfs_getSize(int32_t fd, uint32_t* size) {
    Lock lock(Mutex());
    OpenFile* file = Find(kSfs, fd);
    struct stat st;
    if (file == nullptr || size == nullptr || fstat(file->host_fd, &st) != 0 || st.st_size > 0x7FFFFFFF) {
        return QSEE_ERROR;
    }
    *size = static_cast<uint32_t>(st.st_size);
    return QSEE_SUCCESS;
}

}  // extern "C"

// ---- Persistent-object library ----

namespace {

// The library's keys, derived from the stand-in device's hardware key.
void GpKey(const char* purpose, uint8_t out[32]) {
    // Each purpose string yields its own 32-byte key, the HMAC-SHA256 of the purpose under this
    // device key, so the cipher and tag keys differ.
    static const uint8_t kHardwareKey[16] = {0x51, 0x5e, 0xe0, 0x68, 0x77, 0x1c, 0x2b, 0x90,
                                             0xd4, 0x0a, 0x3f, 0x86, 0xc5, 0x12, 0x6e, 0xb9};
    HmacSha256(kHardwareKey, sizeof kHardwareKey, reinterpret_cast<const uint8_t*>(purpose), std::strlen(purpose),
               out);
}

// The injected crypto failure is checked first, so its code comes back even for bad arguments.
// AES-CTR runs in place, length 0 succeeds without the cipher, and the key is wiped afterwards.
int32_t GpCipher(qsee_test::CryptoCall call, uint8_t* data, uint32_t length, const uint8_t iv[16]) {
    int32_t code;
    if (CryptoFails(call, &code)) return code;
    if ((data == nullptr && length != 0) || iv == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    uint8_t key[32];
    GpKey("persistent-object cipher", key);
    const bool ok = length == 0 || AesCtr(key, iv, data, length, data);
    std::memset(key, 0, sizeof key);
    return ok ? QSEE_SUCCESS : QSEE_ERROR;
}

}  // namespace

extern "C" {

// Draws a fresh IV each call and copies it out only on success, so the caller's iv is untouched on
// failure. Decrypt needs that IV, and in CTR the same transform undoes the encryption.
int32_t gpCrypto_Encrypt(uint8_t* data, uint32_t length, uint8_t iv[16]) {
    if (iv == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    uint8_t fresh[16];
    if (!DrawRandom(fresh, sizeof fresh)) return QSEE_ERROR;
    const int32_t result = GpCipher(qsee_test::CryptoCall::GpEncrypt, data, length, fresh);
    if (result == QSEE_SUCCESS) std::memcpy(iv, fresh, sizeof fresh);
    return result;
}

int32_t gpCrypto_Decrypt(uint8_t* data, uint32_t length, const uint8_t iv[16]) {
    return GpCipher(qsee_test::CryptoCall::GpDecrypt, data, length, iv);
}

// The tag is HMAC-SHA256 under the tag key, kept apart from the cipher key by its purpose string.
int32_t gpCrypto_Integrity_Protect(const uint8_t* data, uint32_t length, uint8_t tag[32]) {
    int32_t code;
    if (CryptoFails(qsee_test::CryptoCall::GpProtect, &code)) return code;
    if ((data == nullptr && length != 0) || tag == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    uint8_t key[32];
    GpKey("persistent-object tag", key);
    const bool ok = HmacSha256(key, sizeof key, data, length, tag);
    std::memset(key, 0, sizeof key);
    return ok ? QSEE_SUCCESS : QSEE_ERROR;
}

// Recomputes the tag and compares all 32 bytes. A mismatch or an HMAC failure gives
// QSEE_ERROR_AUTHENTICATION.
int32_t gpCrypto_Integrity_Verify(const uint8_t* data, uint32_t length, const uint8_t tag[32]) {
    int32_t code;
    if (CryptoFails(qsee_test::CryptoCall::GpVerify, &code)) return code;
    if ((data == nullptr && length != 0) || tag == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    uint8_t key[32], expected[32];
    GpKey("persistent-object tag", key);
    const bool ok = HmacSha256(key, sizeof key, data, length, expected);
    std::memset(key, 0, sizeof key);
    return ok && SameBytes(expected, tag, 32) ? QSEE_SUCCESS : QSEE_ERROR_AUTHENTICATION;
}

// Reads at most length bytes from the start of the file in one call. It skips Enter, so it works
// after a cut and is not journaled. A file longer than length is cut off with no sign of the rest.
int32_t gpFileIO_Read_File(const char* path, uint8_t* buffer, uint32_t length, uint32_t* bytes_read) {
    Lock lock(Mutex());
    Files& f = F();
    if (!f.available) return QSEE_ERROR;
    const std::string host = MapPath(Root(kListener), path);
    if (host.empty() || (buffer == nullptr && length != 0) || bytes_read == nullptr || length > 0x7FFFFFFFu) {
        return QSEE_ERROR_BAD_ARGUMENT;
    }
    // Short-circuit order: an Open fault is consulted first, and the Read fault only when the Open
    // fault and fail_paths let the call through.
    if (Fails(FileCall::Open) || f.fail_paths.count(path) != 0 || Fails(FileCall::Read)) return QSEE_ERROR;
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? QSEE_ERROR_NOT_FOUND : QSEE_ERROR;
    if (f.short_read.Fire() && length > f.short_read_keep) length = f.short_read_keep;
    const int32_t n = ReadSome(fd, buffer, length);
    ::close(fd);
    if (n < 0) return QSEE_ERROR;
    *bytes_read = static_cast<uint32_t>(n);
    return QSEE_SUCCESS;
}

// Always replaces the whole file and fsyncs it, so the write is durable on return and its unsynced
// entry is dropped.
int32_t gpFileIO_Write_File(const char* path, const uint8_t* data, uint32_t length, uint32_t* bytes_written) {
    Lock lock(Mutex());
    Files& f = F();
    if (!f.available) return QSEE_ERROR;
    const std::string host = MapPath(Root(kListener), path);
    if (host.empty() || (data == nullptr && length != 0) || bytes_written == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    const Step step = Enter("gp", "write", path, length, true);
    if (step.gate == Gate::Refused) return QSEE_ERROR;
    uint32_t count = length;
    const char* fault = "";
    // The fault is decided before the file opens. An injected failure leaves the old content
    // intact; torn and short writes truncate it and keep only the prefix.
    if (step.gate == Gate::Tear) {
        count = std::min(length, *f.cut.torn_keep);
        fault = "torn";
    } else if (Fails(FileCall::Write)) {
        Record(step.index, "gp", "write", path, length, QSEE_ERROR, "failed");
        return QSEE_ERROR;
    } else if (f.short_write.Fire() && count > f.short_write_keep) {
        count = f.short_write_keep;
        fault = "short";
    }
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && WriteAll(fd, data, count) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    f.unsynced.erase(host);
    // The torn prefix was already fsynced and survives. Other listener files roll back under
    // lose_unsynced. The call reports QSEE_ERROR and leaves bytes_written unset.
    if (step.gate == Gate::Tear) {
        if (f.cut.lose_unsynced) LoseUnsynced();
        ok = false;
    }
    const int32_t result = ok ? QSEE_SUCCESS : QSEE_ERROR;
    if (ok) *bytes_written = count;
    Record(step.index, "gp", "write", path, length, result, fault);
    return result;
}

int32_t gpFileIO_Remove_File(const char* path) { return Remove(kListener, "gp", path); }

}  // extern "C"

namespace qsee_test {

// Calls Root(kListener) first so the secure-file sandbox exists. The given folder then replaces
// root but is not added to temporary, so ResetFiles does not delete it.
void SetFileRoot(const std::string& folder) {
    Lock lock(Mutex());
    Root(kListener);
    F().root = folder;
    MakeBaseFolders(folder);
}

std::string FileRoot() {
    Lock lock(Mutex());
    return Root(kListener);
}

std::string SfsRoot() {
    Lock lock(Mutex());
    return Root(kSfs);
}

// Returns "" when MapPath refuses the path.
std::string HostPath(const std::string& device_path) {
    Lock lock(Mutex());
    return MapPath(Root(kListener), device_path.c_str());
}

std::string SfsHostPath(const std::string& device_path) {
    Lock lock(Mutex());
    return MapPath(Root(kSfs), device_path.c_str());
}

// nullopt for a refused path or a missing file.
std::optional<std::vector<uint8_t>> ReadHostFile(const std::string& device_path) {
    const std::string host = HostPath(device_path);
    if (host.empty()) return std::nullopt;
    return ReadWhole(host);
}

// Bypasses faults, the journal, the power cut and unsynced, and makes any missing parent folders.
void WriteHostFile(const std::string& device_path, const std::vector<uint8_t>& bytes) {
    const std::string host = HostPath(device_path);
    if (host.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ignored);
    WriteWhole(host, bytes);
}

// Keys each file by its device path: the host path relative to root with a leading "/", so
// root/persist/data/a becomes "/persist/data/a". Only regular files are taken; empty folders are
// not.
std::map<std::string, std::vector<uint8_t>> SnapshotFiles() {
    namespace fs = std::filesystem;
    std::map<std::string, std::vector<uint8_t>> files;
    const fs::path root = FileRoot();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string device = "/" + fs::relative(e.path(), root).string();
        files[device] = *ReadHostFile(device);
    }
    return files;
}

// Collects the files before removing any, so the removals do not disturb the walk. Folders stay,
// each snapshot file is written back with its parents, and unsynced is left as it is.
void RestoreFiles(const std::map<std::string, std::vector<uint8_t>>& files) {
    namespace fs = std::filesystem;
    std::vector<fs::path> present;
    for (const auto& e : fs::recursive_directory_iterator(FileRoot())) {
        if (e.is_regular_file()) present.push_back(e.path());
    }
    for (const fs::path& f : present) fs::remove(f);
    for (const auto& [path, bytes] : files) WriteHostFile(path, bytes);
}

// Affects listener and persistent-object calls only.
void SetFileServiceAvailable(bool available) {
    Lock lock(Mutex());
    F().available = available;
}

void FailFileCall(FileCall call, int64_t n, bool sticky) {
    Lock lock(Mutex());
    F().faults.Arm(call, n, QSEE_ERROR, sticky);
}

void FailOpenOf(const std::string& device_path) {
    Lock lock(Mutex());
    F().fail_paths.insert(device_path);
}

void ShortRead(int64_t n, uint32_t keep) {
    Lock lock(Mutex());
    F().short_read = {n, false};
    F().short_read_keep = keep;
}

void ShortWrite(int64_t n, uint32_t keep) {
    Lock lock(Mutex());
    F().short_write = {n, false};
    F().short_write_keep = keep;
}

// The countdown starts from cut.at, and a value of 0 or less never cuts. Arming does not clear a
// cut already in force.
void ArmPowerCut(const PowerCut& cut) {
    Lock lock(Mutex());
    F().cut = cut;
    F().cut_countdown = cut.at;
}

bool PowerIsCut() {
    Lock lock(Mutex());
    return F().power_cut;
}

// Clearing unsynced treats what is on disk now as durable, so the next cut rolls back only writes
// made after this.
void RestorePower() {
    Lock lock(Mutex());
    F().power_cut = false;
    F().cut_countdown = 0;
    F().unsynced.clear();
}

// Returns a copy, so later operations do not change what the caller holds.
std::vector<JournalEntry> Journal() {
    Lock lock(Mutex());
    return F().journal;
}

void ClearJournal() {
    Lock lock(Mutex());
    F().journal.clear();
}

}  // namespace qsee_test
