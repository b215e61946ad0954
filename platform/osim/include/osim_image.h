// The image descriptor and pixel-format codes: the record by which the
// imaging libraries and the phone's own image services pass images.
#ifndef OSIM_IMAGE_H
#define OSIM_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pixel-format codes. The high byte groups them by kind: 1 16-bit RGB,
// 2 24-bit RGB, 3 32-bit RGB, 5 packed 4:2:2 YUV, 6 planar YUV, 7 one plane,
// 8 semi-planar YUV. Byte orders are memory order, lowest address first.
typedef uint32_t PixelFormat;
enum {
    OSIM_FMT_BGR565 = 0x101,     // LE word: B bits 15-11, G 10-5, R 4-0
    OSIM_FMT_RGB565 = 0x105,     // LE word: R bits 15-11, G 10-5, B 4-0
    OSIM_FMT_BGR888 = 0x201,     // B, G, R
    OSIM_FMT_RGB888 = 0x204,     // R, G, B
    OSIM_FMT_BGRA8888 = 0x302,   // B, G, R, A
    OSIM_FMT_ARGB8888 = 0x304,   // A, R, G, B
    OSIM_FMT_RGBA8888 = 0x305,   // R, G, B, A
    OSIM_FMT_YUYV = 0x501,       // Y0, U, Y1, V per pixel pair
    OSIM_FMT_YVYU = 0x502,       // Y0, V, Y1, U
    OSIM_FMT_UYVY = 0x503,       // U, Y0, V, Y1
    OSIM_FMT_VYUY = 0x504,       // V, Y0, U, Y1
    OSIM_FMT_I420 = 0x601,       // Y; U, V of half width and half height
    OSIM_FMT_I422V = 0x602,      // Y; U, V of full width and half height
    OSIM_FMT_I422H = 0x603,      // Y; U, V of half width and full height
    OSIM_FMT_I444 = 0x604,       // Y, U, V all full size
    OSIM_FMT_YV12 = 0x605,       // one block: Y, V, U (chroma half by half)
    OSIM_FMT_YV24 = 0x608,       // one block: Y, V, U all full size
    OSIM_FMT_GRAY8 = 0x701,      // one 8-bit plane (luma, mask or map)
    OSIM_FMT_PLANE32 = 0x710,    // one plane of 4-byte pixels
    OSIM_FMT_NV12 = 0x801,       // Y; interleaved U,V of half height
    OSIM_FMT_NV21 = 0x802,       // Y; interleaved V,U of half height
    OSIM_FMT_LPI422H = 0x803,    // Y; interleaved U,V of full height
    OSIM_FMT_TWO_PLANE = 0x804,  // Y; second plane of width bytes a row, full height
    OSIM_FMT_NV41 = 0x805,       // Y; interleaved V,U, one pair per 4x4 pixels
};

// The image descriptor: 44 bytes where pointers are 4 bytes. The caller owns
// the planes of every descriptor it passes in.
typedef struct __tag_OSIM_OFFSCREEN {
    PixelFormat format;
    int32_t width;   // luma size in pixels
    int32_t height;
    uint8_t* plane[4];  // planes a format does not use are ignored
    int32_t pitch[4];   // bytes from one row of plane i to the next
} OSIM_OFFSCREEN;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(OSIM_OFFSCREEN) == 44, "descriptor is 44 bytes on the target");
#else
_Static_assert(sizeof(OSIM_OFFSCREEN) == 44, "descriptor is 44 bytes on the target");
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
