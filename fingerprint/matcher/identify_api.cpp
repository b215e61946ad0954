// The wrapper's identification and study: an image is identified against a
// list of templates, and the template it matched may then learn it.
#include <cstdint>

#include "cpl.h"
#include "feature.h"
#include "finger_template.h"
#include "fp_matcher.h"
#include "library_state.h"
#include "qsee/qsee_core.h"
#include "recognition.h"

using namespace fpm;

namespace {

int32_t Elapsed(uint64_t since) { return static_cast<int32_t>(qsee_get_uptime() - since); }

void ReleaseProbe() {
    FreeFeature(State().heldProbe);
    State().heldProbe = nullptr;
}

// Nothing held: the probe released, no match.
int32_t ReleaseAll(int32_t code) {
    ReleaseProbe();
    State().heldMatch = nullptr;
    return code;
}

// r's template result: its low byte with its sign.
int32_t TemplateResult(int32_t r) {
    if (r > 0) return r & 0xFF;
    return -static_cast<int32_t>((0u - static_cast<uint32_t>(r)) & 0xFFu);
}

// The identification both versions share: the probe and the match are held after it.
int32_t Identify(SensorImage* image, TemplateHandle** candidates, int32_t count, int32_t* index, int32_t* ratio,
                 ImageResult* result, int32_t mode, int32_t studyFlag) {
    State().heldMatch = nullptr;
    if (image == nullptr || candidates == nullptr || index == nullptr || ratio == nullptr || result == nullptr) {
        FPM_LOGE("PQ_BAD_PARAM");
        return FP_MATCHER_BAD_PARAM;
    }
    *ratio = 0;
    *index = -1;
    if (image->buffer == nullptr) {
        FPM_LOGE("image buffer is NULL");
        return FP_MATCHER_BAD_PARAM;
    }
    if (image->bits_per_pixels != 8 || image->channels != 1 || image->frame_count == 0) {
        FPM_LOGE("PQ_NOSUPPORT_IMAGE : %d %d %d", image->bits_per_pixels, image->channels, image->frame_count);
        return FP_MATCHER_BAD_PARAM;
    }
    if (candidates[0] == nullptr) {
        FPM_LOGE("identifyImage: candidates[0] is NULL");
        return FP_MATCHER_BAD_PARAM;
    }
    const FingerTemplate* first = candidates[0]->pFingerTemplate;
    if (first == nullptr) {
        FPM_LOGE("identifyImage: candidates[0]->pFingerTemplate is NULL");
        return FP_MATCHER_BAD_PARAM;
    }
    if (count < 1) {
        FPM_LOGE("PQ_NO_Candidate");
        return FP_MATCHER_BAD_PARAM;
    }
    // The copy and the extraction read width x height bytes of the first
    // candidate's sensor.
    if (!ImageOfSensor(image, first)) {
        FPM_LOGE("PQ_NOSUPPORT_IMAGE : %d x %d", image->width, image->height);
        return FP_MATCHER_BAD_PARAM;
    }

    const uint64_t start = qsee_get_uptime();
    // A probe an earlier call left unstudied goes now.
    ReleaseProbe();
    const uint32_t bytes = static_cast<uint32_t>(image->width * image->height);
    auto* pixels = static_cast<uint8_t*>(pz_Malloc(bytes));
    if (pixels == nullptr) return FP_MATCHER_NO_MEMORY;
    pz_Memcpy(pixels, image->buffer, bytes);
    result->quality = image->quality;
    result->coverage = image->coverage;
    FingerFeature* probe = nullptr;
    const int32_t extracted = getFeature(&probe, pixels, image->width, image->height, image->quality,
                                         image->coverage, kModeVerify, first, image->pnLiveData);
    pz_Free(pixels);
    FPM_LOGD("ALGO Verify: [getFeature]=%d", static_cast<int>(Elapsed(start)));
    if (extracted != kOk) return extracted == kErrNoMemory ? FP_MATCHER_NO_MEMORY : FP_MATCHER_FAILED;
    State().heldProbe = probe;

    int32_t r = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (candidates[i] == nullptr || candidates[i]->pFingerTemplate == nullptr) {
            FPM_LOGE("template[%d] is NULL", static_cast<int>(i));
            return FP_MATCHER_BAD_PARAM;
        }
        FingerTemplate* t = candidates[i]->pFingerTemplate;
        const uint64_t recognising = qsee_get_uptime();
        // A gate refusal or a chip type recognition passes over leaves r
        // unwritten: no match.
        r = 0;
        const int32_t recognised =
            fingerFeatureRecognition(&r, probe, t, mode, studyFlag, &State().study, &image->liveValue);
        FPM_LOGD("ALGO Verify: [FeatureRecognition]=%d", static_cast<int>(Elapsed(recognising)));
        if (recognised == kErrNoMemory) return ReleaseAll(FP_MATCHER_NO_MEMORY);
        if (TemplateResult(r) > 0) {
            *ratio = r;
            *index = i;
            State().heldMatch = t;
            FPM_LOGD("ALGO Verify: [VerifySum]=%d", static_cast<int>(Elapsed(start)));
            return FP_MATCHER_OK;
        }
    }
    *ratio = r;
    *index = -1;
    FPM_LOGD("ALGO Verify: [VerifySum]=%d", static_cast<int>(Elapsed(start)));
    return FP_MATCHER_OK;
}

