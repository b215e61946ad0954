// The device class of this program lacks postEventFromNative.
#include "bridge_testing.h"

namespace {

using namespace bridge_testing;
namespace fl = finger_link_test;

// native_setup is run twice here: once by NewDevice and once directly on a bare object, and each
// run must end with NoSuchMethodError.
class FpJniNoPostEvent : public BridgeTest {};

TEST_F(FpJniNoPostEvent, SetupEndsWithNoSuchMethodErrorNoContextAndTheClientGone) {
    // Counted before setup, so the check at the end shows that the client made by the failed setup
    // was released, whatever earlier tests left alive.
    const int clients = fl::LiveClients();
    NewDevice();
    EXPECT_EQ(thrown.rfind("java.lang.NoSuchMethodError: postEventFromNative", 0), 0u) << thrown;

    jobject device = AllocDevice();
    CallVoid(device, "native_setup", "(Ljava/lang/Object;)V", device);
    EXPECT_EQ(thrown.rfind("java.lang.NoSuchMethodError", 0), 0u) << thrown;
    EXPECT_EQ(NativeContext(device), 0);
    // Two disconnects and no setListener: each of the two setups drops its client before it
    // registers a listener.
    EXPECT_EQ(fl::CallsOf("disconnect").size(), 2u);
    EXPECT_TRUE(fl::CallsOf("setListener").empty());
    EXPECT_EQ(fl::LiveClients(), clients);

    // The recorded calls are cleared so the next check sees only what query does; without a
    // context query must throw before it reaches any client.
    fl::Reset();
    CallInt(device, "query", "()I");
    EXPECT_EQ(thrown, "java.lang.RuntimeException: FpService not initialization!");
    EXPECT_TRUE(fl::Calls().empty());
}

}  // namespace
