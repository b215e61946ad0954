// What the enrolment and template tests share: sessions on pellorfp's
// sensors, images from real windows, packed bytes.
#ifndef FPM_ENROL_SUPPORT_H
#define FPM_ENROL_SUPPORT_H

#include <cstdint>
#include <vector>

#include "finger_windows.h"
#include "fp_matcher.h"

namespace fpm_test {

// Parameter sets: 4 is chip type 1 (60 x 128), 5 chip type 8 (88 x 108).
constexpr int32_t kSetType1 = 4;
constexpr int32_t kSetType8 = 5;

// An 8-bit image record over a window's pixels (the window must outlive it).
inline SensorImage ImageOf(const fptest::Window& w) {
    SensorImage image{};
    image.buffer = const_cast<uint8_t*>(w.pixels.data);
    image.width = static_cast<int16_t>(w.pixels.cols);
    image.height = static_cast<int16_t>(w.pixels.rows);
    image.ppi = 500;
    image.bits_per_pixels = 8;
    image.channels = 1;
    image.capacity = static_cast<uint32_t>(w.pixels.total());
    image.frame_count = 1;
    image.quality = 60;
    image.coverage = 90;
    return image;
}

// The template's packed bytes, in a buffer of exactly the predicted size.
inline std::vector<uint8_t> Packed(TemplateHandle* handle) {
    std::vector<uint8_t> bytes(static_cast<size_t>(templateGetPackedSize(handle)));
    if (bytes.empty() || templatePack(handle, bytes.data()) != FP_MATCHER_OK) return {};
    return bytes;
}

inline std::vector<uint8_t> Packed(EnrolSession* session) {
    TemplateHandle* handle = nullptr;
    if (enrolGetTemplate(session, &handle) != FP_MATCHER_OK) return {};
    return Packed(handle);
}

// Windows of one finger: impressions 1 to 4 at three places each.
inline std::vector<fptest::Window> TwelveWindows(int finger, cv::Size size) {
    std::vector<fptest::Window> out;
    for (int impression = 1; impression <= 4; ++impression) {
        const fptest::Impression im = fptest::LoadFinger(finger, impression);
        for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right}) {
            fptest::WindowSpec spec;
            spec.size = size;
            spec.place = place;
            out.push_back(fptest::CutWindow(im, spec));
        }
    }
    return out;
}

}  // namespace fpm_test

#endif
