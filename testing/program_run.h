// Running an example program as a user would, in a scratch folder of its own.
#ifndef TESTING_PROGRAM_RUN_H
#define TESTING_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace examples_test {

struct Outcome {
    int exitCode;  // -1 when the program did not exit normally (a signal, an abort)
    std::string out;
    std::string errors;
    int signal = 0;  // the signal that ended it, if one did
};

// How a run is started and watched; the defaults run it as it is.
struct RunOptions {
    rlim_t fileSizeLimit = RLIM_INFINITY;  // the largest file it may write, in bytes
    int seconds = 0;                        // above 0: killed after that long
    std::function<void(pid_t)> whileRunning;  // called once it has started
};

// A fixture with a fresh folder under $TMPDIR (or /tmp), removed afterwards.
class ScratchFolder : public ::testing::Test {
protected:
    explicit ScratchFolder(const char* prefix) : prefix_(prefix) {}
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix_ + "_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Runs args[0] with the rest as its arguments; its standard output and
    // error go to files of the scratch folder and come back in the outcome.
    Outcome Run(std::vector<std::string> args, const RunOptions& options = {}) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outPath = (root_ / "stdout.txt").string(), errorPath = (root_ / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The program takes the limit over from this process, which writes
        // nothing while it is set.
        rlimit limit{}, held{};
        getrlimit(RLIMIT_FSIZE, &held);
        limit = held;
        limit.rlim_cur = options.fileSizeLimit;
        setrlimit(RLIMIT_FSIZE, &limit);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        setrlimit(RLIMIT_FSIZE, &held);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        int status = 0;
        if (spawned == 0) {
            if (options.whileRunning) options.whileRunning(pid);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
            while (waitpid(pid, &status, options.seconds > 0 ? WNOHANG : 0) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << argv[0] << " still ran after " << options.seconds << " s: killed";
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::stringstream out, errors;
        out << std::ifstream(outPath).rdbuf();
        errors << std::ifstream(errorPath).rdbuf();
        const bool exited = spawned == 0 && WIFEXITED(status);
        return {exited ? WEXITSTATUS(status) : -1, out.str(), errors.str(),
                spawned == 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }

    std::filesystem::path root_;

private:
    const char* prefix_;
};

}  // namespace examples_test

#endif
