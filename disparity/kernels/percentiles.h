// Lower and upper percentiles of an 8-bit map from a histogram of its even
// rows and even columns (a quarter of the pixels), on the calling thread.
#ifndef DISPARITY_KERNELS_PERCENTILES_H
#define DISPARITY_KERNELS_PERCENTILES_H

#include <cstdint>

namespace cv {
class Mat;
}

struct PercentileHistogram {
    int32_t counts[256];
    int32_t bins;   // 256
    int32_t total;  // sum of the counts
};

// The level at `permille` of the histogram: for p <= 500 the smallest level
// with more than T = (p * N + 500) / 1000 samples at or below it (255 if none),
// for p > 500 the largest level with more than T = ((1000 - p) * N + 500) / 1000
// samples at or above it (0 if none).
int32_t HistPercentile(const PercentileHistogram& histogram, int32_t permille);

// low = HistPercentile(q), high = HistPercentile(1000 - q) with q = permille
// limited to 0 .. 100. Both outputs are always written (when not null); a map
// with no sampled pixel, or one that is not a one-channel 8-bit matrix, gives
// low = 255 and high = 0.
void MapPercentiles(const cv::Mat& map, int32_t* low, int32_t* high, int32_t permille);

#endif
