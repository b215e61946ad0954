// A camera client: computes the disparity map of a stereo pair through the
// library's exported API, writes it as a PNG and as a map blob, and renders
// the left image refocused on a point.
//
//   camera_client [options] [left right]      compute the map, then refocus
//   camera_client [options] --blob MAP IMAGE  refocus IMAGE from a saved map
//
// options: --focus X Y (default: the image centre), --level N (0 to 100,
// default 50), --out DIR (default: the current directory).
//
// With no images it uses the aloe pair of Debian's opencv-doc samples. It
// writes DIR/disparity_map.png and DIR/disparity_map.blob (computing runs),
// and DIR/refocused.png.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "disp_map_image.h"
#include "nv21_from_bgr.h"
#include "ospdcr.h"

namespace {

const char kSampleDir[] = "/usr/share/doc/opencv-doc/examples/data/";

struct Options {
    std::vector<std::string> images;
    std::string blobPath;
    std::string outDir = ".";
    int32_t focusX = -1, focusY = -1;  // -1: the centre
    int32_t level = 50;
};

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--focus" && i + 2 < argc) {
            o->focusX = std::atoi(argv[++i]);
            o->focusY = std::atoi(argv[++i]);
        } else if (a == "--level" && i + 1 < argc) {
            o->level = std::atoi(argv[++i]);
        } else if (a == "--out" && i + 1 < argc) {
            o->outDir = argv[++i];
        } else if (a == "--blob" && i + 1 < argc) {
            o->blobPath = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            o->images.push_back(a);
        }
    }
    if (!o->blobPath.empty()) return o->images.size() == 1;
    if (o->images.empty()) {
        o->images = {std::string(kSampleDir) + "aloeL.jpg", std::string(kSampleDir) + "aloeR.jpg"};
    }
    return o->images.size() == 2;
}

// The library's images are cut to even size and need chroma pairs, so an
// image under 2 x 2 cannot be handed on; says so for such an image.
bool LargeEnough(const cv::Mat& image, const std::string& path) {
    if (image.cols >= 2 && image.rows >= 2) return true;
    std::fprintf(stderr, "%s is %d x %d pixels: too small (at least 2 x 2)\n", path.c_str(), image.cols,
                 image.rows);
    return false;
}

OSIM_OFFSCREEN Bgr888(cv::Mat& bgr) {
    OSIM_OFFSCREEN image{};
    image.format = OSIM_FMT_BGR888;
    image.width = bgr.cols;
    image.height = bgr.rows;
    image.plane[0] = bgr.data;
    image.pitch[0] = static_cast<int32_t>(bgr.step[0]);
    return image;
}

