// The text dump files under a temporary device root.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sysfs_test.h"
#include "zt_txt_dump.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file through its stream buffer, so tabs and newlines come back exactly as
// written; the expected dump texts below depend on that.
std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates or truncates the file and writes the text with no trailing newline, so an index written
// as "7" holds exactly those bytes.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

class ZtTxtDump : public testing::Test {
protected:
    // Each test gets its own directory: mkdtemp replaces the XXXXXX in place, so the name must be
    // a writable array. OSP_DEVICE_ROOT is cleared before the root is set, so no value from the
    // test run's environment is in play.
    void SetUp() override {
        char name[] = "/tmp/zt_txt_dump_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        // The phone has the camera folder; the dump folder is the library's to create.
        fs::create_directories(root_ / "data/misc/camera");
        unsetenv("OSP_DEVICE_ROOT");
        DeviceFilesSetRoot(root_.c_str());
    }
    void TearDown() override {
        // The root is cleared before the tree is removed, so no later call in the process resolves
        // paths into a deleted directory.
        DeviceFilesSetRoot(nullptr);
        fs::remove_all(root_);
    }

    // Path of a file in the dump folder under the test root.
    fs::path Dump(const char* name) const { return root_ / "data/misc/camera/ZTC" / name; }

    fs::path root_;
};

TEST_F(ZtTxtDump, IndexIsReadRewrittenAndAdvanced) {
    int32_t counter = -1;
    // With umask 0, the folder keeps exactly the mode the library asks for, which the 0775 check
    // below expects. The old mask is restored right after, so nothing else the test creates is
    // affected.
    const mode_t old_mask = umask(0);
    ZtInitTxtLogFile(&counter);
    umask(old_mask);
    EXPECT_EQ(counter, 0);  // no index yet
    ASSERT_TRUE(fs::is_directory(root_ / "data/misc/camera/ZTC"));
    EXPECT_EQ(fs::status(root_ / "data/misc/camera/ZTC").permissions(), static_cast<fs::perms>(0775));

    // Index trace: "7" is read as 7. Opening creates log_ztc_007.txt, with the number padded to
    // three digits. Closing advances the counter to 8 and rewrites the index as "8".
    Write(Dump("log_ztc.idx"), "7");
    ZtInitTxtLogFile(&counter);
    EXPECT_EQ(counter, 7);
    FILE* file = ZtOpenLogFile(counter);
    ASSERT_NE(file, nullptr);
    // The expected text shows that each fprintlog entry is followed by a newline. The first format
    // already ends in one, which leaves a blank line after it.
    fprintlog(file, "BV,mapRang:\t0x%08x\t0x%01x\n", 0x1234, 1);
    fprintlog(file, ">>>> (0) stat");
    ZtCloseLogFile(&counter, file);
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(Read(Dump("log_ztc_007.txt")), "BV,mapRang:\t0x00001234\t0x1\n\n>>>> (0) stat\n");
    EXPECT_EQ(Read(Dump("log_ztc.idx")), "8");

    // A dump that could not be opened still uses up its number.
    ZtCloseLogFile(&counter, nullptr);
    EXPECT_EQ(counter, 9);
    EXPECT_EQ(Read(Dump("log_ztc.idx")), "9");
    // Here the test only requires that writing to no file returns without crashing.
    fprintlog(nullptr, "%d", 1);
}

TEST_F(ZtTxtDump, UnreadableOrNegativeIndexGivesZeroAndTheCounterWraps) {
    fs::create_directories(root_ / "data/misc/camera/ZTC");
    const struct {
        const char* text;
        int32_t counter;
    } cases[] = {{"12\n", 12}, {" 42", 42}, {"-5", 0}, {"abc", 0}, {"", 0}, {"99999999999", 0}, {"2147483647", INT32_MAX}};
    for (const auto& c : cases) {
        Write(Dump("log_ztc.idx"), c.text);
        int32_t counter = -1;
        ZtInitTxtLogFile(&counter);
        EXPECT_EQ(counter, c.counter) << c.text;
    }
    // At INT32_MAX the name shows all ten digits, since three is only the minimum width. Closing
    // wraps the counter and the index to 0 rather than overflowing.
    int32_t counter = INT32_MAX;
    FILE* file = ZtOpenLogFile(counter);
    ASSERT_NE(file, nullptr);
    ZtCloseLogFile(&counter, file);
    EXPECT_TRUE(fs::exists(Dump("log_ztc_2147483647.txt")));
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(Read(Dump("log_ztc.idx")), "0");
}

TEST_F(ZtTxtDump, FallbackFiles) {
    // For each fallback, a file already under data/ is truncated rather than appended to; %3d
    // gives "  5".
    for (const auto& [which, name] : {std::pair{ZtDumpFallback::kStatistics, "awb_wd.txt"},
                                      std::pair{ZtDumpFallback::kChromaticity, "awb_xy.txt"}}) {
        Write(root_ / "data" / name, "old text that is replaced");
        FILE* file = ZtOpenFallbackLogFile(which);
        ASSERT_NE(file, nullptr) << name;
        fprintlog(file, "%3d\t", 5);
        std::fclose(file);
        EXPECT_EQ(Read(root_ / "data" / name), "  5\t\n") << name;
    }
}

// Links sit at the dump, index and fallback paths. The index behind a link is not read, and both
// opens refuse. Closing still advances the counter, and neither link target changes.
TEST_F(ZtTxtDump, LinksAreNotFollowed) {
    fs::create_directories(root_ / "data/misc/camera/ZTC");
    Write(root_ / "target", "keep");
    Write(root_ / "index_target", "5");
    fs::create_symlink(root_ / "target", Dump("log_ztc_003.txt"));
    fs::create_symlink(root_ / "index_target", Dump("log_ztc.idx"));
    fs::create_symlink(root_ / "target", root_ / "data/awb_wd.txt");

    int32_t counter = -1;
    ZtInitTxtLogFile(&counter);
    EXPECT_EQ(counter, 0);  // the index behind the link is not read
    EXPECT_EQ(ZtOpenLogFile(3), nullptr);
    EXPECT_EQ(ZtOpenFallbackLogFile(ZtDumpFallback::kStatistics), nullptr);
    counter = 3;
    ZtCloseLogFile(&counter, nullptr);
    EXPECT_EQ(counter, 4);
    EXPECT_EQ(Read(root_ / "target"), "keep");
    EXPECT_EQ(Read(root_ / "index_target"), "5");
}

// With no root, nothing is created under the test root or under the real /data. The counter is
// still set to 0 and advanced on close.
TEST_F(ZtTxtDump, WithoutARootNothingIsWritten) {
    DeviceFilesSetRoot(nullptr);
    int32_t counter = -1;
    ZtInitTxtLogFile(&counter);
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(ZtOpenLogFile(0), nullptr);
    EXPECT_EQ(ZtOpenFallbackLogFile(ZtDumpFallback::kChromaticity), nullptr);
    ZtCloseLogFile(&counter, nullptr);
    EXPECT_EQ(counter, 1);
    EXPECT_FALSE(fs::exists(root_ / "data/misc/camera/ZTC"));
    EXPECT_FALSE(fs::exists("/data/misc/camera/ZTC/log_ztc.idx"));
}

}  // namespace
