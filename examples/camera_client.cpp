// A camera client: computes the disparity map of a stereo pair through the
// library's exported API and writes it as a PNG.
//
//   camera_client [left right [output.png]]
//
// With no arguments it uses the aloe pair of Debian's opencv-doc samples and
// writes disparity_map.png in the current directory.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "disp_map_image.h"
#include "nv21_from_bgr.h"
#include "ospdcr.h"

namespace {

const char kSampleDir[] = "/usr/share/doc/opencv-doc/examples/data/";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1 && argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s [left right [output.png]]\n", argv[0]);
        return 2;
    }
    const std::string leftPath = argc > 1 ? argv[1] : std::string(kSampleDir) + "aloeL.jpg";
    const std::string rightPath = argc > 1 ? argv[2] : std::string(kSampleDir) + "aloeR.jpg";
    const std::string outPath = argc > 3 ? argv[3] : "disparity_map.png";

    const cv::Mat leftBgr = cv::imread(leftPath, cv::IMREAD_COLOR);
    const cv::Mat rightBgr = cv::imread(rightPath, cv::IMREAD_COLOR);
    if (leftBgr.empty() || rightBgr.empty()) {
        std::fprintf(stderr, "cannot read %s or %s\n", leftPath.c_str(), rightPath.c_str());
        return 1;
    }
    Nv21Image left = Nv21FromBgr(leftBgr), right = Nv21FromBgr(rightBgr);
    OSIM_OFFSCREEN leftImage = left.Descriptor(), rightImage = right.Descriptor();

    DcrHandle* handle = nullptr;
    int32_t result = OSPDCR_Init(&handle, DCR_MODE_COMPUTE);
    if (result != 0) {
        std::fprintf(stderr, "OSPDCR_Init: %d\n", result);
        return 1;
    }
    DcrParam param;
    OSPDCR_GetDefaultParam(&param);
    result = OSPDCR_CalcDisparityMap(handle, &leftImage, &rightImage, &param);
    const cv::Mat map = result == 0 ? DispMapImage(HeldDispMapBlob(handle)) : cv::Mat();
    OSPDCR_Uninit(&handle);
    if (result != 0 || map.empty()) {
        std::fprintf(stderr, "disparity map: %d\n", result);
        return 1;
    }
    if (!cv::imwrite(outPath, map)) {
        std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::printf("disparity map of %s and %s: %d x %d, written to %s\n", leftPath.c_str(), rightPath.c_str(), map.cols,
                map.rows, outPath.c_str());
    return 0;
}
