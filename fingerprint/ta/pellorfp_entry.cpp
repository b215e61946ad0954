// The three entries the secure world calls, each a plain branch to the
// service. No exception leaves them: the service is built without any that
// could be thrown, and a stray one would end here rather than cross the entry.
#include <stdint.h>

#include "pz_service.h"

#define PELLORFP_ENTRY extern "C" __attribute__((visibility("default")))

PELLORFP_ENTRY void tz_app_init(void) {
    try {
        pz_tz_app_init();
    } catch (...) {
    }
}

PELLORFP_ENTRY int32_t tz_app_cmd_handler(void* request, uint32_t request_length, void* response,
                                          uint32_t response_length) {
    try {
        return pz_tz_app_cmd_handler(request, request_length, response, response_length);
    } catch (...) {
        return -1;
    }
}

PELLORFP_ENTRY void tz_app_shutdown(void) {
    try {
        pz_tz_app_shutdown();
    } catch (...) {
    }
}
