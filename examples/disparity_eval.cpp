// Evaluates the library's disparity map against the ground truth of a stereo
// pair, beside OpenCV's StereoSGBM and StereoBM on the same work-size pair:
// rank correlation, out-of-order share, coverage and time (median of runs).
//
//   disparity_eval [left right truth [runs]]
//
// With no arguments: the aloe pair of Debian's opencv-doc samples, 5 runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "disp_map_image.h"
#include "nv21_from_bgr.h"
#include "ospdcr.h"
#include "stereo_quality.h"

namespace {

const char kSampleDir[] = "/usr/share/doc/opencv-doc/examples/data/";

// Runs `run` the given number of times and returns the middle of the sorted durations; with an
// even count it takes the upper middle, so 4 runs give the third-fastest time. `runs` must be at
// least 1, which main ensures.
double MedianMilliseconds(int32_t runs, const std::function<void()>& run) {
    std::vector<double> times;
    for (int32_t i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The widths here line up with the header row printed before the three reports.
void Report(const char* name, const DisparityQuality& q, double ms) {
    std::printf("%-22s %8.3f %12.3f %9.3f %10.1f\n", name, q.rankCorrelation, q.outOfOrder, q.coverage, ms);
}

}  // namespace

int main(int argc, char** argv) {
    // One argument means the sample pair; four give left, right and truth paths; five also give
    // the run count.
    if (argc != 1 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s [left right truth [runs]]\n", argv[0]);
        return 2;
    }
    const std::string dir = kSampleDir;
    const std::string leftPath = argc > 1 ? argv[1] : dir + "aloeL.jpg";
    const std::string rightPath = argc > 1 ? argv[2] : dir + "aloeR.jpg";
    const std::string truthPath = argc > 1 ? argv[3] : dir + "aloeGT.png";
    // A count that atoi reads as 0 or below, such as "abc" or "-3", is raised to 1.
    const int32_t runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

    const cv::Mat leftBgr = cv::imread(leftPath, cv::IMREAD_COLOR), rightBgr = cv::imread(rightPath, cv::IMREAD_COLOR);
    const cv::Mat truthFull = cv::imread(truthPath, cv::IMREAD_GRAYSCALE);
    if (leftBgr.empty() || rightBgr.empty() || truthFull.empty()) {
        std::fprintf(stderr, "cannot read the pair or its ground truth\n");
        return 1;
    }

    // The library, from camera-like NV21 images at full size.
    Nv21Image left = Nv21FromBgr(leftBgr), right = Nv21FromBgr(rightBgr);
    OSIM_OFFSCREEN leftImage = left.Descriptor(), rightImage = right.Descriptor();
    DcrHandle* handle = nullptr;
    if (OSPDCR_Init(&handle, DCR_MODE_COMPUTE) != 0) return 1;
    DcrParam param;
    OSPDCR_GetDefaultParam(&param);
    // Each run's return code is OR-ed in, so one failing run is enough to make `result` nonzero;
    // the printed value is that OR, not a single call's code.
    int32_t result = 0;
    const double libraryMs = MedianMilliseconds(
        runs, [&] { result |= OSPDCR_CalcDisparityMap(handle, &leftImage, &rightImage, &param); });
    // The map is read once, after all timed runs. DispMapImage clones the pixels, so `map` stays
    // valid after the handle is released on the next line.
    const cv::Mat map = DispMapImage(HeldDispMapBlob(handle));
    OSPDCR_Uninit(&handle);
    if (result != 0 || map.empty()) {
        std::fprintf(stderr, "OSPDCR_CalcDisparityMap failed: %d\n", result);
        return 1;
    }

    // OpenCV's matchers on the same work size, from grey images.
    const cv::Size work = map.size();
    cv::Mat truth, leftGrey, rightGrey, l, r;
    // The truth is cropped to even width and height (641 x 555 becomes 640 x 554) and then scaled.
    // Nearest-neighbour keeps each pixel an original truth value instead of blending neighbours;
    // the values themselves are not rescaled.
    cv::resize(truthFull(cv::Rect(0, 0, truthFull.cols & ~1, truthFull.rows & ~1)), truth, work, 0, 0,
               cv::INTER_NEAREST);
    cv::cvtColor(leftBgr, leftGrey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(rightBgr, rightGrey, cv::COLOR_BGR2GRAY);
    // INTER_AREA averages source pixels when shrinking to the work size.
    cv::resize(leftGrey, l, work, 0, 0, cv::INTER_AREA);
    cv::resize(rightGrey, r, work, 0, 0, cv::INTER_AREA);

    // OpenCV needs numDisparities to be a multiple of 16, and StereoBM's block size of 15 to be
    // odd.
    constexpr int32_t kDisparities = 128;
    constexpr int32_t kSgbmBlock = 5;
    // P1 = 8·5·5 = 200 and P2 = 32·5·5 = 800, with disp12MaxDiff 1, preFilterCap 63, uniqueness
    // 10, speckle window 100 and range 2.
    const cv::Ptr<cv::StereoSGBM> sgbm =
        cv::StereoSGBM::create(0, kDisparities, kSgbmBlock, 8 * kSgbmBlock * kSgbmBlock,
                               32 * kSgbmBlock * kSgbmBlock, 1, 63, 10, 100, 2, cv::StereoSGBM::MODE_SGBM);
    const cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(kDisparities, 15);
    cv::Mat sgbmDisparity, bmDisparity;
    const double sgbmMs = MedianMilliseconds(runs, [&] { sgbm->compute(l, r, sgbmDisparity); });
    const double bmMs = MedianMilliseconds(runs, [&] { bm->compute(l, r, bmDisparity); });

    std::printf("pair %s / %s, work size %d x %d, %d runs, %d OpenCV threads\n", leftPath.c_str(), rightPath.c_str(),
                work.width, work.height, runs, cv::getNumThreads());
    std::printf("%-22s %8s %12s %9s %10s\n", "method", "rank corr", "out of order", "coverage", "time ms");
    Report("OSPDCR_CalcDisparityMap", MeasureDisparity(map, cv::Mat(), truth), libraryMs);
    // OpenCV marks pixels without a match with negative disparities, so the `>= 0` mask keeps only
    // matched pixels; the library's map gets no mask.
    Report("cv::StereoSGBM", MeasureDisparity(sgbmDisparity, sgbmDisparity >= 0, truth), sgbmMs);
    Report("cv::StereoBM", MeasureDisparity(bmDisparity, bmDisparity >= 0, truth), bmMs);
    std::printf("(the library's time includes input preparation from full-size NV21)\n");
    return 0;
}
