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

// The speckle filter's work memory, two ints per pixel in the caller's
// buffer. A region is labelled band by band: `parent` links a pixel to an
// earlier pixel of its band's part of the region (-1: invalid), the part's
// band root being its own parent. At a band root, `link` holds the pixel
// count of its part (at least 1) or, once the part is joined across a band
// seam to a part of an earlier root r, -(r + 1); at the root of a whole
// region it counts the whole region.
struct SpeckleWork {
    int32_t* parent;
    int32_t* link;
};

// Root of `i` in a forest whose links point to lower indices, halving the path.
int32_t FindRoot(int32_t* parent, int32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The root of the whole region of band root `r`.
int32_t RegionRoot(const int32_t* link, int32_t r) {
    while (link[r] < 0) r = -link[r] - 1;
    return r;
}

// Labels rows [y0, y1) on their own: each pixel is joined to its left and
// upper neighbours within the band when their disparities differ by at most
// maxDiff, and band roots count their pixels.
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
                    w.link[root] += w.link[other];
                }
            }
            if (root < 0) {
                root = y * width + x;
                w.link[root] = 0;
            }
            parent[x] = root;
            ++w.link[root];
            leftRoot = root;
        }
    }
}

// Joins the parts of regions that meet across the seam between row y - 1 and
// row y, adding up their counts at the region's root.
template <typename T>
void MergeSeam(const cv::Mat& image, int32_t y, int32_t maxDiff, const SpeckleWork& w) {
    const int32_t width = image.cols;
    const T* row = image.ptr<T>(y);
    const T* up = image.ptr<T>(y - 1);
    const int32_t* parent = w.parent + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
        if (parent[x] < 0 || parent[x - width] < 0) continue;
        if (std::abs(static_cast<int32_t>(row[x]) - static_cast<int32_t>(up[x])) > maxDiff) continue;
        int32_t a = RegionRoot(w.link, FindRoot(w.parent, parent[x]));
        int32_t b = RegionRoot(w.link, FindRoot(w.parent, parent[x - width]));
        if (a == b) continue;
        if (b < a) std::swap(a, b);
        w.link[a] += w.link[b];
        w.link[b] = -(a + 1);
    }
}

// Clears the pixels of rows [y0, y1) whose region is a speckle. Paths are
// shortened only within the band; counts and seam links are only read, so
// bands run side by side.
template <typename T>
void ClearSpeckles(cv::Mat& image, cv::Mat& confidence, int32_t y0, int32_t y1, int32_t newValue,
                   int32_t maxSpeckleSize, const SpeckleWork& w) {
    const int32_t width = image.cols;
    int32_t lastParent = -1;
    bool lastSmall = false;
    for (int32_t y = y0; y < y1; ++y) {
        T* row = image.ptr<T>(y);
        int32_t* confRow = confidence.ptr<int32_t>(y);
        const int32_t* parent = w.parent + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t p = parent[x];
            if (p < 0) continue;
            if (p != lastParent) {
                lastParent = p;
                lastSmall = w.link[RegionRoot(w.link, FindRoot(w.parent, p))] <= maxSpeckleSize;
            }
            if (lastSmall) {
                row[x] = static_cast<T>(newValue);
                confRow[x] = 0;
            }
        }
    }
}

}  // namespace

SpeckleRegions::SpeckleRegions(cv::Mat& buffer, int32_t width, int32_t height) {
    const size_t pixels = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    CV_Assert(pixels < static_cast<size_t>(INT32_MAX));  // pixel indices are int32
    // A row per pixel keeps every dimension within int.
    if (pixels != 0 && (!buffer.isContinuous() || buffer.total() * buffer.elemSize() < pixels * sizeof(int32_t) * 2)) {
        buffer.create(static_cast<int>(pixels), 2, CV_32SC1);
    }
    parent_ = pixels != 0 ? reinterpret_cast<int32_t*>(buffer.data) : nullptr;
    link_ = pixels != 0 ? parent_ + pixels : nullptr;
}

void SpeckleRegions::LabelRows(const cv::Mat& disparity, int32_t y0, int32_t y1, int32_t newValue,
                               int32_t maxDiff) const {
    const SpeckleWork w{parent_, link_};
    if (disparity.type() == CV_16SC1) {
        LabelBand<int16_t>(disparity, y0, y1, newValue, maxDiff, w);
    } else {
        CV_Assert(disparity.type() == CV_8UC1);
        LabelBand<uint8_t>(disparity, y0, y1, newValue, maxDiff, w);
    }
}

void SpeckleRegions::JoinAt(const cv::Mat& disparity, int32_t y, int32_t maxDiff) const {
    const SpeckleWork w{parent_, link_};
    if (disparity.type() == CV_16SC1) {
        MergeSeam<int16_t>(disparity, y, maxDiff, w);
    } else {
        MergeSeam<uint8_t>(disparity, y, maxDiff, w);
    }
}

void SpeckleRegions::ClearRows(cv::Mat& disparity, cv::Mat& confidence, int32_t y0, int32_t y1, int32_t newValue,
                               int32_t maxSpeckleSize) const {
    const SpeckleWork w{parent_, link_};
    if (disparity.type() == CV_16SC1) {
        ClearSpeckles<int16_t>(disparity, confidence, y0, y1, newValue, maxSpeckleSize, w);
    } else {
        ClearSpeckles<uint8_t>(disparity, confidence, y0, y1, newValue, maxSpeckleSize, w);
    }
}

void FilterSpecklesWithConfidence(const BandEngines& engines, cv::Mat& disparity, cv::Mat& confidence,
                                  int32_t newValue, int32_t maxSpeckleSize, int32_t maxDiff, cv::Mat& buffer) {
    CV_Assert(confidence.type() == CV_32SC1 && confidence.size() == disparity.size());
    CV_Assert(disparity.type() == CV_16SC1 || disparity.type() == CV_8UC1);
    const int32_t height = disparity.rows;
    if (disparity.total() == 0) return;
    const SpeckleRegions regions(buffer, disparity.cols, height);

    // Regions are the connected sets of the pixel graph, whatever order
    // labels them: bands are labelled apart, then joined at their seams.
    int32_t workers = 0;
    for (int32_t e = 0; e < engines.Count(); ++e) workers += static_cast<int32_t>(mcvParallelEngineCores(engines[e]));
    const BandPlan plan = CountedBands(std::max(workers, 1), height);
    const int32_t bands = engines.Count() == 0 ? 1 : plan.count;
    RunBands(engines, plan, height, [&](const BandRows& band) {
        regions.LabelRows(disparity, band.first, band.end, newValue, maxDiff);
    });
    for (int32_t i = 1; i < bands; ++i) {
        const int32_t y = std::min(i * plan.rowsPerBand, height);
        if (y > 0 && y < height && y != std::min((i - 1) * plan.rowsPerBand, height)) regions.JoinAt(disparity, y, maxDiff);
    }
    RunBands(engines, plan, height, [&](const BandRows& band) {
        regions.ClearRows(disparity, confidence, band.first, band.end, newValue, maxSpeckleSize);
    });
}

}  // namespace ospcv
