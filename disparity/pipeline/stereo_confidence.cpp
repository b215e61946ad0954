#include "stereo_confidence.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

namespace ospcv {

const int32_t kConfidenceTable[32] = {
    16384, 6027, 2217, 816, 300, 110, 41, 15, 5, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

void ConsistencyConfidence(const int16_t* disparity, const int16_t* cost, int32_t* confidence, int32_t width,
                           int32_t minDisparity, int32_t numDisparities, int32_t maxDiff, int32_t* best,
                           int32_t* bestCost) {
    const int32_t invalid = (minDisparity - 1) * 16;
    const int32_t x0 = std::max(minDisparity + numDisparities, 0);
    const int32_t x1 = width + std::min(minDisparity, 0);
    const int64_t allowed = int64_t{maxDiff} * 16;

    // Right view: for each column, the disparity of the cheapest left pixel
    // that lands there (the first one on ties).
    for (int32_t c = 0; c < width; ++c) {
        best[c] = invalid;
        bestCost[c] = INT_MAX;
    }
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t d = disparity[x];
        if (d == invalid) continue;
        const int32_t c = x - ((d + 8) >> 4);
        if (c < 0 || c >= width) continue;
        if (cost[x] < bestCost[c]) {
            bestCost[c] = cost[x];
            best[c] = d;
        }
    }

    // A side counts against the pixel only when its right-view entry is valid
    // and differs by more than the allowed difference.
    auto deviation = [&](int32_t c, int32_t d, int64_t* e) {
        if (c < 0 || c >= width || best[c] <= invalid) return false;
        *e = std::abs(best[c] - d);
        return *e > allowed;
    };
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t d = disparity[x];
        if (d == invalid) {
            confidence[x] = 1;
            continue;
        }
        int64_t e0 = 0, e1 = 0;
        // The disparity rounded down and up.
        if (deviation(x - (d >> 4), d, &e0) && deviation(x - ((d + 15) >> 4), d, &e1)) {
            const int64_t over = ((e0 + e1 + 1) >> 1) - allowed;  // at least 1
            confidence[x] = kConfidenceTable[over > 495 ? 31 : static_cast<int32_t>(over >> 4)];
        } else {
            confidence[x] = kConfidenceTable[0];
        }
    }
}

namespace {

template <typename T>
void FilterSpecklesImpl(cv::Mat& image, cv::Mat& confidence, int32_t newValue, int32_t maxSpeckleSize,
                        int32_t maxDiff, cv::Mat& buffer) {
    const int32_t width = image.cols, height = image.rows;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (pixels == 0) return;
    CV_Assert(pixels < static_cast<size_t>(INT32_MAX));  // pixel indices are int32
    // One block: labels (cleared), the wavefront of (x, y) pairs (each pixel
    // enters it once) and the speckle flag of each label (labels run from 1
    // to at most `pixels`).
    const size_t bytes = pixels * sizeof(int32_t) * 3 + pixels + 1;
    if (!buffer.isContinuous() || buffer.total() * buffer.elemSize() < bytes) buffer.create(1, static_cast<int>(bytes), CV_8UC1);
    int32_t* labels = reinterpret_cast<int32_t*>(buffer.data);
    int32_t* wave = labels + pixels;
    uint8_t* isSpeckle = reinterpret_cast<uint8_t*>(wave + 2 * pixels);
    std::memset(labels, 0, pixels * sizeof(int32_t));
    int32_t label = 0;

    const size_t step = image.step[0] / sizeof(T);
    const T* base = image.ptr<T>(0);

    for (int32_t y = 0; y < height; ++y) {
        T* row = image.ptr<T>(y);
        int32_t* confRow = confidence.ptr<int32_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            if (static_cast<int32_t>(row[x]) == newValue) continue;
            const size_t here = static_cast<size_t>(y) * width + x;
            if (labels[here] != 0) {
                if (isSpeckle[static_cast<size_t>(labels[here])]) {
                    row[x] = static_cast<T>(newValue);
                    confRow[x] = 0;
                }
                continue;
            }
            // Grow a new region from this pixel, depth first, as OpenCV does.
            ++label;
            labels[here] = label;
            size_t top = 0;
            wave[top++] = x;
            wave[top++] = y;
            int32_t count = 0;
            while (top > 0) {
                const int32_t py = wave[--top];
                const int32_t px = wave[--top];
                ++count;
                const T* dpp = base + static_cast<size_t>(py) * step + px;
                int32_t* lpp = labels + static_cast<size_t>(py) * width + px;
                const int32_t dp = *dpp;
                // Neighbour at offset (ox, oy), its pixel `dq` and label slot `lq`.
                auto visit = [&](int32_t ox, int32_t oy, const T* dq, int32_t* lq) {
                    if (*lq != 0) return;
                    const int32_t v = *dq;
                    if (v == newValue || std::abs(dp - v) > maxDiff) return;
                    *lq = label;
                    wave[top++] = px + ox;
                    wave[top++] = py + oy;
                };
                if (py < height - 1) visit(0, 1, dpp + step, lpp + width);
                if (py > 0) visit(0, -1, dpp - step, lpp - width);
                if (px < width - 1) visit(1, 0, dpp + 1, lpp + 1);
                if (px > 0) visit(-1, 0, dpp - 1, lpp - 1);
            }
            const bool small = count <= maxSpeckleSize;
            isSpeckle[static_cast<size_t>(label)] = small ? 1 : 0;
            if (small) {
                row[x] = static_cast<T>(newValue);
                confRow[x] = 0;
            }
        }
    }
}

}  // namespace

void FilterSpecklesWithConfidence(cv::Mat& disparity, cv::Mat& confidence, int32_t newValue,
                                  int32_t maxSpeckleSize, int32_t maxDiff, cv::Mat& buffer) {
    CV_Assert(confidence.type() == CV_32SC1 && confidence.size() == disparity.size());
    if (disparity.type() == CV_16SC1) {
        FilterSpecklesImpl<int16_t>(disparity, confidence, newValue, maxSpeckleSize, maxDiff, buffer);
    } else {
        CV_Assert(disparity.type() == CV_8UC1);
        FilterSpecklesImpl<uint8_t>(disparity, confidence, newValue, maxSpeckleSize, maxDiff, buffer);
    }
}

}  // namespace ospcv
