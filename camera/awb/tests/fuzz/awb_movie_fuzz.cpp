// Fuzz target of the movie filter's host inputs: its speed, averaging weight
// and start-up frames, its sixteen parameters, the dv value per frame, mode
// switches and map-range flips, over frames of fuzzed light on the product's
// tuning. Oracle, with the default parameters and the filter on: the current
// chromaticity stays within the box of the points it comes from (the start,
// every white point handed over, the plain filter's inputs while the movie
// filter was off), widened by the xy filter's overshoot.
#include <cstdint>

#include "../awb_engine_fixture.h"
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    awbtest::EngineAreas e;
    e.BindTuning(0);
    ZtAwbSetXyLpfSpeed(e.get(), awbtest::Fix(20.0), awbtest::Fix(1.2));
    const bool own_params = (in.U8() & 1) != 0;
    if (own_params) {
        ZtAwbMovieLpfParams p;
        int32_t* w = &p.gain_shift;
        for (int i = 0; i < 16; ++i) w[i] = static_cast<int32_t>(in.U32());
        ZtAwbSetXyMovieLpfParams(e.get(), &p);
    }
    ZtAwbSetXyMovieLpfSpeed(e.get(), in.U8() % 8, static_cast<int32_t>(in.U32()), in.U8() % 6);
    ZtAwbSetXyMovieLpfMode(e.get(), 1);
    int32_t lo[2] = {e->work->current_x, e->work->current_y};
    int32_t hi[2] = {lo[0], lo[1]};
    const int frames = 1 + in.U8() % 64;
    for (int f = 0; f < frames && in.at < in.size; ++f) {
        const uint8_t op = in.U8();
        if (op == 0xFF) ZtAwbSetXyMovieLpfMode(e.get(), 0);
        if (op == 0xFE) ZtAwbSetXyMovieLpfMode(e.get(), 1);
        if (op == 0xFD) e.BindTuning(1 - e->work->map_range);
        if ((op & 0x80) != 0) ZtAwbSetDv(e.get(), static_cast<int32_t>(in.U32()));
        // Light near the locus, 2000 to 12000 K, up to 0.02 off it.
        const zt_awb_model::Xy l = zt_awb_model::Planck(2000.0 + in.U8() * (10000.0 / 255.0));
        awbtest::FeedFrame(e.get(), {l.x, l.y + (static_cast<int>(in.U8()) - 128) * (0.02 / 128.0)});
        int32_t gains[3], matrix[9];
        ZtAwbMain(e.get(), gains, matrix);
        const ZtAwbMovieRecord& m = e->work->movie;
        const int32_t now[2] = {e->work->current_x, e->work->current_y};
        // While the filter is off the plain filter's inputs (the frame's white
        // point on the locus) join the box: its states carry them into the
        // steps after the filter is armed again.
        const bool on = e->work->movie_flag == 1;
        int32_t from[2] = {m.target_x, m.target_y};
        if (!on && e->work->ctemp_func(e.get(), e->work->detect_x, e->work->detect_y, &from[0], &from[1]) == 0) {
            from[0] = now[0];
            from[1] = now[1];
        }
        for (int k = 0; k < 2; ++k) {
            if (from[k] < lo[k]) lo[k] = from[k];
            if (from[k] > hi[k]) hi[k] = from[k];
            if (!own_params && on) {
                const int64_t margin = (static_cast<int64_t>(hi[k]) - lo[k]) / 10 + 64;
                Check(now[k] >= lo[k] - margin && now[k] <= hi[k] + margin);
            }
        }
    }
    return 0;
}
