// The device class of this program lacks the native sendScreenState.
#include "bridge_testing.h"

namespace {

using namespace bridge_testing;

class FpJniMissingNative : public BridgeTest {
protected:
    bool LoadsBridge() const override { return false; }
};

TEST_F(FpJniMissingNative, OnLoadFailsWhenANativeCannotBeRegistered) {
    ExpectOnLoadFails(env, "java.lang.NoSuchMethodError", "registerMethods : RegisterNatives failed!");
}

}  // namespace
