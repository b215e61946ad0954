#include "stereo_confidence.h"

#include <algorithm>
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

// The speckle filter's work memory, three ints per pixel in the caller's
// buffer. A region is labelled band by band: `parent` links a pixel to an
// earlier pixel of its band's part of the region (-1: invalid) and, after the
// band is flattened, to the first pixel of that part, its band root. At band
// roots, `size` counts the part and `merged` links parts joined across band
// seams; at the root of a merged region `size` counts the whole region.
struct SpeckleWork {
    int32_t* parent;
    int32_t* size;
    int32_t* merged;
};

// Root of `i` in a forest whose links point to lower indices, halving the path.
int32_t FindRoot(int32_t* links, int32_t i) {
    while (links[i] != i) {
        links[i] = links[links[i]];
        i = links[i];
    }
    return i;
}

// Labels rows [y0, y1) on their own: each pixel is joined to its left and
// upper neighbours within the band when their disparities differ by at most
// maxDiff; then every pixel links straight to its band root, and band roots
// count their pixels.
template <typename T>
void LabelBand(const cv::Mat& image, int32_t y0, int32_t y1, int32_t newValue, int32_t maxDiff,
               const SpeckleWork& w) {
    const int32_t width = image.cols;
    for (int32_t y = y0; y < y1; ++y) {
        const T* row = image.ptr<T>(y);
        const T* up = y > y0 ? image.ptr<T>(y - 1) : nullptr;
        int32_t* parent = w.parent + static_cast<size_t>(y) * width;
        int32_t leftRoot = -1;  // root of the left neighbour, -1 when it is invalid
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = row[x];
            if (v == newValue) {
                parent[x] = -1;
                leftRoot = -1;
                continue;
            }
            int32_t root = leftRoot >= 0 && std::abs(v - static_cast<int32_t>(row[x - 1])) <= maxDiff ? leftRoot : -1;
            if (up != nullptr && parent[x - width] >= 0 && std::abs(v - static_cast<int32_t>(up[x])) <= maxDiff) {
                int32_t other = FindRoot(w.parent, parent[x - width]);
                if (root < 0) {
                    root = other;
                } else if (other != root) {
                    if (other < root) std::swap(other, root);
                    w.parent[other] = root;  // the lower index stays the root
                }
            }
            if (root < 0) root = y * width + x;
            parent[x] = root;
            leftRoot = root;
        }
    }
    // Links point to lower indices, so in index order a pixel's parent
    // already links to its root.
    const int32_t first = y0 * width, end = y1 * width;
    for (int32_t i = first; i < end; ++i) {
        int32_t root = w.parent[i];
        if (root < 0) continue;
        if (root == i) {
            w.size[i] = 0;
            w.merged[i] = i;
        } else {
            root = w.parent[root];
            w.parent[i] = root;
        }
        ++w.size[root];
    }
}

// Joins the parts of regions that meet across the seam between row y - 1 and
// row y, adding up their sizes at the merged root.
template <typename T>
void MergeSeam(const cv::Mat& image, int32_t y, int32_t maxDiff, const SpeckleWork& w) {
    const int32_t width = image.cols;
    const T* row = image.ptr<T>(y);
    const T* up = image.ptr<T>(y - 1);
    const int32_t* parent = w.parent + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
        if (parent[x] < 0 || parent[x - width] < 0) continue;
        if (std::abs(static_cast<int32_t>(row[x]) - static_cast<int32_t>(up[x])) > maxDiff) continue;
        int32_t a = FindRoot(w.merged, parent[x]), b = FindRoot(w.merged, parent[x - width]);
        if (a == b) continue;
        if (b < a) std::swap(a, b);
        w.merged[b] = a;
        w.size[a] += w.size[b];
    }
}

// Clears the pixels of rows [y0, y1) whose merged region is a speckle. Only
// reads the links, so bands run side by side.
template <typename T>
void ClearSpeckles(cv::Mat& image, cv::Mat& confidence, int32_t y0, int32_t y1, int32_t newValue,
                   int32_t maxSpeckleSize, const SpeckleWork& w) {
    const int32_t width = image.cols;
    int32_t lastRoot = -1;
    bool lastSmall = false;
    for (int32_t y = y0; y < y1; ++y) {
        T* row = image.ptr<T>(y);
        int32_t* confRow = confidence.ptr<int32_t>(y);
        const int32_t* parent = w.parent + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t root = parent[x];
            if (root < 0) continue;
            if (root != lastRoot) {
                int32_t top = root;
                while (w.merged[top] != top) top = w.merged[top];
                lastRoot = root;
                lastSmall = w.size[top] <= maxSpeckleSize;
            }
            if (lastSmall) {
                row[x] = static_cast<T>(newValue);
                confRow[x] = 0;
            }
        }
    }
}

template <typename T>
void FilterSpecklesImpl(const BandEngines& engines, cv::Mat& image, cv::Mat& confidence, int32_t newValue,
                        int32_t maxSpeckleSize, int32_t maxDiff, cv::Mat& buffer) {
    const int32_t width = image.cols, height = image.rows;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (pixels == 0) return;
    CV_Assert(pixels < static_cast<size_t>(INT32_MAX));  // pixel indices are int32
    const size_t bytes = pixels * sizeof(int32_t) * 3;
    if (!buffer.isContinuous() || buffer.total() * buffer.elemSize() < bytes) {
        buffer.create(1, static_cast<int>(bytes), CV_8UC1);
    }
    int32_t* block = reinterpret_cast<int32_t*>(buffer.data);
    const SpeckleWork w{block, block + pixels, block + 2 * pixels};

    // Regions are the connected sets of the pixel graph, whatever order
    // labels them: bands are labelled apart, then joined at their seams.
    int32_t workers = 0;
    for (int32_t e = 0; e < engines.Count(); ++e) workers += static_cast<int32_t>(mcvParallelEngineCores(engines[e]));
    const BandPlan plan = CountedBands(std::max(workers, 1), height);
    const int32_t bands = engines.Count() == 0 ? 1 : plan.count;
    RunBands(engines, plan, height, [&](const BandRows& band) {
        LabelBand<T>(image, band.first, band.end, newValue, maxDiff, w);
    });
    for (int32_t i = 1; i < bands; ++i) {
        const int32_t y = std::min(i * plan.rowsPerBand, height);
        if (y > 0 && y < height && y != std::min((i - 1) * plan.rowsPerBand, height)) {
            MergeSeam<T>(image, y, maxDiff, w);
        }
    }
    RunBands(engines, plan, height, [&](const BandRows& band) {
        ClearSpeckles<T>(image, confidence, band.first, band.end, newValue, maxSpeckleSize, w);
    });
}

}  // namespace

void FilterSpecklesWithConfidence(const BandEngines& engines, cv::Mat& disparity, cv::Mat& confidence,
                                  int32_t newValue, int32_t maxSpeckleSize, int32_t maxDiff, cv::Mat& buffer) {
    CV_Assert(confidence.type() == CV_32SC1 && confidence.size() == disparity.size());
    if (disparity.type() == CV_16SC1) {
        FilterSpecklesImpl<int16_t>(engines, disparity, confidence, newValue, maxSpeckleSize, maxDiff, buffer);
    } else {
        CV_Assert(disparity.type() == CV_8UC1);
        FilterSpecklesImpl<uint8_t>(engines, disparity, confidence, newValue, maxSpeckleSize, maxDiff, buffer);
    }
}

}  // namespace ospcv
