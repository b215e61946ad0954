/*
 * Picks a low and a high level of an 8-bit map from a 256-level histogram of a quarter sample of
 * its pixels. It scans that histogram upward for the low level and downward for the high one.
 */
#include "percentiles.h"

#include <algorithm>

#include <opencv2/core/mat.hpp>

namespace {

constexpr int32_t kLevels = 256;
constexpr int64_t kPerMille = 1000;

}  // namespace

int32_t HistPercentile(const PercentileHistogram& histogram, int32_t permille) {
    // 64-bit: a large map's sample count times 1000 does not fit 32 bits.
    const int64_t n = histogram.total;
    if (permille <= 500) {
        // Rounded threshold: n = 1000 and permille 50 give T = 50, so the result is the level of
        // the 51st smallest sample. When n = 0, no sum passes 0 and 255 comes back.
        const int64_t threshold = (permille * n + kPerMille / 2) / kPerMille;
        int64_t sum = 0;
        for (int32_t v = 0; v < kLevels; ++v) {
            sum += histogram.counts[v];
            if (sum > threshold) return v;
        }
        return kLevels - 1;
    }
    const int64_t threshold = ((kPerMille - permille) * n + kPerMille / 2) / kPerMille;
    int64_t sum = 0;
    for (int32_t v = kLevels - 1; v >= 0; --v) {
        sum += histogram.counts[v];
        if (sum > threshold) return v;
    }
    return 0;
}

void MapPercentiles(const cv::Mat& map, int32_t* low, int32_t* high, int32_t permille) {
    // Kept to 0 .. 100, so low is at most the 10th percentile and high at least the 90th.
    const int32_t q = std::clamp(permille, 0, 100);
    PercentileHistogram histogram{};
    histogram.bins = kLevels;
    if (map.dims == 2 && map.type() == CV_8UC1 && map.data != nullptr) {
        const int32_t sampledRows = map.rows / 2;
        const int32_t sampledColumns = map.cols / 2;
        // Four partial histograms: a map's long runs of one value would
        // otherwise make every count wait for the one before.
        int32_t partial[4][kLevels] = {};
        for (int32_t i = 0; i < sampledRows; ++i) {
            const uint8_t* row = map.ptr<uint8_t>(2 * i);
            int32_t j = 0;
            // j counts sampled columns and reads pixel 2j, so each step covers pixels 2j to 2j +
            // 6; the leftover columns go into partial[0].
            for (; j + 4 <= sampledColumns; j += 4) {
                ++partial[0][row[2 * j]];
                ++partial[1][row[2 * j + 2]];
                ++partial[2][row[2 * j + 4]];
                ++partial[3][row[2 * j + 6]];
            }
            for (; j < sampledColumns; ++j) ++partial[0][row[2 * j]];
        }
        for (int32_t v = 0; v < kLevels; ++v) {
            histogram.counts[v] += partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
        }
        // Equals the sum of the merged counts; a map that fails the check keeps total 0.
        histogram.total = (map.rows / 2) * (map.cols / 2);
    }
    if (low != nullptr) *low = HistPercentile(histogram, q);
    if (high != nullptr) *high = HistPercentile(histogram, 1000 - q);
}
