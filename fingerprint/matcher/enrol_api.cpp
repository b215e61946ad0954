// The wrapper's enrolment calls and the library's heap functions.
#include <cstdint>
#include <initializer_list>

#include "cpl.h"
#include "feature.h"
#include "finger_template.h"
#include "library_state.h"
#include "params.h"
#include "qsee/qsee_core.h"
#include "records.h"
#include "registration.h"
#include "fp_matcher.h"

namespace fpm {
namespace {

// Follows the session, then its cell, then the handle; a null at any link gives null, which each
// caller turns into FP_MATCHER_BAD_PARAM.
FingerTemplate* SessionTemplate(const EnrolSession* session) {
    if (session == nullptr || session->phTemplate == nullptr || *session->phTemplate == nullptr) return nullptr;
    return (*session->phTemplate)->pFingerTemplate;
}

// Percent of the session's images registered, capped at 100: 3 of 8 gives 300 / 8 = 37, and 10 of
// 8 gives 125, returned as 100. Callers check that maxNum is at least 1 first.
int32_t Progress(int32_t used, int32_t maxNum) {
    const int32_t p = used * 100 / maxNum;
    return p < 100 ? p : 100;
}

// Uptime since `since`, cut to 32 bits for the timing logs.
int32_t Elapsed(uint64_t since) { return static_cast<int32_t>(qsee_get_uptime() - since); }

// Registers one image; the template is as it was unless this gives 0.
int32_t AddImage(EnrolSession* session, FingerTemplate* t, const SensorImage* image, const uint8_t* pixels) {
    const uint64_t start = qsee_get_uptime();
    FingerFeature* feature = nullptr;
    const int32_t extracted = getFeature(&feature, pixels, image->width, image->height, image->quality,
                                         image->coverage, kModeEnrol, t, image->pnLiveData);
    FPM_LOGD("ALGO Enroll: [getFeature]=%d", static_cast<int>(Elapsed(start)));
    if (extracted != kOk) return extracted == kErrNoMemory ? FP_MATCHER_NO_MEMORY : FP_MATCHER_FAILED;
    const uint64_t registering = qsee_get_uptime();
    int32_t r = 0;
    const int32_t registered = fingerFeatureRegister(&r, feature, t, &image->liveValue);
    FPM_LOGD("ALGO Enroll: [FeatureRegister]=%d", static_cast<int>(Elapsed(registering)));
    // The feature is released before the result is examined, so none of the returns below leaves
    // it allocated.
    FreeFeature(feature);
    // A liveness refusal counts as not live only when bits 16 to 23 of r are zero; with any of
    // them set it falls through to FP_MATCHER_FAILED below.
    if (registered == kErrLiveness && ((static_cast<uint32_t>(r) >> 16) & 0xFFu) == 0) {
        FPM_LOGE("fingerFeatureRegister retures 0x due to liveness failure%x\n", static_cast<unsigned>(registered));
        return FP_MATCHER_NOT_LIVE;
    }
    // A relation that could not be compared is no refusal of the image.
    if (registered == kErrNoMemory) return FP_MATCHER_NO_MEMORY;
    if (registered != kOk) {
        FPM_LOGE("fingerFeatureRegister retures 0x%x\n", static_cast<unsigned>(registered));
        return FP_MATCHER_FAILED;
    }
    // On success r carries two values as 100 minus a byte: r = 0x1E000014 gives nPreOverlay 100 -
    // 0x1E = 70 and nOverlay 100 - 0x14 = 80. Only on this path does nUsedNum grow.
    const uint32_t bytes = static_cast<uint32_t>(r);
    session->nPreOverlay = 100 - static_cast<int32_t>(bytes >> 24);
    session->nOverlay = 100 - static_cast<int32_t>(bytes & 0xFFu);
    session->nUsedNum = static_cast<int16_t>(session->nUsedNum + 1);
    FPM_LOGD("ALGO Enroll: [EnrollSum]=%d", static_cast<int>(Elapsed(start)));
    return FP_MATCHER_OK;
}

// Only the older version's enrolStart says why it gave no session.
constexpr bool kLogsStartFailures = FPM_OLDER_VERSION != 0;

// A session with nMaxNum `images` and an empty template of the chip word's
// sensor for at most *count impressions (lowered to the cap in *count first).
EnrolSession* StartSession(int32_t* count, uint32_t chipWord, int16_t images) {
    // *count is both read and written (clamped on the way in, replaced by the template's capacity
    // on the way out), so it must be given.
    if (count == nullptr) return nullptr;
    auto* session = static_cast<EnrolSession*>(pz_Malloc(sizeof(EnrolSession)));
    auto* cell = static_cast<TemplateHandle**>(pz_Malloc(sizeof(TemplateHandle*)));
    auto* handle = static_cast<TemplateHandle*>(pz_Malloc(sizeof(TemplateHandle)));
    // The three blocks succeed or fail together: any that was obtained is released, so a partial
    // failure keeps nothing.
    if (session == nullptr || cell == nullptr || handle == nullptr) {
        if (kLogsStartFailures) FPM_LOGE("enrolStart : pz_Malloc failed");
        for (void* p : {static_cast<void*>(session), static_cast<void*>(cell), static_cast<void*>(handle)}) {
            if (p != nullptr) pz_Free(p);
        }
        return nullptr;
    }
    session->nMaxNum = images;
    session->nUsedNum = 0;
    // Clamped before newTemp, which may lower it again to the chip type's cap; the value newTemp
    // settles on is written back to *count.
    if (*count > kMaxImpressions) *count = kMaxImpressions;
    if (newTemp(&handle->pFingerTemplate, *count, chipWord, 0) != kOk) {
        if (kLogsStartFailures) FPM_LOGE("enrolStart : newTemp failed");
        pz_Free(handle);
        pz_Free(cell);
        pz_Free(session);
        return nullptr;
    }
    *count = handle->pFingerTemplate->maxTempNum;
    *cell = handle;
    // Chain of ownership: session holds cell, cell holds handle, handle holds the template;
    // enrolFinish releases them from the template outward.
    session->phTemplate = cell;
    FPM_LOGD("enrolStart: Algorithm version %s", handle->pFingerTemplate->versionText);
    return session;
}

}  // namespace
}  // namespace fpm

