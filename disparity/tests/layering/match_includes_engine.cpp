// Must not build: the engine lies above the matching stage.
#include "raw_disparity.h"
