// What the two trusted applications share (the secure SPI transport and the
// sealed files) logs through the application that links it: each application
// hands its own log function and the few texts in which the two differ. Until
// an application configures it, the first application's forms hold.
#ifndef FP_TA_SHARED_H
#define FP_TA_SHARED_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Which lines a log call carries: the SPI transport's or the sealing code's.
#define FP_SHARED_LINE_SPI 0
#define FP_SHARED_LINE_SEAL 1

// One line: `error` 1 for an error line, 0 for an information line; `name`
// the logging operation; `format` the bare text with its arguments.
typedef void (*FpSharedLogFn)(int32_t error, int32_t line_kind, const char* name, const char* format,
                              va_list args);

typedef struct {
    FpSharedLogFn log;
    // 1: a second open and a close without open do nothing and give 0.
    int32_t spi_open_flag;
    // Logged at every open (null: nothing).
    const char* spi_open_banner;
    // The line of a failed close, with the result as its one argument.
    const char* spi_close_format;
} FpTaSharedParams;

// Null brings back the first application's forms.
void fp_ta_shared_configure(const FpTaSharedParams* params);
const FpTaSharedParams* fp_ta_shared_params(void);

void fp_shared_log(int32_t error, int32_t line_kind, const char* name, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---- Auth tokens (both applications sign them with the keymaster's key) ----
// The token: version (1), challenge (8), user id (8), authenticator id (8),
// authenticator type (4), timestamp (8), then the HMAC-SHA256 over the 37
// bytes before it. The ids are little-endian as the normal world gives them;
// the type and the timestamp (milliseconds of the secure clock) are in network
// order, as the platform's token layout has them. After it in a request: the
// key message's status, offset (counted from the end of the token) and
// length, 32-bit little-endian.
#define FP_TOKEN_BYTES 69
#define FP_TOKEN_CHALLENGE 1
#define FP_TOKEN_USER_ID 9
#define FP_TOKEN_AUTHENTICATOR_ID 17
#define FP_TOKEN_AUTHENTICATOR_TYPE 25
#define FP_TOKEN_TIMESTAMP 29
#define FP_TOKEN_HMAC 37
#define FP_HMAC_BYTES 32
#define FP_TOKEN_KEY_STATUS FP_TOKEN_BYTES
#define FP_TOKEN_KEY_OFFSET (FP_TOKEN_BYTES + 4)
#define FP_TOKEN_KEY_LENGTH (FP_TOKEN_BYTES + 8)
#define FP_TOKEN_REQUEST_BYTES (FP_TOKEN_BYTES + 12)
#define FP_TOKEN_KEY_BYTES 256
// The authenticator type a fingerprint match vouches for.
#define FP_AUTHENTICATOR_FINGERPRINT 2u

// What checking a token's own claims found.
#define FP_CLAIMS_OK 0
#define FP_CLAIMS_NOT_FINGERPRINT 1  // another authenticator type
#define FP_CLAIMS_LATER_THAN_NOW 2   // a timestamp the secure clock has not reached

// A signature vouches for what the secure world saw, so a token may claim
// only that: the fingerprint authenticator type and a time no later than
// `now_ms`, the secure clock in milliseconds. What it cannot know (the
// challenge, the user, a past time) stays as the request gives it.
int32_t fp_token_claims_check(const uint8_t token[FP_TOKEN_BYTES], int64_t now_ms);

// QSEE_APP_NAME_SIZE: a name of at most 31 characters and its NUL.
#define FP_APP_NAME_SIZE 32

// The sending application an application accepts, from its setting
// `setting`: a name of 1 to 31 characters (one trailing NUL allowed). An absent
// setting gives `fallback` and 0; a setting that is present but not such a
// name leaves `name` all zero (no sender is accepted) and gives -1.
int32_t fp_app_name_setting(const char* setting, const char* fallback, char name[FP_APP_NAME_SIZE]);

// What opening a key message found.
#define FP_KEY_OPENED 0
#define FP_KEY_OUTSIDE 1          // offset or length not inside the request, or length 0
#define FP_KEY_NOT_DECAPSULATED 2 // the secure world refused the envelope
#define FP_KEY_OTHER_SENDER 3     // not from `accepted` (or nothing is accepted)
#define FP_KEY_EMPTY 4             // no key, or more than its buffer holds

// Decapsulates the key message that follows a token: `input` starts at the
// token and holds input_length bytes (at least FP_TOKEN_REQUEST_BYTES). `key`
// (FP_TOKEN_KEY_BYTES) receives the key and *key_length its length, *rc the
// decapsulation's result and `source` the sender (all zero unless it
// decapsulated). The caller wipes the key whatever the result.
int32_t fp_token_key_open(const uint8_t* input, uint32_t input_length, const char accepted[FP_APP_NAME_SIZE],
                          uint8_t key[FP_TOKEN_KEY_BYTES], uint32_t* key_length, int32_t* rc,
                          char source[FP_APP_NAME_SIZE]);

#ifdef __cplusplus
}
#endif

#define FP_SPI_INFO(name, ...) fp_shared_log(0, FP_SHARED_LINE_SPI, name, __VA_ARGS__)
#define FP_SPI_ERROR(name, ...) fp_shared_log(1, FP_SHARED_LINE_SPI, name, __VA_ARGS__)
#define FP_SEAL_INFO(name, ...) fp_shared_log(0, FP_SHARED_LINE_SEAL, name, __VA_ARGS__)
#define FP_SEAL_ERROR(name, ...) fp_shared_log(1, FP_SHARED_LINE_SEAL, name, __VA_ARGS__)

#endif
