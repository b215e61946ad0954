// pellorapp's factory tests, one step per request of command 36. The
// response's first 304 bytes (zeroed by the handler) take the step's results
// at fixed offsets; the step's own result goes to the relay byte.
//
// Ownership: step 0 creates the test context (N base frames and N raw frames,
// zeroed, one raw and one preprocessed frame, N result pairs), step 7 and
// shutdown free it. Steps that need it (2, 3, 4, 6, 8, 9) answer -1 without it.
#ifndef PELLORAPP_PA_FACTORY_H
#define PELLORAPP_PA_FACTORY_H

#include <stdint.h>

#include "fp_matcher.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PA_MP_RESPONSE_BYTES 304
#define PA_MP_IMAGES_MAX 10
#define PA_MP_IMAGES_MIN 5
// Mp_Test_Image_Num
#define PA_MP_TEST_IMAGE_NUM 10

// Response offsets (32-bit little-endian words unless said).
enum {
    PA_MP_IMAGE_NUM = 0,
    PA_MP_FW_OK = 4,
    PA_MP_QUALITY_OK = 12,
    PA_MP_SCENE_OK = 16,
    PA_MP_DEFECT_OK = 20,
    PA_MP_FLAT_OK = 24,
    PA_MP_CAPTURE_MS = 28,  // + 4 k
    PA_MP_QUALITY = 68,     // + 4 k
    PA_MP_COVERAGE = 108,   // + 4 k
    PA_MP_PREPROCESS_MS = 228,  // + 4 k
    PA_MP_SCENE_MS = 268,
    PA_MP_FW_VERSION = 272,  // 16 bytes
    PA_MP_FLAT_AVG_DIFF = 288,  // 16-bit
    PA_MP_FLAT_BAD = 292,
    PA_MP_FLAT_SMALL = 296,
    PA_MP_FLAT_BIG = 300
};

typedef struct {
    int32_t image_num;   // N
    int32_t state;       // 1 after step 0, 2 after a performance capture
    int32_t base_count;
    int32_t perf_count;
    uint16_t* base_frames;  // N frames of width x height pixels
    uint16_t* raw_frames;   // N frames
    uint16_t* raw;          // the frame being read
    uint8_t* pre;           // its preprocessed image
    SensorImage raw_image;
    SensorImage pre_image;
    ImageResult results[PA_MP_IMAGES_MAX];
} pa_mp_context;

// The context while it exists (null otherwise).
extern pa_mp_context* pa_mp;

// The number of test images: `configured` when 5 to 10, else 10 (logged).
int32_t pa_mp_image_num(int32_t configured);
// Runs step `step` into the 304 bytes at `response`; the step's result.
int32_t pq_mp_test(uint8_t* response, int32_t step);
// Frees the context (step 7, shutdown).
void pa_mp_release(void);
// Command 36: u32 at 1 the step.
void pa_cmd_factory(const uint8_t* request, uint32_t length, uint8_t* response);

// The open/short comparison of two frames of n pixels: 0 with no outlier, 1
// with 1 to 25, -1 with more. An outlier's difference lies more than 400
// from the mean difference.
int32_t pa_mp_open_short(const uint16_t* a, const uint16_t* b, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
