// The movie filter on an engine bound to the product's tuning, fed with grey
// frames: its switches, start-up, the map-range wait and glide, the dv wait
// and settle glide, and the glide's decay against 2^(-n / 2^a).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "awb_engine_fixture.h"

namespace {

namespace model = zt_awb_model;
using awbtest::EngineAreas;
using awbtest::FeedFrame;
using awbtest::Fix;

struct Point {
    int32_t x, y;
};

Point Current(EngineAreas& e) { return {e->work->current_x, e->work->current_y}; }

void Frame(EngineAreas& e, model::Xy light) {
    int32_t gains[3], matrix[9];
    FeedFrame(e.get(), light);
    ZtAwbMain(e.get(), gains, matrix);
}

// An engine of map range 0 settled on a D65 grey.
void Settled(EngineAreas& e) {
    e.BindTuning(0);
    ZtAwbSetXyLpfSpeed(e.get(), Fix(20.0), Fix(1.2));
    for (int i = 0; i < 80; ++i) Frame(e, model::kIlluminantD65);
}

TEST(ZtAwbMovieLpf, OffLeavesThePlainFilterInCharge) {
    EngineAreas plain, off;
    Settled(plain);
    Settled(off);
    ZtAwbSetXyMovieLpfMode(off.get(), 1);
    ZtAwbSetXyMovieLpfMode(off.get(), 0);
    for (int i = 0; i < 20; ++i) {
        Frame(plain, model::kIlluminantA);
        Frame(off, model::kIlluminantA);
        ASSERT_EQ(Current(off).x, Current(plain).x) << i;
        ASSERT_EQ(Current(off).y, Current(plain).y) << i;
    }
    EXPECT_NE(Current(plain).x, Fix(0.3127));  // the plain filter moved
}

TEST(ZtAwbMovieLpf, StartUpFramesPassTheWhitePointThrough) {
    for (const int32_t startup : {0, 3}) {
        EngineAreas e;
        Settled(e);
        ZtAwbSetXyMovieLpfSpeed(e.get(), 1, Fix(0.5), startup);
        ZtAwbSetXyMovieLpfMode(e.get(), 1);
        // A new white point every frame.
        const model::Xy lights[2] = {model::kIlluminantA, model::kIlluminantD50};
        for (int i = 0; i < 6; ++i) {
            Frame(e, lights[i % 2]);
            const ZtAwbMovieRecord& m = e->work->movie;
            const bool through = Current(e).x == m.target_x && Current(e).y == m.target_y;
            EXPECT_EQ(through, i < startup) << "start-up " << startup << " frame " << i;
        }
    }
}

TEST(ZtAwbMovieLpf, AveragingWeightOfNineTenthsOrMoreIsKeptOut) {
    const struct {
        int32_t k;
        int32_t kept;
    } cases[] = {{Fix(0.25), Fix(0.25)}, {58982, 58982}, {58983, Fix(0.5)}, {Fix(1.0), Fix(0.5)}, {-1, Fix(0.5)}};
    for (const auto& c : cases) {
        EngineAreas e;
        ZtAwbSetXyMovieLpfSpeed(e.get(), 7, c.k, 2);
        EXPECT_EQ(e->work->movie.k, c.kept) << c.k;
        EXPECT_EQ(e->work->movie.average_period, 7);
        EXPECT_EQ(e->work->movie.step_period, 7);
        EXPECT_EQ(e->work->movie.startup_frames, 2);
    }
}

TEST(ZtAwbMovieLpf, MapRangeFlipWaitsThenGlidesToTheMeanOfTheWait) {
    EngineAreas e;
    Settled(e);
    ZtAwbSetXyMovieLpfMode(e.get(), 1);
    const ZtAwbMovieRecord& m = e->work->movie;
    const int32_t ceiling = e->work->movie_params.gain_ceiling;
    // The outdoor map from here; two daylights in turn.
    e.BindTuning(1);
    const model::Xy lights[2] = {model::kIlluminantD50, model::Planck(5500)};
    const Point held = Current(e);
    int64_t sum[2] = {0, 0};
    int samples = 0;
    for (int f = 0; f <= 40; ++f) {
        Frame(e, lights[f % 2]);
        ASSERT_EQ(Current(e).x, held.x) << "frame " << f;
        ASSERT_EQ(Current(e).y, held.y) << "frame " << f;
        if (f >= 1) {  // the frame that saw the flip collects nothing
            sum[0] += m.target_x;
            sum[1] += m.target_y;
            ++samples;
        }
    }
    ASSERT_EQ(m.active, 2);
    const double mean[2] = {static_cast<double>(sum[0]) / samples, static_cast<double>(sum[1]) / samples};
    EXPECT_NEAR(m.average_x, mean[0], 1.0);
    EXPECT_NEAR(m.average_y, mean[1], 1.0);
    // The glide: the gain rises from 0 by at most the ceiling G a frame,
    // as the recursion in double precision does (decay 2^(-n/16), share H).
    const double G = ceiling / 65536.0, H = 0.5;
    int32_t gain = 0;
    double want = 0.0;
    int frames = 0;
    for (; frames < 200 && m.active != 0; ++frames) {
        Frame(e, lights[frames % 2]);
        if (m.active == 0) break;  // finished this frame
        const double b = std::pow(2.0, -(frames + 1) / 16.0);
        const double c = G * (1.0 - H * (1.0 - b));
        want = (1.0 - (1.0 - want) * b) * c + want * (1.0 - c);
        EXPECT_NEAR(m.gain / 65536.0, want, 2e-3) << frames;
        EXPECT_GE(m.gain, gain);
        EXPECT_LE(m.gain - gain, ceiling) << frames;
        gain = m.gain;
    }
    ASSERT_EQ(m.active, 0) << "the glide never ended";
    EXPECT_GT(frames, 3);
    EXPECT_LE(std::fabs(Current(e).x - mean[0]), 786.0);
    EXPECT_LE(std::fabs(Current(e).y - mean[1]), 786.0);
}

TEST(ZtAwbMovieLpf, DvJumpWaitsThenSettles) {
    ZtAwbMovieLpfParams p{};
    {
        EngineAreas d;
        p = d->work->movie_params;
    }
    p.dv_low = Fix(-0.5);
    p.dv_high = Fix(0.5);
    p.dv_magnitude = Fix(0.1);
    p.dv_settle = Fix(0.3);
    p.dv_wait = 30;
    p.settle_frames = 10;

    // Up: dv 1.0 starts the wait; the current point holds while the average
    // moves to the new light; dv 0.2 (within the settle threshold) starts the
    // settle glide, which ends after its least frames.
    EngineAreas e;
    Settled(e);
    ZtAwbSetXyMovieLpfParams(e.get(), &p);
    ZtAwbSetXyMovieLpfMode(e.get(), 1);
    const ZtAwbMovieRecord& m = e->work->movie;
    ZtAwbSetDv(e.get(), Fix(1.0));
    const Point held = Current(e);
    for (int f = 0; f < 6; ++f) {
        Frame(e, model::kIlluminantA);
        ASSERT_EQ(m.active, 8);
        ASSERT_EQ(m.n, f);
        ASSERT_EQ(Current(e).x, held.x);
    }
    EXPECT_GT(m.average_x, held.x + Fix(0.05));  // averaged toward A's point
    ZtAwbSetDv(e.get(), Fix(0.2));
    Frame(e, model::kIlluminantA);
    EXPECT_EQ(m.n, 0);
    EXPECT_EQ(m.gain, 0);
    EXPECT_EQ(m.start_x, held.x);
    // A settle frame counts once itself and once in its glide step: n
    // reaches the least settle frames (10) on the fifth.
    int32_t last = held.x;
    for (int f = 1; f < 5; ++f) {
        Frame(e, model::kIlluminantA);
        EXPECT_EQ(m.n, 2 * f);
        EXPECT_GT(Current(e).x, last) << f;  // gliding toward A
        last = Current(e).x;
    }
    ASSERT_EQ(m.active, 8);
    Frame(e, model::kIlluminantA);
    EXPECT_GT(Current(e).x, last);
    EXPECT_EQ(m.active, 0);  // finished and armed again
    EXPECT_EQ(m.average_x, Current(e).x);

    // Down: dv -1.0 starts the wait, dv 0 ends it in steady at once.
    EngineAreas d;
    Settled(d);
    ZtAwbSetXyMovieLpfParams(d.get(), &p);
    ZtAwbSetXyMovieLpfMode(d.get(), 1);
    ZtAwbSetDv(d.get(), Fix(-1.0));
    Frame(d, model::kIlluminantD65);
    EXPECT_EQ(d->work->movie.active, 4);
    ZtAwbSetDv(d.get(), 0);
    Frame(d, model::kIlluminantD65);
    const int32_t n = d->work->movie.n;
    Frame(d, model::kIlluminantD65);
    EXPECT_EQ(d->work->movie.n, n);  // steady: no longer counting

    // A wait that sees no settling dv ends in steady after its 30 frames.
    EngineAreas w;
    Settled(w);
    ZtAwbSetXyMovieLpfParams(w.get(), &p);
    ZtAwbSetXyMovieLpfMode(w.get(), 1);
    ZtAwbSetDv(w.get(), Fix(1.0));
    for (int f = 0; f <= 30; ++f) Frame(w, model::kIlluminantD65);
    EXPECT_EQ(w->work->movie.n, 30);
    Frame(w, model::kIlluminantD65);
    EXPECT_EQ(w->work->movie.n, 30);
}

TEST(ZtAwbMovieLpf, DecayFollowsTheHalvingPeriod) {
    // The listed pair factor: 2^-0.75 truncated from the two single factors.
    EXPECT_EQ(ZtAwbMovieLpfDecay(3, 2), 38966);
    EXPECT_EQ(ZtAwbMovieLpfDecay(0, 4), 65536);
    EXPECT_EQ(ZtAwbMovieLpfDecay(16, 4), 32768);
    for (const int a : {0, 1, 2, 4, 6, 8, 10}) {
        for (int n = 0; n <= 400; ++n) {
            // Fraction bits below 2^-8 are ignored: only n whose u has none.
            if (a > 8 && n % (1 << (a - 8)) != 0) continue;
            const double want = std::pow(2.0, -static_cast<double>(n) / (1 << a)) * 65536.0;
            if (want < 1024.0) break;  // below 2^-6 the truncations are whole percents
            EXPECT_NEAR(ZtAwbMovieLpfDecay(n, a), want, 0.01 * want) << "a " << a << " n " << n;
        }
    }
}

}  // namespace
