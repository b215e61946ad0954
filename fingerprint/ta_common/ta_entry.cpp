// The three entries the secure world calls, the same in both trusted
// applications: each a plain branch to the application's service. No
// exception leaves them: the services are built without any that could be
// thrown, and a stray one would end here rather than cross the entry.
#include <stdint.h>

extern "C" {
void pz_tz_app_init(void);
int32_t pz_tz_app_cmd_handler(void* request, uint32_t request_length, void* response, uint32_t response_length);
void pz_tz_app_shutdown(void);
}

#define FP_TA_ENTRY extern "C" __attribute__((visibility("default")))

FP_TA_ENTRY void tz_app_init(void) {
    try {
        pz_tz_app_init();
    } catch (...) {
    }
}

FP_TA_ENTRY int32_t tz_app_cmd_handler(void* request, uint32_t request_length, void* response,
                                       uint32_t response_length) {
    try {
        return pz_tz_app_cmd_handler(request, request_length, response, response_length);
    } catch (...) {
        return -1;
    }
}

FP_TA_ENTRY void tz_app_shutdown(void) {
    try {
        pz_tz_app_shutdown();
    } catch (...) {
    }
}
