// Must not build: the engine lies above the kernels.
#include "dcr_handle.h"
