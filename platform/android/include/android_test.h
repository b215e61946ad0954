// Test controls of the Android stand-in: the captured log and the property store.
#ifndef PLATFORM_ANDROID_TEST_H
#define PLATFORM_ANDROID_TEST_H

#include <string>
#include <vector>

#include <android/log.h>

struct AndroidLogLine {
    int priority;
    std::string tag;
    std::string text;
};

ANDROID_PLATFORM_API std::vector<AndroidLogLine> AndroidLogLines();
ANDROID_PLATFORM_API void AndroidLogClear();
// Sets a property; a null value removes it.
ANDROID_PLATFORM_API void AndroidSetProperty(const char* name, const char* value);
ANDROID_PLATFORM_API void AndroidClearProperties();

#endif
