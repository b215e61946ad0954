// What other sensors give, made from set-a's prints: contrast and gamma
// changes, hard clipping, dry prints with broken ridges, noise and another
// ridge period. For fp_degrade and the evaluation's test.
#ifndef FP_EVAL_PRINT_DEGRADATIONS_H
#define FP_EVAL_PRINT_DEGRADATIONS_H

#include <cmath>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace fp_examples {

struct Degradation {
    const char* name;
    enum Kind { Contrast, Gamma, Clip, Dry, Noise, Period } kind;
    double amount;  // contrast or gamma factor, noise sigma, period factor
};

// The degradations the evaluation reports; the mild ones first.
const Degradation kDegradations[] = {
    {"gamma-0.7", Degradation::Gamma, 0.7},     {"gamma-1.4", Degradation::Gamma, 1.4},
    {"noise-8", Degradation::Noise, 8},         {"period-0.9", Degradation::Period, 0.9},
    {"period-1.1", Degradation::Period, 1.1},   {"gamma-0.5", Degradation::Gamma, 0.5},
    {"gamma-2", Degradation::Gamma, 2},         {"contrast-0.5", Degradation::Contrast, 0.5},
    {"contrast-2", Degradation::Contrast, 2},   {"clipped", Degradation::Clip, 4},
    {"dry", Degradation::Dry, 0},               {"period-0.85", Degradation::Period, 0.85},
    {"period-1.15", Degradation::Period, 1.15},
};

// `image` (8-bit grey) degraded; `seed` draws the noise.
inline cv::Mat Degrade(const cv::Mat& image, const Degradation& d, uint64_t seed) {
    cv::Mat out;
    switch (d.kind) {
        case Degradation::Gamma: {
            cv::Mat lut(1, 256, CV_8U);
            for (int v = 0; v < 256; ++v) lut.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(255.0 * std::pow(v / 255.0, d.amount));
            cv::LUT(image, lut, out);
            break;
        }
        case Degradation::Contrast:
        case Degradation::Clip:
            // About the print's mean grey; clipping is a contrast high enough to saturate most pixels.
            image.convertTo(out, CV_8U, d.amount, (1.0 - d.amount) * cv::mean(image)[0]);
            break;
        case Degradation::Dry: {
            // Ridges (darker than their 15 x 15 neighbourhood) thinned by one pixel, so that
            // narrow stretches break; the print becomes two-level.
            cv::Mat ridges;
            cv::adaptiveThreshold(image, ridges, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 15, 0);
            cv::erode(ridges, ridges, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)));
            out = cv::Mat(image.size(), CV_8U, cv::Scalar(220));
            out.setTo(40, ridges);
            break;
        }
        case Degradation::Noise: {
            cv::Mat noise(image.size(), CV_32F);
            cv::RNG rng(seed);
            rng.fill(noise, cv::RNG::NORMAL, 0, d.amount);
            cv::Mat f;
            image.convertTo(f, CV_32F);
            f += noise;
            f.convertTo(out, CV_8U);
            break;
        }
        case Degradation::Period:
            cv::resize(image, out, cv::Size(), d.amount, d.amount, d.amount < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
            break;
    }
    return out;
}

}  // namespace fp_examples

#endif
