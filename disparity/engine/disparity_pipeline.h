// The stages of OSPDCR_CalcDisparityMap that live beside the driver: the body
// of the solver thread, the focal length, and the closing of face regions
// (the rectification of the pair is the rectify layer's, rectify_pair.h).
//
// The driver (disparity_pipeline.cpp) runs, on the handle's work images:
// input preparation and rotation upright on the first engine; the solver
// thread (BuildGuideSolver on the second engine) while the calling thread
// rectifies on the third and block-matches on the first, which is idle until
// the join; after the join, refinement and
// face closing on the first engine; then rotation back. The map and faces are
// computed aside and replace the handle's only when the call succeeds.
#ifndef DISPARITY_ENGINE_DISPARITY_ENGINE_H
#define DISPARITY_ENGINE_DISPARITY_ENGINE_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "image_buffer.h"
#include "mcv_parallel.h"
#include "ospdcr.h"

struct BilateralSolver;

// What the solver thread receives and reports through. Between its start and
// its join the calling thread touches neither the record nor the two images.
struct SolverTask {
    int32_t reserved;          // 0
    TaskEngine* engine;        // the handle's second engine
    int32_t result;            // 0; 2 for a null engine or unusable images; 4 out of memory; 1 other failure
    const cv::Mat* luma;       // reference luma copy
    const cv::Mat* chroma;     // reference chroma pairs
    BilateralSolver* solver;   // built solver, or null; the caller takes it over
};

// Thread body: median-filtered, brightened reference planes, then their
// bilateral grid and solver. Lets no exception out; always 0.
int32_t BuildGuideSolver(void* task);

// Focal length in pixels of the upright work image of longer side `workSide`:
// from the calibration blob (mean of the left camera's two focal lengths) when
// one of at least 2048 bytes is given and its value is finite and positive,
// else from the field of view and the longer side of the left input image.
float PipelineFocalLength(const DcrParam& param, int32_t inputWidth, int32_t inputHeight, int32_t workSide);

// The region closed around a face (its shape follows the face's orientation),
// clipped to a width x height map. False when it is empty there, or the face
// itself is.
bool FaceClosingRegion(const FaceRect& face, int32_t orientation, int32_t width, int32_t height,
                       ImageRect* region);

// Closes each face region of the map (three 9 x 9 maxima, then three minima,
// over the region padded by 12 pixels). 0, or 4 when a filter's work area
// cannot be had (the faces done so far stay closed).
int32_t CloseFaceRegions(TaskEngine* engine, cv::Mat& map, const FaceRect* faces, const int32_t* orientations,
                         int32_t count);

#endif
