// Runs the real program in a temporary directory, with a fake `am` first on
// PATH that records the words it was started with.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// Long enough for a loaded machine; the program itself answers at once.
constexpr auto kPatience = std::chrono::seconds(20);
// Longer than the program's one-second pause before it looks again.
constexpr auto kBeyondPause = std::chrono::milliseconds(1800);

class WatchLauncherRun {
public:
    WatchLauncherRun() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/watch_launcher_XXXXXX";
        root_ = mkdtemp(pattern.data());
        fs::create_directory(root_ / "bin");
        const fs::path am = root_ / "bin" / "am";
        std::ofstream(am) << "#!/bin/sh\n"
                             "for word in \"$@\"; do printf '%s\\036' \"$word\" >> '"
                          << (root_ / "am.log").string() << "'; done\nprintf '\\n' >> '" << (root_ / "am.log").string()
                          << "'\n";
        fs::permissions(am, fs::perms::owner_all);
    }

    ~WatchLauncherRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const fs::path& root() const { return root_; }
    void Signal(int signal_number) const { kill(pid_, signal_number); }

    void Start(const Words& args) {
        // A cross-built program runs under the emulator that runs this test.
        std::vector<std::string> words = {WATCH_LAUNCHER_EMULATOR, WATCH_LAUNCHER_PATH};
        if (words[0].empty()) words.erase(words.begin());
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const char* path = std::getenv("PATH");
        std::string path_entry = "PATH=" + (root_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
        std::vector<char*> env = {path_entry.data(), nullptr};
        ASSERT_EQ(posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), env.data()), 0);
    }

    // True once the program holds an inotify watch.
    bool WaitForWatch() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        const fs::path fdinfo = "/proc/" + std::to_string(pid_) + "/fdinfo";
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(fdinfo, error)) {
                std::ifstream in(entry.path());
                std::stringstream text;
                text << in.rdbuf();
                if (text.str().find("inotify wd:") != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Exit status, or -1 if the program is still running after `patience`.
    int WaitExit(std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        do {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }
    int WaitExit() { return WaitExit(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)); }

    // Each start of `am`, as the words it received.
    std::vector<Words> AmCalls() const {
        std::vector<Words> calls;
        std::ifstream in(root_ / "am.log");
        std::string line;
        while (std::getline(in, line)) {
            Words words;
            std::string word;
            for (char ch : line) {
                if (ch == '\036') {
                    words.push_back(word);
                    word.clear();
                } else {
                    word += ch;
                }
            }
            calls.push_back(words);
        }
        return calls;
    }

private:
    fs::path root_;
    pid_t pid_ = 0;
};

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(WatchLauncher, WrongArgumentCountsOrNoWatchExit255) {
    const Words counts[] = {{}, {"a", "b", "c", "d", "e", "f"}, {"a", "b", "c", "d", "e", "f", "g", "h"}};
    for (const Words& args : counts) {
        SCOPED_TRACE(args.size());
        WatchLauncherRun run;
        // A watchable directory: had the count passed, the program would wait.
        Words real = args;
        if (real.size() >= 4) real[3] = run.root().string();
        run.Start(real);
        EXPECT_EQ(run.WaitExit(), 255);
        EXPECT_TRUE(run.AmCalls().empty());
    }

    WatchLauncherRun run;
    run.Start({"pkg/.Main", "null", (run.root() / "t").string(), (run.root() / "missing").string(), "uri", "", ""});
    EXPECT_EQ(run.WaitExit(), 255);
}

TEST(WatchLauncher, LaunchesOnlyOnceBothPathsAreGone) {
    WatchLauncherRun run;
    const fs::path watched = run.root() / "watched";
    const fs::path tested = run.root() / "tested";
    fs::create_directory(watched);
    for (const char* name : {"a", "b", "c"}) Touch(watched / name);
    Touch(tested);
    run.Start({"com.example/.Viewer", "null", tested.string(), watched.string(), "content://media/1", "x", "y"});
    ASSERT_TRUE(run.WaitForWatch());

    // The tested path is still there: nothing happens.
    fs::remove(watched / "a");
    EXPECT_EQ(run.WaitExit(kBeyondPause), -1);

    // The tested path is gone but the watched one stays after the pause.
    fs::remove(tested);
    fs::remove(watched / "b");
    EXPECT_EQ(run.WaitExit(kBeyondPause + std::chrono::seconds(1)), -1);
    EXPECT_TRUE(run.AmCalls().empty());

    // Both gone within the pause: one start of the activity, then exit 1.
    fs::remove(watched / "c");
    fs::remove(watched);
    EXPECT_EQ(run.WaitExit(), 1);
    const std::vector<Words> calls = run.AmCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Words{"start", "-n", "com.example/.Viewer", "-a", "android.intent.action.VIEW", "-d",
                               "content://media/1"}));
}

TEST(WatchLauncher, EventsReadTogetherAreWalkedOneByOne) {
    WatchLauncherRun run;
    const fs::path watched = run.root() / "watched";
    const fs::path tested = run.root() / "tested";
    fs::create_directory(watched);
    Touch(tested);
    run.Start({"com.example/.Viewer", "null", tested.string(), watched.string(), "content://media/2", "", ""});
    ASSERT_TRUE(run.WaitForWatch());

    // Held stopped, the program finds every event in one read: the creation,
    // writing and closing of a file with a long name, its deletion, then the
    // removal of the directory. Only by stepping over each name does it reach
    // the deletion.
    fs::remove(tested);
    run.Signal(SIGSTOP);
    const fs::path long_name = watched / std::string(20, 'a');
    Touch(long_name);
    fs::remove(long_name);
    fs::remove(watched);
    run.Signal(SIGCONT);
    EXPECT_EQ(run.WaitExit(), 1);
    EXPECT_EQ(run.AmCalls().size(), 1u);
}

TEST(WatchLauncher, ArgumentsReachAmAsPlainWords) {
    WatchLauncherRun run;
    const fs::path watched = run.root() / "watched";
    const fs::path tested = watched / "tested";
    fs::create_directory(watched);
    Touch(tested);
    const std::string marker = (run.root() / "injected").string();
    const std::string component = "com.example/.Viewer; touch " + marker;
    const std::string uri = "http://host/?a=1&b=$(touch " + marker + ")`touch " + marker + "` 'q\" | touch " + marker;
    const std::string user(400, '7');  // far longer than any fixed buffer
    run.Start({component, user, tested.string(), watched.string(), uri, "", ""});
    ASSERT_TRUE(run.WaitForWatch());

    fs::remove(tested);
    fs::remove(watched);
    EXPECT_EQ(run.WaitExit(), 1);
    const std::vector<Words> calls = run.AmCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              (Words{"start", "-n", component, "-a", "android.intent.action.VIEW", "-d", uri, "--user", user}));
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
