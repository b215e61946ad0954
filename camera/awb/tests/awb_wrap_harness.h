// The interface's part in the wrap's life, played by the tests: it keeps the
// engine areas and a wrap state (zeroed, as the interface's work area is),
// binds the wrap to the selected tuning set, renders grey frames from the
// tuning model into block rows, fills the wrap input record and runs
// ZtAwbWrapUpdate and ZtAwbWrapMain per frame.
#ifndef CAMERA_AWB_TESTS_AWB_WRAP_HARNESS_H
#define CAMERA_AWB_TESTS_AWB_WRAP_HARNESS_H

#include <algorithm>
#include <cstring>
#include <memory>

#include "awb_engine_fixture.h"
#include "zt_ais_setup.h"
#include "zt_awb_wrap.h"
#include "zt_log.h"

namespace awbtest {

// A tuning set the test may change: copies of the selected setup product and
// its wrap tuning, the copy pointing at the copy.
struct TuningCopy {
    ZtAwbWrapTuning tuning;
    ZtAwbSetupProduct product;
    explicit TuningCopy(const ZtAwbSetupProduct& p) : tuning(*p.tuning), product(p) { product.tuning = &tuning; }
};

struct WrapHarness {
    EngineAreas areas;
    std::unique_ptr<ZtAwbWrapState> wrap = std::make_unique<ZtAwbWrapState>();
    std::unique_ptr<TuningCopy> copy;
    ZtAwbWrapInput input{};
    int32_t gains[3] = {0, 0, 0};
    int32_t matrix[9] = {};

    // Set up on the selection's preview set, or on a copy of it changed by
    // `change` (the copy replaces the product the set-up bound).
    template <typename Change>
    explicit WrapHarness(Change change) {
        Init();
        copy = std::make_unique<TuningCopy>(*wrap->setup);
        change(copy->tuning, copy->product);
        wrap->setup = &copy->product;
    }
    WrapHarness() { Init(); }

    void Init() {
        *wrap = ZtAwbWrapState{};
        ZtAwbWrapInit(wrap.get(), areas.get(), 0, 0, _ZtPrinter);
        const AwbIfSetup* s = ZtAwbGetAwbIfSetupProduct(0);
        input.default_x = s->dark_start_x;
        input.default_y = s->dark_start_y;
    }

    ZtAwbEngine* engine() { return areas.get(); }
    ZtAwbWrapState* operator->() { return wrap.get(); }

    // One frame lit by `c` at brightness `bv`, colour mode and action as given.
    void Frame(zt_awb_model::Xy c, double bv, uint8_t color_mode = 0, uint8_t action = 0) {
        FeedFrame(engine(), c);
        Update(bv, color_mode, action);
        Main();
    }
    void Update(double bv, uint8_t color_mode = 0, uint8_t action = 0) {
        input.bv = Fix(bv);
        input.color_mode = color_mode;
        input.action = action;
        wrap->average_x = wrap->average_y = 0;
        ZtAwbWrapUpdate(wrap.get(), &input);
    }
    void Main() { ZtAwbWrapMain(wrap.get(), gains, matrix); }
};

// Golden gains of a chromaticity, the smallest 1.0.
inline void GoldenNormalised(zt_awb_model::Xy c, double* g) {
    zt_awb_model::GoldenGains(c, g);
    const double m = std::min({g[0], g[1], g[2]});
    for (int k = 0; k < 3; ++k) g[k] /= m;
}

// The frame's gains without the preferred cast: divided by the wrap's cast
// ratio triple (the factors last applied; 0 before any cast), the smallest 1.0.
inline void UncastGains(const WrapHarness& h, double* g) {
    for (int k = 0; k < 3; ++k) {
        const int32_t ratio = h.wrap->cast_ratio[k];
        g[k] = Real(h.gains[k]) / (ratio == 0 ? 1.0 : Real(ratio));
    }
    const double m = std::min({g[0], g[1], g[2]});
    for (int k = 0; k < 3; ++k) g[k] /= m;
}

}  // namespace awbtest

#endif
