/*
 * Forwards the fingerprint client's events to Java. Each event becomes one call of the static
 * postEventFromNative, passing the weak Java object, the message, two integers and an optional
 * byte array. The constructor pins the class and the weak object as global references, which the
 * destructor deletes when its thread has an environment. The method id is read from gFpDeviceIds,
 * which native_setup fills before it creates any context.
 */
#include "fp_device_context.h"

#include <android_runtime/AndroidRuntime.h>

#include "payload.h"

namespace android {

FpDeviceIds gFpDeviceIds;

JNIFpDeviceContext::JNIFpDeviceContext(JNIEnv* env, jobject weakThis, jclass clazz, const sp<Fp>& fp)
    : mFpDeviceJObjectWeak(nullptr), mFpDeviceJClass(nullptr), mFp(fp) {
    // A failed NewGlobalRef leaves an OutOfMemoryError pending: no JNI call after it.
    mFpDeviceJClass = static_cast<jclass>(env->NewGlobalRef(clazz));
    // The weak object is referenced only after the class reference succeeded, so no JNI call runs
    // with an error pending.
    if (mFpDeviceJClass != nullptr && weakThis != nullptr) mFpDeviceJObjectWeak = env->NewGlobalRef(weakThis);
    // A null weakThis still counts as success; notify and notifyData then drop every event.
    mHoldsReferences = mFpDeviceJClass != nullptr && (weakThis == nullptr || mFpDeviceJObjectWeak != nullptr);
}

JNIFpDeviceContext::~JNIFpDeviceContext() {
    JNIEnv* env = AndroidRuntime::getJNIEnv();
    if (env == nullptr) return;
    if (mFpDeviceJObjectWeak != nullptr) env->DeleteGlobalRef(mFpDeviceJObjectWeak);
    if (mFpDeviceJClass != nullptr) env->DeleteGlobalRef(mFpDeviceJClass);
}

sp<Fp> JNIFpDeviceContext::getFp() {
    std::lock_guard<std::mutex> lock(mLock);
    return mFp;
}

void JNIFpDeviceContext::post(JNIEnv* env, int msg, int ext1, int ext2, jobject obj) {
    // A context exists only once its native_setup found the method.
    jmethodID method = gFpDeviceIds.postEventFromNative.load();
    env->CallStaticVoidMethod(mFpDeviceJClass, method, mFpDeviceJObjectWeak, msg, ext1, ext2, obj);
    // No JNI call may follow with the exception pending, and the next event
    // must not inherit it.
    if (env->ExceptionCheck()) {
        ALOGD("postEventFromNative : exception cleared, message = %d", msg);
        env->ExceptionClear();
    }
}

void JNIFpDeviceContext::notify(int msg, int ext1, int ext2) {
    ALOGD("notify : message = %d", msg);
    if (mFpDeviceJObjectWeak == nullptr) {
        ALOGD("notify : notify failed, mFpDeviceJObjectWeak == NULL");
        return;
    }
    JNIEnv* env = AndroidRuntime::getJNIEnv();
    if (env == nullptr) {
        ALOGD("notify : no JNI environment on this thread");
        return;
    }
    post(env, msg, ext1, ext2, nullptr);
}

void JNIFpDeviceContext::notifyData(int msg, int len, char* data) {
    if (mFpDeviceJObjectWeak == nullptr) return;
    JNIEnv* env = AndroidRuntime::getJNIEnv();
    if (env == nullptr) {
        ALOGD("notifyData : no JNI environment on this thread");
        return;
    }
    // Null data or a non-positive length sends an empty array, never a null one.
    const jsize size = data != nullptr && len > 0 ? len : 0;
    jbyteArray array = env->NewByteArray(size);
    if (array == nullptr) {
        ALOGD("notifyData : no memory for %d bytes, message = %d dropped", len, msg);
        env->ExceptionClear();
        return;
    }
    if (size > 0) env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(data));
    const size_t present = static_cast<size_t>(size);
    // The two integer arguments come from fpjni::WordAt at byte offsets 4 and 0 of the payload,
    // which is also given the size actually copied.
    post(env, msg, fpjni::WordAt(data, present, 4), fpjni::WordAt(data, present, 0), array);
    // Deleted at once, since a thread that keeps posting events would otherwise pile up local
    // references.
    env->DeleteLocalRef(array);
}

}  // namespace android
