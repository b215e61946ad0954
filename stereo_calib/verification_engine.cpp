#include "verification_engine.h"

#include <cstring>

#include "calibration_blob.h"
#include "engine_lifecycle.h"
#include "kitbase.h"
#include "mcv_color.h"
#include "rigcheck.h"

namespace {

// Results of the calibration library that the caller receives, in the order
// of the first, second and third result pointers.
constexpr int kFirstResult = 7;
constexpr int kSecondResult = 6;
constexpr int kThirdResult = 8;

// An NV21 work image made for a 24-bit BGR input: one block from the process
// heap, luma rows and then (height + 1) / 2 interleaved chroma rows, both with
// the width rounded up to even as pitch, so that an odd last column or row
// still has its chroma pair.
struct WorkImage {
    OSIM_OFFSCREEN image{};
    uint8_t* block = nullptr;

    WorkImage() = default;
    WorkImage(const WorkImage&) = delete;
    WorkImage& operator=(const WorkImage&) = delete;
    ~WorkImage() { MMemFree(nullptr, block); }

    // 0, 2 for an input the converter refuses, 4 without memory.
    ResultCode ConvertFrom(const OSIM_OFFSCREEN& bgr) {
        if (bgr.width < 2 || bgr.height < 2) {
            return OSP_ERR_INVALID_ARG;  // below the converter's minimum
        }
        const int64_t pitch = (int64_t{bgr.width} + 1) & ~int64_t{1};
        const int64_t lumaBytes = pitch * bgr.height;
        const int64_t bytes = lumaBytes + pitch * ((int64_t{bgr.height} + 1) / 2);
        if (pitch > INT32_MAX || static_cast<uint64_t>(bytes) > SIZE_MAX) {
            return OSP_ERR_NO_MEMORY;
        }
        block = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<size_t>(bytes)));
        if (block == nullptr) {
            return OSP_ERR_NO_MEMORY;
        }
        image.format = OSIM_FMT_NV21;
        image.width = bgr.width;
        image.height = bgr.height;
        image.plane[0] = block;
        image.plane[1] = block + lumaBytes;
        image.pitch[0] = static_cast<int32_t>(pitch);
        image.pitch[1] = static_cast<int32_t>(pitch);
        return mcvColorBGR888toNV21u8(&bgr, &image) == MCV_OK ? OSP_OK : OSP_ERR_INVALID_ARG;
    }
};

}  // namespace

ResultCode CDorUraCorrectEngine::Init() { return 1; }

ResultCode CDorUraCorrectEngine::UnInit() { return 1; }

ResultCode CDorUraCorrectEngine::ModeVerification(_OspStereoImageData* images, unsigned char* blob,
                                                  double* first, double* second, double* third,
                                                  char* /*reserved*/) {
    double result[RGCK_RESULT_COUNT] = {};
    if (images == nullptr || blob == nullptr || first == nullptr || second == nullptr ||
        third == nullptr || images->left == nullptr || images->right == nullptr) {
        return OSP_ERR_INVALID_ARG;
    }
    uint8_t record[kCalibrationRecordSize];
    RecordFromStoredBlob(blob, record);

    // 24-bit BGR inputs are handed on as NV21; any other format as it is.
    WorkImage work[2];
    const OSIM_OFFSCREEN* prepared[2] = {images->left, images->right};
    for (int i = 0; i < 2; ++i) {
        if (prepared[i]->format == OSIM_FMT_BGR888) {
            const ResultCode rc = work[i].ConvertFrom(*prepared[i]);
            if (rc != OSP_OK) {
                return rc;
            }
            prepared[i] = &work[i].image;
        }
    }

    std::memcpy(record_, record, sizeof record_);
    const ResultCode rc = RGCK_ModeVerification(prepared[0], prepared[1], images->word0, images->word1,
                                                record, 1, result);
    *first = result[kFirstResult];
    *second = result[kSecondResult];
    *third = result[kThirdResult];
    return rc;
}

ResultCode CDorUraCorrectEngine::ModuleGetRotationParams(double* out, int n) {
    if (out == nullptr || n <= 2) {
        return OSP_ERR_INVALID_ARG;
    }
    for (uint32_t k = 0; k < 3; ++k) {
        out[k] = ReadRecordDouble(record_, kRotation.offset + 8 * k);
    }
    return OSP_OK;
}

void* MC_CreateEngine(void) { return CreateEngine<CDorUraCorrectEngine>(); }

void MC_DestroyEngine(void* engine) { DestroyEngine<CDorUraCorrectEngine>(engine); }

ResultCode MC_ModuleVerification(void* engine, _OspStereoImageData* images, unsigned char* blob,
                                 double* first, double* second, double* third, char* reserved) {
    if (engine == nullptr) {
        return OSP_ERR_FAILED;
    }
    return static_cast<CDorUraCorrectEngine*>(engine)->ModeVerification(images, blob, first, second,
                                                                        third, reserved);
}

ResultCode MC_GetRotationParam(void* engine, double* rx, double* ry, double* rz) {
    if (engine == nullptr) {
        return OSP_ERR_FAILED;
    }
    double rotation[3] = {0.0, 0.0, 0.0};
    const ResultCode rc = static_cast<CDorUraCorrectEngine*>(engine)->ModuleGetRotationParams(rotation, 3);
    double* outputs[3] = {rx, ry, rz};
    for (uint32_t k = 0; k < 3; ++k) {
        if (outputs[k] != nullptr) {
            *outputs[k] = rotation[k];
        }
    }
    return rc;
}

const DcrVersion* MC_GetVersion(void) { return UnfilledVersion(); }
