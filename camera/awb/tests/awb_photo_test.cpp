// Real photographs through the camera host's stand-in: Debian's opencv-doc
// samples, sRGB linearised and taken as reflectance, lit by each test light.
// The library's converged gains are held against two plain estimators that
// see the same statistics.
#include <gtest/gtest.h>

#include <camera_host/awb_host.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "zt_awb_tuning_model.h"

namespace {

namespace model = zt_awb_model;

const char kSamples[] = "/usr/share/doc/opencv-doc/examples/data/";
// A white reflector reads 150 in green under D65 (124 under A): no quad of
// these photos reaches 255 under any test light.
constexpr double kExposure = 150.0;
// Limits just beyond the measured figures (worst neutral photo 2.26 degrees,
// building.jpg under 9000 K; median 1.36, grey world 1.34). The library's
// converged gains are exactly the golden gains of its white point, so the
// difference is which blocks make that point. Under daylight the indoor white
// zone (2300 to 15000 K along the locus) also takes warm surfaces for whites
// of a warmer light (the brick of leuvenA.jpg, the facade of building.jpg),
// and the mean of block chromaticities lets dark blocks count as much as
// bright ones (aero1.jpg); under A and 3000 K those surfaces lie beyond the
// zone's warm end and the library beats grey world. Grey world's figure does
// not move with the exposure or the noise; the library's median does through
// the luma-weight bands (about 1.31 at exposure 100, 1.41 at 200; 1.36 to 1.40
// over noise seeds 1 to 5).
constexpr double kNeutralLimit = 2.3;
constexpr double kMedianLimit = 1.38;

struct Photo {
    const char* name;
    bool neutral;  // holds neutral surfaces: the library must find them
};
const Photo kPhotos[] = {{"building.jpg", true}, {"stuff.jpg", true},   {"aero1.jpg", true},  {"leuvenA.jpg", true},
                         {"fruits.jpg", false},  {"baboon.jpg", false}, {"aloeL.jpg", false}};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

TEST(AwbPhotos, ConvergedErrorsAgainstGreyWorldAndWhitePatch) {
    const camera_host::AwbLibrary lib(AWB_LIBRARY_DIR, "libawbcore2.so");
    ASSERT_TRUE(lib.ok()) << lib.error();
    std::vector<double> library, grey_world;
    for (const Photo& p : kPhotos) {
        const cv::Mat bgr = cv::imread(std::string(kSamples) + p.name, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << p.name << " of the opencv-doc package is missing";
        const camera_host::AwbScene scene = camera_host::SceneFromSrgb(bgr.data, bgr.cols, bgr.rows, bgr.step);
        for (const model::NamedLight& light : model::TestIlluminants()) {
            camera_host::AwbRenderSettings s;
            model::WhiteOf(light.xy, s.illuminant);
            model::Crosstalk(s.sensor);
            s.exposure = kExposure;
            s.read_noise = 1.0;
            double neutral[3];
            model::ResponseOf(light.xy, neutral);
            camera_host::AwbEvalErrors e;
            ASSERT_TRUE(camera_host::EvaluateAwb(lib.api(), scene, s, neutral, 2.0f, 30, &e));
            std::printf("%-13s %-6s library %5.2f  grey world %5.2f  white patch %5.2f\n", p.name, light.name,
                        e.library, e.grey_world, e.white_patch);
            if (p.neutral) {
                EXPECT_LE(e.library, kNeutralLimit) << p.name << " " << light.name;
            }
            library.push_back(e.library);
            grey_world.push_back(e.grey_world);
        }
    }
    const double m = Median(library);
    std::printf("median: library %.2f, grey world %.2f\n", m, Median(grey_world));
    EXPECT_LE(m, kMedianLimit);
}

}  // namespace
