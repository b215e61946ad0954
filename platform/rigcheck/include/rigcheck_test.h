// Test controls of the stereo calibration stand-in: make a call fail with a
// chosen code, make the session handle come back 0, count the calls and the
// live sessions, and read what the last verification was given.
#ifndef RIGCHECK_TEST_H
#define RIGCHECK_TEST_H

#include <stdint.h>

#include "rigcheck.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RgckCall {
    RGCK_CALL_LOCATE_MEMORY = 0,
    RGCK_CALL_CAMERA_CALIBRATION,
    RGCK_CALL_OPTIMIZATION,
    RGCK_CALL_GET_PARAMS,
    RGCK_CALL_RELEASE_MEMORY,
    RGCK_CALL_VERIFICATION,
    RGCK_CALL_KINDS
} RgckCall;

// What the last RGCK_ModeVerification was given: the descriptor pointers,
// copies of the descriptors, the two words, the record and the record count.
typedef struct RgckVerificationArgs {
    int32_t seen;  // 0 until a verification has been called
    const OSIM_OFFSCREEN* left;
    const OSIM_OFFSCREEN* right;
    OSIM_OFFSCREEN leftCopy;
    OSIM_OFFSCREEN rightCopy;
    int32_t word0;
    int32_t word1;
    uint8_t record[RGCK_RECORD_BYTES];
    int32_t recordCount;
} RgckVerificationArgs;

// From now on the call returns `code` without doing its work (0 disarms).
// A failing RGCK_StereoLocateMemory leaves the handle 0.
RGCK_API void RgckFailCall(RgckCall call, int32_t code);
// Non-zero: RGCK_StereoLocateMemory stores handle 0 and makes no session.
RGCK_API void RgckZeroHandle(int32_t on);
// Calls of that kind since the last reset, failed ones included.
RGCK_API int32_t RgckCallCount(RgckCall call);
// Sessions created and not yet released.
RGCK_API int32_t RgckLiveSessions(void);
RGCK_API void RgckLastVerification(RgckVerificationArgs* out);
// Clears the failures, the zero-handle switch, the counts and the last
// verification; sessions and image sets stay.
RGCK_API void RgckResetControls(void);

#ifdef __cplusplus
}
#endif

#endif
