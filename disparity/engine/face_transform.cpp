/*
 * Moves a face rectangle and its orientation code through a right-angle turn or a mirror of the
 * image. Coordinates are computed with Minus, and the code is looked up in a table indexed by the
 * FaceOp value, so the table's rows follow the enum's order.
 */
#include "face_transform.h"

namespace {

// Subtracts as unsigned numbers, so any pair of inputs wraps instead of overflowing a signed int.
int32_t Minus(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// New orientation code for codes 1 to 4 (index 0 unused), per operation.
constexpr int32_t kTurnedCode[5][5] = {
    {0, 3, 1, 4, 2},  // rotate 90: up -> right, left -> up, right -> down, down -> left
    {0, 4, 3, 2, 1},  // rotate 180
    {0, 2, 4, 1, 3},  // rotate 270
    {0, 1, 3, 2, 4},  // horizontal flip: left <-> right
    {0, 4, 2, 3, 1},  // vertical flip: up <-> down
};

}  // namespace

void TransformFace(FaceOp op, int32_t width, int32_t height, FaceRect* rect, int32_t* orientation) {
    const FaceRect r = *rect;
    switch (op) {
        // Example on a 100 x 50 image: face {10, 5, 30, 20} becomes {50 - 20, 10, 50 - 5, 30} =
        // {30, 10, 45, 30}.
        case FaceOp::Rotate90:
            *rect = {Minus(height, r.bottom), r.left, Minus(height, r.top), r.right};
            break;
        case FaceOp::Rotate180:
            *rect = {Minus(width, r.right), Minus(height, r.bottom), Minus(width, r.left), Minus(height, r.top)};
            break;
        case FaceOp::Rotate270:
            *rect = {r.top, Minus(width, r.right), r.bottom, Minus(width, r.left)};
            break;
        case FaceOp::FlipHorizontal:
            *rect = {Minus(width, r.right), r.top, Minus(width, r.left), r.bottom};
            break;
        case FaceOp::FlipVertical:
            *rect = {r.left, Minus(height, r.bottom), r.right, Minus(height, r.top)};
            break;
    }
    // The range check keeps the lookup inside the table's columns.
    if (*orientation >= 1 && *orientation <= 4) {
        *orientation = kTurnedCode[static_cast<int32_t>(op)][*orientation];
    }
}

bool RotationForAngle(int32_t angle, FaceOp* op) {
    switch (angle) {
        case 90: *op = FaceOp::Rotate90; return true;
        case 180: *op = FaceOp::Rotate180; return true;
        case 270: *op = FaceOp::Rotate270; return true;
        default: return false;
    }
}
