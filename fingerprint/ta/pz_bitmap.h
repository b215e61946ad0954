// Images moved between the normal world and the service outside the enrol and
// recognize flows: the chunked read-out of a captured image or raw frame
// (id 29), enrolment from images the normal world sends in chunks (ids 30, 59),
// saved as a labelled template (31) or abandoned (33), verification of a sent
// image against a labelled template (32), deletion of labelled templates (34),
// the diagnostic dump into a registered shared buffer (58) and the debug BMP of
// a preprocessed image (102).
//
// The transfer buffer `gBitmapBuffer`: the fill offset (little-endian), the
// 8-bit image, then 18 GSC words. Chunks that do not lie inside the request or
// would pass the image's end, GSC data that is not whole words or longer than
// 18 words, and labels without their NUL inside the request or longer than 254
// characters are refused: logged, and the transfer buffer released (ids 31 and
// 34 change nothing). The enrolment and the verification work on an image
// record of their own, so `g_out_image` keeps pointing at the preprocessed-image
// buffer and the service's GSC record.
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
// A label with its NUL.
#define PZ_BITMAP_LABEL_BYTES 255u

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
// 1 from a recognition that ended without a match until the next dump: the
// dump then carries that recognition's frame and calibration.
extern uint8_t save_bmp_when_retry;

// Ids 29 to 34, 58, 59 and 102; `in` is the handler's private copy of the
// request (in_length bytes, at least what the id reads), `out` the response.
void pz_bitmap_command(int32_t id, const uint8_t* in, uint32_t in_length, uint8_t* out);
// What recognition keeps for the dump: its raw frame (PZ_FRAME_BYTES), and the
// library's calibration as it stands.
void pz_dump_keep_frame(const uint8_t* raw);
void pz_dump_keep_calibration(void);
// Releases the transfer and read-out buffers and the bitmap-enrolment session,
// and forgets the kept dump.
void pz_bitmap_release_all(void);

// Whether the image the session just accepted spoils the enrolment: 1 or 0.
int32_t pz_util_is_needRollBack(const EnrolSession* session);
// Fills the dump record at dump base + PZ_DUMP_BASE.
void pz_tz_dump_data(uint8_t* dump_base);

#ifdef __cplusplus
}
#endif

#endif
