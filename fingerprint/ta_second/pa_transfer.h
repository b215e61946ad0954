// The data buffer that the bitmap commands, the data transfer (command 46)
// and the shared-buffer exchange (commands 53 and 54) share, with its
// transfer record.
//
// The record keeps the size of the buffer it holds: every copy into or out of
// the buffer is checked against it, so no length from the normal world, nor
// one left by another command, reaches past the allocation.
//
// Command 46 (u32 at 1: 1 upload, 0 read-out):
//   upload (u32 at 5 phase: 1 first, 3 last, other middle; u32 at 9 chunk
//   length; u32 at 13 total; data from byte 17): the first chunk prepares a
//   zeroed buffer of PA_TRANSFER_MAX bytes (a smaller one is replaced) for a
//   total of at most PA_TRANSFER_MAX; a later chunk is appended when it lies
//   inside the request and inside the total; the last chunk must end at the
//   total and rewinds the record, so the upload reads back from its start.
//   Refusals answer word 0 = -1 and copy nothing.
//   read-out: word 1 = 3 for the last chunk, else 2; word 2 = the chunk's
//   length (at most 1,024); word 3 = the total; the chunk from byte 16. The
//   buffer goes once read. Without a buffer, or with a record that does not
//   fit its buffer: word 0 = -1.
// Commands 53 (out) and 54 (in): the normal-world buffer at the address in
// bytes 4 to 7 of the request, of the size in bytes 8 to 11, registered with
// the secure world for the exchange (a buffer smaller than the size does not
// register); word 1 = 0 first, failures word 2 = -1.
#ifndef PELLORAPP_PA_TRANSFER_H
#define PELLORAPP_PA_TRANSFER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PA_TRANSFER_MAX 20000u
#define PA_TRANSFER_CHUNK 1024u
#define PA_TRANSFER_DATA 17u  // an upload chunk's first byte in the request
#define PA_TRANSFER_OUT 16u   // a read-out chunk's first byte in the response

typedef struct {
    uint32_t offset;
    uint32_t length;
    uint8_t* buffer;
    uint32_t capacity;  // bytes allocated at buffer
} pa_transfer_record;

extern pa_transfer_record pa_transfer;

// A zeroed data buffer of `capacity` bytes in place of the one held, offset
// and length 0: 0, or -1 ("PZ_TA: pz_malloc fail %d") with no buffer.
int32_t pa_transfer_replace(uint32_t capacity);
// Frees the data buffer and clears the record.
void pa_transfer_release(void);

void pa_cmd_transfer(const uint8_t* request, uint32_t length, uint8_t* response);  // 46
// 53 and 54; `capacity` is what 54 allocates when no buffer is held.
void pa_cmd_shared_out(const uint8_t* request, uint32_t length, uint8_t* response);  // 53
void pa_cmd_shared_in(const uint8_t* request, uint32_t length, uint8_t* response, uint32_t capacity);  // 54

#ifdef __cplusplus
}
#endif

#endif
