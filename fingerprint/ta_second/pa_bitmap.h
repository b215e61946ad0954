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
// 34 (label from byte 1) removes the label's templates (pa_tpl_index.h):
//    word 0 = 0 when any went, else -1.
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

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
struct PaCommand;
// Commands 29 and 34: true when `id` is one of them (and was served).
bool pa_run_bitmap_command(int32_t id, const PaCommand& c);
#endif

#endif
