// The core's filters: the xy filter between the projected white point and the
// current chromaticity (the movie filter, zt_awb_movie.cpp, takes its place
// while the movie flag is 1), the BV filter that drives the map range, and the gain
// slew limiter. Each filter can pass its input through and resume filtering
// from there without a step.
#include "zt_awb_engine.h"

namespace {

constexpr int32_t kDefaultFs = 0x1E0000;  // 30.0
constexpr int32_t kDefaultFc = 0x8000;    // 0.5

// Passes the point straight through and leaves the IIR registers alone; they are reloaded from the
// output when filtering resumes, so switching modes causes no step.
void XyPass(ZtAwbEngine* engine, int32_t x, int32_t y) {
    *engine->work->xy_out_x = x;
    *engine->work->xy_out_y = y;
}

// Each axis has its own delay registers (xy_z[0] for x, xy_z[1] for y) but both share the
// coefficients in xy_iir.
void XyFilter(ZtAwbEngine* engine, int32_t x, int32_t y) {
    ZtAwbWork* w = engine->work;
    if (w->movie_flag == 1) {
        // The movie filter moves the current point; it only takes the target.
        w->movie.target_x = x;
        w->movie.target_y = y;
        return;
    }
    *w->xy_out_x = ZtFixIirLpf(&w->xy_iir, w->xy_z[0], x);
    *w->xy_out_y = ZtFixIirLpf(&w->xy_iir, w->xy_z[1], y);
}

// Loads both axes' delay registers from the value last written to the outputs, so the next
// ZtFixIirLpf call continues from the current point instead of from older state.
void XyPreset(ZtAwbWork* w) {
    ZtFixIirLpfSetZreg(&w->xy_iir, w->xy_z[0], *w->xy_out_x);
    ZtFixIirLpfSetZreg(&w->xy_iir, w->xy_z[1], *w->xy_out_y);
}

void BvPass(ZtAwbEngine* engine, int32_t bv) { *engine->work->bv_out = bv; }

void BvFilter(ZtAwbEngine* engine, int32_t bv) {
    ZtAwbWork* w = engine->work;
    *w->bv_out = ZtFixIirLpf(&w->bv_iir, w->bv_z, bv);
}

void BvPreset(ZtAwbWork* w) { ZtFixIirLpfSetZreg(&w->bv_iir, w->bv_z, *w->bv_out); }

}  // namespace

// Binds the output pointers that every xy slot writes through, so this must run before
// ZtAwbExecXyLpf. The registers are preset after the coefficients are set, so they match the
// coefficients in use.
void ZtAwbInitXyLpf(ZtAwbEngine* engine, int32_t* x, int32_t* y) {
    ZtAwbWork* w = engine->work;
    w->xy_out_x = x;
    w->xy_out_y = y;
    w->xy_filter = XyFilter;
    if (w->movie_flag == 1) ZtAwbMovieLpfArm(engine);
    ZtFixIirLpfSetCoef(&w->xy_iir, kDefaultFs, kDefaultFc, kZtFixOne);
    XyPreset(w);
    ZtAwbMovieLpfReset(engine);
}

// Mode 0 passes values through and any other value filters. Switching back presets the registers
// from the last passed value, so filtering resumes without a jump.
void ZtAwbSetXyLpfMode(ZtAwbEngine* engine, int32_t mode) {
    ZtAwbWork* w = engine->work;
    if (mode == 0) {
        w->xy_filter = XyPass;
        return;
    }
    w->xy_filter = XyFilter;
    XyPreset(w);
    if (w->movie_flag == 1) ZtAwbMovieLpfArm(engine);
}

// Presets after the coefficient change, so the new response starts from the current output.
void ZtAwbSetXyLpfSpeed(ZtAwbEngine* engine, int32_t p1, int32_t p2) {
    ZtAwbWork* w = engine->work;
    ZtFixIirLpfSetCoef(&w->xy_iir, p1, p2, kZtFixOne);
    XyPreset(w);
}

void ZtAwbExecXyLpf(ZtAwbEngine* engine, int32_t x, int32_t y) { engine->work->xy_filter(engine, x, y); }

// Binds the BV output (the work area's bv in this core) and starts filtering from the value it
// already holds.
void ZtAwbInitBvLpf(ZtAwbEngine* engine, int32_t* bv) {
    ZtAwbWork* w = engine->work;
    w->bv_out = bv;
    w->bv_filter = BvFilter;
    ZtFixIirLpfSetCoef(&w->bv_iir, kDefaultFs, kDefaultFc, kZtFixOne);
    BvPreset(w);
}

void ZtAwbSetBvLpfMode(ZtAwbEngine* engine, int32_t mode) {
    ZtAwbWork* w = engine->work;
    if (mode == 0) {
        w->bv_filter = BvPass;
        return;
    }
    w->bv_filter = BvFilter;
    BvPreset(w);
}

void ZtAwbSetBvLpfSpeed(ZtAwbEngine* engine, int32_t p1, int32_t p2) {
    ZtAwbWork* w = engine->work;
    ZtFixIirLpfSetCoef(&w->bv_iir, p1, p2, kZtFixOne);
    BvPreset(w);
}

void ZtAwbExecBvLpf(ZtAwbEngine* engine, int32_t bv) { engine->work->bv_filter(engine, bv); }

void ZtAwbWbGainLpf_Init(ZtAwbEngine* engine) { engine->work->gain_lpf_started = 0; }

// Moves each channel toward `in` by at most `step` per call; the first call after
// ZtAwbWbGainLpf_Init starts at `in`. For example, with out 1.0, in 1.5 and step 0.1, the result
// is 1.1, then 1.2 on the next call, and so on.
void ZtAwbWbGainLpf_Get(ZtAwbEngine* engine, int32_t* out, const int32_t* in, int32_t step) {
    ZtAwbWork* w = engine->work;
    if (w->gain_lpf_started == 0) {
        for (int i = 0; i < 3; ++i) w->gain_lpf_in[i] = w->gain_lpf_out[i] = in[i];
        w->gain_lpf_started = 1;
    }
    int32_t result[3];
    for (int i = 0; i < 3; ++i) {
        // The difference is taken in 64 bits, so two 32-bit gains of opposite extremes cannot
        // overflow.
        const int64_t d = static_cast<int64_t>(in[i]) - w->gain_lpf_out[i];
        const int64_t magnitude = d < 0 ? -d : d;
        if (magnitude > step) {
            // ZtFixMul(step, ±1.0) is ±step, so the output moves exactly one step toward `in`; a
            // gap no larger than `step` lands on `in` itself.
            result[i] = ZtFixAdd(w->gain_lpf_out[i], ZtFixMul(step, d < 0 ? -kZtFixOne : kZtFixOne));
        } else {
            result[i] = in[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        w->gain_lpf_in[i] = in[i];
        w->gain_lpf_out[i] = out[i] = result[i];
    }
}
