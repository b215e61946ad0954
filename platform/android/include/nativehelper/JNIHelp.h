// Exception helper of the platform's JNI support library.
#ifndef PLATFORM_NATIVEHELPER_JNIHELP_H
#define PLATFORM_NATIVEHELPER_JNIHELP_H

#include <jni.h>

#include <android/log.h>

// Raises java.lang.RuntimeException with `message`. JNI allows one pending
// exception, so one already pending is cleared first. Returns 0, or -1 when the
// exception could not be raised.
extern "C" ANDROID_PLATFORM_API int jniThrowRuntimeException(JNIEnv* env, const char* message);

#endif
