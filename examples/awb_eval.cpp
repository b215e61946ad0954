// Evaluates the white-balance library on photographs, as the camera host runs
// it: each photo (sRGB, linearised and taken as reflectance) is lit by each
// test light, cut into block statistics by the host's stand-in, and run for
// 30 frames at BV 2. Per photo and light it prints the angular error of a
// grey after the library's converged gains (without the preferred cast it
// leaves in them, and as published) and after two peers' gains on the same
// statistics (grey world; white patch, the brightest unsaturated blocks),
// then the medians. Then the grid of a grey scene: its error (the worst of
// r/g and b/g, in percent, without the preferred cast) after 60 frames, by
// colour temperature of the light (3000 to 9000 K) and BV (2 to 11).
//
//   awb_eval [library_folder [photo...]]
//
// Defaults: the folder of this program's build of libawbcore2.so, and seven
// photos of Debian's opencv-doc samples.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <camera_host/awb_host.h>

#include "zt_awb_tuning_model.h"

namespace {

const char kSampleDir[] = "/usr/share/doc/opencv-doc/examples/data/";
const char* const kSamplePhotos[] = {"building.jpg", "stuff.jpg", "aero1.jpg", "leuvenA.jpg",
                                     "fruits.jpg",   "baboon.jpg", "aloeL.jpg"};

// The grey scene's error by temperature and BV, as the host test measures
// it: the model's sensor under a Planckian light.
bool PrintGreyGrid(const camera_host::AwbApi& api) {
    namespace model = zt_awb_model;
    std::printf("\ngrey error (%%) by K and BV\n%6s", "K");
    for (int b = 4; b <= 22; ++b) std::printf(" %5.1f", 0.5 * b);
    std::printf("\n");
    for (int k = 3000; k <= 9000; k += 100) {
        camera_host::AwbRenderSettings s;
        model::WhiteOf(model::Planck(k), s.illuminant);
        model::Crosstalk(s.sensor);
        s.exposure = 200.0;
        double neutral[3];
        model::ResponseOf(model::Planck(k), neutral);
        std::printf("%6d", k);
        for (int b = 4; b <= 22; ++b) {
            const double e = camera_host::GreyError(api, s, neutral, 0.5f * static_cast<float>(b), 60);
            if (e < 0.0) return false;
            std::printf(" %5.1f", 100.0 * e);
        }
        std::printf("\n");
    }
    return true;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    namespace model = zt_awb_model;
    const std::string folder = argc > 1 ? argv[1] : AWB_LIBRARY_DIR;
    std::vector<std::string> photos;
    for (int i = 2; i < argc; ++i) photos.push_back(argv[i]);
    if (photos.empty()) {
        for (const char* p : kSamplePhotos) photos.push_back(std::string(kSampleDir) + p);
    }
    const camera_host::AwbLibrary lib(folder, "libawbcore2.so");
    if (!lib.ok()) {
        std::fprintf(stderr, "awb_eval: %s\n", lib.error().c_str());
        return 1;
    }
    std::vector<double> errors[4];
    std::printf("%-14s %-6s %8s %10s %11s %12s\n", "photo", "light", "library", "with cast", "grey world",
                "white patch");
    for (const std::string& path : photos) {
        const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::fprintf(stderr, "awb_eval: cannot read %s\n", path.c_str());
            return 1;
        }
        const camera_host::AwbScene scene = camera_host::SceneFromSrgb(bgr.data, bgr.cols, bgr.rows, bgr.step);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        for (const model::NamedLight& light : model::TestIlluminants()) {
            camera_host::AwbRenderSettings s;
            model::WhiteOf(light.xy, s.illuminant);
            model::Crosstalk(s.sensor);
            s.exposure = 150.0;  // a white reflector reads 150 in green under D65
            s.read_noise = 1.0;
            double neutral[3];
            model::ResponseOf(light.xy, neutral);
            camera_host::AwbEvalErrors e;
            if (!camera_host::EvaluateAwb(lib.api(), scene, s, neutral, 2.0f, 30, &e)) {
                std::fprintf(stderr, "awb_eval: the library refused a frame\n");
                return 1;
            }
            std::printf("%-14s %-6s %8.2f %10.2f %11.2f %12.2f\n", name.c_str(), light.name, e.library,
                        e.library_with_cast, e.grey_world, e.white_patch);
            errors[0].push_back(e.library);
            errors[1].push_back(e.library_with_cast);
            errors[2].push_back(e.grey_world);
            errors[3].push_back(e.white_patch);
        }
    }
    std::printf("%-21s %8.2f %10.2f %11.2f %12.2f\n", "median (degrees)", Median(errors[0]), Median(errors[1]),
                Median(errors[2]), Median(errors[3]));
    if (!PrintGreyGrid(lib.api())) {
        std::fprintf(stderr, "awb_eval: the library refused a frame\n");
        return 1;
    }
    return 0;
}
