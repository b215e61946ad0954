// Must not build: the refocus renderer lies above the kernels.
#include "refocus_object.h"
