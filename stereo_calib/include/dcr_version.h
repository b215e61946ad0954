// The version record of the imaging libraries.
#ifndef DCR_VERSION_H
#define DCR_VERSION_H

#include <stdint.h>

typedef struct DcrVersion {
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
    const char* version;
    const char* buildDate;
    const char* notice;
} DcrVersion;

#endif
