// A camera client: computes the disparity map of a stereo pair through the
// library's exported API, writes it as a PNG and as a map blob, and renders
// the left image refocused on a point.
//
//   camera_client [options] [left right]      compute the map, then refocus
//   camera_client [options] --blob MAP IMAGE  refocus IMAGE from a saved map
//
// options: --focus X Y (default: the image centre; the point must lie in the
// image cut to even size, as the library renders it), --level N (0 to 100,
// default 50), --out DIR (default: the current directory).
//
// With no images it uses the aloe pair of Debian's opencv-doc samples. It
// writes DIR/disparity_map.png and DIR/disparity_map.blob (computing runs),
// and DIR/refocused.png, only once everything is computed; a run that fails
// removes the files it created. Exit status: 0 done, 1 a file that cannot be
// read or written or a library failure, 2 a bad command line or a focus point
// outside the image.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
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
    int32_t focusX = -1, focusY = -1;  // -1: the centre (the command line takes only points >= 0)
    int32_t level = 50;
};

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
bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const int values = a == "--focus" ? 2 : a == "--level" || a == "--out" || a == "--blob" ? 1 : 0;
        if (i + values >= argc) {
            std::fprintf(stderr, "%s needs %s\n", a.c_str(), values == 2 ? "two values" : "a value");
            return false;
        }
        if (a == "--focus") {
            const char* x = argv[++i];
            const char* y = argv[++i];
            if (!ParseNumber(x, 0, INT32_MAX, &o->focusX) || !ParseNumber(y, 0, INT32_MAX, &o->focusY)) {
                std::fprintf(stderr, "--focus needs two whole numbers of pixels, 0 or more, not \"%s\" \"%s\"\n", x,
                             y);
                return false;
            }
        } else if (a == "--level") {
            if (!ParseNumber(argv[++i], 0, 100, &o->level)) {
                std::fprintf(stderr, "--level needs a whole number from 0 to 100, not \"%s\"\n", argv[i]);
                return false;
            }
        } else if (a == "--out") {
            o->outDir = argv[++i];
        } else if (a == "--blob") {
            o->blobPath = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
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
        return false;
    }
    return true;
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

