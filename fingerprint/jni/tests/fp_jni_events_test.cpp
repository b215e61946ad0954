/*
 * Tests how the bridge turns the fingerprint client's notify and notifyData callbacks into
 * FpDevice.postEventFromNative calls: the weak device reference, the three words, the byte array
 * and the posting thread. The fixture makes one device per test and keeps the client made for it.
 * TearDown drops that client before the base class pops the frame. Events are queued through
 * finger_link_test, awaited with WaitEventsDelivered, then read back with TakeEvents.
 */
#include <climits>

#include <finger_link/Fp.h>

#include "bridge_testing.h"

namespace {

using namespace bridge_testing;
using namespace std::chrono_literals;
namespace fl = finger_link_test;

class FpJniEvents : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // After a fatal failure in the base SetUp, env or deviceClass may be missing, so nothing
        // more is set up.
        if (HasFatalFailure()) return;
        device = NewDevice();
        ASSERT_EQ(thrown, "");
        client = fl::LastClient();
        ASSERT_NE(client, nullptr);
        // WeakReference.get resolves each event's ref back to an object to compare with the
        // device.
        weakRefGet = env->GetMethodID(env->FindClass("java/lang/ref/WeakReference"), "get", "()Ljava/lang/Object;");
    }
    void TearDown() override {
        client.clear();
        BridgeTest::TearDown();
    }
    // The event's first argument is the weak reference to this device.
    void ExpectRefersToDevice(const Event& event) {
        ASSERT_NE(event.ref, nullptr);
        jobject referent = jvm_testing::NoThrow(env, env->CallObjectMethod(event.ref, weakRefGet));
        // IsSameObject is needed because the referent and device are different references to one
        // object.
        EXPECT_TRUE(env->IsSameObject(referent, device));
    }

    jobject device = nullptr;
    android::sp<android::Fp> client;
    jmethodID weakRefGet = nullptr;
};

TEST_F(FpJniEvents, NotifyPostsItsWordsFromTheClientsThread) {
    // The int extremes check that the words pass through as 32-bit values unchanged; for -1, arg1
    // is -1 ^ 1 = -2 and arg2 is 0.
    const int values[] = {INT_MIN, -1, 0, INT_MAX};
    for (const int value : values) fl::QueueNotify(client, value, value ^ 1, -value - 1);
    ASSERT_TRUE(fl::WaitEventsDelivered(client, 20s));
    const auto events = TakeEvents(env, 4);
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(values[i]);
        ExpectRefersToDevice(events[i]);
        EXPECT_EQ(events[i].what, values[i]);
        EXPECT_EQ(events[i].arg1, values[i] ^ 1);
        EXPECT_EQ(events[i].arg2, -values[i] - 1);
        EXPECT_EQ(events[i].obj, nullptr);
        // Events are posted on the thread named FpEventThread, not on the test thread.
        EXPECT_EQ(events[i].thread, "FpEventThread");
    }
    // The log prints the message word in signed decimal.
    EXPECT_TRUE(Logged("notify : message = -2147483648"));
}

