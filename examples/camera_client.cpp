// A camera client: computes the disparity map of a stereo pair through the
// library's exported API, writes it as a PNG and as a map blob, and renders
// the left image refocused on a point.
//
//   camera_client [options] [left right]      compute the map, then refocus
//   camera_client [options] --blob MAP IMAGE  refocus IMAGE from a saved map
//   camera_client --help                      the usage, on standard output
//
// options: --focus X Y (default: the image centre; the point must lie in the
// image cut to even size, as the library renders it), --level N (0 to 100,
// default 50), --out DIR (an existing folder; default: the current one).
//
// With no images it uses the aloe pair of Debian's opencv-doc samples. It
// writes DIR/disparity_map.blob and DIR/disparity_map.png (computing runs)
// and DIR/refocused.png, each first to a temporary file in DIR; only once all
// are written do they take their names, replacing what held them. A run that
// fails or is stopped leaves DIR as it was. Exit status: 0 done, 1 a file
// that cannot be read or written or a library failure, 2 a bad command line
// or a focus point outside the image; a stop signal ends it by that signal.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "client_files.h"
#include "disp_map_image.h"
#include "nv21_from_bgr.h"
#include "ospdcr.h"

namespace {

const char kSampleDir[] = "/usr/share/doc/opencv-doc/examples/data/";

// The library takes a blob's size as an int32_t, so no map it takes is
// longer; OpenCV decodes no longer image from memory either.
constexpr int64_t kLongestFile = INT32_MAX;

// The smallest pair the library matches: 16 x 16 pixels once cut to even
// size (ospdcr.h). A render from a saved map needs chroma pairs: 2 x 2.
constexpr int32_t kSmallestPair = 16;
constexpr int32_t kSmallestRender = 2;

struct Options {
    std::vector<std::string> images;
    std::string blobPath;
    std::string outDir = ".";
    int32_t focusX = -1, focusY = -1;  // -1: the centre (the command line takes only points >= 0)
    int32_t level = 50;
};

enum class Parsed { kRun, kHelp, kBad };

// A whole decimal number from low to high and nothing else: no blank, no
// trailing characters, no wrap-around, so that a typo never becomes another value.
bool ParseNumber(const char* text, long low, long high, int32_t* value) {
    if (text[0] == '\0' || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || number < low || number > high) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

// Reads the command line; on a mistake says what is wrong (the caller then
// prints the usage text).
Parsed ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Parsed::kHelp;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const int values = a == "--focus" ? 2 : a == "--level" || a == "--out" || a == "--blob" ? 1 : 0;
        if (i + values >= argc) {
            std::fprintf(stderr, "%s needs %s\n", a.c_str(), values == 2 ? "two values" : "a value");
            return Parsed::kBad;
        }
        if (a == "--focus") {
            const char* x = argv[++i];
            const char* y = argv[++i];
            if (!ParseNumber(x, 0, INT32_MAX, &o->focusX) || !ParseNumber(y, 0, INT32_MAX, &o->focusY)) {
                std::fprintf(stderr, "--focus needs two whole numbers of pixels, 0 or more, not \"%s\" \"%s\"\n", x,
                             y);
                return Parsed::kBad;
            }
        } else if (a == "--level") {
            if (!ParseNumber(argv[++i], 0, 100, &o->level)) {
                std::fprintf(stderr, "--level needs a whole number from 0 to 100, not \"%s\"\n", argv[i]);
                return Parsed::kBad;
            }
        } else if (a == "--out" || a == "--blob") {
            // An empty path would name the root folder, or no blob at all.
            std::string& path = a == "--out" ? o->outDir : o->blobPath;
            path = argv[++i];
            if (path.empty()) {
                std::fprintf(stderr, "%s needs a path, not an empty value\n", a.c_str());
                return Parsed::kBad;
            }
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return Parsed::kBad;
        } else {
            o->images.push_back(a);
        }
    }
    if (o->blobPath.empty() && o->images.empty()) {
        o->images = {std::string(kSampleDir) + "aloeL.jpg", std::string(kSampleDir) + "aloeR.jpg"};
    }
    if (o->images.size() != (o->blobPath.empty() ? 2u : 1u)) {
        std::fprintf(stderr, "%s\n", o->blobPath.empty() ? "two images are needed, left and right"
                                                         : "one image is needed after --blob MAP");
        return Parsed::kBad;
    }
    return Parsed::kRun;
}

void PrintUsage(FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s [--focus X Y] [--level N] [--out DIR] [left right]\n"
                 "       %s [--focus X Y] [--level N] [--out DIR] --blob MAP IMAGE\n"
                 "       %s --help\n"
                 "  --focus X Y      focus point in pixels, inside the (left) image cut to even size;\n"
                 "                   default: its centre\n"
                 "  --level N        blur level, 0 (none) to 100; default 50\n"
                 "  --out DIR        the existing folder of the outputs; default: the current one\n"
                 "  --blob MAP IMAGE refocus IMAGE from the map blob of an earlier run\n"
                 "  left right       the stereo pair, at least 16 x 16 pixels; default: the aloe pair\n"
                 "                   of opencv-doc's samples\n"
                 "Writes DIR/disparity_map.blob, DIR/disparity_map.png (computing runs) and\n"
                 "DIR/refocused.png, replacing them only once all are written: a failed or\n"
                 "stopped run leaves DIR as it was.\n"
                 "Exit status: 0 done; 1 a file not read or written, or a library failure;\n"
                 "2 a bad command line or a focus point outside the image.\n",
                 program, program, program);
}

