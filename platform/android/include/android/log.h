// Android log interface, as the components call it. This host build keeps the
// lines in memory so that tests can read them (see android_test.h).
#ifndef PLATFORM_ANDROID_LOG_H
#define PLATFORM_ANDROID_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_PLATFORM_API __attribute__((visibility("default")))

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
} android_LogPriority;

ANDROID_PLATFORM_API int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ANDROID_PLATFORM_API int __android_log_write(int priority, const char* tag, const char* text);

#ifdef __cplusplus
}
#endif

#endif
