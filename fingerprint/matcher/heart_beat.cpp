// Heart-beat detection. Each call appends five readings, low-pass filters
// and detrends them, flags a beat when the newest extrema have a pulse's
// shape, and once a second (every tenth call) turns the peak intervals into a
// candidate rate that a small state machine locks, follows and drops.
// Floats reach integers only through the saturating conversion.
#include "heart_beat.h"

#include <algorithm>
#include <cstring>

#include "fp_matcher.h"
#include "library_state.h"
#include "saturate_int.h"

namespace fpm {

const float kHbdTapValues[kHbdTaps] = {0.0f,       0.003619f, 0.0f,      -0.012238f, 0.0f,      0.034316f, 0.0f,
                                       -0.085829f, 0.0f,      0.310583f, 0.499099f,  0.310583f, 0.0f,      -0.085829f,
                                       0.0f,       0.034316f, 0.0f,      -0.012238f, 0.0f,      0.003619f, 0.0f};

namespace {

constexpr int32_t kPeakReach = 13;         // an extremum is the extreme within +-13 samples
constexpr int32_t kSettle = kHbdTaps - 1;  // filtered samples before this are the filter's start-up
constexpr int32_t kTrendWindow = 49;
constexpr int32_t kJump = 1200;
constexpr int32_t kMaxExtrema = 64;
constexpr int32_t kMaxConfidence = 11;

struct Extremum {
    int32_t at;  // index in the history
    int32_t value;
    bool maximum;
};

// Extrema of `h[first .. count - 1]`: each the extreme within +-reach (the
// window clipped to the valid samples, at least one sample after it), the
// first of a plateau. With `maximaOnly` only maxima, at least `spacing` apart
// (the higher kept).
int32_t FindExtrema(const int32_t* h, int32_t first, int32_t count, int32_t reach, bool maximaOnly, int32_t spacing,
                    Extremum* out) {
    int32_t found = 0;
    for (int32_t j = first; j + 1 < count; ++j) {
        const int32_t lo = std::max(first, j - reach);
        const int32_t hi = std::min(count - 1, j + reach);
        bool isMax = true;
        bool isMin = !maximaOnly;
        for (int32_t k = lo; k <= hi && (isMax || isMin); ++k) {
            if (k == j) continue;
            // Strictly beyond the earlier neighbours, at least level with the later ones.
            if (k < j ? h[k] >= h[j] : h[k] > h[j]) isMax = false;
            if (k < j ? h[k] <= h[j] : h[k] < h[j]) isMin = false;
        }
        if (j - lo < 1) isMax = isMin = false;  // nothing before it to rise from
        if (!isMax && !isMin) continue;
        if (maximaOnly && found > 0 && j - out[found - 1].at < spacing) {
            if (h[j] > out[found - 1].value) out[found - 1] = {j, h[j], true};
            continue;
        }
        if (found == kMaxExtrema) {
            std::memmove(out, out + 1, sizeof(Extremum) * (kMaxExtrema - 1));
            --found;
        }
        out[found++] = {j, h[j], isMax};
    }
    return found;
}

// Whether neighbouring peaks agree in height (factor 1.15) and interval (1.3).
bool Steady(const Extremum* peaks, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const double a = peaks[i - 1].value;
        const double b = peaks[i].value;
        if (a <= 0 || b <= 0 || std::max(a, b) > 1.15 * std::min(a, b)) return false;
        if (i >= 2) {
            const double p = peaks[i - 1].at - peaks[i - 2].at;
            const double q = peaks[i].at - peaks[i - 1].at;
            if (std::max(p, q) > 1.3 * std::min(p, q)) return false;
        }
    }
    return true;
}

bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }
float Distance(float a, float b) { return a > b ? a - b : b - a; }

// The candidate rate from the peaks' intervals (0: none).
float Candidate(const Extremum* peaks, int32_t count) {
    if (count < 3) return 0.0f;
    int32_t intervals[kMaxExtrema];
    for (int32_t i = 1; i < count; ++i) intervals[i - 1] = peaks[i].at - peaks[i - 1].at;
    const int32_t n = count - 1;
    std::sort(intervals, intervals + n);
    float interval;
    if (n == 2) {
        if (intervals[1] > 1.5f * static_cast<float>(intervals[0])) return 0.0f;
        interval = static_cast<float>(intervals[0] + intervals[1]) / 2.0f;
    } else {
        interval = static_cast<float>(intervals[1] + intervals[2]) / 2.0f;
    }
    return interval > 0 ? 3000.0f / interval : 0.0f;
}

