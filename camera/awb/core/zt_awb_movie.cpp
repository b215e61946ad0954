// The movie filter: a state machine in one function slot of the engine work
// area that moves the current chromaticity instead of the xy filter while the
// movie flag is 1. It shares the xy filter's IIR coefficients and states, and
// always leaves them preset for the current point when a transition ends, so
// that plain filtering resumes without a jump.
#include "zt_awb_engine.h"

namespace {

constexpr int32_t kOne = kZtFixOne;
// CatchUp stops counting `n` here, and RangeWait stops adding samples here. GlideDone ends a glide
// once `n` passes 16382.
constexpr int32_t kMaxCount = 16383;  // glide frames and range-wait samples

// ZtAwbMovieLpfReset loads these, and ZtAwbSetXyMovieLpfParams replaces the whole set.
constexpr ZtAwbMovieLpfParams kDefaultParams = {
    4,         // the decay halves every 16 frames
    13107,     // gain ceiling 0.2
    kOne / 2,  // decay share 0.5
    -9999 * kOne, 9999 * kOne, 9999 * kOne,  // dv thresholds: dv never triggers
    655,       // dv settle 0.01
    40, 30, 30,
    {196, 655, 1310},  // distance limits 0.003, 0.01, 0.02
    786,       // glide end 0.012
    -0x4000, 1310,  // catch-up window -0.25 to 0.02
};

// Single factors 2^(-2^-j) of fraction bits j = 1 to 8, and pair factors of
// bits j and j + 1: the products of the two single factors, truncated.
constexpr int32_t kSingle[8] = {46340, 55108, 60096, 62757, 64131, 64830, 65182, 65358};
constexpr int32_t kPair[7] = {38966, 50533, 57547, 61411, 63440, 64479, 65004};

ZtAwbMovieRecord& M(ZtAwbEngine* e) { return e->work->movie; }
const ZtAwbMovieLpfParams& P(ZtAwbEngine* e) { return e->work->movie_params; }

int32_t Abs(int32_t v) { return v < 0 ? ZtFixSub(0, v) : v; }

// Distance of the current chromaticity from a point: the larger coordinate
// difference.
int32_t DistanceTo(ZtAwbEngine* e, int32_t x, int32_t y) {
    const ZtAwbWork* w = e->work;
    const int32_t dx = Abs(ZtFixSub(*w->xy_out_x, x));
    const int32_t dy = Abs(ZtFixSub(*w->xy_out_y, y));
    return dx > dy ? dx : dy;
}

// Hysteresis between classes 1 and 2. With the default limits 196, 655 and 1310, a distance of
// 1000 keeps the previous class, 1310 sets class 2 and 600 sets class 1.
void Classify(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    const int32_t d = DistanceTo(e, m.average_x, m.average_y);
    const int32_t* limit = P(e).distance_limit;
    if (d <= limit[0]) {
        m.distance_class = 0;
    } else if (d <= limit[1]) {
        m.distance_class = 1;
    } else if (d >= limit[2]) {
        m.distance_class = 2;
    }
}

void Steady(ZtAwbEngine* e);
void StartUp(ZtAwbEngine* e);
void RangeWait(ZtAwbEngine* e);
void CatchUp(ZtAwbEngine* e);
void DvWait(ZtAwbEngine* e);
void Glide(ZtAwbEngine* e);
void Settle(ZtAwbEngine* e);

// Presets both xy IIR states to the current output, so that the plain xy filter resumes from this
// point without a jump. It then re-arms, which puts the machine back in Steady.
void Finish(ZtAwbEngine* e) {
    ZtAwbWork* w = e->work;
    ZtFixIirLpfSetZreg(&w->xy_iir, w->xy_z[0], *w->xy_out_x);
    ZtFixIirLpfSetZreg(&w->xy_iir, w->xy_z[1], *w->xy_out_y);
    ZtAwbMovieLpfArm(e);
}

// Frames with no white blocks add nothing and do not advance the countdown.
void Average(ZtAwbEngine* e) {
    if (ZtAwbGetWhiteBlockCount(e) == 0) return;
    ZtAwbMovieRecord& m = M(e);
    m.sum_x = ZtFixAdd(m.sum_x, m.target_x);
    m.sum_y = ZtFixAdd(m.sum_y, m.target_y);
    ++m.samples;
    const int32_t was = m.average_countdown;
    // Decrement that stops at INT32_MIN instead of wrapping.
    m.average_countdown = was - (was > INT32_MIN ? 1 : 0);
    // Acts when the countdown was 1 or less. With the period 0 left by Reset, every frame that has
    // white blocks closes an average.
    if (was > 1) return;
    if (m.samples > 0) {
        const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(m.samples) << 16);
        const int32_t rest = ZtFixSub(kOne, m.k);
        // New average = window mean * (1 - k) + old average * k. With k = 0.5, a mean of 0.30 and
        // an old average of 0.32 give 0.31.
        m.average_x = ZtFixAdd(ZtFixMul(ZtFixDiv(m.sum_x, n), rest), ZtFixMul(m.average_x, m.k));
        m.average_y = ZtFixAdd(ZtFixMul(ZtFixDiv(m.sum_y, n), rest), ZtFixMul(m.average_y, m.k));
        Classify(e);
    }
    m.sum_x = m.sum_y = m.samples = 0;
    m.average_countdown = m.average_period;
}

