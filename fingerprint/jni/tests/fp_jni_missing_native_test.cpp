// The device class of this program lacks the native sendScreenState.
#include "bridge_testing.h"

namespace {

using namespace bridge_testing;

class FpJniMissingNative : public BridgeTest {
protected:
    bool LoadsBridge() const override { return false; }
};

TEST_F(FpJniMissingNative, OnLoadFailsWhenANativeCannotBeRegistered) {
    thrown = LoadBridgeFromJava(env);
    EXPECT_EQ(thrown.rfind("java.lang.NoSuchMethodError", 0), 0u) << thrown;
    const std::vector<std::string> expected{"registerMethods : RegisterNatives failed!"};
    EXPECT_EQ(BridgeLog(), expected);

    AndroidLogClear();
    EXPECT_EQ(OnLoadWithProcessVm(env), -1);
    EXPECT_EQ(jvm_testing::TakeException(env).rfind("java.lang.NoSuchMethodError", 0), 0u);
    EXPECT_EQ(BridgeLog(), expected);
}

}  // namespace
