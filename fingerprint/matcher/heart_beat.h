// Heart-beat detection: batches of five readings taken at 50 per second become
// a pulse estimate, a confidence and a beat flag.
#ifndef FPM_HEART_BEAT_H
#define FPM_HEART_BEAT_H

#include <cstdint>

namespace fpm {

constexpr int32_t kHbdHistory = 200;        // samples in each working history (4 s)
constexpr int32_t kHbdOutputHistory = 300;  // 1,200 bytes of filtered values (6 s)
constexpr int32_t kHbdBatch = 5;
constexpr int32_t kHbdTaps = 21;
constexpr int32_t kHbdSampleRate = 50;
// The low-pass filter (symmetric; single precision).
extern const float kHbdTapValues[kHbdTaps];

struct HeartBeatState {
    int32_t raw[kHbdHistory];
    int32_t filtered[kHbdHistory];
    int32_t detrended[kHbdHistory];
    int32_t output[kHbdOutputHistory];  // filtered values, oldest first
    int32_t samples;         // readings taken since the reset (saturates)
    int32_t trendLength;     // values in the detrending window since the last jump (at most 49)
    int32_t rateCounter;     // 1 to 10
    int32_t rate;            // the held rate, 0 unlocked
    int32_t reportedRate;    // the last non-zero rate
    float candidate1;        // the two previous candidates, 0 for none
    float candidate2;
    int32_t missesSteady;
    int32_t missesUnsteady;
    float warmUp;
    bool pending;            // a falling batch armed the next beat
    int32_t callsSinceBeat;  // saturates
    int32_t confidenceCount; // 0 to 11
    int32_t confidence;
};

}  // namespace fpm

#endif