// The meaning of the library's result codes (osim_types.h).
const char* CodeMeaning(int32_t code) {
    switch (code) {
        case OSP_OK: return "success";
        case OSP_ERR_FAILED: return "general failure";
        case OSP_ERR_INVALID_ARG: return "invalid argument";
        case OSP_ERR_UNSUPPORTED: return "unsupported format or orientation";
        case OSP_ERR_NO_MEMORY: return "out of memory or no working memory";
        case OSP_ERR_STATE: return "wrong state or size mismatch";
        default: return "an outside library's own code";
    }
}

void ReportFailure(const char* call, int32_t code) {
    std::fprintf(stderr, "%s failed: %d (%s)\n", call, code, CodeMeaning(code));
}

// Reads and decodes one image whole; false after saying which and why.
bool ReadImage(const std::string& path, cv::Mat* bgr) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadWholeFile(path, kLongestFile, "any image OpenCV decodes", &bytes, &why)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    // The JPEG decoder fills a cut image with grey and only warns.
    if (JpegCutShort(bytes)) {
        std::fprintf(stderr, "cannot read %s: the JPEG data is cut short (no end-of-image marker)\n",
                     path.c_str());
        return false;
    }
    if (!bytes.empty()) *bgr = cv::imdecode(bytes, cv::IMREAD_COLOR);
    if (bgr->empty()) {
        std::fprintf(stderr, "cannot read %s: not an image OpenCV can decode\n", path.c_str());
        return false;
    }
    return true;
}

// Each side at least `smallest` (an even number: the cut to even size does
// not change the answer).
bool LargeEnough(const cv::Mat& image, const std::string& path, int32_t smallest) {
    if (image.cols >= smallest && image.rows >= smallest) return true;
    std::fprintf(stderr, "%s is %d x %d pixels: too small (at least %d x %d pixels)\n", path.c_str(), image.cols,
                 image.rows, smallest, smallest);
    return false;
}

// The image the library renders: cut to even size, as it computes the map.
cv::Mat EvenPart(const cv::Mat& image) { return image(cv::Rect(0, 0, image.cols & ~1, image.rows & ~1)).clone(); }

