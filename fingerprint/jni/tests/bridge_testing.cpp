/*
 * Helpers for the bridge's tests. They load the bridge through Java's FpDriver or straight into
 * the process, read what it logged, collect the events FpDevice recorded, and convert between Java
 * byte arrays and strings. BridgeTest::SetUp resets the finger_link_test state and the log, and
 * pushes a local frame that TearDown pops, so every local reference a test makes lives until the
 * test ends. The bridge is loaded from Java once per program, guarded by a static flag. The log is
 * cleared after that load, so each test sees only its own lines.
 */
#include "bridge_testing.h"

#include <dlfcn.h>

#include <algorithm>

#include "android_test.h"

namespace bridge_testing {

std::string LoadBridgeFromJava(JNIEnv* env) {
    jvm_testing::LocalFrame frame(env, 8);
    jclass driver = env->FindClass("com/pellor/test/FpDriver");
    // A class path without the driver leaves a NoClassDefFoundError pending, and its text is
    // returned as the failure.
    if (driver == nullptr) return jvm_testing::TakeException(env);
    jmethodID load = env->GetStaticMethodID(driver, "load", "(Ljava/lang/String;)V");
    // System.load in the driver runs JNI_OnLoad, so an exception raised while registering natives
    // surfaces here as text; a clean load yields "".
    env->CallStaticVoidMethod(driver, load, env->NewStringUTF(FP_PQ_FPCMD_LIBRARY));
    return jvm_testing::TakeException(env);
}

void* BridgeSymbol(const char* name) {
    // With RTLD_NOLOAD, dlopen only finds a library that is already loaded, so this returns null
    // until one of the loaders above has run.
    void* library = dlopen(FP_PQ_FPCMD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    return library != nullptr ? dlsym(library, name) : nullptr;
}

// Calls JNI_OnLoad a second way, with the VM taken from the caller's environment, so a test can
// check the return value that Java loading hides.
jint OnLoadWithProcessVm(JNIEnv* env) {
    // Kept loaded: the VM may hold what JNI_OnLoad registered.
    void* library = dlopen(FP_PQ_FPCMD_LIBRARY, RTLD_NOW);
    auto onLoad = library != nullptr ? reinterpret_cast<jint (*)(JavaVM*, void*)>(dlsym(library, "JNI_OnLoad"))
                                     : nullptr;
    // dlerror explains a failed dlopen or dlsym; the expectation fails, but the function still
    // returns -1 rather than aborting.
    EXPECT_NE(onLoad, nullptr) << dlerror();
    JavaVM* vm = nullptr;
    env->GetJavaVM(&vm);
    return onLoad != nullptr ? onLoad(vm, nullptr) : -1;
}

void ExpectOnLoadFails(JNIEnv* env, const std::string& exceptionClass, const std::string& logLine) {
    AndroidLogClear();
    const std::string thrown = LoadBridgeFromJava(env);
    // rfind(x, 0) == 0 is a prefix test, so "java.lang.NoSuchMethodError: ..." passes for the
    // class java.lang.NoSuchMethodError.
    EXPECT_EQ(thrown.rfind(exceptionClass, 0), 0u) << thrown;
    EXPECT_EQ(BridgeLog(), std::vector<std::string>{logLine});

    // Cleared between the two loads, so each must log exactly the one line on its own.
    AndroidLogClear();
    EXPECT_EQ(OnLoadWithProcessVm(env), -1);
    // A direct JNI_OnLoad leaves its exception pending on this thread; taking it checks its class
    // and keeps TearDown's pending-exception check from failing.
    const std::string thrownDirectly = jvm_testing::TakeException(env);
    EXPECT_EQ(thrownDirectly.rfind(exceptionClass, 0), 0u) << thrownDirectly;
    EXPECT_EQ(BridgeLog(), std::vector<std::string>{logLine});
}

std::vector<std::string> BridgeLog() {
    std::vector<std::string> lines;
    for (const auto& line : AndroidLogLines()) {
        // Only debug lines under the PELLOR tag count, so other tags or priorities never enter a
        // comparison.
        if (line.tag == "PELLOR" && line.priority == ANDROID_LOG_DEBUG) lines.push_back(line.text);
    }
    return lines;
}

bool Logged(const std::string& line) {
    const auto lines = BridgeLog();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<Event> TakeEvents(JNIEnv* env, int count) {
    jclass device = env->FindClass("com/pellor/device/FpDevice");
    jclass eventClass = env->FindClass("com/pellor/device/FpDevice$Event");
    jmethodID take = env->GetStaticMethodID(device, "takeEvents", "(IJ)[Lcom/pellor/device/FpDevice$Event;");
    // 20000 is the wait in milliseconds, matching the 20 s in the header.
    auto array = static_cast<jobjectArray>(
        jvm_testing::NoThrow(env, env->CallStaticObjectMethod(device, take, count, jlong{20000})));
    std::vector<Event> events;
    if (array == nullptr) return events;
    jfieldID ref = env->GetFieldID(eventClass, "ref", "Ljava/lang/Object;");
    jfieldID what = env->GetFieldID(eventClass, "what", "I");
    jfieldID arg1 = env->GetFieldID(eventClass, "arg1", "I");
    jfieldID arg2 = env->GetFieldID(eventClass, "arg2", "I");
    jfieldID obj = env->GetFieldID(eventClass, "obj", "Ljava/lang/Object;");
    jfieldID thread = env->GetFieldID(eventClass, "thread", "Ljava/lang/String;");
    for (jsize i = 0; i < env->GetArrayLength(array); ++i) {
        jobject event = env->GetObjectArrayElement(array, i);
        // Each object field read makes a local reference in the test's frame, so ref and obj stay
        // usable until TearDown.
        events.push_back({env->GetObjectField(event, ref), env->GetIntField(event, what),
                          env->GetIntField(event, arg1), env->GetIntField(event, arg2),
                          env->GetObjectField(event, obj),
                          jvm_testing::Utf(env, static_cast<jstring>(env->GetObjectField(event, thread)))});
    }
    return events;
}

fl::Bytes ArrayBytes(JNIEnv* env, jbyteArray array) {
    // Null maps to nullopt, which is distinct from an empty array's "", so tests can tell the two
    // apart.
    if (array == nullptr) return std::nullopt;
    // Sized first and then filled in one copy; zero bytes are kept as they are.
    std::string bytes(static_cast<size_t>(env->GetArrayLength(array)), '\0');
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    return bytes;
}

jbyteArray NewArray(JNIEnv* env, const std::string& bytes) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
}

void BridgeTest::SetUp() {
    fl::Reset();
    AndroidLogClear();
    ASSERT_NE(jvm_testing::StartVm(FP_JNI_CLASS_PATH), nullptr) << "one class path per test program";
    env = jvm_testing::AttachedEnv();
    ASSERT_NE(env, nullptr);
    // 1024 slots hold every local reference a test makes; TearDown pops them all at once.
    ASSERT_EQ(env->PushLocalFrame(1024), JNI_OK);
    deviceClass = env->FindClass("com/pellor/device/FpDevice");
    // The pending exception is taken so that a missing class does not leave SetUp with an
    // exception outstanding.
    if (deviceClass == nullptr) jvm_testing::TakeException(env);
    // Static, because the library stays loaded in the process and later tests reuse the natives it
    // already registered.
    static bool loaded = false;
    if (LoadsBridge() && !loaded) {
        ASSERT_EQ(LoadBridgeFromJava(env), "");
        loaded = true;
    }
    // Cleared again so that lines logged by JNI_OnLoad do not count in the test's log.
    AndroidLogClear();
}

void BridgeTest::TearDown() {
    // SetUp stopped before attaching, so there is no frame to pop.
    if (env == nullptr) return;
    jvm_testing::ExpectNoException(env);
    env->PopLocalFrame(nullptr);
    // Checked JNI reports misuse as VM output; scanning that output fails a test even when nothing
    // crashed.
    const std::string output = jvm_testing::TakeVmOutput();
    EXPECT_FALSE(jvm_testing::HasJniComplaint(output)) << output;
}

jobject BridgeTest::NewDevice() {
    jobject device = env->NewObject(deviceClass, Method("<init>", "()V"));
    // A constructor exception, such as the RuntimeException for a missing client, goes into thrown
    // and is not left pending.
    thrown = jvm_testing::TakeException(env);
    return device;
}

jobject BridgeTest::AllocDevice() {
    // AllocObject skips the constructor, so native_setup has not run on this object.
    return env->AllocObject(deviceClass);
}

jmethodID BridgeTest::Method(const char* name, const char* signature) {
    jmethodID method = env->GetMethodID(deviceClass, name, signature);
    EXPECT_NE(method, nullptr) << name << signature;
    return method;
}

jlong BridgeTest::NativeContext(jobject device) {
    return env->GetLongField(device, env->GetFieldID(deviceClass, "mNativeContext", "J"));
}

}  // namespace bridge_testing
