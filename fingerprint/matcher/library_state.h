// The library's globals, in one place: what the wrapper keeps between calls.
// Single-threaded, like the trusted application that carries the library.
#ifndef FPM_LIBRARY_STATE_H
#define FPM_LIBRARY_STATE_H

#include "heart_beat.h"
#include "recognition.h"
#include "records.h"

namespace fpm {

struct LibraryState {
    PplibParamSet params;     // the selected parameter set
    bool paramsInitialised;   // set by preprocessor_select_sensor (or at load when fixed); nothing clears it

    // The preprocessor: its calibration and whether it holds one.
    CalibParam calib;
    bool calibrated;
    // The "use base in file" mode of the older version: the service loaded a
    // stored calibration and has the preprocessor run on it.
    int32_t useBaseInFile;

    // Heart-beat detection's histories and estimates.
    HeartBeatState heartBeat;

    // Between identifyImage and pz_templateStudy: the probe, the template it
    // matched (cleared when that template is released) and what recognition
    // found for the study.
    FingerFeature* heldProbe;
    FingerTemplate* heldMatch;
    StudyRecord study;
};

LibraryState& State();

// Back to the state at load, the held probe released (tests only: the
// wrapper never resets it).
void ResetLibraryState();

}  // namespace fpm

#endif