using namespace fpm;

extern "C" {

// Every pz_ allocation goes through cpl_malloc, which is passed this file, the name and the line.
void* pz_Malloc(uint32_t size) { return cpl_malloc(size, 0, __FILE__, "pz_Malloc", __LINE__); }

void pz_Free(void* block) { cpl_free(block); }

void* pz_Memset(void* p, int32_t value, uint32_t n) { return cpl_memset(p, value, n); }

// Gives dst itself, not whatever cpl_memcpy returns.
void* pz_Memcpy(void* dst, const void* src, uint32_t n) {
    cpl_memcpy(dst, src, n);
    return dst;
}

#if !FPM_OLDER_VERSION
EnrolSession* enrolStartEx(int32_t* nMaxTemp) {
    // The parameter set must be initialised first; otherwise no session is made and *nMaxTemp is
    // left untouched.
    if (!State().paramsInitialised) {
        FPM_LOGE("enrolStartEx: PPLIB param not initialized\n");
        return nullptr;
    }
    // Sessions made here reach full progress after 8 images; the chip word comes from
    // flagChipInfo.
    return StartSession(nMaxTemp, flagChipInfo(), 8);
}
#else
EnrolSession* enrolStart(int32_t* count) {
    // The older version's sensor is fixed: its chip word is a constant.
    return StartSession(count, FP_MATCHER_OLDER_CHIP_WORD, FP_MATCHER_OLDER_SESSION_IMAGES);
}
#endif

// Checks run in this order: null pointers, pixel format, buffer, size against the sensor, then
// nMaxNum. Each one fails with FP_MATCHER_BAD_PARAM and leaves the session unchanged.
int32_t enrolAddImage(EnrolSession* session, SensorImage* image, ImageResult* result) {
    FingerTemplate* t = SessionTemplate(session);
    if (t == nullptr || image == nullptr || result == nullptr) {
        FPM_LOGE("BAD PARAM , NULL POINTER.");
        return FP_MATCHER_BAD_PARAM;
    }
    if (image->bits_per_pixels != 8 || image->channels != 1 || image->frame_count == 0) {
        FPM_LOGE("BAD PARAM ,Image Format is not right.");
        return FP_MATCHER_BAD_PARAM;
    }
    if (image->buffer == nullptr) {
        FPM_LOGE("BAD PARAM ,Image buffer is NULL!");
        return FP_MATCHER_BAD_PARAM;
    }
    // The copy below reads width x height bytes: the image must hold them
    // and be one the sensor gives.
    const int32_t width = image->width;
    const int32_t height = image->height;
    if (!ImageOfSensor(image, t)) {
        FPM_LOGE("BAD PARAM ,Image size is not right: %d x %d.", static_cast<int>(width), static_cast<int>(height));
        return FP_MATCHER_BAD_PARAM;
    }
    // The progress divides by it.
    if (session->nMaxNum < 1) {
        FPM_LOGE("BAD PARAM ,nMaxNum is %d.", static_cast<int>(session->nMaxNum));
        return FP_MATCHER_BAD_PARAM;
    }
    // The pixels are copied into a block of their own before getFeature sees them; that block is
    // freed whatever AddImage gives.
    const uint32_t bytes = static_cast<uint32_t>(width * height);
    auto* pixels = static_cast<uint8_t*>(pz_Malloc(bytes));
    if (pixels == nullptr) {
        FPM_LOGE("finger im data buffer is NULL!");
        return FP_MATCHER_NO_MEMORY;
    }
    pz_Memcpy(pixels, image->buffer, bytes);
    // Quality and coverage are reported even when the image is later refused or not registered.
    result->quality = image->quality;
    result->coverage = image->coverage;
    int32_t outcome = FP_MATCHER_OK;
    // Once nUsedNum reaches nMaxNum, further images are not registered, yet the call still gives
    // FP_MATCHER_OK with progress at 100.
    if (session->nUsedNum < session->nMaxNum) outcome = AddImage(session, t, image, pixels);
    pz_Free(pixels);
    if (outcome != FP_MATCHER_OK) return outcome;
    session->nProgress = Progress(session->nUsedNum, session->nMaxNum);
    // deleteDummyPairs runs on every successful call whose progress is 100, including calls past
    // the cap.
    if (session->nProgress == 100) {
        FPM_LOGD("Delete dummy matrix");
        deleteDummyPairs(t);
    }
    return FP_MATCHER_OK;
}

// Drops the template's last impression and steps the count and progress back. With nUsedNum at 0
// the impression call is still made, but the counters stay.
int32_t enrolDeleteImage(EnrolSession* session) {
    FingerTemplate* t = SessionTemplate(session);
    if (t == nullptr || session->nMaxNum < 1) return FP_MATCHER_BAD_PARAM;
    removeLastImpression(t);
    if (session->nUsedNum > 0) {
        session->nUsedNum = static_cast<int16_t>(session->nUsedNum - 1);
        session->nProgress = Progress(session->nUsedNum, session->nMaxNum);
    }
    return FP_MATCHER_OK;
}

int32_t enrolGetTemplate(EnrolSession* session, TemplateHandle** out) {
    if (session == nullptr || session->phTemplate == nullptr || out == nullptr) {
        FPM_LOGE("enrolGetTemplate param failed!");
        return FP_MATCHER_BAD_PARAM;
    }
    *out = *session->phTemplate;
    return FP_MATCHER_OK;
}

int32_t enrolFinish(EnrolSession* session) {
    if (session == nullptr) {
        FPM_LOGE("enrolFinish : session is NULL.");
        return FP_MATCHER_BAD_PARAM;
    }
    // Releases from the inside out (template, handle, cell, then session) and accepts a null cell
    // or handle.
    if (session->phTemplate != nullptr) {
        TemplateHandle* handle = *session->phTemplate;
        if (handle != nullptr) {
            FreeTemplate(handle->pFingerTemplate);
            pz_Free(handle);
        }
        pz_Free(session->phTemplate);
    }
    pz_Free(session);
    return FP_MATCHER_OK;
}

}  // extern "C"
