// Must not build: the CRCs lie below the matching library.
#include "fp_matcher.h"
