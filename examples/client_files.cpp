#include "client_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

bool ReadWholeFile(const std::string& path, int64_t maxBytes, const char* longest, std::vector<uint8_t>* bytes,
                   std::string* why) {
    // Not blocking: a FIFO opens at once, and is then refused as not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string reason;
    if (fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        reason = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else if (st.st_size > maxBytes) {
        reason = std::to_string(st.st_size) + " bytes, longer than " + longest + " (" + std::to_string(maxBytes) +
                 " bytes)";
    } else {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n == 0) {
                break;  // the file got shorter: what it holds now
            } else if (errno != EINTR) {
                reason = std::strerror(errno);
                break;
            }
        }
        bytes->resize(done);
    }
    close(fd);
    *why = reason;
    return reason.empty();
}

bool JpegCutShort(const std::vector<uint8_t>& b) {
    const size_t n = b.size();
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t i = 2;
    for (;;) {
        // Entropy-coded data (and stray bytes, which decoders skip too) up
        // to the next marker, then the marker's fill bytes.
        while (i < n && b[i] != 0xFF) ++i;
        while (i < n && b[i] == 0xFF) ++i;
        if (i >= n) return true;
        const uint8_t marker = b[i++];
        if (marker == 0xD9) return false;  // end of image
        // A stuffed zero, a restart, start of image or TEM: no length follows.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (n - i < 2) return true;
        const size_t length = static_cast<size_t>(b[i]) << 8 | b[i + 1];
        if (length > n - i) return true;
        i += length;
    }
}

namespace run_outputs {
namespace {

// What the run has created; the mutex keeps the stop-signal thread out while
// temporary files are made, put in place or removed.
struct Registry {
    std::mutex lock;
    std::vector<std::string> paths;  // the outputs' names
    std::vector<std::string> temps;  // their temporary files, still to be removed
    std::vector<int> fds;            // open on the temporary files until written
};

// Never destroyed: the stop-signal thread may use it while the program exits.
Registry& Files() {
    static Registry* const registry = new Registry;
    return *registry;
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void ReportWrite(const std::string& path, int error) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(error));
}

// Closes what is open and removes every temporary file; the lock is held.
void RemoveTemps(Registry& r) {
    for (int fd : r.fds) {
        if (fd >= 0) close(fd);
    }
    for (const std::string& temp : r.temps) unlink(temp.c_str());
    r.paths.clear();
    r.temps.clear();
    r.fds.clear();
}

// Waits for a stop signal, removes the temporary files (after a Put or a
// Create in progress, which hold the lock) and ends the program by the
// signal. The lock is never given back: nothing is created after it.
void WatchStopSignals(sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    Registry& r = Files();
    r.lock.lock();
    for (const std::string& temp : r.temps) unlink(temp.c_str());
    std::signal(signal, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the signal ends the program
}

int WriteAndClose(int fd, const std::vector<uint8_t>& bytes) {
    int error = 0;
    for (size_t done = 0; error == 0 && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? EIO : errno;
        }
    }
    // A full disk may show only when the data is flushed or the file closed.
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

bool HoldsFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// How an output took its name, so that a later failure can undo it.
enum class Placed {
    kNew,        // the name was free
    kExchanged,  // the old entry now lies at the temporary name
    kReplaced,   // the old entry is gone (a file system that cannot exchange names)
};

// Puts temporary file `temp` at `path`. 0, or the error.
int PutInPlace(const std::string& temp, const std::string& path, Placed* how) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        *how = Placed::kNew;
        return rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    }
    // Exchanging with a folder would move the folder away.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        *how = Placed::kExchanged;
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    *how = Placed::kReplaced;
    return rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

// Undoes PutInPlace where it can.
void TakeBack(const std::string& temp, const std::string& path, Placed how) {
    if (how == Placed::kExchanged) {
        renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    } else if (how == Placed::kNew) {
        unlink(path.c_str());
    }
}

}  // namespace

void HandleStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kStopSignals) sigaddset(&signals, signal);
    // Blocked here, before any thread exists, so in every thread: only the
    // watcher takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(WatchStopSignals, signals).detach();
    std::signal(SIGXFSZ, SIG_IGN);
}

bool Create(const std::string& folder, const std::vector<std::string>& names) {
    struct stat st {};
    const bool found = stat(folder.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
        const int error = found ? ENOTDIR : errno;
        std::fprintf(stderr, "cannot write to %s: %s\n", folder.c_str(), std::strerror(error));
        return false;
    }
    Registry& r = Files();
    std::lock_guard<std::mutex> hold(r.lock);
    const mode_t mask = umask(0);
    umask(mask);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (HoldsFolder(path)) {
            ReportWrite(path, EISDIR);
            RemoveTemps(r);
            return false;
        }
        std::string temp = folder + "/." + name + ".XXXXXX";
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "cannot write to %s: %s\n", folder.c_str(), std::strerror(errno));
            RemoveTemps(r);
            return false;
        }
        r.paths.push_back(path);
        r.temps.push_back(temp);
        r.fds.push_back(fd);
        // mkostemp makes the file private; an output gets the usual mode.
        if (fchmod(fd, 0666 & ~mask) != 0) {
            ReportWrite(path, errno);
            RemoveTemps(r);
            return false;
        }
    }
    return true;
}

bool Put(const std::vector<std::vector<uint8_t>>& contents) {
    Registry& r = Files();
    if (contents.size() != r.fds.size()) {
        std::fprintf(stderr, "%zu outputs for %zu names\n", contents.size(), r.fds.size());
        Discard();
        return false;
    }
    // Written without the lock (only this thread uses the descriptors): a
    // stop signal meanwhile still removes the temporary files at once.
    for (size_t i = 0; i < contents.size(); ++i) {
        const int error = WriteAndClose(r.fds[i], contents[i]);
        r.fds[i] = -1;
        if (error != 0) {
            ReportWrite(r.paths[i], error);
            Discard();
            return false;
        }
    }
    // A stop signal from here on waits until every output is in place, or
    // every one taken back.
    std::lock_guard<std::mutex> hold(r.lock);
    std::vector<Placed> placed;
    for (size_t i = 0; i < r.temps.size(); ++i) {
        Placed how = Placed::kNew;
        const int error = PutInPlace(r.temps[i], r.paths[i], &how);
        if (error != 0) {
            ReportWrite(r.paths[i], error);
            for (size_t j = placed.size(); j-- > 0;) TakeBack(r.temps[j], r.paths[j], placed[j]);
            RemoveTemps(r);
            return false;
        }
        placed.push_back(how);
    }
    // The temporary names now hold the entries that were replaced.
    RemoveTemps(r);
    return true;
}

void Discard() {
    Registry& r = Files();
    std::lock_guard<std::mutex> hold(r.lock);
    RemoveTemps(r);
}

}  // namespace run_outputs
