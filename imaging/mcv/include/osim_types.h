// Image descriptor, pixel-format codes and result codes shared by the imaging
// libraries. The descriptor and format codes lie below, with the platform.
#ifndef OSIM_TYPES_H
#define OSIM_TYPES_H

#include <stdint.h>

#include "osim_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result of the exported entry points, the kernels and the image functions.
typedef int32_t ResultCode;
enum {
    OSP_OK = 0,
    OSP_ERR_FAILED = 1,         // general failure
    OSP_ERR_INVALID_ARG = 2,    // invalid argument or mismatch
    OSP_ERR_UNSUPPORTED = 3,    // unsupported format or orientation
    OSP_ERR_NO_MEMORY = 4,      // out of memory or no working memory
    OSP_ERR_STATE = 5,          // wrong state or size mismatch
};

// The version record of the imaging libraries' version calls.
typedef struct DcrVersion {
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
    const char* version;
    const char* buildDate;
    const char* notice;
} DcrVersion;

// Results of the mcv functions.
enum {
    MCV_OK = 0,
    MCV_ERR_NULL = -1,          // null argument
    MCV_ERR_ARG = -2,           // wrong format code or size, or an id that cannot finish
    MCV_ERR_SHUTDOWN = -3,      // engine already shutting down
    MCV_ERR_QUEUE_FULL = -4,    // task queue full
    MCV_ERR_STOP = -6,          // the multi-threaded conversion could not stop its engine
};

#ifdef __cplusplus
}
#endif

#endif
