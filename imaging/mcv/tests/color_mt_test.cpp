// The multi-threaded conversion, on a fake processor hot-plug tree: 8
// configured processors of which 4 are online. The sysfs stand-in opens only
// under the fake root, so the machine's own processors are never touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "kitbase_test.h"
#include "mcv_color.h"
#include "mcv_parallel.h"
#include "sysfs_test.h"
#include "task_engine_internal.h"
#include "tests/color_member_tables.h"
#include "tests/color_test_images.h"

using namespace colortest;

namespace {

// Answers 8 to the configured-processor query and 4 to any other. This matches the tree SetUp
// builds, where only cpu0 to cpu3 read 1.
long EightConfiguredFourOnline(int name) { return name == _SC_NPROCESSORS_CONF ? 8 : 4; }

class ColorMultiThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // literal.
        char name[] = "/tmp/mcv_sysfs_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        for (int32_t i = 0; i < 8; ++i) {
            std::filesystem::create_directories(CpuFolder(i));
            // cpu0 to cpu3 start online and cpu4 to cpu7 offline.
            Put(i, i < 4 ? "1" : "0");
        }
        // Sysfs reads go under the fake root and processor counts come from
        // EightConfiguredFourOnline. TearDown resets both before it removes the tree.
        SysfsSetRoot(root_.c_str());
        mcv::SetProcessorCountSource(EightConfiguredFourOnline);
    }
    void TearDown() override {
        mcv::SetProcessorCountSource(nullptr);
        SysfsSetRoot(nullptr);
        std::filesystem::remove_all(root_);
    }
    std::string CpuFolder(int32_t i) const { return root_ + "/sys/devices/system/cpu/cpu" + std::to_string(i); }
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // later read. No newline is written.
    void Put(int32_t i, const char* text) const { std::ofstream(CpuFolder(i) + "/online") << text; }
    // Returns the whole file, so a state compares as the exact text written, such as 1, 0 or x.
    std::string Online(int32_t i) const {
        std::ifstream f(CpuFolder(i) + "/online");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string States() const {
        std::string s;
        for (int32_t i = 0; i < 8; ++i) s += Online(i) + (i < 7 ? "," : "");
        return s;
    }

    std::string root_;
};

TEST_F(ColorMultiThreads, EqualsTheSingleCallAndRestoresTheProcessors) {
    // Creating the context switches every configured processor on, as States shows straight after.
    ColorCvtContext* context = mcvColorCvtInit_MultiThreads();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(States(), "1,1,1,1,1,1,1,1");

    const char* names[] = {"NV21toBGR888", "BGR888toNV21", "I422HtoNV21", "I420toYUYV", "NV21toRGBA8888",
                           "I444toLPI422H"};
    for (const char* name : names) {
        const Member* m = nullptr;
        for (const auto* list : {&kYuvToRgb, &kRgbToYuv, &kRepack}) {
            for (const Member& e : *list) {
                if (std::string(e.name) == name) m = &e;
            }
        }
        ASSERT_NE(m, nullptr) << name;
        // Among these heights, 481 and 7 are odd, so a band ends on a single row.
        for (int32_t h : {1080, 481, 7}) {
            SCOPED_TRACE(std::string(name) + " height " + std::to_string(h));
            Image src = Make(m->src, 38, h, P, 51);
            Image single = Make(m->dst, 38, h, P, 52);
            Image banded = Make(m->dst, 38, h, P, 52);
            // A null alpha pointer stands for 0xFF.
            ASSERT_EQ(mcvColorCvt(&src.d, &single.d, 0xFF), MCV_OK);
            // The banded output must equal the single call byte for byte across every plane.
            ASSERT_EQ(mcvColorCvtProcess_MultiThreads(context, &src.d, &banded.d, nullptr), MCV_OK);
            EXPECT_EQ(banded.planes, single.planes);
        }
    }
    EXPECT_EQ(mcvColorCvtUnInit_MultiThreads(context), MCV_OK);
    // Releasing the context writes back the four-on state found before init.
    EXPECT_EQ(States(), "1,1,1,1,0,0,0,0");
}

