/*
 * Formats every log line of the service, the algorithm and the shared SPI and sealing code into a
 * 1,024-byte stack buffer and passes it to qsee_log at one fixed level. pa_configure_shared hands
 * the shared code kShared, whose callback picks the error or info switch and level, then wraps
 * non-SPI formats in double quotes before formatting.
 */
#include "pa_log.h"

#include <cstdio>
#include <cstring>

#include "fp_ta_shared.h"
#include "qsee/qsee_core.h"

namespace {

// A plain substring test, so any precision such as "%.3s" is refused as a float too.
bool AsksForFloat(const char* format) {
    return std::strstr(format, "%f") != nullptr || std::strstr(format, "%.") != nullptr ||
           std::strstr(format, "%10f") != nullptr;
}

// Shared lines: the SPI transport's as they stand, the sealing code's quoted.
void SharedLog(int32_t error, int32_t line_kind, const char*, const char* format, va_list args) {
    if (error != 0 ? !PA_LOG_ERROR_ON : !PA_LOG_INFO_ON) return;
    const int32_t level = error != 0 ? PA_LOG_ERROR : PA_LOG_INFO;
    if (line_kind == FP_SHARED_LINE_SPI) {
        pz_log_v(level, format, args);
        return;
    }
    char quoted[PA_LOG_LINE_SIZE];
    // Only the format is quoted; the arguments are applied to the quoted copy as they stand.
    std::snprintf(quoted, sizeof quoted, "\"%s\"", format);
    pz_log_v(level, quoted, args);
}

const FpTaSharedParams kShared = {SharedLog, 1, "=========pq_secspi_open", "qsee_spi_close1: retval = %d"};

}  // namespace

extern "C" {

void pz_log_v(int32_t, const char* format, va_list args) {
    if (format == nullptr) return;
    if (AsksForFloat(format)) {
        qsee_log(PA_QSEE_LOG_LEVEL, "Trying to print floats %s", format);
        return;
    }
    char line[PA_LOG_LINE_SIZE];
    std::vsnprintf(line, sizeof line, format, args);
    qsee_log(PA_QSEE_LOG_LEVEL, "%s", line);
}

void pz_service_log(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    pz_log_v(level, format, args);
    va_end(args);
}

void pz_algo_log(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    pz_log_v(level, format, args);
    va_end(args);
}

void pa_configure_shared(void) { fp_ta_shared_configure(&kShared); }

}  // extern "C"
