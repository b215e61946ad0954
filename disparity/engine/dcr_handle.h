// The state behind a DcrHandle, and the record layouts the API fixes.
//
// Ownership: the handle is one kitbase block (null memory context) cleared to
// zero; it owns its three task engines, the five Mat objects (each created
// with new and holding its own pixels), the solver, the refocus object and
// the disparity calls' work memory. OSPDCR_Uninit frees all of them.
#ifndef DISPARITY_ENGINE_DCR_HANDLE_H
#define DISPARITY_ENGINE_DCR_HANDLE_H

#include <cstdint>

#include "mcv_parallel.h"
#include "ospdcr.h"

namespace cv {
class Mat;
}
struct BilateralSolver;
struct DisparityWorkspace;
class RefocusEngine;

constexpr int32_t kMaxFaces = 16;

struct DcrHandle {
    void* memContext;  // context of the handle block itself; always null
    int32_t mode;      // DCR_MODE_COMPUTE or DCR_MODE_REFOCUS
    int32_t mapValid;  // 1 once a map is held; never cleared
    // First (4 workers): preparation, block matching, refinement. Second (2):
    // the solver thread. Third (2): rectification. A render, which runs alone,
    // spreads its bands over all three.
    TaskEngine* engines[3];
    cv::Mat* guideImage;  // compute mode: BGR copy of the reference work image
    cv::Mat* leftLuma;    // compute mode: reference luma work plane
    cv::Mat* leftChroma;  // compute mode: reference interleaved chroma (2 channels)
    cv::Mat* rightLuma;   // compute mode: second luma work plane
    cv::Mat* dispMap;     // the held 8-bit map, empty until computed or loaded
    int32_t mapMin;       // smallest and largest map value (255 and 0 when empty)
    int32_t mapMax;
    int32_t faceCount;
    int32_t faceOrientations[kMaxFaces];
    FaceRect faceRects[kMaxFaces];  // in map coordinates
    int32_t refocusOption;          // handed to the refocus object; always 0
    BilateralSolver* solver;        // built by the last disparity call, or null
    RefocusEngine* refocus;         // created by the first render that needs it, or null
    // Last, after the fixed fields: work memory kept between disparity calls
    // (disparity_workspace.h), made by the first one, or null.
    DisparityWorkspace* workspace;
};

static_assert(sizeof(FaceRect) == 16, "FaceRect is four int32");
static_assert(sizeof(RefocusParam) == 12, "RefocusParam is three int32");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DcrParam) == 28, "DcrParam on the target");
static_assert(sizeof(DcrVersion) == 28, "DcrVersion on the target");
static_assert(sizeof(DcrHandle) == 392, "DcrHandle on the target");
#endif

namespace dcr {

// How OSPDCR_Init starts an engine: mcvParallelInit unless a test replaces it
// (null restores it), so that a failing engine can be tested.
using EngineStarter = TaskEngine* (*)(void* context, uint32_t workers);
void SetEngineStarter(EngineStarter starter);

}  // namespace dcr

#endif
