// The three entries the secure world calls, each a plain branch to the
// service. No exception leaves them.
#include <stdint.h>

#include "pa_service.h"

#define PELLORAPP_ENTRY extern "C" __attribute__((visibility("default")))

PELLORAPP_ENTRY void tz_app_init(void) {
    try {
        pz_tz_app_init();
    } catch (...) {
    }
}

PELLORAPP_ENTRY int32_t tz_app_cmd_handler(void* request, uint32_t request_length, void* response,
                                           uint32_t response_length) {
    try {
        return pz_tz_app_cmd_handler(request, request_length, response, response_length);
    } catch (...) {
        return -1;
    }
}

PELLORAPP_ENTRY void tz_app_shutdown(void) {
    try {
        pz_tz_app_shutdown();
    } catch (...) {
    }
}
