// The native context on its own (built into this program, not loaded through
// the bridge): what its last reference releases.
#include <thread>

#include "bridge_testing.h"
#include "fp_device_context.h"

namespace {

using namespace bridge_testing;
using android::Fp;
using android::FpClientType;
using android::JNIFpDeviceContext;
using android::sp;

class FpJniContext : public BridgeTest {
protected:
    bool LoadsBridge() const override { return false; }

    // A weak reference to a new object, and a local reference to the object.
    jobject NewWatchedObject(jobject* weak) {
        jclass objectClass = env->FindClass("java/lang/Object");
        jobject object = env->NewObject(objectClass, env->GetMethodID(objectClass, "<init>", "()V"));
        jclass weakClass = env->FindClass("java/lang/ref/WeakReference");
        *weak = env->NewObject(weakClass, env->GetMethodID(weakClass, "<init>", "(Ljava/lang/Object;)V"), object);
        return object;
    }
    // After a full collection: is the weakly referenced object still there?
    bool StillReachable(jobject weak) {
        jclass system = env->FindClass("java/lang/System");
        env->CallStaticVoidMethod(system, env->GetStaticMethodID(system, "gc", "()V"));
        jvm_testing::ExpectNoException(env);
        jclass weakClass = env->FindClass("java/lang/ref/WeakReference");
        jobject referent = jvm_testing::NoThrow(
            env, env->CallObjectMethod(weak, env->GetMethodID(weakClass, "get", "()Ljava/lang/Object;")));
        const bool reachable = referent != nullptr;
        env->DeleteLocalRef(referent);
        return reachable;
    }
};

TEST_F(FpJniContext, TheLastReferenceDeletesTheGlobalReferencesOnAThreadWithAnEnvironment) {
    jobject weak = nullptr;
    jobject object = NewWatchedObject(&weak);
    sp<Fp> client = Fp::connect(FpClientType(6));
    sp<JNIFpDeviceContext> context = new JNIFpDeviceContext(env, object, deviceClass, client);
    env->DeleteLocalRef(object);
    EXPECT_TRUE(StillReachable(weak));  // the context's global reference holds it
    EXPECT_EQ(client->getStrongCount(), 2);
    context.clear();
    EXPECT_FALSE(StillReachable(weak));
    EXPECT_EQ(client->getStrongCount(), 1);
}

TEST_F(FpJniContext, WithoutAnEnvironmentTheReferencesStay) {
    jobject weak = nullptr;
    jobject object = NewWatchedObject(&weak);
    sp<JNIFpDeviceContext> context = new JNIFpDeviceContext(env, object, deviceClass, nullptr);
    env->DeleteLocalRef(object);
    std::thread([&] { context.clear(); }).join();  // a thread the VM does not know
    EXPECT_TRUE(StillReachable(weak));
}

}  // namespace
