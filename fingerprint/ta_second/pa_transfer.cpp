/*
 * Carries bulk data between the normal world and this app through the single global pa_transfer
 * record. Command 46 either uploads chunk by chunk or reads out in chunks of at most 1,024 bytes.
 * Commands 53 and 54 copy the whole buffer out to, or in from, a registered normal-world buffer.
 * Every path checks offset ≤ length ≤ capacity before it copies or subtracts, so the subtractions
 * cannot wrap. The buffer is freed by pa_transfer_release once a read-out reaches the end or
 * command 53 has copied it out.
 */
#include "pa_transfer.h"

#include <cstring>

#include "le_bytes.h"
#include "pa_log.h"
#include "qsee/qsee_comm.h"
#include "ta_util.h"

namespace {

// Upload phase values at request byte 5; any value other than these two counts as a middle chunk.
constexpr uint32_t kPhaseFirst = 1;
constexpr uint32_t kPhaseLast = 3;
// Read-out word 1 values: more chunks follow, or this is the last.
constexpr uint32_t kMoreChunks = 2;
constexpr uint32_t kLastChunk = 3;

// Response words are little-endian 32-bit values at byte 4 × index.
void Word(uint8_t* response, uint32_t index, int32_t value) { le::PutI32(response + 4 * index, value); }

void FirstChunk(uint32_t total, uint8_t* response) {
    pa_transfer_record& t = pa_transfer;
    // For example, a total of 20001 is refused before any allocation.
    if (total > PA_TRANSFER_MAX) {
        PA_ERROR("PZ_TA: transfer length %u gt %u", static_cast<unsigned>(total), PA_TRANSFER_MAX);
        Word(response, 0, -1);
        return;
    }
    // A buffer held already is kept when it is large enough; otherwise it is replaced.
    if (t.buffer == nullptr || t.capacity < PA_TRANSFER_MAX) {
        if (pa_transfer_replace(PA_TRANSFER_MAX) != 0) {
            Word(response, 0, -1);
            return;
        }
    }
    // The whole allocation is zeroed, not just the total, so no bytes from an earlier command stay
    // in the buffer.
    std::memset(t.buffer, 0, t.capacity);
    t.offset = 0;
    t.length = total;
    Word(response, 0, 0);
}

void LaterChunk(const uint8_t* request, uint32_t length, uint32_t phase, uint8_t* response) {
    pa_transfer_record& t = pa_transfer;
    const uint32_t chunk = le::Get32(request + 9);
    // The record fits its buffer (the first chunk saw to it); the chunk must
    // lie inside the request and inside the total.
    if (t.buffer == nullptr || t.length > t.capacity || t.offset > t.length || chunk > length - PA_TRANSFER_DATA ||
        chunk > t.length - t.offset) {
        PA_ERROR("PZ_TA: chunk of %u bytes refused", static_cast<unsigned>(chunk));
        Word(response, 0, -1);
        return;
    }
    std::memcpy(t.buffer + t.offset, request + PA_TRANSFER_DATA, chunk);
    t.offset += chunk;
    if (phase == kPhaseLast) {
        // The last chunk must end exactly at the total. A mismatch answers -1 but keeps the bytes
        // already copied and the offset.
        if (t.offset != t.length) {
            PA_ERROR("PZ_TA: write length is error.");
            Word(response, 0, -1);
            return;
        }
        // Rewinding lets a read-out or a later consumer start at byte 0.
        t.offset = 0;
    }
    Word(response, 0, 0);
}

void ReadOut(uint8_t* response) {
    pa_transfer_record& t = pa_transfer;
    if (t.buffer == nullptr || t.length > t.capacity || t.offset > t.length) {
        PA_ERROR("PZ_TA: no data to read");
        Word(response, 0, -1);
        return;
    }
    // For example, with a length of 2500 and offset 0, the reads give chunks of 1024 and 1024
    // (word 1 = 2) and then 452 (word 1 = 3).
    const uint32_t rest = t.length - t.offset;
    const uint32_t chunk = rest < PA_TRANSFER_CHUNK ? rest : PA_TRANSFER_CHUNK;
    Word(response, 0, 0);
    Word(response, 1, static_cast<int32_t>(rest <= PA_TRANSFER_CHUNK ? kLastChunk : kMoreChunks));
    Word(response, 2, static_cast<int32_t>(chunk));
    Word(response, 3, static_cast<int32_t>(t.length));
    // The response must have room for 16 + chunk bytes, which is up to 1,040.
    std::memcpy(response + PA_TRANSFER_OUT, t.buffer + t.offset, chunk);
    t.offset += chunk;
    // Once the end is reached the buffer is freed, so a further read-out answers -1.
    if (t.offset == t.length) pa_transfer_release();
}

// The normal-world buffer a request of 53 or 54 names, registered: null with
// word 2 = -1 when the request is short or registration fails.
void* Register(const uint8_t* request, uint32_t length, uint8_t* response, uint32_t* size) {
    // Word 1 starts at 0 and only command 53's success sets it. Failures mark word 2, leaving word
    // 0 alone.
    Word(response, 1, 0);
    // Bytes 4 to 11 hold the address and size, so anything shorter than 12 bytes is refused.
    if (length < 12) {
        Word(response, 2, -1);
        return nullptr;
    }
    // The address is a 32-bit value in the request, widened to a pointer.
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(le::Get32(request + 4)));
    *size = le::Get32(request + 8);
    const int32_t rc = qsee_register_shared_buffer(address, *size);
    if (rc != 0) {
        PA_ERROR("qsee_register_shared_buffer returned error: %d", static_cast<int>(rc));
        Word(response, 2, -1);
        return nullptr;
    }
    return address;
}

