// OSPDCR_DoRefocus: the handle's side of a render (state checks and the map
// a mode-2 handle takes from its first blob); the render itself is the
// refocus renderer's.
#include <algorithm>

#include <opencv2/core.hpp>

#include "dcr_handle.h"
#include "disp_map_blob.h"
#include "exception_guard.h"
#include "refocus_driver.h"

namespace {

// Loads the map and faces of a checked blob into the handle. 0, or 5 when
// the blob's header does not agree with its size (nothing changed).
int32_t LoadMapBlob(DcrHandle* handle, const uint8_t* blob, int32_t size) {
    DispMapHeader header{};
    if (ReadDispMapHeader(blob, size, &header) != OSP_OK) return OSP_ERR_STATE;
    cv::Mat& map = *handle->dispMap;
    map.create(header.height, header.width, CV_8UC1);  // may throw: nothing changed yet
    // The handle holds at most kMaxFaces faces: the first ones are kept.
    handle->faceCount = std::min(header.faceCount, kMaxFaces);
    for (int32_t i = 0; i < handle->faceCount; ++i) {
        ReadFaceRecord(blob, i, &handle->faceOrientations[i], &handle->faceRects[i]);
    }
    handle->mapMin = 255;
    handle->mapMax = 0;
    // A map with rows but no columns (a valid blob) has no pixels to copy.
    if (!map.empty()) {
        const uint8_t* rows = blob + MapBytesOffset(header.faceCount);
        for (int32_t r = 0; r < header.height; ++r) {
            std::copy(rows + static_cast<int64_t>(r) * header.pitch,
                      rows + static_cast<int64_t>(r) * header.pitch + header.width, map.ptr<uint8_t>(r));
        }
        double lo = 0, hi = 0;
        cv::minMaxIdx(map, &lo, &hi);
        handle->mapMin = static_cast<int32_t>(lo);
        handle->mapMax = static_cast<int32_t>(hi);
    }
    handle->mapValid = 1;
    return OSP_OK;
}

}  // namespace

ResultCode OSPDCR_DoRefocus(DcrHandle* handle, const uint8_t* blob, int32_t blobSize, const OSIM_OFFSCREEN* source,
                            const RefocusParam* param, OSIM_OFFSCREEN* destination) {
    if (handle == nullptr || source == nullptr || param == nullptr || destination == nullptr) {
        return OSP_ERR_INVALID_ARG;
    }
    return Guarded([&]() -> int32_t {
        if (handle->mode == DCR_MODE_COMPUTE) {
            if (handle->mapValid == 0) return OSP_ERR_STATE;
        } else if (blob == nullptr) {
            if (blobSize <= 0 || handle->dispMap->empty()) return OSP_ERR_INVALID_ARG;
        } else if (handle->dispMap->empty()) {
            const int32_t rc = LoadMapBlob(handle, blob, blobSize);
            if (rc != OSP_OK) return rc;
        }
        // Nothing else runs on the handle's engines during a render: it takes all three.
        const BandEngines engines(handle->engines, 3);
        return RenderRefocus(&handle->refocus, engines, *handle->dispMap, source, param->focusX, param->focusY,
                             param->blurLevel, destination);
    });
}
