// Features are defined to the bit: the same window gives the same feature on
// the 64-bit host and on the 32-bit ARM target. Each case extracts the feature
// of a fixed real window and compares a digest of it with the one recorded in
// feature_digests.txt, which both builds check. After a deliberate change of
// the extraction, run the host test with FPM_WRITE_DIGESTS=<file> to write the
// new digests, and commit the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "feature.h"
#include "finger_template.h"
#include "digest_file.h"
#include "finger_windows.h"
#include "qsee/qsee_test.h"
#include "test_support.h"

namespace {

using namespace fpm;

struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
    void Add(const void* data, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3ull;
    }
    void Add(const CoreMat* m) {
        if (m == nullptr) return Add("-", 1);
        const int32_t header[5] = {m->cols, m->rows, m->step, m->size, m->elemCode};
        Add(header, sizeof header);
        Add(m->data, static_cast<size_t>(m->size));
    }
};

// Everything a feature holds but its pointers.
uint64_t FeatureDigest(const FingerFeature* f) {
    Digest d;
    const int32_t words[] = {f->width,    f->height,    f->pointCount, f->typeZeroCount, f->quality,
                             f->coverage, f->gscValue,  f->stitched,   f->pairBase};
    d.Add(words, sizeof words);
    d.Add(f->mask, sizeof f->mask);
    d.Add(f->points, sizeof(FeaturePoint) * static_cast<size_t>(f->pointCount));
    for (const CoreMat* m : {f->bitImage1, f->bitImage2, f->maskImage, f->pixelMask}) d.Add(m);
    return d.h;
}

TEST(FeatureDigests, RealWindowsGiveTheRecordedFeatures) {
    struct Sensor {
        int32_t chipType;
        int32_t rows;
        int32_t cols;
    };
    // Both pellorfp sensors (variant A), and variant B at half and full resolution.
    const Sensor sensors[] = {{1, 60, 128}, {8, 88, 108}, {0, 88, 108}, {63, 68, 118}, {9, 80, 80}};
    const std::map<std::string, uint64_t> recorded = fpm_test::ReadDigests(FPM_DIGEST_FILE);
    std::ostringstream written;
    written << "# Digests (FNV-1a, 64 bits) of features that must be the same on every target.\n";
    for (const Sensor& s : sensors) {
        FingerTemplate* t = nullptr;
        ASSERT_EQ(newTemp(&t, 10, fpm_test::ChipWord(s.chipType, s.rows, s.cols), 0), kOk);
        for (int finger : {101, 105, 110}) {
            fptest::WindowSpec spec;
            spec.size = cv::Size(s.cols, s.rows);
            const fptest::Window w = fptest::CutWindow(fptest::LoadImpression(finger, 4), spec);
            FingerFeature* f = nullptr;
            ASSERT_EQ(getFeature(&f, w.pixels.data, s.cols, s.rows, 60, 90, kModeVerify, t, nullptr), kOk);
            char name[64];
            std::snprintf(name, sizeof name, "chip type %d finger %d", static_cast<int>(s.chipType), finger);
            const uint64_t digest = FeatureDigest(f);
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
            written << name << " " << hex << "\n";
            const auto it = recorded.find(name);
            if (it == recorded.end()) {
                ADD_FAILURE() << "no digest recorded for " << name;
            } else {
                EXPECT_EQ(it->second, digest) << name << ": " << hex;
            }
            FreeFeature(f);
        }
        FreeTemplate(t);
    }
    if (const char* path = std::getenv("FPM_WRITE_DIGESTS")) std::ofstream(path) << written.str();
}

}  // namespace
