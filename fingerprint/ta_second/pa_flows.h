// pellorapp's enrolment, recognition and study flows on the five finger
// slots, and the commands that run them: 5 (enrolment step), 6 (cancel), 7
// (save), 8 (finger name), 10 (recognition), 12 (deletion), 20 (calibration
// update), 39 (template update after a study) and 41 (calibration
// pre-update).
//
// Slots: free, reserved by the enrolment in progress (at most one), or
// enrolled with a feature id and an unpacked template. A failed save leaves
// the slot reserved and the session kept; a failed deletion or update leaves
// the slot as it was.
#ifndef PELLORAPP_PA_FLOWS_H
#define PELLORAPP_PA_FLOWS_H

#include <stdint.h>

#include "fp_matcher.h"

#ifdef __cplusplus
extern "C" {
#endif

// The result record of the last enrolment step or recognition (twelve words).
typedef struct pa_result_record {
    int32_t coverage;
    int32_t quality;
    int32_t capture_ms;
    int32_t preprocess_ms;
    int32_t match_ms;  // enrolment or recognition
    int32_t reserved;
    int32_t study;
    int32_t score;
    int32_t update;
    int32_t feature_id;  // of the current enrolment or match
    int32_t last_match_feature_id;
    int32_t progress;
} pa_result_record;

typedef struct pa_flow_state {
    EnrolSession* session;  // tempe_session: the enrolment in progress, or null
    pa_result_record result;
    int32_t overlay_count;
    uint8_t sensor_check_failures;
    int32_t calibration_updated;  // g_IfUpdateCalibrationBSuccess
    int32_t calibrated;           // the preprocessor holds a calibration
    uint16_t base_delta;
    // The sensor's defect level, measured at each calibration update (the new
    // finger-free base against the one before it; 0 until there are two) and
    // acted on by every enrolment step and recognition: the check's failure
    // (non-zero) or the count of clustered defective pixels.
    int32_t sensor_check_rc;
    int32_t sensor_level;
    uint8_t have_base;  // the last base frame holds a reading
    // The slot (1 to 5) the last recognition matched, 0 when none or when an
    // enrolment step, a save, a deletion or a reload came since.
    int32_t matched_slot;
} pa_flow_state;

extern pa_flow_state pa_flow;

// Start-up values (compiled-in parameters, the session's limits) and
// shutdown (the session released).
void pa_flows_init(void);
void pa_flows_shutdown(void);

// The save of commands 7 and 58: the enrolment in progress packed, written
// and unpacked into its slot. `authenticator_id` goes to every database entry
// (null keeps what they hold). The slot number 1 to 5, or -1; *feature_id the
// new feature id (0 on failure).
int64_t PaSaveRegister(const uint64_t* authenticator_id, uint32_t* feature_id);

// The slot (1 to 5) whose finger the last recognition matched, when nothing
// has withdrawn it since; 0 otherwise.
int32_t pa_last_matched_slot(void);
// Before a client or group change's reload: the session released, the
// result record cleared, the match withdrawn.
void pa_flows_reload(void);

// The notify modes of recognition.
#define PA_NOTIFY_NONE 0
#define PA_NOTIFY_PAYMENT 1
#define PA_NOTIFY_KEYMASTER 3
#define PA_PAYMENT_APP "alipay"
// Where recognition puts its message: the length in word 39, the envelope
// from byte 160 in at most 511 bytes.
#define PA_MESSAGE_LENGTH_WORD 39u
#define PA_MESSAGE_OFFSET 160u
#define PA_MESSAGE_CAPACITY 511u

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
struct PaCommand;
// Commands 5, 6, 7, 8, 10, 12, 20, 39 and 41: true when `id` is one of them
// (and was served).
bool pa_run_flow_command(int32_t id, const PaCommand& c);
#endif

#endif
