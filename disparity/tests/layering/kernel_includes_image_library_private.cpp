// Must not build: the image library's own headers are private to it.
#include "color_band.h"
