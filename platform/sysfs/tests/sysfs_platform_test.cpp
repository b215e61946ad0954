#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sysfs_test.h"

namespace {

std::string MakeTempFolder() {
    char name[] = "/tmp/sysfs_test_XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    return name;
}

TEST(SysfsPlatform, OpensUnderTheRootOnlyAndNeverTheMachinesFiles) {
    const std::string root = MakeTempFolder();
    std::filesystem::create_directories(root + "/sys/devices/system/cpu/cpu3");
    const std::string file = root + "/sys/devices/system/cpu/cpu3/online";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("0", f);
    std::fclose(f);

    // No root at all, or one that is the machine's "/": nothing opens, not
    // even for reading a file every Linux machine has (only ever read here).
    const char* probe = "/sys/devices/system/cpu/possible";
    unsetenv("OSP_SYSFS_ROOT");
    SysfsSetRoot(nullptr);
    EXPECT_EQ(SysfsOpen(probe, "r"), nullptr);
    std::filesystem::create_symlink("/", root + "/machine");
    const std::string up = root + "/../..", link = root + "/machine";
    for (const char* bad : {"/", "", "//", "/.", up.c_str(), link.c_str(), "/no/such/folder"}) {
        SysfsSetRoot(bad);
        EXPECT_EQ(SysfsOpen(probe, "r"), nullptr) << bad;
    }

    // The setting, then the test control over it.
    setenv("OSP_SYSFS_ROOT", root.c_str(), 1);
    SysfsSetRoot(nullptr);
    f = SysfsOpen("/sys/devices/system/cpu/cpu3/online", "w");
    ASSERT_NE(f, nullptr);
    std::fputc('1', f);
    std::fclose(f);
    unsetenv("OSP_SYSFS_ROOT");
    SysfsSetRoot(root.c_str());
    f = SysfsOpen("/sys/devices/system/cpu/cpu3/online", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), '1');
    std::fclose(f);
    EXPECT_EQ(SysfsOpen("/sys/devices/system/cpu/cpu9/online", "r"), nullptr);

    SysfsSetRoot(nullptr);
    std::filesystem::remove(link);  // the link itself, before the folder goes
    std::filesystem::remove_all(root);
}

}  // namespace