// The library would silently move a focus point outside the image to its
// border; a point the user gave must lie in the rendered image.
bool FocusInside(const Options& o, const cv::Mat& rendered, const std::string& path) {
    if (o.focusX < rendered.cols && o.focusY < rendered.rows) return true;
    std::fprintf(stderr, "focus (%d, %d) is outside %s, rendered at %d x %d pixels (cut to even size)\n", o.focusX,
                 o.focusY, path.c_str(), rendered.cols, rendered.rows);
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

bool EncodePng(const cv::Mat& image, const char* what, std::vector<uint8_t>* png) {
    if (cv::imencode(".png", image, *png)) return true;
    std::fprintf(stderr, "cannot encode the %s as PNG\n", what);
    return false;
}

// A render: the image, its parameters, and whether the library copied the
// source unchanged although a blur was asked for (a flat map).
struct Render {
    cv::Mat image;
    RefocusParam param;
    bool unchanged;
};

// Renders `bgr` refocused through `handle` (blob: the map of a mode-2 handle)
// into *render; false after saying why.
bool Refocus(DcrHandle* handle, const std::vector<uint8_t>& blob, cv::Mat bgr, const Options& o, Render* render) {
    render->image = cv::Mat(bgr.size(), bgr.type());
    OSIM_OFFSCREEN source = Bgr888(bgr), destination = Bgr888(render->image);
    render->param = {o.focusX >= 0 ? o.focusX : bgr.cols / 2, o.focusY >= 0 ? o.focusY : bgr.rows / 2, o.level};
    const int32_t code = OSPDCR_DoRefocus(handle, blob.empty() ? nullptr : blob.data(),
                                          static_cast<int32_t>(blob.size()), &source, &render->param, &destination);
    if (code != 0) {
        ReportFailure("OSPDCR_DoRefocus", code);
        return false;
    }
    render->unchanged = o.level > 0 && cv::norm(render->image, bgr, cv::NORM_INF) == 0.0;
    return true;
}

void PrintRefocused(const Render& render, const std::string& path) {
    std::printf("refocused at (%d, %d), level %d: %s%s\n", render.param.focusX, render.param.focusY,
                render.param.blurLevel, path.c_str(), render.unchanged ? ", the image unchanged (the map is flat)" : "");
}

// Computes the map of the pair and refocuses the left image, then writes
// blob, map and render.
int ComputeAndRefocus(const Options& o) {
    cv::Mat leftBgr, rightBgr;
    if (!ReadImage(o.images[0], &leftBgr) || !ReadImage(o.images[1], &rightBgr)) return 1;
    if (!LargeEnough(leftBgr, o.images[0], kSmallestPair) || !LargeEnough(rightBgr, o.images[1], kSmallestPair)) {
        return 1;
    }
    // The map is computed on the pair cut to even size; that image is rendered.
    const cv::Mat even = EvenPart(leftBgr);
    if (!FocusInside(o, even, o.images[0])) return 2;
    Nv21Image left = Nv21FromBgr(leftBgr), right = Nv21FromBgr(rightBgr);
    OSIM_OFFSCREEN leftImage = left.Descriptor(), rightImage = right.Descriptor();

    DcrHandle* handle = nullptr;
    int32_t code = OSPDCR_Init(&handle, DCR_MODE_COMPUTE);
    if (code != 0) {
        ReportFailure("OSPDCR_Init", code);
        return 1;
    }
    DcrParam param;
    OSPDCR_GetDefaultParam(&param);
    code = OSPDCR_CalcDisparityMap(handle, &leftImage, &rightImage, &param);
    const std::vector<uint8_t> blob = code == 0 ? HeldDispMapBlob(handle) : std::vector<uint8_t>();
    const cv::Mat map = DispMapImage(blob);
    if (code != 0 || map.empty()) {
        if (code != 0) {
            ReportFailure("OSPDCR_CalcDisparityMap", code);
        } else {
            std::fprintf(stderr, "the library gave no disparity map\n");
        }
        OSPDCR_Uninit(&handle);
        return 1;
    }
    Render render;
    const bool refocused = Refocus(handle, {}, even, o, &render);
    OSPDCR_Uninit(&handle);
    std::vector<uint8_t> mapPng, renderPng;
    if (!refocused || !EncodePng(map, "disparity map", &mapPng) || !EncodePng(render.image, "render", &renderPng) ||
        !run_outputs::Put({blob, mapPng, renderPng})) {
        return 1;
    }
    std::printf("disparity map of %s and %s: %d x %d, written to %s/disparity_map.png and %s/disparity_map.blob\n",
                o.images[0].c_str(), o.images[1].c_str(), map.cols, map.rows, o.outDir.c_str(), o.outDir.c_str());
    PrintRefocused(render, o.outDir + "/refocused.png");
    return 0;
}

// Refocuses an image from a map blob saved by an earlier run.
int RefocusFromBlob(const Options& o) {
    std::vector<uint8_t> blob;
    std::string why;
    if (!ReadWholeFile(o.blobPath, kLongestFile, "any map the library takes", &blob, &why)) {
        std::fprintf(stderr, "cannot read %s: %s\n", o.blobPath.c_str(), why.c_str());
        return 1;
    }
    if (blob.empty()) {
        std::fprintf(stderr, "cannot read %s: the file is empty\n", o.blobPath.c_str());
        return 1;
    }
    cv::Mat bgr;
    if (!ReadImage(o.images[0], &bgr)) return 1;
    if (!LargeEnough(bgr, o.images[0], kSmallestRender)) return 1;
    const cv::Mat even = EvenPart(bgr);
    if (!FocusInside(o, even, o.images[0])) return 2;
    DcrHandle* handle = nullptr;
    const int32_t code = OSPDCR_Init(&handle, DCR_MODE_REFOCUS);
    if (code != 0) {
        ReportFailure("OSPDCR_Init", code);
        return 1;
    }
    Render render;
    const bool refocused = Refocus(handle, blob, even, o, &render);
    OSPDCR_Uninit(&handle);
    std::vector<uint8_t> renderPng;
    if (!refocused || !EncodePng(render.image, "render", &renderPng) || !run_outputs::Put({renderPng})) return 1;
    PrintRefocused(render, o.outDir + "/refocused.png");
    return 0;
}

int Run(const Options& o) {
    // The outputs' temporary files are made first: a folder that cannot take
    // them is found before any image is read.
    const std::vector<std::string> names = o.blobPath.empty()
                                               ? std::vector<std::string>{"disparity_map.blob", "disparity_map.png",
                                                                          "refocused.png"}
                                               : std::vector<std::string>{"refocused.png"};
    if (!run_outputs::Create(o.outDir, names)) return 1;
    return o.blobPath.empty() ? ComputeAndRefocus(o) : RefocusFromBlob(o);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const Parsed parsed = ParseOptions(argc, argv, &o);
    if (parsed != Parsed::kRun) {
        PrintUsage(parsed == Parsed::kHelp ? stdout : stderr, argv[0]);
        return parsed == Parsed::kHelp ? 0 : 2;
    }
    run_outputs::HandleStopSignals();
    int status = 1;
    try {
        status = Run(o);
    } catch (const std::exception& e) {
        // OpenCV's own failures (decoding or encoding an image), memory that
        // cannot be had: the run ends as bad input does.
        std::fprintf(stderr, "the run failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "the run failed on an unknown exception\n");
    }
    if (status != 0) run_outputs::Discard();
    return status;
}
