// The wrapper's template calls: packing, unpacking, refreshing, releasing,
// and the algorithm version.
#include <cstdint>
#include <cstdio>

#include "cpl.h"
#include "finger_template.h"
#include "fp_matcher.h"
#include "params.h"
#include "stitch.h"
#include "template_codec.h"

using namespace fpm;

extern "C" {

int32_t templatePack(TemplateHandle* handle, uint8_t* dst) {
    if (handle == nullptr || handle->pFingerTemplate == nullptr || dst == nullptr) return FP_MATCHER_BAD_PARAM;
    int32_t length = 0;
    // Writes exactly templateGetPackedSize bytes: the caller sized dst with it.
    const int32_t result = EncodeFingerTemplate(nullptr, dst, &length, handle->pFingerTemplate);
    if (result != kOk) {
        FPM_LOGE("EncodeFingerTemplate returns 0x%x", static_cast<unsigned>(result));
        return FP_MATCHER_FAILED;
    }
    return FP_MATCHER_OK;
}

int32_t templateGetPackedSize(TemplateHandle* handle) {
    return handle == nullptr ? 0 : PackedSize(handle->pFingerTemplate);
}

#if FPM_OLDER_VERSION
int32_t getPpackFpTemplateSize(TemplateHandle* handle) {
    if (handle == nullptr || handle->pFingerTemplate == nullptr) {
        FPM_LOGE("getPpackFpTemplateSize = null");
        return 0;
    }
    const FingerTemplate* t = handle->pFingerTemplate;
    // The older version's estimate: 36 bytes a stitched impression and 44 more
    // in place of the 45-byte pair records the writer puts out.
    const int64_t size = int64_t{PackedSize(t)} - PairRecordsSize(t) + int64_t{36} * t->stitchCount + 44;
    return size > 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : 0;
}
#endif

#if !FPM_OLDER_VERSION
int32_t templateUnPack(const uint8_t* data, int32_t length, TemplateHandle** out) {
    if (data == nullptr || length <= 0 || out == nullptr) return FP_MATCHER_BAD_PARAM;
#else
int32_t templateUnPack(const uint8_t* data, int32_t length, int32_t maximum, TemplateHandle** out) {
    if (data == nullptr || length <= 0 || out == nullptr) return FP_MATCHER_BAD_PARAM;
    // The caller's buffer holds `maximum` bytes: nothing past it is read.
    if (length > maximum) {
        FPM_LOGE("templateUnPack : length %d above max %d", static_cast<int>(length), static_cast<int>(maximum));
        return FP_MATCHER_BAD_PARAM;
    }
#endif
    auto* handle = static_cast<TemplateHandle*>(pz_Malloc(sizeof(TemplateHandle)));
    if (handle == nullptr) {
        FPM_LOGE("templateUnPack : pz_Malloc failed");
        return FP_MATCHER_NO_MEMORY;
    }
    const uint8_t* cursor = data;
    int32_t remaining = length;
    FingerTemplate* t = nullptr;
    // The decoder refreshes the stitch of what it read.
    const int32_t result = DecodeFingerTemplate(&cursor, &remaining, &t);
    if (result != kOk) {
        pz_Free(handle);
        FPM_LOGE("DecodeFingerTemplate returns 0x%x", static_cast<unsigned>(result));
        return FP_MATCHER_FAILED;
    }
    handle->pFingerTemplate = t;
    FPM_LOGD("update stitch info");
    *out = handle;
    return FP_MATCHER_OK;
}

int32_t templateUpdateStitch(TemplateHandle* handle) {
    if (handle == nullptr || handle->pFingerTemplate == nullptr) return FP_MATCHER_BAD_PARAM;
    return updateStitch(handle->pFingerTemplate) == kOk ? FP_MATCHER_OK : FP_MATCHER_NO_MEMORY;
}

void templateDelete(TemplateHandle* handle) {
    if (handle == nullptr || handle->pFingerTemplate == nullptr) {
        FPM_LOGE("templateDelete : template is NULL.");
        if (handle != nullptr) pz_Free(handle);
        return;
    }
    FreeTemplate(handle->pFingerTemplate);
    pz_Free(handle);
}

int32_t getAlgorithmVersion(char* buffer) {
    if (buffer == nullptr) return FP_MATCHER_BAD_PARAM;
    FingerTemplate* t = nullptr;
    if (newTemp(&t, kMaxImpressions, flagChipInfo(), 0) != kOk) return FP_MATCHER_FAILED;
    // At most the 64-byte field, NUL included.
    std::snprintf(buffer, FP_MATCHER_VERSION_BYTES, "%.*s", kVersionBytes - 1, t->versionText);
    FreeTemplate(t);
    return FP_MATCHER_OK;
}

}  // extern "C"
