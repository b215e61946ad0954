// pellorapp's safety levels: the strictness modes of identification that the
// five levels pass as the recognition threshold, most lenient first (score
// offsets +4, +2, 0, -2, -4). Level 2, the level at start, and the "threshold
// 0" of the duplicate check are the library's standard mode.
#ifndef PELLORAPP_PA_SAFETY_H
#define PELLORAPP_PA_SAFETY_H

#include <stdint.h>

#define PA_SAFETY_LEVELS 5
#define PA_DEFAULT_SAFETY_LEVEL 2

static const int32_t pa_recognition_thresholds[PA_SAFETY_LEVELS] = {257, 256, 0, 1, 2};

#endif
