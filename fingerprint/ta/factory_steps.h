// The factory (mass-production) tests, one step per request of command 36.
// Each step fills fields of the 304-byte result record at the front of the
// response and dumps frames under "/persist/data/".
//
// Ownership: step 0 allocates the test area (performance runs and base
// captures accumulate in it), step 7 and shutdown free it.
#ifndef PELLORFP_FACTORY_STEPS_H
#define PELLORFP_FACTORY_STEPS_H

#include <stdint.h>

#include "fp_matcher.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PQ_MP_RECORD_BYTES 304
#define PQ_MP_FRAMES 5
#define PQ_MP_RAW_BYTES 15360
#define PQ_MP_PRE_BYTES 7680

// Result record offsets (signed 32-bit words unless noted).
enum {
    PQ_MP_STEP9 = 0,
    PQ_MP_SPI = 4,
    PQ_MP_CAPTURE_SPEED = 8,
    PQ_MP_ONE_STOP_SPEED = 12,
    PQ_MP_QUALITY_OK = 16,
    PQ_MP_VERIFY_OK = 32,
    PQ_MP_OPEN_SHORT_OK = 36,
    PQ_MP_FLAT_OK = 40,
    PQ_MP_SPI2 = 48,
    PQ_MP_CONSISTENCY_OK = 52,
    PQ_MP_ONE_STOP_TIMES = 60,  // capture, preprocessing, enrolment, template, verification
    PQ_MP_ONE_STOP_QUALITY = 80,
    PQ_MP_ONE_STOP_COVERAGE = 84,
    PQ_MP_DEFECT_COUNT = 112,
    PQ_MP_FLAT_TOTAL = 120,
    PQ_MP_FLAT_LOCAL = 124,
    PQ_MP_FLAT_LOCALWORST = 128,
    PQ_MP_SMALL_AVERAGE = 160,
    PQ_MP_BIG_AVERAGE = 164,
    PQ_MP_VERSION = 248,  // 16 bytes
    PQ_MP_QUALITIES = 264,
    PQ_MP_COVERAGES = 284
};

// The test area: no field is read from outside, frames are little-endian pixels.
typedef struct pq_mp_test_area {
    uint8_t pre_frames[PQ_MP_FRAMES][PQ_MP_PRE_BYTES];
    uint8_t base_frames[PQ_MP_FRAMES][PQ_MP_RAW_BYTES];
    int32_t base_count;
    uint8_t raw_frames[PQ_MP_FRAMES][PQ_MP_RAW_BYTES];
    int32_t run_count;
    uint8_t raw_work[PQ_MP_RAW_BYTES];
    uint8_t pre_work[PQ_MP_RAW_BYTES];
    SensorImage raw_image;
    SensorImage pre_image;
    ImageResult results[PQ_MP_FRAMES];
    int32_t state;  // 1 after step 0, 2 after a performance run
    int32_t capture_ms[PQ_MP_FRAMES];
} pq_mp_test_area;

// The test area while it exists (null otherwise).
extern pq_mp_test_area* pMpTestData;

// Runs one step into `record` (at least PQ_MP_RECORD_BYTES): 0, or -1 for a
// null record. Each step reports through the record.
int32_t pq_mp_test_main(uint8_t* record, int32_t step);
// Frees the test area (shutdown).
void pq_mp_release(void);

int32_t pq_mp_performance(uint8_t* record);
int32_t pq_mp_image_quality(uint8_t* record);
int32_t pq_mp_defect_detection(uint8_t* record);
int32_t pq_mp_FlatInputTest(uint8_t* record);
int32_t pq_mp_CaptureBaseImgae(uint8_t* record);
int32_t pq_mp_consistency(uint8_t* record);
int32_t pq_mp_oneStopTest(uint8_t* record);
int32_t pq_mp_sceneTest(uint8_t* record);

#ifdef __cplusplus
}
#endif

#endif
