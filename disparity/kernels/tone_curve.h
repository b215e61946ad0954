// Tone curves (256-entry level tables) and the matching of one plane's
// brightness or histogram to another's, on the calling thread.
#ifndef DISPARITY_KERNELS_TONE_CURVE_H
#define DISPARITY_KERNELS_TONE_CURVE_H

#include <cstdint>

#include <opencv2/core.hpp>

// Logarithmic curve that lifts the dark levels: reaches 255 at `limit`;
// the identity for a gain of 1 or below (or not a number).
void BuildLogToneLut(double gain, double limit, uint8_t curve[256]);
// Power curve: entry i = 255 (i / 255)^exponent, rounded; above 1 darkens.
void BuildGammaLut(float exponent, uint8_t curve[256]);
// Histogram of a grid of samples (every (width / 640)-th row and column when
// wider than 640 pixels, else every pixel) and their sum / (samples + 1);
// 0 and an empty histogram for a height or width below 1.
int32_t SampledMeanHistogram(const uint8_t* plane, int32_t pitch, int32_t width, int32_t height,
                             int32_t histogram[256]);
// 100 x (target mean through the curve) / (reference mean + 1), in percent.
int32_t BrightnessMatchScore(const uint8_t curve[256], const int32_t reference[256], const int32_t target[256]);
// Brings the target's mean level to the reference's through a searched log
// (target darker) or gamma (target brighter) curve, smoothed, applied in
// place. Means within a twentieth of the reference's leave it as it is.
// 0; 2 when either plane is not an 8-bit single-channel matrix.
int32_t MatchBrightness(const cv::Mat& reference, cv::Mat& target);
// Maps the target's sampled histogram onto the reference's (each sampled on
// its own size, every second row and column), in place.
void MatchHistogram(const cv::Mat& reference, cv::Mat& target);

#endif
