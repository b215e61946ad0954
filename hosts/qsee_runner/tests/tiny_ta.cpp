// A tiny trusted application for the runner's tests.
//   1: counts (an inline function's static, which the loader would share
//      between two copies of the object without -fno-gnu-unique); word 0 of
//      the response = the count.
//   2: allocates the size in request word 1 and keeps it; byte 0 = 1 on success.
//   3: reads the request byte at the index in request word 1 into byte 0.
//   4: word 0 = the bytes of its setting "answer" (or 42 when absent).
#include <cstring>

#include "qsee/qsee_core.h"

// Exported and inline: its static is the kind of object the loader makes
// unique across copies unless the object is built with -fno-gnu-unique.
__attribute__((visibility("default"))) inline int32_t& TinyCounter() {
    static int32_t count = 0;
    return count;
}

namespace {

uint32_t Word(const uint8_t* bytes) {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void tz_app_init() { qsee_log(8, "tiny init"); }

__attribute__((visibility("default"))) int32_t tz_app_cmd_handler(void* request, uint32_t request_length,
                                                                  void* response, uint32_t response_length) {
    auto* in = static_cast<const uint8_t*>(request);
    auto* out = static_cast<uint8_t*>(response);
    if (request_length < 1 || response_length < 4) return -1;
    switch (in[0]) {
        case 1: {
            const int32_t count = ++TinyCounter();
            std::memcpy(out, &count, 4);
            return 0;
        }
        case 2:
            if (request_length < 5) return -1;
            out[0] = qsee_malloc(Word(in + 1)) != nullptr ? 1 : 0;
            return 0;
        case 3:
            if (request_length < 5) return -1;
            out[0] = in[Word(in + 1)];  // unchecked on purpose: the runner's test reads past the request
            return 0;
        case 4: {
            uint32_t value = 42, length = 0;
            qsee_get_setting("answer", reinterpret_cast<uint8_t*>(&value), 4, &length);
            std::memcpy(out, &value, 4);
            return 0;
        }
        default:
            return -1;
    }
}

__attribute__((visibility("default"))) void tz_app_shutdown() { qsee_log(8, "tiny shutdown"); }

}  // extern "C"
