// Faces follow the map when it is rotated by a right angle or flipped.
#ifndef DISPARITY_ENGINE_FACE_TRANSFORM_H
#define DISPARITY_ENGINE_FACE_TRANSFORM_H

#include <cstdint>

#include "ospdcr.h"

enum class FaceOp : int32_t {
    Rotate90,
    Rotate180,
    Rotate270,
    FlipHorizontal,
    FlipVertical,
};

// Moves one face through `op` applied to an image of width x height (the size
// before the operation) and turns its orientation code with it; codes outside
// 1 to 4 keep their value. Coordinates wrap like 32-bit unsigned numbers, so
// any values a caller's blob holds are safe.
void TransformFace(FaceOp op, int32_t width, int32_t height, FaceRect* rect, int32_t* orientation);

// The rotation for a clockwise angle of 90, 180 or 270; false for any other.
bool RotationForAngle(int32_t angle, FaceOp* op);

#endif
