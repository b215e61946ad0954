// Must not build: the second application lies above the shared base.
#include "pa_service.h"
