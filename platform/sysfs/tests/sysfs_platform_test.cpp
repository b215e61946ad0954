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

    // No root at all (nor a root of "/"): nothing opens, not even for reading.
    unsetenv("OSP_SYSFS_ROOT");
    SysfsSetRoot(nullptr);
    EXPECT_EQ(SysfsOpen("/sys/devices/system/cpu/cpu0/online", "r"), nullptr);
    for (const char* bad : {"/", "", "//"}) {
        SysfsSetRoot(bad);
        EXPECT_EQ(SysfsOpen("/sys/devices/system/cpu/cpu0/online", "r"), nullptr) << bad;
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
    std::filesystem::remove_all(root);
}

}  // namespace
