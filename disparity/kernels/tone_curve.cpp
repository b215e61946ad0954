/*
 * Builds 256-entry level tables and uses them to pull one 8-bit plane toward another in place.
 * MatchBrightness samples both planes' histograms, steps a log curve (target darker) or gamma
 * curve (target brighter) until BrightnessMatchScore crosses 100, smooths that table and rewrites
 * the target through ApplyCurve. MatchHistogram maps each target level to a reference level by
 * cumulative histogram share, tapers and smooths that map, then applies it.
 */
#include "tone_curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "osim_types.h"

namespace {

// Widths above this are sampled with a stride of width / 640 in rows and columns alike: 1920
// columns give a stride of 3.
constexpr int32_t kMaxSampledColumns = 640;

// A curve entry from its rounded value, truncated; out-of-range values (from
// a limit or exponent that makes no sense) saturate.
uint8_t Level(double v) { return static_cast<uint8_t>(v >= 255 ? 255 : v > 0 ? static_cast<int32_t>(v) : 0); }

// An empty matrix passes whether or not its data pointer is null.
bool IsPlane(const cv::Mat& m) { return m.type() == CV_8UC1 && (m.data != nullptr || m.empty()); }

void ApplyCurve(const uint8_t curve[256], cv::Mat& plane) {
    for (int32_t y = 0; y < plane.rows; ++y) {
        uint8_t* row = plane.ptr(y);
        for (int32_t x = 0; x < plane.cols; ++x) row[x] = curve[row[x]];
    }
}

// Mean level of a histogram, truncated; 0 when it is empty.
int64_t HistogramMean(const int32_t h[256], const uint8_t* curve) {
    int64_t sum = 0, count = 0;
    for (int32_t i = 0; i < 256; ++i) {
        // With a null curve each level counts as itself; otherwise as the level the curve maps it
        // to.
        sum += int64_t{curve != nullptr ? curve[i] : i} * h[i];
        count += h[i];
    }
    return count != 0 ? sum / count : 0;
}

// Histogram of every second row and column; returns the samples counted.
int64_t EvenGridHistogram(const cv::Mat& m, int64_t h[256]) {
    std::fill(h, h + 256, 0);
    int64_t n = 0;
    for (int32_t y = 0; y < m.rows; y += 2) {
        const uint8_t* row = m.ptr(y);
        for (int32_t x = 0; x < m.cols; x += 2, ++n) ++h[row[x]];
    }
    return n;
}

}  // namespace

