// Work memory that a compute handle keeps from one disparity call to the
// next, so that a call of the size of the last one takes no fresh memory.
//
// Ownership: made with new by the handle's first disparity call, deleted by
// OSPDCR_Uninit. Nothing here is part of a result: every buffer is sized
// where the call uses it (cv::Mat::create, a vector's resize) and written
// before it is read, so a call of another size makes again what it uses, and
// a call that fails part way leaves each buffer whole, of the old size or of
// the new one, which the next call sizes again. The held map, faces and
// solver are the handle's own and never live here.
#ifndef DISPARITY_ENGINE_DISPARITY_WORKSPACE_H
#define DISPARITY_ENGINE_DISPARITY_WORKSPACE_H

#include <opencv2/core.hpp>

#include "bilateral_solver.h"
#include "block_match.h"

struct DisparityWorkspace {
    cv::Mat reference;   // upright reference luma, read by the solver thread and the refinement
    cv::Mat confidence;  // the matcher's grades, the weights of the solve
    MatchWork match;     // block matching and un-rectification
    SolveWork solve;     // the bilateral solve of the refinement
};

#endif
