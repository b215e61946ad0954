// pellorapp's bitmap commands through the data buffer (pa_transfer.h):
//
// 29 (u32 at 1: kind) prepares the data buffer for read-out by command 46 or
//    53: kind 2 captures and preprocesses a frame and then hands it as the
//    last-frame kind does; kind 3 the raw frame (width x height 16-bit
//    pixels); kind 4 the calibration dump (PA_DUMP_SIZE bytes); any other
//    kind the last preprocessed frame (width x height bytes) with the result
//    record in response words 1 to 12. Word 0 = 0, or -1 with the data buffer
//    as it was (a failed allocation leaves none). The dump is refused when the
//    chip's arrays do not fit its slots or the preprocessor's calibration is
//    smaller than the chip.
// 30 rates the transferred image (a whole upload of width x height bytes) and
//    enrols it into the bitmap session (made at the first image of coverage
//    and quality enough, its image count the bitmap register count): words 0
//    to 3 = progress, coverage, quality, the session's overlap (progress and
//    overlap 0 without a session).
// 31 (label from byte 1) saves the bitmap session's template under the label
//    and releases the session: word 0 = 0, or -1. A failed save removes the
//    label's record and files, as a half-written template must not stay
//    under it; a template that could not be packed touches no file.
// 32 (label from byte 1) identifies the transferred image against the
//    label's template (threshold 0, with study; a study that asks for it
//    refreshes the template's stitch): words 0 to 5 = the index (0, or -1 for
//    no match), score, update flag, coverage, quality, milliseconds.
// 33 releases the bitmap session: word 0 = 0.
// 34 (label from byte 1) removes the label's templates (pa_tpl_index.h):
//    word 0 = 0 when any went, else -1.
//
// A refused 30 or 32 (no data buffer, or one not holding a whole image; an
// unknown label or a template that does not load; no memory before the
// image was judged) answers word 0 = -1 and leaves the data buffer and the
// session as they were; an image that was rated or identified is consumed:
// the data buffer goes.
//
// The labelled cache holds the template 32 last loaded (its own copy, which
// the studies change in memory only). It goes whenever the files or the
// index under it may change: at 31, 34, a client or group change's reload
// and shutdown, so no command identifies against a template that is no
// longer the label's.
//
// A label ends at its terminator, after PA_TPL_LABEL_MAX bytes or at the
// request's end, whichever comes first.
#ifndef PELLORAPP_PA_BITMAP_H
#define PELLORAPP_PA_BITMAP_H

#include <stdint.h>

#include "pa_tpl_index.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PA_DUMP_SIZE 114208u
// The 16-bit and 8-bit array slots of the dump.
#define PA_DUMP_WIDE_SLOT 19008u
#define PA_DUMP_NARROW_SLOT 9504u

// The label at `at` of a request of `length` bytes into `label`, always
// terminated (empty when the request ends before `at`).
void pa_request_label(const uint8_t* request, uint32_t length, uint32_t at, char label[PA_TPL_LABEL_SIZE]);

// Drops the labelled cache (a client or group change's reload, commands 31 and 34).
void pa_bitmap_drop_cache(void);
// Shutdown: the bitmap session and the labelled cache released.
void pa_bitmap_shutdown(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
struct PaCommand;
// Commands 29 to 34: true when `id` is one of them (and was served).
bool pa_run_bitmap_command(int32_t id, const PaCommand& c);
#endif

#endif