int32_t Round(float v) { return SaturateToInt32(static_cast<double>(v) + 0.5); }

void UpdateRate(HeartBeatState& s) {
    // The peaks of the longer history: while a rate is held, peaks closer than
    // 0.6 of its interval are one peak.
    const int32_t valid = std::min(s.samples, kHbdOutputHistory);
    const int32_t first = kHbdOutputHistory - valid + std::min(valid, kSettle);
    const int32_t spacing = s.rate > 0 ? SaturateToInt32(0.6 * 3000.0 / s.rate) : 1;
    Extremum peaks[kMaxExtrema];
    const int32_t count = FindExtrema(s.output, first, kHbdOutputHistory, kPeakReach, true, spacing, peaks);
    const float c = Candidate(peaks, count);
    const bool steady = Steady(peaks, count);

    bool agreed = false;
    if (s.rate == 0) {
        const float p1 = s.candidate1;
        const float p2 = s.candidate2;
        const bool lock =
            (InRange(c, 50, 120) && InRange(p1, 50, 120) && InRange(p2, 50, 120) && Distance(c, p1) <= 10 &&
             Distance(c, p2) <= 10) ||
            (InRange(c, 40, 150) && InRange(p1, 40, 150) && InRange(p2, 40, 150) && Distance(c, p1) <= 6 &&
             Distance(c, p2) <= 6) ||
            (InRange(c, 30, 220) && InRange(p1, 30, 220) && InRange(p2, 30, 220) && Distance(c, p1) <= 3 &&
             Distance(c, p2) <= 3);
        if (lock) {
            s.rate = Round((c + p1 + p2) / 3.0f);
            s.missesSteady = 0;
            s.missesUnsteady = 0;
            agreed = true;
        }
    } else {
        const float r = static_cast<float>(s.rate);
        const bool inRange = InRange(c, 30, 220);
        const float window = steady ? 10.0f : 8.0f;
        if (inRange && Distance(c, r) <= window) {
            s.rate = Round(0.25f * c + 0.75f * r);
            s.missesSteady = 0;
            s.missesUnsteady = 0;
            agreed = true;
        } else if (steady) {
            if (inRange) s.rate += c > r ? 2 : -2;
            ++s.missesSteady;
        } else {
            ++s.missesUnsteady;
        }
        if (s.missesSteady > 2 || s.missesUnsteady > 2 || s.missesSteady + s.missesUnsteady > 4) {
            s.rate = 0;
            s.missesSteady = 0;
            s.missesUnsteady = 0;
        }
    }
    s.candidate2 = s.candidate1;
    s.candidate1 = c;
    if (s.rate > 0) s.reportedRate = s.rate;

    // Confidence: agreement over the last updates, held to the share of the
    // output history's peaks that keep a regular rhythm.
    s.confidenceCount = agreed ? std::min(kMaxConfidence, s.confidenceCount + 1) : std::max(0, s.confidenceCount - 1);
    int32_t regular = 0;
    for (int32_t i = 2; i < count; ++i) {
        const int32_t p = peaks[i - 1].at - peaks[i - 2].at;
        const int32_t q = peaks[i].at - peaks[i - 1].at;
        regular += (10 * std::max(p, q) <= 13 * std::min(p, q)) ? 1 : 0;
    }
    const int32_t share = count >= 3 ? regular * 100 / (count - 2) : 0;
    s.confidence = std::min(s.confidenceCount * 100 / kMaxConfidence, share);
}

}  // namespace
}  // namespace fpm

extern "C" void InitialHBAlgorithmBuffer(void) {
    fpm::HeartBeatState& s = fpm::State().heartBeat;
    s = fpm::HeartBeatState{};
    s.rateCounter = 1;
    s.callsSinceBeat = 1;
}

