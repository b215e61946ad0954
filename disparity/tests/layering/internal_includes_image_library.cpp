// Must not build: the internal helpers lie below the image library, whose
// fan-out loop drives its task engine.
#include "fan_out.h"
