// The disparity call's task engines (4, 2 and 2 workers) for a bench, or none.
#ifndef BENCH_CALL_ENGINES_H
#define BENCH_CALL_ENGINES_H

#include "band_dispatch.h"
#include "mcv_parallel.h"

// Holds three engines (4, 2 and 2 workers) when built with engines, or three nulls otherwise; the
// destructor releases only the non-null ones.
struct CallEngines {
    explicit CallEngines(bool withEngines) {
        for (int e = 0; e < 3 && withEngines; ++e) engines[e] = mcvParallelInit(nullptr, e == 0 ? 4 : 2);
    }
    ~CallEngines() {
        for (TaskEngine* e : engines) {
            if (e != nullptr) mcvParallelUninit(e);
        }
    }
    // Copying is deleted because two copies would each release the same engines.
    CallEngines(const CallEngines&) = delete;
    CallEngines& operator=(const CallEngines&) = delete;
    BandEngines Set() const { return BandEngines(engines, 3); }
    TaskEngine* engines[3] = {nullptr, nullptr, nullptr};
};

#endif  // BENCH_CALL_ENGINES_H
