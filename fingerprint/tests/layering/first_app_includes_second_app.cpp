// Must not build: each application's own headers are private to it.
#include "pa_storage.h"
