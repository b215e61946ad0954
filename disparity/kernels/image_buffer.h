// Work images of the kit: allocation in one block and plane-by-plane copies.
//
// Ownership: AllocImage and AllocImageEven fill the caller's descriptor and put
// all its planes in one block taken with MMemAlloc in the given context;
// FreeImage releases that block with the same context. A failing call takes
// nothing and leaves plane 0 null.
#ifndef DISPARITY_KERNELS_IMAGE_BUFFER_H
#define DISPARITY_KERNELS_IMAGE_BUFFER_H

#include <cstdint>

#include "osim_types.h"

// Left, top, right, bottom; right and bottom are exclusive.
struct ImageRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// NV12/NV21 (chroma rows (height + 1) / 2), I420/YV12 and one 8-bit plane,
// pitch = width raised to a multiple of 4. 0, 2 for a size below 1, 3 for
// another format, 4 when the block cannot be had.
int32_t AllocImage(void* context, int32_t width, int32_t height, PixelFormat format,
                   OSIM_OFFSCREEN* image);
// Like AllocImage with the size rounded down to even (at least 2 x 2), for 0x201, 0x501, 0x503,
// 0x601, 0x603, 0x701 and 0x801 to 0x804. 0, 2, 3 or 4.
int32_t AllocImageEven(void* context, int32_t width, int32_t height, PixelFormat format,
                       OSIM_OFFSCREEN* image);
void FreeImage(void* context, OSIM_OFFSCREEN* image);

// Copies an image into one of the same format and size, each addressed with
// its own pitches. 0, 2 (null, mismatch, or planes that cannot hold the
// image), 3 (unsupported format).
int32_t CopyImage(const OSIM_OFFSCREEN* source, OSIM_OFFSCREEN* destination);
// Copies a rectangle of the source into an equally sized rectangle of the
// destination; both images must have the same format and size and each
// rectangle must lie inside its image. 0, 2 or 3.
int32_t CopyImageRect(const OSIM_OFFSCREEN* source, const ImageRect* sourceRect,
                      OSIM_OFFSCREEN* destination, const ImageRect* destinationRect);

#endif
