// The runtime's link to the Java VM of the process, as native libraries use it.
#ifndef PLATFORM_ANDROID_RUNTIME_ANDROIDRUNTIME_H
#define PLATFORM_ANDROID_RUNTIME_ANDROIDRUNTIME_H

#include <jni.h>

#include <android/log.h>

namespace android {

class ANDROID_PLATFORM_API AndroidRuntime {
public:
    // The calling thread's environment (JNI 1.4) in the process's Java VM;
    // null when there is no VM or the thread is not attached to it.
    static JNIEnv* getJNIEnv();

    // Attaches the calling thread to the process's VM under `name`, as the
    // platform attaches its own threads before they call into Java. Returns
    // the environment, or null when there is no VM or attaching failed.
    static JNIEnv* attachCurrentThread(const char* name);
    // Detaches a thread attached with attachCurrentThread.
    static void detachCurrentThread();
};

}  // namespace android

#endif
