/*
 * Logs for the code both applications share through a configurable log function and texts, falling
 * back to the first application's bracketed form. It also supports the auth-token path: it reads
 * which sender an application accepts from a secure-world setting, opens the key message that
 * follows a token, and checks the token's own claims. The name from fp_app_name_setting is what
 * fp_token_key_open compares the decapsulated sender against.
 */
#include "fp_ta_shared.h"

#include <cstdio>
#include <cstring>

#include "le_bytes.h"
#include "qsee/qsee_comm.h"
#include "ta_util.h"

static_assert(FP_APP_NAME_SIZE == QSEE_APP_NAME_SIZE, "application names as the secure world gives them");

namespace {

// The first application's form: "[name padded to 20]text", through its log.
void BracketedLog(int32_t error, int32_t, const char* name, const char* format, va_list args) {
    char body[TA_LOG_LINE_SIZE];
    std::vsnprintf(body, sizeof body, format, args);
    // The name is left-justified and padded to 20 columns; the body was already cut to
    // TA_LOG_LINE_SIZE by vsnprintf.
    ta_log(error != 0 ? TA_LOG_ERROR : TA_LOG_INFO, TA_LOG_TAG, "[%-20s]%s", name, body);
}

const FpTaSharedParams kFirstApplication = {BracketedLog, 0, nullptr, "qsee_spi_close: retval = %d"};
FpTaSharedParams g_params = kFirstApplication;

}  // namespace

extern "C" {

void fp_ta_shared_configure(const FpTaSharedParams* params) {
    // fp_shared_log calls through `log` without checking it, so a set without a log function is
    // replaced by the defaults too.
    g_params = params != nullptr && params->log != nullptr ? *params : kFirstApplication;
}

const FpTaSharedParams* fp_ta_shared_params(void) { return &g_params; }

void fp_shared_log(int32_t error, int32_t line_kind, const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_params.log(error, line_kind, name, format, args);
    va_end(args);
}

}  // extern "C"

extern "C" {

int32_t fp_app_name_setting(const char* setting, const char* fallback, char name[FP_APP_NAME_SIZE]) {
    std::memset(name, 0, FP_APP_NAME_SIZE);
    uint8_t value[FP_APP_NAME_SIZE] = {};
    uint32_t length = 0;
    const int32_t rc = qsee_get_setting(setting, value, sizeof value, &length);
    if (rc == QSEE_ERROR_NOT_FOUND) {
        std::strncpy(name, fallback, FP_APP_NAME_SIZE - 1);
        return 0;
    }
    // One trailing NUL is dropped, so a setting "abc\0" of length 4 becomes a 3-character name.
    if (rc == QSEE_SUCCESS && length > 0 && value[length - 1] == 0) --length;
    // Any other NUL inside, or 32 characters or more, is refused, so the name always keeps a
    // terminating NUL at byte 31.
    if (rc != QSEE_SUCCESS || length == 0 || length >= FP_APP_NAME_SIZE || std::memchr(value, 0, length) != nullptr) {
        return -1;
    }
    std::memcpy(name, value, length);
    return 0;
}

int32_t fp_token_key_open(const uint8_t* input, uint32_t input_length, const char accepted[FP_APP_NAME_SIZE],
                          uint8_t key[FP_TOKEN_KEY_BYTES], uint32_t* key_length, int32_t* rc,
                          char source[FP_APP_NAME_SIZE]) {
    std::memset(source, 0, FP_APP_NAME_SIZE);
    *rc = QSEE_ERROR;
    if (input_length < FP_TOKEN_REQUEST_BYTES) return FP_KEY_OUTSIDE;
    // In 64 bits: an offset or length near 2^32 cannot wrap back inside.
    const uint64_t start = static_cast<uint64_t>(FP_TOKEN_BYTES) + le::Get32(input + FP_TOKEN_KEY_OFFSET);
    const uint32_t length = le::Get32(input + FP_TOKEN_KEY_LENGTH);
    if (length == 0 || start + length > input_length) return FP_KEY_OUTSIDE;
    *key_length = FP_TOKEN_KEY_BYTES;
    *rc = qsee_decapsulate_inter_app_message(source, input + start, length, key, key_length);
    if (*rc != QSEE_SUCCESS) {
        std::memset(source, 0, FP_APP_NAME_SIZE);
        return FP_KEY_NOT_DECAPSULATED;
    }
    source[FP_APP_NAME_SIZE - 1] = '\0';
    // An empty accepted name refuses every sender; all 32 bytes are compared, padding included.
    if (accepted[0] == '\0' || ta_memcmp_consttime(source, accepted, FP_APP_NAME_SIZE) != 0) return FP_KEY_OTHER_SENDER;
    if (*key_length == 0 || *key_length > FP_TOKEN_KEY_BYTES) return FP_KEY_EMPTY;
    return FP_KEY_OPENED;
}

int32_t fp_token_claims_check(const uint8_t token[FP_TOKEN_BYTES], int64_t now_ms) {
    uint64_t type = 0;
    uint64_t stamp = 0;
    // Network order: bytes 00 00 00 02 give type 2.
    for (int32_t i = 0; i < 4; ++i) type = type << 8 | token[FP_TOKEN_AUTHENTICATOR_TYPE + i];
    for (int32_t i = 0; i < 8; ++i) stamp = stamp << 8 | token[FP_TOKEN_TIMESTAMP + i];
    if (type != FP_AUTHENTICATOR_FINGERPRINT) return FP_CLAIMS_NOT_FINGERPRINT;
    // A negative clock rejects every token.
    if (now_ms < 0 || stamp > static_cast<uint64_t>(now_ms)) return FP_CLAIMS_LATER_THAN_NOW;
    return FP_CLAIMS_OK;
}

}  // extern "C"
