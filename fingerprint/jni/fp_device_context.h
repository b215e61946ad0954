// The native context of one Java FpDevice: the client's listener, which turns
// the service's events into calls of the static postEventFromNative.
#ifndef FINGERPRINT_JNI_FP_DEVICE_CONTEXT_H
#define FINGERPRINT_JNI_FP_DEVICE_CONTEXT_H

#include <jni.h>

#include <atomic>
#include <mutex>

#include <android/log.h>
#include <finger_link/Fp.h>

#define LOG_TAG "PELLOR"
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)

namespace android {

// Identifiers every context and native reads; native_setup writes them while
// the client's thread may be calling back, hence atomic.
struct FpDeviceIds {
    std::atomic<jfieldID> nativeContext{nullptr};      // long mNativeContext
    std::atomic<jmethodID> postEventFromNative{nullptr};  // its static method
};
extern FpDeviceIds gFpDeviceIds;

class JNIFpDeviceContext : public FpListener {
public:
    // Makes global references of `weakThis` and `clazz` and keeps the client.
    JNIFpDeviceContext(JNIEnv* env, jobject weakThis, jclass clazz, const sp<Fp>& fp);

    // The client's thread calls these; they take no lock.
    void notify(int msg, int ext1, int ext2) override;
    void notifyData(int msg, int len, char* data) override;

    // False when a global reference could not be made (the VM has an
    // OutOfMemoryError pending).
    bool holdsReferences() const { return mHoldsReferences; }
    // A strong reference to the client.
    sp<Fp> getFp();

protected:
    // Deletes the global references when this thread has an environment.
    ~JNIFpDeviceContext() override;

private:
    void post(JNIEnv* env, int msg, int ext1, int ext2, jobject obj);

    jobject mFpDeviceJObjectWeak;  // first argument of every event
    jclass mFpDeviceJClass;        // class whose postEventFromNative is called
    sp<Fp> mFp;
    std::mutex mLock;  // guards mFp
    bool mHoldsReferences = false;
};

}  // namespace android

#endif
