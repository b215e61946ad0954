// OSPDCR_CalcDisparityMap: from a pair of NV21 camera images to the 8-bit
// disparity map the handle keeps.
#include "disparity_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

#include "band_dispatch.h"
#include "bilateral_solver.h"
#include "block_match.h"
#include "calibration_blob.h"
#include "dcr_handle.h"
#include "disparity_workspace.h"
#include "exception_guard.h"
#include "face_transform.h"
#include "input_prep.h"
#include "raw_disparity.h"
#include "mcv_rotate.h"
#include "median_filter.h"
#include "minmax_filter.h"
#include "rectify_pair.h"
#include "refine_disparity.h"
#include "rotate_plane.h"
#include "saturate_int.h"
#include "tone_curve.h"
#include "worker_thread.h"

namespace {

constexpr int32_t kMaxShift = 128;      // largest shift the rectification accepts between views
constexpr int32_t kUpperBound = 128;    // disparity range before the rectification narrows it
constexpr int32_t kClosePad = 12;       // room for the 9 x 9 passes around a face region
constexpr int32_t kCloseBands = 8;
constexpr int32_t kRotateBands = 8;
constexpr int32_t kSolverBands = 4;
constexpr float kDegreesToHalfRadians = 0.008726647f;  // pi / 360

// An NV12/NV21 camera image whose planes can hold its size.
bool CameraImageUsable(const OSIM_OFFSCREEN* image) {
    return image->width >= 2 && image->height >= 2 && image->plane[0] != nullptr && image->plane[1] != nullptr &&
           image->pitch[0] >= image->width && image->pitch[1] >= image->width;
}

int32_t CheckArguments(const DcrHandle* handle, const OSIM_OFFSCREEN* left, const OSIM_OFFSCREEN* right,
                       const DcrParam* param) {
    if (handle == nullptr || left == nullptr || right == nullptr || param == nullptr) return OSP_ERR_INVALID_ARG;
    if (left->format != OSIM_FMT_NV12 && left->format != OSIM_FMT_NV21) return OSP_ERR_INVALID_ARG;
    if (right->format != left->format) return OSP_ERR_INVALID_ARG;
    if (!CameraImageUsable(left) || !CameraImageUsable(right)) return OSP_ERR_INVALID_ARG;
    // The block matcher needs both sides of the work image longer than its
    // block, whatever the orientation: 16 x 16 work pixels at the least.
    const cv::Size work = WorkSizeOf(*left, *right);
    if (std::min(work.width, work.height) <= kMatchBlockSize) return OSP_ERR_INVALID_ARG;
    // Also false for NaN.
    if (!(param->fieldOfView > 0.0f && param->fieldOfView < 180.0f)) return OSP_ERR_INVALID_ARG;
    // A refocus-only handle has no work images to compute with.
    if (handle->mode != DCR_MODE_COMPUTE) return OSP_ERR_STATE;
    return OSP_OK;
}

struct Faces {
    int32_t count = 0;
    int32_t orientations[kMaxFaces] = {};
    FaceRect rects[kMaxFaces] = {};
};

int32_t ScaleFaceValue(int32_t v, float scale) {
    return SaturateToInt32(0.5f + static_cast<float>(v) * scale);
}

// The caller's faces in pixels of the work image of height workHeight, turned
// upright. Null arrays mean no faces.
Faces UprightFaces(const DcrParam& param, int32_t inputHeight, int32_t workWidth, int32_t workHeight) {
    Faces faces;
    if (param.faceRects == nullptr || param.faceOrientations == nullptr || param.faceCount <= 0) return faces;
    faces.count = std::min(param.faceCount, kMaxFaces);
    const float scale = static_cast<float>(workHeight) / static_cast<float>(inputHeight);
    FaceOp op{};
    const bool rotate = RotationForAngle(param.orientation, &op);
    for (int32_t i = 0; i < faces.count; ++i) {
        const FaceRect& r = param.faceRects[i];
        faces.orientations[i] = param.faceOrientations[i];
        faces.rects[i] = {ScaleFaceValue(r.left, scale), ScaleFaceValue(r.top, scale), ScaleFaceValue(r.right, scale),
                          ScaleFaceValue(r.bottom, scale)};
        if (rotate) TransformFace(op, workWidth, workHeight, &faces.rects[i], &faces.orientations[i]);
    }
    return faces;
}

// Rectification and block matching while the solver thread runs, the corner
// tasks and the warps on the first engine, the largest, which is idle until
// the join; exceptions become codes here so that the join always follows.
int32_t MatchPair(DcrHandle& handle, const DcrParam& param, const OSIM_OFFSCREEN& left, cv::Mat& map,
                  cv::Mat& confidence) noexcept {
    if (handle.engines[0] == nullptr || handle.engines[2] == nullptr) return OSP_ERR_INVALID_ARG;
    return Guarded([&]() -> int32_t {
        // The rectification makes its bordered copies of both planes before
        // it warps either: the planes serve as their own copies.
        const cv::Mat& leftCopy = *handle.leftLuma;
        const cv::Mat& rightCopy = *handle.rightLuma;
        cv::Mat rectifying[2] = {cv::Mat::eye(3, 3, CV_64F), cv::Mat::eye(3, 3, CV_64F)};
        const cv::Mat pretransforms[2] = {cv::Mat::eye(3, 3, CV_64F), cv::Mat::eye(3, 3, CV_64F)};
        int32_t lower = 0, upper = kUpperBound;
        const float focal = PipelineFocalLength(param, left.width, left.height,
                                                std::max(handle.leftLuma->cols, handle.leftLuma->rows));
        const int32_t result = RectifyPair(handle.engines[0], *handle.leftLuma, *handle.rightLuma, leftCopy,
                                           rightCopy, focal, kMaxShift, &lower, &upper, rectifying, pretransforms);
        if (result != OSP_OK) return result;
        // The first and third engines are idle until the join: the matching
        // runs there. The second may still serve the solver thread.
        TaskEngine* const matchEngines[2] = {handle.engines[0], handle.engines[2]};
        return ComputeDisparity(BandEngines(matchEngines, 2), *handle.leftLuma, *handle.rightLuma, *handle.guideImage,
                                lower, upper, rectifying, pretransforms, map, confidence, handle.workspace->match);
    });
}

// The upright map turned back by the call's orientation (a new image), or the
// map itself for 0.
cv::Mat RotateBack(TaskEngine* engine, const cv::Mat& map, int32_t orientation) {
    if (orientation == 0) return map;
    const bool quarter = orientation != 180;
    cv::Mat out = quarter ? cv::Mat(map.cols, map.rows, CV_8UC1) : cv::Mat(map.size(), CV_8UC1);
    const int32_t pitch = static_cast<int32_t>(map.step[0]), outPitch = static_cast<int32_t>(out.step[0]);
    if (quarter) {
        mcvRotateYRestrictAngle(360 - orientation, map.data, pitch, map.cols, map.rows, out.data, outPitch, out.cols,
                                out.rows);
    } else {
        RotatePlane(engine, kRotateBands, map.data, pitch, out.data, outPitch, map.cols, map.rows, 180);
    }
    return out;
}

// Everything after the argument checks. The handle's work images change as
// the stages run; its map, faces and range only at the end of a success.
int32_t CalcDisparityMap(DcrHandle& handle, const OSIM_OFFSCREEN& left, const OSIM_OFFSCREEN& right,
                         const DcrParam& param) {
    TaskEngine* first = handle.engines[0];
    if (handle.workspace == nullptr) handle.workspace = new DisparityWorkspace();
    DisparityWorkspace& work = *handle.workspace;
    int32_t fullChroma = 0;
    int32_t result = PrepareInputs(first, &left, &right, handle.guideImage, handle.leftLuma, handle.leftChroma,
                                   handle.rightLuma, &fullChroma);
    if (result != OSP_OK) return result;
    const int32_t workWidth = handle.leftLuma->cols, workHeight = handle.leftLuma->rows;
    result = RotateInputs(first, handle.leftLuma, handle.leftChroma, handle.rightLuma, handle.guideImage,
                          param.orientation);
    if (result != OSP_OK) return result;

    cv::Mat& reference = work.reference;
    handle.leftLuma->copyTo(reference);
    Faces faces = UprightFaces(param, left.height, workWidth, workHeight);
    cv::Mat map(handle.leftLuma->size(), CV_8UC1);
    cv::Mat& confidence = work.confidence;
    confidence.create(handle.leftLuma->size(), CV_32SC1);

    // The solver of the reference image is built beside rectification and
    // matching, which cost about as much; a thread that cannot start leaves
    // the map without its bilateral fit.
    SolverTask task{0, handle.engines[1], OSP_OK, &reference, handle.leftChroma, nullptr};
    const ThreadHandle thread = StartThread(BuildGuideSolver, &task);
    result = MatchPair(handle, param, left, map, confidence);
    JoinThread(thread);
    DestroyBilateralSolver(handle.solver);
    handle.solver = task.solver;
    if (result == OSP_OK) result = task.result;
    if (result != OSP_OK) return result;

    // The solver thread and the matching have ended: the banded stages of the
    // refinement have all three engines.
    const BandEngines engines(handle.engines, 3);
    result = RefineDisparity(engines, handle.solver, reference, handle.guideImage, confidence, map, &work.solve);
    if (result != OSP_OK) return result;
    result = CloseFaceRegions(first, map, faces.rects, faces.orientations, faces.count);
    if (result != OSP_OK) return result;

    double low = 255.0, high = 0.0;
    cv::minMaxIdx(map, &low, &high);
    FaceOp back{};
    if (RotationForAngle(360 - param.orientation, &back)) {
        for (int32_t i = 0; i < faces.count; ++i) {
            TransformFace(back, map.cols, map.rows, &faces.rects[i], &faces.orientations[i]);
        }
    }
    cv::Mat turned = RotateBack(first, map, param.orientation);

    // Commit: nothing below can fail.
    *handle.dispMap = turned;
    handle.mapMin = static_cast<int32_t>(low);
    handle.mapMax = static_cast<int32_t>(high);
    handle.faceCount = faces.count;
    std::memcpy(handle.faceOrientations, faces.orientations, sizeof faces.orientations);
    std::memcpy(handle.faceRects, faces.rects, sizeof faces.rects);
    handle.mapValid = 1;
    return OSP_OK;
}

}  // namespace

