// Enrolment is defined to the bit: the same windows give the same packed
// template on the 64-bit host and on the 32-bit ARM target. Each case enrols
// fixed real windows and compares a digest of the packed bytes with the one
// recorded in template_digests.txt, which both builds check. After a
// deliberate change, run the host test with FPM_WRITE_DIGESTS=<file> to write
// the new digests (and FPM_WRITE_SEEDS=<folder> to write the packed templates
// as seeds of template_unpack_fuzz), and commit them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "digest_file.h"
#include "enrol_support.h"
#include "library_state.h"
#include "qsee/qsee_test.h"

namespace {

using namespace fpm_test;
using Bytes = std::vector<uint8_t>;

uint64_t Fnv(const Bytes& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// The packed template of `count` windows of TwelveWindows(finger) (at most `limit` impressions).
Bytes Enrol(int32_t set, int finger, int count, int32_t limit = 20) {
    fpm::ResetLibraryState();
    EXPECT_EQ(preprocessor_select_sensor(set), FP_MATCHER_OK);
    EnrolSession* s = enrolStartEx(&limit);
    s->nMaxNum = 12;
    const auto windows = TwelveWindows(finger, set == kSetType1 ? fptest::kWindowType1 : fptest::kWindowType8);
    for (int i = 0; i < count; ++i) {
        SensorImage image = ImageOf(windows[i]);
        ImageResult result{};
        EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK);
    }
    const Bytes packed = Packed(s);
    enrolFinish(s);
    return packed;
}

TEST(TemplateDigests, RealWindowsGiveTheRecordedTemplates) {
    struct Case {
        const char* name;
        int32_t set;
        int finger;
        int count;
    };
    const Case cases[] = {
        {"empty", kSetType1, 101, 0},           {"one impression", kSetType1, 110, 1},
        {"chip type 1 finger 102", kSetType1, 102, 12}, {"chip type 8 finger 104", kSetType8, 104, 12},
        {"chip type 8 finger 105", kSetType8, 105, 12},
    };
    const std::map<std::string, uint64_t> recorded = fpm_test::ReadDigests(FPM_TEMPLATE_DIGEST_FILE);
    std::ostringstream written;
    written << "# Digests (FNV-1a, 64 bits) of packed templates that must be the same on every target.\n";
    std::map<std::string, Bytes> seeds;
    for (const Case& c : cases) {
        const Bytes packed = Enrol(c.set, c.finger, c.count);
        char hex[17];
        const uint64_t digest = Fnv(packed);
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
        written << c.name << " " << hex << "\n";
        const auto it = recorded.find(c.name);
        if (it == recorded.end()) {
            ADD_FAILURE() << "no digest recorded for " << c.name;
        } else {
            EXPECT_EQ(it->second, digest) << c.name << ": " << hex;
        }
        seeds[c.name] = packed;
    }
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    if (const char* path = std::getenv("FPM_WRITE_DIGESTS")) std::ofstream(path) << written.str();
    if (const char* folder = std::getenv("FPM_WRITE_SEEDS")) {
        // The fuzz target's first byte: 1 rewrites length and CRC, 0 takes the bytes as they are.
        auto write = [&](const std::string& file, uint8_t steer, const Bytes& bytes) {
            std::ofstream out(std::string(folder) + "/" + file, std::ios::binary);
            out.put(static_cast<char>(steer));
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        };
        write("empty", 1, seeds["empty"]);
        write("empty_as_is", 0, seeds["empty"]);
        write("one_impression", 1, seeds["one impression"]);
        write("twelve_stitched", 1, seeds["chip type 1 finger 102"]);
        // Cut by its impression limit: two of four records are read.
        Bytes cut = Enrol(kSetType8, 104, 4);
        cut[36] = 2;
        write("cut_by_limit", 1, cut);
    }
}

}  // namespace
