// watch_launcher <component> <user id|"null"> <tested path> <watched path> <uri> <unused> <unused>
//
// Waits until both the tested path and the watched directory are gone, then
// opens the URI in the component with the VIEW action through the activity
// manager. A deletion inside the watched directory is what prompts a look.
//
// Exit status: 1 after the activity was started, 0 when the inotify
// descriptor ends, 255 (-1) for a wrong argument count or when the watch
// cannot be set up. It writes no output.
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr int kArgCount = 8;  // program name and seven arguments
constexpr int kExitLaunched = 1;
constexpr int kExitEnded = 0;
constexpr int kExitFailed = -1;

constexpr uint32_t kWatchAllEvents = 0xFFF;
constexpr uint32_t kDeletedInside = 0x200;
constexpr size_t kEventHeaderSize = 16;  // watch, mask, cookie, name length
constexpr size_t kReadSize = 1024;
constexpr unsigned kSettleSeconds = 1;  // lets a directory removal in progress finish

bool Exists(const char* path) { return access(path, F_OK) == 0; }

// Both paths are gone once the tested one is, and after a pause neither is.
bool BothGone(const char* tested, const char* watched) {
    if (Exists(tested)) return false;
    sleep(kSettleSeconds);
    return !Exists(tested) && !Exists(watched);
}

// Runs "am start -n <component> -a android.intent.action.VIEW -d <uri>
// [--user <id>]" with each argument as one word, so no argument text can
// change what runs; waits for it. Its result does not change ours.
void StartActivity(char* component, char* user, char* uri) {
    char am[] = "am";
    char start[] = "start";
    char component_flag[] = "-n";
    char action_flag[] = "-a";
    char action[] = "android.intent.action.VIEW";
    char data_flag[] = "-d";
    char user_flag[] = "--user";
    std::vector<char*> args = {am, start, component_flag, component, action_flag, action, data_flag, uri};
    if (std::strcmp(user, "null") != 0) {
        args.push_back(user_flag);
        args.push_back(user);
    }
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, am, nullptr, nullptr, args.data(), environ) != 0) return;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argv == nullptr || argc != kArgCount) return kExitFailed;
    char* component = argv[1];
    char* user = argv[2];
    const char* tested = argv[3];
    const char* watched = argv[4];
    char* uri = argv[5];

    const int fd = inotify_init();
    if (fd < 0) return kExitFailed;
    const int watch = inotify_add_watch(fd, watched, kWatchAllEvents);
    if (watch < 0) {
        close(fd);
        return kExitFailed;
    }

    alignas(8) uint8_t events[kReadSize];
    for (;;) {
        const ssize_t n = read(fd, events, sizeof events);
        if (n == 0) break;
        if (n < 0) continue;
        const size_t end = static_cast<size_t>(n);
        for (size_t at = 0; at + kEventHeaderSize <= end;) {
            uint32_t mask;
            uint32_t name_length;
            std::memcpy(&mask, events + at + 4, sizeof mask);
            std::memcpy(&name_length, events + at + 12, sizeof name_length);
            if ((mask & kDeletedInside) != 0 && BothGone(tested, watched)) {
                StartActivity(component, user, uri);
                inotify_rm_watch(fd, watch);
                close(fd);
                return kExitLaunched;
            }
            at += kEventHeaderSize + name_length;
        }
    }
    close(fd);
    return kExitEnded;
}