int32_t BuildGuideSolver(void* argument) {
    auto* task = static_cast<SolverTask*>(argument);
    try {
        if (task->engine == nullptr) {
            task->result = OSP_ERR_INVALID_ARG;
            return 0;
        }
        const cv::Mat& luma = *task->luma;
        const cv::Mat& chroma = *task->chroma;
        cv::Mat workLuma(luma.size(), luma.type()), workChroma(chroma.size(), chroma.type());
        int32_t result = MedianFilter(task->engine, kSolverBands, luma.data, static_cast<int32_t>(luma.step[0]),
                                      workLuma.data, static_cast<int32_t>(workLuma.step[0]), luma.cols, luma.rows, 3);
        if (result == OSP_OK) {
            result = MedianFilter3x3UV(task->engine, kSolverBands, chroma.data, static_cast<int32_t>(chroma.step[0]),
                                       workChroma.data, static_cast<int32_t>(workChroma.step[0]), chroma.cols,
                                       chroma.rows);
        }
        if (result != OSP_OK) {
            task->result = result;
            return 0;
        }
        // Lifts the dark levels, where the grid would otherwise see little contrast.
        uint8_t curve[256];
        BuildLogToneLut(1.6, 224.0, curve);
        for (int32_t y = 0; y < workLuma.rows; ++y) {
            uint8_t* row = workLuma.ptr<uint8_t>(y);
            for (int32_t x = 0; x < workLuma.cols; ++x) row[x] = curve[row[x]];
        }
        task->solver = CreateBilateralSolver(task->engine, workLuma, workChroma, 24, 12, 6, 48.0f);
        if (task->solver == nullptr) task->result = OSP_ERR_NO_MEMORY;
    } catch (...) {
        task->result = CodeOfCurrentException();
    }
    return 0;
}

