// The evaluation's steps, shared by the evaluation program and the tests that
// pin its figures: windows of set-a down the service's road, one packed
// template per finger from twelve windows, and an attempt that identifies a
// preprocessed window against a fresh unpack of a packed template.
#ifndef FPM_TEST_EVALUATION_H
#define FPM_TEST_EVALUATION_H

#include <cstdint>
#include <vector>

#include "enrol_support.h"
#include "finger_windows.h"
#include "fp_matcher.h"
#include "service_road.h"

namespace fpm_test {

// A preprocessed window: the 8-bit pixels, or none when the preprocessor refused the frame.
struct Preprocessed {
    bool ok = false;
    std::vector<uint8_t> pixels;
    SensorImage image{};
};

inline fptest::Window EvaluationWindow(int finger, int impression, fptest::Place place, cv::Size size) {
    fptest::WindowSpec spec;
    spec.size = size;
    spec.place = place;
    return fptest::CutWindow(fptest::LoadFinger(finger, impression), spec);
}

inline Preprocessed Preprocess(ServiceRoad& road, const fptest::Window& w, uint64_t seed) {
    Preprocessed p;
    p.ok = road.Image(w.pixels, seed, &p.pixels, &p.image) == FP_MATCHER_OK;
    return p;
}

// The places of a finger's twelve enrolment windows (impressions 1 to 4) and
// of an attempt's up to three tries (the service's retries).
const fptest::Place kEvaluationPlaces[] = {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right};

// A session of twelve images, fed with every image the preprocessor gave.
class EvaluationEnrolment {
public:
    EvaluationEnrolment() {
        int32_t room = 12;
        session_ = fpm_test::StartSession(&room);
        if (session_ != nullptr) session_->nMaxNum = 12;
    }
    ~EvaluationEnrolment() { enrolFinish(session_); }
    EvaluationEnrolment(const EvaluationEnrolment&) = delete;
    EvaluationEnrolment& operator=(const EvaluationEnrolment&) = delete;

    bool ok() const { return session_ != nullptr; }
    void Add(Preprocessed& p) {
        ImageResult result{};
        if (session_ != nullptr && p.ok) enrolAddImage(session_, &p.image, &result);
    }
    // The packed template (empty when there is none).
    std::vector<uint8_t> Packed() {
        TemplateHandle* handle = nullptr;
        if (session_ == nullptr || enrolGetTemplate(session_, &handle) != FP_MATCHER_OK) return {};
        std::vector<uint8_t> bytes(static_cast<size_t>(templateGetPackedSize(handle)));
        if (bytes.empty() || templatePack(handle, bytes.data()) != FP_MATCHER_OK) return {};
        return bytes;
    }

private:
    EnrolSession* session_ = nullptr;
};

// Whether the window matches the template at `mode` (the probe studied and
// the unpacked template released, as the service does).
inline bool IdentifyPacked(const std::vector<uint8_t>& packed, Preprocessed& p, int32_t mode) {
    if (!p.ok || packed.empty()) return false;
    TemplateHandle* h = nullptr;
    if (Unpack(packed.data(), static_cast<int32_t>(packed.size()), &h) != FP_MATCHER_OK) return false;
    int32_t update = 0;
    const int32_t index = IdentifyAndStudy(&p.image, &h, 1, mode, &update);
    templateDelete(h);
    return index == 0;
}

}  // namespace fpm_test

#endif