extern "C" void HeartBeatAlgorithm(const int32_t* samples, HbdResult* result) {
    using namespace fpm;
    if (samples == nullptr || result == nullptr) return;
    HeartBeatState& s = State().heartBeat;
    if (s.rateCounter == 0) InitialHBAlgorithmBuffer();  // never reset: start as after a reset

    // 1. Shift the histories by five and append the readings.
    std::memmove(s.raw, s.raw + kHbdBatch, sizeof(int32_t) * (kHbdHistory - kHbdBatch));
    std::memmove(s.filtered, s.filtered + kHbdBatch, sizeof(int32_t) * (kHbdHistory - kHbdBatch));
    std::memmove(s.detrended, s.detrended + kHbdBatch, sizeof(int32_t) * (kHbdHistory - kHbdBatch));
    std::memmove(s.output, s.output + kHbdBatch, sizeof(int32_t) * (kHbdOutputHistory - kHbdBatch));
    for (int32_t i = 0; i < kHbdBatch; ++i) {
        s.raw[kHbdHistory - kHbdBatch + i] = static_cast<int32_t>(static_cast<uint32_t>(samples[i]) & 0xFFFFu);
    }
    s.samples = std::min(s.samples + kHbdBatch, 1 << 30);
    const int32_t firstValid = kHbdHistory - std::min(s.samples, kHbdHistory);

    for (int32_t i = kHbdHistory - kHbdBatch; i < kHbdHistory; ++i) {
        // 2. Low-pass filter; taps before the first reading are left out.
        float sum = 0.0f;
        for (int32_t k = 0; k < kHbdTaps && i - k >= firstValid; ++k) {
            sum += kHbdTapValues[k] * static_cast<float>(s.raw[i - k]);
        }
        const int32_t f = SaturateToInt32(static_cast<double>(sum));
        // 3. Detrend against the mean of up to 49 earlier values; a jump
        // restarts the window at the new value.
        if (i - 1 >= firstValid) {
            const int64_t step = static_cast<int64_t>(f) - s.filtered[i - 1];
            if (step > kJump || step < -kJump) s.trendLength = 0;
        } else {
            s.trendLength = 0;
        }
        const int32_t window = std::min(s.trendLength, kTrendWindow);
        int64_t total = 0;
        for (int32_t k = 1; k <= window; ++k) total += s.filtered[i - k];
        s.filtered[i] = f;
        s.output[kHbdOutputHistory - kHbdHistory + i] = f;
        s.detrended[i] = window == 0 ? 0 : SaturateToInt32(static_cast<double>(f) - static_cast<double>(total) / window);
        s.trendLength = std::min(s.trendLength + 1, kTrendWindow);
    }

    // 4. Warm-up: zeros for the first twelve calls.
    if (s.warmUp < 2.0f) s.warmUp += 0.1f;
    const bool warming = s.warmUp - 1.2f < 0.0001f;
    for (int32_t b = 0; b < kHbdBatch; ++b) {
        result->samples[b] = warming ? 0 : s.filtered[kHbdHistory - kHbdBatch + b];
    }

    // 5. Beat flag.
    s.callsSinceBeat = std::min(s.callsSinceBeat + 1, 1 << 30);
    const int32_t newest = s.filtered[kHbdHistory - 1];
    const int32_t oldest = s.filtered[kHbdHistory - kHbdBatch];
    uint8_t beat = 0;
    if (newest < oldest) {
        if (s.callsSinceBeat >= 4) s.pending = true;
    } else if (newest > oldest && s.pending) {
        Extremum extrema[kMaxExtrema];
        const int32_t first = std::min(kHbdHistory, firstValid + kSettle);
        const int32_t count = FindExtrema(s.detrended, first, kHbdHistory, kPeakReach, false, 1, extrema);
        if (count >= 3) {
            const Extremum& e1 = extrema[count - 3];
            const Extremum& e2 = extrema[count - 2];
            const Extremum& e3 = extrema[count - 1];
            const int32_t near = e2.at - e1.at;
            const int32_t far = e3.at - e2.at;
            const int64_t rise = static_cast<int64_t>(e2.value) - e1.value;
            const int64_t fall = static_cast<int64_t>(e3.value) - e2.value;
            const int64_t h1 = rise < 0 ? -rise : rise;
            const int64_t h2 = fall < 0 ? -fall : fall;
            if (far >= 14 && far <= 99 && near < far && h1 + h2 > 31 && 2 * h1 >= h2 && h1 <= 2 * h2) {
                beat = 1;
                s.pending = false;
                s.callsSinceBeat = 0;
            }
        }
    }

    // 6. Every tenth call, the rate.
    if (s.rateCounter >= 10) {
        s.rateCounter = 1;
        UpdateRate(s);
    } else {
        ++s.rateCounter;
    }
    result->rate = static_cast<uint8_t>(std::min(s.reportedRate, 255));
    result->confidence = static_cast<uint8_t>(s.confidence);
    result->reserved0[0] = result->reserved0[1] = 0;
    result->beat = beat;
    result->reserved1[0] = result->reserved1[1] = result->reserved1[2] = 0;
}
