// The class path of this program has no com.pellor.device.FpDevice.
#include "bridge_testing.h"

namespace {

using namespace bridge_testing;

class FpJniNoDevice : public BridgeTest {
protected:
    bool LoadsBridge() const override { return false; }
};

TEST_F(FpJniNoDevice, OnLoadFailsWhenTheLoaderCannotSeeTheDeviceClass) {
    thrown = LoadBridgeFromJava(env);
    EXPECT_EQ(thrown.rfind("java.lang.NoClassDefFoundError", 0), 0u) << thrown;
    const std::vector<std::string> expected{"registerMethods : not find class,com/pellor/device/FpDevice"};
    EXPECT_EQ(BridgeLog(), expected);

    AndroidLogClear();
    EXPECT_EQ(OnLoadWithProcessVm(env), -1);
    EXPECT_EQ(jvm_testing::TakeException(env).rfind("java.lang.NoClassDefFoundError", 0), 0u);
    EXPECT_EQ(BridgeLog(), expected);
}

}  // namespace