// Same countdown scheme as Average. When a step is due, it runs one xy IIR step toward the average
// and writes the outputs. It then reclassifies, because the current point moved.
void Step(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    const int32_t was = m.step_countdown;
    m.step_countdown = was - (was > INT32_MIN ? 1 : 0);
    if (was > 1) return;
    ZtAwbWork* w = e->work;
    *w->xy_out_x = ZtFixIirLpf(&w->xy_iir, w->xy_z[0], m.average_x);
    *w->xy_out_y = ZtFixIirLpf(&w->xy_iir, w->xy_z[1], m.average_y);
    Classify(e);
    m.step_countdown = m.step_period;
}

// Checks magnitude first, so a dv within dv_magnitude is class 0 whatever the other thresholds
// are. Classes 3 and 4 are jumps up and down; 1 and 2 are small and large moves at or below
// dv_high and at or above dv_low.
int32_t DvClass(ZtAwbEngine* e) {
    const int32_t dv = M(e).dv;
    const ZtAwbMovieLpfParams& p = P(e);
    if (Abs(dv) <= p.dv_magnitude) return 0;
    if (dv > p.dv_high) return 3;
    if (dv < p.dv_low) return 4;
    return dv <= p.dv_settle ? 1 : 2;
}

int32_t Requests(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    const int32_t cls = DvClass(e);
    // Only a change into class 3 or 4 requests a jump. A class repeated from the previous call
    // adds nothing.
    const int32_t jump = (cls == 3 || cls == 4) && cls != m.last_dv_class ? (cls == 3 ? 8 : 4) : 0;
    // Stored on every call. DvWait reads this value to know the direction of the jump it is
    // waiting on.
    m.last_dv_class = cls;
    // Bit 2 is set when the map range differs from the one last recorded in Steady. For example, a
    // fresh class 3 plus a range change gives 8 + 2 = 10.
    int32_t bits = ZtAwbGetMapRange(e) == m.arming_range ? jump : jump + 2;
    // Compares x only: how far the average lies ahead of the current output.
    const int32_t behind = ZtFixSub(m.average_x, *e->work->xy_out_x);
    const ZtAwbMovieLpfParams& p = P(e);
    if (behind >= p.catch_up_low && behind <= p.catch_up_high && m.distance_class == 2) bits += 1;
    return bits;
}