float PipelineFocalLength(const DcrParam& param, int32_t inputWidth, int32_t inputHeight, int32_t workSide) {
    float focal = 0.0f;
    bool fromBlob = false;
    if (param.calibrationBlob != nullptr && param.calibrationBlobSize >= static_cast<int32_t>(kCalibrationBlobSize)) {
        unsigned char blob[kCalibrationBlobSize];
        std::memcpy(blob, param.calibrationBlob, sizeof blob);
        OspDecryptionCalibration(blob, kCalibrationBlobSize);
        const double fx = ReadRecordDouble(blob, kLeftFocalXOffset), fy = ReadRecordDouble(blob, kLeftFocalYOffset);
        focal = static_cast<float>(fx + fy) * 0.5f;
        fromBlob = std::isfinite(focal) && focal > 0.0f;
    }
    const int32_t inputSide = std::max(inputWidth, inputHeight);
    if (!fromBlob) {
        const float halfAngle = param.fieldOfView * kDegreesToHalfRadians;
        focal = static_cast<float>(static_cast<double>(inputSide) / (2.0 * std::tan(static_cast<double>(halfAngle))));
    }
    return focal * static_cast<float>(workSide) / static_cast<float>(inputSide);
}

bool FaceClosingRegion(const FaceRect& face, int32_t orientation, int32_t width, int32_t height,
                       ImageRect* region) {
    const int64_t w = int64_t{face.right} - face.left, h = int64_t{face.bottom} - face.top;
    if (w <= 0 || h <= 0) return false;
    int64_t x, y, rw, rh;
    switch (orientation) {
        case DCR_FACE_UP: x = face.left - w / 2; y = face.top - h; rw = 2 * w; rh = 5 * h / 2; break;
        case DCR_FACE_LEFT: x = face.left - w; y = face.top - h / 2; rw = 5 * w / 2; rh = 2 * h; break;
        case DCR_FACE_RIGHT: x = face.left - w / 2; y = face.top - h / 2; rw = 5 * w / 2; rh = 2 * h; break;
        case DCR_FACE_DOWN: x = face.left - w / 2; y = face.top - h / 2; rw = 2 * w; rh = 5 * h / 2; break;
        default: x = face.left - w; y = face.top - h; rw = 3 * w; rh = 3 * h; break;
    }
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(x + rw, width), bottom = std::min<int64_t>(y + rh, height);
    if (left >= right || top >= bottom) return false;
    *region = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
               static_cast<int32_t>(bottom)};
    return true;
}