// Renders `bgr` refocused through `handle` (blob: the map of a mode-2 handle)
// and writes it; 0 on success.
int Refocus(DcrHandle* handle, const std::vector<uint8_t>& blob, cv::Mat bgr, const Options& o) {
    cv::Mat result(bgr.size(), bgr.type());
    OSIM_OFFSCREEN source = Bgr888(bgr), destination = Bgr888(result);
    const RefocusParam param = {o.focusX >= 0 ? o.focusX : bgr.cols / 2, o.focusY >= 0 ? o.focusY : bgr.rows / 2,
                                o.level};
    const int32_t code = OSPDCR_DoRefocus(handle, blob.empty() ? nullptr : blob.data(),
                                          static_cast<int32_t>(blob.size()), &source, &param, &destination);
    if (code != 0) {
        std::fprintf(stderr, "OSPDCR_DoRefocus: %d\n", code);
        return 1;
    }
    const std::string path = o.outDir + "/refocused.png";
    if (!cv::imwrite(path, result)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("refocused at (%d, %d), level %d: %s\n", param.focusX, param.focusY, param.blurLevel, path.c_str());
    return 0;
}

// Computes the map of the pair, writes it, and refocuses the left image.
int ComputeAndRefocus(const Options& o) {
    const cv::Mat leftBgr = cv::imread(o.images[0], cv::IMREAD_COLOR);
    const cv::Mat rightBgr = cv::imread(o.images[1], cv::IMREAD_COLOR);
    if (leftBgr.empty() || rightBgr.empty()) {
        std::fprintf(stderr, "cannot read %s or %s\n", o.images[0].c_str(), o.images[1].c_str());
        return 1;
    }
    if (!LargeEnough(leftBgr, o.images[0]) || !LargeEnough(rightBgr, o.images[1])) return 1;
    Nv21Image left = Nv21FromBgr(leftBgr), right = Nv21FromBgr(rightBgr);
    OSIM_OFFSCREEN leftImage = left.Descriptor(), rightImage = right.Descriptor();

    DcrHandle* handle = nullptr;
    int32_t code = OSPDCR_Init(&handle, DCR_MODE_COMPUTE);
    if (code != 0) {
        std::fprintf(stderr, "OSPDCR_Init: %d\n", code);
        return 1;
    }
    DcrParam param;
    OSPDCR_GetDefaultParam(&param);
    code = OSPDCR_CalcDisparityMap(handle, &leftImage, &rightImage, &param);
    const std::vector<uint8_t> blob = code == 0 ? HeldDispMapBlob(handle) : std::vector<uint8_t>();
    const cv::Mat map = DispMapImage(blob);
    if (code != 0 || map.empty()) {
        std::fprintf(stderr, "disparity map: %d\n", code);
        OSPDCR_Uninit(&handle);
        return 1;
    }
    const std::string mapPath = o.outDir + "/disparity_map.png";
    const std::string blobPath = o.outDir + "/disparity_map.blob";
    std::ofstream(blobPath, std::ios::binary).write(reinterpret_cast<const char*>(blob.data()),
                                                    static_cast<std::streamsize>(blob.size()));
    if (!cv::imwrite(mapPath, map)) {
        std::fprintf(stderr, "cannot write %s\n", mapPath.c_str());
        OSPDCR_Uninit(&handle);
        return 1;
    }
    std::printf("disparity map of %s and %s: %d x %d, written to %s and %s\n", o.images[0].c_str(),
                o.images[1].c_str(), map.cols, map.rows, mapPath.c_str(), blobPath.c_str());
    // The map was computed on the pair cut to even size; render that image.
    cv::Mat even = leftBgr(cv::Rect(0, 0, leftBgr.cols & ~1, leftBgr.rows & ~1)).clone();
    const int result = Refocus(handle, {}, even, o);
    OSPDCR_Uninit(&handle);
    return result;
}

// Refocuses an image from a map blob saved by an earlier run.
int RefocusFromBlob(const Options& o) {
    std::ifstream in(o.blobPath, std::ios::binary);
    const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cv::Mat bgr = cv::imread(o.images[0], cv::IMREAD_COLOR);
    if (blob.empty() || bgr.empty()) {
        std::fprintf(stderr, "cannot read %s or %s\n", o.blobPath.c_str(), o.images[0].c_str());
        return 1;
    }
    if (!LargeEnough(bgr, o.images[0])) return 1;
    bgr = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1)).clone();
    DcrHandle* handle = nullptr;
    const int32_t code = OSPDCR_Init(&handle, DCR_MODE_REFOCUS);
    if (code != 0) {
        std::fprintf(stderr, "OSPDCR_Init: %d\n", code);
        return 1;
    }
    const int result = Refocus(handle, blob, bgr, o);
    OSPDCR_Uninit(&handle);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: %s [--focus X Y] [--level N] [--out DIR] [left right]\n"
                     "       %s [--focus X Y] [--level N] [--out DIR] --blob MAP IMAGE\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        return o.blobPath.empty() ? ComputeAndRefocus(o) : RefocusFromBlob(o);
    } catch (const cv::Exception& e) {
        // OpenCV's own failures (reading or writing a file) end the run as bad input does.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
