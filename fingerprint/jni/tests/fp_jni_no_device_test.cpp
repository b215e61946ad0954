// The class path of this program has no com.pellor.device.FpDevice.
#include "bridge_testing.h"

namespace {

using namespace bridge_testing;

class FpJniNoDevice : public BridgeTest {
protected:
    bool LoadsBridge() const override { return false; }
};

TEST_F(FpJniNoDevice, OnLoadFailsWhenTheLoaderCannotSeeTheDeviceClass) {
    ExpectOnLoadFails(env, "java.lang.NoClassDefFoundError",
                      "registerMethods : not find class,com/pellor/device/FpDevice");
}

}  // namespace
