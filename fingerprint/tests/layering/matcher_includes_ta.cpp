// Must not build: the matching library lies below the trusted applications.
#include "ta_util.h"
