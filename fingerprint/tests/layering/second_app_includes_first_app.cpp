// Must not build: each application's own headers are private to it.
#include "pz_storage.h"
