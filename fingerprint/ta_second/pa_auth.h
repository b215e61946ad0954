// pellorapp's side of the platform's biometric authentication: the
// identifiers the normal world sets (commands 15, 50, 51 and 56), auth tokens
// signed (command 49) and checked (command 60) with a key the keymaster
// application sends inside the request, the authenticator id drawn at a save
// (command 58), random values (command 61) and the report of every
// recognition to the biometric library.
//
// A token is signed only for the recognition behind it: the key message lies
// inside the request (offset and length overflow-checked), decapsulates, comes
// from the keymaster application named by the setting PA_KEYMASTER_SETTING
// (default PA_KEYMASTER_DEFAULT) and holds a key of at most 256 bytes; the
// last recognition matched slot S and nothing has withdrawn it since (a token
// request, an enrolment step, a save, a deletion, a client or group change or
// a later recognition); the token's user id (bytes 9 to 16) and authenticator
// id (bytes 17 to 24, both little-endian) are those the fingerprint database
// holds for slot S's finger, its authenticator type (bytes 25 to 28, network
// order) is the fingerprint's, 2, and its time (network order, a zero time
// stamped with the secure clock first) is not later than the secure clock.
// Otherwise the token comes back zeroed with relay -1 and no HMAC is made. The
// key lives on the stack of one call and is wiped after it; neither it nor a
// token's bytes reach the log.
#ifndef PELLORAPP_PA_AUTH_H
#define PELLORAPP_PA_AUTH_H

#include <stdint.h>

#include "fp_ta_shared.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PA_KEYMASTER_SETTING "keymaster_app"
#define PA_KEYMASTER_DEFAULT "talvorkeymaster"
// The first word of the payment message and the biometric record's user id.
#define PA_AUTH_MAGIC 0x71887080u

typedef struct {
    uint64_t secure_user_id;      // command 56
    uint64_t operation_id;        // command 15; 0 when unset, spent by a match
    uint64_t g_wechat_challenge;  // command 50
    uint64_t authenticator_id;    // the last one command 58 drew
} pa_identifiers;

extern pa_identifiers pa_ids;

// Start-up: every identifier 0, no recognition noted, the keymaster's name
// read from its setting.
void pa_auth_init(void);
// The accepted keymaster application's name (all zero when its setting is
// not a name): the sender of token keys and the recognition's destination.
const char* pa_auth_keymaster(void);

// The recognition flow's notes: slot 1 to 5 matched (anything else: no
// match, which withdraws). Withdraw after an enrolment step, a save, a
// deletion and a client or group change.
void PaAuthNoteRecognition(int32_t slot);
void PaAuthWithdraw(void);

// The biometric library's record of one recognition: matched with the
// finger's feature id and the operation id (the uptime in milliseconds when it
// is 0), or the no-match values whatever is passed. 0, or -1 when the library
// refuses.
int32_t pa_set_auth_result(int32_t matched, uint32_t finger_id, uint64_t operation_id);

// A new non-zero 64-bit value from the secure random source: 0, or -1 when
// the source fails (or gives only zeros).
int32_t pa_random_u64(uint64_t* value);

// The save of command 7 as command 58 runs it, connected by the service: it
// records {secure user id, next feature id} with `authenticator_id` in the
// fingerprint database, saves the template and fills response words 0 to 2
// as command 7 does; it gives the slot number 1 to 5, or -1.
typedef int64_t (*pa_save_fn)(uint64_t authenticator_id, uint8_t* response);
void pa_auth_set_save(pa_save_fn save);

// The commands, on the private copy of the request and its length.
void pa_cmd_set_operation_id(const uint8_t* request, uint32_t length);                   // 15
void pa_cmd_auth_token(const uint8_t* request, uint32_t length, uint8_t* response);      // 49
void pa_cmd_set_challenge(const uint8_t* request, uint32_t length);                      // 50
void pa_cmd_get_challenge(uint8_t* response);                                            // 51
void pa_cmd_set_secure_user_id(const uint8_t* request, uint32_t length, uint8_t* response);  // 56
void pa_cmd_save_with_ids(uint8_t* response);                                            // 58
void pa_cmd_check_token(const uint8_t* request, uint32_t length, uint8_t* response);     // 60
void pa_cmd_random(uint8_t* response);                                                   // 61

#ifdef __cplusplus
}
#endif

#endif
