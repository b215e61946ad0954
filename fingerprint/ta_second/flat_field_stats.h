// Flat-field pixel statistics behind the factory flat test: K base frames
// (no object) and K frames of a flat object, H x W 16-bit pixels each, give
// the per-pixel differences and their noise, step defects between
// neighbouring pixels, clusters of defective pixels, bad lines and the tilt
// of the difference image.
//
// Every double or float converted to an integer saturates to the target's
// range and NaN gives 0, so identical frames give steps of 0; squares and
// products that may pass 32 bits are taken in 64 bits; a negative variance
// (rounding) counts as 0.
#ifndef PELLORAPP_FLAT_FIELD_STATS_H
#define PELLORAPP_FLAT_FIELD_STATS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const uint16_t* const* base_frames;  // base_count frames
    const uint16_t* const* flat_frames;  // flat_count frames
    int32_t base_count;
    int32_t flat_count;
} PiexlTestInput;

typedef struct {
    int32_t height;
    int32_t width;
} PiexlTestSize;

typedef struct {
    uint16_t m_avgDiffVal;
    double m_noise;
    uint32_t m_badPixelNum;
    uint32_t m_localsmallbadpixelNum;
    uint32_t m_localbigbadpixelNum;
    int32_t m_isBadLine;
    float m_allTiltAngle;
    float m_blockTiltAngleMax;
} PiexlTestOutput;

// 0, or -1 for a null argument, a count below 1, a size below 5 x 5 or a
// failed allocation ("pz_Malloc failed." on the algorithm log).
int32_t PiexlTest(const PiexlTestInput* input, PiexlTestOutput* output, const PiexlTestSize* size);

#ifdef __cplusplus
}
#endif

#endif
