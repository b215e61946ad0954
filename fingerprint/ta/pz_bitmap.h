// Images moved between the normal world and the service outside the enrol and
// recognize flows: the chunked read-out of a captured image or raw frame
// (id 29), enrolment from images the normal world sends in chunks (ids 30, 59)
// or its cancellation (id 33), the diagnostic dump into a registered shared
// buffer (id 58) and the debug BMP of a preprocessed image (id 102).
//
// The transfer buffer `gBitmapBuffer`: the fill offset (little-endian), the
// 8-bit image, then 18 GSC words. Chunks that do not lie inside the request or
// would pass the image's end, and GSC data that is not whole words or longer
// than 18 words, are refused: logged, and the transfer buffer released. The
// enrolment works on its own image record, so `g_out_image` keeps pointing at
// the preprocessed-image buffer.
#ifndef PELLORFP_PZ_BITMAP_H
#define PELLORFP_PZ_BITMAP_H

#include <stdint.h>

#include "fp_matcher.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PZ_IMAGE_BYTES 7680u
#define PZ_BITMAP_GSC_OFFSET (4u + PZ_IMAGE_BYTES)
#define PZ_BITMAP_BUFFER_BYTES (PZ_BITMAP_GSC_OFFSET + 72u)
#define PZ_READOUT_CHUNK 1024u

// The dump record inside the shared buffer of id 58 (offsets from its start).
#define PZ_DUMP_BASE 131076u
#define PZ_DUMP_RECORD (2u * PZ_DUMP_BASE)
#define PZ_DUMP_VERSION (PZ_DUMP_RECORD + 4u)
#define PZ_DUMP_FRAME_NUMBER (PZ_DUMP_RECORD + 88u)
#define PZ_DUMP_KR (PZ_DUMP_RECORD + 92u)
#define PZ_DUMP_WIDE_ARRAY 19008u
#define PZ_DUMP_B (PZ_DUMP_KR + PZ_DUMP_WIDE_ARRAY)
#define PZ_DUMP_RAW (PZ_DUMP_B + PZ_DUMP_WIDE_ARRAY)
#define PZ_DUMP_OFFSETS (PZ_DUMP_RAW + PZ_DUMP_WIDE_ARRAY)
#define PZ_DUMP_IMAGE_A (PZ_DUMP_OFFSETS + PZ_DUMP_WIDE_ARRAY)
#define PZ_DUMP_IMAGE_B (PZ_DUMP_IMAGE_A + PZ_DUMP_WIDE_ARRAY / 2u)
#define PZ_DUMP_SELECTION (PZ_DUMP_IMAGE_B + PZ_DUMP_WIDE_ARRAY / 2u)
#define PZ_DUMP_INFO (PZ_DUMP_SELECTION + 4u)
#define PZ_DUMP_WIDTH (PZ_DUMP_INFO + 36u)
#define PZ_DUMP_END (PZ_DUMP_WIDTH + 8u)

extern uint8_t* gBitmapBuffer;

// Ids 29, 30, 33, 58, 59 and 102; `in` is the handler's private copy of the
// request (in_length bytes, at least what the id reads), `out` the response.
void pz_bitmap_command(int32_t id, const uint8_t* in, uint32_t in_length, uint8_t* out);
// Releases the transfer and read-out buffers and the bitmap-enrolment session.
void pz_bitmap_release_all(void);

// Whether the image the session just accepted spoils the enrolment: 1 or 0.
int32_t pz_util_is_needRollBack(const EnrolSession* session);
// Fills the dump record at dump base + PZ_DUMP_BASE.
void pz_tz_dump_data(uint8_t* dump_base);

#ifdef __cplusplus
}
#endif

#endif
