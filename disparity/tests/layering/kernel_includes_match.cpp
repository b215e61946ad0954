// Must not build: the matching stage lies above the kernels.
#include "stereo_bm.h"
