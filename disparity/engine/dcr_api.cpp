// The small entry points of the OSPDCR_ API: parameters, handle, map blob,
// flip and version. Every one tests its pointers first, and none lets an
// exception out.
#include <cstring>

#include <opencv2/core.hpp>

#include "bilateral_solver.h"
#include "dcr_handle.h"
#include "disparity_workspace.h"
#include "disp_map_blob.h"
#include "exception_guard.h"
#include "kitbase.h"
#include "refocus_object.h"

namespace {

// The single-precision value with bits 0x428A2792.
constexpr float kDefaultFieldOfView = 69.077286f;

// Workers per engine, index for index with handle->engines.
constexpr uint32_t kEngineWorkers[3] = {4, 2, 2};

const DcrVersion kVersion = {
    1, 0, 12021, 88,
    "Osprel_DisparityMap_1.0.12021.88",
    "11/09/2016",
    "Dual-camera disparity map and refocus library",
};

// While this is null, engines start through mcvParallelInit.
dcr::EngineStarter gEngineStarter = nullptr;

TaskEngine* StartEngine(void* context, uint32_t workers) {
    return gEngineStarter != nullptr ? gEngineStarter(context, workers) : mcvParallelInit(context, workers);
}

// Takes the pointer by reference and nulls it, so a second release does nothing.
void ReleaseMat(cv::Mat*& mat) {
    delete mat;  // releases its pixels too
    mat = nullptr;
}

// Frees everything a handle owns, then the handle; works on a half-made one.
void DestroyHandle(DcrHandle* handle) {
    ReleaseMat(handle->guideImage);
    ReleaseMat(handle->leftLuma);
    ReleaseMat(handle->leftChroma);
    ReleaseMat(handle->rightLuma);
    ReleaseMat(handle->dispMap);
    DestroyBilateralSolver(handle->solver);
    handle->solver = nullptr;
    delete handle->workspace;
    handle->workspace = nullptr;
    // The refocus object runs on the engines: it goes before them.
    delete handle->refocus;
    handle->refocus = nullptr;
    // Null slots are skipped, so a handle whose engine start failed part way can still be
    // destroyed.
    for (TaskEngine*& engine : handle->engines) {
        if (engine != nullptr) mcvParallelUninit(engine);
        engine = nullptr;
    }
    // Freed with the context the handle records, the same null context OSPDCR_Init allocated it
    // with.
    MMemFree(handle->memContext, handle);
}

}  // namespace

namespace dcr {

void SetEngineStarter(EngineStarter starter) { gEngineStarter = starter; }

}  // namespace dcr

ResultCode OSPDCR_GetDefaultParam(DcrParam* param) {
    if (param == nullptr) return OSP_ERR_INVALID_ARG;
    // Every field other than the field of view is left zero or null.
    std::memset(param, 0, sizeof *param);
    param->fieldOfView = kDefaultFieldOfView;
    return OSP_OK;
}

ResultCode OSPDCR_Init(DcrHandle** handleOut, int32_t mode) {
    // The unsigned subtraction accepts only modes 1 and 2: mode 0 wraps to 0xFFFFFFFF and mode 3
    // gives 2, both above 1.
    if (handleOut == nullptr || static_cast<uint32_t>(mode) - 1u > 1u) return OSP_ERR_INVALID_ARG;
    auto* handle = static_cast<DcrHandle*>(MMemAlloc(nullptr, sizeof(DcrHandle)));
    if (handle == nullptr) return OSP_ERR_NO_MEMORY;
    // Zeroing makes every pointer null, which DestroyHandle relies on when a later step fails.
    MMemSet(handle, 0, sizeof *handle);
    handle->memContext = nullptr;
    handle->mode = mode;
    for (int i = 0; i < 3; ++i) {
        // Engines start in index order, and on a failure those already started are released by
        // DestroyHandle.
        handle->engines[i] = StartEngine(handle->memContext, kEngineWorkers[i]);
        if (handle->engines[i] == nullptr) {
            DestroyHandle(handle);
            return OSP_ERR_NO_MEMORY;
        }
    }
    // Guarded turns an exception from new into a result code, so a failed allocation also ends in
    // DestroyHandle.
    const int32_t rc = Guarded([&] {
        // Only a compute handle gets the four work images; every mode gets the map.
        if (mode == DCR_MODE_COMPUTE) {
            handle->guideImage = new cv::Mat();
            handle->leftLuma = new cv::Mat();
            handle->leftChroma = new cv::Mat();
            handle->rightLuma = new cv::Mat();
        }
        handle->dispMap = new cv::Mat();
        return OSP_OK;
    });
    if (rc != OSP_OK) {
        DestroyHandle(handle);
        return rc;
    }
    *handleOut = handle;
    return OSP_OK;
}

ResultCode OSPDCR_Uninit(DcrHandle** handlePtr) {
    // A null handle pointer or an already released handle is accepted, so repeated Uninit calls
    // return 0.
    if (handlePtr == nullptr || *handlePtr == nullptr) return OSP_OK;
    DestroyHandle(*handlePtr);
    *handlePtr = nullptr;
    return OSP_OK;
}

ResultCode OSPDCR_GetDispMapSize(DcrHandle* handle, int32_t* sizeOut) {
    if (handle == nullptr || sizeOut == nullptr) return OSP_ERR_INVALID_ARG;
    *sizeOut = static_cast<int32_t>(DispMapBlobSize(*handle->dispMap, handle->faceCount));
    return OSP_OK;
}

ResultCode OSPDCR_GetDisparityMap(DcrHandle* handle, uint8_t* blob) {
    if (handle == nullptr || blob == nullptr) return OSP_ERR_INVALID_ARG;
    // No size is passed, so the blob must hold at least the size OSPDCR_GetDispMapSize reported.
    WriteDispMapBlob(*handle->dispMap, handle->faceCount, handle->faceOrientations, handle->faceRects,
                     blob);
    return OSP_OK;
}

ResultCode OSPDCR_FlipDisparityMap(DcrHandle* handle, uint8_t* blob, int32_t size, int32_t direction) {
    // The unsigned cast rejects negative directions as well as those above 1.
    if (handle == nullptr || blob == nullptr || static_cast<uint32_t>(direction) > 1u) {
        return OSP_ERR_INVALID_ARG;
    }
    // The blob's header is checked against size inside FlipDispMapBlob before anything is written.
    return Guarded([&] { return FlipDispMapBlob(blob, size, direction); });
}

DcrVersion* OSPDCR_GetVersion(DcrVersion* version) {
    if (version == nullptr) return nullptr;
    MMemCpy(version, &kVersion, sizeof kVersion);
    return version;
}