TEST_F(FpJniEvents, NotifyDataPostsTheSecondWordFirstAndTheBytes) {
    // Bytes 11 00 00 00 22 00 00 00 give a word 0x11 at byte 0 and 0x22 at byte 4; arg1 takes the
    // second word and arg2 the first.
    const std::string eight("\x11\x00\x00\x00\x22\x00\x00\x00", 8);
    fl::QueueNotifyData(client, 7, 8, eight);
    // Fewer than eight bytes: the words come from the bytes present only (the
    // client's buffer holds exactly its length).
    fl::QueueNotifyData(client, 8, 3, std::string("\x01\x02\x03", 3));
    // Six bytes give a first word of 0x04030201 and, from the two bytes left, a second word of
    // 0x0605; the missing upper bytes count as zero.
    fl::QueueNotifyData(client, 9, 6, std::string("\x01\x02\x03\x04\x05\x06", 6));
    // No bytes: an empty array and zero words.
    fl::QueueNotifyData(client, 10, -1, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    fl::QueueNotifyData(client, 11, 8, std::nullopt);
    fl::QueueNotifyData(client, 12, 0, std::string());
    ASSERT_TRUE(fl::WaitEventsDelivered(client, 20s));
    const auto events = TakeEvents(env, 6);
    ASSERT_EQ(events.size(), 6u);
    // arg1 is the little-endian word at byte 4 and arg2 the word at byte 0; for three bytes the
    // word at 4 lies wholly past the end, so it is 0.
    const struct {
        int what, arg1, arg2;
        std::string bytes;
    } expected[] = {
        {7, 0x22, 0x11, eight},
        {8, 0, 0x030201, std::string("\x01\x02\x03", 3)},
        {9, 0x0605, 0x04030201, std::string("\x01\x02\x03\x04\x05\x06", 6)},
        {10, 0, 0, ""},
        {11, 0, 0, ""},
        {12, 0, 0, ""},
    };
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(expected[i].what);
        ExpectRefersToDevice(events[i]);
        EXPECT_EQ(events[i].what, expected[i].what);
        EXPECT_EQ(events[i].arg1, expected[i].arg1);
        EXPECT_EQ(events[i].arg2, expected[i].arg2);
        EXPECT_EQ(ArrayBytes(env, static_cast<jbyteArray>(events[i].obj)), expected[i].bytes);
    }
}

// sThrowOn makes Java throw for what 5, so both the notify and the notifyData event throw; all
// three events are still recorded, and the third must arrive intact.
TEST_F(FpJniEvents, AnExceptionFromJavaDoesNotDisturbTheNextEvent) {
    jfieldID throwOn = env->GetStaticFieldID(deviceClass, "sThrowOn", "I");
    env->SetStaticIntField(deviceClass, throwOn, 5);
    fl::QueueNotify(client, 5, 0, 0);
    fl::QueueNotifyData(client, 5, 1, std::string("\x01", 1));
    fl::QueueNotify(client, 6, 1, 2);
    ASSERT_TRUE(fl::WaitEventsDelivered(client, 20s));
    // Throwing is turned off before the events are read back; INT_MIN is not posted in this test.
    env->SetStaticIntField(deviceClass, throwOn, INT_MIN);
    const auto events = TakeEvents(env, 3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].what, 6);
    EXPECT_EQ(events[2].arg2, 2);
    EXPECT_TRUE(Logged("postEventFromNative : exception cleared, message = 5"));
}

TEST_F(FpJniEvents, CallbacksWithoutAnEnvironmentOrAnObjectReturn) {
    // A callback on a thread not attached to the VM only logs and returns, with nothing posted.
    fl::NotifyOnUnattachedThread(client, 3, 0, 0);
    EXPECT_TRUE(Logged("notify : no JNI environment on this thread"));

    // A device set up with a null weak reference has no object to post for.
    jobject bare = AllocDevice();
    // Calling native_setup directly with a null weak reference still creates a client, which
    // LastClient now returns instead of the fixture's client.
    CallVoid(bare, "native_setup", "(Ljava/lang/Object;)V", nullptr);
    ASSERT_EQ(thrown, "");
    android::sp<android::Fp> second = fl::LastClient();
    ASSERT_NE(second, nullptr);
    AndroidLogClear();
    fl::QueueNotify(second, 4, 0, 0);
    fl::QueueNotifyData(second, 4, 2, std::string("ab"));
    ASSERT_TRUE(fl::WaitEventsDelivered(second, 20s));
    // Exactly these two lines are logged for the two events, and no event reaches Java.
    EXPECT_EQ(BridgeLog(), (std::vector<std::string>{"notify : message = 4",
                                                      "notify : notify failed, mFpDeviceJObjectWeak == NULL"}));
    EXPECT_TRUE(TakeEvents(env, 0).empty());
}

}  // namespace
