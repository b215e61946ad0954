// Must not build: the pipeline lies above the kernels.
#include "dcr_handle.h"