TEST_F(ColorMultiThreads, RefusesBeforeQueuingAndWritesNothing) {
    // Baseline count of live blocks. It is compared at the end to show the context was freed.
    const int64_t live = KitbaseLiveBlocks();
    ColorCvtContext* context = mcvColorCvtInit_MultiThreads();
    ASSERT_NE(context, nullptr);
    Image nv21 = Make(OSIM_FMT_NV21, 16, 16, P, 61);
    Image nv12 = Make(OSIM_FMT_NV12, 16, 16, P, 62);
    const auto before = nv12.planes;

    testing::internal::CaptureStdout();
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(context, &nv21.d, &nv12.d, nullptr), MCV_ERR_ARG);
    // The -1 printed is the id mcvColorCvtFunc gives the unsupported pair NV21 to NV12.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] mcvColorCvtForBigImageProcess error funcID!! -1\n");
    EXPECT_EQ(mcvColorCvt(&nv21.d, &nv12.d, 0), MCV_ERR_ARG);
    EXPECT_EQ(nv12.planes, before);

    // A size the converter refuses is refused for the whole image: no band of
    // it is converted (its upper bands alone would pass).
    Image bgr = Make(OSIM_FMT_BGR888, 16, 16, P, 63);
    const auto bgrBefore = bgr.planes;
    // 16 BGR888 pixels need 48 bytes, so 40 is short.
    bgr.d.pitch[0] = 40;  // below a row of 16 pixels
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(context, &nv21.d, &bgr.d, nullptr), MCV_ERR_ARG);
    // 51 is at least 48, so the pitch is valid again and only the height fault remains.
    bgr.d.pitch[0] = 51;
    nv21.d.height = 15;  // lower than the destination it would walk
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(context, &nv21.d, &bgr.d, nullptr), MCV_ERR_ARG);
    nv21.d.height = 16;
    nv21.d.plane[1] = nullptr;  // no chroma to read
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(context, &nv21.d, &bgr.d, nullptr), MCV_ERR_ARG);
    // None of the three refusals wrote any band of the destination.
    EXPECT_EQ(bgr.planes, bgrBefore);

    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(nullptr, &nv21.d, &bgr.d, nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorCvtProcess_MultiThreads(context, nullptr, &bgr.d, nullptr), MCV_ERR_NULL);
    EXPECT_EQ(mcvColorCvtUnInit_MultiThreads(context), MCV_OK);
    EXPECT_EQ(mcvColorCvtUnInit_MultiThreads(nullptr), MCV_ERR_NULL);
    EXPECT_EQ(KitbaseLiveBlocks(), live);  // the context is released
}

TEST_F(ColorMultiThreads, InitWithoutMemoryRestoresTheProcessors) {
    const int64_t live = KitbaseLiveBlocks();
    // Allocation failure is armed before init. Init must then return null, print its error, and
    // leave both the processor states and the live-block count as they were.
    KitbaseFailAllocation(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mcvColorCvtInit_MultiThreads(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] mcvColorCvt init failed!!\n");
    EXPECT_EQ(States(), "1,1,1,1,0,0,0,0");
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

TEST_F(ColorMultiThreads, AnUnreadableFileChangesNothing) {
    // Without cpu0's online file, firing must change nothing, so cpu4 stays 0.
    std::filesystem::remove(CpuFolder(0) + "/online");
    TaskEngine* engine = mcvParallelInit(nullptr, 1);
    ASSERT_NE(engine, nullptr);
    mcvTryFireCpu(engine);
    EXPECT_EQ(Online(4), "0");
    // Writing x into cpu4 would make any later write by restore visible.
    Put(4, "x");
    mcvTryRestoreCpu(engine);  // nothing was switched on: nothing to write
    EXPECT_EQ(Online(4), "x");
    EXPECT_EQ(mcvParallelUninit(engine), MCV_OK);
}

}  // namespace