int32_t CloseFaceRegions(TaskEngine* engine, cv::Mat& map, const FaceRect* faces, const int32_t* orientations,
                         int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        ImageRect region{};
        if (!FaceClosingRegion(faces[i], orientations[i], map.cols, map.rows, &region)) continue;
        const cv::Rect padded(std::max(region.left - kClosePad, 0), std::max(region.top - kClosePad, 0),
                              0, 0);
        const cv::Rect box(padded.x, padded.y, std::min(region.right + kClosePad, map.cols) - padded.x,
                           std::min(region.bottom + kClosePad, map.rows) - padded.y);
        cv::Mat a = map(box).clone(), b(a.size(), a.type());
        int32_t result = OSP_OK;
        for (int32_t pass = 0; pass < 6 && result == OSP_OK; ++pass) {
            const cv::Mat& from = pass % 2 == 0 ? a : b;
            cv::Mat& to = pass % 2 == 0 ? b : a;
            result = pass < 3 ? MaxFilter9x9(engine, kCloseBands, from, to) : MinFilter9x9(engine, kCloseBands, from, to);
        }
        if (result != OSP_OK) return result;
        // Six alternating passes end in a; its inner part is the closed region.
        const cv::Rect inner(region.left - box.x, region.top - box.y, region.right - region.left,
                             region.bottom - region.top);
        a(inner).copyTo(map(cv::Rect(region.left, region.top, inner.width, inner.height)));
    }
    return OSP_OK;
}

ResultCode OSPDCR_CalcDisparityMap(DcrHandle* handle, const OSIM_OFFSCREEN* left, const OSIM_OFFSCREEN* right,
                                   const DcrParam* param) {
    const int32_t checked = CheckArguments(handle, left, right, param);
    if (checked != OSP_OK) return checked;
    return Guarded([&] { return CalcDisparityMap(*handle, *left, *right, *param); });
}
