/*
 * Keeps one process-wide parameter set, starting as the first application's forms, and passes
 * every shared log line through its log function; fp_ta_shared_configure replaces the whole set at
 * once.
 */
#include "fp_ta_shared.h"

#include <cstdio>

#include "ta_util.h"

namespace {

// The first application's form: "[name padded to 20]text", through its log.
void BracketedLog(int32_t error, int32_t, const char* name, const char* format, va_list args) {
    char body[TA_LOG_LINE_SIZE];
    // The text is cut to TA_LOG_LINE_SIZE before the bracketed name is put in front of it.
    std::vsnprintf(body, sizeof body, format, args);
    ta_log(error != 0 ? TA_LOG_ERROR : TA_LOG_INFO, TA_LOG_TAG, "[%-20s]%s", name, body);
}

const FpTaSharedParams kFirstApplication = {BracketedLog, 0, nullptr, "qsee_spi_close: retval = %d"};
FpTaSharedParams g_params = kFirstApplication;

}  // namespace

extern "C" {

void fp_ta_shared_configure(const FpTaSharedParams* params) {
    // A null set, or one without a log function, falls back to the first application's forms, so
    // fp_shared_log never calls a null function.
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
