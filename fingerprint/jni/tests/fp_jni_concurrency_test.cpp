/*
 * Tests that the bridge holds no lock of its own while a call into the fingerprint client runs,
 * and that native_setup may run on one thread while event callbacks run on another. Calls go
 * through std::async threads that attach to the VM and detach before returning. A finger_link_test
 * gate on pz_Match keeps one recognize call waiting inside the client while other natives and
 * queued events must complete.
 */
#include <climits>
#include <future>

#include <finger_link/Fp.h>

#include "bridge_testing.h"

namespace {

using namespace bridge_testing;
using namespace std::chrono_literals;
namespace fl = finger_link_test;

class FpJniConcurrency : public BridgeTest {};

// Calls an int native on a thread of its own, attached to the VM as a Java
// thread; the result, or INT_MIN when Java raised an exception.
std::future<jint> CallOnJavaThread(jobject device, jmethodID method, jint argument) {
    return std::async(std::launch::async, [=] {
        JNIEnv* threadEnv = jvm_testing::AttachedEnv();
        jint result = threadEnv->CallIntMethod(device, method, argument);
        if (threadEnv->ExceptionCheck()) {
            threadEnv->ExceptionClear();
            // INT_MIN marks a Java exception, since no result set in these tests uses it.
            result = INT_MIN;
        }
        JavaVM* vm = nullptr;
        threadEnv->GetJavaVM(&vm);
        // Each async thread detaches before returning, so the VM never keeps a finished thread
        // attached.
        vm->DetachCurrentThread();
        return result;
    });
}

TEST_F(FpJniConcurrency, NoLockIsHeldWhileTheClientRuns) {
    // A global reference, because the device is used from other threads, where this thread's local
    // references are not valid.
    jobject device = env->NewGlobalRef(NewDevice());
    ASSERT_EQ(thrown, "");
    android::sp<android::Fp> client = fl::LastClient();
    // Reading the expectations: recognize returns the pz_Match result, 77; query returns
    // pz_query's 5; setMode returns pz_EngTest's 6.
    fl::SetResult("pz_Match", 77);
    fl::SetResult("pz_query", 5);
    fl::SetResult("pz_EngTest", 6);
    fl::CloseGate("pz_Match");
    auto held = CallOnJavaThread(device, Method("recognize", "()I"), 0);
    // Confirms the held caller is inside pz_Match before the others start, so they really run
    // while it waits.
    ASSERT_TRUE(fl::WaitAtGate("pz_Match", 1, 20s));

    // Other Java threads get through the bridge while that call is held ...
    std::vector<std::future<jint>> others;
    for (int i = 0; i < 8; ++i) {
        others.push_back(CallOnJavaThread(device, Method("query", "()I"), 0));
        others.push_back(CallOnJavaThread(device, Method("setMode", "(I)I"), i));
    }
    for (size_t i = 0; i < others.size(); ++i) {
        ASSERT_EQ(others[i].wait_for(20s), std::future_status::ready) << "native " << i << " blocked";
        // The futures alternate query and setMode, so even indices expect 5 and odd ones 6; index
        // 3, for example, is the second setMode call.
        EXPECT_EQ(others[i].get(), i % 2 == 0 ? 5 : 6);
    }
    // ... and so do the client's events.
    constexpr int kEvents = 200;
    for (int i = 0; i < kEvents; ++i) {
        // Even events carry words only and odd ones carry four data bytes, so both callback paths
        // run while recognize is held.
        if (i % 2 == 0) {
            fl::QueueNotify(client, i, i, i);
        } else {
            fl::QueueNotifyData(client, i, 4, std::string("\x01\x02\x03\x04", 4));
        }
    }
    EXPECT_TRUE(fl::WaitEventsDelivered(client, 60s));
    EXPECT_EQ(TakeEvents(env, kEvents).size(), static_cast<size_t>(kEvents));

    // The held call must still be waiting after all the rest finished, showing that nothing else
    // got through by releasing it.
    EXPECT_EQ(held.wait_for(10ms), std::future_status::timeout);
    fl::OpenGate("pz_Match");
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
    // 77 shows the released call returns the client's result unchanged.
    EXPECT_EQ(held.get(), 77);
    client.clear();
    env->DeleteGlobalRef(device);
}

// Ten native_setup calls run on another thread while 100 queued notifications are delivered; every
// setup must succeed and no event may be lost.
TEST_F(FpJniConcurrency, SetupOnOneThreadWhileCallbacksRunOnAnother) {
    NewDevice();
    ASSERT_EQ(thrown, "");
    android::sp<android::Fp> client = fl::LastClient();
    constexpr int kEvents = 100;
    for (int i = 0; i < kEvents; ++i) fl::QueueNotify(client, i, 0, 0);
    // native_setup rewrites the process-wide identifiers the callbacks read.
    auto setups = std::async(std::launch::async, [] {
        JNIEnv* threadEnv = jvm_testing::AttachedEnv();
        jclass threadClass = threadEnv->FindClass("com/pellor/device/FpDevice");
        jmethodID constructor = threadEnv->GetMethodID(threadClass, "<init>", "()V");
        int made = 0;
        for (int i = 0; i < 10; ++i) {
            jobject device = threadEnv->NewObject(threadClass, constructor);
            if (threadEnv->ExceptionCheck()) {
                threadEnv->ExceptionClear();
            } else {
                ++made;
            }
            // Deleting each local reference keeps the thread's frame from growing over the ten
            // constructions.
            threadEnv->DeleteLocalRef(device);
        }
        JavaVM* vm = nullptr;
        threadEnv->GetJavaVM(&vm);
        vm->DetachCurrentThread();
        return made;
    });
    EXPECT_EQ(setups.get(), 10);
    EXPECT_TRUE(fl::WaitEventsDelivered(client, 60s));
    EXPECT_EQ(TakeEvents(env, kEvents).size(), static_cast<size_t>(kEvents));
    client.clear();
}

}  // namespace