void Deregister(void* address, uint8_t* response) {
    const int32_t rc = qsee_deregister_shared_buffer(address);
    if (rc != 0) {
        PA_ERROR("qsee_deregister_shared_buffer returned error: %d", static_cast<int>(rc));
        Word(response, 2, -1);
    }
}

}  // namespace

extern "C" {

pa_transfer_record pa_transfer;

int32_t pa_transfer_replace(uint32_t capacity) {
    // The old buffer is released first, so on an allocation failure the record ends empty and
    // holds no buffer.
    pa_transfer_release();
    auto* buffer = static_cast<uint8_t*>(pz_malloc(capacity));
    if (buffer == nullptr) {
        PA_ERROR("PZ_TA: pz_malloc fail %d", static_cast<int>(capacity));
        return -1;
    }
    std::memset(buffer, 0, capacity);
    pa_transfer.buffer = buffer;
    pa_transfer.capacity = capacity;
    return 0;
}

void pa_transfer_release(void) {
    pz_free(pa_transfer.buffer);
    // Resets offset, length, buffer and capacity to zero.
    pa_transfer = pa_transfer_record{};
}

void pa_cmd_transfer(const uint8_t* request, uint32_t length, uint8_t* response) {
    // Bytes 1 to 4 hold the mode word, so at least 5 bytes are needed.
    if (length < 5) {
        Word(response, 0, -1);
        return;
    }
    // Any mode other than 1 is treated as a read-out.
    if (le::Get32(request + 1) != 1) {
        ReadOut(response);
        return;
    }
    // An upload needs the whole 17-byte header before phase, chunk length or total can be read.
    if (length < PA_TRANSFER_DATA) {
        Word(response, 0, -1);
        return;
    }
    const uint32_t phase = le::Get32(request + 5);
    if (phase == kPhaseFirst) {
        FirstChunk(le::Get32(request + 13), response);
    } else {
        LaterChunk(request, length, phase, response);
    }
}

void pa_cmd_shared_out(const uint8_t* request, uint32_t length, uint8_t* response) {
    uint32_t size = 0;
    void* shared = Register(request, length, response, &size);
    if (shared == nullptr) return;
    pa_transfer_record& t = pa_transfer;
    // By default the buffer goes after the exchange, whether or not the copy succeeded.
    bool release = true;
    if (t.buffer == nullptr || t.length > t.capacity) {
        PA_ERROR("data buffer is null");
        Word(response, 2, -1);
    } else if (size < t.length) {
        // Kept for a retry with a buffer large enough.
        PA_ERROR("data size too short");
        Word(response, 2, -1);
        release = false;
    } else {
        std::memcpy(shared, t.buffer, t.length);
        Word(response, 1, static_cast<int32_t>(t.length));
        PA_INFO("memcpy data buffer to shared buf:%d", static_cast<int>(t.length));
    }
    if (release) pa_transfer_release();
    // The buffer is prepared for a non-secure read and then deregistered on every path past
    // registration, including failures.
    const int32_t rc = qsee_prepare_shared_buf_for_nosecure_read(shared, size);
    if (rc != 0) {
        PA_ERROR("qsee_prepare_shared_buf_for_nosecure_read returned error: %d", static_cast<int>(rc));
        Word(response, 2, -1);
    }
    Deregister(shared, response);
}

void pa_cmd_shared_in(const uint8_t* request, uint32_t length, uint8_t* response, uint32_t capacity) {
    uint32_t size = 0;
    void* shared = Register(request, length, response, &size);
    if (shared == nullptr) return;
    pa_transfer_record& t = pa_transfer;
    // The shared buffer is prepared for a secure read before anything is copied from it.
    const int32_t rc = qsee_prepare_shared_buf_for_secure_read(shared, size);
    if (rc != 0) {
        PA_ERROR("qsee_prepare_shared_buf_for_secure_read returned error: %d", static_cast<int>(rc));
        Word(response, 2, -1);
    } else if (t.buffer == nullptr && pa_transfer_replace(capacity) != 0) {
        Word(response, 2, -1);
    } else if (size > t.capacity) {
        PA_ERROR("data size gt MAX_DATA_LEN");
        Word(response, 2, -1);
    } else {
        std::memset(t.buffer, 0, t.capacity);
        std::memcpy(t.buffer, shared, size);
        // Offset and length are both set to the copied size, so a read-out at once would find 0
        // bytes left.
        t.offset = size;
        t.length = size;
    }
    Deregister(shared, response);
}

}  // extern "C"