// The transition of the highest request bit.
void Start(ZtAwbEngine* e, int32_t bits, bool from_steady) {
    ZtAwbMovieRecord& m = M(e);
    const ZtAwbMovieLpfParams& p = P(e);
    int32_t duration;
    if (bits & 8) {
        m.active = 8, duration = p.dv_wait, e->work->movie_state = DvWait;
    } else if (bits & 4) {
        m.active = 4, duration = p.dv_wait, e->work->movie_state = DvWait;
    } else if (bits & 2) {
        m.active = 2, duration = p.range_wait, e->work->movie_state = RangeWait;
    } else {
        m.active = 1, duration = 0, e->work->movie_state = CatchUp;
    }
    m.requests = 0;
    m.duration = duration;
    const int32_t half = duration / 2;
    // From Steady, counting starts at 0. An overtaking transition carries its count, capped at
    // half the new duration: with n = 20 and a duration of 30, n becomes 15.
    m.n = from_steady ? 0 : (half < m.n ? half : m.n);
    m.sum_x = m.sum_y = m.samples = 0;
    m.average_countdown = m.average_period;
}

// A request above the running transition starts its own; one that drops the
// running kind ends in steady. False when the transition goes on.
bool Overtaken(ZtAwbEngine* e, int32_t bits) {
    ZtAwbMovieRecord& m = M(e);
    // With `active` a single bit, this is true when `bits` holds a higher bit, or when it lacks
    // the active bit but is not zero. Active 2 with bits 9 restarts as 8. Active 8 with bits 3
    // restarts as 2.
    if ((m.active ^ bits) > m.active) {
        Start(e, bits, false);
        return true;
    }
    // Reached with the test above false, so this holds only when `bits` is 0.
    if ((bits & m.active) == 0) {
        e->work->movie_state = Steady;
        return true;
    }
    return false;
}

// Gain moves toward 1 by a step `c` that shrinks as the decay b falls. The output is start +
// (average - start) * gain. On the first frame with the defaults: n = 1, b = 62757, c is about
// 0.196, and the gain becomes about (1 - 0.958) * 0.196, or about 0.008.
void GlideStep(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    const ZtAwbMovieLpfParams& p = P(e);
    if (m.n < INT32_MAX) ++m.n;
    const int32_t b = ZtAwbMovieLpfDecay(m.n, p.gain_shift & 0xFF);
    const int32_t c = ZtFixMul(p.gain_ceiling, ZtFixSub(kOne, ZtFixMul(p.decay_share, ZtFixSub(kOne, b))));
    const int32_t rest = ZtFixMul(ZtFixSub(kOne, m.gain), b);
    m.gain = ZtFixAdd(ZtFixMul(ZtFixSub(kOne, rest), c), ZtFixMul(m.gain, ZtFixSub(kOne, c)));
    ZtAwbWork* w = e->work;
    *w->xy_out_x = ZtFixAdd(m.start_x, ZtFixMul(ZtFixSub(m.average_x, m.start_x), m.gain));
    *w->xy_out_y = ZtFixAdd(m.start_y, ZtFixMul(ZtFixSub(m.average_y, m.start_y), m.gain));
}

// Ends within glide_end of the average, or after 16383 frames.
bool GlideDone(ZtAwbEngine* e) {
    const ZtAwbMovieRecord& m = M(e);
    return DistanceTo(e, m.average_x, m.average_y) <= P(e).glide_end || m.n > kMaxCount - 1;
}

// Freezes the glide origin at the current output. With gain 0, the first GlideStep moves only a
// small fraction of the way.
void BeginGlide(ZtAwbEngine* e, ZtAwbMovieFunc state) {
    ZtAwbMovieRecord& m = M(e);
    m.gain = 0;
    m.n = 0;
    m.start_x = *e->work->xy_out_x;
    m.start_y = *e->work->xy_out_y;
    e->work->movie_state = state;
}

// Holds the output on the target for startup_frames frames, then finishes. The counter stays used
// up, so a later mode switch goes straight to Steady unless ZtAwbSetXyMovieLpfSpeed sets it again.
void StartUp(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    *e->work->xy_out_x = m.target_x;
    *e->work->xy_out_y = m.target_y;
    const int32_t was = m.startup_frames;
    m.startup_frames = was - (was > INT32_MIN ? 1 : 0);
    if (was <= 1) Finish(e);
}