// The library's images are cut to even size and need chroma pairs, so an
// image under 2 x 2 cannot be handed on; says so for such an image.
bool LargeEnough(const cv::Mat& image, const std::string& path) {
    if (image.cols >= 2 && image.rows >= 2) return true;
    std::fprintf(stderr, "%s is %d x %d pixels: too small (at least 2 x 2)\n", path.c_str(), image.cols,
                 image.rows);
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

// A file of the run, held in memory until everything is computed.
struct Output {
    std::string path;
    std::vector<uint8_t> bytes;
};

bool EncodePng(const cv::Mat& image, const std::string& path, std::vector<Output>* outputs) {
    std::vector<uint8_t> bytes;
    if (!cv::imencode(".png", image, bytes)) {
        std::fprintf(stderr, "cannot encode %s as PNG\n", path.c_str());
        return false;
    }
    outputs->push_back({path, std::move(bytes)});
    return true;
}

// Writes one file, the close included (a full disk may show only there); on
// failure says which file and why. *created: this call made the file, so
// that only such a file is removed later (never a folder, a link or a file
// that was there before).
bool WriteFile(const Output& output, bool* created) {
    int fd = open(output.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(output.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    for (size_t done = 0; error == 0 && done < output.bytes.size();) {
        const ssize_t n = write(fd, output.bytes.data() + done, output.bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? EIO : errno;
        }
    }
    if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
    if (error != 0) std::fprintf(stderr, "cannot write %s: %s\n", output.path.c_str(), std::strerror(error));
    return error == 0;
}

// Writes the files in order; after a failure removes those this run created,
// so that a failed run leaves no output that looks finished.
bool WriteOutputs(const std::vector<Output>& outputs) {
    std::vector<std::string> created;
    for (const Output& output : outputs) {
        bool fresh = false;
        const bool written = WriteFile(output, &fresh);
        if (fresh) created.push_back(output.path);
        if (!written) {
            for (const std::string& path : created) unlink(path.c_str());
            return false;
        }
    }
    return true;
}

// Renders `bgr` refocused through `handle` (blob: the map of a mode-2 handle)
// into *result, with the parameters used in *param; false after saying why.
bool Refocus(DcrHandle* handle, const std::vector<uint8_t>& blob, cv::Mat bgr, const Options& o, cv::Mat* result,
             RefocusParam* param) {
    *result = cv::Mat(bgr.size(), bgr.type());
    OSIM_OFFSCREEN source = Bgr888(bgr), destination = Bgr888(*result);
    *param = {o.focusX >= 0 ? o.focusX : bgr.cols / 2, o.focusY >= 0 ? o.focusY : bgr.rows / 2, o.level};
    const int32_t code = OSPDCR_DoRefocus(handle, blob.empty() ? nullptr : blob.data(),
                                          static_cast<int32_t>(blob.size()), &source, param, &destination);
    if (code != 0) ReportFailure("OSPDCR_DoRefocus", code);
    return code == 0;
}

void PrintRefocused(const RefocusParam& param, const std::string& path) {
    std::printf("refocused at (%d, %d), level %d: %s\n", param.focusX, param.focusY, param.blurLevel, path.c_str());
}

// Computes the map of the pair and refocuses the left image, then writes
// map, blob and render.
int ComputeAndRefocus(const Options& o) {
    const cv::Mat leftBgr = cv::imread(o.images[0], cv::IMREAD_COLOR);
    const cv::Mat rightBgr = cv::imread(o.images[1], cv::IMREAD_COLOR);
    if (leftBgr.empty() || rightBgr.empty()) {
        std::fprintf(stderr, "cannot read %s or %s\n", o.images[0].c_str(), o.images[1].c_str());
        return 1;
    }
    if (!LargeEnough(leftBgr, o.images[0]) || !LargeEnough(rightBgr, o.images[1])) return 1;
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
    cv::Mat rendered;
    RefocusParam used;
    const bool refocused = Refocus(handle, {}, even, o, &rendered, &used);
    OSPDCR_Uninit(&handle);
    if (!refocused) return 1;

    const std::string mapPath = o.outDir + "/disparity_map.png";
    const std::string blobPath = o.outDir + "/disparity_map.blob";
    const std::string renderPath = o.outDir + "/refocused.png";
    std::vector<Output> outputs = {{blobPath, blob}};
    if (!EncodePng(map, mapPath, &outputs) || !EncodePng(rendered, renderPath, &outputs) ||
        !WriteOutputs(outputs)) {
        return 1;
    }
    std::printf("disparity map of %s and %s: %d x %d, written to %s and %s\n", o.images[0].c_str(),
                o.images[1].c_str(), map.cols, map.rows, mapPath.c_str(), blobPath.c_str());
    PrintRefocused(used, renderPath);
    return 0;
}

// Refocuses an image from a map blob saved by an earlier run.
int RefocusFromBlob(const Options& o) {
    std::ifstream in(o.blobPath, std::ios::binary);
    const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const cv::Mat bgr = cv::imread(o.images[0], cv::IMREAD_COLOR);
    if (blob.empty() || bgr.empty()) {
        std::fprintf(stderr, "cannot read %s or %s\n", o.blobPath.c_str(), o.images[0].c_str());
        return 1;
    }
    if (!LargeEnough(bgr, o.images[0])) return 1;
    const cv::Mat even = EvenPart(bgr);
    if (!FocusInside(o, even, o.images[0])) return 2;
    DcrHandle* handle = nullptr;
    const int32_t code = OSPDCR_Init(&handle, DCR_MODE_REFOCUS);
    if (code != 0) {
        ReportFailure("OSPDCR_Init", code);
        return 1;
    }
    cv::Mat rendered;
    RefocusParam used;
    const bool refocused = Refocus(handle, blob, even, o, &rendered, &used);
    OSPDCR_Uninit(&handle);
    const std::string renderPath = o.outDir + "/refocused.png";
    std::vector<Output> outputs;
    if (!refocused || !EncodePng(rendered, renderPath, &outputs) || !WriteOutputs(outputs)) return 1;
    PrintRefocused(used, renderPath);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: %s [--focus X Y] [--level N] [--out DIR] [left right]\n"
                     "       %s [--focus X Y] [--level N] [--out DIR] --blob MAP IMAGE\n"
                     "  --focus X Y      focus point in pixels, inside the (left) image cut to even size;\n"
                     "                   default: its centre\n"
                     "  --level N        blur level, 0 (none) to 100; default 50\n"
                     "  --out DIR        folder of the outputs; default: the current one\n"
                     "  --blob MAP IMAGE refocus IMAGE from the map blob of an earlier run\n"
                     "  left right       the stereo pair; default: the aloe pair of opencv-doc's samples\n"
                     "Writes DIR/disparity_map.png, DIR/disparity_map.blob (computing runs) and\n"
                     "DIR/refocused.png; a failed run removes the files it created.\n"
                     "Exit status: 0 done; 1 a file not read or written, or a library failure;\n"
                     "2 a bad command line or a focus point outside the image.\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        return o.blobPath.empty() ? ComputeAndRefocus(o) : RefocusFromBlob(o);
    } catch (const cv::Exception& e) {
        // OpenCV's own failures (reading or encoding an image) end the run as bad input does.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
