/*
 * Gives tests a single Java VM per process and captures what it prints. JNI_CreateJavaVM gets the
 * CaptureVmOutput hook, which appends all VM output to a buffer guarded by a mutex. TakeVmOutput
 * hands that text over and empties the buffer, and HasJniComplaint scans it. StartVm records the
 * class path, so later calls return the same VM only when they ask for the same class path. The
 * exception and string helpers clear or release what they use, so they leave the environment clean
 * for the next JNI call.
 */
#include "jvm_testing.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

// The VM synchronises through its own atomics, which ThreadSanitizer cannot
// see: the calls it makes into the C library (its mutexes, memset) would be
// reported as races among its own threads. Ours stay checked.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libjvm.so\n";
}

namespace jvm_testing {
namespace {

// g_mutex guards g_output: VM threads append to it while a test thread takes it. g_classPath is
// written only after a VM was created successfully.
std::mutex g_mutex;
std::string g_output;
std::string g_classPath;

// Measures first on a copy of the va_list, because a va_list cannot be reused once it has been
// read. Then it formats into a buffer with room for the terminator: for n = 12, a 13-byte buffer
// is made and 12 chars are appended. An empty or failed format returns n without appending. The
// stream is ignored, so all streams share one buffer.
jint JNICALL CaptureVmOutput(FILE* /*stream*/, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return n;
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_output.append(text.data(), static_cast<size_t>(n));
    return n;
}

}  // namespace

JavaVM* StartVm(const std::string& classPath) {
    JavaVM* vm = nullptr;
    jsize count = 0;
    // JNI allows one VM per process. An existing VM is returned only when the class path matches:
    // StartVm("") twice gives the same VM, but a later StartVm("a.jar") gives null.
    if (JNI_GetCreatedJavaVMs(&vm, 1, &count) == JNI_OK && count > 0) {
        return classPath == g_classPath ? vm : nullptr;
    }
    const std::string classPathOption = "-Djava.class.path=" + classPath;
    std::vector<JavaVMOption> options = {
        {const_cast<char*>(classPathOption.c_str()), nullptr},
        {const_cast<char*>("-Xcheck:jni"), nullptr},
        {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&CaptureVmOutput)},
        // Small and quiet: the tests run many VMs side by side, some under qemu.
        {const_cast<char*>("-Xmx64m"), nullptr},
        {const_cast<char*>("-XX:+UseSerialGC"), nullptr},
        {const_cast<char*>("-XX:-UsePerfData"), nullptr},
    };
    // ignoreUnrecognized is false, so an option the VM does not know makes creation fail and
    // StartVm return null. classPathOption outlives the call because it lives until the function
    // returns.
    JavaVMInitArgs args{JNI_VERSION_1_8, static_cast<jint>(options.size()), options.data(), JNI_FALSE};
    void* env = nullptr;
    // Creation attaches the calling thread. The environment is discarded here, and AttachedEnv
    // finds it again later.
    if (JNI_CreateJavaVM(&vm, &env, &args) != JNI_OK) return nullptr;
    g_classPath = classPath;
    return vm;
}

JNIEnv* AttachedEnv() {
    JavaVM* vm = nullptr;
    jsize count = 0;
    // GetEnv succeeds when the thread is already attached. Otherwise the thread is attached with
    // default arguments, and nothing here detaches it again.
    if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK || count < 1) return nullptr;
    void* env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_4) == JNI_OK) return static_cast<JNIEnv*>(env);
    if (vm->AttachCurrentThread(&env, nullptr) != JNI_OK) return nullptr;
    return static_cast<JNIEnv*>(env);
}

std::string TakeVmOutput() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string output;
    output.swap(g_output);
    return output;
}

// Searches a lowercased copy, so any case matches. For example, "WARNING in native method" yields
// true. An empty output yields false.
bool HasJniComplaint(const std::string& output) {
    std::string lower(output);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("warning") != std::string::npos || lower.find("fatal") != std::string::npos;
}

std::string TakeException(JNIEnv* env) {
    // The exception is cleared before calling into Java, because calls are not allowed while one
    // is pending. Each ExceptionClear after a call discards anything getName or getMessage threw.
    // thrown was made before the frame, so it is deleted by hand. A null message becomes "<null>".
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown == nullptr) return "";
    env->ExceptionClear();
    LocalFrame frame(env, 16);
    jclass classClass = env->FindClass("java/lang/Class");
    jclass throwableClass = env->FindClass("java/lang/Throwable");
    jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
    jmethodID getMessage = env->GetMethodID(throwableClass, "getMessage", "()Ljava/lang/String;");
    jobject name = env->CallObjectMethod(env->GetObjectClass(thrown), getName);
    env->ExceptionClear();
    jobject message = env->CallObjectMethod(thrown, getMessage);
    env->ExceptionClear();
    env->DeleteLocalRef(thrown);
    return Utf(env, static_cast<jstring>(name)) + ": " + Utf(env, static_cast<jstring>(message));
}

void ExpectNoException(JNIEnv* env) {
    // ADD_FAILURE does not stop the test. TakeException also clears the exception, so the
    // following JNI calls can proceed.
    if (env->ExceptionCheck()) ADD_FAILURE() << "Java exception " << TakeException(env);
}

std::string Utf(JNIEnv* env, jstring string) {
    if (string == nullptr) return "<null>";
    const char* chars = env->GetStringUTFChars(string, nullptr);
    // GetStringUTFChars returns null when it cannot allocate. Otherwise every successful call
    // needs the matching release.
    if (chars == nullptr) return "<no memory>";
    std::string result(chars);
    env->ReleaseStringUTFChars(string, chars);
    return result;
}

}  // namespace jvm_testing