void Steady(ZtAwbEngine* e) {
    const int32_t bits = Requests(e);
    // On a request the frame neither averages nor steps; the transition starts on the next call.
    if (bits != 0) {
        Start(e, bits, true);
        return;
    }
    Average(e);
    Step(e);
    // Bit 2 therefore flags a range change since the last steady frame.
    M(e).arming_range = ZtAwbGetMapRange(e);
}

// Collects a plain mean of the target over the wait instead of the k-blended average, then glides
// to it.
void RangeWait(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    if (m.n < INT32_MAX) ++m.n;
    if (ZtAwbGetWhiteBlockCount(e) != 0 && m.samples < kMaxCount) {
        m.sum_x = ZtFixAdd(m.sum_x, m.target_x);
        m.sum_y = ZtFixAdd(m.sum_y, m.target_y);
        ++m.samples;
    }
    if (Overtaken(e, Requests(e)) || m.n < m.duration) return;
    // No white blocks during the wait: back to Steady without moving.
    if (m.samples <= 0) {
        e->work->movie_state = Steady;
        return;
    }
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(m.samples) << 16);
    m.average_x = ZtFixDiv(m.sum_x, n);
    m.average_y = ZtFixDiv(m.sum_y, n);
    BeginGlide(e, Glide);
}

// Step consumes one countdown count per call, so two calls per frame run steps at twice the Steady
// pace.
void CatchUp(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    if (m.n < kMaxCount) ++m.n;
    Average(e);
    if (Overtaken(e, Requests(e))) return;
    // Bit 1 still requested: two steps this frame.
    Step(e);
    Step(e);
}

// Requests is not called here, so `last_dv_class` keeps the class that started the wait, 3 or 4.
void DvWait(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    const ZtAwbMovieLpfParams& p = P(e);
    if (m.n < INT32_MAX) ++m.n;
    Average(e);
    if (m.n >= m.duration) {
        e->work->movie_state = Steady;
        return;
    }
    // A jump the other way ends the wait; one the same way keeps it.
    if (m.dv > p.dv_high || m.dv < p.dv_low) {
        if ((m.dv > p.dv_high && m.last_dv_class == 4) || (m.dv < p.dv_low && m.last_dv_class == 3)) {
            e->work->movie_state = Steady;
        }
        return;
    }
    // The same 0, 1, 2 classes as DvClass, with the jump cases already excluded. A negative dv
    // beyond dv_magnitude is class 2.
    const int32_t s = Abs(m.dv) <= p.dv_magnitude ? 0 : m.dv > p.dv_magnitude && m.dv <= p.dv_settle ? 1 : 2;
    // After an upward jump, settles by gliding once dv is small. After a downward jump, waits
    // until dv is within dv_magnitude.
    if (m.last_dv_class == 3 && s <= 1) {
        BeginGlide(e, Settle);
    } else if (m.last_dv_class == 4 && s == 0) {
        e->work->movie_state = Steady;
    }
}

void Glide(ZtAwbEngine* e) {
    GlideStep(e);
    if (GlideDone(e)) Finish(e);
}

void Settle(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    // Read before Average, so a large dv ends the settle before any glide step.
    const int32_t v = DvClass(e);
    if (m.n < INT32_MAX) ++m.n;
    Average(e);
    if (v >= 2) {
        Finish(e);
        return;
    }
    GlideStep(e);
    if (GlideDone(e)) {
        Finish(e);
    } else if (m.n >= P(e).settle_frames) {
        if (v == 0) {
            // Continues as a plain glide with the gain and count carried over.
            e->work->movie_state = Glide;
        } else {
            Finish(e);
        }
    }
}

}  // namespace

