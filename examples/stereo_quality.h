// How well a disparity map orders the depths of a scene against its ground
// truth, whatever scale or direction the map's values have.
//
// - rank correlation: Spearman's rho between map values and true disparity
//   over the pixels both know (ties share their mean rank);
// - out-of-order share: the fraction of pixels with a known true disparity
//   whose truth lies more than a tenth of the truth's range (1st to 99th
//   percentile) from the least-absolute-deviation monotone fit of truth on
//   map value (pooled adjacent violators, each pool at its median truth, in
//   the direction of the correlation), pixels without a map value counted as out
//   of order;
// - coverage: the share of those pixels that have a map value.
#ifndef EXAMPLES_STEREO_QUALITY_H
#define EXAMPLES_STEREO_QUALITY_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

#include <opencv2/core.hpp>

struct DisparityQuality {
    double rankCorrelation = 0.0;
    double outOfOrder = 1.0;
    double coverage = 0.0;
};

namespace stereo_quality {

// Ranks from 1, ties given their mean rank.
inline std::vector<double> Ranks(const std::vector<float>& values) {
    std::vector<int32_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return values[a] < values[b]; });
    std::vector<double> ranks(values.size());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j < order.size() && values[order[j]] == values[order[i]]) ++j;
        const double mean = 0.5 * static_cast<double>(i + j + 1);
        for (size_t k = i; k < j; ++k) ranks[order[k]] = mean;
        i = j;
    }
    return ranks;
}

inline double Pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n, mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

}  // namespace stereo_quality

// `values`: the map (any one-channel type, read as float); `known`: 8-bit,
// non-zero where the map has a value (empty: everywhere); `truth`: 8-bit true
// disparity of the map's size, 0 where unknown.
inline DisparityQuality MeasureDisparity(const cv::Mat& values, const cv::Mat& known, const cv::Mat& truth) {
    using namespace stereo_quality;
    cv::Mat v;
    values.convertTo(v, CV_32F);
    std::vector<float> mapValue, truthValue, allTruth;
    for (int32_t y = 0; y < truth.rows; ++y) {
        for (int32_t x = 0; x < truth.cols; ++x) {
            const uint8_t t = truth.at<uint8_t>(y, x);
            if (t == 0) continue;
            allTruth.push_back(t);
            if (!known.empty() && known.at<uint8_t>(y, x) == 0) continue;
            mapValue.push_back(v.at<float>(y, x));
            truthValue.push_back(t);
        }
    }
    DisparityQuality q;
    if (allTruth.empty() || mapValue.size() < 2) return q;
    q.coverage = static_cast<double>(mapValue.size()) / static_cast<double>(allTruth.size());
    q.rankCorrelation = Pearson(Ranks(mapValue), Ranks(truthValue));

    // Truth histogram per map value; pooled adjacent violators take the
    // median of their union (the least-absolute-deviation monotone fit).
    std::map<float, std::vector<int32_t>> byValue;
    for (size_t i = 0; i < mapValue.size(); ++i) {
        std::vector<int32_t>& histogram = byValue[mapValue[i]];
        if (histogram.empty()) histogram.assign(256, 0);
        ++histogram[static_cast<size_t>(truthValue[i])];
    }
    const double direction = q.rankCorrelation < 0 ? -1.0 : 1.0;
    struct Block {
        std::vector<int32_t> histogram;
        int64_t samples;
        size_t count;  // map values pooled
        double level;  // direction x median truth
    };
    auto median = [&](const Block& b) {
        int64_t seen = 0;
        for (int32_t t = 0; t < 256; ++t) {
            seen += b.histogram[static_cast<size_t>(t)];
            if (2 * seen >= b.samples) return direction * t;
        }
        return direction * 255;
    };
    std::vector<Block> blocks;
    for (auto& [key, histogram] : byValue) {
        Block b{histogram, 0, 1, 0.0};
        for (int32_t c : histogram) b.samples += c;
        b.level = median(b);
        blocks.push_back(std::move(b));
        while (blocks.size() > 1 && blocks[blocks.size() - 2].level > blocks.back().level) {
            Block last = std::move(blocks.back());
            blocks.pop_back();
            Block& prev = blocks.back();
            for (size_t t = 0; t < 256; ++t) prev.histogram[t] += last.histogram[t];
            prev.samples += last.samples;
            prev.count += last.count;
            prev.level = median(prev);
        }
    }
    std::map<float, double> fit;
    auto key = byValue.begin();
    for (const Block& b : blocks) {
        for (size_t k = 0; k < b.count; ++k, ++key) fit[key->first] = direction * b.level;
    }

    std::vector<float> sorted = allTruth;
    std::sort(sorted.begin(), sorted.end());
    const double range = sorted[sorted.size() * 99 / 100] - sorted[sorted.size() / 100];
    const double tolerance = 0.1 * std::max(range, 1.0);
    size_t wrong = allTruth.size() - mapValue.size();
    for (size_t i = 0; i < mapValue.size(); ++i) {
        if (std::abs(truthValue[i] - fit[mapValue[i]]) > tolerance) ++wrong;
    }
    q.outOfOrder = static_cast<double>(wrong) / static_cast<double>(allTruth.size());
    return q;
}

#endif
