// What both applications' command handlers do alike: the private copy of a
// request, made before any field is read (the normal world may change the
// shared original meanwhile), and the lookup of an id in the command table.
// Each application's table says per command what it reads, checks and runs.
#ifndef FP_TA_COMMON_TA_COMMAND_H
#define FP_TA_COMMON_TA_COMMAND_H

#include <stddef.h>
#include <stdint.h>

#include "ta_util.h"

namespace ta_command {

// Copies at most `capacity` bytes of the request into `copy`: the bytes copied.
inline uint32_t CopyRequest(const uint8_t* shared, uint32_t length, uint8_t* copy, uint32_t capacity) {
    const uint32_t copied = length < capacity ? length : capacity;
    if (shared != nullptr && copied > 0) ta_memcpy(copy, shared, static_cast<int32_t>(copied));
    return copied;
}

// The entry of `id`, or null for an id outside the table.
template <class Spec, size_t kCount>
const Spec* Find(const Spec (&table)[kCount], int32_t id) {
    for (const Spec& spec : table) {
        if (spec.id == id) return &spec;
    }
    return nullptr;
}

}  // namespace ta_command

#endif