// The held match learns the held probe: *nUpdate what it learnt. Both are released.
int32_t Study(int32_t* nUpdate) {
    *nUpdate = 0;
    int32_t out[2] = {0, -1};
    int32_t code = FP_MATCHER_OK;
    if (State().heldMatch != nullptr && State().heldProbe != nullptr) {
        const int32_t studied = studyFingerTemplate(State().heldMatch, State().heldProbe, &State().study, out, 1);
        if (studied == kOk) {
            *nUpdate = out[0];
        } else {
            out[0] = 0;
            out[1] = -1;
            code = studied == kErrNoMemory ? FP_MATCHER_NO_MEMORY : FP_MATCHER_FAILED;
        }
    }
    FPM_LOGD("pz_templateStudy: nUpdate = %d, nReplaceIdx = %d", static_cast<int>(out[0]), static_cast<int>(out[1]));
    // The study belongs to the recognition before it: a second call finds nothing.
    ResetStudyRecord(&State().study);
    return ReleaseAll(code);
}

}  // namespace

extern "C" {

#if !FPM_OLDER_VERSION
int32_t identifyImage(SensorImage* image, TemplateHandle** candidates, int32_t count, int32_t* index, int32_t* ratio,
                      ImageResult* result, int32_t mode, int32_t studyFlag) {
    return Identify(image, candidates, count, index, ratio, result, mode, studyFlag);
}

int32_t pz_templateStudy(int32_t* nUpdate) {
    if (nUpdate == nullptr) {
        FPM_LOGE("PQ_BAD_PARAM");
        return ReleaseAll(FP_MATCHER_BAD_PARAM);
    }
    return Study(nUpdate);
}
#else
int32_t identifyImage(SensorImage* image, TemplateHandle** candidates, int32_t count, int32_t* index,
                      int32_t* score, ImageResult* result, int32_t* update, int32_t threshold,
                      int32_t studyFlag) {
    if (update == nullptr) {
        FPM_LOGE("PQ_BAD_PARAM");
        return ReleaseAll(FP_MATCHER_BAD_PARAM);
    }
    *update = 0;
    if (studyFlag != 0 && studyFlag != 1) {
        FPM_LOGE("flagStudyEnable should be [0, 1]");
        return ReleaseAll(FP_MATCHER_BAD_PARAM);
    }
    const int32_t identified = Identify(image, candidates, count, index, score, result, threshold, studyFlag);
    if (identified != FP_MATCHER_OK || studyFlag == 0) return ReleaseAll(identified);
    // The match stands whatever the study gives: a study short of memory learns nothing.
    Study(update);
    return FP_MATCHER_OK;
}
#endif

}  // extern "C"
