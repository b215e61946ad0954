#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

TEST(DeviceFilesPlatform, OpensAndCreatesUnderTheRootOnly) {
    const std::string root = MakeTempFolder();
    std::filesystem::create_directories(root + "/data/misc");

    // No root, or one that is the machine's "/": nothing is created or opened.
    unsetenv("OSP_DEVICE_ROOT");
    DeviceFilesSetRoot(nullptr);
    EXPECT_EQ(DeviceMkdir("/data/misc/zz_device_files_test", 0775), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(DeviceFileOpen("/etc/hostname", O_RDONLY | O_CLOEXEC, 0), -1);
    DeviceFilesSetRoot("/");
    EXPECT_EQ(DeviceFileOpen("/etc/hostname", O_RDONLY | O_CLOEXEC, 0), -1);
    EXPECT_EQ(DeviceMkdir("/tmp/zz_device_files_test", 0775), -1);
    EXPECT_FALSE(std::filesystem::exists("/tmp/zz_device_files_test"));

    // The setting, then the test control over it; paths must be absolute.
    setenv("OSP_DEVICE_ROOT", root.c_str(), 1);
    DeviceFilesSetRoot(nullptr);
    ASSERT_EQ(DeviceMkdir("/data/misc/camera", 0775), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root + "/data/misc/camera"));
    unsetenv("OSP_DEVICE_ROOT");
    DeviceFilesSetRoot(root.c_str());
    int fd = DeviceFileOpen("/data/misc/camera/a.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
    fd = DeviceFileOpen("/data/misc/camera/a.txt", O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    char c = 0;
    EXPECT_EQ(read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(fd);
    EXPECT_EQ(DeviceFileOpen("data/misc/camera/a.txt", O_RDONLY | O_CLOEXEC, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    DeviceFilesSetRoot(nullptr);
    std::filesystem::remove_all(root);
}

}  // namespace
