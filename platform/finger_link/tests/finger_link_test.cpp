/*
 * Checks the scripted Fp client through its public API and the finger_link_test controls: connect
 * outcomes, recorded arguments and results, pz_SendCmd heap blocks, per-operation gates, and event
 * delivery to a listener. A fixture resets the shared script before every test, and
 * RecordingListener captures callbacks so their order and payloads can be compared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>

#include "finger_link_test.h"

namespace {

using android::Fp;
using android::FpClientType;
using android::FpListener;
using android::sp;
namespace fl = finger_link_test;
using namespace std::chrono_literals;

// Callbacks arrive on the client's event thread and on an unattached thread, so seen is guarded by
// a mutex.
struct RecordingListener : public FpListener {
    void notify(int msg, int ext1, int ext2) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({msg, ext1, ext2, ""});
    }
    void notifyData(int msg, int len, char* data) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({msg, len, 0, data != nullptr && len > 0 ? std::string(data, len) : "<none>"});
    }
    struct Seen {
        int msg, a, b;
        std::string data;
        bool operator==(const Seen& o) const { return msg == o.msg && a == o.a && b == o.b && data == o.data; }
    };
    std::mutex mutex;
    std::vector<Seen> seen;
};

class FingerLink : public ::testing::Test {
protected:
    // The script is process-wide, so results, gates and calls from one test would otherwise carry
    // into the next.
    void SetUp() override { fl::Reset(); }
};

TEST_F(FingerLink, ConnectGivesWhatTheScriptSays) {
    fl::ConnectEmpty();
    EXPECT_EQ(Fp::connect(FpClientType(6)), nullptr);
    EXPECT_EQ(fl::LiveClients(), 0);

    fl::ConnectWithStatus(-19);
    sp<Fp> client = Fp::connect(FpClientType(6));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->getStatus(), -19);
    EXPECT_EQ(fl::LiveClients(), 1);
    EXPECT_EQ(fl::LastClient().get(), client.get());
    client.clear();
    EXPECT_EQ(fl::LiveClients(), 0);
    EXPECT_EQ(fl::LastClient(), nullptr);
    const auto connects = fl::CallsOf("connect");
    // Two connects: the one that returned empty was recorded too.
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[1].ints, std::vector<int64_t>{6});
}

TEST_F(FingerLink, OperationsRecordTheirArgumentsAndReturnTheirResults) {
    sp<Fp> client = Fp::connect(FpClientType(6));
    fl::SetResult("pz_UnRegister", -7);
    fl::SetResult("pz_SetPWD", 12);
    EXPECT_EQ(client->pz_UnRegister(3), -7);
    client->disconnect();
    EXPECT_EQ(client->pz_SetPWD("old", nullptr), 12);
    const auto calls = fl::Calls();
    // Four calls: connect, pz_UnRegister, disconnect and pz_SetPWD, in that order.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].op, "pz_UnRegister");
    EXPECT_EQ(calls[1].ints, std::vector<int64_t>{3});
    EXPECT_TRUE(calls[1].connected);
    EXPECT_EQ(calls[3].bytes, (std::vector<fl::Bytes>{"old", std::nullopt}));
    // disconnect only flips the flag, so pz_SetPWD still ran and returned its scripted 12.
    EXPECT_FALSE(calls[3].connected);
    EXPECT_EQ(calls[3].thread, std::this_thread::get_id());

    fl::SetInfo(std::string("info"));
    EXPECT_STREQ(client->pz_GetInfo(), "info");
    fl::SetInfo(std::nullopt);
    EXPECT_EQ(client->pz_GetInfo(), nullptr);

    char name[128];
    std::memset(name, 'x', sizeof name);
    fl::SetNameBytes(std::string(200, 'n'));
    client->pz_getFpNameById(1, name);
    // 200 scripted bytes are cut to the 128-byte capacity, overwriting every 'x'.
    EXPECT_EQ(std::string(name, 128), std::string(128, 'n'));
}

TEST_F(FingerLink, SendCmdHandsOutHeapBlocksAndCountsTheUnfreed) {
    sp<Fp> client = Fp::connect(FpClientType(6));
    fl::SetSendCmdOutput(std::string("\x01\x02\x03", 3), 3);
    char input[2] = {9, 8};
    char* out = nullptr;
    int outLen = -5;
    client->pz_SendCmd(5, input, 2, &out, &outLen);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(outLen, 3);
    EXPECT_EQ(std::string(out, 3), "\x01\x02\x03");
    const int unfreed = fl::UnfreedBlocks();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_GE(unfreed, 0) << "the sanitizer's allocator reports frees";
#endif
    // UnfreedBlocks gives -1 when frees cannot be seen, so the counts are checked only when they
    // can.
    if (unfreed >= 0) {
        EXPECT_EQ(unfreed, 1);
    }
    std::free(out);
    if (unfreed >= 0) {
        EXPECT_EQ(fl::UnfreedBlocks(), 0);
    }
    const auto call = fl::CallsOf("pz_SendCmd").at(0);
    // cmd 5, length 2, *out was null on entry, and outLen was passed.
    EXPECT_EQ(call.ints, (std::vector<int64_t>{5, 2, 1, 1}));
    EXPECT_EQ(call.bytes.at(0), std::string("\x09\x08", 2));

    fl::SetSendCmdOutput(std::nullopt, 4);
    out = nullptr;
    client->pz_SendCmd(6, nullptr, 0, &out, &outLen);
    // With no scripted block *out stays null, while *outLen still takes the scripted 4.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLen, 4);
}

TEST_F(FingerLink, AGateHoldsItsOperationOnly) {
    sp<Fp> client = Fp::connect(FpClientType(6));
    fl::CloseGate("pz_Match");
    auto held = std::async(std::launch::async, [&] { return client->pz_Match(); });
    // Waiting until the call is held makes sure it reached the gate before the checks below.
    ASSERT_TRUE(fl::WaitAtGate("pz_Match", 1, 10s));
    EXPECT_EQ(client->pz_query(), 0);  // not gated
    EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout);
    // Set while the call is held; the result is read after the gate opens, so 4 comes back.
    fl::SetResult("pz_Match", 4);
    fl::OpenGate("pz_Match");
    EXPECT_EQ(held.get(), 4);
}

TEST_F(FingerLink, EventsReachTheListenerOnTheClientsThread) {
    sp<Fp> client = Fp::connect(FpClientType(6));
    sp<RecordingListener> listener = new RecordingListener;
    client->setListener(listener);
    // One reference from the test, one kept in the client's event queue.
    EXPECT_EQ(listener->getStrongCount(), 2);  // the client keeps its own
    EXPECT_EQ(fl::ListenerOf(client).get(), listener.get());

    fl::QueueNotify(client, 1, 2, 3);
    fl::QueueNotifyData(client, 7, 3, std::string("abc"));
    fl::QueueNotifyData(client, 8, -1, std::nullopt);
    // All three queued events are delivered before the direct call, so event 9 lands last in seen.
    ASSERT_TRUE(fl::WaitEventsDelivered(client, 10s));
    fl::NotifyOnUnattachedThread(client, 9, 0, 0);
    using Seen = RecordingListener::Seen;
    EXPECT_EQ(listener->seen, (std::vector<Seen>{{1, 2, 3, ""}, {7, 3, 0, "abc"}, {8, -1, 0, "<none>"},
                                                {9, 0, 0, ""}}));
    client.clear();  // stops the event thread and drops its reference
    // The destructor moved the listener out and joined the event thread, leaving only the test's
    // reference.
    EXPECT_EQ(listener->getStrongCount(), 1);
}

}  // namespace
