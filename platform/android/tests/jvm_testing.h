// A Java VM for tests: one per process, started with checked JNI and its
// output captured, so that a test can fail on any warning of the checks.
#ifndef PLATFORM_ANDROID_TESTS_JVM_TESTING_H
#define PLATFORM_ANDROID_TESTS_JVM_TESTING_H

#include <jni.h>

#include <string>

namespace jvm_testing {

// Starts the process's VM with `classPath` (a process has one VM: later calls
// return it, and null when it was started with another class path). The
// calling thread stays attached.
JavaVM* StartVm(const std::string& classPath);

// The calling thread's environment, attaching the thread when it is not.
JNIEnv* AttachedEnv();

// What the VM printed since the last call of TakeVmOutput.
std::string TakeVmOutput();
// True when `output` holds a warning or error of the JNI checks.
bool HasJniComplaint(const std::string& output);

// Local references made in its scope are freed at its end: a native thread
// that never returns to Java would otherwise pile them up.
class LocalFrame {
public:
    LocalFrame(JNIEnv* env, jint capacity) : mEnv(env) { mEnv->PushLocalFrame(capacity); }
    ~LocalFrame() { mEnv->PopLocalFrame(nullptr); }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

private:
    JNIEnv* mEnv;
};

// Class name and message of the pending exception ("" when none), cleared.
std::string TakeException(JNIEnv* env);

// Checks for a pending exception after a call into Java, as checked JNI
// requires: a test failure names it (and clears it). Returns `value`.
void ExpectNoException(JNIEnv* env);
template <typename T>
T NoThrow(JNIEnv* env, T value) {
    ExpectNoException(env);
    return value;
}

// A Java string's modified UTF-8 bytes ("<null>" for null).
std::string Utf(JNIEnv* env, jstring string);

}  // namespace jvm_testing

#endif
