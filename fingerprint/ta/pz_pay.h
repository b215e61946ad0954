// What pellorfp tells the payment parties of the secure world and the normal
// world's payment services:
// - after a recognition, an inter-app message for "alipay" (or, for the wechat
//   service, "keymaster"), handed back in the recognition's response;
// - after every save and deletion, the list of enrolled fingers in the
//   normal-world file root + "ifaa_fplist" (count, then the feature ids);
// - command 51: an auth token signed with HMAC-SHA256 under a key that the
//   keymaster application sends inside the request, then the result reported
//   to the biometric library.
//
// A token is signed only for the recognition behind it: the key message lies
// inside the request, decapsulates, comes from the configured keymaster
// application and holds a key; the last recognition succeeded and no token,
// save, deletion or group change came since; the token's user id is the secure
// user id saved with the matched finger; its authenticator type is the
// fingerprint's and its time is not later than the secure clock (the
// authenticator id is signed as the request gives it: no such id is kept
// here). Any token request spends the recognition. A refused token comes back
// as sent with its HMAC field zeroed and relay byte 0xFF (or the HMAC call's
// own failure), and is reported with result 0. The key lives on the stack of one call and is wiped after it.
#ifndef PELLORFP_PZ_PAY_H
#define PELLORFP_PZ_PAY_H

#include <stdint.h>

#include "fp_ta_shared.h"
#include "pz_service.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PAY_FPLIST_NAME "ifaa_fplist"
#define PAY_FPLIST_WORDS 6
#define PAY_FPLIST_BYTES 24
#define PAY_ALIPAY_MAGIC 0x71887080u
#define PAY_ALIPAY_MESSAGE_BYTES 24
#define PAY_WECHAT_MESSAGE_BYTES 40
#define PAY_TYPE_ALIPAY 1
#define PAY_TYPE_WECHAT 3

// The auth token: version (1), challenge (8), user id (8), authenticator id
// (8), authenticator type (4), timestamp (8), then the HMAC over the 37 bytes
// before it.
#define PAY_TOKEN_BYTES FP_TOKEN_BYTES
#define PAY_TOKEN_CHALLENGE FP_TOKEN_CHALLENGE
#define PAY_TOKEN_USER_ID FP_TOKEN_USER_ID
#define PAY_TOKEN_HMAC FP_TOKEN_HMAC
#define PAY_HMAC_BYTES FP_HMAC_BYTES
// Command 51 from request byte 1: the token, then the key message's status,
// offset (from this point) and length.
#define PAY_KEY_STATUS FP_TOKEN_KEY_STATUS
#define PAY_KEY_OFFSET FP_TOKEN_KEY_OFFSET
#define PAY_KEY_LENGTH FP_TOKEN_KEY_LENGTH
#define PAY_REQUEST_BYTES FP_TOKEN_REQUEST_BYTES
#define PAY_KEY_BYTES FP_TOKEN_KEY_BYTES

// The application whose key messages command 51 accepts: a setting holding its
// name (1 to 31 characters, a trailing NUL allowed), else the default. A
// setting that is present but not such a name accepts no sender.
#define PAY_KEYMASTER_SETTING "keymaster_app"
#define PAY_KEYMASTER_DEFAULT "keymaster"

// What the recognition flow hands over after each recognition.
typedef struct pay_recognition_record {
    int32_t pay_type;  // 1 alipay, 3 wechat, anything else none
    uint8_t result;    // 1 when a finger was recognised
    int32_t finger_id;  // the matched feature id
    int32_t verify_score;
    int32_t verify_index;
    const uint8_t* pay_data;  // request byte 33 of the recognition; not read
} pay_recognition_record;

// Nothing in this application sets it; the wechat message waits for a source.
extern uint64_t g_wechat_challenge;

// Start-up: forgets every recognition and token, keeps the records and reads
// the keymaster setting.
void pay_init(fp_enroll_record* records);
// After every command the handler ran, with its private copy of the request;
// the response is not written.
void pay_received_command(const uint8_t* request, uint32_t request_length, uint8_t* response,
                          uint32_t response_length);
// After a recognition: keeps the record and writes the notification for its
// payment type into the first *out_length bytes of out.
void pay_finger_recognized(const pay_recognition_record* record, uint8_t* out, uint32_t* out_length);
// A recognition begins: whatever it ends in, the one before it no longer
// stands for the finger on the sensor and signs no token.
void pay_withdraw_recognition(void);
// Rewrites the finger-list file when `force` is set or it does not hold the
// current list.
void sync_finger_list(int32_t force);
// Command 51: `input` is the request from byte 1 (input_length bytes, at least
// PAY_REQUEST_BYTES), `response` receives the token in bytes 0 to 68. Gives
// the relay byte's value: 0 for a signed token.
int32_t pq_gen_auth_token_hmac(const uint8_t* input, uint32_t input_length, uint8_t* response);

#ifdef __cplusplus
}
#endif

#endif
