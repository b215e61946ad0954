/*
 * Packs a matcher template into the caller's buffer after checking its exact packed size against
 * the smaller of the capacity and PA_PACKED_MAX.
 */
#include "pa_template_pack.h"

#include "pa_log.h"

extern "C" int32_t pa_pack_template(TemplateHandle* handle, uint8_t* buffer, uint32_t capacity) {
    if (handle == nullptr || buffer == nullptr) return -1;
    const int32_t size = templateGetPackedSize(handle);
    const uint32_t room = capacity < PA_PACKED_MAX ? capacity : PA_PACKED_MAX;
    // A zero or negative size reported by the library also counts as failure.
    if (size <= 0 || static_cast<uint32_t>(size) > room) {
        PA_ERROR("template packed size %d exceeds %u", static_cast<int>(size), static_cast<unsigned>(room));
        return -1;
    }
    return templatePack(handle, buffer) == FP_MATCHER_OK ? size : -1;
}
