// The library's globals, in one place: what the wrapper keeps between calls.
// Single-threaded, like the trusted application that carries the library.
#ifndef FPM_LIBRARY_STATE_H
#define FPM_LIBRARY_STATE_H

#include "heart_beat.h"
#include "records.h"

namespace fpm {

struct LibraryState {
    PplibParamSet params;     // the selected parameter set
    bool paramsInitialised;   // set by preprocessor_select_sensor; nothing clears it

    // The preprocessor: its calibration and whether it holds one.
    CalibParam calib;
    bool calibrated;

    // Heart-beat detection's histories and estimates.
    HeartBeatState heartBeat;
};

LibraryState& State();

// Back to the state at load (tests only: the wrapper never resets it).
void ResetLibraryState();

}  // namespace fpm

#endif
