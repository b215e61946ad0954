// What enrolment and identification of real windows need, in tests, the
// evaluation and the benches: sessions on pellorfp's sensors, images from
// real windows, packed bytes, and the calls whose form the versions differ in.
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

// The calls whose form the two versions differ in, one form for the tests.
inline EnrolSession* StartSession(int32_t* count) {
#if FPM_OLDER_VERSION
    return enrolStart(count);
#else
    return enrolStartEx(count);
#endif
}

inline int32_t Unpack(const uint8_t* data, int32_t length, TemplateHandle** out) {
#if FPM_OLDER_VERSION
    return templateUnPack(data, length, length, out);
#else
    return templateUnPack(data, length, out);
#endif
}

// Identifies at `mode` with the study (the older version's in the same call,
// the newer one's right after): the index, or -1; *update what the template learnt.
inline int32_t IdentifyAndStudy(SensorImage* image, TemplateHandle** candidates, int32_t count, int32_t mode,
                                int32_t* update) {
    ImageResult result{};
    int32_t index = -1;
    int32_t ratio = 0;
#if FPM_OLDER_VERSION
    identifyImage(image, candidates, count, &index, &ratio, &result, update, mode, 1);
#else
    identifyImage(image, candidates, count, &index, &ratio, &result, mode, 1);
    pz_templateStudy(update);
#endif
    return index;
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
