// Must not build: the refinement stands beside the matching stage, not below it.
#include "refine_disparity.h"
