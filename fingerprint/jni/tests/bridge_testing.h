// The bridge's tests: a Java VM of the program's class path, the bridge loaded
// from Java, the fingerprint client stand-in reset, and what the log and the
// device class recorded.
#ifndef FINGERPRINT_JNI_TESTS_BRIDGE_TESTING_H
#define FINGERPRINT_JNI_TESTS_BRIDGE_TESTING_H

#include <jni.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "android_test.h"
#include "finger_link_test.h"
#include "jvm_testing.h"

namespace bridge_testing {

namespace fl = finger_link_test;

// Loads the bridge through com.pellor.test.FpDriver (System.load); returns the
// Java exception it raised, "" when it loaded.
std::string LoadBridgeFromJava(JNIEnv* env);
// An exported function of the loaded bridge.
void* BridgeSymbol(const char* name);
// Loads the bridge into the process (not through Java) and calls its
// JNI_OnLoad with the process's VM; -1 also when it cannot be loaded.
jint OnLoadWithProcessVm(JNIEnv* env);

// Loads the bridge from Java, then calls its JNI_OnLoad directly, expecting
// both to fail with a Java exception of `exceptionClass` and `logLine` logged.
void ExpectOnLoadFails(JNIEnv* env, const std::string& exceptionClass, const std::string& logLine);

// The lines the bridge logged under its tag since the last clear.
std::vector<std::string> BridgeLog();
bool Logged(const std::string& line);

// One recorded call of FpDevice.postEventFromNative.
struct Event {
    jobject ref = nullptr;  // local references of the caller's frame
    int what = 0;
    int arg1 = 0;
    int arg2 = 0;
    jobject obj = nullptr;
    std::string thread;
};
// Waits (up to 20 s) for `count` events, then takes every recorded one.
std::vector<Event> TakeEvents(JNIEnv* env, int count);

// Bytes of a Java byte array, nullopt for null.
fl::Bytes ArrayBytes(JNIEnv* env, jbyteArray array);
jbyteArray NewArray(JNIEnv* env, const std::string& bytes);

// The VM started with FP_JNI_CLASS_PATH and the stand-in and log reset; every
// test fails on a complaint of checked JNI and on a Java exception left
// pending. Local references live until the test ends.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // new FpDevice() (its constructor runs native_setup); null with the
    // exception pending when that failed.
    jobject NewDevice();
    // An FpDevice whose constructor never ran.
    jobject AllocDevice();
    jmethodID Method(const char* name, const char* signature);
    // Calls a method of the device; `thrown` keeps what it raised ("" when
    // nothing).
    template <typename... Args>
    jint CallInt(jobject device, const char* name, const char* signature, Args... args) {
        return Caught(env->CallIntMethod(device, Method(name, signature), args...));
    }
    template <typename... Args>
    jobject CallObject(jobject device, const char* name, const char* signature, Args... args) {
        return Caught(env->CallObjectMethod(device, Method(name, signature), args...));
    }
    template <typename... Args>
    void CallVoid(jobject device, const char* name, const char* signature, Args... args) {
        env->CallVoidMethod(device, Method(name, signature), args...);
        Caught(0);
    }
    template <typename T>
    T Caught(T result) {
        thrown = jvm_testing::TakeException(env);
        return result;
    }
    // mNativeContext of the device.
    jlong NativeContext(jobject device);

    // False in the programs whose test is the loading itself.
    virtual bool LoadsBridge() const { return true; }

    JNIEnv* env = nullptr;
    jclass deviceClass = nullptr;
    std::string thrown;
};

}  // namespace bridge_testing

#endif