void BuildLogToneLut(double gain, double limit, uint8_t curve[256]) {
    if (!(gain > 1.0)) {
        for (int32_t i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(i);
        return;
    }
    // c works out to (gain - 1) / limit, so at i = limit the log term is log(gain) and v is 255.5:
    // with gain 2 and limit 248, entry 248 is 255 and all entries above it saturate.
    const double c = (gain * (1.0 / 255) - 1.0 / 255) * (255 / limit);
    const double scale = 255 / std::log(gain);
    for (int32_t i = 1; i < 256; ++i) {
        const double v = 0.5 + std::log(1 + c * i) * scale;
        curve[i] = Level(v);
    }
    // Entry 0 copies entry 1, as log(1) = 0 would keep black at 0 while its neighbours are lifted.
    curve[0] = curve[1];
}

void BuildGammaLut(float exponent, uint8_t curve[256]) {
    for (int32_t i = 0; i < 256; ++i) {
        // The constant is 1/255 rounded, so entry 255 comes to about 255.5 and truncates to 255.
        const float v = 0.5f + std::pow(static_cast<float>(i) * 0.003921569f, exponent) * 255.0f;
        curve[i] = Level(v);
    }
}

int32_t SampledMeanHistogram(const uint8_t* plane, int32_t pitch, int32_t width, int32_t height,
                             int32_t histogram[256]) {
    std::fill(histogram, histogram + 256, 0);
    if (plane == nullptr || width < 1 || height < 1) return 0;
    const int32_t step = width > kMaxSampledColumns ? width / kMaxSampledColumns : 1;
    int64_t sum = 0, count = 0;
    for (int32_t y = 0; y < height; y += step) {
        const uint8_t* row = plane + ptrdiff_t{y} * pitch;
        for (int32_t x = 0; x < width; x += step) {
            ++histogram[row[x]];
            sum += row[x];
            ++count;
        }
    }
    // Dividing by count + 1 makes small samples read low: four samples of 100 give 400 / 5 = 80.
    return static_cast<int32_t>(sum / (count + 1));
}

int32_t BrightnessMatchScore(const uint8_t curve[256], const int32_t reference[256], const int32_t target[256]) {
    const int64_t mr = HistogramMean(reference, nullptr);
    const int64_t mt = HistogramMean(target, curve);
    return static_cast<int32_t>(100 * mt / (mr + 1));
}

int32_t MatchBrightness(const cv::Mat& reference, cv::Mat& target) {
    if (!IsPlane(reference) || !IsPlane(target)) return OSP_ERR_INVALID_ARG;
    int32_t histR[256], histT[256];
    const int32_t a = SampledMeanHistogram(reference.data, static_cast<int32_t>(reference.step[0]), reference.cols,
                                           reference.rows, histR);
    const int32_t b =
        SampledMeanHistogram(target.data, static_cast<int32_t>(target.step[0]), target.cols, target.rows, histT);
    // a = 100 with b = 96 gives 100 > 80 and returns; b = 95 gives 100 > 100, false, so matching
    // goes on.
    if (a > 20 * std::abs(a - b)) return OSP_OK;

    uint8_t curve[256];
    if (a > b) {
        // Target darker: raise the gain of a log curve until the means meet.
        float gain = 1.2f, step = 0.2f;
        for (;;) {
            BuildLogToneLut(gain, 248, curve);
            const int32_t score = BrightnessMatchScore(curve, histR, histT);
            // Stops once the curved target mean reaches the reference's or the gain passes 30;
            // from a score of 91 the steps shrink to 0.1.
            if (score >= 100 || gain > 30) break;
            if (score >= 91) step = 0.1f;
            gain += step;
        }
    } else {
        // Target brighter: raise the exponent of a gamma curve.
        float exponent = 1.1f, step = 0.1f;
        for (;;) {
            BuildGammaLut(exponent, curve);
            const int32_t score = BrightnessMatchScore(curve, histR, histT);
            // Stops at a score of 100 or below, or once the exponent passes 2.2; from 109 down the
            // steps shrink to 0.05.
            if (score <= 100 || exponent > 2.2f) break;
            if (score <= 109) step = 0.05f;
            exponent += step;
        }
    }
    // Smooth with a window of up to 41 entries that shrinks toward the ends.
    uint8_t smooth[256];
    std::memcpy(smooth, curve, sizeof smooth);
    for (int32_t i = 0; i < 255; ++i) {
        // k is the half-width: i = 5 averages entries 0 to 10. Entries 0, 254 and 255 keep their
        // values, and averages read the unsmoothed curve.
        const int32_t k = std::min({i, 20, 254 - i});
        if (k == 0) continue;
        int32_t sum = 0;
        for (int32_t j = i - k; j <= i + k; ++j) sum += curve[j];
        smooth[i] = static_cast<uint8_t>(sum / (2 * k + 1));
    }
    ApplyCurve(smooth, target);
    return OSP_OK;
}

void MatchHistogram(const cv::Mat& reference, cv::Mat& target) {
    // Rejecting empty planes keeps nr and nt at least 1 for the divisions below.
    if (!IsPlane(reference) || !IsPlane(target) || reference.empty() || target.empty()) return;
    int64_t hr[256], ht[256];
    const double nr = static_cast<double>(EvenGridHistogram(reference, hr));
    const double nt = static_cast<double>(EvenGridHistogram(target, ht));
    double cr[256], ct[256];
    int64_t accR = 0, accT = 0;
    for (int32_t i = 0; i < 256; ++i) {
        accR += hr[i];
        accT += ht[i];
        cr[i] = static_cast<double>(accR) / nr;
        ct[i] = static_cast<double>(accT) / nt;
    }
    // Each target level goes to the first reference level whose cumulative
    // share is the smallest one not below the target's.
    int32_t m[256];
    for (int32_t i = 0; i < 256; ++i) {
        int32_t best = -1;
        double bestGap = 1.0;
        for (int32_t j = 0; j < 256; ++j) {
            const double gap = cr[j] - ct[i];
            // The strict comparison keeps the lowest j on ties.
            if (gap >= 0 && gap < bestGap) {
                bestGap = gap;
                best = j;
            }
        }
        // With no qualifying level, the previous level's mapping is reused, or 0 for level 0.
        m[i] = best >= 0 ? best : (i > 0 ? m[i - 1] : 0);
    }
    // Levels 0 to 15 become a rounded ramp up to m[16]: with m[16] = 40, level 8 maps to (320 + 8)
    // >> 4 = 20.
    for (int32_t i = 0; i < 16; ++i) m[i] = (m[16] * i + 8) >> 4;
    uint8_t out[256];
    out[0] = static_cast<uint8_t>((m[0] + m[1] + 1) >> 1);
    // A rounded 1-2-1 average of neighbouring levels, with 1-1 averages at both ends.
    for (int32_t i = 1; i < 255; ++i) out[i] = static_cast<uint8_t>((m[i - 1] + 2 * m[i] + m[i + 1] + 2) >> 2);
    out[255] = static_cast<uint8_t>((m[254] + m[255] + 1) >> 1);
    ApplyCurve(out, target);
}
