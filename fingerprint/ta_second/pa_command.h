// One command as the handler serves it: the private copy of the request and
// the caller's response (at least PA_RESPONSE_MIN bytes). A field is read
// only after the command table's request length or Has() says the request
// holds it.
#ifndef PELLORAPP_PA_COMMAND_H
#define PELLORAPP_PA_COMMAND_H

#include <stdint.h>

#include "le_bytes.h"
#include "pa_service.h"

struct PaCommand {
    const uint8_t* req;
    uint32_t length;  // bytes of the request that were copied
    uint8_t* rsp;

    bool Has(uint32_t end) const { return end <= length; }
    uint8_t U8(uint32_t at) const { return req[at]; }
    uint32_t U32(uint32_t at) const { return le::Get32(req + at); }
    void Word(uint32_t index, int32_t value) const { le::Put32(rsp + 4 * index, static_cast<uint32_t>(value)); }
    // The driver's result as the one byte the normal world reads.
    void Relay(int32_t rc) const { rsp[PA_RELAY_OFFSET] = static_cast<uint8_t>(rc & 0xFF); }
};

#endif
