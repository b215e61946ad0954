/*
 * Tests the reference counting of RefBase strong pointers, and the JNI environment, thread attach
 * and detach, and exception helpers of AndroidRuntime and JNIHelp. The VM tests use the
 * jvm_testing helpers, which keep a single checked-JNI VM per process and capture what the VM
 * prints. AndroidRuntimeInVm starts or reuses that VM in SetUp and drains its old output. TearDown
 * then fails the test if the JNI checks printed a complaint during it. The test without a VM must
 * run in a process where no fixture test has started the VM, because the VM cannot be unloaded.
 */
#include <gtest/gtest.h>

#include <thread>

#include <android_runtime/AndroidRuntime.h>
#include <nativehelper/JNIHelp.h>
#include <utils/RefBase.h>

#include "jvm_testing.h"

namespace {

using android::AndroidRuntime;
using android::RefBase;
using android::sp;

// Reports its own destruction through a bool that the test owns. This lets a test see the moment
// the last strong reference is dropped. The virtual base makes the conversion from sp<Derived> to
// sp<Counted> adjust the pointer.
struct Counted : virtual public RefBase {
    explicit Counted(bool* deleted) : mDeleted(deleted) {}
    ~Counted() override { *mDeleted = true; }
    bool* mDeleted;
};
struct Derived : public Counted {
    using Counted::Counted;
};

TEST(RefBase, StrongPointersCountAndTheLastOneDeletes) {
    bool deleted = false;
    {
        // Counts traced below: first gives 1, base and copy raise it to 3, the move transfers
        // copy's reference without changing the count, and clearing base and moved brings it back
        // to 1.
        sp<Derived> first = new Derived(&deleted);
        EXPECT_EQ(first->getStrongCount(), 1);
        sp<Counted> base = first;  // conversion across the virtual base
        sp<Counted> copy(base);
        EXPECT_EQ(first->getStrongCount(), 3);
        sp<Counted> moved(std::move(copy));
        EXPECT_EQ(copy.get(), nullptr);
        EXPECT_EQ(first->getStrongCount(), 3);
        base.clear();
        moved = nullptr;
        EXPECT_EQ(first->getStrongCount(), 1);
        EXPECT_FALSE(deleted);
        // Assigning a pointer to itself must not release its only reference first, or the object
        // would be deleted here.
        first = first;  // self-assignment keeps the reference
        EXPECT_EQ(first->getStrongCount(), 1);
    }
    // Leaving the scope drops first, the last reference, so the object is deleted.
    EXPECT_TRUE(deleted);
}

// Four threads each take and drop 1000 copies at once. Each lambda also holds its own captured
// copy. The increments and decrements must cancel, so after every join only shared remains.
TEST(RefBase, CountsFromManyThreads) {
    bool deleted = false;
    sp<Counted> shared = new Counted(&deleted);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([shared] {
            for (int i = 0; i < 1000; ++i) sp<Counted> copy = shared;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared->getStrongCount(), 1);
    shared.clear();
    EXPECT_TRUE(deleted);
}

// Must run before any test of this program starts the VM (ctest runs each test
// in a process of its own).
TEST(AndroidRuntime, WithoutAVmThereIsNoEnvironment) {
    JavaVM* vm = nullptr;
    jsize count = 0;
    ASSERT_EQ(JNI_GetCreatedJavaVMs(&vm, 1, &count), JNI_OK);
    // A VM already exists, so the checks below would not test the case without a VM.
    if (count != 0) GTEST_FAIL() << "the VM was started by an earlier test of this process";
    EXPECT_EQ(AndroidRuntime::getJNIEnv(), nullptr);
    EXPECT_EQ(AndroidRuntime::attachCurrentThread("no vm"), nullptr);
    AndroidRuntime::detachCurrentThread();  // harmless without a VM
}

class AndroidRuntimeInVm : public ::testing::Test {
protected:
    // StartVm("") returns the existing VM on later tests because the class path matches.
    // AttachedEnv gives this thread's environment. The first TakeVmOutput throws away earlier
    // output, so TearDown judges only this test.
    void SetUp() override {
        ASSERT_NE(jvm_testing::StartVm(""), nullptr);
        env = jvm_testing::AttachedEnv();
        ASSERT_NE(env, nullptr);
        jvm_testing::TakeVmOutput();
    }
    void TearDown() override {
        const std::string output = jvm_testing::TakeVmOutput();
        EXPECT_FALSE(jvm_testing::HasJniComplaint(output)) << output;
    }
    JNIEnv* env = nullptr;
};

// Asks Java for the current thread's name through the given environment. The LocalFrame frees the
// class, thread and string references, and NoThrow checks for an exception after each call, as
// checked JNI requires.
std::string CurrentJavaThreadName(JNIEnv* env) {
    using jvm_testing::NoThrow;
    jvm_testing::LocalFrame frame(env, 8);
    jclass threadClass = env->FindClass("java/lang/Thread");
    jobject current = NoThrow(env, env->CallStaticObjectMethod(threadClass,
        env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;")));
    jobject name = NoThrow(env, env->CallObjectMethod(current,
        env->GetMethodID(threadClass, "getName", "()Ljava/lang/String;")));
    return jvm_testing::Utf(env, static_cast<jstring>(name));
}

TEST_F(AndroidRuntimeInVm, EnvironmentOnlyOnAttachedThreads) {
    EXPECT_EQ(AndroidRuntime::getJNIEnv(), env);

    // These start as non-null or sentinel values, so a thread that never assigns them makes the
    // expectations fail.
    JNIEnv* unattached = env;
    std::thread([&] { unattached = AndroidRuntime::getJNIEnv(); }).join();
    EXPECT_EQ(unattached, nullptr);

    JNIEnv* attached = nullptr;
    JNIEnv* found = nullptr;
    JNIEnv* afterDetach = env;
    std::string name;
    std::thread([&] {
        attached = AndroidRuntime::attachCurrentThread("FpEventThread");
        found = AndroidRuntime::getJNIEnv();
        // The name is read inside the thread because a JNIEnv is valid only on the thread it
        // belongs to.
        if (attached != nullptr) name = CurrentJavaThreadName(attached);
        AndroidRuntime::detachCurrentThread();
        afterDetach = AndroidRuntime::getJNIEnv();
    }).join();
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(found, attached);
    EXPECT_EQ(name, "FpEventThread");
    EXPECT_EQ(afterDetach, nullptr);
}

TEST_F(AndroidRuntimeInVm, ThrowRuntimeExceptionReplacesAPendingOne) {
    // The failed lookup leaves an exception pending. jniThrowRuntimeException must replace it with
    // its own RuntimeException and still return 0.
    EXPECT_EQ(env->FindClass("no/such/Class"), nullptr);
    ASSERT_TRUE(env->ExceptionCheck());
    EXPECT_EQ(jniThrowRuntimeException(env, "second"), 0);
    EXPECT_EQ(jvm_testing::TakeException(env), "java.lang.RuntimeException: second");

    EXPECT_EQ(jniThrowRuntimeException(env, "alone"), 0);
    EXPECT_EQ(jvm_testing::TakeException(env), "java.lang.RuntimeException: alone");
    // With no environment it returns -1 and throws nothing.
    EXPECT_EQ(jniThrowRuntimeException(nullptr, "no env"), -1);
}

}  // namespace
