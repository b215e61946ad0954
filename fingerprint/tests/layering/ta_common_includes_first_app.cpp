// Must not build: the first application lies above the shared base.
#include "pz_service.h"