// Returns 2^(-n / 2^a) in 16.16. For n = 40 and a = 4, u = 2.5: fraction bit 1 gives 46340, and
// the whole part 2 shifts it to 11585, about 0.177. Fraction bits below the eighth are dropped.
int32_t ZtAwbMovieLpfDecay(int32_t n, int32_t a) {
    const uint32_t shift = a < 0 ? 0u : a > 31 ? 31u : static_cast<uint32_t>(a);
    // A negative n counts as 0, which yields 1.0.
    const uint32_t u = (static_cast<uint32_t>(n < 0 ? 0 : n) << 16) >> shift;
    uint32_t b = 0;
    bool started = false;
    for (int j = 1; j <= 8; ++j) {
        if ((u & (0x10000u >> j)) == 0) continue;
        if (!started) {
            started = true;
            if (j < 8 && (u & (0x10000u >> (j + 1))) != 0) {
                b = static_cast<uint32_t>(kPair[j - 1]);
                ++j;  // bit j + 1 is in the pair factor
            } else {
                b = static_cast<uint32_t>(kSingle[j - 1]);
            }
            continue;
        }
        b = (b * static_cast<uint32_t>(kSingle[j - 1])) >> 16;
    }
    if (!started) b = static_cast<uint32_t>(kOne);
    const uint32_t whole = u >> 16;
    // A whole part above 31 is held at 31.
    return static_cast<int32_t>(b >> (whole > 31 ? 31 : whole));
}

// Sets target and average to the current output, so Requests at first sees no lag, then restarts
// both countdowns and the sums.
void ZtAwbMovieLpfArm(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    ZtAwbWork* w = e->work;
    m.target_x = m.average_x = *w->xy_out_x;
    m.target_y = m.average_y = *w->xy_out_y;
    m.arming_range = ZtAwbGetMapRange(e);
    Classify(e);
    m.step_countdown = m.step_period;
    m.sum_x = m.sum_y = m.samples = 0;
    m.average_countdown = m.average_period;
    w->movie_state = Steady;
    m.active = 0;
    m.requests = 0;
}

// Periods of 0 make Average and Step act on every qualifying frame. The flag and the averages are
// left as they are.
void ZtAwbMovieLpfReset(ZtAwbEngine* e) {
    ZtAwbMovieRecord& m = M(e);
    m.step_countdown = m.step_period = 0;
    m.average_countdown = m.average_period = 0;
    m.sum_x = m.sum_y = m.samples = 0;
    m.startup_frames = 0;
    m.n = m.duration = 0;
    m.requests = m.active = 0;
    m.dv = m.last_dv_class = 0;
    m.k = kOne / 2;
    e->work->movie_params = kDefaultParams;
    e->work->movie_state = Steady;
}

void ZtAwbSetXyMovieLpfMode(ZtAwbEngine* e, int32_t mode) {
    if (e == nullptr) return;
    ZtAwbWork* w = e->work;
    // Mode 0 only clears the flag; the state and the record are kept.
    if (mode == 0) {
        w->movie_flag = 0;
        return;
    }
    w->movie_flag = 1;
    ZtAwbMovieLpfArm(e);
    w->movie_state = w->movie.startup_frames >= 1 ? StartUp : Steady;
}

void ZtAwbSetXyMovieLpfSpeed(ZtAwbEngine* e, int32_t period, int32_t k, int32_t startup_frames) {
    if (e == nullptr) return;
    ZtAwbMovieRecord& m = M(e);
    // A countdown of 0 makes the next qualifying Average close at once. The step countdown is not
    // touched.
    m.average_countdown = 0;
    m.startup_frames = startup_frames;
    m.average_period = m.step_period = period;
    // Compared unsigned, so a negative k is rejected as well, and the previous k stays.
    if (static_cast<uint32_t>(k) < 58983u) m.k = k;  // below 0.9
}

void ZtAwbSetXyMovieLpfParams(ZtAwbEngine* e, const ZtAwbMovieLpfParams* params) {
    if (e == nullptr || params == nullptr) return;
    e->work->movie_params = *params;
}

void ZtAwbSetDv(ZtAwbEngine* e, int32_t dv) {
    if (e == nullptr) return;
    M(e).dv = dv;
}

// Runs exactly one state per call, and only while the flag is 1.
void ZtAwbExecXyMovieLpf(ZtAwbEngine* e) {
    ZtAwbWork* w = e->work;
    if (w->movie_flag == 1 && w->movie_state != nullptr) w->movie_state(e);
}
